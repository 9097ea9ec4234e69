// The web bridge in a real browser: the plug-in in the headless host feeds the numbered ramp,
// tessivo-bridge serves it, and Debian's Chromium opens the page from a local-network
// address (192.168.137.5, no secure context, as on a phone), presses Listen, and records what
// the page plays. tessivo-probe traces every recorded sample back to the ramp's frames: order,
// gaps and latency from the plug-in's block to the page's output. Then the faults: a listener
// that stops reading, the network gone and back, the page stalled, the audio suspended by the
// phone, the plug-in gone. Screenshots of each state, at a phone's size, go to out/web/. Bounds
// are loose: the figures are the benchmark's.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import http from 'node:http';
import os from 'node:os';
import path from 'node:path';
import * as h from './harness.mjs';
import { StallingRelay } from './StallingRelay.mjs';

const work = fs.mkdtempSync (path.join (os.tmpdir(), 'tessivo-web-'));
const blocks = path.join (work, 'blocks.log');
const pictures = h.outFolder ('web');
let host, bridge, browser, page;

before (async () => {
    host = await h.startHost (blocks);
    bridge = await h.startBridge (host.link);
    browser = await h.launchBrowser();
});

after (async () => {
    await browser?.close();
    await bridge?.stop();
    await host?.stop();
    fs.rmSync (work, { recursive: true, force: true });
});

test ('the page and its stream are only for the link the QR code holds', async () => {
    const url = new URL (bridge.url);
    assert.equal (url.hostname, h.paths.address);
    assert.match (url.searchParams.get ('k'), /^[0-9a-f]{32}$/);

    const bare = await fetch (url.origin + '/');
    assert.equal (bare.status, 403);
    assert.doesNotMatch (await bare.text(), /<script/);
    assert.equal ((await fetch (url.origin + '/?k=' + '0'.repeat (32))).status, 403);
    assert.equal ((await fetch (url.origin + '/stream')).status, 403);

    const ok = await fetch (bridge.url);
    assert.equal (ok.status, 200);
    assert.match (ok.headers.get ('content-security-policy'), /connect-src ws:\/\//);

    // What a stranger's browser shows.
    const stranger = await h.openPage (browser, url.origin + '/');
    await stranger.screenshot ({ path: path.join (pictures, 'refused.png') });
    await stranger.context().close();

    // The key never reaches the bridge's output.
    assert.equal (bridge.output.split (url.searchParams.get ('k')).length, 2, 'only in the printed link');
});

test ('the page plays the ramp in order, without a secure context', async () => {
    page = await h.openPage (browser, bridge.url, 'iphone');
    await h.waitForStats (page, (s) => s.state === 'ready' && s.received > 0);
    await page.screenshot ({ path: path.join (pictures, 'ready.png') });

    const context = await page.evaluate (() => ({ secure: window.isSecureContext, worklet: typeof AudioWorkletNode !== 'undefined' && 'audioWorklet' in new AudioContext() }));
    assert.deepEqual (context, { secure: false, worklet: false });

    await page.tap ('#play');
    await h.waitForStats (page, (s) => s.state === 'playing');

    // An iPhone without an audio session: the tap takes the media-element route (the mix through
    // an <audio> element, as on an older iPhone), keeps the screen on with a muted inline video,
    // and fills in the lock screen's Media Session. The recorder below still hears the ramp.
    const phone = await page.evaluate (() => {
        const session = window.tessivo.session, m = navigator.mediaSession;
        return { route: session.route, audioPlaying: ! session.element.paused, audioHasMix: session.element.srcObject !== null,
                 awake: { playing: ! session.awake.paused, muted: session.awake.muted, loop: session.awake.loop, inline: session.awake.playsInline },
                 title: m.metadata && m.metadata.title, artist: m.metadata && m.metadata.artist, state: m.playbackState };
    });
    assert.deepEqual (phone, { route: 'media-element', audioPlaying: true, audioHasMix: true, awake: { playing: true, muted: true, loop: true, inline: true },
                               title: 'Tessivo', artist: "The DAW's mix", state: 'playing' });
    await h.attachRecorder (page);

    // A second listener that stops reading must cost the page nothing.
    const stalled = await h.stalledListener (bridge.url);
    await h.waitForRecorder (page);
    await h.sleep (1000);
    await h.drainRecorder (page);   // the recorder's first moments

    // Twenty seconds (the picture waits till the end: drawing it holds the page up).
    const recording = await h.record (page, 20000);
    stalled.destroy();
    await page.screenshot ({ path: path.join (pictures, 'playing.png') });

    const capture = path.join (work, 'capture.bin');
    recording.write (capture);
    const ramp = await h.analyse (capture, blocks);
    const figures = await h.stats (page);
    console.log (`# ${ramp.line}\n# page: ${JSON.stringify (figures)}`);

    assert.ok (ramp.seconds > 15, ramp.line);
    if (! h.sanitized) {
        assert.ok (ramp.glitches <= 20, ramp.line);
        assert.ok (ramp.latency_ms_p50 > 5 && ramp.latency_ms_p50 < h.mostLatencyMs (figures), `${ramp.line}; goal ${figures.goalMs} ms`);
        assert.ok (Math.abs (ramp.drift_ppm) < 6000, ramp.line);   // the ramp moves at its own pace, in order
    }
    assert.deepEqual (page.errors, []);
});

test ('the network gone for a while and back: the page plays on', async () => {
    const before = await h.stats (page);
    await page.context().setOffline (true);
    await h.sleep (3000);
    await page.context().setOffline (false);
    const back = await h.waitForStats (page, (s) => s.state === 'playing' && s.received > before.received + 200, 15000);
    assert.ok (back.underruns > before.underruns, 'it ran dry meanwhile');
});

test ('the page stalled, as a phone that sleeps: it catches up and plays on', async () => {
    const cdp = await page.context().newCDPSession (page);
    await cdp.send ('Debugger.enable');
    // Stalled while it already waits for audio (the last test's outage can leave it so on a busy
    // machine), the page starts again without an underrun: stall it while it plays.
    const before = await h.steadyStats (page);
    await cdp.send ('Debugger.pause');
    await h.sleep (3000);
    await cdp.send ('Debugger.resume');
    await cdp.detach();
    await h.waitForStats (page, (s) => s.underruns > before.underruns && s.state === 'playing' && s.received > before.received + 100, 15000);
    // Not three seconds behind for long: the backlog is cut, where playing it down a little
    // faster would take minutes.
    await h.waitForStats (page, (s) => s.state === 'playing' && s.bufferMs < s.goalMs + 150, 10000);
});

/** Makes the page hidden or visible, as the phone's screen or another app does. */
const setVisible = (visible) => page.evaluate ((visible) => {
    Object.defineProperty (document, 'visibilityState', { value: visible ? 'visible' : 'hidden', configurable: true });
    Object.defineProperty (document, 'hidden', { value: ! visible, configurable: true });
    document.dispatchEvent (new Event ('visibilitychange'));
}, visible);

test ('the phone suspends the audio in the background; it says so, and seen again it plays on by itself', async () => {
    await setVisible (false);
    await page.evaluate (() => window.tessivo.context.suspend());
    await h.waitForStats (page, (s) => s.context === 'suspended');
    await h.sleep (1000);   // hidden, it waits for the page to be seen
    assert.equal ((await h.stats (page)).context, 'suspended');
    assert.match (await page.textContent ('#stateText'), /Paused by the phone/);
    assert.match (await page.textContent ('#detail'), /when you come back/);
    await page.screenshot ({ path: path.join (pictures, 'paused.png') });

    await setVisible (true);
    const seen = Date.now();
    const back = await h.waitForStats (page, (s) => s.context === 'running' && s.resumeMs !== null, 5000);
    const backMs = Date.now() - seen;
    await h.waitForStats (page, (s) => s.state === 'playing', 15000);
    assert.ok (backMs < 1500, `the audio came back ${backMs} ms after the page was seen`);
    console.log (`# the output back ${back.resumeMs.toFixed (1)} ms after the page was seen, by its clock; ${backMs} ms by this process's`);
    // Within a second, by the page's own clock (this process's adds the round trips to it);
    // under a sanitizer's build only that it came back by itself.
    if (! h.sanitized)
        assert.ok (back.resumeMs < 1000, `the page took its output back ${back.resumeMs.toFixed (0)} ms after it was seen`);
    assert.equal (await page.evaluate (() => window.tessivo.session.element.paused), false);
});

test ('the browser freezes the page and lets it go again: it plays on without a tap', async () => {
    const cdp = await page.context().newCDPSession (page);
    const before = await h.steadyStats (page);
    await cdp.send ('Page.setWebLifecycleState', { state: 'frozen' });
    await h.sleep (2000);
    await cdp.send ('Page.setWebLifecycleState', { state: 'active' });
    await cdp.detach();
    await h.waitForStats (page, (s) => s.state === 'playing' && s.context === 'running' && s.received > before.received + 100, 15000);
});

test ("the lock screen's pause really pauses, and its play plays again", async () => {
    // The handlers the page gave the Media Session, called as the lock screen would.
    const paused = await page.evaluate (async () => {
        const player = window.tessivo;
        player.session.actions.pause();
        await new Promise ((r) => setTimeout (r, 300));
        return { playing: player.playing, context: player.context.state, state: navigator.mediaSession.playbackState, element: player.session.element.paused };
    });
    assert.deepEqual (paused, { playing: false, context: 'suspended', state: 'paused', element: true });
    await page.screenshot ({ path: path.join (pictures, 'stopped.png') });
    await page.evaluate (() => window.tessivo.session.actions.play());
    await h.waitForStats (page, (s) => s.state === 'playing' && s.context === 'running', 15000);
});

test ('the second way to listen: the mix as an ordinary MP3 stream, for a locked screen', async () => {
    await h.waitForStats (page, (s) => s.live === true && s.state === 'playing');
    assert.equal (await page.isVisible ('#live'), true);
    assert.match (await page.textContent ('#live'), /Keep playing with the screen off/);
    await page.tap ('#live');
    // The page's own player stops; the media element plays the stream on.
    const playing = async () => page.evaluate (() => {
        const a = window.tessivoLive.audio;
        return { on: window.tessivoLive.on, time: a.currentTime, ready: a.readyState, paused: a.paused, player: window.tessivo.playing };
    });
    const until = Date.now() + 15000;
    let last;
    while (Date.now() < until && ! ((last = await playing()).time > 1.5))
        await h.sleep (200);
    assert.ok (last.time > 1.5 && last.on && ! last.paused && ! last.player, JSON.stringify (last));
    assert.match (await page.textContent ('#stateText'), /Playing with the screen off/);
    await page.screenshot ({ path: path.join (pictures, 'screen-off.png') });

    // Listen takes the page back to its own player, and lets go of the stream.
    await page.tap ('#play');
    await h.waitForStats (page, (s) => s.state === 'playing' && s.context === 'running', 15000);
    assert.equal (await page.evaluate (() => window.tessivoLive.on), false);
});

/** The page as the bridge serves it, from a server of our own that never answers the page's
    WebSocket: the page stays as it is while it connects. */
async function pageThatNeverConnects () {
    const html = await (await fetch (bridge.url)).text();
    const held = [];
    const server = http.createServer ((request, response) => {
        response.writeHead (200, { 'Content-Type': 'text/html; charset=utf-8' });
        response.end (html);
    });
    server.on ('upgrade', (request, socket) => held.push (socket));
    await new Promise ((resolve) => server.listen (0, h.paths.address, resolve));
    const url = new URL (bridge.url);
    url.port = String (server.address().port);
    return { url: url.toString(), close: () => { held.forEach ((s) => s.destroy()); server.close(); } };
}

test ('the states a page passes through, pictured at a phone size', async () => {
    const picture = (p, name) => p.screenshot ({ path: path.join (pictures, name) });

    // Connecting: the WebSocket not open yet.
    const never = await pageThatNeverConnects();
    const connecting = await h.openPage (browser, never.url);
    await h.sleep (1000);
    assert.equal ((await h.stats (connecting)).state, 'connecting');
    assert.equal (await connecting.textContent ('#stateText'), 'Connecting…');
    assert.equal (await connecting.isDisabled ('#play'), true);
    await picture (connecting, 'connecting.png');
    await connecting.context().close();
    never.close();

    // Buffering: the stream held up (a long retransmission) until the page has nothing left.
    const relay = await new StallingRelay ({ host: h.paths.address, port: Number (new URL (bridge.url).port) },
                                           { everyMs: [1e9, 1e9] }).listen (h.paths.address);
    const held = await h.openPage (browser, relay.urlFor (bridge.url));
    await h.waitForStats (held, (s) => s.state === 'ready' && s.received > 0);
    await held.tap ('#play');
    await h.steadyStats (held);
    relay.holdFor (30000);
    await h.waitForStats (held, (s) => s.state === 'buffering');
    assert.equal (await held.textContent ('#stateText'), 'Buffering…');
    await picture (held, 'buffering.png');

    // Reconnecting: the connection to the computer gone, the page trying again.
    relay.close();
    await h.waitForStats (held, (s) => s.state === 'reconnecting' && s.reconnects > 0);
    assert.equal (await held.textContent ('#stateText'), 'Reconnecting…');
    await picture (held, 'reconnecting.png');
    await held.context().close();

    // The stream for a locked screen, starting, then failing (the network gives up on it).
    const live = await h.openPage (browser, bridge.url);
    let giveUp;
    const gaveUp = new Promise ((resolve) => { giveUp = resolve; });
    await live.route ('**/live.mp3*', async (route) => { await gaveUp; await route.abort ('failed'); });
    await h.waitForStats (live, (s) => s.state === 'ready' && s.live === true);
    await live.tap ('#live');
    await h.sleep (500);
    assert.equal (await live.textContent ('#stateText'), 'Starting the stream…');
    await picture (live, 'screen-off-starting.png');
    giveUp();
    await live.waitForFunction (() => window.tessivoLive.failed && ! window.tessivoLive.on);
    assert.equal (await live.textContent ('#detail'), 'The stream for a locked screen did not play here: tap Listen instead.');
    await picture (live, 'screen-off-failed.png');
    await live.context().close();
});

test ('the DAW sends nothing: the page waits for audio', async () => {
    // The host stops (as a DAW that stops processing): the bridge, still there, says so after
    // a second, and that the plug-in went away only after three.
    host.child.kill ('SIGSTOP');
    try {
        await h.waitForStats (page, (s) => s.plugin === 'silent', 2500);
        assert.equal (await page.textContent ('#stateText'), 'Waiting for audio');
        await page.screenshot ({ path: path.join (pictures, 'waiting-for-audio.png') });
        if ((await h.stats (page)).plugin !== 'silent')
            console.log ('# waiting-for-audio.png may show a later state: the machine is slow');
    } finally {
        host.child.kill ('SIGCONT');
    }
    await h.waitForStats (page, (s) => s.plugin === 'streaming' && s.state === 'playing', 15000);
});

test ('the plug-in going away shows on the page', async () => {
    await host.stop();
    await h.waitForStats (page, (s) => s.plugin === 'gone', 10000);
    assert.match (await page.textContent ('#stateText'), /went away/);
    await page.screenshot ({ path: path.join (pictures, 'plugin-gone.png') });
});

test ('the bridge going away: the page tries again', async () => {
    await bridge.stop();
    await h.waitForStats (page, (s) => s.state === 'reconnecting', 10000);
    await page.screenshot ({ path: path.join (pictures, 'bridge-gone.png') });   // the plug-in went first: the page says that
    assert.match (bridge.output, /^web: listeners_most=2 /m);
    const dropped = Number (/dropped=(\d+)/.exec (bridge.output)[1]);
    assert.ok (dropped > 100, 'the stalled listener lost its own audio: ' + bridge.output.split ('\n').slice (-2).join (' '));
});
