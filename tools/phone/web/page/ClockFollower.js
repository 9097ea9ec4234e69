// Holds the buffer where it just covers the network's jitter, and follows the difference
// between the computer's clock and the phone's. The measure is the buffer's low point: how
// much was still buffered just before each packet came, the least of it over the last few
// seconds. A proportional-integral loop on its distance from the goal sets the playback step
// within +-0.5%, changed a little per chunk, so a correction is never heard; the integral
// settles on the clocks' difference. A backlog far above the goal (after the phone stalled)
// is cut at once instead of being played off slowly.
(function (root) {
    'use strict';

    class ClockFollower {
        constructor (options = {}) {
            this.safetyMs = options.safetyMs ?? 5;          // kept above the last moment to schedule
            this.windowSeconds = options.windowSeconds ?? 1;
            this.windows = options.windows ?? 4;            // the low point looks back this many windows
            this.maxCorrection = options.maxCorrection ?? 0.005;
            this.cutAboveMs = options.cutAboveMs ?? 60;
            this.reset();
        }

        reset () {
            this.current = Infinity;
            this.windowStart = null;
            this.lows = [];
            this.integral = 0;
            this.ratio = 1;
            this.goal = 1;
        }

        /** The buffer (ms) just before a packet came, at time now (s). */
        observe (levelMs, now) {
            if (this.windowStart === null)
                this.windowStart = now;
            this.current = Math.min (this.current, levelMs);
        }

        /** The low point over the last windows, or null before the first window closed. */
        lowPoint () {
            return this.lows.length === 0 ? null : Math.min (...this.lows);
        }

        /** Once per chunk: the step's factor to use (above 1 plays the stream faster). criticalMs
            is the least that must stay scheduled ahead. Returns { ratio, cutMs }: cutMs > 0 asks
            to drop that much of the backlog now. */
        update (now, criticalMs) {
            let cutMs = 0;

            if (this.windowStart !== null && now - this.windowStart >= this.windowSeconds) {
                if (Number.isFinite (this.current))
                    this.lows.push (this.current);
                if (this.lows.length > this.windows)
                    this.lows.shift();
                this.current = Infinity;
                this.windowStart = now;

                const low = this.lowPoint();
                const error = low - (criticalMs + this.safetyMs);   // ms above the goal

                if (error > this.cutAboveMs) {
                    cutMs = error - this.safetyMs;
                    this.lows = this.lows.map (l => l - cutMs);
                } else {
                    // Coming too close is answered faster than having too much.
                    const gain = error < 0 ? 3 : 1;
                    this.integral += gain * error * 2.0e-6 * this.windowSeconds;
                    this.integral = Math.max (-this.maxCorrection, Math.min (this.maxCorrection, this.integral));
                    this.goal = 1 + Math.max (-this.maxCorrection, Math.min (this.maxCorrection, this.integral + gain * error * 5.0e-5));
                }
            }

            // Glide toward the goal: at most 20 ppm a chunk.
            const stepLimit = 2.0e-5;
            this.ratio += Math.max (-stepLimit, Math.min (stepLimit, this.goal - this.ratio));
            return { ratio: this.ratio, cutMs };
        }

        /** The clocks' difference as followed so far, parts per million. */
        driftPpm () {
            return this.integral * 1.0e6;
        }
    }

    root.ClockFollower = ClockFollower;
}) (typeof module !== 'undefined' ? module.exports : (window.Tessivo = window.Tessivo || {}));
