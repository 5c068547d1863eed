// The page's look, its own context menu and its keyboard shortcuts, as a user meets them: the three
// themes, the collapsible sidebar, focus mode, right clicks and the application keys.
//
// One app over one home serves the whole file; each group starts from a known page by resetting the
// notes and the page settings and reloading, and a restart is made only where surviving one is the
// point.
import { describe, it, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { mkdtempSync, readdirSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { startDisplay, makeHome, launchApp, waitFor, withTimersHeld } from '../support/app.js';

const UNTITLED = 'Không có tiêu đề';
const FOCUS_TOAST = '👁️ Chế độ tập trung (F11 để thoát)';
const SAVED_TOAST = '💾 Đã lưu!';
const LOCAL_SYNC_TOAST = '🔒 Đang ở chế độ Local — Tắt đồng bộ cloud.';
const PIN = '📌 Ghim ghi chú';
const UNPIN = '📌 Bỏ ghim ghi chú';
const GROUPS = ['ctx-menu-sidebar', 'ctx-menu-editor', 'ctx-menu-ai-error', 'ctx-menu-default'];

// What each theme looks like, in the order of the theme button's cycle starting from dark.
const DARK = {
  name: 'dark',
  rootClass: '',
  icon: 'icon-moon',
  title: 'Chuyển sang giao diện Sáng',
  tokens: { '--bg-base': '#080a0f', '--accent': '#7c6ff7', '--text-primary': '#dde0ea', '--bg-sidebar': '#0c0e14' },
  body: 'rgb(8, 10, 15)',
};
const LIGHT = {
  name: 'light',
  rootClass: 'light',
  icon: 'icon-sun',
  title: 'Chuyển sang giao diện Blue Ocean',
  tokens: { '--bg-base': '#ece9e4', '--accent': '#6c5ff5', '--text-primary': '#0d0e15', '--bg-sidebar': '#f4f2ee' },
  body: 'rgb(236, 233, 228)',
};
const BLUE = {
  name: 'blue',
  rootClass: 'blue',
  icon: 'icon-blue',
  title: 'Chuyển sang giao diện Tối',
  tokens: { '--bg-base': '#0d1527', '--accent': '#ff6b2b', '--text-primary': '#f1f5f9', '--bg-sidebar': '#111a2f' },
  body: 'rgb(13, 21, 39)',
};

let display;
let home;
let app;
const page = () => app.page;

before(async () => {
  display = await startDisplay();
  home = makeHome();
  app = await launchApp(display, home);
  await pageReady();
});
after(async () => {
  await app?.stop();
  home?.remove();
  await display?.stop();
});

// The page is ready once the splash starts fading: the user events are wired right after.
// Every toast shown from then on is recorded in window.__toasts. Showing one sets its text and
// gives it the bare class of its type (toast-info, ...) until the next frame adds "show"; the
// text alone would not do, as a toast repeating the last one's text leaves it unchanged. Hiding
// one takes it back to that bare class too: a test reading the record holds the page's timers
// (withTimersHeld) until it has.
async function pageReady() {
  await page().waitForFunction(() => {
    const splash = document.getElementById('app-loading');
    return !splash || splash.classList.contains('fade-out');
  });
  await page().evaluate(() => {
    window.__toasts = [];
    const toast = document.getElementById('toast');
    new MutationObserver(() => {
      if (/^toast-\w+$/.test(toast.className)) window.__toasts.push(toast.textContent);
    }).observe(toast, { attributes: true, attributeFilter: ['class'] });
  });
}

async function call(command, args) {
  const r = await app.invoke(command, args);
  assert.equal(r.ok, true, `${command}: ${r.error}`);
  return r.value;
}

// A known page: exactly these notes (oldest first), these page settings and nothing else stored.
async function resetPage({ notes = [], storage = {} } = {}) {
  for (const n of await call('get_notes')) await call('delete_note', { id: n.id });
  const created = [];
  for (const n of notes) created.push(await call('create_note', n));
  await page().evaluate((storage) => {
    for (const key of Object.keys(localStorage)) if (key.startsWith('tv_')) localStorage.removeItem(key);
    for (const [key, value] of Object.entries(storage)) localStorage.setItem(key, value);
  }, storage);
  await page().reload({ waitUntil: 'load' });
  await pageReady();
  return created;
}

// Restarts the app over the same home; a clean exit, so that local storage reaches the disk.
async function restart() {
  app.invoke('exit_app').catch(() => {});
  assert.deepEqual(await app.exited, { code: 0, signal: null });
  app = await launchApp(display, home);
  await pageReady();
}

function notesOnDisk() {
  const file = readdirSync(home.appData).find((f) => /^notes_.+\.json$/.test(f));
  assert.ok(file, `no notes file in ${home.appData}`);
  return JSON.parse(readFileSync(path.join(home.appData, file), 'utf8')).filter((n) => !n.is_deleted);
}

const textOf = (html) => html.replace(/<[^>]*>/g, '').replace(/&nbsp;|\u00a0/g, ' ');

async function chord(...keys) {
  const k = page().keyboard;
  for (const key of keys.slice(0, -1)) await k.down(key);
  await k.press(keys[keys.length - 1]);
  for (const key of keys.slice(0, -1).reverse()) await k.up(key);
}

const toasts = () => page().evaluate(() => window.__toasts.slice());
const clearToasts = () => page().evaluate(() => (window.__toasts = []));

async function themeLook() {
  return page().evaluate((names) => {
    const root = document.documentElement;
    const style = getComputedStyle(root);
    const tokens = {};
    for (const name of names) tokens[name] = style.getPropertyValue(name).trim();
    return {
      rootClass: root.className,
      icons: ['icon-moon', 'icon-sun', 'icon-blue'].filter((id) => !document.getElementById(id).classList.contains('hidden')),
      title: document.getElementById('btn-theme-toggle').title,
      stored: localStorage.getItem('tv_theme'),
      tokens,
    };
  }, Object.keys(DARK.tokens));
}

function assertTheme(look, theme, stored = theme.name) {
  assert.equal(look.rootClass, theme.rootClass, 'root element class');
  assert.deepEqual(look.icons, [theme.icon], 'visible theme icon');
  assert.equal(look.title, theme.title, 'theme button title');
  assert.equal(look.stored, stored, 'tv_theme');
  assert.deepEqual(look.tokens, theme.tokens, 'design tokens');
}

// Waits until the page shows the theme's background with no colour change still running.
function settled(theme) {
  return page().waitForFunction(
    (body) =>
      getComputedStyle(document.body).backgroundColor === body &&
      document.getAnimations().every((a) => !(a instanceof CSSTransition)),
    {},
    theme.body,
  );
}

async function sidebar() {
  return page().evaluate(() => {
    const bar = document.getElementById('sidebar');
    const expand = document.getElementById('btn-expand-sidebar');
    return {
      collapsed: bar.classList.contains('collapsed'),
      width: getComputedStyle(bar).width,
      expandShown: !expand.classList.contains('hidden') && expand.getBoundingClientRect().width > 0,
      stored: localStorage.getItem('tv_sidebar_collapsed'),
      focusMode: document.body.classList.contains('focus-mode'),
      // Where the editor starts: the room the sidebar takes.
      editorLeft: Math.round(document.getElementById('editor-panel').getBoundingClientRect().left),
    };
  });
}

const sidebarWidth = (width) =>
  page().waitForFunction((w) => getComputedStyle(document.getElementById('sidebar')).width === w, {}, width);

async function center(selector) {
  const box = await page().$eval(selector, (el) => {
    const r = el.getBoundingClientRect();
    return { x: Math.round(r.left + r.width / 2), y: Math.round(r.top + r.height / 2) };
  });
  return box;
}

async function noteItemCenter(title) {
  const point = await page().evaluate((title) => {
    const item = [...document.querySelectorAll('#notes-list .note-item')].find(
      (li) => li.querySelector('.note-item-title').textContent === title,
    );
    if (!item) return null;
    const r = item.getBoundingClientRect();
    return { x: Math.round(r.left + r.width / 2), y: Math.round(r.top + r.height / 2) };
  }, title);
  assert.ok(point, `no list item titled ${title}`);
  return point;
}

const listTitles = () =>
  page().$$eval('#notes-list .note-item .note-item-title', (els) => els.map((el) => el.textContent));

async function menu() {
  return page().evaluate((groups) => {
    const m = document.getElementById('custom-context-menu');
    const r = m.getBoundingClientRect();
    return {
      shown: !m.classList.contains('hidden'),
      groups: groups.filter((id) => !document.getElementById(id).classList.contains('hidden')),
      pinText: document.getElementById('ctx-btn-pin').textContent,
      left: r.left,
      top: r.top,
      right: r.right,
      bottom: r.bottom,
      width: m.offsetWidth,
      height: m.offsetHeight,
      innerWidth,
      innerHeight,
    };
  }, GROUPS);
}

const rightClick = (point) => page().mouse.click(point.x, point.y, { button: 'right' });

describe('themes', () => {
  it('starts dark on first start and stores it', async () => {
    // The very first page of a fresh home: nothing was stored before.
    const look = await themeLook();
    assertTheme(look, DARK);
    await settled(DARK);
  });

  it('cycles dark → light → blue → dark from the toolbar, each look of its own', async () => {
    await resetPage({
      notes: [
        { title: 'Danh sách mua sắm', content: '<p>Sữa, trứng, bánh mì</p>' },
        { title: 'Kế hoạch tuần', content: '<p>Thứ Hai: họp nhóm.</p><p>Thứ Ba: <code>npm test</code></p>' },
      ],
    });
    assert.equal(await page().$eval('#note-title', (el) => el.value), 'Kế hoạch tuần');
    await settled(DARK);
    const dir = mkdtempSync(path.join(tmpdir(), 'tovalnex-themes-'));
    try {
      const shots = { dark: await page().screenshot({ path: path.join(dir, 'dark.png') }) };
      for (const theme of [LIGHT, BLUE, DARK]) {
        await page().click('#btn-theme-toggle');
        assertTheme(await themeLook(), theme);
        await settled(theme);
        if (!shots[theme.name]) shots[theme.name] = await page().screenshot({ path: path.join(dir, `${theme.name}.png`) });
      }
      // Kept for a look by eye, in a folder of this run's own.
      const kept = mkdtempSync(path.join(tmpdir(), 'tovalnex-theme-shots-'));
      for (const [name, shot] of Object.entries(shots)) writeFileSync(path.join(kept, `${name}.png`), shot);
      console.log(`theme screenshots in ${kept}`);
      const names = Object.keys(shots);
      assert.deepEqual(names, ['dark', 'light', 'blue']);
      for (let i = 0; i < names.length; i++) {
        for (let j = i + 1; j < names.length; j++) {
          const [a, b] = [names[i], names[j]].map((n) => readFileSync(path.join(dir, `${n}.png`)));
          assert.ok(!a.equals(b), `${names[i]} and ${names[j]} screenshots are identical`);
        }
      }
    } finally {
      rmSync(dir, { recursive: true, force: true });
    }
  });

  it('shows the dark look for a stored theme it does not know, and goes on to light', async () => {
    // A note is open: with none, the welcome screen covers the toolbar.
    await resetPage({ notes: [{ title: 'Một', content: '' }], storage: { tv_theme: 'sepia' } });
    assertTheme(await themeLook(), DARK, 'sepia');
    await settled(DARK);
    await page().click('#btn-theme-toggle');
    assertTheme(await themeLook(), LIGHT);
  });
});

describe('sidebar', () => {
  before(async () => {
    await resetPage({ notes: [{ title: 'Một', content: '<p>1</p>' }, { title: 'Hai', content: '<p>2</p>' }] });
  });

  it('collapses with a slide and expands back to 265 px, storing each state', async () => {
    assert.deepEqual(await sidebar(), { collapsed: false, width: '265px', editorLeft: 265, expandShown: false, stored: null, focusMode: false });
    await page().evaluate(() => {
      window.__slides = [];
      document.getElementById('sidebar').addEventListener('transitionrun', (e) => {
        if (e.target.id === 'sidebar') window.__slides.push(e.propertyName);
      });
    });
    await page().click('#btn-collapse-sidebar');
    await sidebarWidth('0px');
    assert.deepEqual(await sidebar(), { collapsed: true, width: '0px', editorLeft: 0, expandShown: true, stored: '1', focusMode: false });
    assert.ok((await page().evaluate(() => window.__slides)).includes('width'), 'the collapse slides');

    await page().click('#btn-expand-sidebar');
    await sidebarWidth('265px');
    assert.deepEqual(await sidebar(), { collapsed: false, width: '265px', editorLeft: 265, expandShown: false, stored: '0', focusMode: false });
  });

  for (const [how, enter, leave] of [
    ['collapsed', () => page().click('#btn-collapse-sidebar'), () => page().click('#btn-expand-sidebar')],
    ['in focus mode', () => page().keyboard.press('F11'), () => page().keyboard.press('F11')],
  ]) {
    it(`takes no pointer events on its search box and settings button when ${how}`, async () => {
      const search = await center('#search-input');
      assert.equal(await page().evaluate(({ x, y }) => document.elementFromPoint(x, y).id, search), 'search-input');
      await enter();
      await sidebarWidth('0px');
      const inert = await page().evaluate(() =>
        ['search-input', 'btn-ai-settings', 'notes-list'].map((id) => getComputedStyle(document.getElementById(id)).pointerEvents),
      );
      assert.deepEqual(inert, ['none', 'none', 'none']);
      await page().mouse.click(search.x, search.y);
      assert.notEqual(await page().evaluate(() => document.activeElement.id), 'search-input');
      await leave();
      await sidebarWidth('265px');
      await page().mouse.click(search.x, search.y);
      assert.equal(await page().evaluate(() => document.activeElement.id), 'search-input');
    });
  }

  it('starts collapsed without sliding when it was collapsed before', async () => {
    // Watch the sidebar from the first frame of the new document.
    const { identifier } = await page().evaluateOnNewDocument(() => {
      const seen = { slides: [], frames: [] };
      window.__startWatch = seen;
      document.addEventListener('transitionrun', (e) => {
        if (e.target.id === 'sidebar') seen.slides.push(e.propertyName);
      }, true);
      const frame = () => {
        const bar = document.getElementById('sidebar');
        if (bar) seen.frames.push({ collapsed: bar.classList.contains('collapsed'), width: getComputedStyle(bar).width });
        if (seen.frames.length < 40) requestAnimationFrame(frame);
      };
      requestAnimationFrame(frame);
    });
    try {
      await resetPage({
        notes: [{ title: 'Một', content: '<p>1</p>' }],
        storage: { tv_sidebar_collapsed: '1' },
      });
      assert.deepEqual(await sidebar(), { collapsed: true, width: '0px', editorLeft: 0, expandShown: true, stored: '1', focusMode: false });
      await page().waitForFunction(() => window.__startWatch.frames.length >= 40);
      const seen = await page().evaluate(() => window.__startWatch);
      const collapsedFrames = seen.frames.filter((f) => f.collapsed);
      assert.ok(collapsedFrames.length > 0, 'no frame saw the collapsed sidebar');
      assert.deepEqual([...new Set(collapsedFrames.map((f) => f.width))], ['0px']);
      assert.deepEqual(seen.slides, []);
      // The slide comes back for the user's own expand.
      await page().click('#btn-expand-sidebar');
      await sidebarWidth('265px');
      assert.ok((await page().evaluate(() => window.__startWatch.slides)).includes('width'), 'the expand slides');
    } finally {
      await page().removeScriptToEvaluateOnNewDocument(identifier);
    }
  });
});

describe('focus mode', () => {
  before(async () => {
    await resetPage({ notes: [{ title: 'Tập trung', content: '<p>Chỉ còn ghi chú này.</p>' }] });
  });

  for (const [trigger, press] of [
    ['the toolbar button', () => page().click('#btn-focus-toggle')],
    ['F11', () => page().keyboard.press('F11')],
    ['Ctrl+M', () => chord('Control', 'm')],
  ]) {
    it(`switches on and off with ${trigger}; only switching on says so`, async () => {
      await clearToasts();
      await withTimersHeld(page(), 500, async () => {
        await press();
        await sidebarWidth('0px');
        const on = await sidebar();
        assert.deepEqual([on.focusMode, on.collapsed, on.editorLeft], [true, false, 0]);
        assert.deepEqual(await toasts(), [FOCUS_TOAST]);

        await press();
        // The toast would be set before the sidebar even starts to come back.
        await sidebarWidth('265px');
        const off = await sidebar();
        assert.deepEqual([off.focusMode, off.collapsed, off.editorLeft], [false, false, 265]);
        assert.deepEqual(await toasts(), [FOCUS_TOAST]);
      });
    });
  }

  it('leaves a collapsed sidebar collapsed when it ends', async () => {
    await page().click('#btn-collapse-sidebar');
    await sidebarWidth('0px');
    await page().keyboard.press('F11');
    assert.equal((await sidebar()).focusMode, true);
    await page().keyboard.press('F11');
    assert.deepEqual(await sidebar(), { collapsed: true, width: '0px', editorLeft: 0, expandShown: true, stored: '1', focusMode: false });
    await page().click('#btn-expand-sidebar');
    await sidebarWidth('265px');
  });
});

describe('context menu', () => {
  before(async () => {
    await resetPage({
      notes: [
        { title: 'Ghi chú cũ', content: '<p>cũ</p>' },
        { title: 'Ghi chú ghim', content: '<p>ghim</p>', isPinned: true },
        { title: 'Ghi chú mới', content: '<p>Nội dung đang mở</p>' },
      ],
    });
    assert.equal(await page().$eval('#note-title', (el) => el.value), 'Ghi chú mới');
    assert.deepEqual(await listTitles(), ['Ghi chú ghim', 'Ghi chú mới', 'Ghi chú cũ']);
  });

  // Each target in turn, the pinned note before the unpinned one so the pin entry's text changes
  // both ways.
  const targets = [
    ['a pinned note in the list', () => noteItemCenter('Ghi chú ghim'), 'ctx-menu-sidebar', UNPIN],
    ['an unpinned note in the list', () => noteItemCenter('Ghi chú cũ'), 'ctx-menu-sidebar', PIN],
    ['the note body', () => center('#note-body'), 'ctx-menu-editor'],
    ['the note title', () => center('#note-title'), 'ctx-menu-editor'],
    ['the search box', () => center('#search-input'), 'ctx-menu-default'],
    [
      'empty space under the list',
      () =>
        page().$eval('#notes-list', (el) => {
          const r = el.getBoundingClientRect();
          const point = { x: Math.round(r.left + r.width / 2), y: Math.round(r.bottom - 12) };
          if (document.elementFromPoint(point.x, point.y) !== el) throw new Error('the list has no empty space');
          return point;
        }),
      'ctx-menu-default',
    ],
  ];
  for (const [what, where, group, pinText] of targets) {
    it(`offers only ${group} on ${what}, at the pointer`, async () => {
      const point = await where();
      await rightClick(point);
      const m = await menu();
      assert.equal(m.shown, true);
      assert.deepEqual(m.groups, [group]);
      if (pinText) assert.equal(m.pinText, pinText);
      // At the pointer, unless that would pass the bottom of the window (the editor's long menu).
      const top = point.y + m.height > m.innerHeight ? m.innerHeight - m.height - 5 : point.y;
      assert.deepEqual([m.left, m.top], [point.x, top]);
    });
  }

  it('hides on a click elsewhere', async () => {
    await rightClick(await center('#search-input'));
    assert.equal((await menu()).shown, true);
    await page().click('#notes-count');
    assert.deepEqual((await menu()).shown, false);
  });

  it('stays inside the window near its bottom-right corner, 5 px from both edges', async () => {
    const { innerWidth, innerHeight } = await menu();
    await rightClick({ x: innerWidth - 3, y: innerHeight - 3 });
    const m = await menu();
    assert.equal(m.shown, true);
    assert.equal(m.groups.length, 1);
    assert.equal(m.left, m.innerWidth - m.width - 5);
    assert.equal(m.top, m.innerHeight - m.height - 5);
    assert.ok(m.right <= m.innerWidth - 5 + 0.5 && m.right > m.innerWidth - 6, `right edge at ${m.right}`);
    assert.ok(m.bottom <= m.innerHeight - 5 + 0.5 && m.bottom > m.innerHeight - 6, `bottom edge at ${m.bottom}`);
    await page().click('#notes-count');
  });

  it('pins a note that is not open, on screen and on disk', async () => {
    await rightClick(await noteItemCenter('Ghi chú cũ'));
    assert.equal((await menu()).pinText, PIN);
    await page().click('#ctx-btn-pin');
    assert.equal((await menu()).shown, false);
    await waitFor(async () => (await listTitles()).indexOf('Ghi chú cũ') < 2, { what: 'the pinned note to move up' });
    const titles = await listTitles();
    assert.deepEqual(new Set(titles.slice(0, 2)), new Set(['Ghi chú cũ', 'Ghi chú ghim']));
    assert.equal(titles[2], 'Ghi chú mới');
    // The open note stays open.
    assert.equal(await page().$eval('#note-title', (el) => el.value), 'Ghi chú mới');
    await waitFor(() => notesOnDisk().find((n) => n.title === 'Ghi chú cũ')?.is_pinned === true, { what: 'pin on disk' });
    await rightClick(await noteItemCenter('Ghi chú cũ'));
    assert.equal((await menu()).pinText, UNPIN);
    await page().click('#notes-count');
  });

  it('creates a note from "Tạo ghi chú mới", below the pinned ones', async () => {
    const before = (await call('get_notes')).length;
    await rightClick(await center('#search-input'));
    assert.deepEqual((await menu()).groups, ['ctx-menu-default']);
    const entry = await page().$$eval('#ctx-btn-new span', (els) => els.map((el) => el.textContent));
    assert.deepEqual(entry, ['Tạo ghi chú mới', 'Ctrl+N']);
    await page().click('#ctx-btn-new');
    await waitFor(async () => (await call('get_notes')).length === before + 1, { what: 'a new note' });
    await page().waitForFunction((t) => document.getElementById('note-title').value === t, {}, UNTITLED);
    assert.equal(await page().evaluate(() => document.activeElement.id), 'note-title');
    assert.equal((await menu()).shown, false);
    const titles = await listTitles();
    const pinned = (await call('get_notes')).filter((n) => n.is_pinned === true).length;
    assert.ok(pinned > 0);
    assert.deepEqual(titles.slice(pinned, pinned + 2), [UNTITLED, 'Ghi chú mới']);
    assert.equal(notesOnDisk().length, before + 1);
  });
});

describe('shortcuts', () => {
  describe('with no note open', () => {
    before(async () => {
      await resetPage();
      assert.equal(await page().$eval('#welcome-screen', (el) => el.classList.contains('hidden')), false);
    });

    for (const [keys, toast] of [
      [['Control', 's'], SAVED_TOAST],
      [['Control', 'Shift', 'S'], LOCAL_SYNC_TOAST],
    ]) {
      it(`${keys.join('+').replace('Control', 'Ctrl')} shows "${toast}"`, async () => {
        await clearToasts();
        await withTimersHeld(page(), 500, async () => {
          await chord(...keys);
          await waitFor(async () => (await toasts()).length > 0, { what: 'a toast' });
          assert.deepEqual(await toasts(), [toast]);
          await page().waitForFunction((t) => {
            const el = document.getElementById('toast');
            return el.classList.contains('show') && el.textContent === t;
          }, {}, toast);
        });
      });
    }

    it('Ctrl+F focuses the search box with its text selected', async () => {
      await page().click('#search-input');
      await page().keyboard.type('hẹn 9h');
      await page().click('#welcome-content h1');
      assert.notEqual(await page().evaluate(() => document.activeElement.id), 'search-input');
      await chord('Control', 'f');
      const focus = await page().evaluate(() => {
        const el = document.activeElement;
        return [el.id, el.value, el.selectionStart, el.selectionEnd];
      });
      assert.deepEqual(focus, ['search-input', 'hẹn 9h', 0, 'hẹn 9h'.length]);
      await page().keyboard.press('Backspace');
      assert.equal(await page().$eval('#search-input', (el) => el.value), '');
    });
  });

  describe('with a note open', () => {
    before(async () => {
      await resetPage({ notes: [{ title: 'Ghi chú đang mở', content: '' }] });
      assert.equal(await page().$eval('#note-title', (el) => el.value), 'Ghi chú đang mở');
    });

    for (const [where, focus, typed] of [
      ['the note body', () => page().focus('#note-body'), null],
      ['the search field', () => page().click('#search-input'), 'Ghi'],
    ]) {
      it(`Ctrl+N creates a note from ${where}`, async () => {
        const before = (await call('get_notes')).length;
        await focus();
        if (typed) await page().keyboard.type(typed);
        await chord('Control', 'n');
        await waitFor(async () => (await call('get_notes')).length === before + 1, { what: 'a new note' });
        await page().waitForFunction(
          (t) => document.getElementById('note-title').value === t && document.activeElement.id === 'note-title',
          {},
          UNTITLED,
        );
        if (typed) {
          assert.equal(await page().$eval('#search-input', (el) => el.value), typed);
          await page().click('#search-input', { clickCount: 3 });
          await page().keyboard.press('Backspace');
          await page().waitForFunction(() => document.getElementById('search-input').value === '');
        }
      });
    }

    it('Ctrl+S saves the open note at once', async () => {
      await page().click('#note-title', { clickCount: 3 });
      await page().keyboard.type('Lưu ngay');
      const id = await page().evaluate(() => document.querySelector('#notes-list .note-item.active').dataset.id);
      await clearToasts();
      // With the autosave held, only the shortcut can save what was in the editor when it was
      // pressed.
      await withTimersHeld(page(), 500, async () => {
        await page().focus('#note-body');
        await page().keyboard.type('Viết rồi lưu');
        await chord('Control', 's');
        const saved = await waitFor(
          () => {
            const note = notesOnDisk().find((n) => n.id === id);
            return note && textOf(note.content) === 'Viết rồi lưu' ? note : null;
          },
          { what: 'the note saved by Ctrl+S' },
        );
        assert.equal(saved.title, 'Lưu ngay');
        await waitFor(async () => (await toasts()).length > 0, { what: 'the saved toast' });
        assert.deepEqual(await toasts(), [SAVED_TOAST]);
        await page().keyboard.type('...');
      });
      // The dots typed after it follow with the autosave, once it may run.
      await waitFor(() => textOf(notesOnDisk().find((n) => n.id === id).content) === 'Viết rồi lưu...', {
        what: 'the autosave of the dots',
      });
    });

    it('Delete on a toolbar button opens the delete dialog for the open note; Escape closes it', async () => {
      const dialogShown = () => page().$eval('#delete-modal', (el) => !el.classList.contains('hidden'));
      const open = await page().$eval('#note-title', (el) => el.value);
      await page().focus('#btn-new-note');
      await page().keyboard.press('Delete');
      assert.equal(await dialogShown(), true);
      await page().keyboard.press('Escape');
      assert.equal(await dialogShown(), false);
      // Cancelled: the note is still there and still open.
      assert.equal(await page().$eval('#note-title', (el) => el.value), open);
      assert.ok((await call('get_notes')).some((n) => n.title === open));
    });

    for (const [field, selector] of [
      ['the search field', '#search-input'],
      ['the title', '#note-title'],
    ]) {
      it(`Delete while typing in ${field} edits it and opens no dialog`, async () => {
        await page().click(selector, { clickCount: 3 });
        await page().keyboard.type('xyz');
        await page().keyboard.press('Home');
        await page().keyboard.press('Delete');
        assert.equal(await page().$eval(selector, (el) => el.value), 'yz');
        assert.equal(await page().$eval('#delete-modal', (el) => el.classList.contains('hidden')), true);
        await page().click(selector, { clickCount: 3 });
        await page().keyboard.press('Backspace');
      });
    }
  });
});

describe('after a restart', () => {
  before(async () => {
    await resetPage({
      notes: [
        { title: 'Ghi chú A', content: '<p>A</p>' },
        { title: 'Ghi chú B', content: '<p>B</p>' },
      ],
    });
    assert.deepEqual(await listTitles(), ['Ghi chú B', 'Ghi chú A']);
    await rightClick(await noteItemCenter('Ghi chú A'));
    await page().click('#ctx-btn-pin');
    await waitFor(() => notesOnDisk().find((n) => n.title === 'Ghi chú A')?.is_pinned === true, { what: 'pin on disk' });
    await page().click('#btn-theme-toggle');
    await page().click('#btn-theme-toggle');
    assert.equal((await themeLook()).rootClass, 'blue');
    await page().click('#btn-collapse-sidebar');
    await page().keyboard.press('F11');
    const before = await sidebar();
    assert.deepEqual([before.collapsed, before.focusMode], [true, true]);
    await restart();
  });

  it('keeps the theme, and the cycle goes on from it', async () => {
    assertTheme(await themeLook(), BLUE);
    await settled(BLUE);
    await page().click('#btn-theme-toggle');
    assertTheme(await themeLook(), DARK);
  });

  it('keeps the sidebar collapsed, already at width 0 when the page is ready', async () => {
    const state = await page().evaluate(() => {
      const bar = document.getElementById('sidebar');
      return {
        width: getComputedStyle(bar).width,
        slides: bar.getAnimations().filter((a) => /width/.test(a.transitionProperty)).length,
      };
    });
    assert.deepEqual(state, { width: '0px', slides: 0 });
    assert.deepEqual(await sidebar(), { collapsed: true, width: '0px', editorLeft: 0, expandShown: true, stored: '1', focusMode: false });
  });

  it('starts with focus mode off', async () => {
    assert.equal(await page().evaluate(() => document.body.classList.contains('focus-mode')), false);
  });

  it('keeps the note pinned from the menu', async () => {
    assert.deepEqual(await listTitles(), ['Ghi chú A', 'Ghi chú B']);
    if ((await sidebar()).collapsed) {
      await page().click('#btn-expand-sidebar');
      await sidebarWidth('265px');
    }
    await rightClick(await noteItemCenter('Ghi chú A'));
    assert.equal((await menu()).pinText, UNPIN);
    await page().click('#notes-count');
    assert.equal((await menu()).shown, false);
  });
});
