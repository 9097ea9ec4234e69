// The page's player (WebPlayer with its store, resampler and clock follower) in simulated time:
// a fake WebSocket delivering the bridge's messages as a Wi-Fi link would (TCP: in order, each
// held up by a random delay), a fake AudioContext whose clock moves in its device's strides and
// which keeps every chunk the page starts at the sample frame it asked for, and a main thread
// that is now and then kept busy. The stream can be held up now and then too, as TCP holds
// everything behind a lost segment until it is sent again. Stalls and holds last a random time
// within [least, most] ms. What the "speaker" got is the ramp, checked sample by sample.
import { createRequire } from 'node:module';

const require = createRequire (import.meta.url);
const page = '../../bridge/page/';

/** A seeded random source, so a run can be repeated. */
export function random (seed) {
    let s = seed >>> 0 || 1;
    return () => ((s = (s * 1664525 + 1013904223) >>> 0) / 4294967296);
}

// The ramp's numbers wrap here: a float still holds them to a 250th, and a latency up to 1.3 s
// at 48 kHz reads unambiguously.
const wrap = 65536;

export function simulate (options) {
    const o = { seconds: 60, streamRate: 48000, outputRate: 48000, stride: 480, driftPpm: 0, delayMs: 2, jitterMs: 2,
                stallEverySeconds: 0, stallMs: 0, holdEverySeconds: 0, holdMs: 0, seed: 1, outputLatencyMs: 20,
                playingStride: null, startJumps: [], stamps: 'sane', reportsLatency: true, pace: 1, ...options };
    // playingStride: the output's stride once something plays, else stride; startJumps: how far
    // (frames) its clock jumps ahead as it starts to play, 10 ms apart (WebKitGTK's sink filling);
    // stamps: 'sane' (heard at performanceTime), or 'ahead' (WebKitGTK's: performance.now() plus
    // 1000 x contextTime); reportsLatency: outputLatency is there; pace: the device plays the
    // context's frames this much faster than its rate says (its own rate changed under it).
    const span = (ms) => (Array.isArray (ms) ? ms[0] + (ms[1] - ms[0]) * rand() : ms);
    const rand = random (o.seed);
    let nowMs = 0;
    const timers = [];

    const sandbox = {
        performance: { now: () => nowMs },
        setInterval: (fn, ms) => timers.push ({ fn, every: ms, next: ms }),
        setTimeout: (fn, ms) => timers.push ({ fn, every: 0, next: nowMs + ms }),
        WebSocket: class {
            constructor () { sandbox.socket = this; this.readyState = 1; setTimeout (() => this.onopen(), 1); }
            // The bridge answers pings with its clock (the one its packets are stamped on), a
            // network's delay each way.
            send (text) {
                const id = Number (text.split (' ')[1]), at = nowMs + o.delayMs;
                setTimeout (() => this.onmessage ({ data: JSON.stringify ({ type: 'pong', id, ms: at }) }), 2 * o.delayMs);
            }
        },
    };

    const output = new Float32Array (Math.ceil ((o.seconds + 2) * o.outputRate));
    const written = new Uint8Array (output.length);
    let lateFrames = 0;

    class Context {
        constructor () {
            this.sampleRate = o.outputRate; this.state = 'running'; this.destination = {}; this.baseLatency = o.stride / o.outputRate;
            if (o.reportsLatency)
                this.outputLatency = o.outputLatencyMs / 1000 - this.baseLatency;   // together: how far behind its timestamp is
        }
        get currentTime () {
            const frames = nowMs / 1000 * o.pace * o.outputRate;
            const stride = this.playing && o.playingStride !== null ? o.playingStride : o.stride;
            if (this.playing && this.playingSince === undefined)
                this.playingSince = frames;
            // As its sink fills, the clock jumps ahead (and stays that far ahead of real time).
            const jumped = this.playing ? o.startJumps.filter ((_, k) => frames - this.playingSince >= (k + 1) * o.outputRate / 100) : [];
            return (Math.floor (frames / stride) * stride + jumped.reduce ((a, b) => a + b, 0)) / o.outputRate;
        }
        resume () { return Promise.resolve(); }
        suspend () { return Promise.resolve(); }
        createGain () { return { connect () {} }; }
        getOutputTimestamp () {
            const contextTime = this.currentTime - o.outputLatencyMs / 1000;
            return { contextTime, performanceTime: o.stamps === 'ahead' ? nowMs + 1000 * contextTime : nowMs };
        }
        createBuffer (channels, frames) {
            const data = [new Float32Array (frames), new Float32Array (frames)];
            return { getChannelData: (c) => data[c], length: frames, sampleRate: this.sampleRate };
        }
        createBufferSource () {
            const context = this;
            return {
                connect () {},
                start (when) {
                    context.playing = true;
                    const first = Math.round (when * o.outputRate), rendered = Math.round (context.currentTime * o.outputRate);
                    const left = this.buffer.getChannelData (0);
                    for (let i = 0; i < left.length && first + i < output.length; ++i) {
                        if (first + i < rendered) { ++lateFrames; continue; }
                        output[first + i] += left[i];   // sources play over each other
                        written[first + i] = 1;
                    }
                }
            };
        }
    }

    const names = ['AudioMessage', 'FrameStore', 'Resampler', 'HeldPeak', 'ClockFollower', 'OutputClock', 'ListenSession', 'WebPlayer'];
    const T = {};
    globalThis.window = { AudioContext: Context, Tessivo: T };
    const saved = {};
    for (const k of ['performance', 'setInterval', 'setTimeout', 'WebSocket']) {
        saved[k] = globalThis[k];
        Object.defineProperty (globalThis, k, { value: sandbox[k], configurable: true, writable: true });
    }

    try {
        for (const n of names)
            delete require.cache[require.resolve (page + n + '.js')];
        Object.assign (T, require (page + 'WebPlayer.js'));
        const player = new T.WebPlayer ('ws://sim', () => {});
        o.onPlayer?.(player);

        // The bridge's messages: packets of 256 frames of the ramp, made on the host's clock.
        const frames = 256;
        const packetMs = 1000 * frames / o.streamRate / (1 + o.driftPpm * 1e-6);
        let nextPacket = 0, sentIndex = 0, lastDelivery = 0;
        const inFlight = [];
        let busyUntil = 0, nextStall = o.stallEverySeconds > 0 ? o.stallEverySeconds * 1000 * rand() : Infinity;
        let heldUntil = 0, nextHold = o.holdEverySeconds > 0 ? o.holdEverySeconds * 1000 * (0.5 + rand()) : Infinity;
        let started = false;

        for (; nowMs < o.seconds * 1000; nowMs += 0.25) {
            while (nextPacket <= nowMs) {
                const buffer = new ArrayBuffer (32 + frames * 8);
                const view = new DataView (buffer);
                view.setUint8 (0, 1); view.setUint8 (1, 1); view.setUint16 (2, 2, true);
                view.setUint32 (4, o.streamRate, true); view.setUint32 (8, frames, true); view.setUint32 (12, 0, true);
                view.setFloat64 (16, sentIndex * frames, true); view.setFloat64 (24, nextPacket, true);
                const samples = new Float32Array (buffer, 32);
                for (let f = 0; f < frames; ++f) {
                    // The frame's number, wrapped.
                    samples[f * 2] = (sentIndex * frames + f) % wrap;
                    samples[f * 2 + 1] = samples[f * 2] + 0.5;
                }
                if (nextPacket >= nextHold && nextPacket < (o.holdsUntilSeconds ?? Infinity) * 1000) {
                    heldUntil = nextPacket + span (o.holdMs);
                    nextHold = nextPacket + o.holdEverySeconds * 1000 * (0.5 + rand());
                }
                const arrival = Math.max (lastDelivery, heldUntil, nextPacket + o.delayMs + o.jitterMs * rand());
                lastDelivery = arrival;
                inFlight.push ({ at: arrival, buffer });
                ++sentIndex;
                nextPacket += packetMs;
            }

            if (nowMs >= nextStall) {
                busyUntil = nowMs + span (o.stallMs);
                nextStall = nowMs + o.stallEverySeconds * 1000 * (0.5 + rand());
            }
            if (nowMs < busyUntil)
                continue;   // the page's thread is busy: nothing runs, messages wait

            while (inFlight.length > 0 && inFlight[0].at <= nowMs)
                sandbox.socket.onmessage ({ data: inFlight.shift().buffer });

            for (const t of timers)
                if (t.next <= nowMs) {
                    t.fn();
                    t.next = t.every > 0 ? nowMs + t.every : Infinity;
                }

            if (! started && nowMs > 500) {
                player.start();
                started = true;
            }
        }

        return { output, written, lateFrames, stats: player.stats, player };
    } finally {
        for (const k of Object.keys (saved))
            Object.defineProperty (globalThis, k, { value: saved[k], configurable: true, writable: true });
        delete globalThis.window;
    }
}

/** The played ramp's breaks after the first sound: { glitches, silentMs, latencyMs (median) }. */
export function judge (result, o) {
    const { output, written } = result;
    const rate = o.outputRate ?? 48000, pace = o.pace ?? 1, step = (o.streamRate ?? 48000) / rate / pace;
    // From a moment after the first sound: the start fades in.
    const first = Math.max (output.findIndex ((v, i) => written[i] && v > 0) + Math.round (0.1 * rate), Math.round ((o.judgeFromSeconds ?? 0) * rate * pace));
    let glitches = 0, silent = 0, inBreak = false;
    const breaksAt = [];
    const end = Math.floor (((o.seconds ?? 60) - 0.1) * rate * pace);
    for (let i = first + 1; i < end; ++i) {
        const move = (output[i] - output[i - 1] + wrap * 1.5) % wrap - wrap / 2;
        const nearWrap = Math.min (output[i], output[i - 1]) < 4 || Math.max (output[i], output[i - 1]) > wrap - 4;
        const ok = written[i] && (Math.abs (move - step) < 0.01 * step || (nearWrap && output[i] !== 0));
        if (! written[i] || output[i] === 0)
            ++silent;
        if (! ok && ! inBreak && ++glitches <= 20)
            breaksAt.push (Math.round (100 * i / rate) / 100);
        inBreak = ! ok;
    }
    // Latency: the frame playing at the end against when the computer made it (its clock runs
    // driftPpm off), plus the device's own.
    const made = (o.streamRate ?? 48000) * (1 + (o.driftPpm ?? 0) * 1e-6);
    const t = (end - 1) / rate / pace - (o.startJumps ?? []).reduce ((a, b) => a + b, 0) / rate;   // the output's frame, on real time
    let frame = Math.floor (t * made / wrap) * wrap + output[end - 1];
    if (frame > t * made)
        frame -= wrap;
    const latencyMs = 1000 * (t - frame / made) + (o.outputLatencyMs ?? 20);
    return { glitches, breaksAt, silentMs: 1000 * silent / rate, latencyMs, startMs: 1000 * first / rate };
}
