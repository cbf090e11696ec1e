'use strict';
// runnoch-opcua: an OPC UA server beside a run-time. See --help.

const fs = require('fs');
const os = require('os');
const path = require('path');

const VERSION = require('../package.json').version;

const USAGE = `Usage: runnoch-opcua [--host H] [--port P] [--password-file F] [--listen ADDR:PORT]
                     [--writable NAME.ATTR]... [--users FILE] [--pki DIR]
                     [--sessions N] [--allow-anonymous] [--help] [--version]
       runnoch-opcua --users FILE --add-user NAME

An OPC UA server for one run-time: every object of the run-time's RTDB as a
variable, changes as they happen, alarms as alarm conditions.

  --host, --port       the run-time's RTDB server (localhost, 59091)
  --password-file F    the run-time's password is the first line of F (else
                       RUNNOCH_PASSWORD; never on the command line)
  --listen ADDR:PORT   where OPC UA clients connect (127.0.0.1:4840). On a
                       loopback address security mode None and anonymous
                       sessions are allowed; on any other address only Sign and
                       SignAndEncrypt (Basic256Sha256 or newer) and the users
                       of --users
  --writable NAME.ATTR accept client writes of this attribute (repeatable);
                       every other write is refused
  --users FILE         users and their salted password hashes
  --add-user NAME      add NAME to the users file (or replace its password),
                       the password read from standard input, then exit
  --pki DIR            certificates: the server's own (made at the first start)
                       and the trusted and rejected clients'
                       (default ~/.local/share/runnoch-opcua/pki)
  --allow-anonymous    also accept anonymous sessions on a non-loopback address
  --sessions N         RTDB sessions that carry the changes (4; 1 to 32): each
                       carries one change at a time
`;

class UsageError extends Error {}

function parseArgs(argv) {
    const o = { host: 'localhost', port: 59091, passwordFile: '', listenHost: '127.0.0.1', listenPort: 4840,
        writable: new Set(), sessions: 4, users: '', pki: '', addUser: '', allowAnonymous: false, help: false, version: false };
    for (let i = 0; i < argv.length; ++i) {
        const a = argv[i];
        const takes = ['--sessions', '--host', '--port', '--password-file', '--listen', '--writable', '--users', '--pki', '--add-user'];
        let v;
        if (takes.includes(a)) {
            if (i + 1 >= argv.length) throw new UsageError(`${a} needs a value`);
            v = argv[++i];
        }
        switch (a) {
        case '--help': case '-h': o.help = true; break;
        case '--version': o.version = true; break;
        case '--allow-anonymous': o.allowAnonymous = true; break;
        case '--host': o.host = v; break;
        case '--port': o.port = port(v, a); break;
        case '--password-file': o.passwordFile = v; break;
        case '--listen': {
            const m = /^(?:\[([^\]]+)\]|([^:]+)):(\d+)$/.exec(v);
            if (!m) throw new UsageError(`--listen wants ADDR:PORT, not ${v}`);
            o.listenHost = m[1] || m[2];
            o.listenPort = port(m[3], a);
            break;
        }
        case '--writable': {
            const m = /^(.+)\.(Val|SvM|SvV|PeV|VI|StN|AIL|Typ|CnC|CnR|Cat|Frm|Uni|LiL|LiH|IVa|Dat|Txt|Ack|Tim|ScF|Ofs|ScM|Lst|PAd|Com|Trc|RMo|NSt|InA|Ver|Raw|Ter)$/.exec(v);
            if (!m) throw new UsageError(`--writable wants NAME.ATTR with an attribute code such as Val or Dat, not ${v}`);
            o.writable.add(v);
            break;
        }
        case '--users': o.users = v; break;
        case '--sessions':
            if (!/^\d+$/.test(v) || +v < 1 || +v > 32) throw new UsageError(`--sessions wants 1 to 32, not ${v}`);
            o.sessions = +v;
            break;
        case '--pki': o.pki = v; break;
        case '--add-user': o.addUser = v; break;
        case '--password':
            throw new UsageError('a password is never taken on the command line: use --password-file or RUNNOCH_PASSWORD');
        default: throw new UsageError(`unknown option ${a}`);
        }
    }
    return o;
}

function port(text, option) {
    if (!/^\d+$/.test(text) || +text < 1 || +text > 65535) throw new UsageError(`${option}: not a port number: ${text}`);
    return +text;
}

function isLoopback(host) {
    return host === 'localhost' || host === '::1' || /^127\./.test(host);
}

function readPasswordFile(file) {
    return fs.readFileSync(file, 'utf8').split('\n')[0].replace(/\r$/, '');
}

// Reads one password from standard input: without echo on a terminal.
async function readPassword(prompt) {
    const input = process.stdin;
    if (input.isTTY) {
        process.stderr.write(prompt);
        input.setRawMode(true);
        return new Promise((resolve, reject) => {
            let text = '';
            input.resume();
            input.on('data', (chunk) => {
                for (const ch of chunk.toString('utf8')) {
                    if (ch === '\r' || ch === '\n') {
                        input.setRawMode(false); input.pause(); process.stderr.write('\n'); resolve(text); return;
                    }
                    if (ch === '\u0003') { input.setRawMode(false); reject(new Error('interrupted')); return; }
                    if (ch === '\u007f') text = text.slice(0, -1); else text += ch;
                }
            });
        });
    }
    let data = '';
    for await (const chunk of input) data += chunk;
    return data.split('\n')[0].replace(/\r$/, '');
}

async function main(argv) {
    let o;
    try {
        o = parseArgs(argv);
    } catch (e) {
        if (!(e instanceof UsageError)) throw e;
        process.stderr.write(`runnoch-opcua: ${e.message}\n${USAGE}`);
        return 2;
    }
    if (o.help) { process.stdout.write(USAGE); return 0; }
    if (o.version) { process.stdout.write(`runnoch-opcua ${VERSION}\n`); return 0; }
    const users = require('./users');
    if (o.addUser) {
        if (!o.users) { process.stderr.write('runnoch-opcua: --add-user needs --users FILE\n'); return 2; }
        try {
            const password = await readPassword(`Password for ${o.addUser}: `);
            users.addUser(o.users, o.addUser, password);
        } catch (e) {
            process.stderr.write(`runnoch-opcua: ${e.message}\n`);
            return 1;
        }
        process.stdout.write(`user ${o.addUser} written to ${o.users}\n`);
        return 0;
    }
    let password = process.env.RUNNOCH_PASSWORD || '';
    let userTable = null;
    try {
        if (o.passwordFile) password = readPasswordFile(o.passwordFile);
        if (o.users) userTable = users.loadUsers(o.users);
    } catch (e) {
        process.stderr.write(`runnoch-opcua: ${e.message}\n`);
        return 2;
    }
    const loopback = isLoopback(o.listenHost);
    if (!loopback && !userTable && !o.allowAnonymous) {
        process.stderr.write(`runnoch-opcua: listening on ${o.listenHost} needs --users FILE (or --allow-anonymous)\n`);
        return 2;
    }
    const pki = o.pki || path.join(os.homedir(), '.local/share/runnoch-opcua/pki');

    // node-opcua is loaded only now: --help and --add-user stay quick.
    const opcua = require('node-opcua');
    const { Bridge } = require('./bridge');
    const log = (t) => process.stderr.write(`runnoch-opcua: ${t}\n`);
    let certificateManager;
    try {
        fs.mkdirSync(pki, { recursive: true, mode: 0o700 });
        certificateManager = new opcua.OPCUACertificateManager({ rootFolder: pki, automaticallyAcceptUnknownCertificate: false });
        await certificateManager.initialize();
    } catch (e) {
        log(`cannot use the certificate directory ${pki}: ${e.message}`);
        return 1;
    }
    const P = opcua.SecurityPolicy;
    const M = opcua.MessageSecurityMode;
    const secure = [P.Basic256Sha256, P.Aes128_Sha256_RsaOaep, P.Aes256_Sha256_RsaPss];
    const server = new opcua.OPCUAServer({
        port: o.listenPort,
        host: o.listenHost === 'localhost' ? '127.0.0.1' : o.listenHost,
        hostname: o.listenHost,
        alternateHostname: [o.listenHost],
        serverCertificateManager: certificateManager,
        securityModes: loopback ? [M.None, M.Sign, M.SignAndEncrypt] : [M.Sign, M.SignAndEncrypt],
        securityPolicies: loopback ? [P.None, ...secure] : secure,
        allowAnonymous: loopback || o.allowAnonymous,
        userManager: {
            isValidUser: (name, pw) => {
                const ok = !!userTable && users.verify(userTable, name, pw);
                if (!ok) log(`refused the log-in of OPC UA user ${JSON.stringify(String(name)).slice(0, 80)}`);
                return ok;
            },
        },
        resourcePath: '/',
        buildInfo: { productName: 'runnoch-opcua', softwareVersion: VERSION, manufacturerName: 'Runnoch',
            productUri: 'urn:runnoch:opcua', buildDate: new Date(0) },
        serverInfo: { applicationUri: `urn:${os.hostname()}:runnoch-opcua`, productUri: 'urn:runnoch:opcua',
            applicationName: { text: 'runnoch-opcua' } },
        maxConnectionsPerEndpoint: 100,
    });
    try {
        await server.initialize();
    } catch (e) {
        log(`cannot start: ${e.message}`);
        return 1;
    }
    const bridge = new Bridge(server, { host: o.host, port: o.port, password, writable: o.writable, sessions: o.sessions, log });
    try {
        await server.start();
    } catch (e) {
        log(`cannot listen on ${o.listenHost}:${o.listenPort}: ${e.message}`);
        return 1;
    }
    log(`listening on opc.tcp://${o.listenHost.includes(':') ? `[${o.listenHost}]` : o.listenHost}:${o.listenPort}/ ` +
        `(${loopback ? 'security None allowed' : 'Sign and SignAndEncrypt only'}; certificate ${certificateManager.rootDir}/own/certs/certificate.pem)`);
    const running = bridge.run();
    await new Promise((resolve) => {
        process.once('SIGINT', resolve);
        process.once('SIGTERM', resolve);
    });
    bridge.stop();
    await running;
    await server.shutdown(0);
    return 0;
}

module.exports = { parseArgs, isLoopback, main, USAGE };

if (require.main === module) {
    main(process.argv.slice(2)).then((code) => process.exit(code), (e) => {
        process.stderr.write(`runnoch-opcua: ${e.stack || e.message}\n`);
        process.exit(1);
    });
}
