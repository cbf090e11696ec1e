'use strict';
// The client end of the RTDB protocol, for runnoch-opcua: one session of two
// TCP connections (requests and events), paired with a fresh random token,
// logged in when the run-time has a password. Requests go one at a time,
// each waiting for its reply; events are acknowledged as they arrive and
// handed on in order through the 'event' emitter event.
//
// Wire layout (integers 32-bit big-endian): Length, Code, Protocol (2),
// Attribute, Result, then the name in a 64-byte field (NUL-terminated) at
// offset 20 and the value text with its NUL from offset 84.

const net = require('net');
const crypto = require('crypto');
const { EventEmitter } = require('events');

const Code = { Get: 1, GetReply: 2, Set: 3, Subscribe: 4, Unsubscribe: 5, Event: 6, Done: 7,
    Closed: 8, Password: 9, SetTerminate: 10, Pair: 11, Reload: 12, ActFor: 13 };
const Result = { Ok: 0, UnknownRequest: 1, UnknownObject: 2, WrongAttribute: 3, NotConnected: 4,
    TooLargeData: 5, MessageCorrupted: 6, ReceiveTimeout: 7, WrongPassword: 9, ReloadRefused: 10 };
const RESULT_TEXTS = { 1: 'unknown request', 2: 'unknown object', 3: 'wrong attribute',
    4: 'not connected', 5: 'too large data', 6: 'message corrupted', 7: 'Receive Timeout',
    9: 'Wrong password', 10: 'reload refused' };

const PROTOCOL = 2;
const HEADER = 20;
const VALUE_OFFSET = 84;
const MIN_LENGTH = 85;
const MAX_LENGTH = 300084;
const MAX_NAME = 63;
const MAX_VALUE = 299999;
const SHUTDOWN_SIZE = 21;

// Attribute code texts, index = code (".Val" is 1).
const ATTRIBUTES = ['', 'Val', 'SvM', 'SvV', 'PeV', 'VI', 'StN', 'AIL', 'Typ', 'CnC', 'CnR', 'Cat',
    'Frm', 'Uni', 'LiL', 'LiH', 'IVa', 'Dat', 'Txt', 'Ack', 'Tim', 'ScF', 'Ofs', 'ScM', 'Lst',
    'PAd', 'Com', 'Trc', 'RMo', 'NSt', 'InA', 'Ver', 'Raw', 'Ter'];

function resultText(result) { return RESULT_TEXTS[result] || `result ${result}`; }

// "Val" or ".Val" -> 1; -1 for anything else.
function attributeOfText(text) {
    const t = text.startsWith('.') ? text.slice(1) : text;
    const i = ATTRIBUTES.indexOf(t);
    return i > 0 ? i : -1;
}

// One message as bytes. Throws on a name or value that cannot travel.
function encode(code, name, attribute, value, result = 0) {
    const nameBytes = Buffer.from(name, 'utf8');
    const valueBytes = Buffer.from(value, 'utf8');
    if (nameBytes.length > MAX_NAME || nameBytes.includes(0)) throw new RangeError(`name cannot travel: ${name}`);
    if (valueBytes.length > MAX_VALUE || valueBytes.includes(0)) throw new RangeError('value cannot travel');
    const length = MIN_LENGTH + valueBytes.length;
    const b = Buffer.alloc(length);
    b.writeInt32BE(length, 0);
    b.writeInt32BE(code, 4);
    b.writeInt32BE(PROTOCOL, 8);
    b.writeInt32BE(attribute, 12);
    b.writeInt32BE(result, 16);
    nameBytes.copy(b, 20);
    valueBytes.copy(b, VALUE_OFFSET);
    return b;
}

// A text up to its NUL within [start, end); null when there is no NUL.
function cString(b, start, end) {
    const nul = b.indexOf(0, start);
    if (nul < 0 || nul >= end) return null;
    return b.toString('utf8', start, nul);
}

function decode(b) {
    const length = b.readInt32BE(0);
    return {
        length,
        code: b.readInt32BE(4),
        protocol: b.readInt32BE(8),
        attribute: b.readInt32BE(12),
        result: b.readInt32BE(16),
        name: cString(b, 20, VALUE_OFFSET),
        value: b.length > VALUE_OFFSET ? cString(b, VALUE_OFFSET, length) : '',
    };
}

// Cuts a stream into messages by their Length. `onMessage(buffer)` gets each
// whole message, `onShutdown()` the server's 21-byte shutdown message,
// `onBroken(why)` a Length that cannot be a message (the stream is lost).
class Framer {
    constructor(onMessage, onShutdown, onBroken) {
        this.chunks = [];
        this.size = 0;
        this.onMessage = onMessage;
        this.onShutdown = onShutdown;
        this.onBroken = onBroken;
        this.broken = false;
    }

    push(chunk) {
        if (this.broken) return;
        this.chunks.push(chunk);
        this.size += chunk.length;
        while (this.size >= HEADER) {
            if (this.chunks.length > 1) this.chunks = [Buffer.concat(this.chunks)];
            const b = this.chunks[0];
            const length = b.readInt32BE(0);
            if (length === -1 && b.readInt32BE(4) === Code.Closed) {
                if (this.size < SHUTDOWN_SIZE) return;
                this.broken = true;
                this.onShutdown();
                return;
            }
            if (length < MIN_LENGTH || length > MAX_LENGTH) {
                this.broken = true;
                this.onBroken(`a message of length ${length}`);
                return;
            }
            if (this.size < length) return;
            const message = b.subarray(0, length);
            const rest = b.subarray(length);
            this.chunks = rest.length ? [rest] : [];
            this.size = rest.length;
            this.onMessage(message);
        }
    }
}

// Events: 'event' (name, attribute, value, timeMs) for each change, in the
// order the run-time sent them; 'close' (why) once, when the session ends for
// whatever reason (after close() too); 'actForUnknown' once, when the
// run-time does not know ActFor.
class RtdbClient extends EventEmitter {
    constructor({ host = 'localhost', port = 59091, password = '', replyTimeoutMs = 5000 } = {}) {
        super();
        this.host = host;
        this.port = port;
        this.password = password;
        this.replyTimeoutMs = replyTimeoutMs;
        this.request = null;
        this.events = null;
        this.pending = null;   // the request waiting for its reply
        this.queue = [];       // requests waiting for their turn
        this.connected = false;
        this.closed = false;
        // Whom the session acts for (ActFor) as far as the requests queued
        // so far say; false once the run-time has answered that it does not
        // know the request.
        this.actingFor = '';
        this.actForKnown = true;
    }

    // Opens and pairs both connections and logs in. Rejects with an Error
    // whose `result` is the protocol's verdict.
    async connect() {
        const token = crypto.randomBytes(16).toString('hex');
        this.request = await this._open();
        this._attachRequest();
        this.request.write(encode(Code.Pair, '', 1, token));
        this.events = await this._open().catch((e) => { this._destroy(); throw e; });
        this._attachEvents();
        this.events.write(encode(Code.Pair, '', 2, token));
        let reply;
        try {
            reply = await this._await(this.replyTimeoutMs, 'the pairing');
        } catch (e) {
            this._destroy();
            throw e;
        }
        // A server that does not know pairing answers result 1 and serves the
        // session in arrival order; an older one with a password closes it.
        if (reply.code === Code.Closed) {
            this._destroy();
            const e = new Error('the run-time refused the pairing (it expects a password first)');
            e.result = Result.WrongPassword;
            throw e;
        }
        if (!(reply.code === Code.Done && reply.result === 0) && reply.result !== Result.UnknownRequest) {
            this._destroy();
            throw Object.assign(new Error(`pairing answered with code ${reply.code}, result ${reply.result}`),
                { result: Result.MessageCorrupted });
        }
        this.connected = true;
        if (this.password) {
            const r = await this._exchange(encode(Code.Password, '__Password', 0, this.password));
            if (r.code !== Code.Done || r.result !== 0) {
                this.close('log-in refused');
                throw Object.assign(new Error('the run-time refused the password'), { result: Result.WrongPassword });
            }
        }
    }

    // "address:port" of the request connection's own end: what the
    // run-time's audit trail names as the session's client.
    localEnd() {
        return this.request ? `${this.request.localAddress}:${this.request.localPort}` : '';
    }

    close(why = 'closed') {
        if (this.closed) return;
        this.closed = true;
        this.connected = false;
        this._destroy();
        const failure = Object.assign(new Error(`not connected (${why})`), { result: Result.NotConnected });
        if (this.pending) { clearTimeout(this.pending.timer); this.pending.reject(failure); this.pending = null; }
        for (const q of this.queue) q.reject(failure);
        this.queue = [];
        this.emit('close', why);
    }

    // The value text of NAME's attribute.
    async get(name, attribute) { return this._value(Code.Get, Code.GetReply, name, attribute); }
    // The current value text; later changes arrive as 'event'.
    async subscribe(name, attribute) { return this._value(Code.Subscribe, Code.Subscribe, name, attribute); }

    // States on whose behalf the session acts from now on ("opcua:alice";
    // '' for nobody); the run-time's audit trail names it with the session's
    // later lines. Resolves with the result: 0; 5 (too long) or 3 (control
    // characters), after which the session acts for nobody; 1 from a
    // run-time that does not know the request ('actForUnknown' is emitted
    // once). The request is queued before this returns, so a request made
    // right after it goes after it.
    async actFor(who) {
        this.actingFor = who;
        let r;
        try {
            r = await this._exchange(encode(Code.ActFor, '', 0, who));
        } catch (e) {
            if (this.actingFor === who) this.actingFor = null;
            throw e;
        }
        if (r.result === 0 && r.code === Code.ActFor) return 0;
        if (this.actingFor === who) this.actingFor = null;  // nobody, as far as the run-time is concerned
        if (r.result === Result.UnknownRequest) {
            if (this.actForKnown) this.emit('actForUnknown');
            this.actForKnown = false;
            return r.result;
        }
        return r.result || Result.MessageCorrupted;
    }

    // Writes; resolves with the protocol's result (0 done). With `who`
    // (see actFor) the session first states whom it acts for when that
    // differs from what it stated last; both requests are queued at once,
    // so no other request of this client comes between them.
    async set(name, attribute, value, who = undefined) {
        const code = attribute === 33 ? Code.SetTerminate : Code.Set;
        const bytes = encode(code, name, attribute, value);
        let stated = null;
        if (who !== undefined && this.actForKnown && who !== this.actingFor)
            stated = this.actFor(who).catch(() => null);
        const reply = this._exchange(bytes);
        if (stated) await stated;
        const r = await reply;
        if (r.code !== Code.Done) return r.code === Code.Set || r.code === Code.SetTerminate ? r.result || Result.UnknownRequest : Result.MessageCorrupted;
        return r.result;
    }

    async _value(code, replyCode, name, attribute) {
        const r = await this._exchange(encode(code, name, attribute, ''));
        if (r.result !== 0) throw Object.assign(new Error(`${name}.${ATTRIBUTES[attribute]}: ${resultText(r.result)}`), { result: r.result });
        if (r.code !== replyCode) throw Object.assign(new Error(`${name}: unexpected reply code ${r.code}`), { result: Result.MessageCorrupted });
        return r.value || '';
    }

    _open() {
        return new Promise((resolve, reject) => {
            const s = net.connect({ host: this.host, port: this.port });
            s.setNoDelay(true);
            const fail = (e) => { s.destroy(); reject(Object.assign(e, { result: Result.NotConnected })); };
            s.once('error', fail);
            s.once('connect', () => { s.removeListener('error', fail); resolve(s); });
        });
    }

    _attachRequest() {
        const framer = new Framer(
            (m) => this._onReply(m),
            () => this.close('the run-time shut down'),
            (why) => this.close(`the run-time sent ${why}`));
        this.request.on('data', (c) => framer.push(c));
        this.request.on('error', () => {});
        this.request.on('close', () => this.close('the request connection ended'));
    }

    _attachEvents() {
        const s = this.events;
        const framer = new Framer(
            (m) => {
                // The acknowledgement is the event's first 85 bytes as received.
                s.write(m.subarray(0, MIN_LENGTH));
                const e = decode(m);
                if (e.code === Code.Event && e.name !== null && e.value !== null)
                    this.emit('event', e.name, e.attribute, e.value, Date.now());
                else if (e.code === Code.Closed)
                    this.close('the run-time closed the session');
            },
            () => this.close('the run-time shut down'),
            (why) => this.close(`the run-time sent ${why}`));
        s.on('data', (c) => framer.push(c));
        s.on('error', () => {});
        s.on('close', () => this.close('the event connection ended'));
    }

    _onReply(m) {
        if (!this.pending) return;  // nothing asked: a stray reply is dropped
        const p = this.pending;
        this.pending = null;
        clearTimeout(p.timer);
        p.resolve(decode(m));
        this._next();
    }

    // Waits for the next reply without sending (the pairing's answer).
    _await(ms, what) {
        return new Promise((resolve, reject) => {
            const timer = setTimeout(() => {
                this.pending = null;
                reject(Object.assign(new Error(`no answer to ${what} within ${ms} ms`), { result: Result.ReceiveTimeout }));
            }, ms);
            this.pending = { resolve, reject, timer };
        });
    }

    _exchange(bytes) {
        if (!this.connected) return Promise.reject(Object.assign(new Error('not connected'), { result: Result.NotConnected }));
        return new Promise((resolve, reject) => {
            this.queue.push({ bytes, resolve, reject });
            if (!this.pending) this._next();
        });
    }

    _next() {
        if (this.pending || !this.queue.length || !this.connected) return;
        const q = this.queue.shift();
        // A reply that does not come in time leaves the request stream out
        // of step: the session is given up and the caller connects anew.
        const timer = setTimeout(() => this.close('no reply within the time limit'), this.replyTimeoutMs);
        this.pending = { resolve: q.resolve, reject: q.reject, timer };
        this.request.write(q.bytes);
    }

    _destroy() {
        if (this.request) this.request.destroy();
        if (this.events) this.events.destroy();
    }
}

module.exports = { RtdbClient, Framer, Code, Result, ATTRIBUTES, attributeOfText, resultText, encode, decode };
