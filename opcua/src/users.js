'use strict';
// The users file of runnoch-opcua: one user a line, "NAME:scrypt:N:r:p:SALT:HASH"
// with SALT and HASH in base64; lines starting with "#" and empty lines are
// skipped. Passwords are never stored, only their salted scrypt hashes.

const fs = require('fs');
const crypto = require('crypto');

const PARAMS = { N: 16384, r: 8, p: 1 };
const KEY_LENGTH = 32;
const NAME_RE = /^[A-Za-z0-9_.@-]{1,64}$/;

function hashLine(name, password) {
    if (!NAME_RE.test(name)) throw new Error(`a user name is 1 to 64 characters of A-Z a-z 0-9 _ . @ -: ${JSON.stringify(name)}`);
    if (!password) throw new Error('the password is empty');
    const salt = crypto.randomBytes(16);
    const hash = crypto.scryptSync(password, salt, KEY_LENGTH, { N: PARAMS.N, r: PARAMS.r, p: PARAMS.p, maxmem: 64 * 1024 * 1024 });
    return `${name}:scrypt:${PARAMS.N}:${PARAMS.r}:${PARAMS.p}:${salt.toString('base64')}:${hash.toString('base64')}`;
}

// Reads FILE into a Map name -> entry; throws with the line number on a
// malformed line.
function loadUsers(file) {
    const users = new Map();
    const text = fs.readFileSync(file, 'utf8');
    text.split('\n').forEach((raw, i) => {
        const line = raw.trim();
        if (!line || line.startsWith('#')) return;
        const f = line.split(':');
        const [name, kind, N, r, p, salt, hash] = f;
        if (f.length !== 7 || kind !== 'scrypt' || !NAME_RE.test(name) || !/^\d+$/.test(N + r + p))
            throw new Error(`${file}:${i + 1}: not a user entry (expected NAME:scrypt:N:r:p:SALT:HASH)`);
        users.set(name, { N: +N, r: +r, p: +p, salt: Buffer.from(salt, 'base64'), hash: Buffer.from(hash, 'base64') });
    });
    return users;
}

// True when `password` is the user's. Unknown users cost the same time.
function verify(users, name, password) {
    const entry = users.get(name);
    const e = entry || { ...PARAMS, salt: Buffer.alloc(16), hash: Buffer.alloc(KEY_LENGTH) };
    let got;
    try {
        got = crypto.scryptSync(String(password || ''), e.salt, e.hash.length || KEY_LENGTH,
            { N: e.N, r: e.r, p: e.p, maxmem: 256 * 1024 * 1024 });
    } catch (err) {
        return false;
    }
    return !!entry && got.length === e.hash.length && crypto.timingSafeEqual(got, e.hash);
}

// Adds NAME to FILE or replaces its entry; the file is written whole to a
// temporary file and renamed, with mode 0600.
function addUser(file, name, password) {
    const line = hashLine(name, password);
    let lines = [];
    if (fs.existsSync(file)) {
        loadUsers(file);  // refuse to rewrite a file we cannot read
        lines = fs.readFileSync(file, 'utf8').split('\n').filter((l) => l.length && l.split(':')[0] !== name);
    }
    lines.push(line);
    const tmp = `${file}.tmp${process.pid}`;
    fs.writeFileSync(tmp, lines.join('\n') + '\n', { mode: 0o600 });
    fs.renameSync(tmp, file);
}

module.exports = { loadUsers, verify, addUser, hashLine };
