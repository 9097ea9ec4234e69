// The Windows DLL serves phone browsers: Tessivo's installer runs silently under Wine, the Windows
// host loads the plug-in from the common VST3 folder, feeds the numbered ramp in real time and
// switches browser mode on with a click on the window's App/Browser switch; the Linux host reads
// the browser link off the screen Wine draws on, as a phone's camera would, and Debian's Chromium,
// in a phone's own network namespace, plays the stream the Windows DLL serves. Every recorded
// sample is traced back to the ramp.
//
// Run by scripts/package-test.sh inside tests/windows/wine-run.sh (a fresh Wine prefix, a private
// network namespace, a private X server). From the environment: TESSIVO_INSTALLER,
// TESSIVO_WINDOWS_HOST (tessivo-host.exe), TESSIVO_HOST_PATH (the Linux host), TESSIVO_PROBE_PATH.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawn, spawnSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import * as h from './harness.mjs';

const wine = '/usr/lib/wine/wine64';
const installed = 'C:\\Program Files\\Common Files\\VST3\\Tessivo.vst3';
const work = fs.mkdtempSync (path.join (os.tmpdir(), 'tessivo-windows-web-'));
const blocks = path.join (work, 'blocks.log');
const pictures = h.outFolder ('web');
let network, host, browser, url;

/** A Windows program under Wine, printing into a file: what Wine starts on the side inherits its
    output and lives as long as the Wine server, so a pipe would never end. */
class WineProgram {
    constructor (args) {
        this.log = path.join (work, `wine-${Date.now()}.log`);
        this.child = spawn ('sh', ['-c', 'out=$1; shift; exec "$@" > "$out" 2>&1', 'wine-program', this.log, wine, ...args],
                            { stdio: 'ignore' });
        this.exited = new Promise ((resolve) => this.child.on ('exit', (code) => resolve (code)));
    }

    output () { return fs.existsSync (this.log) ? fs.readFileSync (this.log, 'utf8') : ''; }

    async waitFor (pattern, timeoutMs) {
        const until = Date.now() + timeoutMs;
        while (Date.now() < until) {
            const match = pattern.exec (this.output());
            if (match)
                return match;
            await h.sleep (200);
        }
        throw new Error (`no ${pattern} from the Windows program:\n${this.output()}`);
    }

    async stop () {
        this.child.kill ('SIGTERM');
        const timer = setTimeout (() => this.child.kill ('SIGKILL'), 10000);
        await this.exited;
        clearTimeout (timer);
    }
}

const windowsPath = (file) => 'Z:' + file.replaceAll ('/', '\\');

before (async () => {
    network = h.phoneNetwork();

    const setup = spawnSync (wine, [process.env.TESSIVO_INSTALLER, '/S'], { stdio: 'ignore', timeout: 120000 });
    assert.equal (setup.status, 0, 'the installer failed');

    host = new WineProgram ([process.env.TESSIVO_WINDOWS_HOST, 'run', installed, '--realtime', '--signal=ramp', '--block=240',
                             '--seconds=3600', '--browser-mode', '--click-quality=Lossless', '--show-editor=3600', `--block-log=${windowsPath (blocks)}`]);
    await host.waitFor (/browser mode: clicked[\s\S]*editor: open/, 90000);

    // The phone's camera: the Linux host reads the QR code off the screen Wine draws on.
    const scan = new h.Tool (h.paths.host, ['scan-screen', '--timeout=30', `--screenshot=${path.join (pictures, 'windows-browser-mode.png')}`]);
    const line = await scan.waitForLine (/^pairing link: http:/, 45000);
    url = line.replace ('pairing link: ', '').trim();
    await scan.exited;

    browser = await h.launchBrowser (network.chromium);
});

after (async () => {
    await browser?.close();
    await host?.stop();
    network?.remove();
    fs.rmSync (work, { recursive: true, force: true });
});

test ('the Windows plug-in\'s QR code holds its browser link', () => {
    const u = new URL (url);
    assert.equal (u.hostname, h.paths.address);
    assert.equal (u.port, '49321');
    assert.match (u.searchParams.get ('k'), /^[0-9a-f]{32}$/);
});

test ('a phone on the network plays the ramp the Windows plug-in was fed, every sample traced', async () => {
    const page = await h.openPage (browser, url);
    await h.waitForStats (page, (s) => s.state === 'ready' && s.received > 0, 30000);
    await page.tap ('#play');
    await h.waitForStats (page, (s) => s.state === 'playing', 30000);
    await h.attachRecorder (page);
    await h.waitForRecorder (page, 30000);
    await h.sleep (1000);
    await h.drainRecorder (page);

    const recording = await h.record (page, 12000);

    const capture = path.join (work, 'capture.bin');
    recording.write (capture);
    const ramp = await h.analyse (capture, blocks);
    console.log (`# ${ramp.line}\n# page: ${JSON.stringify (await h.stats (page))}`);

    assert.ok (ramp.seconds > 9, ramp.line);
    assert.ok (ramp.gap_ms < 500, ramp.line);
    assert.ok (ramp.glitches <= 30, ramp.line);
    assert.deepEqual (page.errors, []);
});
