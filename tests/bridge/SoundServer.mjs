// A sound server of the test's own: a PulseAudio daemon with nothing but a null sink, on a socket
// in a folder of its own (PULSE_SERVER), so the browsers play into it whether or not another sound
// server runs on the machine, and a recorder on the sink's monitor: what leaves the browser,
// sample by sample, each stamped with when the sink played it, on the machine's monotonic clock
// (the host's block log is on the same clock).
import { spawn, execFile, execFileSync } from 'node:child_process';
import { once } from 'node:events';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';

const sinkName = 'tessivo_speaker';
const keeperLatencyMs = 10;
// What MP3 makes of the ramp's slow rise: its level at a gain a little under 1 (LAME's, as
// testkit/RampThroughMp3.h has it). Read without it, a frame would seem 3 % older than it is,
// that is seconds, later in the ramp's period.
const mp3RampGain = 0.970;

/** The machine's monotonic clock (CLOCK_MONOTONIC, as steady_clock in the host), ms. */
export const monotonicMs = () => Number (process.hrtime.bigint()) / 1e6;

const sleep = (ms) => new Promise ((r) => setTimeout (r, ms));

/** A child that ends with this process, however it ends (killed too): none is left behind. */
export const spawnOwned = (command, args, options) => spawn ('setpriv', ['--pdeathsig', 'KILL', '--', command, ...args], options);

export class SoundServer {
    /** Starts the daemon; resolves once it answers. rate: the sink's (and so the browsers'
        output's) sample rate. */
    static async start ({ rate = 48000 } = {}) {
        const server = new SoundServer();
        server.rate = rate;
        server.folder = fs.mkdtempSync (path.join (process.env.TMPDIR || os.tmpdir(), 'tessivo-sound-'));
        const runtime = path.join (server.folder, 'runtime');
        fs.mkdirSync (runtime, { mode: 0o700 });
        fs.mkdirSync (path.join (server.folder, 'state'), { mode: 0o700 });
        // Float all the way and no resampling that changes a value: the recorded ramp stays
        // exact, so every sample can be traced. A client at another rate is converted by taking
        // the nearest sample (within a frame of the ramp's place).
        fs.writeFileSync (path.join (server.folder, 'daemon.conf'), [
            'default-sample-format = float32le', `default-sample-rate = ${rate}`, `alternate-sample-rate = ${rate}`,
            'default-sample-channels = 2', 'resample-method = trivial', 'flat-volumes = no', 'exit-idle-time = -1',
            'realtime-scheduling = no', 'high-priority = no', ''].join ('\n'));
        fs.writeFileSync (path.join (server.folder, 'client.conf'), 'autospawn = no\n');
        server.socket = path.join (runtime, 'native');
        server.env = {
            PULSE_SERVER: 'unix:' + server.socket,
            PULSE_RUNTIME_PATH: runtime,
            PULSE_STATE_PATH: path.join (server.folder, 'state'),
            PULSE_CLIENTCONFIG: path.join (server.folder, 'client.conf'),
            PULSE_SINK: sinkName
        };
        server.log = '';
        server.daemon = spawnOwned ('pulseaudio', ['-n', '--daemonize=no', '--use-pid-file=no', '--system=no', '--log-target=stderr',
                                              '--disallow-exit', '--disable-shm=yes',
                                              '-L', `module-null-sink sink_name=${sinkName} rate=${rate} format=float32le channels=2`,
                                              '-L', `module-native-protocol-unix socket=${server.socket} auth-anonymous=1`],
                               { stdio: ['ignore', 'pipe', 'pipe'],
                                 env: { ...process.env, ...server.env, PULSE_CONFIG: path.join (server.folder, 'daemon.conf'),
                                        HOME: server.folder, XDG_CONFIG_HOME: server.folder } });
        server.daemon.stdout.on ('data', (d) => { server.log += d; });
        server.daemon.stderr.on ('data', (d) => { server.log += d; });
        server.exited = once (server.daemon, 'exit');

        for (let tries = 0; ; ++tries) {
            try {
                server.pactl ('info');
                server.pactl ('set-default-sink', sinkName);
                break;
            } catch (e) {
                if (tries > 200 || server.daemon.exitCode !== null)
                    throw new Error ('the sound server did not start:\n' + server.log);
                await sleep (50);
            }
        }
        // A sink renders only while something plays into it: silence, played all along, keeps
        // its clock (and so the recording's frames) running without a pause, and its latency
        // that of a phone's output.
        server.keeper = spawnOwned ('pacat', ['--playback', '--raw', '--format=float32le', `--rate=${rate}`, '--channels=2',
                                         `--latency-msec=${keeperLatencyMs}`, '--client-name=tessivo-silence'],
                               { stdio: [fs.openSync ('/dev/zero', 'r'), 'ignore', 'pipe'], env: server.clientEnv() });
        server.keeperExited = once (server.keeper, 'exit');
        // Started, the sink first takes its (empty) clients' audio seconds ahead; recorded from
        // there, its frames would not keep time. Ready once it runs as close as the silence asks.
        for (let tries = 0; ; ++tries) {
            const m = /Latency: (\d+) usec/.exec (server.pactl ('list', 'sinks'));
            if (m !== null && Number (m[1]) / 1000 < 3 * keeperLatencyMs)
                break;
            if (tries > 400 || server.keeper.exitCode !== null)
                throw new Error ('the sound server\'s sink never ran at a short latency:\n' + server.log);
            await sleep (50);
        }
        return server;
    }

    pactl (...args) {
        return execFileSync ('pactl', args, { env: { ...process.env, ...this.env }, stdio: ['ignore', 'pipe', 'pipe'] }).toString();
    }

    /** The environment a client of this server runs in (the browsers and their drivers). */
    clientEnv (base = process.env) {
        return { ...base, ...this.env };
    }

    /** What plays into the sink now: each client's stream, its rate and format. */
    streams () {
        return this.pactl ('list', 'sink-inputs');
    }

    /** Starts recording what reaches the sink; see SinkRecording. */
    record () {
        return new SinkRecording (this);
    }

    async stop () {
        if (this.keeper.exitCode === null) {
            this.keeper.kill ('SIGTERM');
            await this.keeperExited;
        }
        if (this.daemon.exitCode === null) {
            this.daemon.kill ('SIGTERM');
            const timer = setTimeout (() => this.daemon.kill ('SIGKILL'), 5000);
            await this.exited;
            clearTimeout (timer);
        }
        fs.rmSync (this.folder, { recursive: true, force: true });
    }
}

/** What the sink plays, from its monitor. The sink takes its clients' audio in blocks ahead of
    playing it (its latency, which each client is told and counts in what it reports); the
    monitor hands each block on as the sink takes it. So a frame the recorder gets at time t
    with the sink's latency L at that moment is heard at t + L: the latency is read from the sink
    as the recording runs, and the times are smoothed against the sink's own steady clock (the
    least delay of delivery over the last seconds). */
export class SinkRecording {
    constructor (server) {
        this.rate = server.rate;
        this.server = server;
        this.frames = 0;
        this.chunks = [];          // Float32Array of the left channel, in order
        this.offsets = new Map();  // second of the recording: the least (delivery ms - frame / rate * 1000)
        this.latencies = [];       // [ms, the sink's latency then (ms)]
        this.pending = Buffer.alloc (0);
        this.child = spawnOwned ('parec', ['--device=' + sinkName + '.monitor', '--format=float32le', `--rate=${this.rate}`, '--channels=2',
                                      '--raw', '--latency-msec=5', '--process-time-msec=5', '--client-name=tessivo-recorder'],
                            { stdio: ['ignore', 'pipe', 'pipe'], env: server.clientEnv() });
        this.errors = '';
        this.child.stderr.on ('data', (d) => { this.errors += d; });
        this.exited = once (this.child, 'exit');
        this.child.stdout.on ('data', (data) => this.take (data));
        this.poller = setInterval (() => this.readLatency(), 500);
        this.readLatency();
    }

    take (data) {
        const at = monotonicMs();
        const bytes = this.pending.length > 0 ? Buffer.concat ([this.pending, data]) : data;
        const frames = Math.floor (bytes.length / 8);
        this.pending = Buffer.from (bytes.subarray (frames * 8));
        if (frames === 0)
            return;
        const left = new Float32Array (frames);
        for (let i = 0; i < frames; ++i)
            left[i] = bytes.readFloatLE (i * 8);
        this.chunks.push (left);
        this.frames += frames;
        // The last frame of this delivery reached the monitor at or before now.
        const second = Math.floor (this.frames / this.rate), offset = at - this.frames / this.rate * 1000;
        this.offsets.set (second, Math.min (offset, this.offsets.get (second) ?? Infinity));
    }

    readLatency () {
        const asked = monotonicMs();
        execFile ('pactl', ['list', 'sinks'], { env: this.server.clientEnv() }, (error, text) => {
            const m = error ? null : /Latency: (\d+) usec/.exec (text);
            if (m !== null)
                this.latencies.push ([asked, Number (m[1]) / 1000]);
        });
    }

    /** Stops recording; resolves with the recording: { rate, first, samples, timeOf (frame) }. */
    async stop () {
        clearInterval (this.poller);
        if (this.child.exitCode === null)
            this.child.kill ('SIGTERM');
        await this.exited;
        return this;
    }

    /** The sink's latency (ms) around a time: the median of the readings within a few seconds
        (it climbs and falls by a block as the sink takes its clients' audio). */
    sinkLatencyAt (ms) {
        const near = this.latencies.filter (([t]) => Math.abs (t - ms) < 3000).map (([, l]) => l).sort ((a, b) => a - b);
        if (near.length === 0)
            return this.latencies.length > 0 ? this.latencies[this.latencies.length - 1][1] : 0;
        return near[near.length >> 1];
    }

    /** When the sink played a frame (ms, monotonic): the earliest delivery of the seconds around
        it, plus the sink's latency then. */
    timeOf (frame) {
        const second = Math.floor (frame / this.rate);
        let best = Infinity;
        for (let s = second - 5; s <= second + 5; ++s)
            best = Math.min (best, this.offsets.get (s) ?? Infinity);
        if (! Number.isFinite (best))
            best = Math.min (...this.offsets.values());
        const deliveredMs = best + frame / this.rate * 1000;
        return deliveredMs + this.sinkLatencyAt (deliveredMs);
    }

    /** The first frame that was not silence (from the frame heard at or after fromMs), or null. */
    firstSound (fromMs = -Infinity) {
        let lo = 0, hi = this.frames;
        while (lo < hi) {
            const mid = (lo + hi) >> 1;
            (this.timeOf (mid) < fromMs ? (lo = mid + 1) : (hi = mid));
        }
        let at = 0;
        for (const c of this.chunks) {
            if (at + c.length > lo) {
                const i = c.findIndex ((v, k) => at + k >= lo && v !== 0);
                if (i >= 0)
                    return at + i;
            }
            at += c.length;
        }
        return null;
    }

    /** The left channel as one array. */
    samples () {
        const all = new Float32Array (this.frames);
        let at = 0;
        for (const c of this.chunks) {
            all.set (c, at);
            at += c.length;
        }
        return all;
    }

    /** For a stream that keeps no sample exact (MP3): how far behind the block that fed it the
        sink plays, read from the ramp's value every 50 ms (the median of the window, to a few
        ms), and the silences (10 ms or more of nothing) after its first second; from the first
        sound heard at or after fromMs (monotonic). Returns { lagMs: [[ms, lag]...], p50, end,
        silences: [[s after the start, ms]...], startMs }. */
    roughLag (blockLog, fromMs = -Infinity) {
        const fed = fs.readFileSync (blockLog, 'utf8').trim().split ('\n').map ((l) => l.split (/\s+/).map (Number));
        const samples = this.samples();
        const first = this.firstSound (fromMs);
        if (first === null || fed.length < 2)
            return { lagMs: [], p50: null, end: null, silences: [], startMs: null };
        const period = 4194304, window = Math.round (this.rate / 20);
        // When the source fed a frame of the ramp (counted from 0, without wrapping).
        const fedAt = (frame) => {
            let lo = 0, hi = fed.length - 1;
            if (frame < fed[0][0] || frame > fed[hi][0])
                return null;
            while (hi - lo > 1) {
                const mid = (lo + hi) >> 1;
                (fed[mid][0] <= frame ? (lo = mid) : (hi = mid));
            }
            return fed[lo][1] + (fed[hi][1] - fed[lo][1]) * (frame - fed[lo][0]) / Math.max (1, fed[hi][0] - fed[lo][0]);
        };
        const lagMs = [];
        for (let at = first + this.rate; at + window <= samples.length; at += window) {
            const w = Array.from (samples.subarray (at, at + window)).sort ((a, b) => a - b);
            const value = w[w.length >> 1];
            if (Math.abs (value) < 1e-4)
                continue;
            const within = Math.round (value * 8388608 / mp3RampGain);   // the left channel names frame / 2^23
            const heardMs = this.timeOf (at + window / 2);
            // The turn of the ramp that was fed last before it was heard.
            let best = null;
            for (let turn = 0; turn < 64; ++turn) {
                const t = fedAt (within + turn * period);
                if (t !== null && t <= heardMs + 50 && (best === null || t > best))
                    best = t;
            }
            if (best !== null)
                lagMs.push ([heardMs, heardMs - best]);
        }
        const silences = [];
        const least = Math.round (this.rate / 100);
        let run = 0;
        for (let i = first + this.rate; i < samples.length; ++i) {
            if (Math.abs (samples[i]) < 1e-5)
                ++run;
            else {
                if (run >= least)
                    silences.push ([(i - run - first) / this.rate, 1000 * run / this.rate]);
                run = 0;
            }
        }
        const sorted = lagMs.map (([, l]) => l).sort ((a, b) => a - b);
        const last = lagMs.slice (-20).map (([, l]) => l).sort ((a, b) => a - b);
        return { lagMs, p50: sorted.length ? sorted[sorted.length >> 1] : null, end: last.length ? last[last.length >> 1] : null,
                 silences, startMs: this.timeOf (first) };
    }

    /** All of it, in tessivo-probe's capture layout: rate, blocks (index, ms), samples. */
    write (file, blockFrames = 4096) {
        const samples = this.samples();
        const count = Math.ceil (samples.length / blockFrames);
        const head = Buffer.alloc (16 + count * 16 + 8);
        head.writeDoubleLE (this.rate, 0);
        head.writeBigUInt64LE (BigInt (count), 8);
        for (let i = 0; i < count; ++i) {
            head.writeBigUInt64LE (BigInt (i * blockFrames), 16 + i * 16);
            head.writeDoubleLE (this.timeOf (i * blockFrames), 24 + i * 16);
        }
        head.writeBigUInt64LE (BigInt (samples.length), 16 + count * 16);
        fs.writeFileSync (file, Buffer.concat ([head, Buffer.from (samples.buffer)]));
    }
}
