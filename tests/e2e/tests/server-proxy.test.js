// tovalnex-server behind Debian's nginx, configured as docs/deploy.md says (without TLS): two apps
// sync through the proxy, an image uploaded through it is given out at the proxy's address and
// served there, and the proxy's log names the clients.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { existsSync, mkdtempSync, rmSync } from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { startDisplay, waitFor } from '../support/app.js';
import { nginxBinary, startNginx } from '../support/nginx.js';
import { openNote, pastePng, serverBinary, startCloudApp, startServer, stepsByName } from '../support/sync-apps.js';

// A 2 × 2 PNG, red.
const PNG_BASE64 =
  'iVBORw0KGgoAAAANSUhEUgAAAAIAAAACCAIAAAD91JpzAAAAEElEQVR4nGP4z8AARAwQCgAf7gP9i18U1AAAAABJRU5ErkJggg==';

const missing = existsSync(nginxBinary) ? false : `no nginx at ${nginxBinary} (Debian package nginx-light)`;

let display;
let serverDir;
let server;
let proxy;
const apps = {};
const homes = {};
const { change, sync, titles, visible } = stepsByName(apps, homes);

before(async () => {
  if (missing) return;
  display = await startDisplay();
  serverDir = mkdtempSync(path.join(os.tmpdir(), 'tovalnex-e2e-proxied-'));
  const database = path.join(serverDir, 'tovalnex.db');
  const token = execFileSync(serverBinary, ['user', 'add', 'e2e', '--database', database], { encoding: 'utf8' }).trim();
  // Without --public-url the server names images by the Host the proxy passes on: the proxy's.
  server = await startServer(['--database', database]);
  proxy = await startNginx(server.origin);
  for (const name of ['a', 'b']) ({ app: apps[name], home: homes[name] } = await startCloudApp(display, proxy.base, token));
});

after(async () => {
  for (const app of Object.values(apps)) await app?.stop();
  await proxy?.stop();
  await server?.stop();
  await display?.stop();
  for (const home of Object.values(homes)) home?.remove();
  if (serverDir) rmSync(serverDir, { recursive: true, force: true });
});

test('two apps sync through the proxy, images included', { skip: missing }, async () => {
  const note = await change('a', 'create_note', { title: 'Qua nginx', content: '<p>ảnh:</p>' });
  await openNote(apps.a, note.id, 'Qua nginx');
  await pastePng(apps.a, PNG_BASE64);
  const served = await waitFor(
    () => /src="([^"]+\/api\/v1\/files\/[^"]+)"/.exec(visible('a').find((n) => n.id === note.id)?.content ?? '')?.[1],
    { what: 'the uploaded image in the note', timeout: 60000 },
  );
  assert.ok(served.startsWith(`${proxy.origin}/api/v1/files/`), `the image is given out at the proxy's address: ${served}`);

  await sync('a');
  await sync('b');
  await waitFor(async () => (await titles('b')).includes('Qua nginx'), { what: "A's note on B", timeout: 60000 });
  assert.ok(visible('b').find((n) => n.id === note.id).content.includes(`src="${served}"`));
  const answer = await fetch(served);
  assert.equal(answer.status, 200);
  assert.equal(answer.headers.get('content-type'), 'image/png');
  assert.deepEqual(Buffer.from(await answer.arrayBuffer()), Buffer.from(PNG_BASE64, 'base64'));

  // The proxy's log holds a line per request with the client's address, for fail2ban and the like.
  const lines = proxy.accessLog().split('\n').filter((line) => line.includes('POST /api/v1/notes'));
  assert.ok(lines.length >= 2, proxy.accessLog());
  for (const line of lines) assert.match(line, /^127\.0\.0\.1 - - \[[^\]]+\] "POST \/api\/v1\/notes HTTP\/1\.1" 200 /);
});
