// What the page benchmarks share: the notes they start with, medians, the machine's load, memory
// of a process tree, and a timer of the page's own marks.
import { readFileSync, readdirSync, writeFileSync, mkdirSync } from 'node:fs';
import { randomUUID } from 'node:crypto';
import { Worker } from 'node:worker_threads';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const here = path.dirname(fileURLToPath(import.meta.url));
export const build = process.env.TOVALNEX_BUILD || path.join(here, '../build/release');
process.env.TOVALNEX_BIN ||= path.join(build, 'tovalnex');
process.env.TOVALNEX_SERVER_BIN ||= path.join(build, 'server/tovalnex-server');

export const BODY = '<p>' + 'Nội dung ghi chú dài với chữ có dấu. '.repeat(55) + '</p>';

// Notes of about 2.5 KB of Vietnamese HTML each, one in twenty pinned, one every 50 minutes.
export function makeNotes(n) {
  const start = Date.parse('2026-01-01T00:00:00Z');
  return Array.from({ length: n }, (_, i) => {
    const stamp = new Date(start + i * 3_000_000).toISOString().replace('Z', '+00:00');
    return {
      id: randomUUID(), title: `Ghi chú số ${i}`, content: BODY, note_type: 'text', image_url: null,
      image_local_path: null, is_pinned: i % 20 === 0, is_deleted: false, created_at: stamp, updated_at: stamp,
    };
  });
}

export function writeNotes(home, notes) {
  mkdirSync(home.appData, { recursive: true });
  writeFileSync(path.join(home.appData, 'notes_guest.json'), JSON.stringify(notes, null, 2));
}

export const median = (xs) => [...xs].sort((a, b) => a - b)[xs.length >> 1];
export const max = (xs) => Math.max(...xs);
export const ms = (x) => `${x.toFixed(1)} ms`;

export function loadAverage() {
  return readFileSync('/proc/loadavg', 'utf8').split(' ').slice(0, 3).join(' ');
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

// Proportional set size summed over a process tree, in MB, with each process's share by its
// Chromium type: "main" for the app's own process, "renderer" for what a zygote forked (the
// page's renderer keeps the zygote's command line).
export function pssTree(pid) {
  let total = 0;
  const parts = {};
  const visit = (p, parentName) => {
    let name = parentName;
    try {
      const rollup = readFileSync(`/proc/${p}/smaps_rollup`, 'utf8');
      const kb = Number(/^Pss:\s+(\d+)/m.exec(rollup)[1]);
      const type = readFileSync(`/proc/${p}/cmdline`, 'utf8').split('\0').find((a) => a.startsWith('--type='));
      name = type ? type.slice('--type='.length) : 'main';
      if (name === 'zygote' && parentName === 'zygote') name = 'renderer';
      total += kb;
      parts[name] = (parts[name] ?? 0) + kb / 1024;
    } catch {}
    for (const child of childrenOf(p)) visit(child, name);
  };
  visit(pid, null);
  return { total: total / 1024, parts };
}

// The page's renderer: the process a zygote of the app forked.
export function rendererPid(appPid) {
  const typeOf = (p) => readFileSync(`/proc/${p}/cmdline`, 'utf8').split('\0').find((a) => a.startsWith('--type='));
  for (const zygote of childrenOf(appPid)) {
    if (typeOf(zygote) !== '--type=zygote') continue;
    const [renderer] = childrenOf(zygote);
    if (renderer) return renderer;
  }
  return null;
}

export const describeParts = (parts) =>
  Object.entries(parts).map(([name, mb]) => `${name} ${mb.toFixed(0)}`).join(', ');

// A forced garbage collection of the page; answers the JavaScript heap in use afterwards, in MB.
export async function collectGarbage(page) {
  const session = await page.createCDPSession();
  try {
    await session.send('HeapProfiler.collectGarbage');
    const heap = await session.send('Runtime.getHeapUsage');
    return heap.usedSize / 1e6;
  } finally {
    await session.detach();
  }
}

// Installs in the page a way to time the page's own marks: `__benchMark(name)` resolves, after
// the next time the page sets that mark, to the times (performance.now()) of the mark, of the end
// of the script that set it with layout forced, of the next animation frame, and of the first task
// after that frame (its drawing done on the page's side).
export async function installMarkTimer(page) {
  await page.evaluate(() => {
    if (window.__benchMark) return;
    const waiting = new Map();
    const mark = performance.mark.bind(performance);
    performance.mark = (name, options) => {
      const entry = mark(name, options);
      const resolve = waiting.get(name);
      if (resolve) {
        waiting.delete(name);
        const marked = performance.now();
        queueMicrotask(() => {
          void document.documentElement.offsetHeight;
          const laidOut = performance.now();
          requestAnimationFrame(() => {
            const frame = performance.now();
            const channel = new MessageChannel();
            channel.port1.onmessage = () => resolve({ marked, laidOut, frame, drawn: performance.now() });
            channel.port2.postMessage(0);
          });
        });
      }
      return entry;
    };
    window.__benchMark = (name) => new Promise((resolve) => waiting.set(name, resolve));
  });
}

// Samples one thread of a process about every millisecond from a worker thread: its CPU time and
// its time spent ready but waiting for a CPU (schedstat, in ns), and its count of voluntary context
// switches (each a sleep, e.g. a wait for events). Times are absolute (timeOrigin + now). Await `ready` before the work to be watched; `stop()` answers the longest stretches of CPU the thread spent without sleeping.
export function sampleThread(pid, tid = pid) {
  const worker = new Worker(
    `const { parentPort, workerData } = require('node:worker_threads');
     const { readFileSync } = require('node:fs');
     const { pid, tid } = workerData;
     const pause = new Int32Array(new SharedArrayBuffer(4));
     const samples = [];
     let running = true;
     parentPort.on('message', () => (running = false));
     const tick = () => {
       const end = Date.now() + 200;
       while (Date.now() < end) {
         try {
           const [run, wait] = readFileSync('/proc/' + pid + '/task/' + tid + '/schedstat', 'utf8').split(' ').map(Number);
           const status = readFileSync('/proc/' + pid + '/task/' + tid + '/status', 'utf8');
           const sleeps = Number(/voluntary_ctxt_switches:\\s+(\\d+)/.exec(status)[1]);
           samples.push([performance.timeOrigin + performance.now(), run, sleeps, wait]);
         } catch { running = false; }
         Atomics.wait(pause, 0, 0, 1);
       }
       if (running) setImmediate(tick);
       else parentPort.postMessage(samples);
     };
     parentPort.postMessage('ready');
     tick();`,
    { eval: true, workerData: { pid, tid } },
  );
  const messages = [];
  let wake = null;
  worker.on('message', (m) => {
    messages.push(m);
    wake?.();
  });
  const next = async () => {
    while (!messages.length) await new Promise((r) => (wake = r));
    return messages.shift();
  };
  const ready = next();
  const done = ready.then(next);
  return {
    ready,
    async stop() {
      worker.postMessage('stop');
      const samples = await done;
      await worker.terminate();
      return busyStretches(samples);
    },
  };
}

// Runs of consecutive samples between which the thread never slept: each run's CPU time, at least
// (inner intervals only) and at most (with the intervals where it fell asleep or woke).
function busyStretches(samples) {
  const stretches = [];
  let inner = 0;
  let lead = 0;
  let startAt = null;
  for (let i = 1; i < samples.length; i++) {
    const cpu = (samples[i][1] - samples[i - 1][1]) / 1e6;
    if (samples[i][2] === samples[i - 1][2]) {
      if (startAt === null) startAt = samples[i - 1][0];
      inner += cpu;
    } else {
      if (startAt !== null) stretches.push({ at: startAt, least: inner, most: inner + lead + cpu });
      startAt = null;
      inner = 0;
      lead = cpu;
    }
  }
  if (startAt !== null) stretches.push({ at: startAt, least: inner, most: inner + lead });
  const cpu = samples.length > 1 ? (samples.at(-1)[1] - samples[0][1]) / 1e6 : 0;
  // The thread's CPU, its wait for a CPU and its sleeps between two absolute times.
  const during = (from, to) => {
    const inside = samples.filter(([t]) => t >= from && t <= to);
    const before = samples.filter(([t]) => t < from).at(-1) ?? inside[0];
    const after = samples.find(([t]) => t > to) ?? inside.at(-1);
    if (!before || !after) return null;
    return { cpu: (after[1] - before[1]) / 1e6, waitForCpu: (after[3] - before[3]) / 1e6, sleeps: after[2] - before[2] };
  };
  return {
    samples: samples.length,
    during,
    cpu,
    longestLeast: Math.max(0, ...stretches.map((s) => s.least)),
    longestMost: Math.max(0, ...stretches.map((s) => s.most)),
  };
}
