// The bridge's audio message, read in this one place: every layout the bridge sends becomes the
// same header and interleaved float samples for the player.
//   u8 1 (audio), u8 layout, u16 channels, u32 rate (Hz), u32 frames, u32 epoch,
//   f64 position of the first frame within the epoch, f64 when the bridge had it (ms, its clock),
//   then the samples; little-endian. Layout 1: frames x channels f32, interleaved.
(function (root) {
    'use strict';

    const headerBytes = 32;
    const audioType = 1;
    const layouts = {
        1: (buffer, h) => (buffer.byteLength === headerBytes + h.frames * h.channels * 4
                               ? new Float32Array (buffer, headerBytes, h.frames * h.channels) : null)
    };

    /** An ArrayBuffer from the socket: { header: { channels, rate, frames, epoch, position,
        bridgeMs, layout }, samples }, or null for anything that is not audio this page reads. */
    function readAudioMessage (buffer) {
        if (buffer.byteLength < headerBytes)
            return null;
        const view = new DataView (buffer);
        const decode = layouts[view.getUint8 (1)];
        if (view.getUint8 (0) !== audioType || decode === undefined)
            return null;
        const header = {
            layout: view.getUint8 (1), channels: view.getUint16 (2, true), rate: view.getUint32 (4, true), frames: view.getUint32 (8, true),
            epoch: view.getUint32 (12, true), position: view.getFloat64 (16, true), bridgeMs: view.getFloat64 (24, true)
        };
        if (header.channels < 1 || header.frames < 1 || header.rate < 1)
            return null;
        const samples = decode (buffer, header);
        return samples === null ? null : { header, samples };
    }

    root.readAudioMessage = readAudioMessage;
}) (typeof module !== 'undefined' ? module.exports : (window.Tessivo = window.Tessivo || {}));
