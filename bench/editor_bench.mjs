// The editor on big content through the real app: pasting a 2 MB image and a 1 MB formatted page
// (time until the placeholder or the content shows, until the note is saved, and the longest task
// meanwhile), and find on a
// 1 MB note (time until the highlights and the count are there, and until the first match is
// drawn). Run on demand:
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
  const pastes = await app.page.evaluate(async (pageHtml) => {
    const { state } = await import('/state.js');
    const body = document.getElementById('note-body');
    const frame = () => new Promise((r) => requestAnimationFrame(() => r()));
    // Saved: nothing left to save and no save waiting.
    const saved = () => new Promise((resolve) => {
      const check = () => (!state.isDirty && !state.autoSaveTimer ? resolve(performance.now()) : setTimeout(check, 5));
      check();
    });
    const longTasks = [];
    new PerformanceObserver((list) => {
      for (const e of list.getEntries()) longTasks.push({ start: e.startTime, duration: e.duration });
    }).observe({ entryTypes: ['longtask'] });
    const longestBetween = (from, to = Infinity) => Math.max(0, ...longTasks.filter((e) => e.start >= from && e.start < to).map((e) => e.duration));
    const paste = (dt) => {
      body.focus();
      const range = document.createRange();
      range.selectNodeContents(body);
      range.collapse(false);
      getSelection().removeAllRanges();
      getSelection().addRange(range);
      body.dispatchEvent(new ClipboardEvent('paste', { clipboardData: dt, bubbles: true, cancelable: true }));
    };
    const out = { image: [], page: [] };
    for (let i = 0; i < 3; i++) {
      // A 2 MB PNG-typed file of random bytes (the core writes it whatever it holds).
      const bytes = new Uint8Array(2 * 1024 * 1024);
      for (let j = 0; j < bytes.length; j += 65536) crypto.getRandomValues(bytes.subarray(j, j + 65536));
      const dt = new DataTransfer();
      dt.items.add(new File([bytes], 'clip.png', { type: 'image/png' }));
      const t = performance.now();
      paste(dt);
      await new Promise((resolve) => {
        const look = () => (body.querySelector('.img-uploading-wrap, img[data-local-path]') ? resolve() : setTimeout(look, 1));
        look();
      });
      const placeholder = performance.now() - t;
      await new Promise((resolve) => {
        const look = () => (body.querySelector('img[data-local-path]') ? resolve() : setTimeout(look, 5));
        look();
      });
      await new Promise((r) => setTimeout(r, 800));
      const savedAt = (await saved()) - t;
      out.image.push({ placeholder, saved: savedAt });
      body.innerHTML = '';
      await frame();
    }
    for (let i = 0; i < 3; i++) {
      const dt = new DataTransfer();
      dt.setData('text/html', pageHtml);
      const paragraphs = pageHtml.split('<p>').length - 1;
      const hint = document.getElementById('paste-progress');
      const t = performance.now();
      paste(dt);
      const handler = performance.now() - t;
      await new Promise((resolve) => {
        const look = () => (body.querySelectorAll('p').length >= paragraphs && hint.classList.contains('hidden') ? resolve() : setTimeout(look, 10));
        look();
      });
      const inserted = performance.now() - t;
      await frame();
      const drawn = performance.now() - t;
      await new Promise((r) => setTimeout(r, 800));
      const savedAt = (await saved()) - t;
      await new Promise((r) => setTimeout(r, 200));
      out.page.push({ handler, inserted, drawn, saved: savedAt, longestIn: longestBetween(t, t + inserted), longestSave: longestBetween(t + inserted) });
      body.innerHTML = '';
      await frame();
    }
    return out;
  }, content);
  const med = (rows, key) => median(rows.map((r) => r[key])).toFixed(0);
  console.log('paste a 2 MB image (3 runs):');
  console.log(`  placeholder shown: median ${med(pastes.image, 'placeholder')} ms; note saved with the file path: median ${med(pastes.image, 'saved')} ms`);
  console.log(`paste a ${(content.length / 1e6).toFixed(2)} MB formatted page (3 runs):`);
  console.log(`  paste handler: median ${med(pastes.page, 'handler')} ms; all in: ${med(pastes.page, 'inserted')} ms; drawn: ${med(pastes.page, 'drawn')} ms; saved: ${med(pastes.page, 'saved')} ms`);
  console.log(`  longest task until all in: ${pastes.page.map((r) => r.longestIn.toFixed(0)).join(', ')} ms; from then until saved: ${pastes.page.map((r) => r.longestSave.toFixed(0)).join(', ')} ms`);
  await app.page.evaluate(async (html) => {
    document.getElementById('note-body').innerHTML = html;
  }, content);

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
