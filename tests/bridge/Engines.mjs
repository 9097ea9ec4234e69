// The three browser engines a phone user has, each from Debian and driven as its own kind of
// automation allows, behind one small interface: open a page, tap on it as a person taps, run a
// function in it, take a picture, and say what the page logged as an error.
//   chromium  Debian's Chromium through playwright-core (the DevTools protocol), as a desktop
//             window or at a phone's size with touch
//   firefox   Firefox ESR through puppeteer-core over WebDriver BiDi (the browser's own driver)
//   webkit    WebKitGTK's MiniBrowser through WebKitWebDriver (classic WebDriver, with
//             selenium-webdriver), its own user agent or an iPhone's (the closest engine to
//             every iPhone browser)
// Every browser plays into the sound server it is given (its environment names the server).
import { once } from 'node:events';
import fs from 'node:fs';
import net from 'node:net';
import os from 'node:os';
import path from 'node:path';
import { chromium } from 'playwright-core';
import puppeteer from 'puppeteer-core';
import { Builder, By } from 'selenium-webdriver';
import { spawnOwned } from './SoundServer.mjs';

export const browserPaths = {
    chromium: process.env.TESSIVO_CHROMIUM || '/usr/bin/chromium',
    firefox: process.env.TESSIVO_FIREFOX || '/usr/bin/firefox-esr',
    webkitDriver: process.env.TESSIVO_WEBKIT_DRIVER || '/usr/bin/WebKitWebDriver',
    miniBrowser: process.env.TESSIVO_MINIBROWSER || '/usr/lib/x86_64-linux-gnu/webkit2gtk-4.1/MiniBrowser'
};

/** An iPhone's Safari before it had an audio session: what takes the page's media-element route. */
export const iphoneUserAgent = 'Mozilla/5.0 (iPhone; CPU iPhone OS 15_8 like Mac OS X) AppleWebKit/605.1.15 (KHTML, like Gecko) Version/15.6 Mobile/15E148 Safari/604.1';

/** What a page is opened on: a phone (an iPhone 14's 390x844 points, 3 pixels each, and its
    touch), or a desktop's browser window. */
export const devices = {
    phone: { viewport: { width: 390, height: 844 }, deviceScaleFactor: 3, isMobile: true, hasTouch: true },
    iphone: { viewport: { width: 390, height: 844 }, deviceScaleFactor: 3, isMobile: true, hasTouch: true, userAgent: iphoneUserAgent },
    desktop: { viewport: { width: 1280, height: 800 }, deviceScaleFactor: 1, isMobile: false, hasTouch: false }
};

const sleep = (ms) => new Promise ((r) => setTimeout (r, ms));

/** The ways each engine is run in these tests and the benchmark: engine, device, and what the
    page's route on it should be. */
export const setups = {
    'chromium-phone': { engine: 'chromium', device: 'phone', route: 'web-audio' },
    'chromium-desktop': { engine: 'chromium', device: 'desktop', route: 'web-audio' },
    // The media-element route as an iPhone before Safari 16.4 takes it, in the engine here whose
    // MediaStream reaches the speaker (WebKitGTK's MediaStreamAudioDestinationNode plays silence).
    'chromium-iphone': { engine: 'chromium', device: 'iphone', route: 'media-element' },
    firefox: { engine: 'firefox', device: 'desktop', route: 'web-audio' },
    webkit: { engine: 'webkit', device: 'desktop', route: 'web-audio' },
    'webkit-iphone': { engine: 'webkit', device: 'iphone', route: 'media-element', silent: true }
};

/** A free TCP port on loopback, for a driver to listen on. */
async function freePort () {
    const server = net.createServer();
    await new Promise ((r) => server.listen (0, '127.0.0.1', r));
    const { port } = server.address();
    await new Promise ((r) => server.close (r));
    return port;
}

/** Starts a browser of the setup's engine; env: its environment (the sound server's). */
export async function launch (setupName, env = process.env) {
    const setup = setups[setupName];
    if (setup === undefined)
        throw new Error (`no setup ${setupName}: ${Object.keys (setups).join (', ')}`);
    const browser = setup.engine === 'chromium' ? await ChromiumBrowser.launch (setup, env)
                  : setup.engine === 'firefox' ? await FirefoxBrowser.launch (setup, env)
                  : await WebKitBrowser.launch (setup, env);
    browser.name = setupName;
    browser.setup = setup;
    return browser;
}

/** What every page keeps of its own errors (the page's error list, for engines whose console
    can't be read from here), collected into the test's list. */
const pageErrors = () => (window.tessivoErrors || []).slice();

//==================================================================================================
class ChromiumBrowser {
    static async launch (setup, env) {
        const b = new ChromiumBrowser();
        b.setup = setup;
        b.browser = await chromium.launch ({
            executablePath: browserPaths.chromium, env,
            ignoreDefaultArgs: ['--mute-audio'],   // its sound goes to the sound server
            args: ['--headless', '--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking',
                   '--disable-component-update', '--disable-sync', '--autoplay-policy=user-gesture-required']
        });
        return b;
    }

    async open (url) {
        const context = await this.browser.newContext (devices[this.setup.device]);
        const page = await context.newPage();
        const errors = [];
        page.on ('pageerror', (e) => errors.push (String (e)));
        page.on ('console', (m) => { if (m.type() === 'error') errors.push (m.text()); });
        await page.goto (url);
        return {
            raw: page,
            evaluate: (fn, arg) => page.evaluate (fn, arg),
            tap: (selector) => (devices[this.setup.device].hasTouch ? page.tap (selector) : page.click (selector)),
            screenshot: (file) => page.screenshot ({ path: file }),
            errors: async () => [...errors, ...await page.evaluate (pageErrors).catch (() => [])],
            close: () => context.close()
        };
    }

    close () {
        return this.browser.close();
    }
}

//==================================================================================================
class FirefoxBrowser {
    static async launch (setup, env) {
        const b = new FirefoxBrowser();
        b.setup = setup;
        b.profile = fs.mkdtempSync (path.join (process.env.TMPDIR || os.tmpdir(), 'tessivo-firefox-'));
        b.browser = await puppeteer.launch ({
            browser: 'firefox', executablePath: browserPaths.firefox, headless: true, env: { ...env, MOZ_HEADLESS: '1' }, protocolTimeout: 30000,
            userDataDir: b.profile,
            extraPrefsFirefox: {
                'media.autoplay.default': 1,             // blocked until the page is tapped, as on a phone
                'media.autoplay.blocking_policy': 0,
                'network.proxy.type': 0,
                'browser.shell.checkDefaultBrowser': false,
                'app.update.enabled': false,
                'datareporting.policy.dataSubmissionEnabled': false,
                'toolkit.telemetry.enabled': false
            }
        });
        return b;
    }

    async open (url) {
        const page = await this.browser.newPage();
        const errors = [];
        page.on ('pageerror', (e) => errors.push (String (e)));
        page.on ('console', (m) => { if (m.type() === 'error') errors.push (m.text()); });
        await page.setViewport ((devices[this.setup.device] || devices.desktop).viewport);
        await page.goto (url);
        return {
            raw: page,
            evaluate: (fn, arg) => page.evaluate (fn, arg),
            tap: (selector) => page.click (selector),
            screenshot: (file) => page.screenshot ({ path: file }),
            errors: async () => [...errors, ...await page.evaluate (pageErrors).catch (() => [])],
            close: () => page.close()
        };
    }

    async close () {
        await this.browser.close();
        fs.rmSync (this.profile, { recursive: true, force: true });
    }
}

//==================================================================================================
class WebKitBrowser {
    static async launch (setup, env) {
        const b = new WebKitBrowser();
        b.setup = setup;
        b.port = await freePort();
        b.log = '';
        b.driver = spawnOwned (browserPaths.webkitDriver, [`--port=${b.port}`], { stdio: ['ignore', 'pipe', 'pipe'], env });
        b.driver.stdout.on ('data', (d) => { b.log += d; });
        b.driver.stderr.on ('data', (d) => { b.log += d; });
        b.exited = once (b.driver, 'exit');
        // The driver takes a moment to listen.
        for (let tries = 0; ; ++tries) {
            try {
                await fetch (`http://127.0.0.1:${b.port}/status`);
                break;
            } catch (e) {
                if (tries > 300 || b.driver.exitCode !== null)
                    throw new Error ('WebKitWebDriver did not start:\n' + b.log);
                await sleep (50);
            }
        }
        return b;
    }

    async open (url) {
        const args = ['--automation', '--enable-media-stream=true'];
        if (this.setup.device === 'iphone')
            args.push (`--user-agent=${iphoneUserAgent}`);
        const session = await new Builder().usingServer (`http://127.0.0.1:${this.port}`)
            .withCapabilities ({ browserName: 'MiniBrowser', 'webkitgtk:browserOptions': { binary: browserPaths.miniBrowser, args } })
            .build();
        if (this.setup.device === 'iphone')
            await session.manage().window().setRect ({ width: 390, height: 844 });
        await session.get (url);
        // selenium runs a function given as a string as the body of one: call it with the argument.
        const evaluate = (fn, arg) => session.executeScript (`return (${fn.toString()}) (arguments[0]);`, arg);
        this.session = session;
        return {
            raw: session,
            evaluate,
            tap: async (selector) => (await session.findElement (By.css (selector))).click(),
            screenshot: async (file) => fs.writeFileSync (file, Buffer.from (await session.takeScreenshot(), 'base64')),
            errors: () => evaluate (pageErrors).catch (() => []),
            close: () => session.quit()
        };
    }

    async close () {
        try { await this.session?.quit(); } catch (e) { /* already gone */ }
        if (this.driver.exitCode === null) {
            this.driver.kill ('SIGTERM');
            const timer = setTimeout (() => this.driver.kill ('SIGKILL'), 5000);
            await this.exited;
            clearTimeout (timer);
        }
    }
}
