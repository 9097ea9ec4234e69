// Reads the bridge's audio messages in whichever form the window's Quality chose
// (bridge/WebAudioMessage.h has the byte table): 32-bit float as it is, 16-bit PCM scaled back,
// Opus decoded by opus-decoder's WebAssembly build of libopus (inlined into the page). Gives the
// player the same thing for each: the header and the frames as interleaved floats. Also what
// the page says it receives: "Lossless · 48 kHz · stereo", and the rate in kbit/s.
(function (root) {
    'use strict';

    // The header, field by field as bridge/WebAudioMessage.h lays it out (little-endian):
    // its offset and how a DataView reads it.
    const headerSize = 32;
    const headerFields = {
        type:     { offset: 0,  read: 'getUint8' },     // 1: audio
        layout:   { offset: 1,  read: 'getUint8' },     // 1 float, 2 int16, 3 Opus
        channels: { offset: 2,  read: 'getUint16' },
        rate:     { offset: 4,  read: 'getUint32' },    // Hz, as the page decodes the samples
        frames:   { offset: 8,  read: 'getUint32' },
        epoch:    { offset: 12, read: 'getUint32' },
        position: { offset: 16, read: 'getFloat64' },   // of the first frame within the epoch
        bridgeMs: { offset: 24, read: 'getFloat64' }    // when the bridge had the audio
    };
    const readField = (view, name) => view[headerFields[name].read] (headerFields[name].offset, true);
    const layouts = { 1: 'Lossless', 2: 'Normal', 3: 'Low' };
    const rateWindowMs = 2000;   // the rate shown is over the last two seconds

    /** The Opus decoder, where the page has it (not in Node's tests of the player). */
    const opusDecoderClass = () => {
        const scope = typeof globalThis !== 'undefined' ? globalThis : root;
        return (scope['opus-decoder'] && scope['opus-decoder'].OpusDecoder) || null;
    };

    class AudioMessageReader {
        constructor () {
            this.decoder = null;
            this.decoderChannels = 0;
            this.decoderReady = false;
            this.arrivals = [];      // [ms, bytes] of the last rateWindowMs
            this.windowBytes = 0;
            this.format = '';        // "Lossless · 48 kHz · stereo"
            this.layout = 0;
            // Compiled ahead, so that a switch to Low later restarts no slower than any new stream.
            if (opusDecoderClass() !== null)
                this.makeDecoder (2);
        }

        makeDecoder (channels) {
            if (this.decoder !== null && this.decoderReady)
                this.decoder.free();
            const decoder = new (opusDecoderClass()) ({ channels });
            this.decoder = decoder;
            this.decoderChannels = channels;
            this.decoderReady = false;
            decoder.ready.then (() => { if (this.decoder === decoder) this.decoderReady = true; });
        }

        /** { header, samples } for an audio message (samples: frames × channels interleaved),
            or null for anything else, or Opus while its decoder is still getting ready. */
        read (buffer, nowMs = (typeof performance !== 'undefined' ? performance.now() : Date.now())) {
            if (buffer.byteLength < headerSize)
                return null;
            const view = new DataView (buffer);
            const layout = readField (view, 'layout');
            if (readField (view, 'type') !== 1 || layouts[layout] === undefined)
                return null;

            const header = {};
            for (const name of [ 'channels', 'rate', 'frames', 'epoch', 'position', 'bridgeMs' ])
                header[name] = readField (view, name);
            const count = header.frames * header.channels;
            if (header.channels < 1 || header.channels > 2 || header.frames < 1)
                return null;

            let samples = null;
            if (layout === 1 && buffer.byteLength === headerSize + count * 4)
                samples = new Float32Array (buffer, headerSize, count);
            else if (layout === 2 && buffer.byteLength === headerSize + count * 2)
                samples = this.fromInt16 (new DataView (buffer, headerSize), count);
            else if (layout === 3 && buffer.byteLength > headerSize)
                samples = this.fromOpus (new Uint8Array (buffer, headerSize), header);

            this.count (buffer.byteLength, nowMs);
            if (samples === null)
                return null;

            if (layout !== this.layout || header.rate !== this.rate || header.channels !== this.channels) {
                this.layout = layout;
                this.rate = header.rate;
                this.channels = header.channels;
                this.format = layouts[layout] + ' · ' + (header.rate / 1000).toLocaleString ('en', { maximumFractionDigits: 1 })
                            + ' kHz · ' + (header.channels === 1 ? 'mono' : 'stereo');
            }
            return { header, samples };
        }

        fromInt16 (view, count) {
            const samples = new Float32Array (count);
            for (let i = 0; i < count; ++i)
                samples[i] = view.getInt16 (2 * i, true) / 32768;
            return samples;
        }

        fromOpus (packet, header) {
            if (opusDecoderClass() === null || header.rate !== 48000)
                return null;

            // One decoder for the stream's channels, made when they change; packets that come
            // while it gets ready are passed over (the player starts on the ones after).
            if (this.decoder === null || this.decoderChannels !== header.channels) {
                this.makeDecoder (header.channels);
                return null;
            }
            if (! this.decoderReady)
                return null;

            const { channelData, samplesDecoded } = this.decoder.decodeFrame (packet.slice());
            if (samplesDecoded !== header.frames)
                return null;

            const samples = new Float32Array (header.frames * header.channels);
            for (let c = 0; c < header.channels; ++c) {
                const channel = channelData[c];
                for (let i = 0; i < header.frames; ++i)
                    samples[i * header.channels + c] = channel[i];
            }
            return samples;
        }

        count (bytes, nowMs) {
            this.arrivals.push ([nowMs, bytes]);
            this.windowBytes += bytes;
            while (this.arrivals.length > 0 && this.arrivals[0][0] < nowMs - rateWindowMs)
                this.windowBytes -= this.arrivals.shift()[1];
        }

        /** What came lately, in kbit/s (over what there is of the window at first). */
        kbps (nowMs = (typeof performance !== 'undefined' ? performance.now() : Date.now())) {
            if (this.arrivals.length < 2 || nowMs - this.arrivals[this.arrivals.length - 1][0] > rateWindowMs)
                return 0;
            const span = Math.max (nowMs - this.arrivals[0][0], rateWindowMs / 4);
            return this.windowBytes * 8 / span;
        }
    }

    root.AudioMessageReader = AudioMessageReader;
}) (typeof module !== 'undefined' ? module.exports : (window.Tessivo = window.Tessivo || {}));
