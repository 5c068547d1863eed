import fs from 'node:fs';
import path from 'node:path';
import { startDisplay, makeHome, launchApp, sleep } from './support/app.js';
const display = await startDisplay();
const home = makeHome();
const dir = path.join(home.dataHome, 'com.kestrav.tovalnex');
fs.mkdirSync(dir, { recursive: true });
const notes = [];
for (let i = 0; i < 10000; i++) {
  const t = new Date(Date.UTC(2025, 0, 1) + i * 60000).toISOString();
  notes.push({ id: `n${i}`, title: i % 7 ? `Ghi chú số ${i}` : `Đà Nẵng ${i}`, content: `<p>Nội dung <b>đường</b> phố ${i} ${'chữ '.repeat(300)}</p>`, note_type: 'text', image_url: null, image_local_path: null, is_pinned: i % 50 === 0, is_deleted: false, created_at: t, updated_at: t });
}
fs.writeFileSync(path.join(dir, 'notes_guest.json'), JSON.stringify(notes));
const t0 = Date.now();
const app = await launchApp(display, home);
await app.ready();
console.log('ready after', Date.now() - t0, 'ms');
const logs = [];
app.page.on('console', (m) => logs.push(m.type() + ' ' + m.text()));
const timing = await app.page.evaluate(async () => {
  const input = document.getElementById('search-input');
  const run = async (q) => {
    performance.clearMarks('tovalnex-search-shown');
    const s = performance.now();
    input.value = q; input.dispatchEvent(new Event('input'));
    while (!performance.getEntriesByName('tovalnex-search-shown').length) await new Promise((r) => setTimeout(r, 1));
    return [q, Math.round(performance.now() - s), document.getElementById('notes-count').textContent];
  };
  const out = [];
  out.push(await run('đà'));
  out.push(await run('da nang'));
  document.getElementById('search-fold-toggle').click();
  await new Promise((r) => setTimeout(r, 500));
  out.push(await run('da nang'));
  out.push(await run('duong'));
  return out;
});
console.log(timing);
for (const theme of ['dark', 'light', 'blue']) {
  await app.page.evaluate((t) => { localStorage.setItem('tv_theme', t); }, theme);
  await app.page.reload({ waitUntil: 'load' });
  await app.ready();
  await sleep(400);
  await app.page.screenshot({ path: `/tmp/probe/${theme}.png` });
}
console.log(logs.join('\n'));
await app.stop();
await display.stop();
process.exit(0);
