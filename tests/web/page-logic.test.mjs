// The page's own logic, in Node: the jitter buffer, the resampler and the clock follower, with
// the numbered ramp (every sample names its frame) so that order and continuity are exact.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { createRequire } from 'node:module';

const require = createRequire (import.meta.url);
const { FrameStore } = require ('../../bridge/page/FrameStore.js');
const { Resampler } = require ('../../bridge/page/Resampler.js');
const { ClockFollower } = require ('../../bridge/page/ClockFollower.js');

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
