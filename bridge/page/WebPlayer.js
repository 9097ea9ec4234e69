// Plays the bridge's stream in the page. Runs without AudioWorklet, which a plain http:// page
// on the local network does not have (it is no secure context): the audio is resampled here
// into chunks, each an AudioBufferSourceNode started at an exact sample frame right after the
// one before. Everything ready is committed to the output up to the buffer's goal, so what
// plays next never waits for the page's thread: however seldom it runs, one turn schedules all
// that is due. The goal covers the longest the thread was lately kept from running and the
// latest packets lately (a stall of the page or of the TCP stream): it rises at once and comes
// back down slowly.
(function (root) {
    'use strict';

    const chunkFrames = 256;             // the least scheduled at once while there is time
    const maxChunkFrames = 2048;         // the most: fewer nodes for a slow phone's thread
    const tickMs = 10;
    const clockSeenMs = 300;             // the output's clock seen moving this long before the first start:
                                         // the strides it moves in as it wakes up are then known
    const paceMismatch = 0.01;           // an output clock this far off the page's: the device plays at another
                                         // rate than the context says (its rate changed under it)
    const sleepAboveMs = 1000;           // kept from running longer: the phone slept
    const headroom = 1.25;               // over the worst stall lately
    const resumeEveryMs = 400;           // tries to take the audio back while suspended
    const settleSeconds = 3;             // after the first start: what it taught is then let go

    const visible = () => typeof document === 'undefined' || document.visibilityState === 'visible';

    class WebPlayer {
        /** options.session: a ListenSession that takes the output to the speaker on the tap
            (without one the output goes straight to the context's destination). */
        constructor (url, onChange, options = {}) {
            this.url = url;
            this.onChange = onChange || (() => {});
            this.session = options.session || null;
            this.lastResumeTry = 0;
            this.store = new root.FrameStore();
            this.messages = new root.AudioMessageReader();   // the message's form, whichever the window chose
            this.resampler = new root.Resampler();
            this.clock = new root.ClockFollower();
            this.outputClock = new root.OutputClock (root.OutputClock.forEngine (typeof navigator === 'undefined' ? '' : navigator.userAgent));
            this.contextRate = 0;         // the context's rate the schedule was made for
            this.paceCorrection = 1;      // the output clock's pace, where it is off the page's clock
            this.delayMs = 0;             // from what the context renders to the speaker
            this.context = null;
            this.output = null;
            this.socket = null;
            this.retryMs = 500;
            this.pings = new Map();
            this.nextPing = 1;
            this.clockSamples = [];
            this.stats = {
                state: 'connecting', plugin: 'unknown', bufferMs: 0, goalMs: 0, latencyMs: null, lost: 0, late: 0,
                underruns: 0, cuts: 0, shortChunks: 0, worstAdvanceMs: 0, driftPpm: 0, received: 0, reconnects: 0, sinceAudioMs: null, live: false,
                resumeMs: null,   // the last time the output was taken back: from the first try while seen to running (ms)
                strideMs: 0, outputDelayMs: 0, pace: 1, restarts: 0,
                format: '', kbps: 0   // what comes: "Lossless · 48 kHz · stereo", and how much
            };
            this.backAskedAt = null;     // when, seen, the page first asked for the output back
            this.playing = false;
            this.waiting = true;         // for enough audio to (re)start
            this.nextStart = 0;          // output frame where the next chunk starts
            this.startPosition = 0;      // stream frame of the resampler's first input
            this.stepBase = 1;
            this.fadeInNext = true;
            this.pageStalls = new root.HeldPeak();   // the longest the page was kept from scheduling lately (ms)
            this.lastContextTime = 0;
            this.lastAudioAt = null;
            this.primedAt = 0;
            this.warmSince = null;       // when the output first played silence, waiting for the stream
            this.silentUntil = 0;        // output frame where the silence scheduled so far ends
            this.settledAt = Infinity;   // the output's time when what the start taught is let go
            this.connect();
            this.timer = setInterval (() => this.tick(), tickMs);
            this.pinger = setInterval (() => this.ping(), 2000);
        }

        //==========================================================================================
        connect () {
            const socket = new WebSocket (this.url);
            socket.binaryType = 'arraybuffer';
            this.socket = socket;
            this.setState (this.stats.received === 0 ? 'connecting' : 'reconnecting');

            socket.onopen = () => {
                this.retryMs = 500;
                this.ping();
                this.setState (this.playing ? 'buffering' : 'ready');
            };
            socket.onmessage = (event) => {
                if (typeof event.data === 'string')
                    this.onText (event.data);
                else
                    this.onAudio (event.data);
            };
            socket.onclose = () => {
                if (this.socket !== socket)
                    return;
                this.socket = null;
                ++this.stats.reconnects;
                this.setState ('reconnecting');
                this.retry = setTimeout (() => { this.retry = null; this.connect(); }, this.retryMs);
                this.retryMs = Math.min (4000, this.retryMs * 2);
            };
        }

        /** The phone woke up or came back to the page: don't wait for the next retry. */
        wake () {
            if (this.socket === null || this.socket.readyState > 1) {
                clearTimeout (this.retry);
                this.retry = null;
                this.socket = null;
                this.connect();
            }
            if (this.context !== null && this.context.state !== 'running' && this.playing) {
                this.lastResumeTry = performance.now();
                if (this.backAskedAt === null && visible())
                    this.backAskedAt = this.lastResumeTry;
                this.context.resume().catch (() => {});
                this.session?.resume();
            }
        }

        /** The output runs again: how long taking it back took, on the page's own clock. */
        noteRunning () {
            if (this.backAskedAt !== null && this.context.state === 'running') {
                this.stats.resumeMs = performance.now() - this.backAskedAt;
                this.backAskedAt = null;
            }
        }

        ping () {
            if (this.socket === null || this.socket.readyState !== 1)
                return;
            const id = this.nextPing++;
            this.pings.set (id, performance.now());
            this.socket.send ('ping ' + id);
        }

        onText (text) {
            let message;
            try { message = JSON.parse (text); } catch (e) { return; }

            if (message.type === 'pong' && this.pings.has (message.id)) {
                // The bridge's clock against ours, from the quickest answers.
                const sent = this.pings.get (message.id), now = performance.now();
                this.pings.delete (message.id);
                this.clockSamples.push ({ rtt: now - sent, offset: message.ms - (sent + now) / 2 });
                if (this.clockSamples.length > 15)
                    this.clockSamples.shift();
            } else if (message.type === 'hello' || message.type === 'live') {
                // The bridge also serves the MP3 stream (and its encoder takes the mix's rate).
                this.stats.live = message.live === true;
                this.onChange (this.stats);
            } else if (message.type === 'state') {
                this.stats.plugin = message.plugin;
                this.onChange (this.stats);
            }
        }

        /** Bridge time minus page time (ms), or null before the first answer. */
        clockOffset () {
            if (this.clockSamples.length === 0)
                return null;
            return this.clockSamples.reduce ((a, b) => (b.rtt < a.rtt ? b : a)).offset;
        }

        //==========================================================================================
        /** The user's tap: browsers start sound only from a gesture. */
        start () {
            if (this.context === null) {
                const Context = window.AudioContext || window.webkitAudioContext;
                this.context = new Context ({ latencyHint: 'interactive' });
                this.output = this.context.createGain();
                if (this.session === null)
                    this.output.connect (this.context.destination);
                this.context.onstatechange = () => { this.noteRunning(); this.onChange (this.stats); };
            }
            this.session?.begin (this.context, this.output, () => this.stop(), () => this.start());
            this.context.resume().catch (() => {});
            this.outputClock.reset();  // how it moves is learnt afresh as it starts
            this.warmSince = null;
            this.silentUntil = 0;
            this.backAskedAt = null;   // the user's own start
            this.playing = true;
            this.waiting = true;
            this.settledAt = Infinity;
            this.setState ('buffering');
        }

        stop () {
            this.playing = false;
            this.backAskedAt = null;
            this.session?.end();
            if (this.context !== null)
                this.context.suspend().catch (() => {});
            this.setState ('ready');
        }

        setState (state) {
            this.stats.state = state;
            this.onChange (this.stats);
        }

        //==========================================================================================
        onAudio (buffer) {
            const message = this.messages.read (buffer);
            if (message === null)
                return;
            const { header, samples } = message;
            this.stats.format = this.messages.format;

            ++this.stats.received;
            this.lastAudioAt = performance.now();
            this.lastBridgeMs = header.bridgeMs;
            this.lastHeader = header;

            // How late packets come, once the output's clock moves as it will while playing (its
            // first moments are otherwise: WebKitGTK's renders 64 ms ahead at once), so from the
            // silence before the start on: the first goal covers it.
            if (this.context !== null && this.context.state === 'running' && this.store.epoch === header.epoch && this.playing
                && (! this.waiting || (this.warmSince !== null && this.outputClock.woken))) {
                const now = this.outputNow();
                const late = this.clock.lateness (header.position + header.frames, now, header.rate);
                if (! this.waiting)
                    this.clock.observe (this.bufferedMs() + late, this.context.currentTime);
                this.clock.arrival (header.position + header.frames, now, header.rate);
            }

            // Before the first tap only the newest audio is worth keeping.
            if (! this.playing && this.store.newestIndex !== null && this.store.packets.size > 64)
                this.store.skipTo (this.store.newestIndex - 32);

            let verdict = this.store.add (header, samples);

            if (verdict === 'newEpoch') {
                this.restart (header.epoch);
                verdict = this.store.add (header, samples);
            }
            if (verdict === 'late')
                ++this.stats.late;

            // The timer tops the schedule up; a message only when it is needed now.
            if (this.context !== null && (this.waiting || (this.nextStart - this.context.currentTime * this.context.sampleRate)
                                                          < 2 * this.deadlineMs() * this.context.sampleRate / 1000))
                this.tick();
        }

        restart (epoch) {
            this.store.reset (epoch);
            this.resampler.reset();
            this.clock.reset();
            this.waiting = true;
        }

        /** The output's clock now, read between its strides through the page's own clock, in
            seconds as the speaker plays them. */
        outputNow () {
            this.outputClock.observe (this.context.currentTime, performance.now());
            return this.outputClock.timeAt (performance.now()) / this.paceCorrection;
        }

        /** What is held ahead of the output: scheduled, and ready to schedule. */
        bufferedMs () {
            const ctx = this.context;
            // Against the clock between its strides: a clock that moves 64 ms at once would make
            // it seem that much fuller just before.
            const now = Math.max (ctx.currentTime, this.outputClock.timeAt (performance.now()));
            const scheduled = (this.nextStart - now * ctx.sampleRate) / ctx.sampleRate / this.paceCorrection;
            const ready = this.store.rate > 0
                ? (this.store.contiguousPackets() * this.store.packetFrames + this.resampler.framesInHand()) / this.store.rate : 0;
            return 1000 * (Math.max (0, scheduled) + ready);
        }

        /** The last moment to schedule what plays next: the largest stride the output's clock
            moved in lately, and the timer's. */
        deadlineMs () {
            return Math.max (8, this.outputClock.strideMs + tickMs);
        }

        /** What must stay buffered: past the last moment, past the longest the page was kept
            from scheduling lately, and past the latest packets lately, with room for a little
            worse (the next stall is seldom the same as the worst so far). */
        reserveMs () {
            return Math.max (this.deadlineMs(), headroom * this.pageStalls.value + 5, headroom * this.clock.jitterMs + this.deadlineMs());
        }

        /** Where the buffer starts, and where it is held just after each packet comes. */
        goalMs () {
            return this.reserveMs() + this.clock.safetyMs + 1000 * this.store.packetFrames / this.store.rate;
        }

        //==========================================================================================
        tick () {
            const ctx = this.context;
            if (ctx === null)
                return this.publish();   // before Listen too, the page says what comes

            const t = ctx.currentTime;
            const wall = performance.now();
            this.noteTurn (ctx, t, wall);
            this.stats.sinceAudioMs = this.lastAudioAt === null ? null : performance.now() - this.lastAudioAt;
            this.keepAwake (ctx, wall);

            if (! this.playing || ctx.state !== 'running' || this.store.rate === 0) {
                this.publish();
                return;
            }

            this.followOutput (wall);

            const rate = ctx.sampleRate;
            const now = t * rate;
            const critical = this.deadlineMs() * rate / 1000;

            if (this.waiting) {
                this.warmUp (now, critical);
                if (! this.prime (now, critical))
                    return this.publish();
            }

            // The schedule fell behind the output (the page was frozen): start again.
            if (this.nextStart < now + rate * 0.002) {
                ++this.stats.underruns;
                this.waiting = true;
                this.setState ('buffering');
                return this.publish();
            }

            this.fill (t, now, rate, critical);
            this.publish();
        }

        /** How far the output moved between two chances to schedule (the page was busy, or the
            output rendered several blocks at once): what is scheduled must outlast that. Far
            longer is no jitter but a stall (the phone slept): that starts again anew and teaches
            nothing. */
        noteTurn (ctx, t, wall) {
            if (ctx.state === 'running')
                this.outputClock.observe (t, wall);
            if (this.lastTickAt !== undefined && ctx.state === 'running' && this.playing && (! this.waiting || (this.warmSince !== null && this.outputClock.woken))) {
                const advance = Math.max (0, t - this.lastContextTime) * 1000;
                if (advance < sleepAboveMs)
                    this.pageStalls.add (advance, wall / 1000);
                this.stats.worstAdvanceMs = Math.max (this.stats.worstAdvanceMs, advance);
            }
            this.pageStalls.advance (wall / 1000);

            // Just after the tap the page and the output wake up slowly (the first layout, the
            // output starting): that holds the buffer up while it lasts, but is not held for later.
            if (t >= this.settledAt) {
                this.settledAt = NaN;
                this.pageStalls.release();
                this.clock.jitter.release();
                this.outputClock.release();
            }
            this.lastTickAt = wall;
            this.lastContextTime = t;
        }

        /** Suspended by the phone (frozen, hidden, a call): back by itself soon after the page is
            seen again, where the browser lets it without a tap. */
        keepAwake (ctx, wall) {
            if (! visible())
                this.backAskedAt = null;   // counted again from when it is seen
            else if (this.playing && ctx.state !== 'running' && wall - this.lastResumeTry > resumeEveryMs)
                this.wake();
            if (ctx.state === 'running')
                this.noteRunning();
        }

        /** Only a little is committed to the output at a time; the rest waits in the store, where
            a late packet still finds its place and a backlog can still be cut. */
        fill (t, now, rate, critical) {
            const lead = Math.max (critical + chunkFrames, this.goalMs() * rate / 1000);
            for (let guard = 0; guard < 64; ++guard) {
                if (! this.fillOnce (t, now, rate, critical, lead))
                    break;
            }
        }

        /** One chunk scheduled (or a gap dealt with): true while there may be more to do. */
        fillOnce (t, now, rate, critical, lead) {
            const ahead = this.nextStart - now;
            if (ahead >= lead)
                return false;

            const { ratio, cutMs } = this.clock.update (t, this.reserveMs());
            this.cutLateAudio (t, cutMs);

            // All that is ready, up to the goal, in as few chunks as can be.
            const step = this.stepBase * ratio / this.paceCorrection;
            const ready = this.store.contiguousPackets() * this.store.packetFrames;
            const can = Math.floor (this.resampler.framesProducible (ready, step) / 32) * 32;
            const want = Math.min (maxChunkFrames, Math.max (chunkFrames, Math.ceil ((lead - ahead) / 32) * 32));

            if (can >= Math.min (want, chunkFrames)) {
                this.schedule (step, Math.min (want, can));
                return true;
            }
            if (ahead > critical)
                return false;
            return this.atTheLastMoment (step, can, ahead, rate);
        }

        /** Just after a start the output often stalls while it wakes up, or a backlog is still
            coming in (the page was stalled): what would be played late from then on is cut at
            once, as is what the clock follower cuts. */
        cutLateAudio (t, cutMs) {
            const settling = t - this.primedAt < 3 && t - this.lastSettlingCut > 0.5;
            const excess = settling ? this.bufferedMs() - this.goalMs() - 20 : 0;

            if (excess > 0)
                this.lastSettlingCut = t;

            if (cutMs > 0 || excess > 0)
                this.cut (Math.max (cutMs, excess));
        }

        /** The last moment, and not enough for a whole chunk: true while there may be more to do. */
        atTheLastMoment (step, can, ahead, rate) {
            // Play what there is.
            if (can >= 32) {
                this.schedule (step, can);
                return true;
            }

            // Stand in for what the bridge dropped, or jump over a long gap. Over TCP nothing is
            // lost on the way: while nothing after the gap has come, the stream is held up, and
            // what comes after it must not be late.
            const after = this.store.firstAfterGap();
            if (after !== null) {
                if (this.store.gap() === this.store.nextIndex && after - this.store.nextIndex > 4) {
                    this.skipTo (after);
                } else {
                    this.store.conceal();
                    ++this.stats.lost;
                }
                return true;
            }

            // Nothing more yet. While what is scheduled outlasts the output's next stride, a
            // packet that comes meanwhile still plays on time.
            if (ahead > (this.outputClock.strideMs + 2) * rate / 1000)
                return false;

            // Nothing more: let what is scheduled play out and wait.
            ++this.stats.underruns;
            this.waiting = true;
            this.setState ('buffering');
            return false;
        }

        /** While it waits for audio, the output plays silence: an engine's clock moves otherwise
            with something to play than without (WebKitGTK's in strides of 64 ms instead of 3),
            and what it will do while the stream plays is learnt before the stream plays. */
        warmUp (now, critical) {
            const ctx = this.context, rate = ctx.sampleRate;
            if (this.silence === undefined || this.silence.sampleRate !== rate)
                this.silence = ctx.createBuffer (2, maxChunkFrames, rate);
            if (this.warmSince === null)
                this.warmSince = performance.now();
            this.silentUntil = Math.max (this.silentUntil, Math.ceil (now + critical / 2));
            while (this.silentUntil < now + 2 * critical + maxChunkFrames) {
                const source = ctx.createBufferSource();
                source.buffer = this.silence;
                source.connect (this.output);
                source.start (this.silentUntil / rate);
                this.silentUntil += maxChunkFrames;
            }
        }

        /** Starts (again) once the buffer holds the goal; true when playing. */
        prime (now, critical) {
            const store = this.store;
            const rate = this.context.sampleRate;
            const goalMs = this.goalMs();
            this.stats.goalMs = goalMs;

            // Not before the output's clock has run a while with something to play: until then
            // nothing would be played off, and the strides it moves in are not known.
            if (store.nextIndex === null || this.context.currentTime === 0 || this.outputClock.runningMs (performance.now()) < clockSeenMs
                || performance.now() - this.warmSince < clockSeenMs)
                return false;

            // Whatever is older than the goal is stale: start from the newest audio.
            // (the deadline's worth is counted as already scheduled: playing starts that far ahead).
            const keep = Math.ceil ((goalMs - this.deadlineMs()) / 1000 * store.rate / store.packetFrames);
            const first = store.firstAvailable();
            if (first === null)
                return false;
            if (store.newestIndex - first + 1 > keep)
                store.skipTo (store.newestIndex - keep + 1);
            else if (first > store.nextIndex)
                store.skipTo (first);

            if (store.contiguousPackets() * store.packetFrames < (goalMs - this.deadlineMs()) / 1000 * store.rate)
                return false;

            this.resampler.reset();
            this.startPosition = store.nextIndex * store.packetFrames;
            this.stepBase = store.rate / rate;
            this.contextRate = rate;
            this.nextStart = Math.ceil (now + critical);
            this.primedAt = this.context.currentTime;
            if (this.settledAt === Infinity)
                this.settledAt = this.primedAt + settleSeconds;
            this.lastSettlingCut = -1;
            this.clock.restartLows();
            this.fadeInNext = true;
            this.waiting = false;
            this.setState ('playing');
            return true;
        }

        /** What the output does under the page: a context whose rate changed (its device moved,
            Bluetooth headphones switching profile) starts again at the new rate; a device that
            plays at another rate than the context says shows as its clock running off the page's,
            and the stream is stepped through that much faster or slower, so its pitch stays. */
        followOutput (wall) {
            const ctx = this.context;
            if (! this.waiting && this.contextRate !== 0 && ctx.sampleRate !== this.contextRate) {
                ++this.stats.restarts;
                this.outputClock.reset();
                this.waiting = true;
                this.setState ('buffering');
            }
            const pace = this.outputClock.pace;
            const correction = Math.abs (pace - 1) > paceMismatch ? pace : 1;
            if (Math.abs (correction - this.paceCorrection) > paceMismatch / 2) {
                this.paceCorrection = correction;
                this.clock.reset();   // its arrivals were on the other pace
            }
            this.delayMs = this.outputClock.outputDelayMs (ctx, wall) + (this.session?.outputExtraMs ?? 0);
            this.stats.strideMs = this.outputClock.strideMs;
            this.stats.outputDelayMs = this.delayMs;
            this.stats.pace = pace;
        }

        skipTo (index) {
            this.store.skipTo (index);
            this.resampler.reset();
            this.startPosition = index * this.store.packetFrames;
            this.fadeInNext = true;
            ++this.stats.cuts;
        }

        cut (ms) {
            const packets = Math.floor (ms / 1000 * this.store.rate / this.store.packetFrames);
            if (packets > 0 && this.store.nextIndex !== null)
                this.skipTo (this.store.nextIndex + packets);
        }

        schedule (step, frames) {
            const ctx = this.context;
            const buffer = ctx.createBuffer (2, frames, ctx.sampleRate);
            const left = buffer.getChannelData (0), right = buffer.getChannelData (1);
            const position = this.startPosition + this.resampler.position();
            const store = this.store;

            const whole = this.resampler.process (left, right, frames, step, () => {
                const samples = store.take();
                return samples === null ? null : { samples, channels: store.channels };
            });

            if (! whole)
                ++this.stats.shortChunks;

            if (this.fadeInNext) {
                const fade = Math.min (frames, chunkFrames);
                for (let i = 0; i < fade; ++i) {
                    left[i] *= i / fade;
                    right[i] *= i / fade;
                }
                this.fadeInNext = false;
            }

            const source = ctx.createBufferSource();
            source.buffer = buffer;
            source.connect (this.output);
            source.start (this.nextStart / ctx.sampleRate);
            this.noteLatency (position, this.nextStart / ctx.sampleRate);
            this.nextStart += frames;
        }

        /** From the bridge's receipt of a frame to the speaker, by the page's clocks: when the
            context renders it, and how far the speaker is behind that. */
        noteLatency (position, contextTime) {
            const offset = this.clockOffset();
            if (offset === null || this.lastHeader === undefined)
                return;
            const speakerMs = this.outputClock.wallAt (contextTime, performance.now()) + this.delayMs;
            // The newest packet's receipt, moved back to the frame in question.
            const bridgeMs = this.lastBridgeMs - (this.lastHeader.position - position) / this.store.rate * 1000;
            const latency = speakerMs + offset - bridgeMs;
            this.stats.latencyMs = this.stats.latencyMs === null ? latency : this.stats.latencyMs + (latency - this.stats.latencyMs) * 0.05;
        }

        publish () {
            this.stats.kbps = this.messages.kbps();
            if (this.context !== null && this.playing && ! this.waiting) {
                this.stats.bufferMs = this.bufferedMs();
                this.stats.goalMs = this.goalMs();
            }
            this.stats.driftPpm = this.clock.driftPpm();
            const now = performance.now();
            if (this.lastPublish === undefined || now - this.lastPublish > 250) {
                this.lastPublish = now;
                this.onChange (this.stats);
            }
        }
    }

    root.WebPlayer = WebPlayer;
}) (typeof module !== 'undefined'
        ? Object.assign (module.exports, require ('./AudioMessage.js'), require ('./FrameStore.js'), require ('./Resampler.js'), require ('./HeldPeak.js'),
                         require ('./ClockFollower.js'), require ('./OutputClock.js'), require ('./ListenSession.js'))
        : (window.Tessivo = window.Tessivo || {}));
