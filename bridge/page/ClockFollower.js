// Holds the buffer where it just covers the network's jitter, and follows the difference
// between the computer's clock and the phone's. The clocks' difference is fed forward: a
// least-squares line through the last minute of arrivals (stream frames against the output's
// clock, the earliest of every two seconds, the median of their slopes) gives the rate the
// stream really comes at. The rest is a proportional-integral loop
// on the buffer's low point (how much was still buffered just before each packet came, the
// least of it over the last few seconds) against its goal. The step changes by a little per
// chunk, within +-0.5% in all, so a correction is never heard. A backlog far above the goal
// (after the phone stalled) is cut at once instead of being played off slowly.
//
// How late packets come (against the earliest of the last seconds) is learned as the jitter
// buffer of the player does: the worst lateness lately, taken at once, held a minute
// (holdSeconds), then forgotten slowly. A TCP stream held up by a retransmission, or a page whose thread was kept
// busy, delivers late and then all at once: the buffer is held that much higher, and the low
// point is read as if each packet had come on time, so a late one does not count twice.
(function (root) {
    'use strict';

    const baselineSeconds = 10;    // lateness is measured against the earliest of these
    const forgetAboveMs = 1000;

    class ClockFollower {
        constructor (options = {}) {
            this.safetyMs = options.safetyMs ?? 5;          // kept above the last moment to schedule
            this.windowSeconds = options.windowSeconds ?? 1;
            this.windows = options.windows ?? 4;            // the low point looks back this many windows
            this.maxCorrection = options.maxCorrection ?? 0.005;
            this.cutAboveMs = options.cutAboveMs ?? 60;
            this.holdSeconds = options.holdSeconds ?? 60;           // the worst lateness is kept this long
            this.forgetMsPerSecond = options.forgetMsPerSecond ?? 2;  // slower than the loop follows without a cut
            this.jitter = new root.HeldPeak (this.holdSeconds, this.forgetMsPerSecond);
            this.reset();
        }

        reset () {
            this.current = Infinity;
            this.windowStart = null;
            this.lows = [];
            this.integral = 0;
            this.ratio = 1;
            this.goal = 1;
            this.arrivals = [];
            this.feedForward = 1;
            this.earliest = [];         // per second of the last few: { second, lateness }
        }

        /** The worst lateness lately (ms). */
        get jitterMs () {
            return this.jitter.value;
        }

        /** How late (ms) a packet came against the earliest arrival of the last seconds, and the
            worst of it lately (jitterMs). now: the output's time (s). Far longer is no jitter but
            the network or the phone gone for a while: that starts anew and teaches nothing. */
        lateness (position, now, rate) {
            const raw = 1000 * (now - position / rate);
            const second = Math.floor (now);
            const last = this.earliest[this.earliest.length - 1];
            if (last !== undefined && last.second === second)
                last.lateness = Math.min (last.lateness, raw);
            else
                this.earliest.push ({ second, lateness: raw });
            while (this.earliest.length > 0 && this.earliest[0].second < second - baselineSeconds)
                this.earliest.shift();
            const late = Math.max (0, raw - Math.min (...this.earliest.map (e => e.lateness)));
            if (late >= forgetAboveMs)
                return 0;
            this.jitter.add (late, now);
            return late;
        }

        /** A packet's arrival: the stream frame it ends at, the output's time (s), the stream's rate.
            Each two seconds keep their earliest arrival (against the stream's own timeline), so
            that packets held up on the way, or by a busy page, do not bend the line. */
        arrival (position, now, rate) {
            const lateness = now - position / rate;
            const bucket = Math.floor (now / 2);
            const last = this.arrivals[this.arrivals.length - 1];

            if (last !== undefined && last.bucket === bucket) {
                if (lateness < last.lateness)
                    Object.assign (last, { t: now, p: position, lateness });
                return;
            }

            this.arrivals.push ({ bucket, t: now, p: position, lateness });
            while (this.arrivals.length > 0 && now - this.arrivals[0].t > 60)
                this.arrivals.shift();

            // The bucket just closed is complete; the open one is not used. The slope is the
            // median of the slopes between every two buckets (Theil-Sen), so that a bucket where
            // everything came late at once (the page was stalled) does not bend it.
            const done = this.arrivals.slice (0, -1);
            if (done.length < 10)
                return;
            const slopes = [];
            for (let i = 0; i < done.length; ++i)
                for (let j = i + 1; j < done.length; ++j)
                    if (done[j].t - done[i].t > 1)
                        slopes.push ((done[j].p - done[i].p) / (done[j].t - done[i].t));
            if (slopes.length === 0)
                return;
            slopes.sort ((a, b) => a - b);
            const median = slopes[slopes.length >> 1];
            this.feedForward = Math.max (1 - 0.002, Math.min (1 + 0.002, median / rate));
        }

        /** Playback started again: what the buffer was before says nothing now. */
        restartLows () {
            this.current = Infinity;
            this.windowStart = null;
            this.lows = [];
        }

        /** The buffer (ms) just before a packet came, with its lateness added back (what it would
            have been had it come on time), at the output's time now (s). */
        observe (levelMs, now) {
            if (this.windowStart === null)
                this.windowStart = now;
            this.current = Math.min (this.current, levelMs);
        }

        /** The low point over the last windows, or null before the first window closed. */
        lowPoint () {
            return this.lows.length === 0 ? null : Math.min (...this.lows);
        }

        /** Once per chunk: the step's factor to use (above 1 plays the stream faster). reserveMs
            is the least that must stay buffered. Returns { ratio, cutMs }: cutMs > 0 asks to drop
            that much of the backlog now. */
        update (now, reserveMs) {
            let cutMs = 0;

            if (this.windowStart !== null && now - this.windowStart >= this.windowSeconds) {
                if (Number.isFinite (this.current))
                    this.lows.push (this.current);
                if (this.lows.length > this.windows)
                    this.lows.shift();
                this.current = Infinity;
                this.windowStart = now;

                const low = this.lowPoint();
                const error = low - (reserveMs + this.safetyMs);   // ms above the goal

                if (error > this.cutAboveMs) {
                    cutMs = error - this.safetyMs;
                    this.lows = this.lows.map (l => l - cutMs);
                } else {
                    // Coming too close is answered faster than having too much.
                    const gain = error < 0 ? 3 : 1;
                    this.integral += gain * error * 1.0e-6 * this.windowSeconds;
                    this.integral = Math.max (-0.002, Math.min (0.002, this.integral));
                    const correction = Math.max (-this.maxCorrection, Math.min (this.maxCorrection, this.integral + gain * error * 5.0e-5));
                    this.goal = this.feedForward + correction;
                }
            }

            // Glide toward the goal: at most 20 ppm a chunk.
            const stepLimit = 2.0e-5;
            this.ratio += Math.max (-stepLimit, Math.min (stepLimit, this.goal - this.ratio));
            return { ratio: this.ratio, cutMs };
        }

        /** The clocks' difference as followed so far, parts per million. */
        driftPpm () {
            return (this.feedForward - 1) * 1.0e6;
        }
    }

    root.ClockFollower = ClockFollower;
}) (typeof module !== 'undefined' ? Object.assign (module.exports, require ('./HeldPeak.js')) : (window.Tessivo = window.Tessivo || {}));
