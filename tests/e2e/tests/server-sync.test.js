// Two apps, each with its own data folder, syncing through one real tovalnex-server on loopback:
// what one creates, edits or deletes reaches the other, and both end with the same notes.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdtempSync, rmSync } from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { startDisplay, waitFor } from '../support/app.js';
import { readNotes } from '../support/notes.js';
import {
  openNote,
  pastePng,
  serverBinary,
  startCloudApp,
  startServer,
  stepsByName,
} from '../support/sync-apps.js';

let display;
let serverDir;
let server;
let token;
const apps = {};
const homes = {};

// The steps of the tests, by the app's name.
const { change, sync, titles, visible } = stepsByName(apps, homes);

before(async () => {
  display = await startDisplay();
  serverDir = mkdtempSync(path.join(os.tmpdir(), 'tovalnex-e2e-server-'));
  const database = path.join(serverDir, 'tovalnex.db');
  token = execFileSync(serverBinary, ['user', 'add', 'e2e', '--database', database], { encoding: 'utf8' }).trim();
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
  await openNote(apps.a, second.id, 'Sẽ bị xóa');
  await apps.a.page.click('#btn-delete-note');
  await apps.a.page.click('#btn-confirm-delete');
  await waitFor(async () => !(await titles('a')).includes('Sẽ bị xóa'), { what: 'deleted on A' });
  await waitFor(
    async () => {
      await sync('b');
      return !(await titles('b')).includes('Sẽ bị xóa');
    },
    { what: 'the deletion on B', timeout: 60000, interval: 500 },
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
  await openNote(apps.a, note.id, 'Có ảnh');
  await pastePng(apps.a, PNG_BASE64);
  // Uploaded: the note refers to the server's address, saved by the autosave.
  const served = await waitFor(
    () => {
      const record = visible('a').find((n) => n.id === note.id);
      return /src="(http:\/\/127\.0\.0\.1:\d+\/api\/v1\/files\/[^"]+)"/.exec(record?.content ?? '')?.[1];
    },
    { what: 'the uploaded image in the note', timeout: 60000 },
  );
  await sync('a');
  await sync('b');
  await waitFor(() => visible('b').find((n) => n.id === note.id)?.content.includes(`src="${served}"`), { what: 'the image on B' });
  const answer = await fetch(served);
  assert.equal(answer.status, 200);
  assert.equal(answer.headers.get('content-type'), 'image/png');
  assert.deepEqual(Buffer.from(await answer.arrayBuffer()), Buffer.from(PNG_BASE64, 'base64'));
});

test('the device whose edit lost to a later one keeps its words and gets them back in two clicks', async () => {
  const note = await change('a', 'create_note', { title: 'Tranh chấp', content: '<p>bản đầu</p>' });
  await sync('a');
  await sync('b');
  await waitFor(async () => (await titles('b')).includes('Tranh chấp'), { what: 'the note on B' });

  // A edits, then B edits later; B's version reaches the server first and wins on A.
  await change('a', 'update_note', { id: note.id, title: 'Tranh chấp', content: '<p>chữ của máy A</p>' });
  await new Promise((r) => setTimeout(r, 1100)); // the service keeps whole seconds
  await change('b', 'update_note', { id: note.id, title: 'Tranh chấp', content: '<p>chữ của máy B</p>' });
  await sync('b');
  await sync('a');
  await waitFor(() => visible('a').find((n) => n.id === note.id).content === '<p>chữ của máy B</p>', { what: "B's words on A" });

  // On A: the history holds its own words, kept before the sync replaced them.
  const page = apps.a.page;
  await openNote(apps.a, note.id, 'Tranh chấp');
  await page.click('#btn-note-history');
  await page.waitForSelector('#history-modal:not(.hidden) li.history-item');
  const item = await page.waitForFunction(
    () => [...document.querySelectorAll('#history-list li.history-item')].find((li) => li.textContent.includes('Trước khi đồng bộ')),
  );
  await item.asElement().click();
  await page.waitForFunction(() => document.getElementById('history-preview').textContent.includes('chữ của máy A'));
  // The service keeps whole seconds: made in the second of B's edit, the restore would stand level
  // with it there and go nowhere. A later second makes it the newest.
  const bEdited = Date.parse(readNotes(homes.b).find((n) => n.id === note.id).updated_at);
  await waitFor(() => Math.floor(Date.now() / 1000) > Math.floor(bEdited / 1000), { what: "a second later than B's edit" });
  await page.click('#btn-history-restore');
  await page.waitForFunction(() => document.getElementById('note-body').textContent.includes('chữ của máy A'));
  await waitFor(() => visible('a').find((n) => n.id === note.id).content === '<p>chữ của máy A</p>', { what: 'restored on A' });

  // The restored version is the newest: sync carries it to B.
  await sync('a');
  await sync('b');
  await waitFor(() => visible('b').find((n) => n.id === note.id).content === '<p>chữ của máy A</p>', { what: 'restored words on B' });
  await page.keyboard.press('Escape');
});
