// Two tovalnex-server processes on one PostgreSQL, as behind a load balancer, each with a data
// folder of its own so that nothing local can be shared; one app talks to each. What either app
// writes reaches the other, and an image uploaded through one process is served by the other.
// The PostgreSQL server is the throwaway one that tests/server/with-postgres.sh starts.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawn, execFileSync } from 'node:child_process';
import { mkdtempSync, rmSync } from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { startDisplay, makeHome, launchApp, waitFor, repoRoot } from '../support/app.js';
import { readNotes } from '../support/notes.js';

const serverBinary = process.env.TOVALNEX_SERVER_BIN || path.join(repoRoot, 'build/dev/server/tovalnex-server');
const pg = {
  host: process.env.TOVALNEX_TEST_PG_HOST,
  port: process.env.TOVALNEX_TEST_PG_PORT,
  user: process.env.TOVALNEX_TEST_PG_USER,
};
const missing = pg.host ? '' : 'no PostgreSQL server for the tests (run under tests/server/with-postgres.sh)';
const skip = missing && process.env.TOVALNEX_REQUIRE_POSTGRES !== '1' ? missing : false;

const database = `tovalnex_e2e_scale_${process.pid}`;
const url = `postgresql://${pg.user}@/${database}?host=${pg.host}&port=${pg.port}`;
let display;
let token;
const servers = {};
const apps = {};
const homes = {};

const psql = (sql) =>
  execFileSync('psql', ['-h', pg.host, '-p', pg.port, '-U', pg.user, '-d', 'postgres', '-v', 'ON_ERROR_STOP=1', '-qc', sql], {
    encoding: 'utf8',
  });

// A server process on a free port, with its own data folder; its first line names the port.
async function startServer(name) {
  const dataHome = mkdtempSync(path.join(os.tmpdir(), `tovalnex-e2e-scale-${name}-`));
  const child = spawn(serverBinary, ['serve', '--listen', '127.0.0.1:0', '--database', url], {
    stdio: ['ignore', 'ignore', 'pipe'],
    env: { ...process.env, XDG_DATA_HOME: dataHome, HOME: dataHome },
  });
  let log = '';
  child.stderr.on('data', (d) => (log += d));
  await waitFor(() => /listening on (http:\/\/127\.0\.0\.1:\d+)/.test(log), { what: `server ${name} listening` });
  servers[name] = { child, dataHome, base: `${log.match(/listening on (http:\/\/127\.0\.0\.1:\d+)/)[1]}/api`, log: () => log };
}

const pageReady = (name) => apps[name].page.waitForFunction(() => !document.getElementById('app-loading'), { timeout: 20000 });

async function startApp(name, server) {
  homes[name] = makeHome();
  apps[name] = await launchApp(display, homes[name], {
    env: { TOVALNEX_API_BASE: servers[server].base, TOVALNEX_SESSION_TOKEN: token },
  });
  await pageReady(name);
  await apps[name].page.evaluate(() => localStorage.setItem('tv_storage_mode', 'cloud'));
  await apps[name].page.reload({ waitUntil: 'load' });
  await pageReady(name);
}

// A note command, then a reload, so that the page's list holds what the notes file holds.
async function change(name, command, args) {
  const r = await apps[name].invoke(command, args);
  assert.equal(r.ok, true, `${name} ${command}: ${r.error}`);
  await apps[name].page.reload({ waitUntil: 'load' });
  await pageReady(name);
  return r.value;
}

// A manual run, done when the status shows the time of its end.
async function sync(name) {
  const page = apps[name].page;
  await page.waitForFunction(() => !document.getElementById('btn-sync').classList.contains('syncing'));
  await page.evaluate(() => (document.getElementById('sync-status-text').textContent = ''));
  await page.evaluate(() => document.getElementById('btn-sync').click());
  const status = () => page.$eval('#sync-status-text', (el) => el.textContent);
  await waitFor(async () => !['', 'Đang đồng bộ...'].includes(await status()), { what: `${name}'s sync run` });
  assert.match(await status(), /^Lúc /, `${name}'s sync run ended with: ${await status()}`);
}

const visible = (name) =>
  readNotes(homes[name])
    .filter((n) => !n.is_deleted)
    .map((n) => ({ id: n.id, title: n.title, content: n.content }))
    .sort((a, b) => a.id.localeCompare(b.id));

before(async () => {
  if (skip) return;
  assert.ok(!missing, missing);
  psql(`CREATE DATABASE ${database}`);
  token = execFileSync(serverBinary, ['user', 'add', 'e2e', '--database', url], { encoding: 'utf8' }).trim();
  await startServer('one');
  await startServer('two');
  display = await startDisplay();
  await startApp('a', 'one');
  await startApp('b', 'two');
});

after(async () => {
  for (const app of Object.values(apps)) await app?.stop();
  for (const server of Object.values(servers)) {
    server.child.kill('SIGTERM');
    rmSync(server.dataHome, { recursive: true, force: true });
  }
  await display?.stop();
  for (const home of Object.values(homes)) home?.remove();
  if (!skip && pg.host) {
    try {
      psql(`DROP DATABASE IF EXISTS ${database} WITH (FORCE)`);
    } catch {
      // the server of the tests goes away with its folder anyway
    }
  }
});

test('two server processes on one database serve one account: notes converge', { skip }, async () => {
  const first = await change('a', 'create_note', { title: 'Qua máy chủ một', content: '<p>một</p>' });
  await sync('a');
  await change('b', 'create_note', { title: 'Qua máy chủ hai', content: '<p>hai</p>' });
  await sync('b');
  await sync('a');
  assert.deepEqual(visible('a'), visible('b'));
  assert.equal(visible('b').length, 2);

  await change('b', 'update_note', { id: first.id, title: 'Sửa qua hai', content: '<p>một, sửa</p>' });
  await sync('b');
  await sync('a');
  assert.equal(visible('a').find((n) => n.id === first.id).content, '<p>một, sửa</p>');
  assert.deepEqual(visible('a'), visible('b'));
});

// A 2 × 2 PNG, red.
const PNG_BASE64 =
  'iVBORw0KGgoAAAANSUhEUgAAAAIAAAACCAIAAAD91JpzAAAAEElEQVR4nGP4z8AARAwQCgAf7gP9i18U1AAAAABJRU5ErkJggg==';

test('an image pasted on the app of one process is served by the other', { skip }, async () => {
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
  const uploaded = await waitFor(
    () => {
      const record = visible('a').find((n) => n.id === note.id);
      return /src="http:\/\/127\.0\.0\.1:\d+\/api(\/v1\/files\/[^"]+)"/.exec(record?.content ?? '')?.[1];
    },
    { what: 'the uploaded image in the note', timeout: 20000 },
  );
  await sync('a');
  await sync('b');
  await waitFor(() => visible('b').find((n) => n.id === note.id)?.content.includes(uploaded), { what: 'the image on B' });
  // Either process serves it: the other one has no file of it, only the database.
  for (const name of ['one', 'two']) {
    const answer = await fetch(`${servers[name].base}${uploaded}`);
    assert.equal(answer.status, 200, `server ${name}`);
    assert.equal(answer.headers.get('content-type'), 'image/png');
    assert.deepEqual(Buffer.from(await answer.arrayBuffer()), Buffer.from(PNG_BASE64, 'base64'));
  }
});
