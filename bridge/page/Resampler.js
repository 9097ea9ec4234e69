// Converts the stream's rate to the phone's, with the clock follower's small corrections on top:
// 4-point cubic (Catmull-Rom) interpolation with its state carried across packets and chunks,
// so a change of step never breaks the waveform. A straight line passes through it unchanged.
(function (root) {
    'use strict';

    class Resampler {
        constructor () {
            this.reset();
        }

        reset () {
            this.history = [new Float32Array (4), new Float32Array (4)];   // per channel: x[-1] x[0] x[1] x[2]
            this.phase = 0;          // where the next output lies between x[0] and x[1]
            this.filled = 0;         // frames taken in since the reset
            this.packet = null;
            this.offset = 0;
            this.channels = 0;
        }

        /** Input frames that producing n outputs at step will take in (the caller checks they are there). */
        framesNeeded (n, step) {
            const shifts = Math.floor (this.phase + (n - 1) * step);
            return Math.max (0, shifts + Math.max (0, 3 - this.filled) - this.framesInHand());
        }

        /** The most outputs at step that ready input frames (beyond those in hand) can make. */
        framesProducible (ready, step) {
            const available = ready + this.framesInHand() - Math.max (0, 3 - this.filled);
            if (available < 0)
                return 0;
            let n = Math.max (0, Math.ceil ((available + 1 - this.phase) / step));
            while (n > 0 && this.framesNeeded (n, step) > ready)
                --n;
            return n;
        }

        framesInHand () {
            return this.packet === null ? 0 : (this.packet.length / this.channels) - this.offset;
        }

        /** The input frame (fractional) that the next output is read from, relative to the first taken in. */
        position () {
            return Math.max (0, this.filled - 3) + this.phase;
        }

        /** Fills left and right with n outputs, pulling packets from next() as it needs them;
            next returns { samples, channels } or null. Returns false when input ran short. */
        process (left, right, n, step, next) {
            for (let i = 0; i < n; ++i) {
                while (this.filled < 3 || this.phase >= 1) {
                    if (! this.pull (next))
                        return false;
                    if (this.filled > 3)
                        this.phase -= 1;
                }

                const t = this.phase;
                for (let c = 0; c < 2; ++c) {
                    const h = this.history[c];
                    const xm1 = h[0], x0 = h[1], x1 = h[2], x2 = h[3];
                    const y = x0 + 0.5 * t * (x1 - xm1 + t * (2 * xm1 - 5 * x0 + 4 * x1 - x2 + t * (3 * (x0 - x1) + x2 - xm1)));
                    (c === 0 ? left : right)[i] = y;
                }

                this.phase += step;
            }
            return true;
        }

        pull (next) {
            if (this.packet === null || this.offset * this.channels >= this.packet.length) {
                const p = next();
                if (p === null)
                    return false;
                this.packet = p.samples;
                this.channels = p.channels;
                this.offset = 0;
            }

            const base = this.offset * this.channels;
            const l = this.packet[base];
            const r = this.channels > 1 ? this.packet[base + 1] : l;
            ++this.offset;

            for (let c = 0; c < 2; ++c) {
                const h = this.history[c];
                h[0] = h[1]; h[1] = h[2]; h[2] = h[3];
                h[3] = c === 0 ? l : r;
                if (this.filled === 0)
                    h[0] = h[1] = h[2] = h[3];   // the first frame stands in for what came before
            }
            ++this.filled;
            return true;
        }
    }

    root.Resampler = Resampler;
}) (typeof module !== 'undefined' ? module.exports : (window.Tessivo = window.Tessivo || {}));
