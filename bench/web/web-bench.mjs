// The web side's figures: the page in Debian's Chromium playing for a long stretch (latency from
// the plug-in's block to the page's output, p50 and p99, and breaks of the ramp per ten minutes,
// every one counted by tessivo-probe in the recorded output), and what each listener costs the
// standalone bridge (its CPU with 0, 1 and 8 listeners that read everything). Run by
// bench/web/run.sh inside a private network namespace, under a private X server.
//
// Each run plays for PLAY_SECONDS in one setting:
//   desktop    a desktop's Chromium: its window's viewport, no touch (the page plays through
//              Web Audio straight to the speaker)
//   phone      a phone: its viewport and touch (the page takes the media-element route), the
//              CPU throttled 4x, and the page's thread kept busy for 50 to 150 ms at random
//              every 2 to 6 s (garbage collection, rendering)
//   tcp-stall  the desktop, its stream through a relay that holds it for 100 to 400 ms at random
//              every 2 to 8 s, as a retransmission over Wi-Fi does (tests/web/StallingRelay.mjs)
// served by the plug-in itself (plugin: the built bundle in the headless host, browser mode
// switched by a click in its window, the link read back from the QR code) or by the standalone
// tessivo-bridge beside it (bridge). A run is named SETTING or SETTING@SERVER; plugin unless said.
//
//   node bench/web/web-bench.mjs OUT_FOLDER PLAY_SECONDS [RUNS] [cpu|nocpu]
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import net from 'node:net';
import path from 'node:path';
import * as h from '../../tests/web/harness.mjs';
import { StallingRelay } from '../../tests/web/StallingRelay.mjs';
import { random } from '../../tests/web/PageSimulation.mjs';

const [out, playArg, runsArg, cpuArg] = process.argv.slice (2);
const playSeconds = Number (playArg || 600);
const runs = (runsArg || 'desktop,phone,tcp-stall,desktop@bridge').split (',').filter (Boolean);
fs.mkdirSync (out, { recursive: true });

const settings = {
    desktop: { device: 'desktop' },
    phone: { device: 'phone', cpuThrottling: 4, busyEveryMs: [2000, 6000], busyMs: [50, 150] },
    'tcp-stall': { device: 'desktop', relay: { everyMs: [2000, 8000], holdMs: [100, 400] } }
};

// What the figures are, printed with them.
const notes = [
    'latency: from the host feeding a block to the plug-in (its block log) to the page\'s output, as the page\'s '
        + 'AudioContext places that frame at its output (getOutputTimestamp), on the plug-in\'s clock through the page\'s pings',
    'the recorder taps the page\'s last Web Audio node: on the phone route, before the media element the mix plays through, '
        + 'so that element\'s own buffering (and the device\'s beyond what the context reports) is not in the figures',
    'breaks: every discontinuity of the ramp in the recorded output, counted by tessivo-probe, per ten minutes of what it analysed; '
        + 'output frames the recorder did not hear are left out, not counted as breaks'
];

/** The page's server: the plug-in itself or the standalone bridge, both fed the ramp by the
    plug-in in the headless host at real time; resolves with the page's link and a stop. */
async function serve (server, blocks) {
    if (server === 'plugin') {
        const host = await h.startPluginForBrowsers (blocks);
        return { url: host.url, stop: () => host.stop() };
    }
    if (server === 'bridge') {
        const host = await h.startHost (blocks);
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

async function playback (run) {
    const [name, server = 'plugin'] = run.split ('@');
    const setting = settings[name];
    if (setting === undefined)
        throw new Error (`no setting ${name}: ${Object.keys (settings).join (', ')}`);
    const folder = path.join (out, run.replace ('@', '-'));
    fs.mkdirSync (folder, { recursive: true });
    const blocks = path.join (folder, 'blocks.log');
    const served = await serve (server, blocks);
    const relay = setting.relay ? await new StallingRelay ({ host: h.paths.address, port: Number (new URL (served.url).port) }, setting.relay).listen (h.paths.address) : null;
    const browser = await h.launchBrowser();
    const page = await h.openPage (browser, relay ? relay.urlFor (served.url) : served.url, setting.device);

    // A slow phone is slow from the start.
    let cdp = null;
    if (setting.cpuThrottling) {
        cdp = await page.context().newCDPSession (page);
        await cdp.send ('Emulation.setCPUThrottlingRate', { rate: setting.cpuThrottling });
    }

    await h.waitForStats (page, (s) => s.state === 'ready' && s.received > 0);
    await (setting.device === 'phone' ? page.tap ('#play') : page.click ('#play'));
    await h.waitForStats (page, (s) => s.state === 'playing');
    const route = await page.evaluate (() => window.tessivo.session.route);
    await h.attachRecorder (page);
    await h.waitForRecorder (page);
    await h.sleep (1000);
    await h.drainRecorder (page);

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
    await served.stop();

    const capture = path.join (folder, 'capture.bin');
    recording.write (capture);
    const ramp = await h.analyse (capture, blocks, path.join (folder, 'trace.txt'));
    fs.rmSync (capture);
    const extra = { unheardFrames: recording.unheard() };
    if (busy)
        extra.busy = { count: busy.busy.length, longestMs: Math.max (0, ...busy.busy) };
    if (relay)
        extra.stalls = { count: relay.stalls.length, longestMs: Math.max (0, ...relay.stalls.map (([, ms]) => ms)) };
    return { name: run, server, device: setting.device, route, ramp, page: figures, ...extra };
}

const cpu = cpuArg === 'nocpu' ? null : await cpuPerListener();
const result = { playSeconds, cpu, notes, runs: [] };
for (const name of runs) {
    result.runs.push (await playback (name));
    fs.writeFileSync (path.join (out, 'web.json'), JSON.stringify (result, null, 2));   // each run as it ends
}
console.log (JSON.stringify (result));
