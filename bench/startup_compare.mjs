// Start-up to the list shown of several builds or settings of the app, started in turns beside the
// bare window on one notes file, so that a change to start-up is measured against the build before
// it under the same load. Each variant is LABEL=BINARY, optionally followed by ,GLIBC_TUNABLES
// (e.g. "thp=build/release/tovalnex,glibc.malloc.hugetlb=1"); without variants, the release build.
//   cmake --preset release && cmake --build --preset release --target tovalnex bare_webview
//   node bench/startup_compare.mjs [N] [rounds] [variant...]
import { spawn } from 'node:child_process';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { build, loadAverage, makeNotes, median, writeNotes } from './bench-support.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));
const count = Number(process.argv[2] || 10000);
const rounds = Number(process.argv[3] || 5);
const variants = (process.argv.length > 4 ? process.argv.slice(4) : [`app=${process.env.TOVALNEX_BIN}`]).map((arg) => {
  const [label, rest] = arg.split(/=(.*)/s);
  const [binary, tunables] = rest.split(',');
  return { label, binary: path.resolve(binary), env: tunables ? { GLIBC_TUNABLES: tunables } : {} };
});
const { puppeteer, startDisplay, makeHome, launchApp, waitFor } = await import('../tests/e2e/support/app.js');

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
    browser.disconnect();
    return { shown: shownAt - spawnedAt };
  } finally {
    proc.kill('SIGKILL');
  }
}

async function appRun(display, home, { binary, env }) {
  const spawnedAt = Date.now();
  const app = await launchApp(display, home, { binary, env });
  try {
    const marks = await waitFor(() => app.page.evaluate(() => {
      const at = (name) => performance.getEntriesByName(name)[0]?.startTime;
      if (at('tovalnex-list-shown') === undefined) return null;
      const origin = performance.timeOrigin;
      return {
        navigation: origin,
        ready: origin + performance.getEntriesByType('navigation')[0].domContentLoadedEventStart,
        loaded: origin + at('tovalnex-notes-loaded'),
        opened: origin + (at('tovalnex-note-opened') ?? NaN),
        shown: origin + at('tovalnex-list-shown'),
      };
    }), { timeout: 120000, what: 'list shown' });
    return Object.fromEntries(Object.entries(marks).map(([key, t]) => [key, t - spawnedAt]));
  } finally {
    await app.stop();
  }
}

const display = await startDisplay({ width: 1600, height: 900 });
const home = makeHome();
writeNotes(home, makeNotes(count));
const loadBefore = loadAverage();
const runners = [{ label: 'bare', run: () => bareRun(display, home) }, ...variants.map((v) => ({ label: v.label, run: () => appRun(display, home, v) }))];
const results = Object.fromEntries(runners.map((r) => [r.label, []]));
try {
  // A first start of each warms the disk cache and the web profile.
  for (const runner of runners) await runner.run();
  for (let i = 0; i < rounds; i++) for (const runner of runners) results[runner.label].push(await runner.run());
} finally {
  home.remove();
  await display.stop();
}
console.log(`notes: ${count}; ${rounds} rounds in turns; load average before ${loadBefore}, after ${loadAverage()}`);
const bare = median(results.bare.map((r) => r.shown));
for (const [label, runs] of Object.entries(results)) {
  const at = (key) => median(runs.map((r) => r[key])).toFixed(0);
  const phases = label === 'bare' ? '' : `; navigation ${at('navigation')}, document ready ${at('ready')}, first summaries ${at('loaded')}, newest note opened ${at('opened')}`;
  console.log(`${label}: shown ${at('shown')} ms (${(median(runs.map((r) => r.shown)) / bare).toFixed(2)}x bare; runs ${runs.map((r) => r.shown.toFixed(0)).join(', ')})${phases}`);
}
