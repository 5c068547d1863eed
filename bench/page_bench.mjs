// The page through the real app, beside a bare Qt WebEngine window on a static page in the same
// run: start-up, list re-render after a save, a search keystroke, opening a note, and memory
// (proportional set size summed over each process tree). Run on demand:
//   cmake --preset release && cmake --build --preset release --target tovalnex bare_webview
//   node bench/page_bench.mjs [N] [rounds]
import { writeFileSync, mkdirSync, readFileSync, readdirSync } from 'node:fs';
import { randomUUID } from 'node:crypto';
import { spawn } from 'node:child_process';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const here = path.dirname(fileURLToPath(import.meta.url));
const count = Number(process.argv[2] || 10000);
const rounds = Number(process.argv[3] || 5);
const build = process.env.TOVALNEX_BUILD || path.join(here, '../build/release');
process.env.TOVALNEX_BIN ||= path.join(build, 'tovalnex');
// Loaded after TOVALNEX_BIN is set: the harness reads it once.
const { puppeteer, startDisplay, makeHome, launchApp, waitFor, sleep } = await import('../tests/e2e/support/app.js');

const median = (xs) => [...xs].sort((a, b) => a - b)[xs.length >> 1];

// Notes of about 2.4 KB of Vietnamese HTML each, one in twenty pinned, spread over a year.
function makeNotes(n) {
  const body = '<p>' + 'Nội dung ghi chú dài với chữ có dấu. '.repeat(55) + '</p>';
  const start = Date.parse('2026-01-01T00:00:00Z');
  return Array.from({ length: n }, (_, i) => {
    const stamp = new Date(start + i * 3_000_000).toISOString().replace('Z', '+00:00');
    return {
      id: randomUUID(), title: `Ghi chú số ${i}`, content: body, note_type: 'text', image_url: null,
      image_local_path: null, is_pinned: i % 20 === 0, is_deleted: false, created_at: stamp, updated_at: stamp,
    };
  });
}

function childrenOf(pid) {
  const kids = [];
  for (const entry of readdirSync('/proc')) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      const stat = readFileSync(`/proc/${entry}/stat`, 'utf8');
      const ppid = Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1]);
      if (ppid === pid) kids.push(Number(entry));
    } catch {}
  }
  return kids;
}

function pssTreeMB(pid) {
  let total = 0;
  const parts = [];
  const visit = (p) => {
    try {
      const rollup = readFileSync(`/proc/${p}/smaps_rollup`, 'utf8');
      const kb = Number(/^Pss:\s+(\d+)/m.exec(rollup)[1]);
      const name = readFileSync(`/proc/${p}/cmdline`, 'utf8').split('\0').find((a) => a.startsWith('--type=')) || 'main';
      total += kb;
      parts.push(`${name.replace('--type=', '')} ${(kb / 1024).toFixed(0)}`);
    } catch {}
    childrenOf(p).forEach(visit);
  };
  visit(pid);
  return { total: total / 1024, parts: parts.join(', ') };
}

async function settle(page) {
  // Let timers, thumbnails and garbage collection finish before memory is read, and the app
  // process give back its store buffers, which it keeps for 5 s after the last command.
  await sleep(7000);
  const session = await page.createCDPSession();
  await session.send('HeapProfiler.collectGarbage').catch(() => {});
  await session.detach();
  await sleep(500);
}

async function bareRun(display, home) {
  const port = 20000 + Math.floor(Math.random() * 20000);
  const spawnedAt = Date.now();
  const proc = spawn(path.join(build, 'bench/bare_webview'), [path.join(here, 'bare.html')], {
    env: {
      PATH: process.env.PATH, HOME: home.home, XDG_DATA_HOME: home.dataHome, XDG_RUNTIME_DIR: home.home,
      DISPLAY: display.display, QTWEBENGINE_REMOTE_DEBUGGING: `127.0.0.1:${port}`,
      QTWEBENGINE_DISABLE_SANDBOX: '1', QTWEBENGINE_CHROMIUM_FLAGS: '--disable-gpu',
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
    await settle(page);
    const memory = pssTreeMB(proc.pid);
    browser.disconnect();
    return { startup: shownAt - spawnedAt, navigation: navigation - spawnedAt, memory };
  } finally {
    proc.kill('SIGKILL');
  }
}

async function appRun(display, home) {
  const spawnedAt = Date.now();
  const app = await launchApp(display, home);
  try {
    const page = app.page;
    const marks = await waitFor(() => page.evaluate(() => {
      const shown = performance.getEntriesByName('tovalnex-list-shown')[0];
      const removed = performance.getEntriesByName('tovalnex-splash-removed')[0];
      if (!shown || !removed) return null;
      const at = (name) => performance.timeOrigin + (performance.getEntriesByName(name)[0]?.startTime ?? NaN);
      const nav = performance.getEntriesByType('navigation')[0];
      return {
        navigation: performance.timeOrigin,
        ready: performance.timeOrigin + (nav?.domContentLoadedEventStart ?? NaN),
        requested: at('tovalnex-notes-requested'),
        loaded: at('tovalnex-notes-loaded'),
        shown: at('tovalnex-list-shown'),
        removed: at('tovalnex-splash-removed'),
        marks: performance.getEntriesByType('mark').map((m) => m.name).join(','),
      };
    }), { timeout: 60000, what: 'list shown' });
    await settle(page);
    const memory = pssTreeMB(app.proc.pid);
    const timings = await page.evaluate(async (rounds) => {
      const { state } = await import('/state.js');
      const { renderNotesList } = await import('/notes-list.js');
      const { selectNote } = await import('/editing.js');
      const layout = () => document.getElementById('notes-list').getBoundingClientRect();
      const frame = () => new Promise((r) => requestAnimationFrame(() => setTimeout(r, 0)));
      const out = { rerender: [], search: [], open: [] };
      for (let i = 0; i < rounds; i++) {
        // What a save does to the list: one record replaced by the core's answer, newer than all.
        const index = state.notes.length - 1 - i * 7;
        const saved = { ...state.notes[index], content: state.notes[index].content + `<p>sửa ${i}</p>`, updated_at: new Date(Date.now() + i * 1000).toISOString() };
        state.notes[index] = saved;
        await frame();
        let t = performance.now();
        renderNotesList();
        layout();
        out.rerender.push(performance.now() - t);

        const input = document.getElementById('search-input');
        for (const query of ['s', '']) {
          input.value = query;
          await frame();
          t = performance.now();
          input.dispatchEvent(new Event('input'));
          layout();
          if (query) out.search.push(performance.now() - t);
        }

        await frame();
        const target = state.notes[(i * 131) % state.notes.length].id;
        t = performance.now();
        await selectNote(target);
        document.getElementById('note-body').getBoundingClientRect();
        out.open.push(performance.now() - t);
      }
      return out;
    }, rounds);
    if (marks.loaded === null) console.log('marks:', marks.marks);
    const since = (t) => t - spawnedAt;
    const phases = { navigation: since(marks.navigation), ready: since(marks.ready), requested: since(marks.requested), loaded: since(marks.loaded) };
    return { startup: since(marks.shown), splashRemoved: since(marks.removed), phases, memory, timings };
  } finally {
    await app.stop();
  }
}

const display = await startDisplay({ width: 1600, height: 900 });
const home = makeHome();
mkdirSync(home.appData, { recursive: true });
writeFileSync(path.join(home.appData, 'notes_guest.json'), JSON.stringify(makeNotes(count), null, 2));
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
  const bareStart = median(bare.map((r) => r.startup));
  const appStart = median(app.map((r) => r.startup));
  const appRemoved = median(app.map((r) => r.splashRemoved));
  const bareMem = median(bare.map((r) => r.memory.total));
  const appMem = median(app.map((r) => r.memory.total));
  console.log(`notes: ${count}`);
  console.log(`start-up, bare window shown: ${bareStart.toFixed(0)} ms (navigation started at ${median(bare.map((r) => r.navigation)).toFixed(0)} ms)`);
  const phase = (key) => median(app.map((r) => r.phases[key])).toFixed(0);
  console.log(`start-up, app phases: navigation ${phase('navigation')} ms, document ready ${phase('ready')} ms, notes requested ${phase('requested')} ms, notes loaded ${phase('loaded')} ms`);
  console.log(`start-up, app list shown (splash fading): ${appStart.toFixed(0)} ms (${(appStart / bareStart).toFixed(2)}x); splash removed: ${appRemoved.toFixed(0)} ms`);
  console.log(`memory PSS, bare: ${bareMem.toFixed(0)} MB [${bare[0].memory.parts}]`);
  console.log(`memory PSS, app: ${appMem.toFixed(0)} MB (+${(appMem - bareMem).toFixed(0)} MB) [${app[0].memory.parts}]`);
  const all = (key) => app.flatMap((r) => r.timings[key]);
  for (const key of ['rerender', 'search', 'open']) {
    const xs = all(key);
    console.log(`${key}: median ${median(xs).toFixed(1)} ms, max ${Math.max(...xs).toFixed(1)} ms over ${xs.length}`);
  }
} finally {
  home.remove();
  await display.stop();
}
