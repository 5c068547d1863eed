// Two apps, each with its own data folder, syncing through one real tovalnex-server on loopback:
// what one creates, edits or deletes reaches the other, and both end with the same notes.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawn, execFileSync } from 'node:child_process';
import { mkdtempSync, rmSync } from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { startDisplay, makeHome, launchApp, waitFor, repoRoot } from '../support/app.js';
import { readNotes } from '../support/notes.js';

const serverBinary = process.env.TOVALNEX_SERVER_BIN || path.join(repoRoot, 'build/dev/server/tovalnex-server');

let display;
let serverDir;
let server;
let base;
let token;
const apps = {};
const homes = {};

// The server on a free port; its first line on standard error names the port.
async function startServer() {
  serverDir = mkdtempSync(path.join(os.tmpdir(), 'tovalnex-e2e-server-'));
  const database = path.join(serverDir, 'tovalnex.db');
  token = execFileSync(serverBinary, ['user', 'add', 'e2e', '--database', database], { encoding: 'utf8' }).trim();
  server = spawn(serverBinary, ['serve', '--listen', '127.0.0.1:0', '--database', database], {
    stdio: ['ignore', 'ignore', 'pipe'],
  });
  let log = '';
  server.stderr.on('data', (d) => (log += d));
  await waitFor(() => /listening on (http:\/\/127\.0\.0\.1:\d+)/.test(log), { what: 'server listening' });
  base = `${log.match(/listening on (http:\/\/127\.0\.0\.1:\d+)/)[1]}/api`;
}

const pageReady = (name) =>
  apps[name].page.waitForFunction(() => !document.getElementById('app-loading'), { timeout: 20000 });

// A note command, then a reload, so that the page's list holds what the notes file holds, as it
// does after an edit made in the window.
async function change(name, command, args) {
  const r = await apps[name].invoke(command, args);
  assert.equal(r.ok, true, `${name} ${command}: ${r.error}`);
  await apps[name].page.reload({ waitUntil: 'load' });
  await pageReady(name);
  return r.value;
}

async function startApp(name) {
  homes[name] = makeHome();
  apps[name] = await launchApp(display, homes[name], { env: { TOVALNEX_API_BASE: base, TOVALNEX_SESSION_TOKEN: token } });
  await pageReady(name);
  // Cloud mode, as the settings dialog leaves it, from the next load on.
  await apps[name].page.evaluate(() => localStorage.setItem('tv_storage_mode', 'cloud'));
  await apps[name].page.reload({ waitUntil: 'load' });
  await pageReady(name);
}

const titles = (name) => apps[name].page.$$eval('#notes-list .note-item .note-item-title', (els) => els.map((e) => e.textContent).sort());

// A manual run, done when the status shows the time of its end.
async function sync(name) {
  const page = apps[name].page;
  await page.waitForFunction(() => !document.getElementById('btn-sync').classList.contains('syncing'));
  await page.evaluate(() => (document.getElementById('sync-status-text').textContent = ''));
  // Through the DOM: with no note open the welcome screen lies over the title bar's button.
  await page.evaluate(() => document.getElementById('btn-sync').click());
  const status = () => page.$eval('#sync-status-text', (el) => el.textContent);
  await waitFor(async () => !['', 'Đang đồng bộ...'].includes(await status()), { what: `${name}'s sync run` });
  assert.match(await status(), /^Lúc /, `${name}'s sync run ended with: ${await status()}\n${apps[name].output?.() ?? ''}`);
}

// The visible notes as the notes file holds them: id, title and content.
const visible = (name) =>
  readNotes(homes[name])
    .filter((n) => !n.is_deleted)
    .map((n) => ({ id: n.id, title: n.title, content: n.content }))
    .sort((a, b) => a.id.localeCompare(b.id));

before(async () => {
  display = await startDisplay();
  await startServer();
  await startApp('a');
  await startApp('b');
});

after(async () => {
  for (const app of Object.values(apps)) await app?.stop();
  server?.kill('SIGTERM');
  await display?.stop();
  for (const home of Object.values(homes)) home?.remove();
  if (serverDir) rmSync(serverDir, { recursive: true, force: true });
});

test('two apps on one server converge through creations, edits and deletions in turns', async () => {
  // A creates two notes, B one; each syncs in turn.
  const first = await change('a', 'create_note', { title: 'Từ máy A', content: '<p>một</p>' });
  const second = await change('a', 'create_note', { title: 'Sẽ bị xóa', content: '<p>hai</p>' });
  await sync('a');
  await change('b', 'create_note', { title: 'Từ máy B', content: '<p>ba</p>' });
  await sync('b');
  await waitFor(async () => (await titles('b')).length === 3, { what: "B's list with A's notes" });
  assert.deepEqual(await titles('b'), ['Sẽ bị xóa', 'Từ máy A', 'Từ máy B']);
  await sync('a');
  await waitFor(async () => (await titles('a')).length === 3, { what: "A's list with B's note" });
  assert.deepEqual(visible('a'), visible('b'));

  // B edits A's note; A gets the edit.
  await change('b', 'update_note', { id: first.id, title: 'Sửa trên B', content: '<p>một, sửa</p>' });
  await sync('b');
  await sync('a');
  await waitFor(async () => (await titles('a')).includes('Sửa trên B'), { what: "B's edit on A" });
  assert.equal(visible('a').find((n) => n.id === first.id).content, '<p>một, sửa</p>');

  // A deletes a note in its window; B loses it.
  await apps.a.page.evaluate((id) => document.querySelector(`#notes-list [data-id="${id}"] .note-item-title`)?.click(), second.id);
  await apps.a.page.waitForFunction((title) => document.getElementById('note-title').value === title, {}, 'Sẽ bị xóa');
  await apps.a.page.click('#btn-delete-note');
  await apps.a.page.click('#btn-confirm-delete');
  await waitFor(async () => !(await titles('a')).includes('Sẽ bị xóa'), { what: 'deleted on A' });
  await waitFor(
    async () => {
      await sync('b');
      return !(await titles('b')).includes('Sẽ bị xóa');
    },
    { what: 'the deletion on B', timeout: 20000, interval: 500 },
  );

  await sync('a');
  await sync('b');
  assert.deepEqual(await titles('a'), ['Sửa trên B', 'Từ máy B']);
  assert.deepEqual(await titles('b'), ['Sửa trên B', 'Từ máy B']);
  assert.deepEqual(visible('a'), visible('b'));
  assert.equal(readNotes(homes.b).find((n) => n.id === second.id)?.is_deleted, true);
});

// A 2 × 2 PNG, red.
const PNG_BASE64 =
  'iVBORw0KGgoAAAANSUhEUgAAAAIAAAACCAIAAAD91JpzAAAAEElEQVR4nGP4z8AARAwQCgAf7gP9i18U1AAAAABJRU5ErkJggg==';

test('edits made at the same time on both apps: nothing of either is lost, and both end alike', async () => {
  // Each app creates a note and both sync at once.
  const fromA = await change('a', 'create_note', { title: 'Cùng lúc A', content: '<p>A</p>' });
  const fromB = await change('b', 'create_note', { title: 'Cùng lúc B', content: '<p>B</p>' });
  await Promise.all([sync('a'), sync('b')]);
  await Promise.all([sync('a'), sync('b')]);
  for (const name of ['a', 'b']) {
    const ids = visible(name).map((n) => n.id);
    assert.ok(ids.includes(fromA.id) && ids.includes(fromB.id), `${name} holds both new notes`);
  }

  // Both edit the same note before syncing: the later edit wins on both, as the merge rule says.
  await change('a', 'update_note', { id: fromA.id, title: 'Sửa trên A', content: '<p>A sửa</p>' });
  await new Promise((r) => setTimeout(r, 1100)); // the service keeps whole seconds
  await change('b', 'update_note', { id: fromA.id, title: 'Sửa sau trên B', content: '<p>B sửa sau</p>' });
  await Promise.all([sync('a'), sync('b')]);
  await Promise.all([sync('a'), sync('b')]);
  assert.equal(visible('a').find((n) => n.id === fromA.id).content, '<p>B sửa sau</p>');
  assert.deepEqual(visible('a'), visible('b'));
  assert.deepEqual(await titles('a'), await titles('b'));
});

// The page shows only https (and data:) images from notes: an address on plain http, loopback
// included, could reach services on this machine. So through a server on http the image travels
// and is served, and a server with TLS is what shows it.
test('an image pasted on one app is uploaded, travels to the other and is served', async () => {
  const note = await change('a', 'create_note', { title: 'Có ảnh', content: '<p>ảnh:</p>' });
  await apps.a.page.evaluate((id) => document.querySelector(`#notes-list [data-id="${id}"] .note-item-title`)?.click(), note.id);
  await apps.a.page.waitForFunction(() => document.getElementById('note-title').value === 'Có ảnh');
  await apps.a.page.evaluate((base64) => {
    const body = document.getElementById('note-body');
    body.focus();
    const range = document.createRange();
    range.selectNodeContents(body);
    range.collapse(false);
    getSelection().removeAllRanges();
    getSelection().addRange(range);
    const dt = new DataTransfer();
    dt.items.add(new File([Uint8Array.from(atob(base64), (c) => c.charCodeAt(0))], 'clip.png', { type: 'image/png' }));
    body.dispatchEvent(new ClipboardEvent('paste', { clipboardData: dt, bubbles: true, cancelable: true }));
  }, PNG_BASE64);
  // Uploaded: the note refers to the server's address, saved by the autosave.
  const served = await waitFor(
    () => {
      const record = visible('a').find((n) => n.id === note.id);
      return /src="(http:\/\/127\.0\.0\.1:\d+\/api\/v1\/files\/[^"]+)"/.exec(record?.content ?? '')?.[1];
    },
    { what: 'the uploaded image in the note', timeout: 20000 },
  );
  await sync('a');
  await sync('b');
  await waitFor(() => visible('b').find((n) => n.id === note.id)?.content.includes(`src="${served}"`), { what: 'the image on B' });
  const answer = await fetch(served);
  assert.equal(answer.status, 200);
  assert.equal(answer.headers.get('content-type'), 'image/png');
  assert.deepEqual(Buffer.from(await answer.arrayBuffer()), Buffer.from(PNG_BASE64, 'base64'));
});
