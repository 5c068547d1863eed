// The page through the real app, beside a bare Qt WebEngine window on a static page in the same
// run: start-up to the list shown, memory (proportional set size summed over each process tree),
// search keystrokes with and without folding, opening a note, and the list's re-render after a
// save. Run on demand:
//   cmake --preset release && cmake --build --preset release --target tovalnex bare_webview
//   node bench/page_bench.mjs [N] [rounds]
import { spawn } from 'node:child_process';
import { rmSync } from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import {
  build, collectGarbage, describeParts, installMarkTimer, loadAverage, makeNotes, max, median, ms, pssTree, writeNotes,
} from './bench-support.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));
const count = Number(process.argv[2] ?? 10000);
const rounds = Number(process.argv[3] || 5);
// Given to both windows' processes, to try allocator settings without a rebuild.
const extraEnv = process.env.BENCH_APP_GLIBC_TUNABLES ? { GLIBC_TUNABLES: process.env.BENCH_APP_GLIBC_TUNABLES } : {};
// Loaded after bench-support has set TOVALNEX_BIN: the harness reads it once.
const { puppeteer, startDisplay, makeHome, launchApp, waitFor, sleep } = await import('../tests/e2e/support/app.js');

// Timers, thumbnails and garbage collection finish, and the app gives back its save buffer (5 s
// after the last command), before memory is read.
async function settle(page) {
  await sleep(7000);
  const heap = await collectGarbage(page).catch(() => NaN);
  await sleep(500);
  return heap;
}

async function bareRun(display, home) {
  const port = 20000 + Math.floor(Math.random() * 20000);
  const spawnedAt = Date.now();
  const proc = spawn(path.join(build, 'bench/bare_webview'), [path.join(here, 'bare.html')], {
    env: {
      PATH: process.env.PATH, HOME: home.home, XDG_DATA_HOME: home.dataHome, XDG_RUNTIME_DIR: home.home,
      DISPLAY: display.display, QTWEBENGINE_REMOTE_DEBUGGING: `127.0.0.1:${port}`,
      QTWEBENGINE_DISABLE_SANDBOX: '1', QTWEBENGINE_CHROMIUM_FLAGS: '--disable-gpu', ...extraEnv,
    },
    stdio: 'ignore',
  });
  try {
    const browserURL = `http://127.0.0.1:${port}`;
    await waitFor(async () => (await fetch(`${browserURL}/json/version`)).ok, { timeout: 30000, what: 'bare DevTools' });
    const browser = await puppeteer.connect({ browserURL, defaultViewport: null });
    const page = await waitFor(async () => (await browser.pages()).find((p) => p.url().startsWith('file:')), { what: 'bare page' });
    const shownAt = await waitFor(() => page.evaluate(() => window.__shownAt), { what: 'bare shown' });
    const navigation = await page.evaluate(() => performance.timeOrigin);
    const heap = await settle(page);
    const memory = pssTree(proc.pid);
    browser.disconnect();
    return { startup: shownAt - spawnedAt, navigation: navigation - spawnedAt, memory, heap };
  } finally {
    proc.kill('SIGKILL');
  }
}

// The page's timings, measured inside it: keystrokes typed one by one (each waits for its list),
// notes opened by a click on the list, saves answered by the core and taken into the list.
function pageTimings(rounds, queries) {
  return async () => {
    const { listOrder, takeSyncChanges } = await import('/notes.js');
    const invoke = window.__TOVALNEX__.invoke;
    const idle = (ms) => new Promise((r) => setTimeout(r, ms));
    const since = (t0, t) => ({ marked: t.marked - t0, laidOut: t.laidOut - t0, drawn: t.drawn - t0 });
    const input = document.getElementById('search-input');
    const out = { search: [], searchFold: [], open: [], save: [], rerender: [], prepareFold: null };

    // When the core's answer to a search reached the page (its parse included), to split a keystroke
    // into the answer and the list's rebuild.
    const shell = window.__TOVALNEX__;
    const invokeShell = shell.invoke;
    let answeredAt = NaN;
    shell.invoke = (command, args) => {
      const answer = invokeShell(command, args);
      if (command === 'search_note_ids') answer.then(() => (answeredAt = performance.now()), () => {});
      return answer;
    };

    async function typeQuery(query, into) {
      for (let n = 1; n <= query.length; n++) {
        input.value = query.slice(0, n);
        const shown = window.__benchMark('tovalnex-search-shown');
        const t0 = performance.now();
        input.dispatchEvent(new Event('input', { bubbles: true }));
        const times = since(t0, await shown);
        into.push({ query: input.value, answered: answeredAt - t0, ...times });
        await idle(30);
      }
      input.value = '';
      input.dispatchEvent(new Event('input', { bubbles: true }));
      await idle(100);
    }

    for (let i = 0; i < rounds; i++) await typeQuery(queries.plain, out.search);

    // Fold on, as the toggle turns it on, once the core has prepared the folded texts.
    let t0 = performance.now();
    await invoke('prepare_search', { fold: true });
    out.prepareFold = performance.now() - t0;
    const toggle = document.getElementById('search-fold-toggle');
    toggle.click();
    if (toggle.getAttribute('aria-pressed') !== 'true') throw new Error('fold did not turn on');
    await idle(200);
    for (let i = 0; i < rounds; i++) await typeQuery(queries.folded, out.searchFold);
    toggle.click();
    await idle(200);
    shell.invoke = invokeShell;

    for (let i = 0; i < rounds; i++) {
      const items = [...document.querySelectorAll('#notes-list .note-item:not(.active)')].slice(0, 10);
      const item = items[(i * 3 + 1) % items.length];
      const opened = window.__benchMark('tovalnex-note-opened');
      t0 = performance.now();
      item.querySelector('.note-item-title').click();
      out.open.push(since(t0, await opened));
      await idle(200);
    }

    for (let i = 0; i < rounds; i++) {
      const order = listOrder();
      const id = order[(order.length >> 1) + i * 7];
      const note = await invoke('get_note', { id });
      t0 = performance.now();
      const summary = await invoke('save_note', {
        id, title: note.title, content: note.content + `<p>sửa ${i}</p>`, noteType: null, imageUrl: null,
        imageLocalPath: null, isPinned: note.is_pinned === true,
      });
      out.save.push(performance.now() - t0);
      t0 = performance.now();
      takeSyncChanges([summary], []);
      void document.documentElement.offsetHeight;
      const laidOut = performance.now() - t0;
      await new Promise((r) => requestAnimationFrame(() => {
        const channel = new MessageChannel();
        channel.port1.onmessage = r;
        channel.port2.postMessage(0);
      }));
      out.rerender.push({ laidOut, drawn: performance.now() - t0 });
      await idle(200);
    }
    return out;
  };
}

async function appRun(display, home) {
  // Every start with the page's settings at their defaults (fold off): a setting changed just before
  // the last run was killed may not have reached the disk.
  rmSync(path.join(home.appData, 'webview/storage/Local Storage'), { recursive: true, force: true });
  const spawnedAt = Date.now();
  const app = await launchApp(display, home, { env: extraEnv });
  try {
    const page = app.page;
    const marks = await waitFor(() => page.evaluate(() => {
      const at = (name) => performance.getEntriesByName(name)[0]?.startTime;
      if (at('tovalnex-list-shown') === undefined || at('tovalnex-splash-removed') === undefined) return null;
      const nav = performance.getEntriesByType('navigation')[0];
      const since = (t) => performance.timeOrigin + t;
      return {
        navigation: performance.timeOrigin,
        ready: since(nav?.domContentLoadedEventStart ?? NaN),
        requested: since(at('tovalnex-notes-requested')),
        loaded: since(at('tovalnex-notes-loaded')),
        opened: since(at('tovalnex-note-opened') ?? NaN),
        shown: since(at('tovalnex-list-shown')),
        removed: since(at('tovalnex-splash-removed')),
      };
    }), { timeout: 120000, what: 'list shown' });
    // Every summary in, and the search texts prepared, as the page leaves them after start-up.
    await waitFor(() => page.evaluate(async (n) => (await import('/notes.js')).noteCount() === n, count),
      { timeout: 120000, what: 'all summaries' });
    await app.call('prepare_search', { fold: false });
    const heap = await settle(page);
    const memory = pssTree(app.proc.pid);

    await installMarkTimer(page);
    const timings = await page.evaluate(`(${pageTimings.toString()})(${rounds}, ${JSON.stringify({ plain: 'số 12', folded: 'so 12' })})()`);
    // Memory again with the folded texts the searches made.
    const heapFold = await settle(page);
    const memoryFold = pssTree(app.proc.pid);
    const since = (t) => t - spawnedAt;
    const phases = Object.fromEntries(Object.entries(marks).map(([k, v]) => [k, since(v)]));
    return { startup: since(marks.shown), phases, memory, heap, memoryFold, heapFold, timings };
  } finally {
    await app.stop();
  }
}

const display = await startDisplay({ width: 1600, height: 900 });
const home = makeHome();
writeNotes(home, makeNotes(count));
const loadBefore = loadAverage();
try {
  // A first start of each warms the disk cache and the web profile.
  await bareRun(display, home);
  await appRun(display, home);
  const bare = [];
  const app = [];
  for (let i = 0; i < 3; i++) {
    bare.push(await bareRun(display, home));
    app.push(await appRun(display, home));
  }
  const f0 = (x) => x.toFixed(0);
  console.log(`notes: ${count}; load average before ${loadBefore}, after ${loadAverage()}${extraEnv.GLIBC_TUNABLES ? `; GLIBC_TUNABLES=${extraEnv.GLIBC_TUNABLES}` : ''}`);
  const bareStart = median(bare.map((r) => r.startup));
  const appStart = median(app.map((r) => r.startup));
  console.log(`start-up, bare window shown: ${f0(bareStart)} ms (runs ${bare.map((r) => f0(r.startup)).join(', ')}; navigation at ${f0(median(bare.map((r) => r.navigation)))} ms)`);
  console.log(`start-up, app list shown: ${f0(appStart)} ms (${(appStart / bareStart).toFixed(2)}x bare; runs ${app.map((r) => f0(r.startup)).join(', ')})`);
  const phase = (key) => f0(median(app.map((r) => r.phases[key])));
  console.log(`  phases: navigation ${phase('navigation')}, document ready ${phase('ready')}, first summaries requested ${phase('requested')}, loaded ${phase('loaded')}, newest note opened ${phase('opened')}, list shown ${phase('shown')}, splash removed ${phase('removed')} ms`);
  const mem = (runs, key, heapKey) => {
    const total = median(runs.map((r) => r[key].total));
    const parts = Object.keys(runs[0][key].parts).map((name) => `${name} ${f0(median(runs.map((r) => r[key].parts[name] ?? 0)))}`);
    return `${f0(total)} MB [${parts.join(', ')}], JS heap ${median(runs.map((r) => r[heapKey])).toFixed(1)} MB`;
  };
  const bareMem = median(bare.map((r) => r.memory.total));
  const appMem = median(app.map((r) => r.memory.total));
  console.log(`memory PSS, bare: ${mem(bare, 'memory', 'heap')}`);
  console.log(`memory PSS, app:  ${mem(app, 'memory', 'heap')} (+${f0(appMem - bareMem)} MB over bare)`);
  console.log(`memory PSS, app after folded searches: ${mem(app, 'memoryFold', 'heapFold')}`);
  console.log(`  one run's processes: ${describeParts(app[0].memory.parts)}`);
  const all = (key) => app.flatMap((r) => r.timings[key]);
  const line = (label, xs) => console.log(`${label}: median ${ms(median(xs))}, max ${ms(max(xs))} over ${xs.length}`);
  for (const key of ['search', 'searchFold', 'open']) {
    const xs = all(key);
    line(`${key} to mark`, xs.map((x) => x.marked));
    line(`${key} to mark + layout`, xs.map((x) => x.laidOut));
    line(`${key} to next frame drawn`, xs.map((x) => x.drawn));
    if (key !== 'open') {
      const byQuery = {};
      for (const x of xs) (byQuery[x.query] ??= []).push(x);
      const at = (v, k) => median(v.map((x) => x[k])).toFixed(1);
      console.log(`  by keystroke, medians of answer arrived / mark + layout: ${Object.entries(byQuery).map(([q, v]) => `"${q}" ${at(v, 'answered')} / ${at(v, 'laidOut')}`).join(', ')}`);
    }
  }
  line('save_note round trip', all('save'));
  line('re-render after a save, layout included', all('rerender').map((x) => x.laidOut));
  line('re-render after a save, to next frame drawn', all('rerender').map((x) => x.drawn));
  console.log(`prepare_search fold (first call): ${app.map((r) => f0(r.timings.prepareFold)).join(', ')} ms`);
} finally {
  home.remove();
  await display.stop();
}
