// Round trips of note commands through the real app's bridge (page -> core -> page), with a notes
// file of N notes of about 2.5 KB of Vietnamese HTML each. Run on demand:
//   cmake --preset release && cmake --build --preset release --target tovalnex
//   node bench/bridge_roundtrip.mjs [N] [rounds]
import { loadAverage, makeNotes, median, writeNotes } from './bench-support.mjs';

const count = Number(process.argv[2] || 10000);
const rounds = Number(process.argv[3] || 7);
const { startDisplay, makeHome, launchApp } = await import('../tests/e2e/support/app.js');

const display = await startDisplay();
const home = makeHome();
writeNotes(home, makeNotes(count));
const loadBefore = loadAverage();
const app = await launchApp(display, home);
try {
  await app.ready();
  const runs = await app.page.evaluate(async (rounds) => {
    const invoke = window.__TOVALNEX__.invoke;
    const idle = (ms) => new Promise((r) => setTimeout(r, ms));
    const out = {};
    async function time(name, command, args) {
      const t = performance.now();
      const answer = await invoke(command, args);
      (out[name] ??= []).push(performance.now() - t);
      // The page's garbage collection after a large answer is not billed to the next command.
      await idle(300);
      return answer;
    }
    for (let i = 0; i < rounds; i++) {
      await time('get_app_data_path (the bridge alone)', 'get_app_data_path');
      await time('list_note_summaries, first 120', 'list_note_summaries', { offset: 0, limit: 120 });
      const list = await time('list_note_summaries, all', 'list_note_summaries', { offset: 0 });
      const summary = list.notes[(list.notes.length >> 1) + i];
      const note = await time('get_note', 'get_note', { id: summary.id });
      const fields = { id: note.id, title: `r${i}`, content: note.content, noteType: null, imageUrl: null, imageLocalPath: null, isPinned: false };
      await time('save_note', 'save_note', fields);
      await time('update_note', 'update_note', fields);
      await time('pin_note', 'pin_note', { id: note.id, isPinned: i % 2 === 0 });
      await time('create_note', 'create_note', { title: `n${i}`, content: '', noteType: 'text', imageUrl: null, imageLocalPath: null, isPinned: false });
      await time('search_note_ids "số 12"', 'search_note_ids', { query: 'số 12', fold: false });
      await time('get_notes (reference)', 'get_notes');
    }
    return out;
  }, rounds);
  console.log(`notes: ${count}; load average before ${loadBefore}, after ${loadAverage()}`);
  for (const [name, xs] of Object.entries(runs)) {
    console.log(`${name}: median ${median(xs).toFixed(1)} ms over ${xs.length} (${xs.map((x) => x.toFixed(0)).join(', ')})`);
  }
} finally {
  await app.stop();
  home.remove();
  await display.stop();
}
