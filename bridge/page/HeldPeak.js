// The worst of something lately, as a jitter buffer keeps it: a new worst is taken at once, the
// worst of the last holdSeconds is kept, and beyond that it is forgotten slowly (by so much a
// second), so that what depends on it comes back down gently rather than all at once.
(function (root) {
    'use strict';

    class HeldPeak {
        constructor (holdSeconds = 60, forgetPerSecond = 2) {
            this.holdSeconds = holdSeconds;
            this.forgetPerSecond = forgetPerSecond;
            this.reset();
        }

        reset () {
            this.seconds = [];     // { second, peak } of the last holdSeconds
            this.value = 0;
            this.at = null;
        }

        /** What was seen so far is held no longer: from here it is only forgotten slowly. */
        release () {
            this.seconds = [];
        }

        /** A value seen at time now (s). */
        add (value, now) {
            this.advance (now);
            const second = Math.floor (now);
            const last = this.seconds[this.seconds.length - 1];
            if (last !== undefined && last.second === second)
                last.peak = Math.max (last.peak, value);
            else
                this.seconds.push ({ second, peak: value });
            this.value = Math.max (this.value, value);
        }

        /** Lets time pass to now (s): what is older than the hold fades. */
        advance (now) {
            if (this.at !== null && now > this.at) {
                while (this.seconds.length > 0 && this.seconds[0].second < Math.floor (now) - this.holdSeconds)
                    this.seconds.shift();
                const held = this.seconds.reduce ((m, s) => Math.max (m, s.peak), 0);
                this.value = Math.max (held, this.value - this.forgetPerSecond * (now - this.at));
            }
            if (this.at === null || now > this.at)
                this.at = now;
            return this.value;
        }
    }

    root.HeldPeak = HeldPeak;
}) (typeof module !== 'undefined' ? module.exports : (window.Tessivo = window.Tessivo || {}));
