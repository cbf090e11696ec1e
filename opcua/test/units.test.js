'use strict';
// The pieces of runnoch-opcua that need no run-time: the RTDB message
// framing, the options, the users file and the state-name lists; the
// client's ActFor against a small stand-in server of this or an older kind.

const test = require('node:test');
const assert = require('node:assert');
const fs = require('fs');
const net = require('net');
const os = require('os');
const path = require('path');
const { Framer, encode, decode, Code, attributeOfText, RtdbClient } = require('../src/rtdb_client');
const { parseArgs, isLoopback } = require('../src/main');
const users = require('../src/users');

test('messages are framed by their Length, however the bytes arrive', () => {
    const a = encode(Code.Event, 'TankLevel', 17, '244.2');
    const b = encode(Code.Event, 'Motor', 1, '');
    const c = encode(Code.Event, 'Note', 17, 'x'.repeat(70000));
    const all = Buffer.concat([a, b, c]);
    for (const step of [1, 7, 85, 1000, all.length]) {
        const got = [];
        const f = new Framer((m) => got.push(decode(Buffer.from(m))), () => got.push('shutdown'), (w) => got.push(w));
        for (let i = 0; i < all.length; i += step) f.push(all.subarray(i, i + step));
        assert.deepStrictEqual(got.map((m) => [m.name, m.attribute, m.value.length]),
            [['TankLevel', 17, 5], ['Motor', 1, 0], ['Note', 17, 70000]], `pieces of ${step}`);
    }
});

test('the shutdown message and a Length that cannot be a message end the stream', () => {
    const shutdown = Buffer.alloc(21);
    shutdown.writeInt32BE(-1, 0); shutdown.writeInt32BE(Code.Closed, 4); shutdown.writeInt32BE(2, 8);
    const seen = [];
    const f = new Framer(() => seen.push('message'), () => seen.push('shutdown'), (w) => seen.push(w));
    f.push(shutdown.subarray(0, 20));
    assert.deepStrictEqual(seen, []);
    f.push(shutdown.subarray(20));
    assert.deepStrictEqual(seen, ['shutdown']);
    for (const length of [84, 300085, 0]) {
        const bad = Buffer.alloc(85);
        bad.writeInt32BE(length, 0);
        const out = [];
        const g = new Framer(() => out.push('message'), () => out.push('shutdown'), (w) => out.push(w));
        g.push(bad);
        g.push(encode(Code.Event, 'A', 1, '1'));
        assert.deepStrictEqual(out, [`a message of length ${length}`]);
    }
});

test('names and values that cannot travel are refused, never cut', () => {
    assert.throws(() => encode(Code.Set, 'x'.repeat(64), 1, ''), RangeError);
    assert.throws(() => encode(Code.Set, 'a\0b', 1, ''), RangeError);
    assert.throws(() => encode(Code.Set, 'A', 1, 'x'.repeat(300000)), RangeError);
    assert.strictEqual(encode(Code.Set, 'x'.repeat(63), 1, 'v').length, 86);
    const m = decode(encode(Code.Set, 'Motor', 1, '1'));
    assert.deepStrictEqual([m.length, m.code, m.protocol, m.name, m.value], [86, Code.Set, 2, 'Motor', '1']);
    assert.deepStrictEqual(['Val', '.Dat', 'Ter', 'Xyz', ''].map(attributeOfText), [1, 17, 33, -1, -1]);
});

test('options: defaults, the listen address, --writable, and no password on the command line', () => {
    const d = parseArgs([]);
    assert.deepStrictEqual([d.host, d.port, d.listenHost, d.listenPort], ['localhost', 59091, '127.0.0.1', 4840]);
    const o = parseArgs(['--listen', '[::1]:4841', '--writable', 'A.b.Dat', '--writable', 'Motor.Val']);
    assert.deepStrictEqual([o.listenHost, o.listenPort, [...o.writable]], ['::1', 4841, ['A.b.Dat', 'Motor.Val']]);
    for (const bad of [['--password', 'x'], ['--listen', '0.0.0.0'], ['--port', '70000'], ['--writable', 'Motor'],
        ['--writable', 'Motor.Xyz'], ['--bogus'], ['--users']])
        assert.throws(() => parseArgs(bad), /./, bad.join(' '));
    assert.deepStrictEqual(['127.0.0.1', '127.1.2.3', '::1', 'localhost', '0.0.0.0', '10.0.0.7', '::'].map(isLoopback),
        [true, true, true, true, false, false, false]);
});

test('users file: salted hashes, verified; a malformed line is an error', () => {
    const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'runnoch-opcua-users-'));
    const file = path.join(dir, 'users');
    users.addUser(file, 'alice', 'correct horse');
    users.addUser(file, 'bob', 'correct horse');
    users.addUser(file, 'alice', 'new secret');  // replaces alice's entry
    const text = fs.readFileSync(file, 'utf8');
    assert.doesNotMatch(text, /correct horse|new secret/);
    assert.strictEqual(text.trim().split('\n').length, 2);
    assert.strictEqual(fs.statSync(file).mode & 0o777, 0o600);
    const [a, b] = text.trim().split('\n');
    assert.notStrictEqual(a.split(':')[5], b.split(':')[5], 'each entry has its own salt');
    const table = users.loadUsers(file);
    assert.strictEqual(users.verify(table, 'alice', 'new secret'), true);
    assert.strictEqual(users.verify(table, 'alice', 'correct horse'), false);
    assert.strictEqual(users.verify(table, 'bob', 'correct horse'), true);
    assert.strictEqual(users.verify(table, 'carol', 'correct horse'), false);
    assert.strictEqual(users.verify(table, 'bob', ''), false);
    assert.throws(() => users.addUser(file, 'bad name', 'x'), /user name/);
    fs.appendFileSync(file, 'mallory:plain:secret\n');
    assert.throws(() => users.loadUsers(file), /:3: not a user entry/);
});

// A stand-in RTDB server: answers Pair with Done, ActFor with `actForResult`
// (1: an older run-time that does not know it), Set with Done; records every
// request of the request connection as [code, value].
async function standIn(actForResult) {
    const requests = [];
    const server = net.createServer((s) => {
        const f = new Framer((m) => {
            const r = decode(Buffer.from(m));
            if (r.code === Code.Pair) {
                // Answered once the event connection is there too, as a
                // run-time does.
                if (r.attribute === 1) setTimeout(() => s.write(encode(Code.Done, '', 0, '')), 200);
                return;
            }
            requests.push([r.code, r.value]);
            s.write(r.code === Code.ActFor ? encode(Code.ActFor, '', 0, '', actForResult) : encode(Code.Done, r.name, r.attribute, ''));
        }, () => {}, () => s.destroy());
        s.on('data', (c) => f.push(c));
        s.on('error', () => {});
    });
    await new Promise((r) => server.listen(0, '127.0.0.1', r));
    return { server, requests, port: server.address().port };
}

test('a write names its user once per change of user; an older run-time is told once and still written to', async () => {
    for (const [actForResult, expected] of [
        [0, [[Code.ActFor, 'opcua:alice'], [Code.Set, '1'], [Code.Set, '2'], [Code.ActFor, 'opcua:bob'], [Code.Set, '3'],
            [Code.ActFor, 'opcua:alice'], [Code.Set, '4']]],
        [1, [[Code.ActFor, 'opcua:alice'], [Code.Set, '1'], [Code.Set, '2'], [Code.Set, '3'], [Code.Set, '4']]],
        // Refused names leave the session acting for nobody: each is stated again.
        [3, [[Code.ActFor, 'opcua:alice'], [Code.Set, '1'], [Code.ActFor, 'opcua:alice'], [Code.Set, '2'],
            [Code.ActFor, 'opcua:bob'], [Code.Set, '3'], [Code.ActFor, 'opcua:alice'], [Code.Set, '4']]],
    ]) {
        const { server, requests, port } = await standIn(actForResult);
        const client = new RtdbClient({ port, replyTimeoutMs: 2000 });
        let unknown = 0;
        client.on('actForUnknown', () => ++unknown);
        try {
            await client.connect();
        // Two writes queued at once by different users: each ActFor stays
        // right before its own write.
            assert.strictEqual(await client.set('D', 17, '1', 'opcua:alice'), 0);
            assert.strictEqual(await client.set('D', 17, '2', 'opcua:alice'), 0);
            assert.deepStrictEqual(await Promise.all([client.set('D', 17, '3', 'opcua:bob'),
                client.set('D', 17, '4', 'opcua:alice')]), [0, 0]);
            assert.deepStrictEqual(requests, expected, `ActFor answered ${actForResult}`);
            assert.strictEqual(unknown, actForResult === 1 ? 1 : 0);
        } finally {
            client.close();
            server.close();
        }
    }
});
