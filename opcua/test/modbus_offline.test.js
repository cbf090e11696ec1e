'use strict';
// An offline Modbus unit: with runnoch-modbus-sim killed, the inputs of
// examples/modbus_line turn Bad (the digital inputs UNKNOWN, the numeric
// input undefined) and Good again when the device is back.

const test = require('node:test');
const assert = require('node:assert');
const path = require('path');
const { spawn } = require('child_process');
const { AttributeIds, StatusCodes } = require('node-opcua');
const h = require('./helpers');

let sim, simPort, runtime, bridge, ua, dir;

async function startSim() {
    sim = spawn(h.MODBUS_SIM, ['--port', String(simPort), '--unit', '1'], { stdio: ['pipe', 'pipe', 'ignore'] });
    let out = '';
    sim.stdout.on('data', (c) => { out += c; });
    const p = sim;
    await h.waitFor('the simulator to listen', () => {
        if (p.exitCode !== null) throw new Error('the simulator ended');
        return out.includes('listening on');
    }, 10000);
}

test.before(async () => {
    simPort = await h.freePort();
    dir = h.copyExample('modbus_line', [['127.0.0.1:5020', `127.0.0.1:${simPort}`]]);
    await startSim();
    sim.stdin.write('ir 0 4711\n');
    runtime = new h.Runtime(dir, 'line.tqd', await h.freePort());
    await runtime.start();
    const port = await h.freePort();
    bridge = new h.Bridge(['--port', String(runtime.port), '--listen', `127.0.0.1:${port}`, '--pki', path.join(dir, 'pki')]);
    await bridge.start();
    ua = await h.connectClient(`opc.tcp://127.0.0.1:${port}/`, path.join(dir, 'client-pki'));
});

test.after(async () => {
    if (ua) await ua.close();
    if (bridge) await bridge.stop();
    if (runtime) await runtime.kill();
    if (sim && sim.exitCode === null) sim.kill('SIGKILL');
});

const status = async (nodeId) => (await ua.session.read({ nodeId, attributeId: AttributeIds.Value })).statusCode;

test('the unit offline turns its inputs Bad, and Good again when it is back', async () => {
    const inputs = ['ns=1;s=StartButton', 'ns=1;s=StopButton', 'ns=1;s=TankLevel', 'ns=1;s=TankLevel.Dat'];
    await h.waitFor('Good inputs', async () => (await Promise.all(inputs.map(status))).every((s) => s === StatusCodes.Good), 10000);
    const level = await ua.session.read({ nodeId: 'ns=1;s=TankLevel.Dat', attributeId: AttributeIds.Value });
    assert.strictEqual(level.value.value, 471.1);

    sim.kill('SIGKILL');
    await h.waitFor('Bad inputs', async () =>
        (await Promise.all(inputs.map(status))).every((s) => s === StatusCodes.BadNoCommunication), 10000);
    // The outputs and the run-time's other objects keep answering Good.
    assert.strictEqual(await status('ns=1;s=Motor'), StatusCodes.Good);
    assert.strictEqual(await status('ns=1;s=#Connected'), StatusCodes.Good);

    await startSim();
    await h.waitFor('Good inputs again', async () =>
        (await Promise.all(inputs.map(status))).every((s) => s === StatusCodes.Good), 10000);
});
