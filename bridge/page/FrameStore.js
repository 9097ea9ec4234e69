// The page's jitter buffer: audio kept by frame position, so the order of arrival does not
// matter, handed out packet by packet in stream order. A packet whose turn has passed is late;
// a missing one is concealed (its predecessor faded out) and the packet after it faded in.
(function (root) {
    'use strict';

    const fadeInFrames = 64;

    class FrameStore {
        constructor (maxPackets = 1024) {
            this.maxPackets = maxPackets;
            this.reset (-1);
        }

        reset (epoch) {
            this.epoch = epoch;
            this.packets = new Map();
            this.packetFrames = 0;
            this.channels = 0;
            this.rate = 0;
            this.nextIndex = null;     // the next packet to hand out
            this.newestIndex = null;
            this.last = null;          // the last packet handed out, for concealment
            this.lastWasConcealed = false;
            this.concealed = new Set();
        }

        /** header: { epoch, position, frames, channels, rate }; samples: interleaved floats.
            Returns 'stored', 'late', 'duplicate' or 'newEpoch' (the caller resets and adds again). */
        add (header, samples) {
            if (header.epoch !== this.epoch)
                return 'newEpoch';

            if (this.packetFrames === 0) {
                this.packetFrames = header.frames;
                this.channels = header.channels;
                this.rate = header.rate;
            }

            if (header.frames !== this.packetFrames || header.channels !== this.channels || header.rate !== this.rate)
                return 'newEpoch';

            const index = Math.round (header.position / this.packetFrames);

            if (this.nextIndex !== null && index < this.nextIndex)
                return 'late';

            if (this.packets.has (index))
                return 'duplicate';

            this.packets.set (index, samples);

            if (this.newestIndex === null || index > this.newestIndex)
                this.newestIndex = index;

            if (this.nextIndex === null)
                this.nextIndex = index;

            // Far more than anyone buffers: whatever is oldest goes.
            while (this.packets.size > this.maxPackets)
                this.dropOldest();

            return 'stored';
        }

        dropOldest () {
            let oldest = Infinity;
            for (const i of this.packets.keys())
                oldest = Math.min (oldest, i);
            this.packets.delete (oldest);
            if (this.nextIndex !== null && this.nextIndex <= oldest)
                this.nextIndex = oldest + 1;
        }

        /** Whole packets ready from the next one on, without a gap. */
        contiguousPackets () {
            if (this.nextIndex === null)
                return 0;
            let n = 0;
            while (this.packets.has (this.nextIndex + n))
                ++n;
            return n;
        }

        /** The first packet missing from the next one on. */
        gap () {
            return this.nextIndex === null ? null : this.nextIndex + this.contiguousPackets();
        }

        /** The first packet after the gap that has come, or null: then the gap is missing, not slow. */
        firstAfterGap () {
            const gap = this.gap();
            if (gap === null)
                return null;
            let first = null;
            for (const i of this.packets.keys())
                if (i > gap && (first === null || i < first))
                    first = i;
            return first;
        }

        /** The first packet at or after the next one that has come, or null. */
        firstAvailable () {
            if (this.nextIndex === null)
                return null;
            let first = null;
            for (const i of this.packets.keys())
                if (i >= this.nextIndex && (first === null || i < first))
                    first = i;
            return first;
        }

        /** The next packet's samples (taken out of the store), or null when it has not come. */
        take () {
            if (this.nextIndex === null || ! this.packets.has (this.nextIndex))
                return null;

            let samples = this.packets.get (this.nextIndex);
            const concealed = this.concealed.delete (this.nextIndex);
            this.packets.delete (this.nextIndex);
            ++this.nextIndex;

            if (this.lastWasConcealed && ! concealed) {
                samples = samples.slice();
                const n = Math.min (fadeInFrames, this.packetFrames);
                for (let f = 0; f < n; ++f)
                    for (let c = 0; c < this.channels; ++c)
                        samples[f * this.channels + c] *= f / n;
            }

            this.last = samples;
            this.lastWasConcealed = concealed;
            return samples;
        }

        /** Puts a stand-in where the first missing packet should be: the packet before it
            again, fading out (silence after a stand-in). One that comes for that place later is
            late. */
        conceal () {
            const gap = this.gap();
            if (gap === null)
                return;

            const before = gap > this.nextIndex ? this.packets.get (gap - 1) : this.last;
            const beforeConcealed = gap > this.nextIndex ? this.concealed.has (gap - 1) : this.lastWasConcealed;
            const out = new Float32Array (this.packetFrames * this.channels);

            if (before !== null && ! beforeConcealed && before.length === out.length) {
                for (let f = 0; f < this.packetFrames; ++f)
                    for (let c = 0; c < this.channels; ++c)
                        out[f * this.channels + c] = before[f * this.channels + c] * (1 - f / this.packetFrames);
            }

            this.packets.set (gap, out);
            this.concealed.add (gap);
            if (this.newestIndex === null || gap > this.newestIndex)
                this.newestIndex = gap;
        }

        /** Goes on from the given packet: everything before it is dropped. */
        skipTo (index) {
            for (const i of [...this.packets.keys()])
                if (i < index) {
                    this.packets.delete (i);
                    this.concealed.delete (i);
                }
            this.nextIndex = index;
            this.last = null;
            this.lastWasConcealed = false;
        }
    }

    root.FrameStore = FrameStore;
}) (typeof module !== 'undefined' ? module.exports : (window.Tessivo = window.Tessivo || {}));
