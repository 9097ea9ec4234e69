// The page's player in simulated time (tests/bridge/PageSimulation.mjs): ten minutes on each kind
// of link and phone, every sample that reached the "speaker" checked against the ramp.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { simulate, judge } from './PageSimulation.mjs';

const tenMinutes = 600;
const webKitGtk = { name: 'an output like WebKitGTK\'s', delayMs: 3, jitterMs: 4, outputRate: 44100, stride: 128, startJumps: [2822, 2822],
                    playingStride: 529, stamps: 'ahead', reportsLatency: false, outputLatencyMs: 70, latencyMs: 120 };   // the output's own buffer as the page takes it there
const cases = [
    { name: 'a clean link', delayMs: 2, jitterMs: 2 },
    { name: 'Wi-Fi-like jitter', delayMs: 5, jitterMs: 8 },
    { name: 'the computer 200 ppm fast', delayMs: 3, jitterMs: 4, driftPpm: 200 },
    { name: 'the computer 200 ppm slow, the phone at 44.1 kHz', delayMs: 3, jitterMs: 4, driftPpm: -200, outputRate: 44100, stride: 441 },
    { name: 'a phone whose output moves in 20 ms strides', delayMs: 3, jitterMs: 4, stride: 960 },
    // WebKitGTK's output: 3 ms strides while idle; as something starts to play its clock jumps
    // 64 ms ahead twice (its sink filling), then moves in 12 ms strides; a timestamp that runs
    // ahead of the page's clock, no outputLatency, at 44.1 kHz.
    webKitGtk,
    { name: 'an output that moves in 64 ms strides while it plays', delayMs: 3, jitterMs: 4, outputRate: 44100, stride: 128, playingStride: 2822,
      stamps: 'ahead', reportsLatency: false, outputLatencyMs: 70, latencyMs: 190 },
    // Bluetooth headphones switching profile under a context that keeps its rate: the device
    // plays its frames at 44.1 kHz for a context that says 48. Right pitch means the stream
    // stepped through that much faster: from a few seconds on, once the clock's pace is known.
    { name: 'a device playing the context\'s frames at 44.1 kHz where it says 48', delayMs: 3, jitterMs: 4, pace: 44100 / 48000, judgeFromSeconds: 5,
      driftToleranceppm: 2000 },   // what the pace's first reading missed, the clock follower takes up
];

for (const c of cases) {
    test (`no gap in ten minutes: ${c.name}`, () => {
        const o = { seconds: tenMinutes, seed: 7, ...c };
        const result = simulate (o);
        const j = judge (result, o);
        const s = result.stats;
        const summary = JSON.stringify ({ ...j, lost: s.lost, underruns: s.underruns, cuts: s.cuts, bufferMs: s.bufferMs, goalMs: s.goalMs, driftPpm: s.driftPpm });
        assert.equal (j.glitches, 0, summary);
        assert.equal (result.lateFrames, 0, summary);
        assert.ok (Math.abs (s.driftPpm - (c.driftPpm ?? 0)) < (c.driftToleranceppm ?? 30), summary);
        // From the packet's making to the speaker, the device's own included.
        assert.ok (j.latencyMs < (c.latencyMs ?? 80), summary);
        // What the page shows is that.
        assert.ok (Math.abs (s.latencyMs - j.latencyMs) < Math.max (10, 0.1 * j.latencyMs), summary + ` shown ${s.latencyMs}`);
    });
}

test ('WebKitGTK\'s start: its clock\'s jumps as its sink fills are not held against the buffer', () => {
    // 20 s in, the buffer is what its 12 ms strides need, not its start's 64 ms (held a minute,
    // that would be some 40 ms more).
    const o = { ...webKitGtk, seconds: 20, seed: 7 };
    const result = simulate (o);
    const j = judge (result, o);
    const summary = JSON.stringify ({ ...j, underruns: result.stats.underruns, goalMs: result.stats.goalMs, strideMs: result.stats.strideMs });
    assert.equal (j.glitches, 0, summary);
    assert.ok (result.stats.strideMs < 20, summary);
    assert.ok (result.stats.goalMs < 50, summary);
});

test ('a page that is kept busy now and then learns to outlast it', () => {
    const o = { seconds: tenMinutes, seed: 3, delayMs: 3, jitterMs: 4, stallEverySeconds: 10, stallMs: 40 };
    const result = simulate (o);
    const j = judge (result, o);
    const summary = JSON.stringify ({ ...j, underruns: result.stats.underruns, goalMs: result.stats.goalMs });
    assert.ok (result.stats.underruns <= 2, summary);   // the first stalls teach it
    assert.ok (j.glitches <= 10, summary);   // each: the stall itself, and a cut of what piled up meanwhile
    assert.ok (result.stats.goalMs > 45, summary);
});

// A slow phone: its page's thread kept from running for 50 to 150 ms every 2 to 6 s; and a
// TCP stream held up for 100 to 400 ms every 2.5 to 7.5 s. The first of them teach the page
// (a break each at most, where an underrun's silence and its start again count as two), then
// it plays through them: its buffer rises to cover them, and comes back down once they stop.
const rough = [
    { name: 'a slow phone whose thread stalls', stallEverySeconds: 4, stallMs: [50, 150], breaks: 4, latencyMs: 300 },
    { name: 'a TCP stream held up by retransmissions', holdEverySeconds: 5, holdMs: [100, 400], breaks: 4, latencyMs: 600 },
];

for (const c of rough) {
    test (`rides through: ${c.name}`, () => {
        const o = { seconds: tenMinutes, seed: 5, delayMs: 3, jitterMs: 4, ...c };
        const result = simulate (o);
        const j = judge (result, o);
        const s = result.stats;
        const summary = JSON.stringify ({ ...j, lost: s.lost, underruns: s.underruns, cuts: s.cuts, bufferMs: s.bufferMs, goalMs: s.goalMs });
        assert.ok (j.glitches <= c.breaks, summary);
        assert.ok (j.breaksAt.every ((t) => t < 30), summary);
        assert.equal (result.lateFrames, 0, summary);
        assert.ok (j.latencyMs < c.latencyMs, summary);
    });
}

test ('after the stalls stop, the buffer comes back down slowly, without a break', () => {
    const o = { seconds: 300, seed: 5, delayMs: 3, jitterMs: 4, holdEverySeconds: 5, holdMs: [100, 400], holdsUntilSeconds: 60 };
    const result = simulate (o);
    const j = judge (result, o);
    const s = result.stats;
    const summary = JSON.stringify ({ ...j, underruns: s.underruns, cuts: s.cuts, bufferMs: s.bufferMs, goalMs: s.goalMs });
    assert.ok (j.latencyMs < 150, summary);
    assert.ok (j.glitches <= 4, summary);
});
