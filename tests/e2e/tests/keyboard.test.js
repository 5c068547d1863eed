// The page from the keyboard alone, and as a screen reader reads it: the way from the title to the
// body and back, the formatting toolbar and the notes list as one Tab stop each, the dialogs and
// menus that keep and give back the focus, the shortcuts matched by their physical keys, and the
// roles, names and live regions.
import { describe, it, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startDisplay, makeHome, waitFor } from '../support/app.js';
import { noteRecord, seedNotes, readNotes, launchReady } from '../support/notes.js';

let display;
before(async () => {
  display = await startDisplay();
});
after(async () => {
  await display?.stop();
});

// Newest first in the list: Một, Hai, Ba, Bốn, Năm.
const NOTES = [
  ['n1', 'Một', '<p>một một</p>', '2026-12-05T08:00:00+00:00'],
  ['n2', 'Hai', '<p>hai hai</p>', '2026-12-04T08:00:00+00:00'],
  ['n3', 'Ba', '<p>ba ba</p>', '2026-12-03T08:00:00+00:00'],
  ['n4', 'Bốn', '<p>bốn bốn</p>', '2026-12-02T08:00:00+00:00'],
  ['n5', 'Năm', '<p>năm năm</p>', '2026-12-01T08:00:00+00:00'],
].map(([id, title, content, updated_at]) => noteRecord(id, { title, content, updated_at }));

// One app over a fresh home for each group of tests.
function withApp() {
  const home = makeHome();
  const ctx = { home, app: null };
  before(async () => {
    seedNotes(home, NOTES);
    ctx.app = await launchReady(display, home);
  });
  after(async () => {
    await ctx.app?.stop();
    home.remove();
  });
  return ctx;
}

// The focused element, told by its id or, for a note of the list, as `item:<id>`.
const focused = (app) =>
  app.page.evaluate(() => {
    const el = document.activeElement;
    if (!el || el === document.body) return 'nothing';
    if (el.classList.contains('note-item')) return `item:${el.dataset.id}`;
    return el.id || `${el.localName}.${el.className}`;
  });
const waitFocus = (app, want) => waitFor(async () => (await focused(app)) === want, { what: `focus on ${want}` }).catch(async (e) => {
  throw new Error(`${e.message}; focus is on ${await focused(app)}`);
});
const value = (app, selector) => app.page.$eval(selector, (el) => el.value);
const text = (app, selector) => app.page.$eval(selector, (el) => el.textContent);
const shown = (app, selector) => app.page.$eval(selector, (el) => !el.classList.contains('hidden'));

async function press(app, combo) {
  const keys = combo.split('+');
  for (const k of keys.slice(0, -1)) await app.page.keyboard.down(k);
  await app.page.keyboard.press(keys[keys.length - 1]);
  for (const k of keys.slice(0, -1).reverse()) await app.page.keyboard.up(k);
}

async function openFromList(app, id, title) {
  await app.page.click(`.note-item[data-id="${id}"]`);
  await waitFor(async () => (await value(app, '#note-title')) === title, { what: `${title} open` });
}

// The caret's place in the body: how many characters come before it, or null when the focus or
// the selection is elsewhere.
const caretOffsetInBody = (app) =>
  app.page.evaluate(() => {
    const body = document.getElementById('note-body');
    const selection = window.getSelection();
    if (document.activeElement !== body || !selection.rangeCount || !selection.isCollapsed) return null;
    const range = document.createRange();
    range.setStart(body, 0);
    range.setEnd(selection.anchorNode, selection.anchorOffset);
    return range.toString().length;
  });

// Whether the element can be seen: laid out, and neither it nor a parent hidden or transparent.
const seeable = (el) => {
  if (el.getClientRects().length === 0 || el.closest('[inert]')) return false;
  for (let at = el; at; at = at.parentElement) {
    const style = getComputedStyle(at);
    if (style.visibility === 'hidden' || style.display === 'none' || Number(style.opacity) === 0) return false;
  }
  return true;
};

// Presses Tab `count` times (Shift+Tab when back) and describes each element focused on the way.
async function walkTab(app, count, { back = false, within = null } = {}) {
  const seen = [];
  for (let i = 0; i < count; i++) {
    await press(app, back ? 'Shift+Tab' : 'Tab');
    seen.push(
      await app.page.evaluate(
        (seeableSource, within) => {
          const isSeeable = new Function(`return (${seeableSource})`)();
          const el = document.activeElement;
          // The focus out of the page (past its last control) shows as the body.
          if (el === document.body) return { id: 'nothing', seeable: true, inside: !within };
          return {
            id: el.classList.contains('note-item') ? `item:${el.dataset.id}` : el.id || `${el.localName}.${el.className}`,
            seeable: isSeeable(el),
            inside: within ? !!el.closest(within) : true,
          };
        },
        seeable.toString(),
        within,
      ),
    );
  }
  return seen;
}

// Once the page's fades and slides are over (endless ones aside): an item that fades in is not
// yet seen while its opacity is 0.
const pageSettled = (app) =>
  waitFor(
    () =>
      app.page.evaluate(() =>
        document.getAnimations().every((a) => a.playState !== 'running' || a.effect?.getComputedTiming().iterations === Infinity),
      ),
    { what: 'animations over' },
  );

describe('title and body', () => {
  const ctx = withApp();

  for (const key of ['Enter', 'Tab']) {
    it(`${key} in the title puts the caret at the start of the body; Shift+Tab there goes back`, async () => {
      const { app } = ctx;
      await openFromList(app, 'n2', 'Hai');
      await app.page.click('#note-title');
      await press(app, 'End');
      await press(app, key);
      await waitFocus(app, 'note-body');
      assert.equal(await caretOffsetInBody(app), 0);
      assert.equal(await value(app, '#note-title'), 'Hai');
      await press(app, 'Shift+Tab');
      await waitFocus(app, 'note-title');
      assert.equal(await value(app, '#note-title'), 'Hai');
    });
  }

  it('types at the start of the body after Enter, and Shift+Tab from further in goes to the toolbar instead', async () => {
    const { app, home } = ctx;
    await openFromList(app, 'n3', 'Ba');
    await app.page.click('#note-title');
    await press(app, 'Enter');
    await app.page.keyboard.type('X');
    assert.equal(await text(app, '#note-body'), 'Xba ba');
    await waitFor(() => readNotes(home).find((n) => n.id === 'n3').content === '<p>Xba ba</p>', { what: 'saved' });
    await press(app, 'Shift+Tab');
    assert.equal((await focused(app)).startsWith('rte-'), true);
  });
});

describe('the formatting toolbar', () => {
  const ctx = withApp();

  it('is one Tab stop walked with the arrows, Home and End, and keeps the button last used', async () => {
    const { app } = ctx;
    await openFromList(app, 'n1', 'Một');
    await app.page.click('#note-body');
    await press(app, 'End');
    await press(app, 'Shift+Tab');
    await waitFocus(app, 'rte-undo');
    const steps = [
      ['ArrowRight', 'rte-redo'],
      ['ArrowRight', 'rte-bold'],
      ['End', 'rte-clear'],
      ['ArrowRight', 'rte-undo'],
      ['ArrowLeft', 'rte-clear'],
      ['Home', 'rte-undo'],
      ['ArrowLeft', 'rte-clear'],
      ['ArrowLeft', 'rte-hr'],
    ];
    for (const [key, want] of steps) {
      await press(app, key);
      assert.equal(await focused(app), want, `after ${key}`);
    }
    // Tab leaves the toolbar for the body, Shift+Tab from the body comes back to the same button.
    await press(app, 'Tab');
    await waitFocus(app, 'note-body');
    await press(app, 'End');
    await press(app, 'Shift+Tab');
    await waitFocus(app, 'rte-hr');
    // Shift+Tab leaves it for the title.
    await press(app, 'Shift+Tab');
    await waitFocus(app, 'note-title');
    const stops = await app.page.$$eval('#rte-toolbar .rte-btn', (buttons) => buttons.filter((b) => b.tabIndex === 0).map((b) => b.id));
    assert.deepEqual(stops, ['rte-hr']);
  });

  it('Enter on a button formats the body\'s selection, and Alt+F10 reaches the toolbar from the title', async () => {
    const { app } = ctx;
    await app.page.click('#note-body');
    await app.page.evaluate(() => {
      const body = document.getElementById('note-body');
      body.innerHTML = '<p>đậm nhạt</p>';
      const text = body.querySelector('p').firstChild;
      window.getSelection().setBaseAndExtent(text, 0, text, 3);
    });
    await app.page.focus('#note-title');
    await press(app, 'Alt+F10');
    // The button holding the toolbar's Tab stop.
    const stop = await app.page.$eval('#rte-toolbar .rte-btn[tabindex="0"]', (b) => b.id);
    await waitFocus(app, stop);
    await press(app, 'Home');
    await press(app, 'ArrowRight');
    await press(app, 'ArrowRight');
    assert.equal(await focused(app), 'rte-bold');
    await press(app, 'Enter');
    await waitFor(async () => (await app.page.$eval('#note-body', (b) => b.innerHTML)) === '<p><b>đậm</b> nhạt</p>', { what: 'bold' });
    await waitFocus(app, 'note-body');
  });

  it('the colour palette opens from the keys, is walked with the arrows and colours the selection', async () => {
    const { app } = ctx;
    await app.page.evaluate(() => {
      const body = document.getElementById('note-body');
      body.focus();
      body.innerHTML = '<p>màu</p>';
      const text = body.querySelector('p').firstChild;
      window.getSelection().setBaseAndExtent(text, 0, text, 3);
    });
    await press(app, 'Alt+F10');
    await app.page.evaluate(() => document.getElementById('rte-color').focus());
    await press(app, 'Enter');
    assert.equal(await shown(app, '#rte-color-palette'), true);
    assert.equal(await app.page.evaluate(() => document.activeElement.getAttribute('aria-label')), 'Đỏ');
    await press(app, 'ArrowRight');
    assert.equal(await app.page.evaluate(() => document.activeElement.dataset.color), '#ff7a45');
    await press(app, 'Enter');
    await waitFor(() => app.page.$eval('#note-body', (b) => /color:\s*rgb\(255, 122, 69\)/.test(b.innerHTML)), { what: 'coloured' });
    assert.equal(await shown(app, '#rte-color-palette'), false);
  });
});

describe('the notes list', () => {
  const ctx = withApp();
  const selected = (app) => app.page.$$eval('#notes-list [role="option"][aria-selected="true"]', (els) => els.map((e) => e.dataset.id));

  it('Escape in the body goes to the open note in the list; the arrows, Home and End move without opening', async () => {
    const { app } = ctx;
    await waitFor(async () => (await value(app, '#note-title')) === 'Một', { what: 'newest open' });
    await app.page.click('#note-body');
    await press(app, 'Escape');
    await waitFocus(app, 'item:n1');
    for (const [key, want] of [
      ['ArrowDown', 'item:n2'],
      ['ArrowDown', 'item:n3'],
      ['End', 'item:n5'],
      ['ArrowDown', 'item:n5'],
      ['ArrowUp', 'item:n4'],
      ['Home', 'item:n1'],
      ['ArrowUp', 'item:n1'],
    ]) {
      await press(app, key);
      assert.equal(await focused(app), want, `after ${key}`);
    }
    assert.equal(await value(app, '#note-title'), 'Một');
    assert.deepEqual(await selected(app), ['n1']);
  });

  it('is one Tab stop between the search and the sidebar footer', async () => {
    const { app } = ctx;
    await app.page.focus('#search-fold-toggle');
    const forward = await walkTab(app, 2);
    assert.deepEqual(forward.map((s) => s.id), ['item:n1', 'btn-ai-settings']);
    const back = await walkTab(app, 2, { back: true });
    assert.deepEqual(back.map((s) => s.id), ['item:n1', 'search-fold-toggle']);
  });

  it('Enter opens the focused note and keeps the focus on it; Delete then asks, and Enter deletes it', async () => {
    const { app, home } = ctx;
    await app.page.focus('.note-item[data-id="n1"]');
    await press(app, 'ArrowDown');
    await press(app, 'ArrowDown');
    await press(app, 'Enter');
    await waitFor(async () => (await value(app, '#note-title')) === 'Ba', { what: 'Ba open' });
    assert.equal(await focused(app), 'item:n3');
    assert.deepEqual(await selected(app), ['n3']);
    await press(app, 'Delete');
    assert.equal(await shown(app, '#delete-modal'), true);
    assert.equal(await focused(app), 'btn-confirm-delete');
    assert.equal(await text(app, '#note-body'), 'ba ba');
    await press(app, 'Enter');
    await waitFor(() => readNotes(home).find((n) => n.id === 'n3')?.is_deleted === true, { what: 'n3 deleted' });
    assert.equal(await shown(app, '#delete-modal'), false);
    // The newest remaining note opens; its item has the focus.
    await waitFor(async () => (await value(app, '#note-title')) === 'Một', { what: 'next opened' });
    await waitFocus(app, 'item:n1');
    assert.deepEqual(await app.page.$$eval('#notes-list .note-item', (els) => els.map((e) => e.dataset.id)), ['n1', 'n2', 'n4', 'n5']);
  });

  it('a note opened by a click keeps the focus in the list, where Delete asks instead of eating a letter', async () => {
    const { app, home } = ctx;
    await openFromList(app, 'n2', 'Hai');
    assert.equal(await focused(app), 'item:n2');
    await press(app, 'Delete');
    assert.equal(await shown(app, '#delete-modal'), true);
    await press(app, 'Escape');
    assert.equal(await shown(app, '#delete-modal'), false);
    assert.equal(await focused(app), 'item:n2');
    assert.equal(await text(app, '#note-body'), 'hai hai');
    assert.equal(readNotes(home).find((n) => n.id === 'n2').is_deleted, false);
  });

  it('Delete on a note moved to but not opened deletes that note, not the open one', async () => {
    const { app, home } = ctx;
    await openFromList(app, 'n2', 'Hai');
    await press(app, 'End');
    assert.equal(await focused(app), 'item:n5');
    await press(app, 'Delete');
    await press(app, 'Enter');
    await waitFor(() => readNotes(home).find((n) => n.id === 'n5')?.is_deleted === true, { what: 'n5 deleted' });
    assert.equal(readNotes(home).find((n) => n.id === 'n2').is_deleted, false);
    assert.equal(await value(app, '#note-title'), 'Hai');
    // The item that had the focus is gone: its neighbour takes it.
    await waitFocus(app, 'item:n4');
  });
});

describe('dialogs', () => {
  const ctx = withApp();

  const shownBy = (cls) => (app, selector) => app.page.$eval(selector, (m, cls) => m.classList.contains(cls) === (cls === 'show'), cls);
  const loadedList = (list) => (app) => app.page.$eval(list, (ul) => ul.children.length > 0 && !/Đang tải/.test(ul.textContent));
  const settled = (app, selector) =>
    app.page.$eval(selector, (el) => el.getAnimations({ subtree: true }).every((a) => a.playState !== 'running'));
  const escape = (app) => press(app, 'Escape');
  // Settings and the chat panel hold typed input that Escape must not throw away: their close
  // buttons close them.
  const closeButton = (selector) => async (app) => {
    await app.page.focus(selector);
    await press(app, 'Enter');
  };
  // name, the element that opens it, the dialog, whether it shows, whether its content has come,
  // how the keys close it.
  const dialogs = [
    ['delete', '#btn-delete-note', '#delete-modal', shownBy('hidden'), () => true, escape],
    ['settings', '#btn-ai-settings', '#modal-ai-settings', shownBy('show'), () => true, closeButton('#btn-close-ai-settings')],
    ['history', '#btn-note-history', '#history-modal', shownBy('hidden'), loadedList('#history-list'), escape],
    ['trash', '#btn-trash', '#trash-modal', shownBy('hidden'), loadedList('#trash-list'), escape],
    ['import and export', '#btn-import-export', '#import-export-modal', shownBy('hidden'), () => true, escape],
    ['AI chat', '#btn-toggle-ai', '#ai-modal-container', shownBy('hidden'), () => true, closeButton('#btn-close-ai')],
  ];

  for (const [name, opener, dialog, isShown, loaded, close] of dialogs) {
    it(`the ${name} dialog keeps Tab inside, shows only what can be seen, and gives the focus back on closing`, async () => {
      const { app } = ctx;
      await app.page.focus(opener);
      await press(app, 'Enter');
      await waitFor(async () => (await isShown(app, dialog)) && (await loaded(app)) && (await settled(app, dialog)), { what: `${name} open` });
      assert.equal(await app.page.$eval(dialog, (el) => el.contains(document.activeElement)), true, 'the focus is in the dialog');
      const forward = await walkTab(app, 12, { within: dialog });
      const back = await walkTab(app, 12, { back: true, within: dialog });
      for (const step of [...forward, ...back]) {
        assert.equal(step.inside, true, `${step.id} is outside the ${name} dialog`);
        assert.equal(step.seeable, true, `${step.id} cannot be seen`);
      }
      await close(app);
      await waitFor(async () => !(await isShown(app, dialog)), { what: `${name} closed` });
      await waitFocus(app, opener.slice(1));
    });
  }

  it('the dialogs are labelled modal dialogs', async () => {
    const { app } = ctx;
    const described = await app.page.$$eval('[role="dialog"]', (els) =>
      els.map((el) => ({
        id: el.id,
        modal: el.getAttribute('aria-modal'),
        label: (el.getAttribute('aria-labelledby') && document.getElementById(el.getAttribute('aria-labelledby'))?.textContent.trim()) || el.getAttribute('aria-label'),
      })),
    );
    assert.deepEqual(described, [
      { id: 'ai-popup', modal: 'true', label: '✨ Trợ lý AI' },
      { id: 'delete-modal', modal: 'true', label: '🗑️ Xóa ghi chú?' },
      { id: 'link-modal', modal: 'true', label: '🔗 Chèn liên kết' },
      { id: 'history-modal', modal: 'true', label: '🕘 Lịch sử phiên bản' },
      { id: 'trash-modal', modal: 'true', label: '🗑️ Thùng rác' },
      { id: 'import-export-modal', modal: 'true', label: '📦 Nhập / Xuất' },
      { id: 'modal-ai-settings', modal: 'true', label: '⚙️ Cài đặt Ứng dụng' },
    ]);
  });

  it('a delete confirmed from the toolbar button of the last note leaves the focus on a control that is shown', async () => {
    const { app } = ctx;
    for (let left = await app.page.$$eval('.note-item', (els) => els.length); left > 0; left--) {
      await app.page.focus('#btn-delete-note');
      await press(app, 'Delete');
      await press(app, 'Enter');
      await waitFor(async () => (await app.page.$$eval('.note-item', (els) => els.length)) === left - 1, { what: `${left - 1} left` });
    }
    await waitFocus(app, 'btn-new-note');
  });
});

describe('walking the page with Tab', () => {
  const ctx = withApp();

  it('reaches the title bar, the sidebar and the toolbars, never anything hidden or covered', async () => {
    const { app } = ctx;
    await waitFor(async () => (await value(app, '#note-title')) === 'Một', { what: 'newest open' });
    await pageSettled(app);
    await app.page.focus('#titlebar-minimize');
    const walked = await walkTab(app, 40);
    // Once round the page.
    const seen = [{ id: 'titlebar-minimize', seeable: true }, ...walked.slice(0, walked.findIndex((s) => s.id === 'titlebar-minimize'))];
    for (const step of seen) assert.equal(step.seeable, true, `${step.id} cannot be seen`);
    const ids = seen.map((s) => s.id);
    for (const id of ['titlebar-maximize', 'titlebar-close', 'btn-collapse-sidebar', 'search-input', 'item:n1', 'btn-ai-settings', 'btn-trash', 'btn-import-export', 'btn-new-note', 'btn-delete-note', 'note-title', 'note-body']) {
      assert.ok(ids.includes(id), `${id} not reached: ${ids.join(' ')}`);
    }
    assert.equal(ids.filter((id) => id.startsWith('item:')).length, 1, 'the list is one stop');
    assert.equal(ids.includes('find-input'), false);
  });

  it('the collapsed sidebar and the empty editor under the welcome screen take no focus', async () => {
    const { app } = ctx;
    await app.page.focus('#btn-collapse-sidebar');
    await press(app, 'Enter');
    await waitFocus(app, 'btn-expand-sidebar');
    await pageSettled(app);
    const collapsed = await walkTab(app, 30);
    for (const step of collapsed) assert.equal(step.seeable, true, `${step.id} cannot be seen`);
    assert.equal(collapsed.some((s) => s.id.startsWith('item:') || s.id === 'search-input'), false);
    await app.page.focus('#btn-expand-sidebar');
    await press(app, 'Enter');
    await waitFocus(app, 'btn-collapse-sidebar');
    // No note open: the welcome screen covers the title and the body.
    for (const { id } of NOTES) await app.call('delete_note', { id });
    await app.page.reload();
    await app.page.waitForFunction(() => !document.getElementById('app-loading'));
    assert.equal(await shown(app, '#welcome-screen'), true);
    await pageSettled(app);
    await app.page.focus('#titlebar-minimize');
    const empty = await walkTab(app, 30);
    for (const step of empty) assert.equal(step.seeable, true, `${step.id} cannot be seen`);
    assert.equal(empty.some((s) => ['note-title', 'note-body'].includes(s.id)), false);
    assert.ok(empty.some((s) => s.id === 'btn-welcome-new'));
  });
});

describe('menus and shortcuts', () => {
  const ctx = withApp();
  const menuItems = (app) =>
    app.page.$$eval('#custom-context-menu [role="menuitem"]', (els) => els.filter((el) => el.getClientRects().length).map((el) => el.id));

  for (const key of ['Shift+F10', 'ContextMenu']) {
    it(`${key} on a note of the list opens its menu, walked with the arrows; Escape gives the focus back`, async () => {
      const { app } = ctx;
      await app.page.focus('.note-item[data-id="n2"]');
      await press(app, key);
      assert.equal(await shown(app, '#custom-context-menu'), true);
      assert.deepEqual(await menuItems(app), ['ctx-btn-pin', 'ctx-btn-delete']);
      assert.equal(await focused(app), 'ctx-btn-pin');
      await press(app, 'ArrowDown');
      assert.equal(await focused(app), 'ctx-btn-delete');
      await press(app, 'ArrowDown');
      assert.equal(await focused(app), 'ctx-btn-pin');
      await press(app, 'Escape');
      assert.equal(await shown(app, '#custom-context-menu'), false);
      assert.equal(await focused(app), 'item:n2');
    });
  }

  it('the editor menu from the keys acts on the body: End then Enter selects all of it', async () => {
    const { app } = ctx;
    await waitFor(async () => (await value(app, '#note-title')) === 'Một', { what: 'newest open' });
    await app.page.click('#note-body');
    await press(app, 'Shift+F10');
    assert.equal(await shown(app, '#ctx-menu-editor'), true);
    assert.equal(await focused(app), 'ctx-btn-cut');
    await press(app, 'End');
    assert.equal(await focused(app), 'ctx-btn-selectall');
    await press(app, 'Enter');
    assert.equal(await shown(app, '#custom-context-menu'), false);
    assert.equal(await focused(app), 'note-body');
    assert.equal(await app.page.evaluate(() => String(window.getSelection())), 'một một');
  });

  it('pins a note from its menu with Enter, the focus staying on its item', async () => {
    const { app, home } = ctx;
    await app.page.focus('.note-item[data-id="n4"]');
    await press(app, 'Shift+F10');
    await press(app, 'Enter');
    await waitFor(() => readNotes(home).find((n) => n.id === 'n4').is_pinned === true, { what: 'pinned' });
    await waitFor(async () => (await app.page.$eval('.note-item', (el) => el.dataset.id)) === 'n4', { what: 'moved to the top' });
    await waitFocus(app, 'item:n4');
  });

  // Shift+8 types "*" on a US layout: the key value alone would never match.
  for (const [digit, list] of [
    ['Digit8', 'ul'],
    ['Digit7', 'ol'],
  ]) {
    it(`Ctrl+Shift+${digit.slice(-1)} is matched by its physical key (${digit}) and makes a ${list}`, async () => {
      const { app } = ctx;
      await app.page.evaluate(() => {
        const body = document.getElementById('note-body');
        body.focus();
        body.innerHTML = '<p>dòng</p>';
        window.getSelection().collapse(body.querySelector('p').firstChild, 2);
        window.__keys = [];
        document.addEventListener('keydown', (e) => e.code.startsWith('Digit') && window.__keys.push([e.key, e.code]));
      });
      await press(app, `Control+Shift+${digit}`);
      const [[key, code]] = await app.page.evaluate(() => window.__keys);
      assert.equal(code, digit);
      assert.notEqual(key, digit.slice(-1));
      await waitFor(() => app.page.$eval('#note-body', (b, list) => b.querySelector(`${list} > li`)?.textContent === 'dòng', list), { what: list });
    });
  }
});

describe('roles and names', () => {
  const ctx = withApp();

  // The accessibility tree's node for the element, as puppeteer reports it.
  const axNode = async (app, selector) => app.page.accessibility.snapshot({ root: await app.page.$(selector), interestingOnly: false });

  it('the list is a listbox of options named first by their titles, the open one selected', async () => {
    const { app } = ctx;
    await waitFor(async () => (await value(app, '#note-title')) === 'Một', { what: 'newest open' });
    const list = await axNode(app, '#notes-list');
    assert.equal(list.role, 'listbox');
    const options = list.children.filter((c) => c.role === 'option');
    // Named by what they show, the title first: a name of the title alone would hide the preview
    // and date that a sighted user reads in the item.
    const titles = ['Một', 'Hai', 'Ba', 'Bốn', 'Năm'];
    assert.deepEqual(options.map((o, i) => o.name.startsWith(titles[i])), titles.map(() => true), JSON.stringify(options.map((o) => o.name)));
    assert.deepEqual(options.map((o) => o.selected === true), [true, false, false, false, false]);
  });

  it('the body is a multi-line textbox named by the note\'s title, following the title as it is typed', async () => {
    const { app } = ctx;
    const body = await axNode(app, '#note-body');
    assert.deepEqual([body.role, body.multiline, body.name], ['textbox', true, 'Một']);
    await app.page.click('#note-title');
    await press(app, 'End');
    await app.page.keyboard.type(' mới');
    assert.equal((await axNode(app, '#note-body')).name, 'Một mới');
    await openFromList(app, 'n2', 'Hai');
    assert.equal((await axNode(app, '#note-body')).name, 'Hai');
  });

  it('the save indicator, the sync status and the result counts are polite live regions', async () => {
    const { app } = ctx;
    const live = await app.page.evaluate(() =>
      ['save-indicator', 'sync-status-text', 'notes-count', 'find-count'].map((id) => document.getElementById(id).getAttribute('aria-live')),
    );
    assert.deepEqual(live, ['polite', 'polite', 'polite', 'polite']);
    // A count written again unchanged adds nothing to announce: an edit's autosave renders the
    // list again, and once the page has taken the save's answer the count is still untouched.
    const writes = await app.page.evaluate(async () => {
      let changes = 0;
      new MutationObserver((records) => (changes += records.length)).observe(document.getElementById('notes-count'), { childList: true, characterData: true, subtree: true });
      const shell = window.__TOVALNEX__;
      const real = shell.invoke;
      const saved = new Promise((resolve) => {
        shell.invoke = (command, args) => {
          const answer = real(command, args);
          if (command === 'save_note') {
            shell.invoke = real;
            answer.then(resolve, resolve);
          }
          return answer;
        };
      });
      document.getElementById('note-body').focus();
      document.execCommand('insertText', false, 'x');
      await saved;
      // The page's own handling of the answer runs before a task queued now.
      await new Promise((r) => setTimeout(r, 0));
      return changes;
    });
    assert.equal(writes, 0);
  });

  it('icon buttons are named by their Vietnamese titles, and the page says it is in Vietnamese', async () => {
    const { app } = ctx;
    assert.equal(await app.page.$eval('html', (el) => el.lang), 'vi');
    const ids = [
      'titlebar-minimize', 'titlebar-close', 'btn-collapse-sidebar', 'btn-ai-settings', 'btn-trash', 'btn-import-export', 'btn-pin-note', 'btn-note-history',
      'btn-theme-toggle', 'btn-focus-toggle', 'rte-undo', 'rte-bold', 'rte-italic', 'rte-underline', 'rte-strike', 'rte-color', 'rte-h2', 'rte-para', 'rte-ul',
      'rte-ol', 'rte-quote', 'rte-code', 'rte-link', 'rte-hr', 'rte-clear',
    ];
    for (const id of ids) {
      // A button the toolbar has no room for is named in its ⋯ menu, opened for it.
      const inMenu = await app.page.$eval(`#${id}`, (el) => el.parentElement.id === 'toolbar-more-menu');
      if (inMenu && (await app.page.$eval('#toolbar-more-menu', (m) => m.classList.contains('hidden')))) await app.page.click('#btn-toolbar-more');
      const node = await axNode(app, `#${id}`);
      const title = await app.page.$eval(`#${id}`, (el) => el.title);
      assert.equal(node.name, title, id);
      assert.equal(node.role, 'button', id);
    }
    assert.equal((await axNode(app, '#rte-toolbar')).role, 'toolbar');
    if (await app.page.$eval('#toolbar-more-menu', (m) => !m.classList.contains('hidden'))) await app.page.keyboard.press('Escape');
  });
});
