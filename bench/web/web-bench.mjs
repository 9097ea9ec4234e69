// The web side's figures: the page in each engine playing the plug-in's ramp for a long stretch,
// its sound taken where it leaves the browser (the test's own sound server's sink) and traced
// sample by sample to the ramp by tessivo-probe: breaks, the latency from the plug-in's block to
// the sink (p50, p99, at the start, after the first minute, at the end), beside the latency the
// page shows; the screen-off stream's lag behind live and its silences; and what each listener
// costs the standalone bridge (its CPU with 0, 1 and 8 listeners that read everything). Run by
// bench/web/run.sh inside a private network namespace, under a private X server.
//
// Each run plays for PLAY_SECONDS, named SETUP[+EXTRA][@plugin|@bridge]:
//   SETUP      an engine's setup (tests/bridge/Engines.mjs): chromium-phone, chromium-desktop,
//              chromium-iphone (the media-element route), firefox, webkit, webkit-iphone (the
//              route taken in WebKitGTK, whose MediaStream output is silent: nothing to hear)
//   +slow      the CPU throttled 4x (Chromium only) and the page's thread kept busy for 50 to
//              150 ms at random every 2 to 6 s (garbage collection, rendering)
//   +stall     the stream through a relay that holds it for 100 to 400 ms at random every 2 to
//              8 s, as a retransmission over Wi-Fi does (tests/bridge/StallingRelay.mjs)
//   +screenoff the screen-off route: "Keep playing with the screen off" tapped, the MP3 stream
//              in an <audio> element (its lag and silences only: MP3 keeps no sample exact)
//   +drift     the plug-in's host run 300 ppm fast against this machine's clock
// served by the plug-in itself (plugin: browser mode switched by a click in its window, the link
// read back from the QR code) or by the standalone tessivo-bridge beside it (bridge).
//
//   node bench/web/web-bench.mjs OUT_FOLDER PLAY_SECONDS [RUNS] [cpu|nocpu]
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import net from 'node:net';
import path from 'node:path';
import * as h from '../../tests/bridge/harness.mjs';
import { StallingRelay } from '../../tests/bridge/StallingRelay.mjs';
import { random } from '../../tests/bridge/PageSimulation.mjs';

const [out, playArg, runsArg, cpuArg] = process.argv.slice (2);
const playSeconds = Number (playArg || 600);
const defaultRuns = 'chromium-phone,chromium-desktop,firefox,webkit,chromium-iphone,chromium-phone+slow,chromium-desktop+stall,'
                           + 'chromium-phone+screenoff,firefox+screenoff,webkit+screenoff';
const runs = (runsArg || defaultRuns).split (',').filter (Boolean);
fs.mkdirSync (out, { recursive: true });

const driftPpm = 300;

// What the figures are, printed with them.
const notes = [
    'heard: from the host feeding a block to the plug-in (its block log) to the sample leaving the sound server\'s sink '
        + '(its monitor recorded, each delivery plus the sink\'s latency then, on the same monotonic clock); every sample traced to the ramp',
    'shown: the latency the page itself shows (its median over the same stretch)',
    'start / 1 min / end: the heard latency\'s median over the first 10 s, 50 to 70 s, and the last 10 s',
    'breaks: every discontinuity of the ramp at the sink, counted by tessivo-probe; "after the start" leaves out the first second',
    'screen-off: lag = the MP3 stream\'s sound at the sink behind the block that fed it, read from the ramp\'s rough value '
        + '(MP3 keeps it to a few ms); silences = stretches of 10 ms or more of zeros after the first second'
];

/** The page's server: the plug-in itself or the standalone bridge, both fed the ramp by the
    plug-in in the headless host at real time; resolves with the page's link and a stop. */
async function serve (server, blocks, extra) {
    if (server === 'plugin') {
        const host = await h.startPluginForBrowsers (blocks, extra);
        return { url: host.url, stop: () => host.stop() };
    }
    if (server === 'bridge') {
        const host = await h.startHost (blocks, extra);
        const bridge = await h.startBridge (host.link);
        return { url: bridge.url, stop: async () => { await bridge.stop(); await host.stop(); } };
    }
    throw new Error (`no server ${server}: plugin or bridge`);
}

/** The CPU time a process has used so far, in seconds. */
function cpuSeconds (pid) {
    const fields = fs.readFileSync (`/proc/${pid}/stat`, 'utf8').split (') ')[1].split (' ');
    return (Number (fields[11]) + Number (fields[12])) / 100;   // utime, stime in clock ticks
}

/** A listener that reads (and drops) everything and pings as the page does, from a local
    address of its own: the bridge lets one address hold only a few sockets. */
function readingListener (url, localAddress) {
    const u = new URL (url);
    return new Promise ((resolve, reject) => {
        const socket = net.connect ({ host: u.hostname, port: Number (u.port), localAddress }, () => {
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
        socket.on ('close', () => { clearInterval (socket.pinger); reject (new Error ('the bridge closed the listener')); });
    });
}

async function cpuPerListener () {
    const blocks = path.join (out, 'cpu-blocks.log');
    const host = await h.startHost (blocks);
    const bridge = await h.startBridge (host.link);
    const rows = [];
    const peers = Array.from ({ length: 8 }, (_, i) => `192.168.137.${20 + i}`);
    for (const peer of peers)
        execFileSync ('ip', ['addr', 'replace', `${peer}/32`, 'dev', 'lo']);
    await h.sleep (3000);

    for (const count of [0, 1, 8]) {
        const listeners = [];
        for (let i = 0; i < count; ++i)
            listeners.push (await readingListener (bridge.url, peers[i]));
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

const round = (x) => (x === null || x === undefined ? null : Math.round (x * 10) / 10);

async function playback (run) {
    const [named, server = 'plugin'] = run.split ('@');
    const [setupName, ...extras] = named.split ('+');
    if (h.setups[setupName] === undefined)
        throw new Error (`no setup ${setupName}: ${Object.keys (h.setups).join (', ')}`);
    const has = (x) => extras.includes (x);
    const folder = path.join (out, run.replace ('@', '-').replaceAll ('+', '-'));
    fs.mkdirSync (folder, { recursive: true });
    const blocks = path.join (folder, 'blocks.log');
    const sound = await h.SoundServer.start();
    const served = await serve (server, blocks, has ('drift') ? [`--drift-ppm=${driftPpm}`] : []);
    const relay = has ('stall') ? await new StallingRelay ({ host: h.paths.address, port: Number (new URL (served.url).port) }).listen (h.paths.address) : null;
    const recording = sound.record();
    const { browser, page } = await h.listenIn (setupName, relay ? relay.urlFor (served.url) : served.url, sound);
    const route = await page.evaluate (() => window.tessivo.session.route);

    let cdp = null;
    if (has ('slow')) {
        cdp = await page.raw.context().newCDPSession (page.raw);
        await cdp.send ('Emulation.setCPUThrottlingRate', { rate: 4 });
    }
    const busy = has ('slow') ? keepBusy (page, [2000, 6000], [50, 150], 5) : null;
    // The screen-off stream as a user takes it from the page's own player: Listen stops it, then
    // "Keep playing with the screen off"; heard from that tap on.
    let liveFromMs = -Infinity;
    if (has ('screenoff')) {
        await page.tap ('#play');
        await h.waitForStats (page, (s) => s.state === 'ready');
        await h.sleep (300);
        liveFromMs = h.monotonicMs();
        await page.tap ('#live');
    }

    // The page's own figures once a second.
    const shown = [], buffers = [];
    const started = h.monotonicMs();
    while (h.monotonicMs() - started < playSeconds * 1000) {
        await h.sleep (1000);
        const s = await h.stats (page);
        const at = h.monotonicMs();
        if (s.latencyMs !== null && s.state === 'playing')
            shown.push ([at, s.latencyMs]);
        buffers.push ([at, s.bufferMs, s.goalMs]);
    }
    await busy?.stop();
    const figures = await h.stats (page);
    const errors = await page.errors();
    await page.screenshot (path.join (folder, 'playing.png')).catch (() => {});
    const element = await page.evaluate (() => {
        const a = window.tessivoLive.audio;
        return a === null ? null : { currentTime: a.currentTime, buffered: a.buffered.length > 0 ? a.buffered.end (a.buffered.length - 1) : 0,
                                     waits: window.tessivoLive.waits, playbackRate: a.playbackRate };
    });
    await recording.stop();
    await browser.close();
    relay?.close();
    await served.stop();
    await sound.stop();

    const result = { name: run, setup: setupName, server, route, page: figures, errors, extras };
    if (has ('screenoff')) {
        result.live = recording.roughLag (blocks, liveFromMs);
        result.live.element = element;
    } else {
        const heard = await h.hear (recording, blocks, folder);
        const end = heard.latency.length > 0 ? heard.latency[heard.latency.length - 1][0] : heard.startMs;
        const s0 = heard.startMs;
        result.ramp = heard.ramp;
        result.heard = {
            p50: round (heard.ramp.latency_ms_p50), p99: round (heard.ramp.latency_ms_p99),
            start: round (h.medianWithin (heard.latency, s0, s0 + 10000)),
            minute: round (h.medianWithin (heard.latency, s0 + 50000, s0 + 70000)),
            end: round (h.medianWithin (heard.latency, end - 10000, end + 1))
        };
        result.shown = { p50: round (h.medianWithin (shown, s0, Infinity)), end: round (h.medianWithin (shown, end - 10000, end + 1)) };
        result.breaks = { all: heard.breaks.length, afterStart: heard.breaks.filter (([t]) => t > s0 + 1000).length,
                          list: heard.breaks.slice (0, 20).map (([t, ms]) => [round ((t - s0) / 1000), round (ms)]) };
    }
    if (busy)
        result.busy = { count: busy.busy.length, longestMs: Math.max (0, ...busy.busy) };
    if (relay)
        result.stalls = { count: relay.stalls.length, longestMs: Math.max (0, ...relay.stalls.map (([, ms]) => ms)) };
    const b = buffers.slice (Math.floor (buffers.length / 2));
    result.buffer = { medianMs: round (h.medianWithin (b.map (([t, x]) => [t, x]), 0, Infinity)),
                      goalMs: round (h.medianWithin (b.map (([t, , g]) => [t, g]), 0, Infinity)) };
    return result;
}

const cpu = cpuArg === 'cpu' ? await cpuPerListener() : null;
const result = { playSeconds, cpu, notes, runs: [] };
for (const name of runs) {
    try {
        result.runs.push (await playback (name));
    } catch (e) {
        result.runs.push ({ name, failed: String (e.stack || e) });
    }
    fs.writeFileSync (path.join (out, 'web.json'), JSON.stringify (result, null, 2));   // each run as it ends
}
console.log (JSON.stringify (result));
