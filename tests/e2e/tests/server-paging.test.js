// A server that answers a pull a page at a time (here one note a page): one run of the app, as a
// person starts it, brings every page, each run after the last going on from its mark.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdtempSync, rmSync } from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { startDisplay } from '../support/app.js';
import { serverBinary, startCloudApp, startServer, stepsByName } from '../support/sync-apps.js';

let display;
let serverDir;
let server;
const apps = {};
const homes = {};
const { change, sync, titles, visible } = stepsByName(apps, homes);

before(async () => {
  display = await startDisplay();
  serverDir = mkdtempSync(path.join(os.tmpdir(), 'tovalnex-e2e-paged-'));
  const database = path.join(serverDir, 'tovalnex.db');
  const token = execFileSync(serverBinary, ['user', 'add', 'e2e', '--database', database], { encoding: 'utf8' }).trim();
  server = await startServer(['--database', database, '--max-pull-notes', '1']);
  for (const name of ['a', 'b']) ({ app: apps[name], home: homes[name] } = await startCloudApp(display, server.base, token));
});

after(async () => {
  for (const app of Object.values(apps)) await app?.stop();
  await server?.stop();
  await display?.stop();
  for (const home of Object.values(homes)) home?.remove();
  if (serverDir) rmSync(serverDir, { recursive: true, force: true });
});

test('one run brings every page of what changed', async () => {
  // Only the runs of this test: a scheduled one would bring the next pages too.
  for (const app of Object.values(apps)) await app.page.evaluate(() => import('/sync.js').then((sync) => sync.stopAutoSync()));
  // Three runs of A, each storing one note: each note is changed in a second of its own (the
  // server's clock for the account moves past each run that stores), so each is a page.
  const made = [];
  for (const title of ['Trang một', 'Trang hai', 'Trang ba']) {
    made.push(await change('a', 'create_note', { title, content: `<p>${title}</p>` }));
    await sync('a');
  }
  await sync('b');
  assert.deepEqual(await titles('b'), ['Trang ba', 'Trang hai', 'Trang một']);
  assert.deepEqual(visible('b'), visible('a'));
});
