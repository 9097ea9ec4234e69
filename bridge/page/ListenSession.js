// What a phone needs besides the sound itself, all begun on the Listen tap (browsers allow media
// only from a gesture):
// - The ring/silent switch: an iPhone plays Web Audio on the ringer's channel, silent with the
//   switch on, unless the page asks for playback. Safari 16.4 and later have
//   navigator.audioSession; before that, a media element that plays puts the page on the media
//   channel. So on an iPhone (or iPad) without an audio session, and only there, the page's
//   output goes out through a media element (a MediaStream of the mix), whose own buffer the
//   latency then counts; everywhere else (Android, desktops) plain Web Audio, without that buffer.
// - The screen: without a secure context there is no Wake Lock; a muted, looping, inline video
//   that plays keeps the screen on, as small pages do. Its picture is a canvas drawn a few times
//   a second, so that the video really gets frames (a canvas never drawn gives none).
// - The lock screen and notification: Media Session metadata and a pause that really pauses.
(function (root) {
    'use strict';

    const mediaElementMs = 60;     // what a media element playing a MediaStream holds (WebKit's, measured)
    const drawEveryMs = 250;       // the screen's video gets a frame this often

    /** An iPhone or iPad: every browser there is WebKit, and its Web Audio follows the silent
        switch. iPadOS says it is a Mac, but one with touch. */
    function isAppleMobile (navigator) {
        const agent = navigator.userAgent || '';
        return /iPhone|iPad|iPod/.test (agent) || (/Macintosh/.test (agent) && navigator.maxTouchPoints > 1);
    }

    /** A second of silence as a WAV file: what the silent-switch element loops. */
    function silentWav () {
        const rate = 8000, frames = rate, bytes = new Uint8Array (44 + frames);
        const view = new DataView (bytes.buffer);
        const text = (at, s) => [...s].forEach ((c, i) => view.setUint8 (at + i, c.charCodeAt (0)));
        text (0, 'RIFF'); view.setUint32 (4, 36 + frames, true); text (8, 'WAVEfmt ');
        view.setUint32 (16, 16, true); view.setUint16 (20, 1, true); view.setUint16 (22, 1, true);
        view.setUint32 (24, rate, true); view.setUint32 (28, rate, true); view.setUint16 (32, 1, true);
        view.setUint16 (34, 8, true); text (36, 'data'); view.setUint32 (40, frames, true);
        bytes.fill (128, 44);   // 8-bit silence
        let binary = '';
        bytes.forEach ((b) => { binary += String.fromCharCode (b); });
        return 'data:audio/wav;base64,' + btoa (binary);
    }

    class ListenSession {
        /** env: what the page runs in ({ navigator, document }), so tests can stand in for it. */
        constructor (env = {}) {
            this.navigator = env.navigator || globalThis.navigator;
            this.document = env.document || globalThis.document;
            this.Metadata = env.MediaMetadata || globalThis.MediaMetadata;
            this.route = null;        // 'audio-session', 'media-element' or 'web-audio'
            this.element = null;      // the media element the mix (or the silence) plays through
            this.awake = null;        // the screen's video
            this.stream = null;
            this.drawer = null;
            this.outputExtraMs = 0;   // what the route adds after the context's own output
        }

        /** On the tap: asks for the playback channel and keeps the screen on. context: the
            player's AudioContext; output: its last node, connected to the speaker here. */
        begin (context, output, onPause, onPlay) {
            const nav = this.navigator;

            if (this.route === null) {
                if (nav.audioSession !== undefined) {
                    nav.audioSession.type = 'playback';
                    this.route = 'audio-session';
                } else if (isAppleMobile (nav) && typeof context.createMediaStreamDestination === 'function') {
                    this.route = 'media-element';
                    this.stream = context.createMediaStreamDestination();
                } else {
                    this.route = 'web-audio';
                }

                if (this.route === 'media-element') {
                    this.element = this.makeMedia ('audio');
                    this.element.srcObject = this.stream.stream;
                    output.connect (this.stream);
                    this.outputExtraMs = mediaElementMs;
                } else {
                    output.connect (context.destination);
                }
                this.awake = this.makeMedia ('video');
                this.awake.muted = true;
                this.awake.loop = true;
                // A picture drawn anew a few times a second, as a stream where the browser can make
                // one: a video that gets frames plays (one that gets none stays at readyState 0).
                const canvas = this.document.createElement ('canvas');
                const pen = typeof canvas.captureStream === 'function' && typeof canvas.getContext === 'function' ? canvas.getContext ('2d') : null;
                if (pen !== null) {
                    canvas.width = canvas.height = 2;
                    this.pen = pen;
                    this.frame = 0;
                    this.draw();
                    this.awake.srcObject = canvas.captureStream();
                } else {
                    this.awake.src = silentWav();
                }
                this.describe (onPause, onPlay);
            }

            // A media element that cannot play (no gesture, say) must not cost the sound.
            if (this.element !== null)
                this.element.play().catch (() => this.fallBack (context, output));
            this.awake.play().catch (() => {});
            if (this.pen !== undefined && this.drawer === null)
                this.drawer = setInterval (() => this.draw(), drawEveryMs);
            this.setPlaying (true);
        }

        /** The screen's picture, a shade apart from the last. */
        draw () {
            this.pen.fillStyle = ++this.frame % 2 === 0 ? '#000000' : '#010101';
            this.pen.fillRect (0, 0, 2, 2);
        }

        fallBack (context, output) {
            if (this.route !== 'media-element')
                return;
            output.disconnect (this.stream);
            output.connect (context.destination);
            this.route = 'web-audio';
            this.outputExtraMs = 0;
        }

        /** Stopped by the user: the screen may sleep again. */
        end () {
            this.element?.pause();
            this.awake?.pause();
            clearInterval (this.drawer);
            this.drawer = null;
            this.setPlaying (false);
        }

        /** Back from the background: the elements play again (where the browser allows it
            without a tap). */
        resume () {
            this.element?.play().catch (() => {});
            this.awake?.play().catch (() => {});
        }

        makeMedia (kind) {
            const e = this.document.createElement (kind);
            e.setAttribute ('playsinline', '');
            e.playsInline = true;
            e.style.cssText = 'position:fixed;width:1px;height:1px;opacity:0;pointer-events:none;left:0;top:0';
            this.document.body.appendChild (e);
            return e;
        }

        describe (onPause, onPlay) {
            this.actions = { pause: onPause, play: onPlay };
            const session = this.navigator.mediaSession;
            if (session === undefined)
                return;
            if (typeof this.Metadata === 'function')
                session.metadata = new this.Metadata ({ title: 'Tessivo', artist: "The DAW's mix" });
            for (const [action, handler] of [['pause', onPause], ['stop', onPause], ['play', onPlay]])
                try { session.setActionHandler (action, handler); } catch (e) { /* not offered here */ }
        }

        setPlaying (playing) {
            const session = this.navigator.mediaSession;
            if (session !== undefined)
                session.playbackState = playing ? 'playing' : 'paused';
        }
    }

    root.ListenSession = ListenSession;
    root.isAppleMobile = isAppleMobile;
}) (typeof module !== 'undefined' ? module.exports : (window.Tessivo = window.Tessivo || {}));
