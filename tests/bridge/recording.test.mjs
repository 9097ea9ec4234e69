// The browser recorder's recording (tests/bridge/Recording.mjs): samples placed by the output frame
// they were rendered at, whatever order they came in, what the recorder missed written as NaN,
// and each block's time from the anchors.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { Recording } from './Recording.mjs';

const drained = (runs, anchors) => {
    const samples = Float32Array.from (runs.flatMap (([frame, length]) => Array.from ({ length }, (_, i) => frame + i)));
    return { rate: 48000, runs, anchors, samples: Buffer.from (samples.buffer).toString ('base64') };
};

test ('a recording is laid out by output frame, unheard frames as NaN', () => {
    const r = new Recording();
    // A quantum missed at 1000, and a stretch that came before the one it follows.
    r.add (drained ([[872, 128], [1128, 3968]], [[872, 500]]));
    r.add (drained ([[9192, 4096], [5096, 4096]], [[9192, 500 + 8320 / 48], [5096, 500 + 4224 / 48]]));
    const { first, samples } = r.timeline();
    assert.equal (first, 872);
    assert.equal (samples.length, 9192 + 4096 - 872);
    assert.equal (r.unheard(), 128);
    for (let i = 0; i < samples.length; ++i) {
        const frame = first + i;
        if (frame >= 1000 && frame < 1128)
            assert.ok (Number.isNaN (samples[i]));
        else
            assert.equal (samples[i], frame);
    }

    const file = path.join (fs.mkdtempSync (path.join (os.tmpdir(), 'tessivo-recording-')), 'capture.bin');
    r.write (file);
    const bytes = fs.readFileSync (file);
    assert.equal (bytes.readDoubleLE (0), 48000);
    const blocks = Number (bytes.readBigUInt64LE (8));
    assert.equal (blocks, Math.ceil (samples.length / 4096));
    for (let b = 0; b < blocks; ++b) {
        assert.equal (Number (bytes.readBigUInt64LE (16 + b * 16)), b * 4096);
        // Every anchor lies on one line: 500 ms at frame 872, the output's rate on.
        assert.ok (Math.abs (bytes.readDoubleLE (24 + b * 16) - (500 + b * 4096 / 48)) < 1e-9);
    }
    assert.equal (Number (bytes.readBigUInt64LE (16 + blocks * 16)), samples.length);
    fs.rmSync (path.dirname (file), { recursive: true });
});
