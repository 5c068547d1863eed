// A sync run through the real app against a loopback stand-in for the cloud service that parses
// each message (as a real service must) and pulls `pull` notes per run, and the note store's merge
// of N pulled notes into N through the bridge. Run on demand:
//   cmake --preset release && cmake --build --preset release --target tovalnex
//   node bench/sync_bench.mjs [N] [rounds] [pull]
import { writeFileSync, mkdirSync } from 'node:fs';
import http from 'node:http';
import { randomUUID } from 'node:crypto';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const here = path.dirname(fileURLToPath(import.meta.url));
const count = Number(process.argv[2] || 10000);
const rounds = Number(process.argv[3] || 5);
const pullCount = Number(process.argv[4] || 100);
const build = process.env.TOVALNEX_BUILD || path.join(here, '../build/release');
process.env.TOVALNEX_BIN ||= path.join(build, 'tovalnex');
const { startDisplay, makeHome, launchApp, waitFor, sleep } = await import('../tests/e2e/support/app.js');

const median = (xs) => [...xs].sort((a, b) => a - b)[xs.length >> 1];
const BODY = '<p>' + 'Nội dung ghi chú dài với chữ có dấu. '.repeat(55) + '</p>';

function makeNotes(n) {
  const start = Date.parse('2026-01-01T00:00:00Z');
  return Array.from({ length: n }, (_, i) => {
    const stamp = new Date(start + i * 3_000_000).toISOString().replace('Z', '+00:00');
    return {
      id: randomUUID(), title: `Ghi chú số ${i}`, content: BODY, note_type: 'text', image_url: null,
      image_local_path: null, is_pinned: i % 20 === 0, is_deleted: false, created_at: stamp, updated_at: stamp,
    };
  });
}

// The stand-in service: parses the message, answers `pullCount` of the client's notes as changed
// on the server (newer each run), and records how long it spent.
function startService(ids) {
  let run = 0;
  const serverMs = [];
  const server = http.createServer((req, res) => {
    const chunks = [];
    req.on('data', (c) => chunks.push(c));
    req.on('end', () => {
      const t0 = performance.now();
      const message = JSON.parse(Buffer.concat(chunks).toString('utf8'));
      run += 1;
      const stamp = new Date(Date.parse('2099-01-01T00:00:00Z') + run * 1000).toISOString();
      const pulled = ids.slice(0, pullCount).map((id, i) => ({
        client_id: id, title: `Từ máy chủ ${run}-${i}`, content: BODY, note_type: 'text', image_url: null,
        is_deleted: 0, created_at: '2026-01-01T00:00:00.000Z', updated_at: stamp,
      }));
      const answer = JSON.stringify({ success: true, pulled, server_time: `2099-01-01 00:00:${String(run % 60).padStart(2, '0')}` });
      serverMs.push({ ms: performance.now() - t0, notes: message.local_notes.length, bytes: chunks.reduce((a, c) => a + c.length, 0) });
      res.writeHead(200, { 'Content-Type': 'application/json' });
      res.end(answer);
    });
  });
  return new Promise((resolve) => server.listen(0, '127.0.0.1', () => resolve({ server, serverMs, port: server.address().port })));
}

const display = await startDisplay();
const home = makeHome();
const notes = makeNotes(count);
mkdirSync(home.appData, { recursive: true });
writeFileSync(path.join(home.appData, 'notes_guest.json'), JSON.stringify(notes, null, 2));
const service = await startService(notes.map((n) => n.id));
const app = await launchApp(display, home, {
  env: { TOVALNEX_API_BASE: `http://127.0.0.1:${service.port}/api`, TOVALNEX_SESSION_TOKEN: 'bench' },
});
try {
  const page = app.page;
  await page.waitForFunction(() => !document.getElementById('app-loading'), { timeout: 60000 });
  await page.evaluate(() => {
    localStorage.setItem('tv_storage_mode', 'cloud');
    localStorage.setItem('tv_last_sync', '2026-01-01 00:00:00');
  });
  await page.reload({ waitUntil: 'load' });
  await page.waitForFunction(() => !document.getElementById('app-loading'), { timeout: 60000 });
  // The start's own run first.
  await waitFor(() => service.serverMs.length >= 1, { timeout: 60000, what: 'first run' });
  await page.waitForFunction(() => document.getElementById('sync-status-text').textContent.startsWith('Lúc'), { timeout: 60000 }).catch(async (e) => {
    throw new Error(`first run did not end well: ${await page.$eval('#sync-status-text', (el) => el.textContent)}`);
  });

  const runs = [];
  for (let r = 0; r < rounds; r++) {
    await sleep(1500);
    const m = await page.evaluate(async () => {
      performance.clearMarks();
      const { syncNotes } = await import('/sync.js');
      const t0 = performance.now();
      await syncNotes(true);
      const total = performance.now() - t0;
      const at = (name) => performance.getEntriesByName(name)[0]?.startTime;
      const start = at('tovalnex-sync-start');
      return {
        total,
        answered: at('tovalnex-sync-answered') - start,
        merged: at('tovalnex-sync-merged') - at('tovalnex-sync-answered'),
        rest: at('tovalnex-sync-done') - at('tovalnex-sync-merged'),
      };
    });
    runs.push(m);
  }
  const server = service.serverMs.slice(1);

  // The merge of N pulled notes into N through the bridge; the notes file is put back to the N notes
  // before each round (the store reads the file afresh for every command).
  const merges = [];
  for (let r = 0; r < Math.min(rounds, 3); r++) {
    writeFileSync(path.join(home.appData, 'notes_guest.json'), JSON.stringify(notes, null, 2));
    const total = await page.evaluate(async (n, body, r) => {
      const serverNotes = Array.from({ length: n }, (_, i) => ({
        id: `s${r}-${i}`, title: `t${i}`, content: body, note_type: 'text', image_url: null, image_local_path: null,
        is_deleted: false, created_at: '2026-02-01T00:00:00.000Z', updated_at: '2026-02-01T00:00:00.000Z',
      }));
      const t0 = performance.now();
      await window.__TOVALNEX__.invoke('merge_server_notes', { serverNotes, cloudFirst: true });
      return performance.now() - t0;
    }, count, BODY, r);
    merges.push(total);
  }

  const f = (x) => `${x.toFixed(0)} ms`;
  console.log(`notes: ${count}, pulled per run: ${pullCount}, rounds: ${rounds}`);
  console.log(`sync run, whole: median ${f(median(runs.map((x) => x.total)))} (runs: ${runs.map((x) => x.total.toFixed(0)).join(', ')})`);
  console.log(`  message written by the core, posted, parsed and answered by the service: ${f(median(runs.map((x) => x.answered)))}`);
  console.log(`    of which the service parsing and answering: ${f(median(server.map((x) => x.ms)))} (${(server[0].bytes / 1e6).toFixed(1)} MB, ${server[0].notes} notes)`);
  console.log(`  merge_server_notes of the pulled notes, list answered: ${f(median(runs.map((x) => x.merged)))}`);
  console.log(`  editor check, list re-render, search text: ${f(median(runs.map((x) => x.rest)))}`);
  console.log(`merge_server_notes, ${count} into ${count}, through the bridge: median ${f(median(merges))} (${merges.map((x) => x.toFixed(0)).join(', ')})`);
} finally {
  await app.stop();
  await display.stop();
  service.server.close();
  home.remove();
}
