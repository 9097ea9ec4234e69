// A TCP relay between the page and the bridge that now and then holds what the bridge sends, as
// a retransmission over Wi-Fi does: a lost segment keeps everything behind it in the phone's
// kernel for 100 to 400 ms, then it all arrives at once. The relay reads the bridge eagerly (the
// bridge's own queue sees a quick reader, as it would while the phone's kernel takes the segments
// behind the lost one) and lets the bytes through only when the hold ends.
//
// The page learns its WebSocket's address from its own, and the bridge's Content-Security-Policy
// names the bridge's port: the relay puts its own port there, in the page's response head only.
import net from 'node:net';
import { random } from './PageSimulation.mjs';

export class StallingRelay {
    /** target: { host, port }; holds: { everyMs: [least, most], holdMs: [least, most], seed }. */
    constructor (target, holds = {}) {
        this.target = target;
        this.holds = { everyMs: [2000, 8000], holdMs: [100, 400], seed: 11, ...holds };
        this.rand = random (this.holds.seed);
        this.heldUntil = 0;
        this.held = [];          // [socket, chunk] waiting for the hold to end
        this.sockets = new Set();
        this.stalls = [];        // [start ms, length ms]
    }

    async listen (host) {
        this.server = net.createServer ((client) => this.relay (client));
        await new Promise ((resolve) => this.server.listen (0, host, resolve));
        this.host = host;
        this.port = this.server.address().port;
        this.planNext();
        return this;
    }

    between ([least, most]) {
        return least + (most - least) * this.rand();
    }

    planNext () {
        this.timer = setTimeout (() => {
            this.holdFor (this.between (this.holds.holdMs));
            this.planNext();
        }, this.between (this.holds.everyMs));
    }

    /** Holds what the bridge sends from now on for ms. */
    holdFor (ms) {
        this.heldUntil = Date.now() + ms;
        this.stalls.push ([Date.now(), ms]);
        clearTimeout (this.release);
        this.release = setTimeout (() => this.flush(), ms);
    }

    flush () {
        this.heldUntil = 0;
        for (const [socket, chunk] of this.held.splice (0))
            this.deliver (socket, chunk);
    }

    /** A chunk for the page, or null for the end of what the bridge sends. */
    toPage (client, chunk) {
        if (Date.now() < this.heldUntil)
            this.held.push ([client, chunk]);
        else
            this.deliver (client, chunk);
    }

    deliver (client, chunk) {
        if (client.destroyed)
            return;
        if (chunk === null)
            client.end();
        else
            client.write (chunk);
    }

    relay (client) {
        const upstream = net.connect (this.target);
        client.setNoDelay (true);
        upstream.setNoDelay (true);
        this.sockets.add (client).add (upstream);
        let head = Buffer.alloc (0), inHead = true;

        client.on ('data', (d) => upstream.write (d));
        upstream.on ('data', (d) => {
            if (! inHead)
                return this.toPage (client, d);
            head = Buffer.concat ([head, d]);
            const end = head.indexOf ('\r\n\r\n');
            if (end < 0)
                return;
            inHead = false;
            const text = head.subarray (0, end).toString ('latin1')
                .replace (`ws://${this.target.host}:${this.target.port}`, `ws://${this.host}:${this.port}`);
            this.toPage (client, Buffer.concat ([Buffer.from (text, 'latin1'), head.subarray (end)]));
        });
        // The bridge's end reaches the page after what it sent, held or not.
        upstream.on ('end', () => this.toPage (client, null));
        const close = () => { client.destroy(); upstream.destroy(); this.sockets.delete (client); this.sockets.delete (upstream); };
        client.on ('close', close).on ('error', close);
        upstream.on ('error', close);
    }

    /** The page's link through the relay. */
    urlFor (bridgeUrl) {
        const u = new URL (bridgeUrl);
        u.host = `${this.host}:${this.port}`;
        return u.toString();
    }

    close () {
        clearTimeout (this.timer);
        clearTimeout (this.release);
        for (const s of this.sockets)
            s.destroy();
        this.server.close();
    }
}
