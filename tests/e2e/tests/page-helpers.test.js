// The page's shared helpers as they behave inside the real page: toasts, dates, HTML text.
import { describe, it, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startDisplay, makeHome, launchApp } from '../support/app.js';

let display;
let home;
let app;
// The page's own helper module; inPage runs fn(dom, ...args) in the page with it.
let domModule;
// An in-page function giving a clock the test moves by hand (see below).
let newClock;
before(async () => {
  display = await startDisplay();
  home = makeHome();
  app = await launchApp(display, home);
  await app.ready();
  // The page's CSP would stop inline handlers by itself; without it, markup that went live would
  // really run, and the stripHtml check below would see it.
  await app.page.setBypassCSP(true);
  await app.page.reload({ waitUntil: 'load' });
  await app.ready();
  domModule = await app.page.evaluateHandle(() => import('/dom.js'));
  // setTimeout, clearTimeout and requestAnimationFrame are the clock's until restore(); advance(ms)
  // runs the frames asked for, then each timer that falls due, in order, with a frame after each.
  // A case runs whole in one task: nothing else the page does can slip in between its steps,
  // however slow the machine.
  newClock = await app.page.evaluateHandle(() => () => {
    const real = { setTimeout: window.setTimeout, clearTimeout: window.clearTimeout, requestAnimationFrame: window.requestAnimationFrame };
    let now = 0;
    let nextId = 1;
    let timers = [];
    let frames = [];
    // Ids of its own kind: the page's real clearTimeout, given one later, clears nothing of its own.
    const newId = () => `clock-${nextId++}`;
    window.setTimeout = (fn, ms = 0) => {
      const id = newId();
      timers.push({ id, order: nextId, at: now + ms, fn });
      return id;
    };
    window.clearTimeout = (id) => (timers = timers.filter((t) => t.id !== id));
    window.requestAnimationFrame = (fn) => {
      frames.push(fn);
      return newId();
    };
    const runFrames = () => {
      const due = frames;
      frames = [];
      for (const fn of due) fn(now);
    };
    return {
      advance(ms) {
        const end = now + ms;
        runFrames();
        for (;;) {
          const [next] = timers.filter((t) => t.at <= end).sort((a, b) => a.at - b.at || a.order - b.order);
          if (!next) break;
          timers = timers.filter((t) => t !== next);
          now = next.at;
          next.fn();
          runFrames();
        }
        now = end;
      },
      restore: () => Object.assign(window, real),
    };
  });
});
after(async () => {
  await app.stop();
  home.remove();
  await display.stop();
});

const inPage = (fn, ...args) => app.page.evaluate(fn, domModule, ...args);
const withClock = (fn) => app.page.evaluate(fn, domModule, newClock);

describe('toast', () => {
  it('a second toast replaces the first and stays for its own whole duration', async () => {
    const seen = await withClock((dom, newClock) => {
      const clock = newClock();
      try {
        const toast = document.getElementById('toast');
        const look = () => ({ text: toast.textContent, className: toast.className });
        dom.showToast('một', 'info', 1000);
        clock.advance(100);
        dom.showToast('hai', 'error', 3000);
        clock.advance(1600); // the first toast's hide (and its 300 ms step) would have run by now
        const during = look();
        clock.advance(1800);
        return { during, after: look() };
      } finally {
        clock.restore();
      }
    });
    assert.deepEqual(seen.during, { text: 'hai', className: 'toast-error show' });
    assert.deepEqual(seen.after, { text: 'hai', className: 'toast-error hidden' });
  });

  it('a toast shown while the previous one fades out is not hidden by it', async () => {
    const seen = await withClock((dom, newClock) => {
      const clock = newClock();
      try {
        const toast = document.getElementById('toast');
        dom.showToast('cũ', 'success', 200);
        clock.advance(350); // inside the 300 ms fade
        dom.showToast('mới <b>x</b>');
        clock.advance(900);
        return { text: toast.textContent, className: toast.className, html: toast.innerHTML };
      } finally {
        clock.restore();
      }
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
      // A live image that fails to load, put in after: by the time its handler has run, the
      // markup's own would have run too, had it gone live.
      let marked = false;
      window.__stripMarker = () => (marked = true);
      const marker = document.createElement('div');
      marker.hidden = true;
      document.body.append(marker);
      marker.innerHTML = '<img src="/no-such-marker.png" onerror="window.__stripMarker()">';
      const deadline = performance.now() + 30000;
      while (!marked && performance.now() < deadline) await new Promise((r) => setTimeout(r, 20));
      marker.remove();
      return { text, marked, ran: window.__stripRan };
    });
    assert.deepEqual(ran, { text: 'window.__stripRan = truechữ', marked: true, ran: false });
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
