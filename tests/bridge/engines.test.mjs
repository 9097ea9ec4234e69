// The page in one engine as a phone user has it (TESSIVO_WEB_SETUP: a setup of Engines.mjs), tapped
// on Listen as a person taps, the plug-in in browser mode feeding the numbered ramp from a host
// whose clock runs 300 ppm fast, and the sound taken where it leaves the browser: a sound server
// of the test's own, whose sink's monitor is traced sample by sample to the ramp (tessivo-probe).
// It plays, without a break after its start and without an error; the latency it shows is the
// one heard; its buffer holds its goal while it follows the host's clock; the video that keeps the
// screen on gets frames; the screen-off stream plays within 2.5 s of live, without a silence.
// Bounds on figures are loose where the machine may be busy: the figures are the benchmark's.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import * as h from './harness.mjs';

const setupName = process.env.TESSIVO_WEB_SETUP || 'chromium-phone';
const setup = h.setups[setupName];
const driftPpm = 300;
const heardSeconds = 10;
const work = fs.mkdtempSync (path.join (os.tmpdir(), `tessivo-${setupName}-`));
const blocks = path.join (work, 'blocks.log');
const pictures = h.outFolder ('web');
let sound, host, browser, page;

before (async () => {
    sound = await h.SoundServer.start();
    host = await h.startPluginForBrowsers (blocks, [`--drift-ppm=${driftPpm}`]);
});

after (async () => {
    await browser?.close().catch (() => {});
    const ended = await host?.stop();
    await sound?.stop();
    fs.rmSync (work, { recursive: true, force: true });
    // Asked to stop, the host ends cleanly: in a sanitizer's build a fault or a leak it found in
    // the plug-in's web side on the way ends it otherwise.
    if (host !== undefined)
        assert.equal (ended, 0, `the host ended with ${ended}: ${host.errors || ''}`);
});

test (`${setupName}: tapped on Listen, the page plays the ramp to the sound server, showing the latency heard`, async () => {
    const recording = sound.record();
    ({ browser, page } = await h.listenIn (setupName, host.url, sound));
    assert.equal (await page.evaluate (() => window.tessivo.session.route), setup.route);
    await h.steadyStats (page, 1000, 20000);

    // The page's own figures while the sink listens.
    const shown = [], levels = [];
    const until = h.monotonicMs() + heardSeconds * 1000;
    while (h.monotonicMs() < until) {
        await h.sleep (500);
        const s = await h.stats (page);
        if (s.state === 'playing' && s.latencyMs !== null)
            shown.push ([h.monotonicMs(), s.latencyMs]);
        levels.push (s.bufferMs - s.goalMs);
    }
    const figures = await h.stats (page);
    await recording.stop();
    await page.screenshot (path.join (pictures, `${setupName}-playing.png`)).catch (() => {});
    const heard = await h.hear (recording, blocks, work);
    const from = shown.length > 0 ? shown[0][0] : Infinity;
    const heardMs = h.medianWithin (heard.latency, from, Infinity), shownMs = h.medianWithin (shown, from, Infinity);
    const late = heard.breaks.filter (([t]) => t > heard.startMs + 1000);
    console.log (`# ${setupName}: ${heard.ramp.line}\n# heard ${heardMs} ms, shown ${shownMs} ms; breaks ${JSON.stringify (heard.breaks)}`
                 + `\n# page: ${JSON.stringify (figures)}`);

    if (setup.silent) {
        // WebKitGTK's MediaStream destination reaches the speaker as silence: the route is taken,
        // and it plays, but nothing can be heard here.
        assert.equal (figures.state, 'playing');
    } else {
        assert.ok (heard.ramp.seconds > heardSeconds * 0.8, heard.ramp.line);
        if (! h.sanitized) {
            // In a sanitizer's build on two cores the browser's own output can miss its turn
            // while the page never runs dry (checked below): a break there is the machine's.
            assert.deepEqual (late, [], 'no break after the start');
            assert.ok (heardMs !== null && shownMs !== null, 'heard and shown');
            assert.ok (Math.abs (shownMs - heardMs) <= Math.max (20, 0.25 * heardMs), `shown ${shownMs} ms, heard ${heardMs} ms`);
            // The host's clock 300 ppm fast: the buffer held near its goal all the while.
            levels.sort ((a, b) => a - b);
            assert.ok (Math.abs (levels[levels.length >> 1]) < 30, `buffer less goal: ${levels}`);
        }
    }
    assert.equal (figures.underruns, 0, 'it never ran dry');
    assert.deepEqual (await page.errors(), []);
});

test (`${setupName}: the video that keeps the screen on gets frames`, async () => {
    const frames = () => page.evaluate (() => {
        const v = window.tessivo.session.awake;
        return { ready: v.readyState, time: v.currentTime, paused: v.paused };
    });
    const first = await frames();
    await h.sleep (1500);
    const then = await frames();
    assert.ok (then.ready >= 2 && ! then.paused && then.time > first.time, JSON.stringify ([first, then]));
});

test (`${setupName}: the screen-off stream plays close behind live, without a silence after its first second`, { skip: setup.route !== 'web-audio' }, async () => {
    await page.tap ('#play');   // stopped: a silence before the stream
    await h.waitForStats (page, (s) => s.state === 'ready');
    // As for one who taps at once on a page just opened: the page's socket goes, and with it the
    // mix; it comes back with the page, and the stream is asked for before much of it is held.
    const reconnects = (await h.stats (page)).reconnects;
    await page.evaluate (() => window.tessivo.socket.close());
    await h.waitForStats (page, (s) => s.state === 'ready' && s.reconnects > reconnects);
    const recording = sound.record();
    await h.sleep (300);
    await page.tap ('#live');
    // Played through several of the blocks Chromium's player takes an endless stream in, each
    // a moment where a reserve too small runs dry.
    const playedSeconds = 12;
    const until = h.monotonicMs() + (playedSeconds + 12) * 1000 * (h.sanitized ? 4 : 1);
    const state = () => page.evaluate (() => ({ on: window.tessivoLive.on, time: window.tessivoLive.audio.currentTime, waits: window.tessivoLive.waits }));
    let live;
    while (h.monotonicMs() < until && ! ((live = await state()).time > playedSeconds))
        await h.sleep (250);
    await recording.stop();
    const heard = recording.roughLag (blocks);
    console.log (`# screen-off: lag p50 ${heard.p50} ms, at the end ${heard.end} ms, silences ${JSON.stringify (heard.silences)}, element ${JSON.stringify (live)}`);
    assert.ok (live.on && live.time > playedSeconds, JSON.stringify (live));
    if (! h.sanitized) {
        assert.ok (heard.end !== null, 'the stream was heard');
        assert.ok (heard.end < 2500, `${heard.end} ms behind live`);
        assert.deepEqual (heard.silences, [], 'no silence after the first second');
        assert.equal (live.waits, 0, 'the element never ran dry once it played');
    }
    assert.deepEqual (await page.errors(), []);
});
