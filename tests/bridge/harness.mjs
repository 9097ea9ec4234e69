// What the browser tests and the web benchmark share: the plug-in in the headless host feeding
// the numbered ramp, tessivo-bridge serving it to the web, Debian's Chromium opening the page from
// a local-network address (no secure context, as on a phone), and a recorder on the page's own
// output whose samples are traced back to the ramp's frames by tessivo-probe.
import { execFileSync, spawn } from 'node:child_process';
import { once } from 'node:events';
import fs from 'node:fs';
import net from 'node:net';
import path from 'node:path';
import { chromium } from 'playwright-core';

export const paths = {
    host: process.env.TESSIVO_HOST_PATH,
    bridge: process.env.TESSIVO_BRIDGE_PATH,
    probe: process.env.TESSIVO_PROBE_PATH,
    bundle: process.env.TESSIVO_BUNDLE_PATH,
    chromium: process.env.TESSIVO_CHROMIUM || '/usr/bin/chromium',
    address: process.env.TESSIVO_WEB_ADDRESS || '192.168.137.5'
};

/** A sanitizer's build (set by CMake): everything runs several times slower and stalls at random,
    so the tests check what happens rather than how well it was timed, and wait longer for it. */
export const sanitized = process.env.TESSIVO_SANITIZED === '1';
const patience = sanitized ? 4 : 1;

/** A child process whose output lines can be waited for. Its input is a pipe from this process,
    so a tool started with --until-input-ends ends when this process does, however it ends. */
export class Tool {
    constructor (command, args, options = {}) {
        this.output = '';
        this.lines = [];
        this.waiters = [];
        this.child = spawn (command, args, { stdio: ['pipe', 'pipe', 'pipe'], ...options });
        this.exited = once (this.child, 'exit').then (([code, signal]) => (this.code = code ?? signal));
        const take = (chunk) => {
            this.output += chunk.toString();
            const parts = this.output.split ('\n');
            for (const line of parts.slice (this.lines.length, parts.length - 1)) {
                this.lines.push (line);
                this.waiters = this.waiters.filter (w => ! (w.pattern.test (line) && (w.resolve (line), true)));
            }
        };
        this.child.stdout.on ('data', take);
        this.child.stderr.on ('data', (chunk) => { this.errors = (this.errors || '') + chunk.toString(); });
    }

    /** The first line matching pattern, already printed or yet to come. */
    waitForLine (pattern, timeoutMs = 20000) {
        const seen = this.lines.find (l => pattern.test (l));
        if (seen !== undefined)
            return Promise.resolve (seen);
        return new Promise ((resolve, reject) => {
            const timer = setTimeout (() => reject (new Error (`no line like ${pattern} in:\n${this.output}\n${this.errors || ''}`)), timeoutMs);
            this.waiters.push ({ pattern, resolve: (line) => { clearTimeout (timer); resolve (line); } });
        });
    }

    async stop (signal = 'SIGTERM', timeoutMs = 10000) {
        if (this.code === undefined)
            this.child.kill (signal);
        const timer = setTimeout (() => this.child.kill ('SIGKILL'), timeoutMs);
        await this.exited;
        clearTimeout (timer);
        return this.code;
    }
}

/** The plug-in in the headless host, feeding the ramp in real time until stopped; resolves with
    its link. */
export async function startHost (blockLog, extra = []) {
    const host = new Tool (paths.host, ['run', paths.bundle, '--realtime', '--scan-qr', '--signal=ramp', '--block=240',
                                        `--block-log=${blockLog}`, '--until-input-ends', ...extra]);
    const line = await host.waitForLine (/^pairing link: tessivo:/, 60000);
    host.link = line.replace ('pairing link: ', '').trim();
    return host;
}

/** The plug-in in the headless host feeding the ramp in real time until stopped, switched to
    listening in a browser by a click on its window's App/Browser switch, and to Lossless (the
    ramp bit for bit) by one on Quality; resolves with the browser link the host read back from
    the QR code. */
export async function startPluginForBrowsers (blockLog, extra = []) {
    const host = new Tool (paths.host, ['run', paths.bundle, '--realtime', '--browser-mode', '--click-quality=Lossless', '--signal=ramp', '--block=240',
                                        `--block-log=${blockLog}`, '--until-input-ends', ...extra]);
    const line = await host.waitForLine (/^browser link: /, 60000);
    host.url = line.replace ('browser link: ', '').trim();
    return host;
}

/** A phone's own network namespace on the test LAN: the plug-in's side keeps the test address
    (192.168.137.5, moved from loopback onto one end of a virtual cable), the phone gets
    192.168.137.6 at the other end, so a browser there comes to the plug-in from another address
    of the network, as a phone does. Extra addresses on the plug-in's side let this process open
    connections from as many more peers. Call before the host starts; needs root. */
export function phoneNetwork (extraPeers = 0) {
    const name = `tessivo-phone-${process.pid}`;
    const ip = (...args) => execFileSync ('ip', args, { stdio: ['ignore', 'ignore', 'pipe'] });
    ip ('netns', 'add', name);
    ip ('link', 'add', 'tessivo-lan', 'type', 'veth', 'peer', 'name', 'tessivo-phone', 'netns', name);
    ip ('addr', 'del', `${paths.address}/24`, 'dev', 'lo');
    ip ('addr', 'add', `${paths.address}/24`, 'dev', 'tessivo-lan');
    ip ('link', 'set', 'tessivo-lan', 'up');
    ip ('-n', name, 'link', 'set', 'lo', 'up');
    ip ('-n', name, 'addr', 'add', '192.168.137.6/24', 'dev', 'tessivo-phone');
    ip ('-n', name, 'link', 'set', 'tessivo-phone', 'up');
    const peers = [];
    for (let i = 0; i < extraPeers; ++i) {
        peers.push (`192.168.137.${20 + i}`);
        ip ('addr', 'add', `${peers[i]}/24`, 'dev', 'tessivo-lan');
    }
    // Chromium started inside the phone's namespace.
    const chromium = path.join (fs.mkdtempSync (path.join (process.env.TMPDIR || '/tmp', 'tessivo-phone-')), 'chromium');
    fs.writeFileSync (chromium, `#!/bin/sh\nexec ip netns exec ${name} ${paths.chromium} "$@"\n`, { mode: 0o755 });
    return {
        name, peers, chromium, phoneAddress: '192.168.137.6',
        remove () {
            try { ip ('netns', 'del', name); } catch {}
            fs.rmSync (path.dirname (chromium), { recursive: true, force: true });
        }
    };
}

/** tessivo-bridge, serving until stopped; resolves with the page's address. */
export async function startBridge (link, extra = []) {
    const bridge = new Tool (paths.bridge, [`--link=${link}`, `--web-address=${paths.address}`, '--web-port=0', '--quiet',
                                           '--until-input-ends', ...extra]);
    const line = await bridge.waitForLine (/^web: http:/, 60000);
    bridge.url = line.replace ('web: ', '').trim();
    return bridge;
}

/** Chromium as the tests run it; playwright gives every launch a fresh profile folder of its own.
    Its output is Chromium's own clocked stand-in for a device, whatever sound server the machine
    runs: these tests record the page's output in the page, and a sound server of the machine's
    (PulseAudio's idle sink) held Chromium's output up for over a second now and then. The
    engine tests, which hear the sound server, start one of their own. */
export async function launchBrowser (executablePath = paths.chromium) {
    return chromium.launch ({
        executablePath,
        args: ['--headless', '--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking',
               '--disable-component-update', '--disable-sync', '--disable-audio-output']
    });
}

/** What a page is opened on: a phone (an iPhone 14's 390x844 points, 3 pixels each, and its
    touch), the same saying it is an iPhone (which takes the page's media-element route), or a
    desktop's browser window. */
export const devices = {
    phone: { viewport: { width: 390, height: 844 }, deviceScaleFactor: 3, isMobile: true, hasTouch: true },
    desktop: { viewport: { width: 1280, height: 800 }, deviceScaleFactor: 1, isMobile: false, hasTouch: false },
    iphone: { viewport: { width: 390, height: 844 }, deviceScaleFactor: 3, isMobile: true, hasTouch: true, userAgent: iphoneUserAgent }
};

/** A page at the bridge's address, on a phone unless told otherwise. */
export async function openPage (browser, url, device = 'phone') {
    const context = await browser.newContext (devices[device]);
    const page = await context.newPage();
    page.errors = [];
    page.on ('pageerror', (e) => page.errors.push (String (e)));
    await page.goto (url);
    return page;
}

import { Recording } from './Recording.mjs';
export { Recording };
export { SoundServer, monotonicMs } from './SoundServer.mjs';
import { launch as launchEngine, setups, iphoneUserAgent } from './Engines.mjs';
export { setups };

/** The page opened in one of the engines' setups (Engines.mjs), playing into the sound server:
    waits for the page to be ready, taps Listen as a person does, and waits until it plays. */
export async function listenIn (setupName, url, sound, timeoutMs = 30000) {
    const browser = await launchEngine (setupName, sound.clientEnv());
    try {
        const page = await browser.open (url);
        await waitForStats (page, (s) => s.state === 'ready' && s.received > 0, timeoutMs);
        await page.tap ('#play');
        await waitForStats (page, (s) => s.state === 'playing', timeoutMs);
        return { browser, page };
    } catch (e) {
        await browser.close().catch (() => {});
        throw e;
    }
}

/** What the sink heard, traced to the ramp by tessivo-probe: its "ramp:" figures, the latency
    over time and each break, both on the monotonic clock (ms). */
export async function hear (recording, blockLog, work, name = 'sink') {
    const capture = path.join (work, `${name}.bin`), traceFile = path.join (work, `${name}-trace.txt`);
    recording.write (capture);
    const ramp = await analyse (capture, blockLog, traceFile);
    fs.rmSync (capture, { force: true });
    // The trace counts from the first ramp sample: where the recording first heard anything.
    const first = recording.firstSound();
    const startMs = first === null ? 0 : recording.timeOf (first);
    const latency = [], breaks = [];
    for (const line of fs.readFileSync (traceFile, 'utf8').split ('\n')) {
        const [kind, t, a] = line.split (' ');
        if (kind === 'L')
            latency.push ([startMs + 1000 * Number (t), Number (a)]);
        else if (kind === 'G')
            breaks.push ([startMs + 1000 * Number (t), Number (a)]);
    }
    return { ramp, latency, breaks, startMs };
}

/** The median of the values of [ms, value] pairs within [fromMs, toMs), or null. */
export function medianWithin (pairs, fromMs, toMs) {
    const v = pairs.filter (([t]) => t >= fromMs && t < toMs).map (([, x]) => x).sort ((a, b) => a - b);
    return v.length === 0 ? null : v[v.length >> 1];
}

/** Records the page's played signal (the left channel of its output) with a ScriptProcessor (its
    longest buffer, so that a busy page loses as little of it as can be).
    Its second input carries the output's frame count (a looping buffer of frame numbers, from
    a known frame on), so each recorded sample says where it lies on the output's timeline, even
    when the recorder missed a render quantum; the output's timestamp says where that timeline
    meets the page's clock, and the page's pings where the page's clock meets the bridge's. */
export async function attachRecorder (page) {
    await page.evaluate (() => {
        const player = window.tessivo, ctx = player.context;
        const split = ctx.createChannelSplitter (2), merge = ctx.createChannelMerger (2);
        const recorder = ctx.createScriptProcessor (16384, 2, 1), mute = ctx.createGain();
        mute.gain.value = 0;
        player.output.connect (split);
        split.connect (merge, 0, 0);
        merge.connect (recorder);
        recorder.connect (mute);
        mute.connect (ctx.destination);

        // Frame numbers 1..period (0: not started yet), exact in a float.
        const rate = ctx.sampleRate, period = 1 << 20;
        const counter = ctx.createBuffer (1, period, rate);
        const numbers = counter.getChannelData (0);
        for (let i = 0; i < period; ++i)
            numbers[i] = i + 1;
        const firstFrame = Math.round ((ctx.currentTime + 0.3) * rate);
        const source = ctx.createBufferSource();
        source.buffer = counter;
        source.loop = true;
        source.connect (merge, 0, 1);
        source.start (firstFrame / rate);

        const state = { rate, runs: [], anchors: [], chunks: [], missed: 0, last: null, recorder, source };
        recorder.onaudioprocess = (e) => {
            const left = e.inputBuffer.getChannelData (0), marks = e.inputBuffer.getChannelData (1);
            const stamp = ctx.getOutputTimestamp(), offset = player.clockOffset();
            if (offset === null || ! (stamp.performanceTime > 0))
                return;
            // Each mark names its frame within the counter's period; the turn is the one nearest
            // to the frame before (or, at first, to the output's clock).
            let run = null;
            const close = () => {
                if (run !== null) {
                    state.runs.push ([run.frame, run.length]);
                    state.chunks.push (left.slice (run.from, run.from + run.length));
                }
                run = null;
            };
            for (let i = 0; i < marks.length; ++i) {
                if (marks[i] === 0) {
                    close();
                    continue;
                }
                const near = state.last === null ? ctx.currentTime * rate : state.last + 1;
                const within = marks[i] - 1 + firstFrame;
                const frame = within + Math.round ((near - within) / period) * period;
                if (run !== null && frame !== run.frame + run.length)
                    close();
                if (state.last !== null && frame !== state.last + 1)
                    state.missed += Math.max (0, frame - state.last - 1);
                if (run === null) {
                    run = { frame, from: i, length: 0 };
                    state.anchors.push ([frame, stamp.performanceTime + (frame / rate - stamp.contextTime) * 1000 + offset]);
                }
                ++run.length;
                state.last = frame;
            }
            close();
        };
        window.tessivoRecorder = state;
    });
}

/** Waits until the recorder keeps what it hears: its counter runs and the page knows the
    bridge's clock. On a busy machine that can take a while; if it never comes, says what is
    missing. */
export async function waitForRecorder (page, timeoutMs = 20000) {
    const until = Date.now() + timeoutMs * patience;
    let last;
    while (Date.now() < until) {
        last = await page.evaluate (() => {
            const s = window.tessivoRecorder;
            return { counting: s.last !== null, clockOffset: window.tessivo.clockOffset(), runs: s.runs.length };
        });
        if (last.runs > 0)
            return last;
        await sleep (100);
    }
    throw new Error ('the recorder never started keeping what the page plays: ' + JSON.stringify (last));
}

/** What the recorder has gathered since the last call (see Recording.add). */
export async function drainRecorder (page) {
    return page.evaluate (() => {
        const s = window.tessivoRecorder;
        const runs = s.runs.splice (0), anchors = s.anchors.splice (0), chunks = s.chunks.splice (0);
        let binary = '';
        for (const c of chunks) {
            const bytes = new Uint8Array (c.buffer);
            for (let i = 0; i < bytes.length; i += 8192)
                binary += String.fromCharCode.apply (null, bytes.subarray (i, i + 8192));
        }
        return { rate: s.rate, runs, anchors, samples: btoa (binary) };
    });
}

/** What the page plays for ms, gathered a quarter of a second at a time so that no gathering
    keeps the page busy for long. */
export async function record (page, ms) {
    const recording = new Recording();
    const until = Date.now() + ms;
    while (Date.now() < until) {
        await sleep (250);
        recording.add (await drainRecorder (page));
    }
    return recording;
}

/** tessivo-probe's verdict on a recording: the fields of its "ramp:" line. */
export async function analyse (captureFile, blockLog, traceFile) {
    const args = ['analyze', `--in=${captureFile}`, `--source-log=${blockLog}`, '--source-rate=48000'];
    if (traceFile)
        args.push (`--trace=${traceFile}`);
    const probe = new Tool (paths.probe, args);
    const line = await probe.waitForLine (/^ramp:/, 60000);
    await probe.exited;
    const fields = {};
    for (const [, k, v] of line.matchAll (/(\w+)=([-\d.]+)/g))
        fields[k] = Number (v);
    fields.line = line;
    return fields;
}

/** The most the ramp's block-to-output latency may be, by what the page says it holds: a
    page kept from running by a busy machine raises its goal with each stall (and lowers it
    slowly), so a fixed bound would measure the machine. 400 ms when the page held little;
    else its goal, its output's delay and 100 ms for the goal's slow way back down. */
export function mostLatencyMs (figures) {
    return Math.max (400, (figures.goalMs ?? 0) + (figures.outputDelayMs ?? 0) + 100);
}

export const sleep = (ms) => new Promise (r => setTimeout (r, ms));

/** The page's own figures. */
export const stats = (page) => page.evaluate (() => (window.tessivo === undefined ? { state: 'loading' }
                                                       : { ...window.tessivo.stats, context: window.tessivo.context && window.tessivo.context.state }));

/** Waits until the page's figures satisfy test, or throws with the last ones seen. */
export async function waitForStats (page, test, timeoutMs = 10000) {
    const until = Date.now() + timeoutMs * patience;
    let last;
    while (Date.now() < until) {
        last = await stats (page);
        if (test (last))
            return last;
        await sleep (100);
    }
    throw new Error ('the page never got there: ' + JSON.stringify (last));
}

/** Once the page has played a while without running dry: a stall is only seen as one from there. */
export async function steadyStats (page, quietMs = 1000, timeoutMs = 15000) {
    const until = Date.now() + timeoutMs * patience;
    let last = await stats (page);
    while (Date.now() < until) {
        await sleep (quietMs);
        const now = await stats (page);
        if (now.state === 'playing' && last.state === 'playing' && now.underruns === last.underruns)
            return now;
        last = now;
    }
    throw new Error ('the page never played steadily: ' + JSON.stringify (last));
}

/** A listener that never reads: the WebSocket handshake over a plain socket, then nothing. */
export function stalledListener (url, localAddress = undefined) {
    return rawListener (url, localAddress, false);
}

/** A listener that takes everything it is sent and counts the bytes, from a local address of
    its own when given: the WebSocket handshake over a plain socket. Resolves with the socket
    once the server answered 101, or rejects with the server's answer. */
export function drainingListener (url, localAddress = undefined) {
    return rawListener (url, localAddress, true);
}

function rawListener (url, localAddress, draining) {
    const u = new URL (url);
    return new Promise ((resolve, reject) => {
        const socket = net.connect ({ host: u.hostname, port: Number (u.port), localAddress }, () => {
            socket.write (`GET /stream${u.search} HTTP/1.1\r\nHost: ${u.host}\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n`
                          + 'Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n');
            socket.once ('data', (answer) => {
                socket.received = answer.length;
                if (draining)
                    socket.on ('data', (more) => { socket.received += more.length; });
                else
                    socket.pause();   // and never again
                answer.toString().startsWith ('HTTP/1.1 101') ? resolve (socket) : reject (new Error (answer.toString()));
            });
        });
        socket.setNoDelay (true);
        socket.on ('error', reject);
    });
}

export function outFolder (name) {
    const folder = path.resolve (process.env.TESSIVO_OUT || 'out', name);
    fs.mkdirSync (folder, { recursive: true });
    return folder;
}
