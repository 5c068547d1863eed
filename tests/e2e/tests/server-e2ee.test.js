// End-to-end encryption through one real tovalnex-server: an app turns it on in the settings
// dialog with notes already on the server, a second app unlocks with the passphrase (after a wrong
// one), a third with the recovery key; the server's database keeps none of the notes' words, and
// an envelope changed on the server is kept aside and counted; a pasted image goes up sealed and
// shows on the other app from its images folder, the server being on plain http.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdtempSync, readFileSync, readdirSync, existsSync, rmSync } from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { startDisplay, waitFor } from '../support/app.js';
import { readNotes } from '../support/notes.js';
import {
  openNote,
  pageReady,
  pastePng,
  serverBinary,
  startCloudApp,
  startServer,
  stepsByName,
} from '../support/sync-apps.js';

const PASSPHRASE = 'mây trắng bay qua đồi';
// A 2×2 PNG.
const PNG_BASE64 =
  'iVBORw0KGgoAAAANSUhEUgAAAAIAAAACCAIAAAD91JpzAAAAEElEQVR4nGP4z8AARAwQCgAf7gP9i18U1AAAAABJRU5ErkJggg==';
const WORDS = ['Biên bản họp kín', 'mật mã két sắt', 'Hẹn bác sĩ Lan'];
// The unlocked key goes to the system's credential store: without the throwaway one the apps would
// wait on a session bus with nobody behind it. scripts/test.sh always runs with it, and asks for it.
const skip = process.env.TOVALNEX_TEST_SECRET_SERVICE ? false : 'needs the throwaway Secret Service of scripts/with-secret-service.sh';

let display;
let serverDir;
let database;
let server;
let token;
let recoveryKey;
const apps = {};
const homes = {};

const { change, sync, titles, visible } = stepsByName(apps, homes);
const page = (name) => apps[name].page;
const stateLine = (name) => page(name).$eval('#e2ee-state', (el) => el.textContent);

async function openSettings(name) {
  await page(name).click('#btn-ai-settings');
  await page(name).waitForFunction(() => document.getElementById('modal-ai-settings').classList.contains('show'));
  await waitFor(async () => !(await stateLine(name)).startsWith('Đang kiểm tra'), { what: `${name}'s e2ee state`, timeout: 60000 });
}

async function closeSettings(name) {
  await page(name).evaluate(() => document.getElementById('btn-close-ai-settings').click());
}

async function type(name, id, text) {
  await page(name).$eval(`#${id}`, (el) => (el.value = ''));
  await page(name).type(`#${id}`, text);
}

// The server's database as bytes, its WAL included.
function databaseBytes() {
  const parts = [database, `${database}-wal`].filter((file) => existsSync(file)).map((file) => readFileSync(file));
  return Buffer.concat(parts);
}

async function post(body) {
  const answer = await fetch(`${server.base}/v1/notes`, {
    method: 'POST',
    headers: { 'Content-Type': 'application/json' },
    body: JSON.stringify({ product_code: 'TOVALNEX', session_token: token, ...body }),
  });
  return answer.json();
}

before(async () => {
  if (skip) return;
  if (!process.env.DBUS_SESSION_BUS_ADDRESS) throw new Error('TOVALNEX_TEST_SECRET_SERVICE is set, but there is no session bus');
  display = await startDisplay();
  serverDir = mkdtempSync(path.join(os.tmpdir(), 'tovalnex-e2e-e2ee-'));
  database = path.join(serverDir, 'tovalnex.db');
  token = execFileSync(serverBinary, ['user', 'add', 'e2ee', '--database', database], { encoding: 'utf8' }).trim();
  server = await startServer(['--database', database]);
  for (const name of ['a', 'b']) ({ app: apps[name], home: homes[name] } = await startCloudApp(display, server.base, token));
});

after(async () => {
  for (const app of Object.values(apps)) await app?.stop();
  await server?.stop();
  await display?.stop();
  for (const home of Object.values(homes)) home?.remove();
  if (serverDir) rmSync(serverDir, { recursive: true, force: true });
});

test('turning encryption on with notes on the server leaves none of their words there', { skip }, async () => {
  for (const title of WORDS) await change('a', 'create_note', { title, content: `<p>${title}, chi tiết</p>` });
  await sync('a');
  assert.ok(databaseBytes().includes(Buffer.from(WORDS[1])), 'plain before: the check can see words');

  await openSettings('a');
  assert.match(await stateLine('a'), /chưa bật/);
  await type('a', 'e2ee-passphrase', PASSPHRASE);
  await type('a', 'e2ee-passphrase-again', PASSPHRASE + 'x');
  await page('a').click('#btn-e2ee-setup');
  assert.equal(await stateLine('a'), 'Hai lần nhập cụm mật khẩu không giống nhau');
  await type('a', 'e2ee-passphrase-again', PASSPHRASE);
  await page('a').click('#btn-e2ee-setup');
  await page('a').waitForSelector('#e2ee-recovery:not(.hidden)', { timeout: 120000 });
  recoveryKey = await page('a').$eval('#e2ee-recovery-key', (el) => el.textContent);
  assert.match(recoveryKey, /^[0-9A-Z]{5}(-[0-9A-Z]{5}){7}$/);
  assert.equal(await page('a').$eval('#btn-e2ee-recovery-done', (el) => el.disabled), true);
  await page('a').click('#e2ee-recovery-written');
  await page('a').click('#btn-e2ee-recovery-done');
  await waitFor(async () => /đang bật/.test(await stateLine('a')), { what: "A's state on", timeout: 60000 });
  assert.equal(await page('a').$eval('#e2ee-recovery-key', (el) => el.textContent), '', 'shown once');
  await closeSettings('a');

  // The run after set-up sends every note sealed, and the server rewrites its database.
  await sync('a');
  await waitFor(
    () => {
      const bytes = databaseBytes();
      return WORDS.every((word) => !bytes.includes(Buffer.from(word)) && !bytes.includes(Buffer.from(word, 'utf16le')));
    },
    { what: 'no word of a note in the database', timeout: 60000, interval: 500 },
  );
  assert.deepEqual((await titles('a')).sort(), [...WORDS].sort(), 'A still reads its notes');
});

test('a second app pauses, refuses a wrong passphrase, unlocks, and both converge', { skip }, async () => {
  // B pulled the plain notes before; now the sealed ones come, which it cannot open yet.
  await waitFor(
    async () => {
      const status = await page('b').$eval('#sync-status-text', (el) => el.textContent);
      if (status === 'Tạm dừng: cần mở khóa') return true;
      await page('b').evaluate(() => {
        const button = document.getElementById('btn-sync');
        if (!button.classList.contains('syncing')) button.click();
      });
      return false;
    },
    { what: "B's sync paused", timeout: 60000, interval: 500 },
  );
  const before = visible('b');

  await openSettings('b');
  assert.match(await stateLine('b'), /chưa mở khóa/);
  await type('b', 'e2ee-unlock-secret', 'mây trắng bay qua núi');
  await page('b').click('#btn-e2ee-unlock');
  await waitFor(async () => (await stateLine('b')) === 'Cụm mật khẩu không đúng', { what: 'the wrong passphrase refused', timeout: 60000 });
  assert.deepEqual(visible('b'), before, 'a wrong passphrase changes nothing');
  await type('b', 'e2ee-unlock-secret', PASSPHRASE);
  await page('b').click('#btn-e2ee-unlock');
  await waitFor(async () => /đang bật/.test(await stateLine('b')), { what: "B's state on", timeout: 60000 });
  await closeSettings('b');

  await sync('b');
  const note = visible('b').find((n) => n.title === WORDS[0]);
  assert.ok(note, 'B reads the sealed notes');
  await change('b', 'update_note', { id: note.id, title: 'Đã sửa trên B', content: '<p>lời mới</p>' });
  await sync('b');
  await sync('a');
  await waitFor(() => visible('a').find((n) => n.id === note.id)?.content === '<p>lời mới</p>', { what: "B's edit on A" });
  assert.ok(!databaseBytes().includes(Buffer.from('lời mới')));
  assert.deepEqual(visible('a'), visible('b'));
});

test('a third app unlocks with the recovery key', { skip }, async () => {
  ({ app: apps.c, home: homes.c } = await startCloudApp(display, server.base, token));
  await openSettings('c');
  await type('c', 'e2ee-unlock-secret', recoveryKey.toLowerCase());
  await page('c').click('#btn-e2ee-unlock');
  await waitFor(async () => /đang bật/.test(await stateLine('c')), { what: "C's state on", timeout: 60000 });
  await closeSettings('c');
  await sync('c');
  await waitFor(async () => (await titles('c')).length === WORDS.length, { what: "C's notes" });
  assert.deepEqual(visible('c'), visible('a'));
});

test('an image pasted on one app goes up sealed and shows on the other from an http server', { skip }, async () => {
  const note = await change('a', 'create_note', { title: 'Có ảnh kín', content: '<p>ảnh:</p>' });
  await openNote(apps.a, note.id, 'Có ảnh kín');
  await pastePng(apps.a, PNG_BASE64);
  const served = await waitFor(
    () => {
      const record = visible('a').find((n) => n.id === note.id);
      return /src="(http:\/\/127\.0\.0\.1:\d+\/api\/v1\/files\/[0-9a-f]{32}\.tvx)"/.exec(record?.content ?? '')?.[1];
    },
    { what: 'the sealed image in the note', timeout: 60000 },
  );
  // Shown on A from what was pasted, not from the address (once decoded, which takes its own time).
  await page('a').waitForFunction(
    () => {
      const img = document.querySelector('#note-body img[data-sealed-url]');
      return img && img.src.startsWith('data:image/') && img.complete && img.naturalWidth === 2;
    },
    { timeout: 60000 },
  );
  const png = Buffer.from(PNG_BASE64, 'base64');
  const files = readdirSync(path.join(serverDir, 'files')).map((file) => readFileSync(path.join(serverDir, 'files', file)));
  assert.equal(files.length, 1);
  assert.ok(files[0].subarray(0, 8).equals(Buffer.from('TVXIMG1\n')), 'the stored file is sealed');
  assert.ok(!files[0].includes(png.subarray(0, 8)) && !files[0].includes(png.subarray(16, 40)), 'no PNG bytes on the server');

  await sync('a');
  await sync('b');
  await waitFor(() => visible('b').find((n) => n.id === note.id)?.content.includes(`src="${served}"`), { what: 'the note on B' });
  const record = readNotes(homes.b).find((n) => n.id === note.id);
  assert.equal(record.image_url, served);
  assert.ok(readFileSync(record.image_local_path).equals(png), "B's images folder holds the opened image");

  await page('b').reload({ waitUntil: 'load' });
  await pageReady(apps.b);
  await openNote(apps.b, note.id, 'Có ảnh kín');
  await page('b').waitForFunction(
    (url) => {
      const img = document.querySelector(`#note-body img[data-sealed-url="${url}"]`);
      return img && img.src.startsWith('data:image/') && img.complete && img.naturalWidth === 2;
    },
    { timeout: 60000 },
    served,
  );
});

test('an envelope changed on the server is kept aside and counted, the rest syncs', { skip }, async () => {
  const pulled = (await post({ action: 'sync', local_notes: [], last_sync_at: '1970-01-01 00:00:00' })).pulled;
  const [one, two] = pulled.filter((n) => !n.is_deleted);
  const later = '2099-01-01 00:00:00';
  const flipped = one.content.slice(0, -6) + (one.content.at(-6) === 'A' ? 'B' : 'A') + one.content.slice(-5);
  const answer = await post({
    action: 'sync',
    last_sync_at: '1970-01-01 00:00:00',
    local_notes: [
      { ...one, content: flipped, updated_at: later },
      // The same envelope under a version it was not sealed for.
      { ...two, updated_at: later },
    ],
  });
  assert.equal(answer.success, true, JSON.stringify(answer));
  const before = visible('b');

  await sync('b');
  await page('b').waitForFunction(() => document.querySelector('#toast')?.textContent.includes('2 ghi chú trên máy chủ không mở được'), {
    timeout: 60000,
  });
  assert.deepEqual(visible('b'), before, 'nothing garbled merged or shown');
});
