'use strict';
// On a non-loopback address: only signed and encrypted channels with a
// trusted client certificate, only the users of the users file; anonymous
// sessions and security mode None are refused.

const test = require('node:test');
const assert = require('node:assert');
const fs = require('fs');
const os = require('os');
const path = require('path');
const opcua = require('node-opcua');
const h = require('./helpers');
const users = require('../src/users');

const { MessageSecurityMode: Mode, SecurityPolicy: Policy, UserTokenType } = opcua;

// An address of this machine that is not loopback; none: nothing to test.
const address = Object.values(os.networkInterfaces()).flat()
    .find((i) => i && i.family === 'IPv4' && !i.internal)?.address;

let runtime, bridge, dir, url;

test.before(async () => {
    if (!address) return;
    dir = h.copyExample('tank');
    // A run-time with a password, which the bridge reads from a file.
    const passwordFile = path.join(dir, 'rtdb-password');
    fs.writeFileSync(passwordFile, 'rtdb-test-secret\n', { mode: 0o600 });
    runtime = new h.Runtime(dir, 'tank.tqd', await h.freePort(), ['--password-file', passwordFile]);
    await runtime.start();
    const usersFile = path.join(dir, 'users');
    users.addUser(usersFile, 'alice', 'opc-test-secret');
    // The client's certificate, made now and trusted by the server's PKI
    // before it starts (what an administrator does with a SCADA client's).
    const cm = new opcua.OPCUACertificateManager({ rootFolder: path.join(dir, 'client-pki') });
    await cm.initialize();
    const probe = opcua.OPCUAClient.create({ clientCertificateManager: cm, applicationName: 'RunnochOpcUaTest' });
    await probe.createDefaultCertificate();
    const trusted = path.join(dir, 'pki/trusted/certs');
    fs.mkdirSync(trusted, { recursive: true });
    fs.copyFileSync(probe.certificateFile, path.join(trusted, 'test-client.pem'));
    const port = await h.freePort();
    url = `opc.tcp://${address}:${port}/`;
    bridge = new h.Bridge(['--port', String(runtime.port), '--listen', `${address}:${port}`,
        '--pki', path.join(dir, 'pki'), '--users', usersFile, '--password-file', passwordFile]);
    await bridge.start();
});

test.after(async () => {
    if (bridge) await bridge.stop();
    if (runtime) await runtime.kill();
});

const secure = { securityMode: Mode.SignAndEncrypt, securityPolicy: Policy.Basic256Sha256, applicationName: 'RunnochOpcUaTest' };

test('the endpoints offer Sign and SignAndEncrypt only', { skip: !address && 'no non-loopback address' }, async () => {
    const client = opcua.OPCUAClient.create({ endpointMustExist: false, connectionStrategy: { maxRetry: 0 },
        clientCertificateManager: new opcua.OPCUACertificateManager({ rootFolder: path.join(dir, 'client-pki') }) });
    await client.connect(url);
    const endpoints = await client.getEndpoints();
    await client.disconnect();
    assert.ok(endpoints.length > 0);
    for (const e of endpoints) {
        assert.notStrictEqual(e.securityMode, Mode.None, e.securityPolicyUri);
        assert.ok(!e.userIdentityTokens.some((t) => t.tokenType === UserTokenType.Anonymous));
    }
});

test('security mode None, anonymous sessions and wrong passwords are refused; a user is let in',
    { skip: !address && 'no non-loopback address' }, async () => {
        const pki = path.join(dir, 'client-pki');
        await assert.rejects(h.connectClient(url, pki, { securityMode: Mode.None, securityPolicy: Policy.None }),
            undefined, 'security mode None');
        await assert.rejects(h.connectClient(url, pki, secure), undefined, 'anonymous');
        await assert.rejects(h.connectClient(url, pki, secure,
            { type: UserTokenType.UserName, userName: 'alice', password: 'wrong' }), undefined, 'wrong password');
        await assert.rejects(h.connectClient(url, pki, secure,
            { type: UserTokenType.UserName, userName: 'mallory', password: 'opc-test-secret' }), undefined, 'unknown user');
        const ua = await h.connectClient(url, pki, secure,
            { type: UserTokenType.UserName, userName: 'alice', password: 'opc-test-secret' });
        const dv = await ua.session.read({ nodeId: 'ns=1;s=TankControl', attributeId: opcua.AttributeIds.Value });
        assert.strictEqual(dv.statusCode, opcua.StatusCodes.Good);
        await ua.close();
        assert.doesNotMatch(bridge.log, /opc-test-secret|rtdb-test-secret|wrong/, 'no password in the log');
        assert.match(bridge.log, /refused the log-in of OPC UA user "alice"/);
    });
