// Two tovalnex-server processes on one throwaway PostgreSQL database, as behind a load balancer,
// and an app on each: notes and a pasted image travel from one server to the other, and neither
// server keeps anything of its own (no --files: images are in the database).
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdtempSync, readdirSync, rmSync } from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { startDisplay, waitFor } from '../support/app.js';
import { readNotes } from '../support/notes.js';
import { startPostgres } from '../support/postgres.js';
import {
  change,
  openNote,
  pastePng,
  serverBinary,
  startCloudApp,
  startServer,
  syncRun,
  titles,
  visible,
} from '../support/sync-apps.js';

let display;
let postgres;
let dataHomes;
const servers = [];
const apps = {};
const homes = {};

before(async () => {
  postgres = await startPostgres();
  if (!postgres) {
    if (process.env.TOVALNEX_REQUIRE_POSTGRES === '1') throw new Error('no PostgreSQL server installed (Debian package postgresql)');
    return;
  }
  const token = execFileSync(serverBinary, ['user', 'add', 'e2e', '--database', postgres.url], { encoding: 'utf8' }).trim();
  // Each server's data folder stays empty: whatever it is told goes into the database.
  dataHomes = [0, 1].map((i) => mkdtempSync(path.join(os.tmpdir(), `tovalnex-e2e-scale-${i}-`)));
  for (const dataHome of dataHomes) {
    servers.push(await startServer(['--database', postgres.url], { env: { XDG_DATA_HOME: dataHome } }));
  }
  display = await startDisplay();
  for (const [name, server] of [['a', servers[0]], ['b', servers[1]]]) {
    ({ app: apps[name], home: homes[name] } = await startCloudApp(display, server.base, token));
  }
});

after(async () => {
  for (const app of Object.values(apps)) await app?.stop();
  await display?.stop();
  for (const home of Object.values(homes)) home?.remove();
  for (const server of servers) await server.stop();
  await postgres?.stop();
  for (const dataHome of dataHomes ?? []) rmSync(dataHome, { recursive: true, force: true });
});

const skipWithoutPostgres = (t) => {
  if (postgres) return false;
  t.skip('no PostgreSQL server installed');
  return true;
};

test('notes created, edited and deleted on an app behind one server reach the app behind the other', async (t) => {
  if (skipWithoutPostgres(t)) return;
  const first = await change(apps.a, 'create_note', { title: 'Qua máy chủ A', content: '<p>một</p>' });
  const doomed = await change(apps.a, 'create_note', { title: 'Sẽ bị xóa', content: '<p>hai</p>' });
  await syncRun(apps.a, 'a');
  await change(apps.b, 'create_note', { title: 'Qua máy chủ B', content: '<p>ba</p>' });
  await syncRun(apps.b, 'b');
  await waitFor(async () => (await titles(apps.b)).length === 3, { what: "B's list with A's notes" });
  await syncRun(apps.a, 'a');
  await waitFor(async () => (await titles(apps.a)).length === 3, { what: "A's list with B's note" });
  assert.deepEqual(visible(homes.a), visible(homes.b));

  // B edits A's note; A gets the edit.
  await change(apps.b, 'update_note', { id: first.id, title: 'Sửa qua B', content: '<p>một, sửa</p>' });
  await syncRun(apps.b, 'b');
  await syncRun(apps.a, 'a');
  await waitFor(async () => (await titles(apps.a)).includes('Sửa qua B'), { what: "B's edit on A" });

  // A deletes a note in its window (the delete request goes to server A); B loses it.
  await openNote(apps.a, doomed.id, 'Sẽ bị xóa');
  await apps.a.page.click('#btn-delete-note');
  await apps.a.page.click('#btn-confirm-delete');
  await waitFor(async () => !(await titles(apps.a)).includes('Sẽ bị xóa'), { what: 'deleted on A' });
  await waitFor(
    async () => {
      await syncRun(apps.b, 'b');
      return !(await titles(apps.b)).includes('Sẽ bị xóa');
    },
    { what: 'the deletion on B', timeout: 60000, interval: 500 },
  );
  await syncRun(apps.a, 'a');
  await syncRun(apps.b, 'b');
  assert.deepEqual(await titles(apps.a), ['Qua máy chủ B', 'Sửa qua B']);
  assert.deepEqual(await titles(apps.b), ['Qua máy chủ B', 'Sửa qua B']);
  assert.deepEqual(visible(homes.a), visible(homes.b));
  assert.equal(readNotes(homes.b).find((n) => n.id === doomed.id)?.is_deleted, true);
});

// A 2 × 2 PNG, red.
const PNG_BASE64 =
  'iVBORw0KGgoAAAANSUhEUgAAAAIAAAACCAIAAAD91JpzAAAAEElEQVR4nGP4z8AARAwQCgAf7gP9i18U1AAAAABJRU5ErkJggg==';

// The page shows only https images, so through servers on http the image is checked on the way:
// uploaded to A's server, referred to by B's copy of the note, and served by both servers.
test('an image pasted on the app behind one server is served by the other server too', async (t) => {
  if (skipWithoutPostgres(t)) return;
  const note = await change(apps.a, 'create_note', { title: 'Có ảnh', content: '<p>ảnh:</p>' });
  await openNote(apps.a, note.id, 'Có ảnh');
  await pastePng(apps.a, PNG_BASE64);
  const uploaded = await waitFor(
    () => {
      const record = visible(homes.a).find((n) => n.id === note.id);
      return /src="(http:\/\/127\.0\.0\.1:\d+\/api\/v1\/files\/[^"]+)"/.exec(record?.content ?? '')?.[1];
    },
    { what: 'the uploaded image in the note', timeout: 60000 },
  );
  assert.ok(uploaded.startsWith(`${servers[0].origin}/api/v1/files/`), `uploaded to A's server: ${uploaded}`);
  await syncRun(apps.a, 'a');
  await syncRun(apps.b, 'b');
  await waitFor(() => visible(homes.b).find((n) => n.id === note.id)?.content.includes(`src="${uploaded}"`), {
    what: 'the image on B',
  });
  const filePath = new URL(uploaded).pathname;
  for (const server of servers) {
    const answer = await fetch(`${server.origin}${filePath}`);
    assert.equal(answer.status, 200, server.origin);
    assert.equal(answer.headers.get('content-type'), 'image/png');
    assert.deepEqual(Buffer.from(await answer.arrayBuffer()), Buffer.from(PNG_BASE64, 'base64'));
  }
  for (const dataHome of dataHomes) assert.deepEqual(readdirSync(dataHome), [], `${dataHome} stays empty`);
});
