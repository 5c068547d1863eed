// Launches the real app under Xvfb (with a window manager, as on a desktop) and connects to its
// page over the DevTools protocol.
import { spawn, execFile } from 'node:child_process';
import { mkdtempSync, mkdirSync, writeFileSync, chmodSync, readFileSync, existsSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import net from 'node:net';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { promisify } from 'node:util';
import puppeteer from 'puppeteer-core';

export { puppeteer };

const here = path.dirname(fileURLToPath(import.meta.url));
export const repoRoot = path.resolve(here, '../../..');
export const appBinary = process.env.TOVALNEX_BIN || path.join(repoRoot, 'build/dev/tovalnex');
export const run = promisify(execFile);
export const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

export async function waitFor(check, { timeout = 15000, interval = 100, what = 'condition' } = {}) {
  const deadline = Date.now() + timeout;
  let last;
  for (;;) {
    try {
      last = await check();
      if (last) return last;
    } catch (e) {
      last = e;
    }
    if (Date.now() > deadline) throw new Error(`timed out waiting for ${what} (last: ${last})`);
    await sleep(interval);
  }
}

// A loopback port free at this moment (a program started on it may find it taken meanwhile:
// callers retry on another).
export function freePort() {
  return new Promise((resolve, reject) => {
    const server = net.createServer();
    server.listen(0, '127.0.0.1', () => {
      const { port } = server.address();
      server.close(() => resolve(port));
    });
    server.on('error', reject);
  });
}

// Openbox on `display`, up and managing. It normally takes a fraction of a second; one that has not
// come up after a while (or has exited) is started again, and the last failure says what it printed.
async function startWindowManager(display) {
  const env = { ...process.env, DISPLAY: display };
  for (let attempt = 1; ; attempt++) {
    let said = '';
    let exited = false;
    const wm = spawn('openbox', ['--sm-disable'], { env, stdio: ['ignore', 'ignore', 'pipe'] });
    wm.stderr.on('data', (d) => (said += d));
    wm.on('exit', (code, signal) => (exited = `exited (${code ?? signal})`));
    try {
      await waitFor(
        async () => {
          if (exited) throw new Error(`openbox ${exited}`);
          return (await run('xprop', ['-root', '_NET_SUPPORTING_WM_CHECK'], { env, timeout: 5000 })).stdout.includes('window id');
        },
        { timeout: 20000, what: `window manager on ${display}` },
      );
      return wm;
    } catch (e) {
      wm.kill();
      if (attempt === 3) throw new Error(`${e.message}; openbox said: ${said.trim() || 'nothing'}`);
    }
  }
}

// Run in a page (page.evaluate, or page.evaluateOnNewDocument for every load to come): from then
// on window.__toastsShown lists each toast as { text, type } at the moment it slides in. A toast
// is up for a couple of seconds only; one that came and went before a test looked is still seen.
export function watchToasts() {
  if (window.__toastsShown) return;
  window.__toastsShown = [];
  const watch = () => {
    const toast = document.getElementById('toast');
    let showing = toast.classList.contains('show');
    new MutationObserver(() => {
      const now = toast.classList.contains('show');
      if (now && !showing) window.__toastsShown.push({ text: toast.textContent, type: toast.className.replace(/ .*/, '') });
      showing = now;
    }).observe(toast, { attributes: true, attributeFilter: ['class'] });
  };
  if (document.getElementById('toast')) watch();
  else document.addEventListener('DOMContentLoaded', watch, { once: true });
}

// The toasts the page has shown since it was watched (see watchToasts).
export const toastsShown = (page) => page.evaluate(() => window.__toastsShown ?? []);

// Resolves once the page has drawn its next frame: whatever was asked for on the frame before
// (a toast sliding in) has been done.
export const nextFrame = (page) => page.evaluate(() => new Promise((resolve) => requestAnimationFrame(() => setTimeout(resolve, 0))));

// One X display with a window manager for a whole test file.
export async function startDisplay({ width = 1600, height = 900 } = {}) {
  const xvfb = spawn('Xvfb', ['-displayfd', '1', '-screen', '0', `${width}x${height}x24`, '-nolisten', 'tcp'], {
    stdio: ['ignore', 'pipe', 'ignore'],
  });
  const number = await new Promise((resolve, reject) => {
    let out = '';
    xvfb.stdout.on('data', (d) => {
      out += d;
      if (out.includes('\n')) resolve(out.trim());
    });
    xvfb.on('exit', (code) => reject(new Error(`Xvfb exited with ${code}`)));
  });
  const display = `:${number}`;
  let wm;
  try {
    wm = await startWindowManager(display);
  } catch (e) {
    xvfb.kill();
    throw e;
  }
  return {
    display,
    width,
    height,
    async stop() {
      wm.kill();
      xvfb.kill();
    },
  };
}

// A fresh home for one app instance: app data, Documents, and a stand-in for the system's link
// handler that records what it was asked to open.
export function makeHome() {
  const home = mkdtempSync(path.join(tmpdir(), 'tovalnex-e2e-'));
  const dataHome = path.join(home, '.local/share');
  const bin = path.join(home, 'bin');
  mkdirSync(dataHome, { recursive: true });
  mkdirSync(path.join(home, 'Documents'), { recursive: true });
  mkdirSync(bin, { recursive: true });
  const opened = path.join(home, 'opened-links.txt');
  writeFileSync(path.join(bin, 'xdg-open'), `#!/bin/sh\nprintf '%s\\n' "$1" >> '${opened}'\n`);
  chmodSync(path.join(bin, 'xdg-open'), 0o755);
  return {
    home,
    dataHome,
    appData: path.join(dataHome, 'com.kestrav.tovalnex'),
    openedLinks: () => (existsSync(opened) ? readFileSync(opened, 'utf8').split('\n').filter(Boolean) : []),
    remove: () => rmSync(home, { recursive: true, force: true }),
  };
}

// The DevTools server's own words on standard error: the address of this process's browser once it
// listens, or that it could not bind its port.
const DEVTOOLS_LISTENING = /DevTools listening on (ws:\/\/127\.0\.0\.1:\d+\/devtools\/browser\/[\w-]+)/;
const DEVTOOLS_PORT_TAKEN = /Cannot start http server for devtools/;
const LAUNCH_ATTEMPTS = 5;

// binary and args start another build of the app (the installed one); an env value of undefined
// leaves that variable out.
export async function launchApp(display, home, { env = {}, binary = appBinary, args = [] } = {}) {
  // The port is free when chosen but not held until the app binds it: another process on the
  // machine (another test run, a server under test) may take it first. The app then says so and
  // runs on without DevTools; it is stopped and started again on another port.
  let started;
  for (let attempt = 1; ; attempt++) {
    started = await spawnApp(display, home, { env, binary, args }, await freePort());
    if (started.browserWSEndpoint) break;
    started.proc.kill('SIGKILL');
    await started.exited;
    if (attempt === LAUNCH_ATTEMPTS) throw new Error(`no free DevTools port in ${attempt} attempts:\n${started.output()}`);
  }
  const { proc, exited, browserWSEndpoint } = started;
  let done = false;
  exited.then(() => (done = true));

  // Through the address the app itself printed: never another process that holds the port.
  const browser = await puppeteer.connect({ browserWSEndpoint, defaultViewport: null, protocolTimeout: 60000 });
  const page = await waitFor(async () => {
    if (done) throw new Error(`app exited early:\n${started.output()}`);
    const pages = await browser.pages();
    return pages.find((p) => p.url().startsWith('tovalnex://app/'));
  }, { timeout: 60000, what: 'app page' });
  await page.waitForFunction(() => document.readyState === 'complete' && window.__TOVALNEX__, { timeout: 60000 });

  const app = {
    proc,
    page,
    browser,
    exited,
    output: started.output,
    stderr: started.stderr,
    // A command's result; a rejected command fails with its text.
    async call(command, args) {
      const r = await app.invoke(command, args);
      if (!r.ok) throw new Error(`${command}: ${r.error}`);
      return r.value;
    },
    // Resolves once the splash is gone.
    ready: () => page.waitForFunction(() => !document.getElementById('app-loading'), { timeout: 60000 }),
    invoke: (command, args) =>
      page.evaluate(
        (c, a) => window.__TOVALNEX__.invoke(c, a).then((value) => ({ ok: true, value }), (error) => ({ ok: false, error })),
        command,
        args,
      ),
    async windowId() {
      const { stdout } = await run('xdotool', ['search', '--sync', '--onlyvisible', '--pid', String(proc.pid)], {
        env: { ...process.env, DISPLAY: display.display },
      });
      // The top-level window carries the title; pick the one with the largest area.
      const ids = stdout.split('\n').filter(Boolean);
      let best = null;
      for (const id of ids) {
        const g = await geometry(display, id);
        if (!best || g.width * g.height > best.g.width * best.g.height) best = { id, g };
      }
      return best.id;
    },
    async stop() {
      if (!done) {
        try {
          browser.disconnect();
        } catch {}
        proc.kill('SIGKILL');
        await exited;
      }
    },
  };
  return app;
}

// One app process with DevTools on `port`. Resolves once its DevTools server has spoken: with the
// browser's address, or without one when the port was taken.
async function spawnApp(display, home, { env, binary, args }, port) {
  const proc = spawn(binary, args, {
    env: withoutUndefined({
      PATH: `${path.join(home.home, 'bin')}:${process.env.PATH}`,
      HOME: home.home,
      XDG_DATA_HOME: home.dataHome,
      XDG_CONFIG_HOME: path.join(home.home, '.config'),
      XDG_RUNTIME_DIR: home.home,
      DISPLAY: display.display,
      QTWEBENGINE_REMOTE_DEBUGGING: `127.0.0.1:${port}`,
      QTWEBENGINE_DISABLE_SANDBOX: '1',
      QTWEBENGINE_CHROMIUM_FLAGS: '--disable-gpu',
      TOVALNEX_API_BASE: 'http://127.0.0.1:9/api',
      // The throwaway Secret Service of the test run, when there is one: never the user's own.
      ...(process.env.TOVALNEX_TEST_SECRET_SERVICE && process.env.DBUS_SESSION_BUS_ADDRESS
        ? { DBUS_SESSION_BUS_ADDRESS: process.env.DBUS_SESSION_BUS_ADDRESS }
        : {}),
      ...env,
    }),
    stdio: ['ignore', 'pipe', 'pipe'],
  });
  let output = '';
  let errors = '';
  proc.stdout.on('data', (d) => (output += d));
  proc.stderr.on('data', (d) => {
    output += d;
    errors += d;
  });
  let done = false;
  const exited = new Promise((resolve) => proc.on('exit', (code, signal) => resolve({ code, signal })));
  exited.then(() => (done = true));
  const started = { proc, exited, output: () => output, stderr: () => errors };
  // Its own loop rather than waitFor: an app that ended is a failure at once, not a retry.
  const deadline = Date.now() + 60000;
  for (;;) {
    const listening = DEVTOOLS_LISTENING.exec(errors);
    if (listening) return { ...started, browserWSEndpoint: listening[1] };
    if (DEVTOOLS_PORT_TAKEN.test(errors)) return { ...started, browserWSEndpoint: null };
    if (done) throw new Error(`app exited early:\n${output}`);
    if (Date.now() > deadline) {
      proc.kill('SIGKILL');
      throw new Error(`timed out waiting for the DevTools server:\n${output}`);
    }
    await sleep(50);
  }
}

function withoutUndefined(env) {
  return Object.fromEntries(Object.entries(env).filter(([, value]) => value !== undefined));
}

export async function geometry(display, windowId) {
  const { stdout } = await run('xwininfo', ['-id', windowId], { env: { ...process.env, DISPLAY: display.display } });
  const num = (label) => Number(new RegExp(`${label}:\\s+(-?\\d+)`).exec(stdout)[1]);
  return {
    x: num('Absolute upper-left X'),
    y: num('Absolute upper-left Y'),
    width: num('Width'),
    height: num('Height'),
    state: /Map State:\s+(\w+)/.exec(stdout)[1],
  };
}

export async function x(display, command, args) {
  return (await run(command, args, { env: { ...process.env, DISPLAY: display.display } })).stdout;
}

// The page's timers of `minMs` or more wait until the returned release runs them: a toast stays up,
// an autosave waits, however long the checks over them take. A held timer cleared meanwhile is
// dropped, as it would be.
export async function holdTimers(page, minMs) {
  await page.evaluate((minMs) => {
    const { setTimeout: set, clearTimeout: clear } = window;
    const held = new Map();
    let next = -1;
    window.__heldDelays = [];
    window.setTimeout = (fn, ms, ...args) => {
      if (!(ms >= minMs)) return set(fn, ms, ...args);
      held.set(next, () => fn(...args));
      window.__heldDelays.push(ms);
      return next--;
    };
    window.clearTimeout = (id) => (held.delete(id) ? undefined : clear(id));
    window.__releaseTimers = () => {
      window.setTimeout = set;
      window.clearTimeout = clear;
      for (const run of held.values()) run();
      held.clear();
    };
  }, minMs);
  return () => page.evaluate(() => window.__releaseTimers());
}

// The delays of the timers held since holdTimers, cleared ones included.
export const heldDelays = (page) => page.evaluate(() => window.__heldDelays.slice());

// In the page (or before its scripts, with evaluateOnNewDocument): while a timer's callback runs,
// window.__timerOf is the delay it was set with, so that a call can tell which timer made it.
export function tagTimerCallbacks() {
  const set = window.setTimeout;
  window.__timerOf = null;
  window.setTimeout = (fn, ms, ...args) =>
    set(
      (...given) => {
        const outer = window.__timerOf;
        window.__timerOf = ms;
        try {
          return fn(...given);
        } finally {
          window.__timerOf = outer;
        }
      },
      ms,
      ...args,
    );
}

// Runs `steps` with the page's timers of `minMs` or more held (holdTimers); they run afterwards.
export async function withTimersHeld(page, minMs, steps) {
  const release = await holdTimers(page, minMs);
  try {
    return await steps();
  } finally {
    await release();
  }
}
