// The editor on big content through the real app: find on a 1 MB note (time until the highlights
// and the count are there, and until the first match is drawn). Run on demand:
//   cmake --preset release && cmake --build --preset release --target tovalnex
//   node bench/editor_bench.mjs
import { writeFileSync, mkdirSync } from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const here = path.dirname(fileURLToPath(import.meta.url));
process.env.TOVALNEX_BIN ||= path.join(here, '../build/release/tovalnex');
const { startDisplay, makeHome, launchApp } = await import('../tests/e2e/support/app.js');

const median = (xs) => [...xs].sort((a, b) => a - b)[xs.length >> 1];

// About 1 MB of HTML: paragraphs of Vietnamese text with some bold and italic, one word to find
// in every fifth paragraph.
function bigNote() {
  const paragraphs = [];
  for (let i = 0; paragraphs.join('').length < 1_000_000; i++) {
    const word = i % 5 === 0 ? ' ghi chú ' : ' ';
    paragraphs.push(`<p>Đoạn ${i}: nội dung <b>đậm</b> và <i>nghiêng</i>${word}viết tiếp cho đủ dài một dòng văn bản.</p>`);
  }
  return paragraphs.join('');
}

const display = await startDisplay();
const home = makeHome();
mkdirSync(home.appData, { recursive: true });
const content = bigNote();
const stamp = '2026-12-01T08:00:00+00:00';
writeFileSync(path.join(home.appData, 'notes_guest.json'), JSON.stringify([{
  id: 'big', title: 'Lớn', content, note_type: 'text', image_url: null, image_local_path: null,
  is_pinned: false, is_deleted: false, created_at: stamp, updated_at: stamp,
}], null, 2));
const app = await launchApp(display, home);
try {
  await app.page.waitForFunction(() => !document.getElementById('app-loading'), { timeout: 60000 });
  const runs = await app.page.evaluate(async () => {
    const { openFindBar, closeFindBar } = await import('/find-bar.js');
    const input = document.getElementById('find-input');
    const frame = () => new Promise((r) => requestAnimationFrame(() => r()));
    const out = { counted: [], drawn: [], matches: 0 };
    document.getElementById('note-body').focus();
    openFindBar();
    for (let i = 0; i < 7; i++) {
      input.value = '';
      input.dispatchEvent(new Event('input'));
      await frame();
      const t = performance.now();
      input.value = 'ghi chú';
      input.dispatchEvent(new Event('input'));
      out.counted.push(performance.now() - t);
      await frame();
      out.drawn.push(performance.now() - t);
      out.matches = document.querySelectorAll('#note-body mark.find-highlight').length;
    }
    closeFindBar();
    return out;
  });
  console.log(`find on a ${(content.length / 1e6).toFixed(2)} MB note, ${runs.matches} matches:`);
  console.log(`  highlights and count: median ${median(runs.counted).toFixed(0)} ms; first frame drawn: median ${median(runs.drawn).toFixed(0)} ms (7 runs)`);
} finally {
  await app.stop();
  home.remove();
  await display.stop();
}
