// Whether note commands keep the app's UI thread free: while a command runs, the page calls
// `get_app_data_path` (answered on the UI thread) in a tight loop, and a busy UI thread shows as a
// long probe. Two more clocks tell whose thread was busy: the page's own long tasks (over 50 ms;
// a probe also waits while the page itself works, e.g. parses a large answer) and a DevTools
// command to the browser (`Browser.getVersion`, answered on the UI thread, which Chromium's browser
// side shares with Qt) sent in a loop from outside the page. Run on demand:
//   cmake --preset release && cmake --build --preset release --target tovalnex
//   node bench/ui_probe_bench.mjs [N] [rounds]
import { Worker } from 'node:worker_threads';
import { BODY, loadAverage, makeNotes, max, median, rendererPid, sampleThread, writeNotes } from './bench-support.mjs';

const count = Number(process.argv[2] || 10000);
const rounds = Number(process.argv[3] || 5);
const { startDisplay, makeHome, launchApp, sleep } = await import('../tests/e2e/support/app.js');

// A vendor stand-in for sync_notes: parses the message, pulls 100 newer notes. On a thread of its
// own, so that its parse never delays the DevTools probe.
function startService(ids) {
  const worker = new Worker(
    `const { parentPort, workerData } = require('node:worker_threads');
     const http = require('node:http');
     const { ids, body } = workerData;
     let run = 0;
     const server = http.createServer((req, res) => {
       const chunks = [];
       req.on('data', (c) => chunks.push(c));
       req.on('end', () => {
         JSON.parse(Buffer.concat(chunks).toString('utf8'));
         run += 1;
         const stamp = new Date(Date.parse('2099-01-01T00:00:00Z') + run * 1000).toISOString();
         const pulled = ids.slice(0, 100).map((id, i) => ({
           client_id: id, title: 'Từ máy chủ ' + run + '-' + i, content: body, note_type: 'text', image_url: null,
           is_deleted: 0, created_at: '2026-01-01T00:00:00.000Z', updated_at: stamp,
         }));
         res.writeHead(200, { 'Content-Type': 'application/json' });
         res.end(JSON.stringify({ success: true, pulled, server_time: '2099-01-01 00:00:00' }));
       });
     });
     server.listen(0, '127.0.0.1', () => parentPort.postMessage(server.address().port));`,
    { eval: true, workerData: { ids, body: BODY } },
  );
  return new Promise((resolve) => worker.once('message', (port) => resolve({ port, stop: () => worker.terminate() })));
}

// In the page: runs `command` while probing; answers the command's time, every probe's time, and
// the page's long tasks meanwhile.
async function probeDuring(command, args) {
  const invoke = window.__TOVALNEX__.invoke;
  const tasks = [];
  const observer = new PerformanceObserver((list) => list.getEntries().forEach((e) => tasks.push([e.startTime, e.duration])));
  observer.observe({ type: 'longtask' });
  let running = true;
  const probes = [];
  const loop = (async () => {
    while (running) {
      const t = performance.now();
      await invoke('get_app_data_path');
      probes.push([t, performance.now() - t]);
    }
  })();
  await new Promise((r) => setTimeout(r, 50));
  const t0 = performance.now();
  await invoke(command, args);
  const took = performance.now() - t0;
  await new Promise((r) => setTimeout(r, 50));
  running = false;
  await loop;
  await new Promise((r) => setTimeout(r, 0));
  observer.disconnect();
  // A probe counts as the page's when a long task of the page covers most of it.
  const pageBusy = ([start, length]) =>
    tasks.some(([ts, d]) => Math.min(start + length, ts + d) - Math.max(start, ts) > length / 2);
  const own = probes.filter((p) => !pageBusy(p));
  const worstProbe = probes.reduce((a, b) => (b[1] > a[1] ? b : a));
  return {
    took,
    worstAt: [performance.timeOrigin + worstProbe[0], worstProbe[1]],
    probes: probes.length,
    worst: Math.max(...probes.map((p) => p[1])),
    worstNotPage: own.length ? Math.max(...own.map((p) => p[1])) : 0,
    over16: probes.filter((p) => p[1] > 16).length,
    longTasks: tasks.map(([, d]) => Math.round(d)),
  };
}

// Outside the page: DevTools commands to the browser in a loop until `stop` resolves.
async function browserProbe(browser, stop) {
  const session = await browser.target().createCDPSession();
  const times = [];
  let done = false;
  stop.then(() => (done = true));
  while (!done) {
    const t = performance.now();
    await session.send('Browser.getVersion');
    times.push([performance.timeOrigin + t, performance.now() - t]);
  }
  await session.detach();
  return times;
}

const display = await startDisplay();
const home = makeHome();
const notes = makeNotes(count);
writeNotes(home, notes);
const service = await startService(notes.map((n) => n.id));
const loadBefore = loadAverage();
const app = await launchApp(display, home, { env: { TOVALNEX_API_BASE: `http://127.0.0.1:${service.port}/api`, TOVALNEX_SESSION_TOKEN: 'bench' } });
try {
  await app.ready();
  await app.page.waitForFunction(async (n) => (await import('/notes.js')).noteCount() === n, { timeout: 120000 }, count);
  await app.call('prepare_search', { fold: false });
  await app.page.evaluate(`window.__probeDuring = ${probeDuring.toString()}`);
  const renderer = rendererPid(app.proc.pid);
  const pulled = notes.slice(0, 100).map((n, i) => ({ ...n, title: `Từ máy chủ ${i}`, updated_at: '2099-02-01T00:00:00.000Z' }));
  const mid = notes[count >> 1];
  const edit = (i) => ({ id: mid.id, title: `Sửa ${i}`, content: BODY + `<p>${i}</p>`, noteType: null, imageUrl: null, imageLocalPath: null, isPinned: false });
  const steps = [
    ['idle (get_app_data_path alone)', () => ['get_app_data_path', undefined]],
    ['update_note', (i) => ['update_note', edit(i)]],
    ['save_note', (i) => ['save_note', edit(i + 100)]],
    ['list_note_summaries (all)', () => ['list_note_summaries', { offset: 0 }]],
    ['merge_server_notes (100 notes)', (i) => ['merge_server_notes', { serverNotes: pulled.map((n) => ({ ...n, updated_at: `2099-02-0${1 + i}T00:00:00.000Z` })), cloudFirst: true }]],
    ['sync_notes (vendor stand-in, 100 pulled)', () => ['sync_notes', { lastSyncAt: '2026-01-01 00:00:00' }]],
  ];
  const results = {};
  for (let r = 0; r < rounds; r++) {
    for (const [name, make] of steps) {
      await sleep(500);
      const [command, args] = make(r);
      let stop;
      const stopped = new Promise((resolve) => (stop = resolve));
      const outside = browserProbe(app.browser, stopped);
      const ui = sampleThread(app.proc.pid);
      const page = sampleThread(renderer);
      await Promise.all([ui.ready, page.ready]);
      const inside = await app.page.evaluate((c, a) => window.__probeDuring(c, a), command, args);
      stop();
      (results[name] ??= []).push({ ...inside, browser: await outside, ui: await ui.stop(), page: await page.stop() });
    }
  }
  console.log(`notes: ${count}; rounds: ${rounds}; load average before ${loadBefore}, after ${loadAverage()}`);
  // What the UI thread and the page's main thread did while the slowest probe of a round waited.
  const during = (x, [at, length]) => {
    const d = x.ui.during(at, at + length);
    const p = x.page.during(at, at + length);
    if (!d || !p) return 'n/a';
    return `${length.toFixed(0)} ms: UI thread CPU ${d.cpu.toFixed(0)}, waiting for a CPU ${d.waitForCpu.toFixed(0)}; `
      + `page CPU ${p.cpu.toFixed(0)}, waiting for a CPU ${p.waitForCpu.toFixed(0)}`;
  };
  for (const [name, xs] of Object.entries(results)) {
    const browserTimes = xs.flatMap((x) => x.browser.map((b) => b[1]));
    console.log(`${name}: command median ${median(xs.map((x) => x.took)).toFixed(0)} ms`);
    console.log(`  page probes: worst ${max(xs.map((x) => x.worst)).toFixed(1)} ms (per round ${xs.map((x) => x.worst.toFixed(0)).join(', ')}), `
      + `worst outside the page's long tasks ${max(xs.map((x) => x.worstNotPage)).toFixed(1)} ms, over 16 ms: ${xs.map((x) => x.over16).join(', ')} of ${xs.map((x) => x.probes).join(', ')}`);
    console.log(`  page long tasks (ms): ${xs.map((x) => `[${x.longTasks.join(' ')}]`).join(' ')}`);
    const ui = xs.map((x) => x.ui);
    console.log(`  UI thread (schedstat): longest stretch of CPU without a sleep ${max(ui.map((u) => u.longestLeast)).toFixed(1)} to ${max(ui.map((u) => u.longestMost)).toFixed(1)} ms `
      + `(per round ${ui.map((u) => u.longestMost.toFixed(0)).join(', ')}); its CPU per round ${ui.map((u) => u.cpu.toFixed(0)).join(', ')} ms; ${median(ui.map((u) => u.samples))} samples`);
    console.log(`  DevTools Browser.getVersion: worst ${max(browserTimes).toFixed(1)} ms, median ${median(browserTimes).toFixed(1)} ms over ${browserTimes.length}`);
    const worstOf = (list) => list.reduce((a, b) => (b[1] > a[1] ? b : a));
    console.log(`  during each round's slowest page probe: ${xs.map((x) => during(x, x.worstAt)).join('; ')}`);
    console.log(`  during each round's slowest DevTools probe: ${xs.map((x) => during(x, worstOf(x.browser))).join('; ')}`);
  }
} finally {
  await app.stop();
  await service.stop();
  home.remove();
  await display.stop();
}
