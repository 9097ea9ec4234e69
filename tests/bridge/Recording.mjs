// What the page's recorder heard, placed by the output's own frame numbers. The recorder (a
// ScriptProcessor, the only recorder a page without a secure context has) does not hear every
// render quantum: Chromium skips its input for a quantum when the page's thread holds its buffer,
// and a late event reads a buffer already written again. Each recorded sample comes with the
// output frame it was rendered at (a counter on the recorder's second input), so what it missed
// is known: written as NaN, which tessivo-probe takes as unheard rather than as a break.
import fs from 'node:fs';

const blockFrames = 4096;

export class Recording {
    constructor () {
        this.runs = [];      // [output frame, Float32Array]
        this.anchors = [];   // [output frame, ms at the speaker on the bridge's clock]
        this.rate = 0;
    }

    /** One drain of the recorder: { rate, runs: [[frame, length]...], anchors: [[frame, ms]...],
        samples: the runs' samples one after the other, base64 }. */
    add (drained) {
        this.rate = drained.rate;
        const bytes = Buffer.from (drained.samples, 'base64');
        const samples = new Float32Array (bytes.buffer.slice (bytes.byteOffset, bytes.byteOffset + bytes.length));
        let at = 0;
        for (const [frame, length] of drained.runs) {
            this.runs.push ([frame, samples.subarray (at, at + length)]);
            at += length;
        }
        this.anchors.push (...drained.anchors);
    }

    /** The output's frames from the first heard to the last, NaN where nothing was heard. */
    timeline () {
        if (this.runs.length === 0)
            return { first: 0, samples: new Float32Array (0) };
        const first = Math.min (...this.runs.map (([f]) => f));
        const end = Math.max (...this.runs.map (([f, s]) => f + s.length));
        const samples = new Float32Array (end - first).fill (NaN);
        for (const [frame, run] of this.runs)
            samples.set (run, frame - first);
        return { first, samples };
    }

    /** How many of the output's frames the recorder did not hear. */
    unheard () {
        return this.timeline().samples.reduce ((n, v) => n + (Number.isNaN (v) ? 1 : 0), 0);
    }

    /** In tessivo-probe's capture layout: rate, blocks (index, ms), samples. */
    write (file) {
        const { first, samples } = this.timeline();
        const anchors = [...this.anchors].sort ((a, b) => a[0] - b[0]);
        this.anchors = anchors;
        const count = Math.ceil (samples.length / blockFrames);
        const head = Buffer.alloc (16 + count * 16 + 8);
        head.writeDoubleLE (this.rate, 0);
        head.writeBigUInt64LE (BigInt (count), 8);
        let a = 0;
        for (let i = 0; i < count; ++i) {
            const frame = first + i * blockFrames;
            while (a + 1 < anchors.length && anchors[a + 1][0] <= frame)
                ++a;
            head.writeBigUInt64LE (BigInt (i * blockFrames), 16 + i * 16);
            head.writeDoubleLE (anchors[a][1] + (frame - anchors[a][0]) * 1000 / this.rate, 24 + i * 16);
        }
        head.writeBigUInt64LE (BigInt (samples.length), 16 + count * 16);
        fs.writeFileSync (file, Buffer.concat ([head, Buffer.from (samples.buffer)]));
    }
}
