// The window's Quality and Mode, as a browser hears them: for each choice the built bundle in the
// headless host, browser mode and the choice clicked in its window (--click-quality,
// --click-mode), Debian's Chromium on a phone's address of its own opening the link the host read
// back from the QR code. What the page's player is given (the page's input, after the message's
// form is decoded, Opus by the page's WebAssembly decoder) is taken for a few seconds and checked
// against what the host fed: Lossless the ramp bit for bit, Normal within a 16-bit step and its
// dither, Mono exactly the fold of the ramp's channels, Low (fed steady tones, which a lossy codec
// keeps where it filters the near-DC ramp away) decoded and found in the tones at one lag, which
// puts its packets where the host fed their input, as Lossless's are, to within half the codec's
// delay (the server's stamps take the delay off; the host's block log says when it fed what). Then
// Listen, and the player plays it; the line the page shows, and a picture of it
// (out/web/selectors-*.png).
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import * as h from './harness.mjs';

const work = fs.mkdtempSync (path.join (os.tmpdir(), 'tessivo-selectors-'));
const pictures = h.outFolder ('web');
const rate = 48000;
const captureMs = 3000;
let network, browser;

before (async () => {
    network = h.phoneNetwork();
    browser = await h.launchBrowser (network.chromium);
});

after (async () => {
    await browser?.close();
    network?.remove();
    fs.rmSync (work, { recursive: true, force: true });
});

/** The plug-in in the headless host, switched to the browser and the choice clicked in its
    window; runs until stopped. */
async function startHost (quality, mode, signal, blockLog) {
    const host = new h.Tool (h.paths.host, ['run', h.paths.bundle, '--realtime', '--browser-mode', `--signal=${signal}`, '--block=240',
                                            `--rate=${rate}`, `--click-quality=${quality}`, `--click-mode=${mode}`, `--block-log=${blockLog}`,
                                            '--until-input-ends']);
    await host.waitForLine (new RegExp (`^click-quality: ${quality}$`), 60000);
    await host.waitForLine (new RegExp (`^click-mode: ${mode}$`), 60000);
    const line = await host.waitForLine (/^browser link: /, 60000);
    host.url = line.replace ('browser link: ', '').trim();
    return host;
}

/** The page's input for captureMs: every message as its player was given it. */
async function capture (page) {
    await page.evaluate (() => {
        const reader = window.tessivo.messages, read = reader.read.bind (reader);
        const taken = window.tessivoInput = [];
        reader.read = (buffer, nowMs) => {
            const message = read (buffer, nowMs);
            if (message !== null)
                taken.push ({ header: message.header, layout: new DataView (buffer).getUint8 (1), samples: Float32Array.from (message.samples) });
            return message;
        };
    });
    await h.sleep (captureMs);
    const messages = await page.evaluate (() => window.tessivoInput.splice (0).map (m => {
        const bytes = new Uint8Array (m.samples.buffer);
        let binary = '';
        for (let i = 0; i < bytes.length; i += 8192)
            binary += String.fromCharCode.apply (null, bytes.subarray (i, i + 8192));
        return { header: m.header, layout: m.layout, samples: btoa (binary) };
    }));
    return messages.map (m => {
        const bytes = Buffer.from (m.samples, 'base64');
        return { ...m, samples: new Float32Array (bytes.buffer, bytes.byteOffset, bytes.length / 4) };
    });
}

/** Messages of one epoch, in order, without a gap: the stream as one run of frames. */
function oneRun (messages) {
    const epoch = messages[messages.length - 1].header.epoch;
    const run = messages.filter (m => m.header.epoch === epoch).sort ((a, b) => a.header.position - b.header.position);
    for (let i = 1; i < run.length; ++i)
        assert.equal (run[i].header.position, run[i - 1].header.position + run[i - 1].header.frames, 'a gap in the positions');
    return run;
}

// The numbered ramp (testkit/TestSignal.h), its period and steps.
const ramp = (frame, channel) => Math.fround ((frame % (1 << 22) * 2 + channel) / 16777216);
const twoPi = 2 * Math.PI;
const toneTable = [0, 1].map (channel => Float64Array.from ({ length: rate }, (_, f) =>
    0.3 * Math.sin (twoPi * 997 * f / rate) + 0.2 * Math.sin (twoPi * (channel === 0 ? 1499 : 2503) * f / rate)));
const tones = (frame, channel) => toneTable[channel][((frame % rate) + rate) % rate];

/** When the host fed a frame (monotonic ms, from its block log), interpolated between blocks. */
function feedClock (blockLog) {
    const blocks = fs.readFileSync (blockLog, 'utf8').trim().split ('\n').map (l => l.split (' ').map (Number));
    return (frame) => {
        let lo = 0, hi = blocks.length - 1;
        if (frame < blocks[0][0] || frame > blocks[hi][0])
            return NaN;
        while (hi - lo > 1) {
            const mid = (lo + hi) >> 1;
            if (blocks[mid][0] <= frame) lo = mid; else hi = mid;
        }
        const [f0, t0] = blocks[lo], [f1, t1] = blocks[hi];
        return t0 + (t1 - t0) * (frame - f0) / Math.max (1, f1 - f0);
    };
}

/** How much later than the host fed it the server says it had each message's last frame: the
    median over the run. inputFrame(m) names the host's frame that the message's last frame is. */
function stampLag (run, fedAt, inputFrame) {
    const lags = run.map (m => m.header.bridgeMs - fedAt (inputFrame (m))).filter (Number.isFinite).sort ((a, b) => a - b);
    return lags.length > run.length / 2 ? lags[lags.length >> 1] : NaN;   // NaN: frames the host never fed
}

const codecDelayMs = 312 / 48;   // Opus's look-ahead at 48 kHz, which the server's stamps take off
let losslessStampLagMs = null;

/** The ramp frame where the run begins, from its first sample (exact for the float forms). */
const firstFrame = (run, fold) => {
    const v = run[0].samples[0];
    return fold ? Math.round ((v * 33554432 - 1) / 4) : Math.round (v * 16777216 / 2);
};

const checks = {
    /** The ramp bit for bit. */
    lossless (run, fedAt) {
        const start = firstFrame (run, false);
        losslessStampLagMs = stampLag (run, fedAt, (m) => start + m.header.position - run[0].header.position + m.header.frames - 1);
        assert.ok (Number.isFinite (losslessStampLagMs), 'the ramp\'s frames are not in the host\'s block log');
        let checked = 0;
        for (const m of run)
            for (let i = 0; i < m.header.frames; ++i)
                for (let c = 0; c < 2; ++c, ++checked)
                    if (m.samples[i * 2 + c] !== ramp (start + m.header.position - run[0].header.position + i, c))
                        assert.fail (`sample ${i} of the message at ${m.header.position}, channel ${c}: ${m.samples[i * 2 + c]}`);
        return `${checked} samples bit for bit, stamped ${losslessStampLagMs.toFixed (2)} ms after the host fed them`;
    },

    /** Each sample within a 16-bit step of the ramp and half a step of rounding, on the 16-bit
        grid, its error the triangular dither's (no bias, a quarter of a step squared). */
    normal (run) {
        const step = 1 / 32768;
        // Where the run lies on the ramp: its first frame from the mean over everything.
        let sum = 0, n = 0;
        for (const m of run)
            for (let i = 0; i < m.header.frames; ++i)
                for (let c = 0; c < 2; ++c, ++n)
                    sum += (m.samples[i * 2 + c] * 16777216 - c) / 2 - (m.header.position - run[0].header.position + i);
        const start = Math.round (sum / n);
        let worst = 0, bias = 0, power = 0;
        for (const m of run)
            for (let i = 0; i < m.header.frames; ++i)
                for (let c = 0; c < 2; ++c) {
                    const v = m.samples[i * 2 + c];
                    assert.equal (v * 32768, Math.round (v * 32768), 'a sample off the 16-bit grid');
                    const e = (v - ramp (start + m.header.position - run[0].header.position + i, c)) / step;
                    worst = Math.max (worst, Math.abs (e));
                    bias += e;
                    power += e * e;
                }
        assert.ok (worst <= 1.5 + 1e-3, `an error of ${worst} steps`);
        assert.ok (Math.abs (bias / n) < 0.05, `a bias of ${bias / n} steps`);
        assert.ok (Math.abs (power / n - 0.25) < 0.03, `an error power of ${power / n} steps squared`);
        return `${n} samples, worst ${worst.toFixed (3)} steps, bias ${(bias / n).toFixed (4)}, power ${(power / n).toFixed (3)} steps²`;
    },

    /** One channel, each sample exactly (left + right) / 2 of the ramp's frame. */
    mono (run) {
        assert.equal (run[0].header.channels, 1);
        const start = firstFrame (run, true);
        let checked = 0;
        for (const m of run)
            for (let i = 0; i < m.header.frames; ++i, ++checked) {
                const frame = start + m.header.position - run[0].header.position + i;
                const fold = Math.fround (Math.fround (ramp (frame, 0) + ramp (frame, 1)) * 0.5);
                if (m.samples[i] !== fold)
                    assert.fail (`frame ${i} of the message at ${m.header.position}: ${m.samples[i]}, not ${fold}`);
            }
        return `${checked} frames, each the fold of the ramp's two channels`;
    },

    /** Opus, decoded in the page: 10 ms packets at 48 kHz that are the tones at one lag, which
        puts each packet where the host fed its input, the codec's delay taken off. */
    low (run, fedAt) {
        assert.equal (run[0].header.frames, 480);
        // Past the first packets, where a decoder that joined the stream mid-way settles.
        const decoded = [];
        for (const m of run.slice (10))
            for (let i = 0; i < m.header.frames; ++i)
                decoded.push ([m.header.position + i, m.samples[i * 2], m.samples[i * 2 + 1]]);
        assert.ok (decoded.length > rate, `only ${decoded.length} frames decoded`);

        // The lag within the tones' one-second period where the first tenth of a second fits best.
        const probe = decoded.slice (0, 4800);
        let bestLag = 0, best = -Infinity;
        for (let lag = 0; lag < rate; ++lag) {
            let dot = 0;
            for (let k = 0; k < probe.length; k += 4)
                dot += probe[k][1] * tones (probe[k][0] + lag, 0) + probe[k][2] * tones (probe[k][0] + lag, 1);
            if (dot > best) {
                best = dot;
                bestLag = lag;
            }
        }

        // Every tenth of a second after it at that same lag: the tones again, with the codec's noise.
        let worstDb = Infinity;
        for (let from = 0; from + 4800 <= decoded.length; from += 4800) {
            let signal = 0, noise = 0;
            for (let k = from; k < from + 4800; ++k)
                for (let c = 0; c < 2; ++c) {
                    const want = tones (decoded[k][0] + bestLag, c), got = decoded[k][1 + c];
                    signal += want * want;
                    noise += (got - want) * (got - want);
                }
            worstDb = Math.min (worstDb, 10 * Math.log10 (signal / noise));
        }
        assert.ok (worstDb > 15, `a tenth of a second only ${worstDb.toFixed (1)} dB above the codec's noise`);

        // The tones repeat every second: of the seconds the lag may be off by, the one that puts
        // the stamps nearest to when the host fed the input; then as near as Lossless's stamps.
        let lag = Infinity;
        for (let k = 0; k < 600; ++k) {
            const candidate = stampLag (run.slice (10), (f) => fedAt (f), (m) => m.header.position + m.header.frames - 1 + bestLag + k * rate);
            if (Math.abs (candidate) < Math.abs (lag))
                lag = candidate;
        }
        assert.ok (Number.isFinite (lag), 'the tones\' frames are not in the host\'s block log');
        // A sanitizer's build stalls at random: there the stamps are only printed.
        if (losslessStampLagMs !== null && ! h.sanitized)
            assert.ok (Math.abs (lag - losslessStampLagMs) < codecDelayMs / 2,
                       `stamped ${lag.toFixed (2)} ms after the host fed the input, Lossless ${losslessStampLagMs.toFixed (2)} ms`);
        return `${decoded.length} frames at one lag, the worst tenth of a second ${worstDb.toFixed (1)} dB above the codec's noise, `
             + `stamped ${lag.toFixed (2)} ms after the host fed the input (Lossless ${losslessStampLagMs?.toFixed (2)} ms)`;
    }
};

const cases = [
    { quality: 'Lossless', mode: 'Stereo', signal: 'ramp', check: 'lossless', line: 'Lossless · 48 kHz · stereo', layout: 1 },
    { quality: 'Normal', mode: 'Stereo', signal: 'ramp', check: 'normal', line: 'Normal · 48 kHz · stereo', layout: 2 },
    { quality: 'Lossless', mode: 'Mono', signal: 'ramp', check: 'mono', line: 'Lossless · 48 kHz · mono', layout: 1 },
    { quality: 'Low', mode: 'Stereo', signal: 'tones', check: 'low', line: 'Low · 48 kHz · stereo', layout: 3 }
];

for (const c of cases) {
    test (`${c.quality}, ${c.mode}: ${c.check === 'low' ? 'decoded in the page and traced to the tones' : 'traced to the ramp'}`, async () => {
        const blockLog = path.join (work, `blocks-${c.check}.log`);
        const host = await startHost (c.quality, c.mode, c.signal, blockLog);
        try {
            const page = await h.openPage (browser, host.url);
            await h.waitForStats (page, (s) => s.received > 20 && s.format !== '', 20000);
            const messages = await capture (page);
            assert.ok (messages.length > 0, 'nothing reached the page\'s player');
            assert.deepEqual ([...new Set (messages.map (m => m.layout))], [c.layout]);

            const run = oneRun (messages);
            const verdict = checks[c.check] (run, feedClock (blockLog));

            // And the player plays it.
            await page.tap ('#play');
            await h.waitForStats (page, (s) => s.state === 'playing', 20000);

            const shown = await page.textContent ('#format');
            assert.match (shown, new RegExp (`^${c.line} · \\d+ kbit/s$`));
            await page.screenshot ({ path: path.join (pictures, `selectors-${c.quality.toLowerCase()}-${c.mode.toLowerCase()}.png`) });
            console.log (`# ${c.quality}, ${c.mode}: ${verdict}; the page shows "${shown}"`);
            assert.deepEqual (page.errors, []);
            await page.context().close();
        } finally {
            await host.stop();
        }
    });
}
