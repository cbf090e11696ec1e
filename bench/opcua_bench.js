'use strict';
// runnoch-opcua under load: 1,000 data objects, each changed 10 times a
// second by writer processes over the RTDB protocol, all 1,000 monitored by
// one OPC UA client (sampling interval 0, every change queued). Reports the
// changes the run-time took and the client received per second, the delay
// from the write to the client (p50, p99; the value written is the time of
// the write), and the bridge's CPU and memory (RSS sampled every 10 s).
//
//   node bench/opcua_bench.js [--items 1000] [--rate 10] [--seconds 60]
//                             [--writers 4] [--sessions 4] [--build DIR]
//                             [--profile DIR]
//
// --profile writes the bridge's CPU profile (node --cpu-prof) into DIR.
//
// Goal: every change delivered, p99 under 250 ms, memory flat over 600 s.

const fs = require('fs');
const os = require('os');
const path = require('path');
const { spawn, fork } = require('child_process');

const SOURCE = path.resolve(__dirname, '..');
const opcuaDir = path.join(SOURCE, 'opcua');
const opcua = require(path.join(opcuaDir, 'node_modules/node-opcua'));
const h = require(path.join(opcuaDir, 'test/helpers'));
const { RtdbClient } = require(path.join(opcuaDir, 'src/rtdb_client'));

function arg(name, fallback) {
    const i = process.argv.indexOf(`--${name}`);
    return i > 0 ? process.argv[i + 1] : fallback;
}

const name = (i) => `D${String(i).padStart(4, '0')}`;

// The writer: items [from, to) on port, `rate` changes a second each, for
// `seconds`; tells the parent how many writes were done.
async function writer() {
    const [port, from, to, rate, seconds] = process.argv.slice(3).map(Number);
    const client = new RtdbClient({ port });
    await client.connect();
    const last = new Map();
    let done = 0;
    let late = 0;
    const start = Date.now();
    const periodMs = 1000 / rate;
    for (let round = 0; Date.now() - start < seconds * 1000; ++round) {
        const due = start + round * periodMs;
        const wait = due - Date.now();
        if (wait > 0) await new Promise((r) => setTimeout(r, wait)); else ++late;
        for (let i = from; i < to; ++i) {
            // The value is the time of the write (ms, within 32 bits), made
            // unique per item so that every write is a change.
            let v = Date.now() % 1000000000;
            if (v <= (last.get(i) || -1)) v = last.get(i) + 1;
            last.set(i, v);
            if ((await client.set(name(i), 17, String(v))) === 0) ++done;
        }
    }
    process.send({ done, late });
    client.close();
}

function usage(pid) {
    const stat = fs.readFileSync(`/proc/${pid}/stat`, 'utf8').split(') ')[1].split(' ');
    const ticks = Number(stat[11]) + Number(stat[12]);  // utime + stime
    const rss = Number(/VmRSS:\s+(\d+)/.exec(fs.readFileSync(`/proc/${pid}/status`, 'utf8'))[1]);
    return { cpuSeconds: ticks / 100, rssMiB: rss / 1024 };
}

// The bridge reports the events it received every second (RUNNOCH_OPCUA_STATS).
function lastCount(bridge) {
    const counts = [...bridge.log.matchAll(/events from the run-time: (\d+)/g)].map((m) => Number(m[1]));
    return counts.length ? counts[counts.length - 1] : 0;
}
function eventsBefore(bridge) { return bridge.eventsAtStart || 0; }

function percentile(sorted, p) { return sorted.length ? sorted[Math.min(sorted.length - 1, Math.floor(sorted.length * p))] : NaN; }

async function main() {
    const items = Number(arg('items', 1000));
    const rate = Number(arg('rate', 10));
    const seconds = Number(arg('seconds', 60));
    const writers = Number(arg('writers', 4));
    const sessions = arg('sessions', '4');
    if (arg('build')) process.env.RUNNOCH_BUILD = path.resolve(arg('build'));

    const dir = h.tempDir('bench');
    let tqd = 'H TARVENHOLT\n';
    for (let i = 0; i < items; ++i) tqd += `DAT 1 ${i + 1} ${name(i)}\n  Format = long\n  Unit = ms\n`;
    fs.writeFileSync(path.join(dir, 'bench.tqd'), `${tqd}END\n`);
    const runtime = new h.Runtime(dir, 'bench.tqd', await h.freePort());
    await runtime.start();
    const port = await h.freePort();
    const bridge = new h.Bridge(['--port', String(runtime.port), '--listen', `127.0.0.1:${port}`, '--pki', path.join(dir, 'pki'),
        '--sessions', sessions], { RUNNOCH_OPCUA_STATS: '1' },
        arg('profile') ? ['--cpu-prof', `--cpu-prof-dir=${path.resolve(arg('profile'))}`] : []);
    await bridge.start();
    const ua = await h.connectClient(`opc.tcp://127.0.0.1:${port}/`, path.join(dir, 'client-pki'));

    const sub = await ua.session.createSubscription2({ requestedPublishingInterval: 50, publishingEnabled: true,
        requestedLifetimeCount: 6000, requestedMaxKeepAliveCount: 100, maxNotificationsPerPublish: 0 });
    const group = await sub.monitorItems(
        Array.from({ length: items }, (_, i) => ({ nodeId: `ns=1;s=${name(i)}.Dat`, attributeId: opcua.AttributeIds.Value })),
        { samplingInterval: 0, queueSize: 100, discardOldest: false }, opcua.TimestampsToReturn.Source);
    const delays = [];
    let received = 0;
    let measuring = false;
    let measureFrom = 0;
    group.on('changed', (item, dv) => {
        // Only the values written during the run (not the initial ones).
        if (!measuring || dv.statusCode.value !== 0 || dv.value.value < measureFrom) return;
        ++received;
        delays.push((Date.now() % 1000000000) - dv.value.value);
    });
    await new Promise((r) => setTimeout(r, 2000));  // the initial values

    const before = usage(bridge.proc.pid);
    bridge.eventsAtStart = lastCount(bridge);
    const rssSamples = [before.rssMiB];
    const sampler = setInterval(() => rssSamples.push(usage(bridge.proc.pid).rssMiB), 10000);
    measuring = true;
    const t0 = Date.now();
    measureFrom = t0 % 1000000000;
    const per = Math.ceil(items / writers);
    const results = await Promise.all(Array.from({ length: writers }, (_, w) => new Promise((resolve, reject) => {
        const child = fork(__filename, ['--writer', String(runtime.port), String(w * per),
            String(Math.min(items, (w + 1) * per)), String(rate), String(seconds)]);
        child.on('message', resolve);
        child.on('exit', (code) => code && reject(new Error(`writer ended with ${code}`)));
    })));
    const written = results.reduce((s, r) => s + r.done, 0);
    const late = results.reduce((s, r) => s + r.late, 0);
    // Let the last changes arrive (and the bridge report its count).
    await h.waitFor('the last changes', () => received >= written, 5000).catch(() => {});
    await new Promise((r) => setTimeout(r, 1100));
    const elapsed = (Date.now() - t0) / 1000;
    measuring = false;
    clearInterval(sampler);
    const after = usage(bridge.proc.pid);
    rssSamples.push(after.rssMiB);
    delays.sort((a, b) => a - b);
    const out = {
        items, rate, seconds, writers, sessions: Number(sessions),
        writtenPerSecond: +(written / seconds).toFixed(0),
        receivedPerSecond: +(received / seconds).toFixed(0),
        written, received, lost: written - received, lateWriterRounds: late,
        delayMs: { p50: percentile(delays, 0.5), p99: percentile(delays, 0.99), max: delays[delays.length - 1] },
        bridgeCpuPercent: +((after.cpuSeconds - before.cpuSeconds) / elapsed * 100).toFixed(1),
        bridgeRssMiB: rssSamples.map((r) => +r.toFixed(1)),
        machine: `${os.cpus().length} cores, load ${os.loadavg().map((l) => l.toFixed(1)).join(' ')}`,
    };
    const counts = [...bridge.log.matchAll(/events from the run-time: (\d+)/g)].map((m) => Number(m[1]));
    out.bridgeEventsFromRuntime = counts.length ? counts[counts.length - 1] - eventsBefore(bridge) : null;
    console.log(JSON.stringify(out, null, 2));
    await sub.terminate();
    await ua.close();
    await bridge.stop();
    await runtime.kill();
    fs.rmSync(dir, { recursive: true, force: true });
}

if (process.argv[2] === '--writer') writer().catch((e) => { console.error(e); process.exit(1); });
else main().then(() => process.exit(0), (e) => { console.error(e); process.exit(1); });
