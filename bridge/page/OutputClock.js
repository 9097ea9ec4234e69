// The output's clock as the page can trust it in every engine. An AudioContext's currentTime is
// the one clock every engine moves, but in strides (a render quantum, or several at once while
// the output wakes up: 72 ms in WebKit at first); its getOutputTimestamp() and outputLatency mean
// different things from engine to engine:
//   Chromium   contextTime is heard at performanceTime (base and output latency behind
//              currentTime); outputLatency counts the device
//   Firefox    contextTime is outputLatency behind currentTime, but performanceTime is just as far
//              behind now: taken as it is, the output would seem to have no latency
//   WebKitGTK  performanceTime runs ahead of performance.now() by about 1000 x contextTime;
//              outputLatency is 0 and the GStreamer output's own buffer is nowhere to be read
//   iPhone     no outputLatency; the timestamp comes from the device's own render times
// Desktop Firefox is not asked at all: its outputLatency and getOutputTimestamp() ask its audio
// process (a round trip) while holding its audio graph's lock, and the first such question,
// when the output's callback runs at that moment, deadlocks the page's thread for good (one
// start in five here); Firefox on Android plays without that process.
// So the page reads currentTime against performance.now() itself: the earliest sighting of each
// stride is where the clock was then, and a line through the earliest sightings of the last
// seconds gives the clock between its strides (and its pace against the page's clock). A
// timestamp is used only where it is sane, for how far behind currentTime the speaker is; where
// an engine says nothing of its output, its buffer is taken to be unknownOutputMs.
(function (root) {
    'use strict';

    const bucketMs = 250;              // the earliest sighting of each
    const lineSeconds = 4;             // the line through the last of them
    const paceSeconds = 3;             // the least span that tells the clock's pace
    const sleepAboveMs = 1000;
    const nearMs = 20;                 // the page looking at the clock this often sees its strides
    const wokenMs = 150;               // the clock's first moments: its jumps in them (WebKitGTK's two of
    const startJumpAbove = 2;          // 64 ms as its sink fills, over twice its usual strides) are not what
                                       // it moves in from then on
    const firefoxOutputMs = 30;        // what desktop Firefox's output holds as it reports it (not asked)

    class OutputClock {
        /** options.unknownOutputMs: the output's own buffer where the engine tells nothing of it
            (no outputLatency, no sane timestamp): what WebKitGTK's GStreamer output holds;
            options.asksOutput: false where the engine must not be asked (forEngine). */
        constructor (options = {}) {
            this.unknownOutputMs = options.unknownOutputMs ?? 70;
            this.asksOutput = options.asksOutput ?? true;
            this.strides = new root.HeldPeak (options.holdSeconds ?? 60, options.forgetMsPerSecond ?? 2);
            this.reset();
        }

        /** The options for the engine a user agent names: desktop Firefox is not asked. */
        static forEngine (userAgent = '') {
            return /Firefox\//.test (userAgent) && ! /Android/.test (userAgent) ? { asksOutput: false, unknownOutputMs: firefoxOutputMs } : {};
        }

        /** A new context, or one that ran again after a stop: what was seen says nothing now. */
        reset () {
            this.last = null;             // the last currentTime seen
            this.buckets = [];            // { key, wall, time }: the earliest sighting in each bucket
            this.firstMoveMs = null;      // when the clock was first seen to move
            this.woken = false;           // past its first moments
            this.earlyStrides = [];       // the strides seen in them
            this.pace = 1;                // context seconds per second of performance.now()
            this.delays = [];             // recent readings of how far behind currentTime the speaker is (ms)
            this.strides.reset();
        }

        /** Each turn of the page: the context's currentTime (s) and performance.now() (ms). */
        observe (contextTime, nowMs) {
            if (this.last !== null && contextTime === this.last.time)
                return;
            if (this.last !== null && contextTime < this.last.time) {
                this.reset();   // a clock going back: another context
            }
            if (this.last !== null) {
                const stride = 1000 * (contextTime - this.last.time), looked = nowMs - this.last.wall;
                if (stride > sleepAboveMs) {
                    this.buckets = [];   // slept: the line starts anew from here
                } else {
                    // A jump seen from close by is the clock's stride; as far as the page was away
                    // for as long is the page's own stall (counted by the player as such).
                    if (looked <= Math.max (stride / 2, nearMs)) {
                        this.strides.add (stride, nowMs / 1000);
                        if (! this.woken)
                            this.earlyStrides.push (stride);
                    }
                    if (this.firstMoveMs === null)
                        this.firstMoveMs = nowMs;
                }
            }
            this.last = { time: contextTime, wall: nowMs };
            // Awake: of its first strides, those far above its usual ones were its start.
            if (! this.woken && this.firstMoveMs !== null && nowMs - this.firstMoveMs >= wokenMs) {
                this.woken = true;
                const early = this.earlyStrides.sort ((a, b) => a - b);
                const usual = early.filter ((x) => x <= startJumpAbove * early[early.length >> 1]);
                this.strides.reset();
                if (usual.length > 0)
                    this.strides.add (usual[usual.length - 1], nowMs / 1000);
            }

            const key = Math.floor (nowMs / bucketMs);
            const b = this.buckets[this.buckets.length - 1];
            // Seen just after it moved, the clock is where it says: the least lag behind the line.
            if (b !== undefined && b.key === key) {
                if (nowMs - 1000 * contextTime / this.pace < b.wall - 1000 * b.time / this.pace)
                    Object.assign (b, { wall: nowMs, time: contextTime });
            } else {
                this.buckets.push ({ key, wall: nowMs, time: contextTime });
            }
            while (this.buckets.length > 0 && this.buckets[0].wall < nowMs - 1000 * lineSeconds)
                this.buckets.shift();

            const first = this.buckets[0], newest = this.buckets[this.buckets.length - 1];
            if (newest.wall - first.wall >= 1000 * paceSeconds - bucketMs) {
                // The pace between the earliest sightings at either end (each within a stride).
                const early = this.buckets.slice (0, 2).reduce ((a, c) => (c.wall - 1000 * c.time < a.wall - 1000 * a.time ? c : a));
                const late = this.buckets.slice (-2).reduce ((a, c) => (c.wall - 1000 * c.time < a.wall - 1000 * a.time ? c : a));
                if (late.wall > early.wall)
                    this.pace = 1000 * (late.time - early.time) / (late.wall - early.wall);
            }
        }

        /** How long (ms) the clock has been seen moving. */
        runningMs (nowMs) {
            return this.firstMoveMs === null ? 0 : nowMs - this.firstMoveMs;
        }

        /** The largest stride (ms) the clock moved in lately. */
        get strideMs () {
            return this.strides.value;
        }

        /** What the start taught about strides is let go (it is only forgotten slowly from here). */
        release () {
            this.strides.release();
        }

        /** The context's time (s) at performance time nowMs, between its strides. */
        timeAt (nowMs) {
            if (this.last === null)
                return 0;
            let offset = Infinity;   // performance time of context time 0, from the earliest sightings
            for (const b of this.buckets)
                offset = Math.min (offset, b.wall - 1000 * b.time / this.pace);
            // Never past the next stride: a clock that stopped (suspended) is not followed further.
            const most = this.last.time + (this.strideMs + 20) / 1000;
            return Math.min (most, Math.max (this.last.time, (nowMs - offset) * this.pace / 1000));
        }

        /** Performance time (ms) at which the context renders context time t (s). */
        wallAt (t, nowMs) {
            return nowMs + 1000 * (t - this.timeAt (nowMs)) / this.pace;
        }

        /** How far (ms) the speaker is behind what the context renders, from what the context
            tells that can be trusted. context: the AudioContext; nowMs: performance.now(). */
        outputDelayMs (context, nowMs) {
            const finite = (x) => typeof x === 'number' && Number.isFinite (x);
            const base = finite (context.baseLatency) && context.baseLatency >= 0 && context.baseLatency < 1 ? 1000 * context.baseLatency : 0;
            if (! this.asksOutput)
                return base + this.unknownOutputMs;
            const reported = finite (context.outputLatency) && context.outputLatency > 0 && context.outputLatency < 1 ? 1000 * context.outputLatency : null;

            // A timestamp: the context time that is heard at a performance time. Sane only when
            // it lies just before now and behind what was rendered.
            let stamped = null;
            if (typeof context.getOutputTimestamp === 'function' && this.last !== null) {
                const s = context.getOutputTimestamp();
                if (finite (s.performanceTime) && finite (s.contextTime) && s.performanceTime > 0 && s.contextTime > 0
                    && s.performanceTime <= nowMs + 5 && s.performanceTime > nowMs - 1000
                    && s.contextTime <= context.currentTime + 0.005 && s.contextTime > context.currentTime - 1) {
                    const delay = 1000 * (this.timeAt (s.performanceTime) - s.contextTime);
                    if (delay >= 0 && delay < 1000) {
                        this.delays.push (delay);
                        if (this.delays.length > 31)
                            this.delays.shift();
                    }
                }
                if (this.delays.length > 0) {
                    const sorted = [...this.delays].sort ((a, b) => a - b);
                    stamped = sorted[sorted.length >> 1];
                }
            }

            if (reported !== null)
                return Math.max (stamped ?? 0, base + reported);
            if (stamped !== null && stamped > base + 1)
                return stamped;
            return base + this.unknownOutputMs;
        }
    }

    root.OutputClock = OutputClock;
}) (typeof module !== 'undefined' ? Object.assign (module.exports, require ('./HeldPeak.js')) : (window.Tessivo = window.Tessivo || {}));
