// Sync runs through the real app (`sync_notes`, one command), each beside its floor in the same run:
//
// vendor: against a loopback stand-in for the vendor's service, which parses every message (as a
//   real service must), answers `pull` of the client's notes as newer on the server and never says
//   `partial`, so that every run sends every note. The floor: `post_sync_message` (the message
//   written and posted, the raw answer back) against the same stand-in answering nothing pulled.
// server: against tovalnex-server on a temporary SQLite database, through a loopback proxy that
//   counts the bytes each way. The first run sends every note; then `changed` notes are saved and a
//   run sends only them.
//
//   cmake --preset release && cmake --build --preset release --target tovalnex tovalnex-server
//   node bench/sync_bench.mjs [N] [rounds] [pull] [changed] [vendor|server|both]
import { execFileSync } from 'node:child_process';
import { mkdtempSync, rmSync } from 'node:fs';
import http from 'node:http';
import net from 'node:net';
import os from 'node:os';
import path from 'node:path';
import { BODY, loadAverage, makeNotes, max, median, writeNotes } from './bench-support.mjs';

const count = Number(process.argv[2] || 10000);
const rounds = Number(process.argv[3] || 5);
const pullCount = Number(process.argv[4] || 100);
const changedCount = Number(process.argv[5] || 10);
const which = process.argv[6] || 'both';
const { startDisplay, makeHome, launchApp, waitFor, sleep } = await import('../tests/e2e/support/app.js');
const { startServer, serverBinary } = await import('../tests/e2e/support/sync-apps.js');

const f0 = (x) => `${x.toFixed(0)} ms`;
const mb = (bytes) => `${(bytes / 1e6).toFixed(2)} MB`;

// The stand-in: parses the message, answers `service.pull` of the client's notes as changed on the
// server (newer each run), and records what it spent and received.
function startService(ids) {
  let run = 0;
  const service = { pull: 0, seen: [] };
  service.server = http.createServer((req, res) => {
    const chunks = [];
    req.on('data', (c) => chunks.push(c));
    req.on('end', () => {
      const t0 = performance.now();
      const message = JSON.parse(Buffer.concat(chunks).toString('utf8'));
      run += 1;
      const stamp = new Date(Date.parse('2099-01-01T00:00:00Z') + run * 1000).toISOString();
      const pulled = ids.slice(0, service.pull).map((id, i) => ({
        client_id: id, title: `Từ máy chủ ${run}-${i}`, content: BODY, note_type: 'text', image_url: null,
        is_deleted: 0, created_at: '2026-01-01T00:00:00.000Z', updated_at: stamp,
      }));
      const answer = JSON.stringify({ success: true, pulled, server_time: `2099-01-01 00:00:${String(run % 60).padStart(2, '0')}` });
      service.seen.push({ ms: performance.now() - t0, notes: message.local_notes.length, bytes: chunks.reduce((a, c) => a + c.length, 0) });
      res.writeHead(200, { 'Content-Type': 'application/json' });
      res.end(answer);
    });
  });
  return new Promise((resolve) => service.server.listen(0, '127.0.0.1', () => resolve({ ...service, port: service.server.address().port, service })));
}

// Counts the bytes that pass each way between the app and the server, and the time from the last
// byte of each request to the first byte of its answer (the server's share of a run).
function startCountingProxy(targetPort) {
  const counts = { up: 0, down: 0, serverMs: 0 };
  const sockets = new Set();
  const server = net.createServer((client) => {
    const upstream = net.connect(targetPort, '127.0.0.1');
    sockets.add(client).add(upstream);
    let lastUp = null;
    client.on('data', (d) => {
      counts.up += d.length;
      lastUp = performance.now();
    });
    upstream.on('data', (d) => {
      counts.down += d.length;
      if (lastUp !== null) counts.serverMs += performance.now() - lastUp;
      lastUp = null;
    });
    client.pipe(upstream);
    upstream.pipe(client);
    const end = () => {
      client.destroy();
      upstream.destroy();
    };
    client.on('error', end).on('close', end);
    upstream.on('error', end).on('close', end);
  });
  return new Promise((resolve) => server.listen(0, '127.0.0.1', () => resolve({
    port: server.address().port,
    counts,
    reset() {
      counts.up = 0;
      counts.down = 0;
      counts.serverMs = 0;
    },
    close() {
      for (const s of sockets) s.destroy();
      server.close();
    },
  })));
}

// One sync run as the page starts it; the steps from the page's marks.
const pageSyncRun = () => async () => {
  performance.clearMarks();
  // What the core answered: how many notes the message carried.
  const shell = window.__TOVALNEX__;
  const invoke = shell.invoke;
  let answer = null;
  shell.invoke = (command, args) => {
    const p = invoke(command, args);
    if (command === 'sync_notes') p.then((a) => (answer = a), () => {});
    return p;
  };
  const { syncNotes } = await import('/sync.js');
  const t0 = performance.now();
  await syncNotes(true);
  const total = performance.now() - t0;
  shell.invoke = invoke;
  const at = (name) => performance.getEntriesByName(name)[0]?.startTime;
  const start = at('tovalnex-sync-start');
  if (at('tovalnex-sync-done') === undefined) throw new Error(`the run failed: ${document.getElementById('sync-status-text').textContent}`);
  return {
    total,
    answered: at('tovalnex-sync-answered') - start,
    merged: at('tovalnex-sync-merged') - at('tovalnex-sync-answered'),
    rest: at('tovalnex-sync-done') - at('tovalnex-sync-merged'),
    sent: answer?.sent,
    pulled: answer?.merged,
    partial: answer?.partial,
  };
};

// In cloud mode from its second load on; the start's own run (every note sent, as this machine
// never synced) is waited for, and then no run starts but ours.
async function cloudApp(display, home, base, token) {
  const app = await launchApp(display, home, { env: { TOVALNEX_API_BASE: base, TOVALNEX_SESSION_TOKEN: token } });
  const page = app.page;
  await app.ready();
  await page.evaluate(() => localStorage.setItem('tv_storage_mode', 'cloud'));
  await page.reload({ waitUntil: 'load' });
  await page.waitForFunction(() => !document.getElementById('app-loading'), { timeout: 120000 });
  await page.waitForFunction(() => /^(Lúc|Lỗi|Ngoại)/.test(document.getElementById('sync-status-text').textContent), { timeout: 180000, polling: 100 });
  const status = await page.$eval('#sync-status-text', (el) => el.textContent);
  if (!status.startsWith('Lúc')) throw new Error(`the start's run did not end well: ${status}`);
  await page.evaluate(async () => (await import('/sync.js')).stopAutoSync());
  return app;
}

async function vendorBench(display) {
  const home = makeHome();
  const notes = makeNotes(count);
  writeNotes(home, notes);
  const stand = await startService(notes.map((n) => n.id));
  const service = stand.service;
  const app = await cloudApp(display, home, `http://127.0.0.1:${stand.port}/api`, 'bench');
  try {
    const page = app.page;
    const floor = [];
    const runs = [];
    const seenRuns = [];
    // In turns: the floor, then a whole run.
    for (let r = 0; r < rounds; r++) {
      await sleep(1000);
      service.pull = 0;
      floor.push(await page.evaluate(async () => {
        const t0 = performance.now();
        const answer = await window.__TOVALNEX__.invoke('post_sync_message', { lastSyncAt: '2026-01-01 00:00:00' });
        if (answer?.success !== true) throw new Error('post_sync_message did not succeed');
        return performance.now() - t0;
      }));
      await sleep(1000);
      service.pull = pullCount;
      runs.push(await page.evaluate(pageSyncRun()));
      seenRuns.push(service.seen.at(-1));
    }
    const seenFloor = service.seen.filter((x, i) => i > 0 && !seenRuns.includes(x));
    const whole = median(runs.map((x) => x.total));
    const base = median(floor);
    console.log(`vendor stand-in: ${count} notes, ${pullCount} pulled per run, ${rounds} rounds in turns`);
    console.log(`  floor, post_sync_message answered with nothing pulled: median ${f0(base)} (${floor.map((x) => x.toFixed(0)).join(', ')})`);
    console.log(`    of which the stand-in parsing and answering: ${f0(median(seenFloor.map((x) => x.ms)))} (${mb(seenFloor[0].bytes)}, ${seenFloor[0].notes} notes)`);
    console.log(`  whole sync run: median ${f0(whole)} (${(whole / base).toFixed(2)}x floor; runs ${runs.map((x) => x.total.toFixed(0)).join(', ')}; max ${f0(max(runs.map((x) => x.total)))})`);
    console.log(`    sync_notes answered (message, post, stand-in, merge, file written): ${f0(median(runs.map((x) => x.answered)))}`);
    console.log(`      of which the stand-in parsing and answering: ${f0(median(seenRuns.map((x) => x.ms)))} (${mb(seenRuns[0].bytes)}, ${seenRuns[0].notes} notes)`);
    console.log(`    notes in each message: ${runs.map((x) => x.sent).join(', ')}`);
    console.log(`    changes taken into the list: ${f0(median(runs.map((x) => x.merged)))}; status and marks: ${f0(median(runs.map((x) => x.rest)))}`);
  } finally {
    await app.stop();
    stand.server.close();
    home.remove();
  }
}

async function serverBench(display) {
  const serverDir = mkdtempSync(path.join(os.tmpdir(), 'tovalnex-bench-server-'));
  const database = path.join(serverDir, 'tovalnex.db');
  const token = execFileSync(serverBinary, ['user', 'add', 'bench', '--database', database], { encoding: 'utf8' }).trim();
  const server = await startServer(['--database', database]);
  const proxy = await startCountingProxy(Number(new URL(server.origin).port));
  const home = makeHome();
  writeNotes(home, makeNotes(count));
  let app;
  try {
    const t0 = Date.now();
    app = await cloudApp(display, home, `http://127.0.0.1:${proxy.port}/api`, token);
    const first = { ...proxy.counts };
    const firstMs = Date.now() - t0;
    const runs = [];
    for (let r = 0; r < rounds; r++) {
      // `changed` notes edited and saved as the editor saves them.
      await app.page.evaluate(async (n, r) => {
        const { listOrder } = await import('/notes.js');
        const invoke = window.__TOVALNEX__.invoke;
        const ids = listOrder().slice(200 + r * n, 200 + (r + 1) * n);
        for (const id of ids) {
          const note = await invoke('get_note', { id });
          await invoke('save_note', { id, title: note.title, content: note.content + `<p>sửa ${r}</p>`, noteType: null, imageUrl: null, imageLocalPath: null, isPinned: note.is_pinned === true });
        }
      }, changedCount, r);
      await sleep(500);
      proxy.reset();
      const m = await app.page.evaluate(pageSyncRun());
      runs.push({ ...m, ...proxy.counts });
    }
    const whole = median(runs.map((x) => x.total));
    console.log(`tovalnex-server (SQLite): ${count} notes, ${changedCount} changed before each run, ${rounds} rounds`);
    console.log(`  first run, every note sent (start of the app included, ${(firstMs / 1000).toFixed(1)} s in all): ${mb(first.up)} up, ${mb(first.down)} down`);
    console.log(`  run with ${changedCount} changed: median ${f0(whole)} (runs ${runs.map((x) => x.total.toFixed(0)).join(', ')}; max ${f0(max(runs.map((x) => x.total)))})`);
    console.log(`    the server, from the request's last byte to the answer's first: ${runs.map((x) => x.serverMs.toFixed(0)).join(', ')} ms`);
    console.log(`    sync_notes answered: ${f0(median(runs.map((x) => x.answered)))}; changes taken: ${f0(median(runs.map((x) => x.merged)))}; status: ${f0(median(runs.map((x) => x.rest)))}`);
    const up = median(runs.map((x) => x.up));
    console.log(`    notes pulled per run: ${runs.map((x) => x.pulled).join(', ')}`);
    console.log(`    notes in each message: ${runs.map((x) => x.sent).join(', ')} (partial: ${runs.map((x) => x.partial).join(', ')})`);
    console.log(`    bytes up: median ${up} (${((100 * up) / first.up).toFixed(3)} % of the first run's ${first.up}); per run ${runs.map((x) => x.up).join(', ')}`);
    console.log(`    bytes down per run: ${runs.map((x) => x.down).join(', ')}`);
  } finally {
    await app?.stop();
    proxy.close();
    await server.stop();
    home.remove();
    rmSync(serverDir, { recursive: true, force: true });
  }
}

const display = await startDisplay();
console.log(`load average before: ${loadAverage()}`);
try {
  if (which !== 'server') await vendorBench(display);
  if (which !== 'vendor') await serverBench(display);
} finally {
  await display.stop();
}
console.log(`load average after: ${loadAverage()}`);
