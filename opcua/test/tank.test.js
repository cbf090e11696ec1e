'use strict';
// runnoch-opcua against a real Runnoch running examples/tank: the address
// space, subscriptions, writes, alarms and the run-time's restart.

const test = require('node:test');
const assert = require('node:assert');
const path = require('path');
const opcua = require('node-opcua');
const h = require('./helpers');
const users = require('../src/users');

const { AttributeIds, DataType, StatusCodes, UserTokenType } = opcua;

const escape = (t) => t.replace(/[.*+?^${}()|[\]\\]/g, '\\$&');

let runtime, bridge, ua, url, dir;

test.before(async () => {
    dir = h.copyExample('tank');
    runtime = new h.Runtime(dir, 'tank.tqd', await h.freePort());
    await runtime.start();
    const port = await h.freePort();
    url = `opc.tcp://127.0.0.1:${port}/`;
    // A user besides the anonymous sessions loopback allows.
    const usersFile = path.join(dir, 'users');
    users.addUser(usersFile, 'alice', 'opc-test-secret');
    bridge = new h.Bridge(['--port', String(runtime.port), '--listen', `127.0.0.1:${port}`,
        '--pki', path.join(dir, 'pki'), '--writable', 'ValveSetpoint.Dat', '--users', usersFile]);
    await bridge.start();
    ua = await h.connectClient(url, path.join(dir, 'client-pki'));
});

test.after(async () => {
    if (ua) await ua.close();
    if (bridge) await bridge.stop();
    if (runtime) await runtime.kill();
});

async function read(nodeId, attributeId = AttributeIds.Value) {
    return ua.session.read({ nodeId, attributeId });
}

// Monitors NODEID (sampling 0: every change the bridge sets) and collects
// the data values with the time each arrived.
async function monitor(nodeId) {
    const sub = await ua.session.createSubscription2({ requestedPublishingInterval: 20, publishingEnabled: true,
        requestedLifetimeCount: 1000, requestedMaxKeepAliveCount: 20 });
    const item = await sub.monitor({ nodeId, attributeId: AttributeIds.Value },
        { samplingInterval: 0, queueSize: 1000, discardOldest: false }, opcua.TimestampsToReturn.Both);
    const seen = [];
    item.on('changed', (dv) => seen.push({ dv, at: Date.now() }));
    await h.waitFor('the first value', () => seen.length > 0);
    return { sub, seen };
}

test('browse finds every object of the tank with its data type', async () => {
    const expected = {
        TankControl: ['VFSM', DataType.Int32], HighLevelAlarm: ['AL', DataType.Int32], FillPump: ['DO', DataType.Int32],
        DrainValve: ['NO', DataType.Int32], TankLevel: ['NI', DataType.Int32], LevelBand: ['SWIP', DataType.Int32],
        LevelHigh: ['SWIP', DataType.Int32], ValveSetpoint: ['DAT', DataType.Int32], AnalogIn: ['UNIT', DataType.String],
        AnalogOut: ['UNIT', DataType.String], DigitalOut: ['UNIT', DataType.String],
    };
    const found = {};
    const folders = await ua.session.browse('ns=1;s=#Runnoch');
    for (const f of folders.references) {
        const children = await ua.session.browse(f.nodeId);
        for (const r of children.references) found[r.browseName.name] = [f.browseName.name, r.nodeId.toString()];
    }
    for (const [name, [keyword, dataType]] of Object.entries(expected)) {
        assert.ok(found[name], `${name} is in the address space`);
        assert.strictEqual(found[name][0], keyword, `${name} is in the folder ${keyword}`);
        const dt = await read(found[name][1], AttributeIds.DataType);
        assert.strictEqual(dt.value.value.value, dataType, `${name}'s data type`);
    }
    // Data as Double with its unit; state machines with state names; states with their texts.
    const dat = await read('ns=1;s=TankLevel.Dat', AttributeIds.DataType);
    assert.strictEqual(dat.value.value.value, DataType.Double);
    const unit = await ua.session.browse('ns=1;s=TankLevel.Dat');
    assert.ok(unit.references.some((r) => r.browseName.name === 'EngineeringUnits'));
    const stn = await read('ns=1;s=TankControl.StN');
    assert.strictEqual(stn.statusCode, StatusCodes.Good);
    assert.strictEqual(stn.value.value, await h.cli(runtime.port, 'get', 'TankControl.StN'));
    const states = await ua.session.browse('ns=1;s=TankControl');
    const enumNode = states.references.find((r) => r.browseName.name === 'EnumStrings');
    const texts = (await read(enumNode.nodeId)).value.value.map((t) => t.text);
    assert.deepStrictEqual(texts.slice(1), ['Start', 'Filling', 'Full', 'Overflow']);
});

test('a value set with runnoch-cli arrives in a subscription within 500 ms, with its source time', async () => {
    const { sub, seen } = await monitor('ns=1;s=ValveSetpoint.Dat');
    for (const v of ['12.5', '13', '77.25']) {
        const before = seen.length;
        const t0 = Date.now();
        await h.cli(runtime.port, 'set', 'ValveSetpoint.Dat', v);
        const got = await h.waitFor(`${v} to arrive`, () => seen.slice(before).find((s) => s.dv.value.value === Number(v)), 5000, 5);
        assert.ok(got.at - t0 < 500, `arrived after ${got.at - t0} ms`);
        assert.strictEqual(got.dv.statusCode, StatusCodes.Good);
        assert.ok(got.dv.sourceTimestamp.getTime() >= t0 - 1000 && got.dv.sourceTimestamp.getTime() <= got.at + 1000);
    }
    await sub.terminate();
});

test('a write of a --writable attribute reaches the run-time and AUDIT.TXT; any other is refused', async () => {
    const ok = await ua.session.write({ nodeId: 'ns=1;s=ValveSetpoint.Dat', attributeId: AttributeIds.Value,
        value: { value: { dataType: DataType.Double, value: 31.5 } } });
    assert.strictEqual(ok, StatusCodes.Good);
    assert.strictEqual(await h.cli(runtime.port, 'get', 'ValveSetpoint.Dat'), '31.5');
    await h.waitFor('the audit line', () => /\tSET\t[^\t]*\tValveSetpoint\t\.Dat\t[^\t]*\t"31\.5"\tdone/.test(runtime.audit()), 5000);
    assert.match(bridge.log, /write by OPC UA user anonymous: ValveSetpoint\.Dat = "31\.5": done/);
    // The audit line's client is the session the bridge names in its log,
    // acting for the OPC UA user.
    const from = /writes go from ([\d.]+:\d+)/.exec(bridge.log)[1];
    const who = `TCP ${escape(from)} session \\d+`;
    assert.match(runtime.audit(), new RegExp(`\tSET\t${who} for opcua:anonymous\tValveSetpoint\t\\.Dat\t[^\t]*\t"31\\.5"\tdone`));

    // A named user's write is recorded with that user.
    const alice = await h.connectClient(url, path.join(dir, 'client-pki'), {},
        { type: UserTokenType.UserName, userName: 'alice', password: 'opc-test-secret' });
    try {
        const byAlice = await alice.session.write({ nodeId: 'ns=1;s=ValveSetpoint.Dat', attributeId: AttributeIds.Value,
            value: { value: { dataType: DataType.Double, value: 32.25 } } });
        assert.strictEqual(byAlice, StatusCodes.Good);
    } finally {
        await alice.close();
    }
    await h.waitFor('alice\'s audit line', () => new RegExp(`\tSET\t${who} for opcua:alice\tValveSetpoint\t\\.Dat\t"31\\.5"\t"32\\.25"\tdone`)
        .test(runtime.audit()), 5000).catch((e) => { throw new Error(`${e.message}: ${runtime.audit()}`); });
    assert.match(bridge.log, /write by OPC UA user alice: ValveSetpoint\.Dat = "32\.25": done/);
    // And the next anonymous write is the anonymous user's again.
    assert.strictEqual(await ua.session.write({ nodeId: 'ns=1;s=ValveSetpoint.Dat', attributeId: AttributeIds.Value,
        value: { value: { dataType: DataType.Double, value: 31.5 } } }), StatusCodes.Good);
    await h.waitFor('the anonymous line after alice\'s', () => new RegExp(`\tSET\t${who} for opcua:anonymous\tValveSetpoint\t\\.Dat\t"32\\.25"\t"31\\.5"\tdone`)
        .test(runtime.audit()), 5000);

    const pumpBefore = await h.cli(runtime.port, 'get', 'FillPump.Val');
    for (const [nodeId, value] of [['ns=1;s=FillPump', { dataType: DataType.Int32, value: 1 - Number(pumpBefore) }],
        ['ns=1;s=TankLevel.Dat', { dataType: DataType.Double, value: 1 }],
        ['ns=1;s=ValveSetpoint', { dataType: DataType.Int32, value: 3 }]]) {
        const refused = await ua.session.write({ nodeId, attributeId: AttributeIds.Value, value: { value } });
        assert.strictEqual(refused, StatusCodes.BadUserAccessDenied, nodeId);
    }
    assert.strictEqual(await h.cli(runtime.port, 'get', 'FillPump.Val'), pumpBefore);
    assert.doesNotMatch(runtime.audit(), /\tFillPump\t/);
});

test('an alarm raised in the run-time is an active condition; Acknowledge reaches the alarm', async () => {
    // Events of the alarm folder: every condition change.
    const sub = await ua.session.createSubscription2({ requestedPublishingInterval: 20, publishingEnabled: true,
        requestedLifetimeCount: 1000, requestedMaxKeepAliveCount: 20 });
    const fields = ['EventId', 'ConditionName', 'Message', 'Severity', 'ActiveState.Id', 'AckedState.Id', 'Retain'];
    const item = await sub.monitor({ nodeId: opcua.resolveNodeId('Server'), attributeId: AttributeIds.EventNotifier },
        { samplingInterval: 0, queueSize: 100, filter: opcua.constructEventFilter(fields) }, opcua.TimestampsToReturn.Both);
    const events = [];
    item.on('changed', (values) => {
        const e = {};
        fields.forEach((f, i) => { e[f.replace('.Id', '')] = values[i].value; });
        events.push(e);
    });
    // 4000 raw is 244.2 cm, above the overflow guard's 230: the machine raises the alarm.
    await h.cli(runtime.port, 'set', 'TankLevel.Raw', '4000');
    const active = await h.waitFor('an active condition', () => events.find((e) =>
        e.ConditionName === 'HighLevelAlarm' && e.ActiveState === true && e.AckedState === false), 5000)
        .catch((e) => { throw new Error(`${e.message}; events: ${JSON.stringify(events)}; bridge: ${bridge.log}`); });
    assert.match(active.Message.text, /Tank level high: 244\.2/);
    assert.strictEqual(active.Severity, 800);  // category 1, logged as ERROR

    const condition = 'ns=1;s=HighLevelAlarm.Condition';
    const result = await ua.session.call({ objectId: condition,
        methodId: opcua.coerceNodeId('ns=0;i=9111'),  // AcknowledgeableConditionType.Acknowledge
        inputArguments: [{ dataType: DataType.ByteString, value: active.EventId },
            { dataType: DataType.LocalizedText, value: { text: 'seen' } }] });
    assert.strictEqual(result.statusCode, StatusCodes.Good, bridge.log);
    await h.waitFor('the alarm acknowledged in the run-time', async () =>
        (await h.cli(runtime.port, 'get', 'HighLevelAlarm.Val')) === '4', 5000);
    // Recorded as the acknowledging OPC UA user's.
    await h.waitFor('the acknowledgement\'s audit line', () =>
        /\tSET\tTCP [\d.]+:\d+ session \d+ for opcua:anonymous\tHighLevelAlarm\t\.Ack\t/.test(runtime.audit()), 5000);
    await h.waitFor('an acknowledged condition', () => events.find((e) =>
        e.ConditionName === 'HighLevelAlarm' && e.ActiveState === true && e.AckedState === true), 5000);
    await sub.terminate();
});

test('the run-time killed: every value Bad, the server answers; back within 5 s of its return', async () => {
    const good = await read('ns=1;s=TankControl');
    assert.strictEqual(good.statusCode, StatusCodes.Good);
    await runtime.kill();
    await h.waitFor('Bad values', async () => (await read('ns=1;s=TankControl')).statusCode === StatusCodes.BadNoCommunication, 5000);
    assert.strictEqual((await read('ns=1;s=ValveSetpoint.Dat')).statusCode, StatusCodes.BadNoCommunication);
    assert.strictEqual((await read('ns=1;s=#Connected')).value.value, false);
    await runtime.start();
    const back = Date.now();
    await h.waitFor('Good values', async () => (await read('ns=1;s=TankControl')).statusCode === StatusCodes.Good &&
        (await read('ns=1;s=#Connected')).value.value === true, 5000);
    assert.ok(Date.now() - back < 5000);
    // And changes flow again.
    const { sub, seen } = await monitor('ns=1;s=ValveSetpoint.Dat');
    await h.cli(runtime.port, 'set', 'ValveSetpoint.Dat', '66');
    await h.waitFor('a change after the restart', () => seen.some((s) => s.dv.value.value === 66), 5000);
    await sub.terminate();
});

test('the run-time back with another configuration: the address space is built anew', async () => {
    await runtime.kill();
    const other = new h.Runtime(h.copyExample('conveyor'), 'conveyor.tqd', runtime.port);
    await other.start();
    runtime = other;
    await h.waitFor('the conveyor objects', async () =>
        (await read('ns=1;s=BeltControl')).statusCode === StatusCodes.Good, 10000);
    assert.strictEqual((await read('ns=1;s=TankControl')).statusCode, StatusCodes.BadNodeIdUnknown);
    const folders = (await ua.session.browse('ns=1;s=#Runnoch')).references.map((r) => r.browseName.name);
    for (const keyword of ['DI', 'DO', 'PAR', 'TI', 'VFSM']) assert.ok(folders.includes(keyword), keyword);
    for (const keyword of ['NI', 'AL', 'SWIP']) assert.ok(!folders.includes(keyword), keyword);
    const { sub, seen } = await monitor('ns=1;s=RunTimeout.Dat');
    await h.cli(runtime.port, 'set', 'RunTimeout.Dat', '45');
    await h.waitFor('the new object\'s change', () => seen.some((s) => s.dv.value.value === 45), 5000);
    await sub.terminate();
});
