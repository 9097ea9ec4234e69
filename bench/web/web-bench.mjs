// The web bridge's figures: the page in Debian's Chromium playing for a long stretch (latency
// from the plug-in's block to the page's output, p50 and p99, and glitches per ten minutes, from
// the recorded ramp), and what each listener costs the bridge (its CPU with 0, 1 and 8 listeners
// that read everything). Run by bench/web/run.sh inside a private network namespace.
//
// The page plays in up to three settings, each for PLAY_SECONDS:
//   desktop    Chromium as it comes
//   phone      a phone's viewport and touch, the CPU throttled 4x, and the page's thread kept
//              busy for 50 to 150 ms at random every 2 to 6 s (garbage collection, rendering)
//   tcp-stall  the stream through a relay that holds it for 100 to 400 ms at random every 2 to
//              8 s, as a retransmission over Wi-Fi does (tests/web/StallingRelay.mjs)
//
//   node bench/web/web-bench.mjs OUT_FOLDER PLAY_SECONDS [RUNS] [cpu|nocpu]
import fs from 'node:fs';
import net from 'node:net';
import path from 'node:path';
import * as h from '../../tests/web/harness.mjs';
import { StallingRelay } from '../../tests/web/StallingRelay.mjs';
import { random } from '../../tests/web/PageSimulation.mjs';

const [out, playArg, runsArg, cpuArg] = process.argv.slice (2);
const playSeconds = Number (playArg || 600);
const runs = (runsArg || 'desktop,phone,tcp-stall').split (',').filter (Boolean);
fs.mkdirSync (out, { recursive: true });

const settings = {
    desktop: {},
    phone: { cpuThrottling: 4, busyEveryMs: [2000, 6000], busyMs: [50, 150] },
    'tcp-stall': { relay: { everyMs: [2000, 8000], holdMs: [100, 400] } }
};

/** The CPU time a process has used so far, in seconds. */
function cpuSeconds (pid) {
    const fields = fs.readFileSync (`/proc/${pid}/stat`, 'utf8').split (') ')[1].split (' ');
    return (Number (fields[11]) + Number (fields[12])) / 100;   // utime, stime in clock ticks
}

/** A listener that reads (and drops) everything and pings as the page does. */
function readingListener (url) {
    const u = new URL (url);
    return new Promise ((resolve, reject) => {
        const socket = net.connect ({ host: u.hostname, port: Number (u.port) }, () => {
            socket.write (`GET /stream${u.search} HTTP/1.1\r\nHost: ${u.host}\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n`
                          + 'Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n');
        });
        let id = 0;
        socket.bytes = 0;
        socket.pinger = setInterval (() => {
            const text = Buffer.from ('ping ' + ++id), mask = Buffer.from ([1, 2, 3, 4]);
            const masked = Buffer.from (text.map ((b, i) => b ^ mask[i % 4]));
            socket.write (Buffer.concat ([Buffer.from ([0x81, 0x80 | text.length]), mask, masked]));
        }, 2000);
        socket.once ('data', (d) => (d.toString().startsWith ('HTTP/1.1 101') ? resolve (socket) : reject (new Error (d.toString()))));
        socket.on ('data', (d) => { socket.bytes += d.length; });
        socket.on ('error', reject);
        socket.on ('close', () => clearInterval (socket.pinger));
    });
}

async function cpuPerListener () {
    const blocks = path.join (out, 'cpu-blocks.log');
    const host = await h.startHost (blocks);
    const bridge = await h.startBridge (host.link);
    const rows = [];
    await h.sleep (3000);

    for (const count of [0, 1, 8]) {
        const listeners = [];
        for (let i = 0; i < count; ++i)
            listeners.push (await readingListener (bridge.url));
        await h.sleep (2000);
        const cpu0 = cpuSeconds (bridge.child.pid), t0 = Date.now();
        const bytes0 = listeners.reduce ((a, l) => a + l.bytes, 0);
        await h.sleep (20000);
        const cpu = (cpuSeconds (bridge.child.pid) - cpu0) / ((Date.now() - t0) / 1000);
        const bytes = listeners.reduce ((a, l) => a + l.bytes, 0) - bytes0;
        rows.push ({ listeners: count, cpuPercent: 100 * cpu, megabitsPerListener: count > 0 ? bytes * 8 / 20 / count / 1e6 : 0 });
        listeners.forEach ((l) => l.destroy());
    }

    await bridge.stop();
    await host.stop();
    return rows;
}

/** Keeps the page's thread busy now and then, as a phone's garbage collection or rendering
    does; until stop() is called. */
function keepBusy (page, everyMs, busyMs, seed) {
    const rand = random (seed);
    const between = ([least, most]) => least + (most - least) * rand();
    const busy = [];
    let running = true;
    const done = (async () => {
        while (running) {
            await h.sleep (between (everyMs));
            if (! running)
                break;
            const ms = between (busyMs);
            busy.push (ms);
            await page.evaluate ((ms) => { const end = performance.now() + ms; while (performance.now() < end); }, ms).catch (() => {});
        }
    }) ();
    return { busy, stop: async () => { running = false; await done; } };
}

async function playback (name) {
    const setting = settings[name];
    const folder = path.join (out, name);
    fs.mkdirSync (folder, { recursive: true });
    const blocks = path.join (folder, 'blocks.log');
    const host = await h.startHost (blocks);
    const bridge = await h.startBridge (host.link);
    const relay = setting.relay ? await new StallingRelay ({ host: h.paths.address, port: Number (new URL (bridge.url).port) }, setting.relay).listen (h.paths.address) : null;
    const browser = await h.launchBrowser();
    const page = await h.openPage (browser, relay ? relay.urlFor (bridge.url) : bridge.url);
    await h.waitForStats (page, (s) => s.state === 'ready' && s.received > 0);
    await page.tap ('#play');
    await h.waitForStats (page, (s) => s.state === 'playing');
    await h.attachRecorder (page);
    await h.waitForRecorder (page);
    await h.sleep (1000);
    await h.drainRecorder (page);

    let cdp = null;
    if (setting.cpuThrottling) {
        cdp = await page.context().newCDPSession (page);
        await cdp.send ('Emulation.setCPUThrottlingRate', { rate: setting.cpuThrottling });
    }
    const busy = setting.busyMs ? keepBusy (page, setting.busyEveryMs, setting.busyMs, 5) : null;

    const recording = new h.Recording();
    const until = Date.now() + playSeconds * 1000;
    while (Date.now() < until) {
        await h.sleep (250);
        recording.add (await h.drainRecorder (page));
    }

    await busy?.stop();
    if (cdp !== null)
        await cdp.send ('Emulation.setCPUThrottlingRate', { rate: 1 });
    const figures = await h.stats (page);
    await page.screenshot ({ path: path.join (folder, 'playing.png') });
    await browser.close();
    relay?.close();
    await bridge.stop();
    await host.stop();

    const capture = path.join (folder, 'capture.bin');
    recording.write (capture);
    const ramp = await h.analyse (capture, blocks, path.join (folder, 'trace.txt'));
    fs.rmSync (capture);
    const extra = { unheardFrames: recording.unheard() };
    if (busy)
        extra.busy = { count: busy.busy.length, longestMs: Math.max (0, ...busy.busy) };
    if (relay)
        extra.stalls = { count: relay.stalls.length, longestMs: Math.max (0, ...relay.stalls.map (([, ms]) => ms)) };
    return { name, ramp, page: figures, ...extra };
}

const cpu = cpuArg === 'nocpu' ? null : await cpuPerListener();
const result = { playSeconds, cpu, runs: [] };
for (const name of runs) {
    result.runs.push (await playback (name));
    fs.writeFileSync (path.join (out, 'web.json'), JSON.stringify (result, null, 2));   // each run as it ends
}
console.log (JSON.stringify (result));
