// Round trip of note commands through the real app's bridge (page -> core -> page), with a notes
// file of N notes of about 2.4 KB of HTML each. Run on demand:
//   TOVALNEX_BIN=build/release/tovalnex node bench/bridge_roundtrip.mjs [N]
import { writeFileSync, mkdirSync } from 'node:fs';
import { randomUUID } from 'node:crypto';
import path from 'node:path';
import { startDisplay, makeHome, launchApp } from '../tests/e2e/support/app.js';

const count = Number(process.argv[2] || 10000);
const body = '<p>' + 'Nội dung ghi chú dài với chữ có dấu. '.repeat(55) + '</p>';
const stamp = '2026-12-14T10:00:00+00:00';
const notes = Array.from({ length: count }, (_, i) => ({
  id: randomUUID(), title: `Ghi chú ${i}`, content: body, note_type: 'text', image_url: null,
  image_local_path: null, is_pinned: false, is_deleted: false, created_at: stamp, updated_at: stamp,
}));

const display = await startDisplay();
const home = makeHome();
mkdirSync(home.appData, { recursive: true });
writeFileSync(path.join(home.appData, 'notes_guest.json'), JSON.stringify(notes, null, 2));
const app = await launchApp(display, home);
try {
  const runs = await app.page.evaluate(async (rounds) => {
    const invoke = window.__TOVALNEX__.invoke;
    const out = { get_app_data_path: [], get_notes: [], update_note: [] };
    for (let i = 0; i < rounds; i++) {
      let t = performance.now();
      await invoke('get_app_data_path');
      out.get_app_data_path.push(performance.now() - t);
      t = performance.now();
      const list = await invoke('get_notes');
      out.get_notes.push(performance.now() - t);
      const note = list[list.length >> 1];
      // Let the page finish digesting the list (garbage collection) so it is not billed to the next command.
      await new Promise((r) => setTimeout(r, 300));
      t = performance.now();
      await invoke('update_note', { id: note.id, title: `r${i}`, content: note.content });
      out.update_note.push(performance.now() - t);
    }
    return out;
  }, 7);
  const median = (xs) => [...xs].sort((a, b) => a - b)[xs.length >> 1];
  for (const [name, xs] of Object.entries(runs)) console.log(`${name} (${count} notes): median ${median(xs).toFixed(0)} ms over ${xs.length} runs`);
} finally {
  await app.stop();
  home.remove();
  await display.stop();
}
