'use strict';
// Fixtures of the runnoch-opcua tests: a real Runnoch on a free port in a
// temporary directory, the real bridge, and node-opcua's client.

const { spawn, execFile } = require('child_process');
const fs = require('fs');
const net = require('net');
const os = require('os');
const path = require('path');

const SOURCE = path.resolve(__dirname, '../..');
const BUILD = process.env.RUNNOCH_BUILD || path.join(SOURCE, 'build');
const RUNNOCH = path.join(BUILD, 'runtime/Runnoch');
const CLI = path.join(BUILD, 'tools/runnoch-cli');
const MODBUS_SIM = path.join(BUILD, 'tools/runnoch-modbus-sim');
const MAIN = path.join(SOURCE, 'opcua/src/main.js');
// Starting node-opcua (its standard address space) takes seconds on a busy
// machine: the waits below are generous limits, not sleeps.
const START_LIMIT_MS = 180000;

function tempDir(tag) { return fs.mkdtempSync(path.join(os.tmpdir(), `runnoch-opcua-${tag}-`)); }

function freePort() {
    return new Promise((resolve, reject) => {
        const s = net.createServer();
        s.listen(0, '127.0.0.1', () => { const { port } = s.address(); s.close(() => resolve(port)); });
        s.on('error', reject);
    });
}

async function waitFor(what, test, limitMs = 10000, everyMs = 20) {
    const end = Date.now() + limitMs;
    for (;;) {
        const v = await test();
        if (v) return v;
        if (Date.now() > end) throw new Error(`timed out waiting for ${what}`);
        await new Promise((r) => setTimeout(r, everyMs));
    }
}

function canConnect(port) {
    return new Promise((resolve) => {
        const s = net.connect({ host: '127.0.0.1', port }, () => { s.destroy(); resolve(true); });
        s.on('error', () => resolve(false));
    });
}

// Copies an example into a fresh directory (the run-time writes beside its
// configuration), replacing texts of the configuration with `edits`.
function copyExample(name, edits = []) {
    const dir = tempDir(name);
    const from = path.join(SOURCE, 'examples', name);
    for (const f of fs.readdirSync(from)) {
        const src = path.join(from, f);
        if (!fs.statSync(src).isFile()) continue;
        let text = fs.readFileSync(src);
        if (f.endsWith('.tqd')) {
            let t = text.toString('latin1');
            for (const [a, b] of edits) t = t.split(a).join(b);
            text = Buffer.from(t, 'latin1');
        }
        fs.writeFileSync(path.join(dir, f), text);
    }
    return dir;
}

class Runtime {
    constructor(dir, config, port, options = []) {
        this.dir = dir; this.config = config; this.port = port; this.options = options; this.proc = null;
    }

    async start() {
        this.proc = spawn(RUNNOCH, ['--no-prompt', '--port', String(this.port), ...this.options, path.join(this.dir, this.config),
            `${this.dir}/`, `${this.dir}/`], { cwd: this.dir, stdio: ['pipe', 'ignore', 'ignore'] });
        const proc = this.proc;
        await waitFor('the run-time to listen', async () => proc.exitCode === null && canConnect(this.port), 20000);
    }

    kill() {
        if (this.proc && this.proc.exitCode === null) {
            const p = this.proc;
            p.kill('SIGKILL');
            return new Promise((r) => p.once('exit', r));
        }
        return Promise.resolve();
    }

    audit() {
        const f = path.join(this.dir, 'AUDIT.TXT');
        return fs.existsSync(f) ? fs.readFileSync(f, 'utf8') : '';
    }
}

function cli(port, ...args) {
    return new Promise((resolve, reject) => {
        execFile(CLI, ['--port', String(port), ...args], (err, stdout, stderr) => {
            if (err) reject(new Error(`runnoch-cli ${args.join(' ')}: ${stderr || err.message}`));
            else resolve(stdout.replace(/\n$/, ''));
        });
    });
}

class Bridge {
    // `nodeArgs`: options for Node.js itself (the benchmark's --cpu-prof).
    constructor(args, env = {}, nodeArgs = []) {
        this.args = args; this.env = env; this.nodeArgs = nodeArgs; this.log = ''; this.proc = null;
    }

    async start(waitFor_ = 'connected to the run-time') {
        this.proc = spawn(process.execPath, [...this.nodeArgs, MAIN, ...this.args],
            { env: { ...process.env, ...this.env }, stdio: ['ignore', 'pipe', 'pipe'] });
        this.proc.stdout.on('data', (c) => { this.log += c; });
        this.proc.stderr.on('data', (c) => { this.log += c; });
        const proc = this.proc;
        await waitFor(`the bridge to say "${waitFor_}"`, () => {
            if (proc.exitCode !== null) throw new Error(`the bridge ended: ${this.log}`);
            return this.log.includes(waitFor_);
        }, START_LIMIT_MS, 50);
    }

    stop() {
        if (this.proc && this.proc.exitCode === null) {
            const p = this.proc;
            p.kill('SIGTERM');
            return new Promise((r) => {
                const t = setTimeout(() => p.kill('SIGKILL'), 5000);
                p.once('exit', () => { clearTimeout(t); r(); });
            });
        }
        return Promise.resolve();
    }
}

// One node-opcua client and session. `options` go to OPCUAClient.create;
// `identity` to createSession.
async function connectClient(url, pkiDir, options = {}, identity = undefined) {
    const opcua = require('node-opcua');
    const clientCertificateManager = new opcua.OPCUACertificateManager({ rootFolder: pkiDir,
        automaticallyAcceptUnknownCertificate: true });
    await clientCertificateManager.initialize();
    const client = opcua.OPCUAClient.create({ endpointMustExist: false, clientCertificateManager,
        connectionStrategy: { maxRetry: 0, initialDelay: 100, maxDelay: 200 }, requestedSessionTimeout: 60000, ...options });
    await client.connect(url);
    try {
        const session = await client.createSession(identity);
        return { client, session, async close() { await session.close().catch(() => {}); await client.disconnect(); } };
    } catch (e) {
        await client.disconnect();
        throw e;
    }
}

module.exports = { BUILD, SOURCE, RUNNOCH, CLI, MODBUS_SIM, MAIN, tempDir, freePort, waitFor, copyExample,
    Runtime, Bridge, cli, connectClient };
