'use strict';
// CBridge of runnoch-opcua: keeps an OPC UA address space in step with one
// run-time's RTDB. It connects (again every second while the run-time is
// away), lists the objects, builds one folder per object type and one
// variable per object, subscribes to the attributes shown and sets each
// change as it arrives from the event connection. Alarm objects also get an
// alarm condition; an Acknowledge of the condition writes the alarm's .Ack.
// Writes from clients reach the run-time as ordinary Sets, for the
// attributes given with --writable only, each preceded (when the user
// differs from the last one) by an ActFor naming the OPC UA user, so the
// run-time's audit trail names "opcua:<user>" with the bridge's session.

const { DataType, Variant, StatusCodes, LocalizedText, coerceLocalizedText } = require('node-opcua');
const { RtdbClient, Result, ATTRIBUTES, resultText } = require('./rtdb_client');

const ATTR = { Val: 1, StN: 6, Frm: 12, Uni: 13, LiL: 14, LiH: 15, Dat: 17, Txt: 18, Ack: 19, Cat: 11, Lst: 24, Typ: 8 };

// Every type keyword the run-time lists, in the order of the type codes.
const KEYWORDS = ['VFSM', 'CMD', 'TI', 'AL', 'DI', 'DO', 'NO', 'NI', 'SWIP', 'XDA', 'PAR', 'OFUN', 'STR',
    'CNT', 'DAT', 'UNIT', 'ECNT', 'UDC', 'TAB'];
const DATA_STATES = ['OFF', 'UNDEF', 'DEF', 'CHANGED', 'INIT', 'SET'];
const COUNTER_STATES = ['-', 'RESET', 'STOP', 'RUN', 'OVER', 'OVERSTOP'];
// State texts of .Val by type (entry n names value n).
const STATE_TEXTS = {
    DI: ['LOW', 'HIGH', 'UNKNOWN'],
    DO: ['Low', 'High'],
    AL: ['NONE', 'COMING', 'GOING', 'STAYING', 'ACKNOWLEDGE', 'COM_GO'],
    SWIP: ['-', 'OFF', 'LOW', 'IN', 'HIGH', 'UNDEF'],
    NI: DATA_STATES, NO: DATA_STATES, DAT: DATA_STATES, PAR: DATA_STATES, UDC: DATA_STATES,
    CNT: COUNTER_STATES, TI: COUNTER_STATES, ECNT: COUNTER_STATES,
};
// Types whose objects carry data in .Dat.
const HAS_DATA = new Set(['NI', 'NO', 'DAT', 'PAR', 'UDC', 'SWIP', 'STR']);
// The .Val that means "no valid value": the digital input's UNKNOWN, the
// data objects' UNDEF, the switchpoint's UNDEF.
const UNDEFINED_STATE = { DI: 2, NI: 1, NO: 1, DAT: 1, PAR: 1, UDC: 1, SWIP: 5 };
// Inputs whose undefined state comes from lost communication with their unit.
const INPUTS = new Set(['DI', 'NI']);
// Alarm severity by the category (the alarm log's class): 1 ERROR, 2 WARNING, 4 INFO.
const SEVERITY = { 1: 800, 2: 500, 4: 300 };

// The state-name list of a VFSM or CMD from its .Lst: entry n is state n.
function parseStateNames(list) {
    const names = [];
    let next = 1;
    for (const line of list.split('\n')) {
        if (!line.trim()) continue;
        const m = /^\s*(\d+)\s+(.*)$/.exec(line);
        const n = m ? +m[1] : next;
        names[n] = m ? m[2] : line.trim();
        next = n + 1;
    }
    for (let i = 0; i < names.length; ++i) if (names[i] === undefined) names[i] = '-';
    return names;
}

function splitNames(list) { return list.split('\n').map((s) => s.replace(/\r$/, '')).filter((s) => s.length); }

function userOf(context) {
    const token = context && context.session && context.session.userIdentityToken;
    return token && token.userName ? String(token.userName) : 'anonymous';
}

// Whom the run-time's audit trail names for a write by an OPC UA user.
function principalOf(user) { return `opcua:${user}`; }

// Makes `method` (an Acknowledge method node) remember the OPC UA user of
// each call in `holder.ackUser` while the call runs: the condition's
// 'acknowledged' event is raised inside the call and does not carry it.
function rememberCaller(method, holder) {
    const execute = method && method._asyncExecutionFunction;
    if (typeof execute !== 'function' || execute.remembersCaller) return;
    const wrapped = function (inputArguments, context, callback) {
        const previous = holder.ackUser;
        holder.ackUser = userOf(context);
        try {
            return execute.call(this, inputArguments, context, callback);
        } finally {
            holder.ackUser = previous;
        }
    };
    wrapped.remembersCaller = true;
    method.bindMethod(wrapped);
}

// A client's written Variant as the text a Set carries.
function valueText(variant) {
    const v = variant.value;
    if (v === null || v === undefined) return '';
    if (typeof v === 'boolean') return v ? '1' : '0';
    if (typeof v === 'number') return Number.isInteger(v) ? String(v) : String(v);
    if (v instanceof LocalizedText) return v.text || '';
    return String(v);
}

function writeStatus(result) {
    switch (result) {
    case Result.Ok: return StatusCodes.Good;
    case Result.UnknownObject: return StatusCodes.BadNodeIdUnknown;
    case Result.WrongAttribute: return StatusCodes.BadOutOfRange;
    case Result.NotConnected: case Result.ReceiveTimeout: return StatusCodes.BadNoCommunication;
    case Result.TooLargeData: return StatusCodes.BadEncodingLimitsExceeded;
    default: return StatusCodes.BadInternalError;
    }
}

class Bridge {
    // options: host, port, password, writable (Set of "Name.Attr"), log (fn).
    constructor(server, options) {
        this.server = server;
        this.options = options;
        this.log = options.log || ((t) => process.stderr.write(`runnoch-opcua: ${t}\n`));
        this.addressSpace = server.engine.addressSpace;
        this.namespace = this.addressSpace.getOwnNamespace();
        // Acknowledge, ConditionRefresh and the other methods of the
        // condition types, also when called on the type's method node.
        this.addressSpace.installAlarmsAndConditionsService();
        this.ackUser = null;
        const acknowledgeable = this.addressSpace.findEventType('AcknowledgeableConditionType');
        rememberCaller(acknowledgeable && acknowledgeable.acknowledge, this);
        // Said once: the run-time's audit trail cannot name the OPC UA user.
        this.actForUnknownSaid = false;
        this.client = null;
        this.connected = false;
        this.stopped = false;
        this.signature = null;
        this.objects = new Map();   // name -> object record
        this.attributes = new Map(); // "Name.Attr" -> attribute record {object, code, node, value, ...}
        this.root = this.namespace.addFolder(this.addressSpace.rootFolder.objects, {
            nodeId: 's=#Runnoch', browseName: 'Runnoch',
            description: 'The objects of the run-time, one folder per object type' });
        this.statusNode = this.namespace.addVariable({
            componentOf: this.root, nodeId: 's=#Connected', browseName: 'Connected',
            description: 'True while the bridge holds a session with the run-time',
            dataType: 'Boolean', minimumSamplingInterval: 0,
            value: new Variant({ dataType: DataType.Boolean, value: false }) });
        this.typeFolders = [];
        this.building = null;
        // For the benchmark: the count of events received, every second.
        this.eventCount = 0;
        if (process.env.RUNNOCH_OPCUA_STATS)
            setInterval(() => this.log(`events from the run-time: ${this.eventCount}`), 1000).unref();
    }

    // Connects and keeps connecting until stop().
    async run() {
        let lastWhy = '';
        while (!this.stopped) {
            let why;
            try {
                const { closed } = await this._connectOnce();
                lastWhy = '';
                this.log(`connected to the run-time at ${this.options.host}:${this.options.port}: ${this.objects.size} objects; ` +
                    `writes go from ${this.client.localEnd()} (the client the audit trail names)`);
                why = await closed;
            } catch (e) {
                why = e.message;
            }
            this._setDisconnected();
            if (this.stopped) break;
            // A refused password is not tried again every second: each try
            // is a line in the run-time's audit trail.
            const refused = /refused the password/.test(why);
            if (why !== lastWhy) this.log(`${why}; trying again ${refused ? 'in 30 s' : 'every second'}`);
            lastWhy = why;
            await new Promise((r) => { this.wake = r; this.timer = setTimeout(r, refused ? 30000 : 1000); });
        }
    }

    stop() {
        this.stopped = true;
        if (this.timer) clearTimeout(this.timer);
        if (this.wake) this.wake();
        for (const c of this.clients || []) c.close('stopping');
    }

    // Opens the sessions: the first for requests, writes and a share of the
    // subscriptions, the others for their shares of the subscriptions only.
    // Each session carries one event at a time (the run-time waits for its
    // acknowledgement), so several carry more changes a second. An attribute
    // stays on one session, so its changes arrive in order.
    async _connectOnce() {
        const count = Math.max(1, this.options.sessions || 1);
        const where = `${this.options.host}:${this.options.port}`;
        const clients = [];
        let resolveClosed;
        const closed = new Promise((resolve) => { resolveClosed = resolve; });
        const closeAll = (why) => {
            resolveClosed(`lost the run-time at ${where} (${why})`);
            for (const c of clients) c.close(why);
        };
        for (let i = 0; i < count; ++i) {
            const c = new RtdbClient({ host: this.options.host, port: this.options.port, password: this.options.password });
            clients.push(c);
            c.once('close', closeAll);
            c.on('event', (name, attribute, value, time) => this._onEvent(name, attribute, value, time));
            c.on('actForUnknown', () => {
                if (this.actForUnknownSaid) return;
                this.actForUnknownSaid = true;
                this.log('the run-time does not know the ActFor request (an older version): writes go on, ' +
                    'but its audit trail names only the bridge\'s session, not the OPC UA user');
            });
        }
        this.client = clients[0];
        this.clients = clients;
        try {
            for (const c of clients) await c.connect();
        } catch (e) {
            closeAll('failed');
            throw new Error(e.result === Result.WrongPassword
                ? `the run-time at ${where} refused the password` : `cannot reach the run-time at ${where}`);
        }
        const client = clients[0];
        try {
            const list = await this._listObjects(client);
            const signature = JSON.stringify(list.map((o) => [o.keyword, o.name, o.dataType, o.states, o.unit, o.range]));
            if (signature !== this.signature) {
                this._build(list);
                this.signature = signature;
            }
            const all = [...this.attributes.values()];
            for (const a of all) { a.pending = true; a.eventSeen = false; }
            await Promise.all(clients.map(async (c, k) => {
                for (let i = k; i < all.length; i += count) {
                    const a = all[i];
                    let value;
                    try {
                        value = await c.subscribe(a.object.name, a.code);
                    } catch (e) {
                        if (!c.connected) throw e;
                        a.pending = false;
                        a.readable = false;
                        this._publish(a.object);
                        continue;
                    }
                    a.pending = false;
                    a.readable = true;
                    if (!a.eventSeen) this._apply(a, value, Date.now());
                }
            }));
            this.connected = true;
            this.statusNode.setValueFromSource(new Variant({ dataType: DataType.Boolean, value: true }));
            for (const o of this.objects.values()) this._publish(o);
        } catch (e) {
            closeAll('setting up');
            throw new Error(`the run-time at ${where} went away while listing its objects: ${e.message}`);
        }
        return { closed };
    }

    // Reads every object's type, data type, state texts, unit and range.
    async _listObjects(client) {
        const list = [];
        for (const keyword of KEYWORDS) {
            let names;
            try {
                names = splitNames(await client.get(keyword, ATTR.Lst));
            } catch (e) {
                if (e.result === Result.UnknownObject || e.result === Result.WrongAttribute) continue;
                throw e;
            }
            for (const name of names) {
                const o = { keyword, name, dataType: null, states: STATE_TEXTS[keyword] || null, unit: '', range: null };
                const tryGet = async (code) => {
                    try { return await client.get(name, code); } catch (e) { if (!client.connected) throw e; return null; }
                };
                if (keyword === 'VFSM' || keyword === 'CMD') {
                    const lst = await tryGet(ATTR.Lst);
                    if (lst !== null) o.states = parseStateNames(lst);
                }
                if (keyword === 'AL' && name !== 'AL') {
                    o.category = (await tryGet(ATTR.Cat)) || '';
                }
                if (HAS_DATA.has(keyword)) {
                    const frm = await tryGet(ATTR.Frm);
                    o.dataType = keyword === 'STR' || frm === 'string' ? 'String' : 'Double';
                    o.unit = (await tryGet(ATTR.Uni)) || '';
                    if (keyword === 'PAR') {
                        const lo = parseFloat(await tryGet(ATTR.LiL));
                        const hi = parseFloat(await tryGet(ATTR.LiH));
                        if (Number.isFinite(lo) && Number.isFinite(hi) && lo < hi) o.range = [lo, hi];
                    }
                }
                list.push(o);
            }
        }
        return list;
    }

    // A fresh address space under the root for the objects in `list`.
    _build(list) {
        for (const f of this.typeFolders) this.namespace.deleteNode(f);
        this.typeFolders = [];
        this.objects.clear();
        this.attributes.clear();
        const folders = new Map();
        const server = this.addressSpace.rootFolder.objects.server;
        for (const o of list) {
            let folder = folders.get(o.keyword);
            if (!folder) {
                folder = this.namespace.addObject({
                    organizedBy: this.root, nodeId: `s=#${o.keyword}`, browseName: o.keyword,
                    typeDefinition: 'FolderType', eventNotifier: o.keyword === 'AL' ? 1 : 0,
                    notifierOf: o.keyword === 'AL' ? server : undefined,
                    description: `Objects of type ${o.keyword}` });
                folders.set(o.keyword, folder);
                this.typeFolders.push(folder);
            }
            const record = { ...o, attrs: {}, connected: false };
            this.objects.set(o.name, record);
            const valType = o.states ? 'Int32' : 'String';
            // An alarm's variable is the source of its condition's events:
            // its folder reaches it by HasEventSource (a hierarchical
            // reference, so browsing finds it there too) instead of Organizes.
            const isAlarm = o.keyword === 'AL' && o.name !== 'AL';
            const node = this._addVariable(record, ATTR.Val, {
                organizedBy: isAlarm ? undefined : folder, eventSourceOf: isAlarm ? folder : undefined,
                nodeId: `s=${o.name}`, browseName: o.name,
                description: `${o.keyword} ${o.name}: .Val`, dataType: valType });
            if (o.states) {
                this.namespace.addVariable({
                    propertyOf: node, browseName: 'EnumStrings', dataType: 'LocalizedText', valueRank: 1,
                    value: new Variant({ dataType: DataType.LocalizedText, arrayType: 1,
                        value: o.states.map((t) => coerceLocalizedText(t)) }) });
            }
            if (o.keyword === 'VFSM' || o.keyword === 'CMD' || (o.states && !STATE_TEXTS[o.keyword]))
                this._addVariable(record, ATTR.StN, { componentOf: node, nodeId: `s=${o.name}.StN`,
                    browseName: 'StateName', dataType: 'String', description: 'The name of the current state' });
            if (o.dataType) {
                const dat = this._addVariable(record, ATTR.Dat, { componentOf: node, nodeId: `s=${o.name}.Dat`,
                    browseName: 'Dat', dataType: o.dataType, description: `${o.name}.Dat` });
                if (o.unit) {
                    this.namespace.addVariable({ propertyOf: dat, browseName: 'EngineeringUnits', dataType: 'EUInformation',
                        value: new Variant({ dataType: DataType.ExtensionObject, value: this._euInformation(o.unit) }) });
                }
                if (o.range) {
                    this.namespace.addVariable({ propertyOf: dat, browseName: 'EURange', dataType: 'Range',
                        value: new Variant({ dataType: DataType.ExtensionObject,
                            value: this.addressSpace.constructExtensionObject(this.addressSpace.findDataType('Range'),
                                { low: o.range[0], high: o.range[1] }) }) });
                }
            }
            for (const w of this.options.writable) {
                const dot = w.lastIndexOf('.');
                if (w.slice(0, dot) !== o.name) continue;
                const code = ATTRIBUTES.indexOf(w.slice(dot + 1));
                if (code > 0 && !record.attrs[code])
                    this._addVariable(record, code, { componentOf: node, nodeId: `s=${w}`, browseName: ATTRIBUTES[code],
                        dataType: 'String', description: w });
            }
            if (o.keyword === 'AL' && o.name !== 'AL') this._addCondition(record, node, folder);
        }
        for (const w of this.options.writable) if (!this.attributes.has(w)) this.log(`--writable ${w}: no such object or attribute in the run-time`);
    }

    _euInformation(unit) {
        return this.addressSpace.constructExtensionObject(this.addressSpace.findDataType('EUInformation'), {
            namespaceUri: 'http://www.opcfoundation.org/UA/units/un/cefact', unitId: -1,
            displayName: { text: unit }, description: { text: unit } });
    }

    _addVariable(record, code, shape) {
        const key = `${record.name}.${ATTRIBUTES[code]}`;
        const writable = this.options.writable.has(key);
        const a = { object: record, code, key, node: null, value: null, readable: false, pending: false, eventSeen: false, time: Date.now() };
        const dataType = shape.dataType;
        const node = this.namespace.addVariable({
            ...shape,
            minimumSamplingInterval: 0,
            accessLevel: writable ? 'CurrentRead | CurrentWrite' : 'CurrentRead',
            userAccessLevel: writable ? 'CurrentRead | CurrentWrite' : 'CurrentRead',
            value: new Variant({ dataType: DataType[dataType], value: dataType === 'String' ? '' : 0 }) });
        node.setValueFromSource(node.readValue().value, StatusCodes.BadWaitingForInitialData);
        // Every write comes here: refused unless --writable names it, else
        // sent to the run-time as a Set and answered with its result.
        node.writeValue = (context, dataValue, ...args) => {
            const callback = args[args.length - 1];
            const user = userOf(context);
            if (!writable) {
                this.log(`write refused (not writable): ${key} by OPC UA user ${user}`);
                return callback(null, StatusCodes.BadUserAccessDenied);
            }
            if (args.length === 2 && args[0] && !(args[0].isEmpty && args[0].isEmpty()))
                return callback(null, StatusCodes.BadIndexRangeInvalid);
            const text = valueText(dataValue.value);
            if (!this.client || !this.client.connected) return callback(null, StatusCodes.BadNoCommunication);
            this.client.set(record.name, code, text, principalOf(user)).then((result) => {
                this.log(`write by OPC UA user ${user}: ${key} = ${JSON.stringify(text)}: ${result ? `refused ${result} ${resultText(result)}` : 'done'}`);
                callback(null, writeStatus(result));
            }, (e) => {
                this.log(`write by OPC UA user ${user}: ${key}: ${e.message}`);
                callback(null, writeStatus(e.result || Result.NotConnected));
            });
        };
        a.node = node;
        record.attrs[code] = a;
        this.attributes.set(key, a);
        return node;
    }

    _addCondition(record, node, folder) {
        const cond = this.namespace.instantiateAlarmCondition('AlarmConditionType', {
            componentOf: node, nodeId: `s=${record.name}.Condition`, browseName: 'Condition',
            conditionName: record.name, conditionSource: node, inputNode: node });
        cond.setEnabledState(true);
        rememberCaller(cond.acknowledge, this);
        record.condition = cond;
        record.alarmState = null;
        record.alarmQueue = Promise.resolve();
        cond.on('acknowledged', (eventId, comment) => {
            // The run-time acknowledges the way the monitor does: a write of .Ack.
            const client = this.client;
            if (!client || !client.connected) return;
            const user = this.ackUser || '?';
            client.set(record.name, ATTR.Ack, '1', principalOf(user)).then((result) => {
                this.log(`alarm ${record.name} acknowledged by OPC UA user ${user}${comment && comment.text ? ` (${comment.text})` : ''}: ${result ? `refused ${result} ${resultText(result)}` : 'done'}`);
            }, () => {});
        });
    }

    // A change from the run-time: applied at once, in arrival order.
    _onEvent(name, attribute, value, time) {
        ++this.eventCount;
        const a = this.attributes.get(`${name}.${ATTRIBUTES[attribute]}`);
        if (!a) return;
        a.eventSeen = true;
        this._apply(a, value, time);
    }

    _apply(a, text, time) {
        a.readable = true;
        a.text = text;
        a.time = time;
        const o = a.object;
        const wasUndefined = o.undefined;
        if (a.code === ATTR.Val) {
            o.undefined = UNDEFINED_STATE[o.keyword] !== undefined && Number(text) === UNDEFINED_STATE[o.keyword];
        } else if (a.code === ATTR.Dat && a.eventSeen) {
            // A change of the data is a value: the state that comes with it
            // follows as an event of its own.
            o.undefined = false;
        }
        if (a.code === ATTR.Val && o.keyword === 'AL' && o.condition) this._alarmChanged(o, text, time);
        if (a.code === ATTR.Val && o.undefined !== wasUndefined) {
            // The state decides the status of the object's data too: set
            // again only when that status changes (most state changes of a
            // data object come with each change of its data).
            for (const b of Object.values(o.attrs)) if (b.readable || b === a) this._publishAttribute(b);
        } else {
            this._publishAttribute(a);
        }
    }

    // The status of the object's variables: Bad while the run-time is away
    // or the object's state says its value is not known.
    _statusOf(o, a) {
        if (!this.client || !this.client.connected) return StatusCodes.BadNoCommunication;
        if (!a.readable) return a.code === ATTR.Val ? StatusCodes.BadNotReadable : StatusCodes.BadWaitingForInitialData;
        if (o.undefined && (a.code === ATTR.Val || a.code === ATTR.Dat))
            return INPUTS.has(o.keyword) ? StatusCodes.BadNoCommunication : StatusCodes.BadWaitingForInitialData;
        return StatusCodes.Good;
    }

    _publishAttribute(a) {
        const status = this._statusOf(a.object, a);
        const dataType = a.node.dataType.value === DataType.String ? DataType.String
            : a.node.dataType.value === DataType.Int32 ? DataType.Int32 : DataType.Double;
        let value = a.text === undefined ? null : a.text;
        if (dataType !== DataType.String) {
            const n = Number(value);
            value = value === null || value === '' || !Number.isFinite(n) ? 0 : n;
            if (dataType === DataType.Int32) value = Math.trunc(value) | 0;
        } else if (value === null) value = '';
        a.node.setValueFromSource(new Variant({ dataType, value }), status, new Date(a.time));
    }

    _publish(o) {
        for (const a of Object.values(o.attrs)) this._publishAttribute(a);
    }

    _setDisconnected() {
        this.connected = false;
        this.statusNode.setValueFromSource(new Variant({ dataType: DataType.Boolean, value: false }));
        const now = Date.now();
        for (const a of this.attributes.values()) {
            a.time = now;
            a.node.setValueFromSource(a.node.readValue().value, StatusCodes.BadNoCommunication, new Date(now));
        }
    }

    // The alarm's condition follows its state: active while COMING, STAYING
    // or ACKNOWLEDGE; acknowledged in NONE and ACKNOWLEDGE.
    _alarmChanged(o, text, time) {
        const state = Number(text);
        if (!Number.isInteger(state) || state === o.alarmState) return;
        const client = this.client;
        o.alarmQueue = o.alarmQueue.then(async () => {
            let message = o.name;
            try { message = (await client.get(o.name, ATTR.Txt)).trim() || o.name; } catch (e) { /* keep the name */ }
            const active = state === 1 || state === 3 || state === 4;
            const acked = state === 0 || state === 4;
            const cond = o.condition;
            const branch = cond.currentBranch();
            const first = o.alarmState === null;
            o.alarmState = state;
            branch.setActiveState(active);
            branch.setAckedState(acked);
            const severity = SEVERITY[parseInt(o.category, 10)] || 100;
            cond.raiseNewCondition({ message: `${message}`, severity, retain: state !== 0, time: new Date(time),
                quality: StatusCodes.Good });
            if (first && state === 0) branch.setRetain(false);
        }).catch((e) => this.log(`alarm ${o.name}: ${e.message}`));
    }
}

module.exports = { Bridge, parseStateNames, valueText };
