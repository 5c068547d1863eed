// Apps in cloud mode against real tovalnex-server processes: the server started on a free port,
// an app pointed at it, the steps a person takes (a note command, a manual sync run, a pasted
// image) and what the notes file then holds.
import { spawn } from 'node:child_process';
import assert from 'node:assert/strict';
import path from 'node:path';
import { launchApp, makeHome, repoRoot, waitFor } from './app.js';
import { readNotes } from './notes.js';

export const serverBinary = process.env.TOVALNEX_SERVER_BIN || path.join(repoRoot, 'build/dev/server/tovalnex-server');

// `tovalnex-server serve` on a free loopback port with these arguments; its first line on standard
// error names the port. Resolves to { proc, base (the app's API base), origin, log, stop }.
export async function startServer(args, { env = {} } = {}) {
  const proc = spawn(serverBinary, ['serve', '--listen', '127.0.0.1:0', ...args], {
    env: { ...process.env, ...env },
    stdio: ['ignore', 'ignore', 'pipe'],
  });
  let log = '';
  let exited = null;
  proc.stderr.on('data', (d) => (log += d));
  const ended = new Promise((resolve) => proc.on('exit', (code, signal) => resolve((exited = code ?? signal))));
  const listening = /listening on (http:\/\/127\.0\.0\.1:\d+)/;
  await waitFor(
    () => {
      if (exited !== null) throw new Error(`the server ended (${exited}): ${log}`);
      return listening.test(log);
    },
    { what: 'server listening' },
  );
  const origin = log.match(listening)[1];
  return {
    proc,
    origin,
    base: `${origin}/api`,
    log: () => log,
    async stop() {
      if (exited === null) proc.kill('SIGTERM');
      return ended;
    },
  };
}

export const pageReady = (app) => app.page.waitForFunction(() => !document.getElementById('app-loading'), { timeout: 60000 });

// An app with a home of its own, in cloud mode against `base` with `token`, past its splash.
export async function startCloudApp(display, base, token) {
  const home = makeHome();
  const app = await launchApp(display, home, { env: { TOVALNEX_API_BASE: base, TOVALNEX_SESSION_TOKEN: token } });
  await pageReady(app);
  // Cloud mode, as the settings dialog leaves it, from the next load on.
  await app.page.evaluate(() => localStorage.setItem('tv_storage_mode', 'cloud'));
  await app.page.reload({ waitUntil: 'load' });
  await pageReady(app);
  return { app, home };
}

// A note command, then a reload, so that the page's list holds what the notes file holds, as it
// does after an edit made in the window.
export async function change(app, command, args) {
  const r = await app.invoke(command, args);
  assert.equal(r.ok, true, `${command}: ${r.error}`);
  await app.page.reload({ waitUntil: 'load' });
  await pageReady(app);
  return r.value;
}

export const titles = (app) =>
  app.page.$$eval('#notes-list .note-item .note-item-title', (els) => els.map((e) => e.textContent).sort());

// A manual run, done when the status shows the time of its end.
export async function syncRun(app, name) {
  const page = app.page;
  await page.waitForFunction(() => !document.getElementById('btn-sync').classList.contains('syncing'), { timeout: 60000 });
  await page.evaluate(() => (document.getElementById('sync-status-text').textContent = ''));
  // Through the DOM: with no note open the welcome screen lies over the title bar's button.
  await page.evaluate(() => document.getElementById('btn-sync').click());
  // The status the run ended with is judged as it was seen: read again, it may already belong to
  // a scheduled run that started right after.
  let ended = '';
  await waitFor(
    async () => {
      ended = await page.$eval('#sync-status-text', (el) => el.textContent);
      return !['', 'Đang đồng bộ...'].includes(ended);
    },
    { what: `${name}'s sync run`, timeout: 60000 },
  );
  assert.match(ended, /^Lúc /, `${name}'s sync run ended with: ${ended}\n${app.output?.() ?? ''}`);
}

// The visible notes as the notes file holds them: id, title and content.
export const visible = (home) =>
  readNotes(home)
    .filter((n) => !n.is_deleted)
    .map((n) => ({ id: n.id, title: n.title, content: n.content }))
    .sort((a, b) => a.id.localeCompare(b.id));

// Opens the note by clicking it in the list.
export async function openNote(app, id, title) {
  await app.page.evaluate((noteId) => document.querySelector(`#notes-list [data-id="${noteId}"] .note-item-title`)?.click(), id);
  await app.page.waitForFunction((t) => document.getElementById('note-title').value === t, {}, title);
}

// Pastes a PNG (base64) at the end of the open note's body, as from the clipboard.
export async function pastePng(app, base64) {
  await app.page.evaluate((data) => {
    const body = document.getElementById('note-body');
    body.focus();
    const range = document.createRange();
    range.selectNodeContents(body);
    range.collapse(false);
    getSelection().removeAllRanges();
    getSelection().addRange(range);
    const dt = new DataTransfer();
    dt.items.add(new File([Uint8Array.from(atob(data), (c) => c.charCodeAt(0))], 'clip.png', { type: 'image/png' }));
    body.dispatchEvent(new ClipboardEvent('paste', { clipboardData: dt, bubbles: true, cancelable: true }));
  }, base64);
}

// The steps above by the app's name ('a', 'b', …), over a test file's apps and homes.
export const stepsByName = (apps, homes) => ({
  change: (name, command, args) => change(apps[name], command, args),
  sync: (name) => syncRun(apps[name], name),
  titles: (name) => titles(apps[name]),
  visible: (name) => visible(homes[name]),
});
