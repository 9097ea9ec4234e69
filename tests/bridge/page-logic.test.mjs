// The page's own logic, in Node: the jitter buffer, the resampler and the clock follower, with
// the numbered ramp (every sample names its frame) so that order and continuity are exact.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { createRequire } from 'node:module';
import fs from 'node:fs';
import vm from 'node:vm';

const require = createRequire (import.meta.url);
const { FrameStore } = require ('../../bridge/page/FrameStore.js');
const { Resampler } = require ('../../bridge/page/Resampler.js');
const { ClockFollower } = require ('../../bridge/page/ClockFollower.js');
const { HeldPeak } = require ('../../bridge/page/HeldPeak.js');
const { ListenSession } = require ('../../bridge/page/ListenSession.js');

const frames = 256;
const header = (index, epoch = 0) => ({ epoch, position: index * frames, frames, channels: 2, rate: 48000 });
const ramp = (index) => Float32Array.from ({ length: frames * 2 }, (_, i) => index * frames + Math.floor (i / 2) + (i % 2) * 0.5);

test ('the store hands packets out in stream order, whatever order they came in', () => {
    const store = new FrameStore();
    store.reset (0);
    assert.equal (store.add (header (10), ramp (10)), 'stored');
    assert.equal (store.add (header (12), ramp (12)), 'stored');
    assert.equal (store.contiguousPackets(), 1);
    assert.equal (store.gap(), 11);
    assert.equal (store.firstAfterGap(), 12);
    assert.equal (store.add (header (11), ramp (11)), 'stored');
    assert.equal (store.add (header (11), ramp (11)), 'duplicate');
    assert.equal (store.contiguousPackets(), 3);
    assert.deepEqual ([store.take()[0], store.take()[0], store.take()[0]], [2560, 2816, 3072]);
    assert.equal (store.take(), null);
    assert.equal (store.add (header (9), ramp (9)), 'late');
    assert.equal (store.add (header (13, 1), ramp (13)), 'newEpoch');
    assert.equal (store.add ({ ...header (13), frames: 128 }, ramp (13).subarray (0, 256)), 'newEpoch');
});

test ('a missing packet is hidden: the one before fades out, the one after fades in', () => {
    const store = new FrameStore();
    store.reset (0);
    store.add (header (0), ramp (0));
    store.add (header (2), ramp (2));
    store.conceal();   // the first missing one, 1, not the next one, 0
    const before = store.take();
    const hidden = store.take();
    assert.equal (store.lastWasConcealed, true);
    assert.equal (hidden[0], before[0]);
    assert.ok (Math.abs (hidden[(frames - 1) * 2]) < before[(frames - 1) * 2] / 100);
    const after = store.take();
    assert.equal (after[0], 0);                         // faded in from silence
    assert.equal (after[100 * 2], 2 * frames + 100);    // and whole after 64 frames
    assert.equal (store.add (header (1), ramp (1)), 'late');

    // A second one in a row is silence.
    store.add (header (5), ramp (5));
    store.conceal();
    store.take();
    store.conceal();
    assert.ok (store.take().every ((v) => v === 0));
});

test ('skipping goes on from the given packet', () => {
    const store = new FrameStore();
    store.reset (0);
    for (const i of [0, 1, 2, 7, 8])
        store.add (header (i), ramp (i));
    assert.equal (store.firstAvailable(), 0);
    store.skipTo (7);
    assert.equal (store.contiguousPackets(), 2);
    assert.equal (store.take()[0], 7 * frames);
});

function playThrough (step, outputs, chunk) {
    const store = new FrameStore();
    store.reset (0);
    for (let i = 0; i < 200; ++i)
        store.add (header (i), ramp (i));
    const resampler = new Resampler();
    const left = new Float32Array (chunk), right = new Float32Array (chunk);
    const played = [];
    for (let done = 0; done < outputs; done += chunk) {
        const needed = resampler.framesNeeded (chunk, step);
        assert.ok (needed <= store.contiguousPackets() * frames);
        const position = resampler.position();
        assert.equal (resampler.process (left, right, chunk, step, () => {
            const s = store.take();
            return s === null ? null : { samples: s, channels: 2 };
        }), true);
        assert.ok (Math.abs (left[0] - position) < 1e-3, `chunk starts where position() said: ${left[0]} ${position}`);
        for (let i = 0; i < chunk; ++i) {
            played.push (left[i]);
            assert.ok (Math.abs (right[i] - left[i] - 0.5) < 2e-3);
        }
    }
    return played;
}

test ('the resampler carries a straight line through unchanged, across packets and chunks', () => {
    for (const step of [1, 48000 / 44100, 48000 / 44100 * 1.004, 0.995]) {
        const played = playThrough (step, 20000, 256);
        for (let i = 1; i < played.length; ++i)
            assert.ok (Math.abs (played[i] - played[i - 1] - step) < 2e-3, `step ${step} at ${i}: ${played[i - 1]} -> ${played[i]}`);
    }
});

test ('the resampler asks for exactly what it takes', () => {
    const resampler = new Resampler();
    const left = new Float32Array (256), right = new Float32Array (256);
    const step = 48000 / 44100;
    let given = 0;
    for (let round = 0; round < 50; ++round) {
        const needed = resampler.framesNeeded (256, step);
        const packets = Math.ceil (needed / frames);
        let offered = 0;
        resampler.process (left, right, 256, step, () => (offered < packets ? (++offered, { samples: ramp (given++), channels: 2 }) : null));
        assert.equal (offered, packets);
    }
});

test ('the clock follower plays faster with too much buffered, slower with too little, and cuts a backlog', () => {
    const run = (levelMs) => {
        const clock = new ClockFollower();
        let now = 0, ratio = 1;
        for (let i = 0; i < 2000; ++i, now += 0.005) {
            clock.observe (levelMs, now);
            ({ ratio } = clock.update (now, 10));
        }
        return ratio;
    };
    assert.ok (run (40) > 1.0005);
    assert.ok (run (8) < 0.999);
    assert.ok (Math.abs (run (15) - 1) < 1e-4);   // on the goal: 10 ms critical + 5

    const clock = new ClockFollower();
    let cut = 0;
    for (let now = 0; now < 3; now += 0.005) {
        clock.observe (400, now);
        cut = Math.max (cut, clock.update (now, 10).cutMs);
    }
    assert.ok (cut > 350 && cut < 400, String (cut));
});

test ('the clock follower finds the clocks difference from the arrivals', () => {
    for (const ppm of [0, 200, -200]) {
        const clock = new ClockFollower();
        let seed = 1;
        const jitter = () => ((seed = (seed * 16807) % 2147483647) / 2147483647) * 0.004;
        for (let p = 0; p < 48000 * 40; p += 256)
            clock.arrival (p, p / (48000 * (1 + ppm * 1e-6)) + jitter(), 48000);
        assert.ok (Math.abs (clock.driftPpm() - ppm) < 30, `${ppm}: ${clock.driftPpm()}`);
    }
});

test ('the resampler says how much ready input makes, exactly as much as it then asks for', () => {
    for (const step of [1, 48000 / 44100, 0.995, 1.004]) {
        const resampler = new Resampler();
        const left = new Float32Array (4096), right = new Float32Array (4096);
        let given = 0;
        for (const ready of [256, 512, 300, 2048, 1000, 64, 3000]) {
            const n = resampler.framesProducible (ready, step);
            assert.ok (resampler.framesNeeded (n, step) <= ready, `${step} ${ready} ${n}`);
            assert.ok (resampler.framesNeeded (n + 1, step) > ready, `${step} ${ready} ${n}`);
            const packets = Math.ceil (resampler.framesNeeded (n, step) / frames);
            let offered = 0;
            resampler.process (left, right, n, step, () => (offered < packets ? (++offered, { samples: ramp (given++), channels: 2 }) : null));
        }
    }
});

test ('the worst of lately is taken at once, held, then forgotten slowly', () => {
    const peak = new HeldPeak (60, 2);
    peak.add (40, 0);
    peak.add (150, 10.5);
    peak.add (30, 20);
    const cases = [[11, 150], [70, 150], [71, 148], [80, 130], [200, 0]];
    for (const [t, value] of cases)
        assert.ok (Math.abs (peak.advance (t) - value) < 1e-6, `${t}: ${peak.value}`);
    peak.add (90, 201);   // a new worst after it was forgotten
    assert.equal (peak.value, 90);

    // Let go (what the page's start taught): no longer held, only forgotten.
    peak.release();
    assert.equal (peak.advance (211), 70);
});

test ('the clock follower learns how late the stream comes, against its earliest', () => {
    const clock = new ClockFollower();
    const rate = 48000;
    // Every packet on time, 3 ms on the way, but a hold of 300 ms at 12 s: what comes just after
    // it is as late as that.
    let worst = 0;
    for (let p = 256; p < rate * 20; p += 256) {
        const due = p / rate + 0.003;
        const now = due >= 12 && due < 12.3 ? 12.3 : due;
        worst = Math.max (worst, clock.lateness (p, now, rate));
    }
    assert.ok (Math.abs (worst - 300) < 6, String (worst));
    assert.ok (Math.abs (clock.jitterMs - worst) < 1e-9);
    // The network gone for seconds teaches nothing.
    assert.equal (clock.lateness (rate * 20, 25, rate), 0);
    assert.ok (Math.abs (clock.jitterMs - worst) < 1e-9);
});

/** A stand-in for the page's surroundings: a navigator with or without an audio session and
    touch, a document whose elements record what was asked of them, and an audio graph. */
function surroundings ({ audioSession, touch, agent = 'Mozilla/5.0 (Linux; Android 14)', mediaSession = true }) {
    const made = [];
    const element = (kind) => {
        const e = { kind, played: 0, paused: 0, attributes: {}, style: {}, setAttribute (k, v) { this.attributes[k] = v; },
                    play () { ++this.played; return Promise.resolve(); }, pause () { ++this.paused; } };
        if (kind === 'canvas') {
            e.captureStream = () => ({ canvas: true });
            e.drawn = 0;
            e.getContext = () => ({ fillRect () { ++e.drawn; } });
        }
        made.push (e);
        return e;
    };
    const handlers = {};
    const navigator = {
        maxTouchPoints: touch ? 5 : 0,
        userAgent: agent,
        ...(audioSession ? { audioSession: { type: 'auto' } } : {}),
        ...(mediaSession ? { mediaSession: { playbackState: 'none', setActionHandler: (a, h) => { handlers[a] = h; } } } : {})
    };
    const document = { createElement: element, body: { appendChild () {} } };
    const connections = [];
    const destination = { name: 'speaker' }, stream = { name: 'stream', stream: { id: 'mix' } };
    const context = { destination, createMediaStreamDestination: () => stream };
    const output = { connect: (to) => connections.push (to.name), disconnect: (to) => connections.splice (connections.indexOf (to.name), 1) };
    const MediaMetadata = class { constructor (m) { Object.assign (this, m); } };
    return { navigator, document, MediaMetadata, made, handlers, connections, context, output };
}

const iphone = 'Mozilla/5.0 (iPhone; CPU iPhone OS 15_8 like Mac OS X) AppleWebKit/605.1.15 (KHTML, like Gecko) Version/15.6 Mobile/15E148 Safari/604.1';

test ('on the tap the page asks for the playback channel: the audio session, else a media element', () => {
    const cases = [
        { name: 'Safari 16.4 and later', audioSession: true, touch: true, agent: iphone, route: 'audio-session', output: ['speaker'] },
        { name: 'an older iPhone', audioSession: false, touch: true, agent: iphone, route: 'media-element', output: ['stream'] },
        { name: 'an iPad, which says it is a Mac', audioSession: false, touch: true, agent: 'Mozilla/5.0 (Macintosh; Intel Mac OS X 10_15_7)', route: 'media-element', output: ['stream'] },
        { name: 'an Android phone', audioSession: false, touch: true, route: 'web-audio', output: ['speaker'] },
        { name: 'a desktop browser', audioSession: false, touch: false, agent: 'Mozilla/5.0 (X11; Linux x86_64)', route: 'web-audio', output: ['speaker'] },
    ];
    for (const c of cases) {
        const s = surroundings (c);
        const session = new ListenSession (s);
        let paused = 0, played = 0;
        session.begin (s.context, s.output, () => ++paused, () => ++played);
        assert.equal (session.route, c.route, c.name);
        assert.deepEqual (s.connections, c.output, c.name);
        if (c.audioSession)
            assert.equal (s.navigator.audioSession.type, 'playback', c.name);
        const media = s.made.filter ((e) => e.kind === 'audio');
        assert.equal (media.length, c.route === 'media-element' ? 1 : 0, c.name);
        assert.equal (session.outputExtraMs > 0, c.route === 'media-element', c.name);   // that element's own buffer is counted
        if (media.length > 0)
            assert.deepEqual ([media[0].srcObject, media[0].played, media[0].attributes.playsinline], [{ id: 'mix' }, 1, ''], c.name);

        // The screen kept on: a muted, looping, inline video that plays.
        const video = s.made.find ((e) => e.kind === 'video');
        assert.deepEqual ([video.muted, video.loop, video.attributes.playsinline, video.played], [true, true, '', 1], c.name);
        assert.ok (s.made.find ((e) => e.kind === 'canvas').drawn > 0, c.name);   // its picture is drawn, so it gets frames

        // The lock screen's controls: what plays, a pause that pauses, and a play.
        assert.deepEqual ({ ...s.navigator.mediaSession.metadata }, { title: 'Tessivo', artist: "The DAW's mix" }, c.name);
        assert.equal (s.navigator.mediaSession.playbackState, 'playing', c.name);
        s.handlers.pause();
        s.handlers.play();
        assert.deepEqual ([paused, played], [1, 1], c.name);
        session.end();
        assert.equal (s.navigator.mediaSession.playbackState, 'paused', c.name);
        assert.equal (video.paused, 1, c.name);

        // A second tap sets nothing up twice.
        session.begin (s.context, s.output, () => {}, () => {});
        assert.equal (s.made.filter ((e) => e.kind === 'video').length, 1, c.name);
        assert.deepEqual (s.connections, c.output, c.name);
        session.end();
    }
});

test ('a media element the browser will not play leaves the sound on Web Audio', async () => {
    const s = surroundings ({ audioSession: false, touch: true, agent: iphone });
    const session = new ListenSession ({ navigator: s.navigator, document: s.document });
    const refuse = s.document.createElement;
    s.document.createElement = (kind) => Object.assign (refuse (kind), kind === 'audio' ? { play: () => Promise.reject (new Error ('NotAllowedError')) } : {});
    session.begin (s.context, s.output, () => {}, () => {});
    await new Promise ((r) => setTimeout (r, 0));
    assert.equal (session.route, 'web-audio');
    assert.deepEqual (s.connections, ['speaker']);
    session.end();
});

/** The page's own script (index.html) over a stand-in for its document and its player: show
    (stats) renders the player's stats as the page does and returns what the page then says. */
function loadPage () {
    const html = fs.readFileSync (new URL ('../../bridge/page/index.html', import.meta.url), 'utf8');
    const script = html.slice (html.lastIndexOf ('<script>') + '<script>'.length, html.lastIndexOf ('</script>'));
    const elements = new Map();
    const element = (id) => {
        if (! elements.has (id))
            elements.set (id, { id, style: {}, textContent: '', className: '', hidden: false, disabled: false,
                                addEventListener () {}, setAttribute () {} });
        return elements.get (id);
    };
    let render = null, player = null;
    class WebPlayer {
        constructor (url, onChange) {
            render = onChange;
            player = this;
            this.context = null;
            this.playing = false;
            this.stats = { state: 'connecting', plugin: 'unknown', live: false, bufferMs: 0, goalMs: 0, latencyMs: null, lost: 0, driftPpm: 0 };
        }
    }
    const document = { getElementById: element, createElement: () => element (Symbol ('element')), addEventListener () {},
                       visibilityState: 'visible', body: { appendChild () {} } };
    const window = { Tessivo: { WebPlayer, ListenSession: class {} }, addEventListener () {} };
    vm.runInNewContext (script, { window, document, navigator: {}, URLSearchParams,
                                  location: { search: '?k=00112233445566778899aabbccddeeff', host: '192.168.137.5:49321' } });
    return {
        show (stats) {
            render ({ ...player.stats, ...stats });
            return { text: element ('stateText').textContent, look: element ('dot').className, detail: element ('detail').textContent };
        }
    };
}

test ('Stop in the plug-in shows on the page, and what brings the mix back', () => {
    const page = loadPage();
    for (const state of ['ready', 'buffering']) {
        const shown = page.show ({ state, plugin: 'stopped' });
        assert.equal (shown.text, 'Stopped in Tessivo', state);
        assert.equal (shown.look, 'busy');
        assert.match (shown.detail, /Start there brings the mix back/);
    }
    // Start again: the page's own states.
    assert.equal (page.show ({ state: 'buffering', plugin: 'streaming' }).text, 'Buffering…');
    assert.equal (page.show ({ state: 'playing', plugin: 'streaming' }).text, 'Playing');
    // The connection comes first: what the plug-in said last may be out of date.
    assert.equal (page.show ({ state: 'reconnecting', plugin: 'stopped' }).text, 'Reconnecting…');
    assert.equal (page.show ({ state: 'buffering', plugin: 'gone' }).text, 'Tessivo went away');
});

/** The player in a page of its own making: a clock and timers moved by hand, a socket that never
    opens, and an output the phone can take away. run (player, page) gets the page's controls. */
function withPlayer (run) {
    let now = 0;
    const timers = [];
    const fakes = {
        performance: { now: () => now },
        setInterval: (fn, ms) => timers.push ({ fn, every: ms, next: now + ms }),
        setTimeout: (fn, ms) => timers.push ({ fn, every: 0, next: now + ms }),
        clearTimeout: () => {},
        WebSocket: class { constructor () { this.readyState = 0; } send () {} },
        document: { visibilityState: 'visible' },
        window: {}
    };
    const saved = {};
    for (const [k, v] of Object.entries (fakes)) {
        saved[k] = Object.getOwnPropertyDescriptor (globalThis, k);
        Object.defineProperty (globalThis, k, { value: v, configurable: true, writable: true });
    }
    const page = {
        now: () => now,
        /** Lets time pass, a millisecond at a time, running what falls due. */
        advance (ms) {
            for (const until = now + ms; now < until; ++now)
                for (const t of timers.filter ((t) => t.next <= now)) {
                    t.next = t.every > 0 ? t.next + t.every : Infinity;
                    t.fn();
                }
        },
        set visible (v) { fakes.document.visibilityState = v ? 'visible' : 'hidden'; }
    };
    try {
        delete require.cache[require.resolve ('../../bridge/page/WebPlayer.js')];
        const { WebPlayer } = require ('../../bridge/page/WebPlayer.js');
        return run (WebPlayer, page, fakes);
    } finally {
        for (const [k, d] of Object.entries (saved)) {
            if (d === undefined)
                delete globalThis[k];
            else
                Object.defineProperty (globalThis, k, d);
        }
    }
}

test ('suspended by the phone and seen again, the page takes its output back by itself within a second', () => {
    // The browser says no to the first tries (the output still busy elsewhere), as phones do.
    const cases = [{ refusals: 0 }, { refusals: 1 }, { refusals: 2 }];
    for (const c of cases) {
        withPlayer ((WebPlayer, page, fakes) => {
            const tries = [];
            let refusals = c.refusals;
            fakes.window.AudioContext = class {
                constructor () { this.state = 'running'; this.sampleRate = 48000; this.currentTime = 0; this.destination = {}; }
                createGain () { return { connect () {} }; }
                suspend () { this.state = 'suspended'; this.onstatechange?.(); return Promise.resolve(); }
                resume () {
                    if (this.state === 'running')
                        return Promise.resolve();
                    tries.push (page.now());
                    if (refusals-- > 0)
                        return Promise.reject (new Error ('NotAllowedError'));
                    fakes.setTimeout (() => { this.state = 'running'; this.onstatechange?.(); }, 30);   // the output starts
                    return Promise.resolve();
                }
            };
            const player = new WebPlayer ('ws://test', () => {});
            player.start();

            // Hidden, the phone takes the output away: the page waits to be seen.
            page.visible = false;
            player.context.suspend();
            page.advance (3000);
            assert.deepEqual (tries, [], 'tried while hidden');

            // Seen again: the page's visibilitychange wakes the player.
            page.visible = true;
            const seen = page.now();
            player.wake();
            page.advance (2000);
            assert.equal (player.context.state, 'running', JSON.stringify (c));
            assert.equal (tries.length, c.refusals + 1, JSON.stringify (c));
            assert.equal (tries[0], seen, 'at once');
            tries.slice (1).forEach ((t, i) => assert.ok (t - tries[i] > 400 && t - tries[i] < 450, `tries at ${tries}`));
            assert.ok (player.stats.resumeMs <= 1000, `${player.stats.resumeMs} ms, ${JSON.stringify (c)}`);
            assert.equal (player.stats.resumeMs, tries.at (-1) + 30 - seen);
        });
    }
});

test ('interrupted by the phone (a call, Siri, another app): it says so, and once that is over it plays on without a tap', () => {
    withPlayer ((WebPlayer, page, fakes) => {
        const tries = [];
        let interrupted = false;
        fakes.window.AudioContext = class {
            constructor () { this.state = 'running'; this.sampleRate = 48000; this.currentTime = 0; this.destination = {}; }
            createGain () { return { connect () {} }; }
            suspend () { this.state = 'suspended'; this.onstatechange?.(); return Promise.resolve(); }
            // Safari's own state while another app has the audio: resume is refused until it ends.
            interrupt () { interrupted = true; this.state = 'interrupted'; this.onstatechange?.(); }
            endInterruption () { interrupted = false; this.state = 'suspended'; this.onstatechange?.(); }
            resume () {
                if (this.state === 'running')
                    return Promise.resolve();
                tries.push (page.now());
                if (interrupted)
                    return Promise.reject (new Error ('InvalidStateError'));
                fakes.setTimeout (() => { this.state = 'running'; this.onstatechange?.(); }, 30);
                return Promise.resolve();
            }
        };
        const changes = [];
        let player = null;
        player = new WebPlayer ('ws://test', () => changes.push (player?.context?.state));
        player.start();
        player.context.interrupt();
        assert.ok (changes.includes ('interrupted'), 'the page is told');
        page.advance (3000);
        assert.equal (player.context.state, 'interrupted');
        assert.ok (tries.length >= 5, 'it keeps asking while it is seen: ' + tries);
        const over = page.now();
        player.context.endInterruption();
        page.advance (1000);
        assert.equal (player.context.state, 'running');
        assert.equal (player.playing, true);
        assert.ok (tries.at (-1) - over <= 450, 'back within a try of the end: ' + (tries.at (-1) - over));
    });
});
