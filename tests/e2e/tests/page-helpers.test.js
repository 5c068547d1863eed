// The page's shared helpers as they behave inside the real page: toasts, dates, HTML text.
import { describe, it, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startDisplay, makeHome, launchApp, waitFor } from '../support/app.js';

let display;
let home;
let app;
// The page's own helper module; inPage runs fn(dom, ...args) in the page with it.
let domModule;
before(async () => {
  display = await startDisplay();
  home = makeHome();
  app = await launchApp(display, home);
  await app.page.waitForFunction(() => !document.getElementById('app-loading'), { timeout: 20000 });
  domModule = await app.page.evaluateHandle(() => import('/dom.js'));
});
after(async () => {
  await app.stop();
  home.remove();
  await display.stop();
});

const inPage = (fn, ...args) => app.page.evaluate(fn, domModule, ...args);

describe('toast', () => {
  it('a second toast replaces the first and stays for its own whole duration', async () => {
    const seen = await inPage(async (dom) => {
      const toast = document.getElementById('toast');
      const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
      const look = () => ({ text: toast.textContent, className: toast.className });
      dom.showToast('một', 'info', 1000);
      await sleep(100);
      dom.showToast('hai', 'error', 3000);
      await sleep(1600); // the first toast's hide (and its 300 ms step) would have run by now
      const during = look();
      await sleep(1800);
      return { during, after: look() };
    });
    assert.deepEqual(seen.during, { text: 'hai', className: 'toast-error show' });
    assert.deepEqual(seen.after, { text: 'hai', className: 'toast-error hidden' });
  });

  it('a toast shown while the previous one fades out is not hidden by it', async () => {
    const seen = await inPage(async (dom) => {
      const toast = document.getElementById('toast');
      const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
      dom.showToast('cũ', 'success', 200);
      await sleep(350); // inside the 300 ms fade
      dom.showToast('mới <b>x</b>');
      await sleep(900);
      return { text: toast.textContent, className: toast.className, html: toast.innerHTML };
    });
    assert.deepEqual(seen, { text: 'mới <b>x</b>', className: 'toast-info show', html: 'mới &lt;b&gt;x&lt;/b&gt;' });
  });
});

describe('formatDate', () => {
  const cases = [
    ['', ''],
    [null, ''],
    ['không phải ngày', ''],
  ];
  for (const [input, expected] of cases) {
    it(`${JSON.stringify(input)} gives empty text`, async () => assert.equal(await inPage((dom, s) => dom.formatDate(s), input), expected));
  }
  it('formats a timestamp as vi-VN day, month, year, hour and minute, without seconds', async () => {
    const text = await inPage((dom) => dom.formatDate('2026-03-04T05:06:59+00:00'));
    const local = await app.page.evaluate(() => {
      const d = new Date('2026-03-04T05:06:59+00:00');
      const two = (n) => String(n).padStart(2, '0');
      return { hm: `${two(d.getHours())}:${two(d.getMinutes())}`, dmy: `${two(d.getDate())}/${two(d.getMonth() + 1)}/${d.getFullYear()}` };
    });
    assert.ok(text.includes(local.hm) && text.includes(local.dmy), text);
    assert.doesNotMatch(text, /:59/);
  });
});

describe('stripHtml', () => {
  it('gives the text with entities decoded and no spacing between blocks', async () => {
    assert.equal(await inPage((dom) => dom.stripHtml('<p>Một</p><p>hai &amp; <b>ba</b> &lt;x&gt;</p>')), 'Mộthai & ba <x>');
    assert.equal(await inPage((dom) => dom.stripHtml('')), '');
  });
  it('never loads or runs what the markup holds', async () => {
    const ran = await inPage(async (dom) => {
      window.__stripRan = false;
      const text = dom.stripHtml('<img src="x" onerror="window.__stripRan = true"><script>window.__stripRan = true</script>chữ');
      await new Promise((r) => setTimeout(r, 300));
      return { text, ran: window.__stripRan };
    });
    assert.deepEqual(ran, { text: 'window.__stripRan = truechữ', ran: false });
  });
});

describe('page files', () => {
  it('every module of the page loads as a script', async () => {
    const failures = await app.page.evaluate(async () => {
      const preloaded = [...document.querySelectorAll('link[rel="modulepreload"]')].map((l) => l.getAttribute('href'));
      // Loaded on first use rather than at start.
      const later = [
        '/ai-chat.js',
        '/ai-config.js',
        '/ai-providers.js',
        '/settings-dialog.js',
        '/cloud-server.js',
        '/dialog.js',
        '/history-lists.js',
        '/history.js',
        '/trash.js',
      ];
      const links = [...preloaded, ...later];
      const bad = [];
      for (const href of links) {
        try {
          await import(href);
        } catch (e) {
          bad.push(`${href}: ${e}`);
        }
      }
      return { count: links.length, bad };
    });
    assert.ok(failures.count >= 10);
    assert.deepEqual(failures.bad, []);
  });
});
