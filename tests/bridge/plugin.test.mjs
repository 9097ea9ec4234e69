// The plug-in serves phone browsers itself: the built bundle in the headless host feeds the
// numbered ramp, a click on its window's App/Browser switch turns browser mode on, and the host
// reads the browser link back from the QR code as a phone's camera would. Debian's Chromium, in a
// phone's own network namespace (192.168.137.6, on a virtual cable to the plug-in's
// 192.168.137.5), opens the link, taps Listen and records what the page plays; tessivo-probe
// traces every recorded sample back to the ramp. Then Stop and Start in the window, and browser
// mode switched off and on under the open page (clicks the host makes on its signals); the
// limits: no key, no page; eight listeners and a ninth refused; the plug-in unloaded while they
// listen, one of them stalled.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import * as h from './harness.mjs';

const work = fs.mkdtempSync (path.join (os.tmpdir(), 'tessivo-plugin-web-'));
const blocks = path.join (work, 'blocks.log');
const pictures = h.outFolder ('web');
const sanitized = process.env.TESSIVO_SANITIZED === '1';
let network, host, browser, page;

before (async () => {
    network = h.phoneNetwork (9);
    // Runs until the tests end it.
    host = await h.startPluginForBrowsers (blocks, [`--screenshot=${path.join (pictures, 'plugin-window-browser.png')}`]);
    browser = await h.launchBrowser (network.chromium);
});

after (async () => {
    await browser?.close();
    await host?.stop();
    network?.remove();
    fs.rmSync (work, { recursive: true, force: true });
});

test ('the QR code holds the browser link, served on the advertised address', async () => {
    const url = new URL (host.url);
    assert.equal (url.protocol, 'http:');
    assert.equal (url.hostname, h.paths.address);
    assert.equal (url.port, '49321');
    assert.match (url.searchParams.get ('k'), /^[0-9a-f]{32}$/);
});

test ('without the key the plug-in serves nothing', async () => {
    const url = new URL (host.url);
    const stranger = await h.openPage (browser, url.origin + '/');
    assert.match (await stranger.textContent ('body'), /Forbidden/);
    await stranger.context().close();
    assert.equal ((await fetch (url.origin + '/stream')).status, 403);
    assert.equal ((await fetch (url.origin + '/?k=' + '0'.repeat (32))).status, 403);
});

test ('a phone on the network plays the ramp the plug-in was fed, every sample traced', async () => {
    page = await h.openPage (browser, host.url);
    await h.waitForStats (page, (s) => s.state === 'ready' && s.received > 0, 20000);
    await page.tap ('#play');
    await h.waitForStats (page, (s) => s.state === 'playing', 20000);
    await h.attachRecorder (page);
    await h.waitForRecorder (page);
    await h.sleep (1000);
    await h.drainRecorder (page);

    const recording = await h.record (page, 15000);
    await page.screenshot ({ path: path.join (pictures, 'plugin-playing.png') });

    const capture = path.join (work, 'capture.bin');
    recording.write (capture);
    const ramp = await h.analyse (capture, blocks);
    const figures = await h.stats (page);
    console.log (`# ${ramp.line}\n# page: ${JSON.stringify (figures)}`);

    assert.ok (ramp.seconds > 12, ramp.line);
    assert.ok (ramp.gap_ms < 300, ramp.line);   // what it played is the ramp, in order
    if (! sanitized) {
        assert.ok (ramp.glitches <= 20, ramp.line);
        assert.ok (ramp.latency_ms_p50 > 5 && ramp.latency_ms_p50 < h.mostLatencyMs (figures), `${ramp.line}; goal ${figures.goalMs} ms`);
    }
    assert.deepEqual (page.errors, []);
});

test ('browser mode switched off and on again: the open page plays on by itself', async () => {
    const before = await h.stats (page);
    host.child.kill ('SIGUSR1');   // a click on App, then on Browser
    const line = await host.waitForLine (/^browser link again: /, 30000);
    assert.equal (line.replace ('browser link again: ', '').trim(), host.url, 'the same port and key, so the page finds it again');
    // Its stream closed and opened again; what comes now is a new stream, not a late one (taken
    // for the old stream, every message would be late until it reached the old positions).
    const after = await h.waitForStats (page, (s) => s.reconnects > before.reconnects && s.state === 'playing', 30000);
    assert.ok (after.late - before.late < 50, `${after.late - before.late} messages late after the stream came back`);
});

test ("Stop in the plug-in's window: the page says so, and Start brings the mix back", async () => {
    host.child.kill ('SIGUSR2');   // a click on Stop
    await host.waitForLine (/^start\/stop: clicked \(1\)/);
    await h.waitForStats (page, (s) => s.plugin === 'stopped');
    assert.equal (await page.textContent ('#stateText'), 'Stopped in Tessivo');
    await page.screenshot ({ path: path.join (pictures, 'plugin-stopped.png') });

    host.child.kill ('SIGUSR2');   // and on Start
    await host.waitForLine (/^start\/stop: clicked \(2\)/);
    await h.waitForStats (page, (s) => s.plugin === 'streaming' && s.state === 'playing', 20000);
});

test ('eight listeners, and a ninth is turned away', async () => {
    // The page above is one; seven more from addresses of their own, one of them never reading.
    const listeners = [await h.stalledListener (host.url, network.peers[0])];
    for (let i = 1; i < 7; ++i)
        listeners.push (await h.drainingListener (host.url, network.peers[i]));

    await assert.rejects (h.drainingListener (host.url, network.peers[7]), /503/);

    // Everyone reading gets the mix, the stalled one slowing nobody.
    const before = listeners.map (l => l.received);
    await h.sleep (1500);
    listeners.slice (1).forEach ((l, i) => assert.ok (l.received > before[i + 1] + 100000, `listener ${i + 1} got ${l.received - before[i + 1]} bytes`));
    await h.waitForStats (page, (s) => s.state === 'playing');
    host.listeners = listeners;
});

test ('unloading the plug-in while they listen takes no longer than its budget', async () => {
    const started = Date.now();
    const ended = await host.stop ('SIGTERM', 20000);
    const released = /plugin released: ([\d.]+) ms/.exec (host.output);
    assert.ok (released, host.output.split ('\n').slice (-5).join ('\n'));
    // Cleanly: in a sanitizer's build a fault or a leak found on the way ends it otherwise.
    assert.equal (ended, 0, `the host ended with ${ended}: ${host.errors || ''}`);
    if (! sanitized)
        assert.ok (Number (released[1]) < 2000, released[0]);
    console.log (`# ${released[0]}, host gone ${Date.now() - started} ms after it was asked`);

    await h.waitForStats (page, (s) => s.state === 'reconnecting' || s.plugin === 'gone', 15000);
    for (const l of host.listeners)
        l.destroy();
});
