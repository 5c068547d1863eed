// Earlier versions of a note and the trash, as a user meets them: the history dialog with its
// preview and restore, the undo offered after a delete, the trash across a restart, how both
// dialogs close and give the keys back, and how they look in the three themes.
import { describe, it, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { mkdtempSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { startDisplay, makeHome, launchApp, waitFor } from '../support/app.js';
import { noteRecord, readNotes, seedNotes, waitForNotes } from '../support/notes.js';

let display;
before(async () => {
  display = await startDisplay();
});
after(async () => {
  await display?.stop();
});

const LONG_AGO = '2025-01-02T03:04:05+00:00';

// One app over a fresh home seeded with `notes`; `restart` closes it as a user does and starts it
// again on the same home.
async function withApp(notes, run) {
  const home = makeHome();
  if (notes) seedNotes(home, notes);
  let app = await launchApp(display, home);
  try {
    await app.ready();
    await run(() => app, home, async () => {
      app.invoke('window_close').catch(() => {});
      assert.deepEqual(await app.exited, { code: 0, signal: null });
      app = await launchApp(display, home);
      await app.ready();
      return app;
    });
  } finally {
    await app.stop();
    home.remove();
  }
}

const text = (app, selector) => app.page.$eval(selector, (el) => el.textContent);
const value = (app, selector) => app.page.$eval(selector, (el) => el.value);
const isHidden = (app, selector) => app.page.$eval(selector, (el) => el.classList.contains('hidden'));
const listIds = (app) => app.page.$$eval('#notes-list .note-item', (items) => items.map((i) => i.dataset.id));
const activeId = (app) => app.page.evaluate(() => document.activeElement?.id || document.activeElement?.className || '');
// The toast while it shows: its message and the label of its action button, if any.
const toast = (app) =>
  app.page.$eval('#toast', (el) =>
    el.classList.contains('show')
      ? { message: el.firstChild?.textContent ?? '', action: el.querySelector('button')?.textContent ?? null }
      : null,
  );
const waitForToast = (app, message) =>
  waitFor(async () => (await toast(app))?.message === message, { what: `toast "${message}"` });

// The history list as shown: one row per item.
const historyRows = (app) =>
  app.page.$$eval('#history-list .history-item', (items) =>
    items.map((li) => ({
      rev: li.dataset.rev,
      reason: li.querySelector('.history-item-reason').textContent,
      title: li.querySelector('.history-item-title').textContent,
      selected: li.classList.contains('selected') && li.getAttribute('aria-selected') === 'true',
    })),
  );

async function openHistory(app) {
  await app.page.click('#btn-note-history');
  await waitFor(async () => !(await isHidden(app, '#history-modal')), { what: 'history dialog' });
  // Loaded once the list shows items or its message.
  await waitFor(
    () => app.page.$eval('#history-list', (ul) => ul.querySelector('.history-item') !== null || /Chưa có/.test(ul.textContent)),
    { what: 'history list' },
  );
}

async function openTrash(app) {
  await app.page.click('#btn-trash');
  await waitFor(async () => !(await isHidden(app, '#trash-modal')), { what: 'trash dialog' });
  await waitFor(
    () => app.page.$eval('#trash-list', (ul) => ul.querySelector('.trash-item') !== null || ul.textContent === 'Thùng rác trống.'),
    { what: 'trash list' },
  );
}

async function typeAtEnd(app, words) {
  await app.page.click('#note-body');
  await app.page.keyboard.down('Control');
  await app.page.keyboard.press('End');
  await app.page.keyboard.up('Control');
  await app.page.keyboard.type(words);
}

async function deleteOpenNote(app) {
  await app.page.click('#btn-delete-note');
  await app.page.click('#btn-confirm-delete');
}

describe('version history', () => {
  it('keeps the version an edit replaced, saves unsaved words before listing, and restores it in two clicks', async () => {
    await withApp([noteRecord('old', { title: 'Kế hoạch', content: '<p>Bản gốc</p>', updated_at: LONG_AGO })], async (app, home) => {
      assert.equal(await isHidden(app(), '#btn-note-history'), false);
      assert.equal(await app().page.$eval('#btn-note-history', (b) => b.title), 'Lịch sử phiên bản');
      // The history opens before the autosave has run: the words are saved first, and the version
      // they replaced is listed. Each keystroke's autosave is called off as soon as it is set, so
      // that only the dialog's own save can store them.
      await app().page.evaluate(() =>
        import('/state.js').then(({ state }) => document.getElementById('note-body').addEventListener('input', () => clearTimeout(state.autoSaveTimer))),
      );
      await typeAtEnd(app(), ' rồi sửa');
      assert.doesNotMatch(readNotes(home)[0].content, /rồi sửa/);
      await openHistory(app());
      assert.match(readNotes(home)[0].content, /Bản gốc rồi sửa/);
      const rows = await historyRows(app());
      assert.equal(rows.length, 1);
      assert.deepEqual({ ...rows[0], rev: undefined }, { rev: undefined, reason: 'Chỉnh sửa', title: 'Kế hoạch', selected: false });
      assert.match(await text(app(), '#history-list .history-item-size'), /^\d+ B$/);
      assert.match(await text(app(), '#history-list .history-item-time'), /^\d\d:\d\d \d\d\/\d\d\/\d{4}$/);
      assert.equal(await app().page.$eval('#btn-history-restore', (b) => b.disabled), true);

      await app().page.click('#history-list .history-item');
      await waitFor(async () => (await text(app(), '#history-preview-body')) === 'Bản gốc', { what: 'preview' });
      assert.equal(await text(app(), '#history-preview-title'), 'Kế hoạch');
      assert.equal((await historyRows(app()))[0].selected, true);
      assert.equal(await app().page.$eval('#btn-history-restore', (b) => b.disabled), false);
      await app().page.click('#btn-history-restore');

      await waitForToast(app(), '✅ Đã khôi phục phiên bản');
      assert.equal(await text(app(), '#note-body'), 'Bản gốc');
      assert.equal(await value(app(), '#note-title'), 'Kế hoạch');
      assert.equal(readNotes(home)[0].content, '<p>Bản gốc</p>');
      assert.equal(await text(app(), '.note-item[data-id="old"] .note-item-preview'), 'Bản gốc');
      // The version the restore replaced is listed first; the dialog stays open on it.
      await waitFor(async () => (await historyRows(app())).length === 2, { what: 'refreshed list' });
      const after = await historyRows(app());
      assert.deepEqual(after.map((r) => r.reason), ['Trước khi khôi phục', 'Chỉnh sửa']);
      assert.equal(after[1].rev, rows[0].rev);
      assert.equal(await isHidden(app(), '#history-modal'), false);
      await app().page.click('#history-list .history-item');
      await waitFor(async () => (await text(app(), '#history-preview-body')) === 'Bản gốc rồi sửa', { what: 'replaced version' });
    });
  });

  it('shows a stored version through the stored-note cleaning: nothing in it runs or takes the page\'s hooks', async () => {
    const hostile = '<p id="note-title" class="modal-backdrop">chữ</p><img src="x" onerror="window.__ran = true"><script>window.__ran = true</script><a href="javascript:window.__ran=true">liên kết</a>';
    await withApp([noteRecord('h', { title: 'Lạ', content: hostile, updated_at: LONG_AGO })], async (app, home) => {
      await typeAtEnd(app(), ' x');
      await waitForNotes(home, (n) => n[0].content !== hostile, 'saved');
      await openHistory(app());
      await app().page.click('#history-list .history-item');
      await waitFor(async () => (await text(app(), '#history-preview-body')).includes('liên kết'), { what: 'preview' });
      const shown = await app().page.$eval('#history-preview-body', (el) => ({
        html: el.innerHTML,
        titleFieldCount: document.querySelectorAll('#note-title').length,
        ran: window.__ran === true,
        editable: el.isContentEditable,
      }));
      assert.doesNotMatch(shown.html, /onerror|<script|javascript:|class=|id=/);
      assert.deepEqual({ ...shown, html: undefined }, { html: undefined, titleFieldCount: 1, ran: false, editable: false });
    });
  });

  it('a note without earlier versions says so, from the button or the editor menu', async () => {
    await withApp(null, async (app) => {
      await app().page.click('#btn-welcome-new');
      await waitFor(async () => !(await isHidden(app(), '#btn-note-history')), { what: 'history button shown' });
      await openHistory(app());
      assert.equal(await text(app(), '#history-list'), 'Chưa có phiên bản nào.');
      assert.equal(await app().page.$eval('#btn-history-restore', (b) => b.disabled), true);
      await app().page.click('#btn-history-close');
      assert.equal(await isHidden(app(), '#history-modal'), true);

      const box = await (await app().page.$('#note-body')).boundingBox();
      await app().page.mouse.click(box.x + 40, box.y + 10, { button: 'right' });
      assert.equal(await text(app(), '#ctx-btn-history'), '🕘 Lịch sử phiên bản');
      await app().page.click('#ctx-btn-history');
      await waitFor(async () => !(await isHidden(app(), '#history-modal')), { what: 'history from the menu' });
      assert.equal(await isHidden(app(), '#custom-context-menu'), true);
      await waitFor(async () => (await text(app(), '#history-list')) === 'Chưa có phiên bản nào.', { what: 'empty text' });
    });
  });
});

describe('delete, undo and the trash', () => {
  it('the delete dialog says the note goes to the trash', async () => {
    await withApp([noteRecord('a')], async (app) => {
      await app().page.click('#btn-delete-note');
      assert.equal(await text(app(), '#delete-modal p'), 'Ghi chú sẽ được chuyển vào Thùng rác và có thể khôi phục.');
      assert.equal(await text(app(), '#btn-confirm-delete'), 'Xóa');
      assert.equal(await app().page.$eval('#btn-confirm-delete', (b) => b.className), 'btn-danger-solid');
      await app().page.keyboard.press('Escape');
      assert.equal(await isHidden(app(), '#delete-modal'), true);
    });
  });

  it('undo in the toast brings the deleted note back, open, with the words typed just before the delete', async () => {
    const notes = [
      noteRecord('keep', { title: 'Giữ', updated_at: '2026-01-01T00:00:00+00:00' }),
      noteRecord('gone', { title: 'Xóa nhầm', content: '<p>Quan trọng</p>', updated_at: '2026-02-01T00:00:00+00:00' }),
    ];
    await withApp(notes, async (app, home) => {
      assert.equal(await value(app(), '#note-title'), 'Xóa nhầm');
      // The toast as it is 3.5 s after it was put up, well after the usual toast would have gone:
      // a page timer started with the toast's own, and shorter, runs before it whatever the load.
      await app().page.evaluate(() => {
        const el = document.getElementById('toast');
        window.__toastLater = new Promise((resolve) => {
          const seen = new MutationObserver(() => {
            if (!el.querySelector('#btn-toast-undo')) return;
            seen.disconnect();
            setTimeout(() => resolve(el.classList.contains('show') ? el.querySelector('button')?.textContent ?? null : null), 3500);
          });
          seen.observe(el, { childList: true });
        });
      });
      await typeAtEnd(app(), ' lắm');
      await deleteOpenNote(app());
      await waitFor(async () => (await listIds(app())).join() === 'keep', { what: 'deleted' });
      await waitFor(async () => (await toast(app()))?.action === 'Hoàn tác', { what: 'undo offered' });
      assert.deepEqual(await toast(app()), { message: '🗑️ Ghi chú đã được xóa.', action: 'Hoàn tác' });
      assert.equal(readNotes(home).find((n) => n.id === 'gone').is_deleted, true);
      assert.equal(await app().page.evaluate(() => window.__toastLater), 'Hoàn tác', 'still offered after 3.5 s');
      // Through the DOM: a click from outside may come after the toast's time is up on a loaded machine.
      await app().page.$eval('#btn-toast-undo', (b) => b.click());

      await waitForToast(app(), '✅ Đã khôi phục ghi chú');
      assert.deepEqual(new Set(await listIds(app())), new Set(['keep', 'gone']));
      assert.equal(await value(app(), '#note-title'), 'Xóa nhầm');
      assert.equal(await text(app(), '#note-body'), 'Quan trọng lắm');
      assert.deepEqual(await app().page.$$eval('.note-item.active', (els) => els.map((e) => e.dataset.id)), ['gone']);
      const restored = readNotes(home).find((n) => n.id === 'gone');
      assert.equal(restored.is_deleted, false);
      assert.match(restored.content, /Quan trọng lắm/);
      assert.deepEqual(JSON.parse(await app().page.evaluate(() => localStorage.getItem('tv_dirty'))).includes('gone'), true);
    });
  });

  it('the trash keeps deleted notes across a restart, newest deletion first, and restores one into the editor', async () => {
    const notes = [
      noteRecord('first', { title: 'Đầu tiên', content: '<p>một</p>', updated_at: '2026-01-01T00:00:00+00:00' }),
      noteRecord('untitled', { title: '', content: '<p>hai</p>', updated_at: '2026-01-02T00:00:00+00:00' }),
      noteRecord('stay', { title: 'Ở lại', content: '<p>ba</p>', updated_at: '2025-01-01T00:00:00+00:00' }),
    ];
    await withApp(notes, async (app, home, restart) => {
      await openTrash(app());
      assert.equal(await text(app(), '#trash-list'), 'Thùng rác trống.');
      await app().page.keyboard.press('Escape');

      for (const id of ['first', 'untitled']) {
        await app().page.click(`.note-item[data-id="${id}"]`);
        await waitFor(async () => (await app().page.$$eval('.note-item.active', (els) => els.map((e) => e.dataset.id))).join() === id, { what: `${id} open` });
        await deleteOpenNote(app());
        await waitFor(async () => !(await listIds(app())).includes(id), { what: `${id} deleted` });
      }
      await restart();

      assert.deepEqual(await listIds(app()), ['stay']);
      await openTrash(app());
      const items = await app().page.$$eval('#trash-list .trash-item', (lis) =>
        lis.map((li) => ({
          id: li.dataset.id,
          title: li.querySelector('.trash-item-title').textContent,
          date: li.querySelector('.trash-item-date').textContent,
          button: li.querySelector('button.btn-trash-restore').textContent,
        })),
      );
      assert.deepEqual(items.map(({ id, title, button }) => ({ id, title, button })), [
        { id: 'untitled', title: 'Không có tiêu đề', button: 'Khôi phục' },
        { id: 'first', title: 'Đầu tiên', button: 'Khôi phục' },
      ]);
      for (const item of items) assert.match(item.date, /^Xóa lúc \d\d:\d\d \d\d\/\d\d\/\d{4}$/);

      await app().page.click('.trash-item[data-id="first"] .btn-trash-restore');
      await waitForToast(app(), '✅ Đã khôi phục ghi chú');
      assert.equal(await isHidden(app(), '#trash-modal'), true);
      assert.equal(await value(app(), '#note-title'), 'Đầu tiên');
      assert.equal(await text(app(), '#note-body'), 'một');
      // Restored with a new time: it leads the list.
      assert.deepEqual(await listIds(app()), ['first', 'stay']);
      assert.equal(readNotes(home).find((n) => n.id === 'first').is_deleted, false);

      await openTrash(app());
      assert.deepEqual(await app().page.$$eval('#trash-list .trash-item', (lis) => lis.map((li) => li.dataset.id)), ['untitled']);
    });
  });
});

// Installed before the page's scripts, whichever of them and the shell's bridge comes first: the
// history compaction the page asks for fails while __failCompaction is set, and each call is
// counted; the page's timers of 4 s or more wait until __releaseLongTimers (their delays kept).
function failCompaction() {
  window.__compactions = [];
  window.__failCompaction = true;
  const { setTimeout: set, clearTimeout: clear } = window;
  const held = new Map();
  let next = -1;
  window.__heldLong = [];
  window.setTimeout = (fn, ms, ...args) => {
    if (!(ms >= 4000) || window.__longTimersGo) return set(fn, ms, ...args);
    window.__heldLong.push(ms);
    held.set(next, () => fn(...args));
    return next--;
  };
  window.clearTimeout = (id) => (held.delete(id) ? undefined : clear(id));
  window.__releaseLongTimers = () => {
    window.__longTimersGo = true;
    for (const run of held.values()) run();
    held.clear();
  };
  const shell = (window.__TOVALNEX__ ??= {});
  let real = shell.invoke;
  const wrapped = (command, args) => {
    if (command !== 'compact_note_history' || !window.__failCompaction) return real(command, args);
    window.__compactions.push(command);
    return Promise.reject('đĩa đầy');
  };
  Object.defineProperty(shell, 'invoke', { configurable: true, enumerable: true, get: () => wrapped, set: (fn) => (real = fn) });
}

describe('the dialogs and the keyboard', () => {
  it('close by Escape, the backdrop and their button, and give the focus back to what opened them', async () => {
    await withApp([noteRecord('n', { title: 'Ghi', updated_at: LONG_AGO })], async (app) => {
      const openers = [
        ['#btn-note-history', '#history-modal', () => openHistory(app()), '#btn-history-close'],
        ['#btn-trash', '#trash-modal', () => openTrash(app()), '#btn-trash-close'],
      ];
      for (const [opener, modal, open, closeButton] of openers) {
        const closers = [
          ['Escape', () => app().page.keyboard.press('Escape')],
          ['backdrop', () => app().page.mouse.click(8, 300)],
          ['button', () => app().page.click(closeButton)],
        ];
        for (const [how, close] of closers) {
          await open();
          const dialog = await app().page.$eval(modal, (m) => ({
            role: m.getAttribute('role'),
            modal: m.getAttribute('aria-modal'),
            label: document.getElementById(m.getAttribute('aria-labelledby'))?.textContent ?? '',
            focusInside: m.contains(document.activeElement),
          }));
          assert.equal(dialog.role, 'dialog');
          assert.equal(dialog.modal, 'true');
          assert.ok(dialog.label.length > 3, `${modal} labelled`);
          assert.equal(dialog.focusInside, true, `${modal} takes the focus`);
          await close();
          assert.equal(await isHidden(app(), modal), true, `${modal} by ${how}`);
          assert.equal(await activeId(app()), opener.slice(1), `${modal} by ${how}: focus back`);
        }
      }
      // Escape closed only the dialog: the note is open and untouched.
      assert.equal(await value(app(), '#note-title'), 'Ghi');
      assert.equal(await isHidden(app(), '#delete-modal'), true);
    });
  });

  it('inside the history dialog the arrows move the choice and Delete deletes nothing; outside, the shortcuts work', async () => {
    await withApp([noteRecord('n', { title: 'Ghi', content: '<p>một</p>', updated_at: LONG_AGO })], async (app, home) => {
      // Two versions: the seeded one and the one a restore replaces.
      await typeAtEnd(app(), ' hai');
      await openHistory(app());
      await app().page.click('#history-list .history-item');
      await app().page.click('#btn-history-restore');
      await waitFor(async () => (await historyRows(app())).length === 2, { what: 'two versions' });
      await app().page.click('#history-list .history-item');
      assert.deepEqual((await historyRows(app())).map((r) => r.selected), [true, false]);
      await app().page.keyboard.press('ArrowDown');
      assert.deepEqual((await historyRows(app())).map((r) => r.selected), [false, true]);
      await waitFor(async () => (await text(app(), '#history-preview-body')) === 'một', { what: 'preview follows' });
      await app().page.keyboard.press('ArrowUp');
      assert.deepEqual((await historyRows(app())).map((r) => r.selected), [true, false]);
      await app().page.keyboard.press('Delete');
      assert.equal(await isHidden(app(), '#delete-modal'), true);
      // Tab stays inside the dialog.
      for (let i = 0; i < 4; i++) {
        await app().page.keyboard.press('Tab');
        assert.equal(await app().page.evaluate(() => document.getElementById('history-modal').contains(document.activeElement)), true);
      }
      await app().page.keyboard.press('Escape');
      assert.equal(await isHidden(app(), '#history-modal'), true);

      // The application's keys work again: Ctrl+S saves, Delete on the focused button asks.
      await app().page.keyboard.down('Control');
      await app().page.keyboard.press('s');
      await app().page.keyboard.up('Control');
      await waitForToast(app(), '💾 Đã lưu!');
      await app().page.keyboard.press('Delete');
      assert.equal(await isHidden(app(), '#delete-modal'), false);
      await app().page.keyboard.press('Escape');
      assert.equal(await isHidden(app(), '#delete-modal'), true);
      assert.equal(readNotes(home).filter((n) => !n.is_deleted).length, 1);
    });
  });

  it('the history is thinned out once, some seconds after the start, and a failure only logs', async () => {
    await withApp([noteRecord('n')], async (app) => {
      const warnings = [];
      app().page.on('console', (m) => ['warn', 'warning'].includes(m.type()) && warnings.push(m.text()));
      // A start with the compaction failing from the page's first moment, so that none is missed.
      await app().page.evaluateOnNewDocument(failCompaction);
      await app().page.reload({ waitUntil: 'load' });
      await app().ready();
      // Started and its list shown, the page has asked for nothing yet: the compaction waits for
      // its timer of some seconds, held here.
      await waitFor(() => app().page.evaluate(() => document.querySelectorAll('.note-item').length > 0), { what: 'the list shown' });
      assert.ok((await app().page.evaluate(() => window.__heldLong)).includes(5000));
      assert.deepEqual(await app().page.evaluate(() => window.__compactions), []);
      await app().page.evaluate(() => window.__releaseLongTimers());
      await waitFor(async () => (await app().page.evaluate(() => window.__compactions)).length > 0, {
        timeout: 60000,
        what: 'compaction asked for',
      });
      await waitFor(() => warnings.some((w) => w.includes('compact_note_history') && w.includes('đĩa đầy')), { what: 'warning logged' });
      // Nothing to wait for that a second call would come before: a while, and still one; no toast
      // either (one would have slid in by then).
      await new Promise((r) => setTimeout(r, 2000));
      assert.equal((await app().page.evaluate(() => window.__compactions)).length, 1);
      assert.equal(await toast(app()), null);
      // The core's own command answers.
      await app().page.evaluate(() => (window.__failCompaction = false));
      assert.equal(await app().call('compact_note_history', {}), null);
    });
  });
});

describe('the look of the dialogs', () => {
  it('both dialogs in the three themes: list beside the preview, inside the window, like the delete dialog', async () => {
    const notes = [
      noteRecord('rich', {
        title: 'Kế hoạch tuần',
        content: '<h2>Việc cần làm</h2><p>Mua <b>rau</b> và <i>trứng</i>.</p><ul><li>Thứ hai: họp</li><li>Thứ ba: viết báo cáo</li></ul><blockquote>Ghi nhớ</blockquote>',
        updated_at: LONG_AGO,
      }),
      noteRecord('trashed', { title: 'Ghi chú đã xóa', updated_at: '2026-01-01T00:00:00+00:00' }),
    ];
    // Kept for a look by eye, in a folder of this run's own.
    const shots = mkdtempSync(path.join(tmpdir(), 'tovalnex-history-shots-'));
    const taken = {};
    await withApp(notes, async (app, home) => {
      await app().page.click('.note-item[data-id="trashed"]');
      await waitFor(async () => (await value(app(), '#note-title')) === 'Ghi chú đã xóa', { what: 'open' });
      await deleteOpenNote(app());
      await waitFor(async () => (await value(app(), '#note-title')) === 'Kế hoạch tuần', { what: 'rich open' });
      await typeAtEnd(app(), ' Thêm một dòng.');
      await waitForNotes(home, (n) => n.find((r) => r.id === 'rich').content.includes('Thêm một dòng'), 'saved');

      for (const theme of ['dark', 'light', 'blue']) {
        await app().page.evaluate((t) => import('/appearance.js').then((m) => m.applyTheme(t)), theme);
        await openHistory(app());
        await app().page.click('#history-list .history-item');
        await waitFor(async () => (await text(app(), '#history-preview-body')).includes('Ghi nhớ'), { what: 'preview' });
        const layout = await app().page.evaluate(() => {
          const r = (id) => document.getElementById(id).getBoundingClientRect();
          const box = document.querySelector('#history-modal .modal-box').getBoundingClientRect();
          const list = r('history-list');
          const preview = r('history-preview');
          const styles = getComputedStyle(document.querySelector('#history-modal .modal-box'));
          const deleteBox = getComputedStyle(document.querySelector('#delete-modal .modal-box'));
          return {
            side: list.right <= preview.left && Math.abs(list.top - preview.top) < 2,
            inside: box.left >= 0 && box.top >= 0 && box.right <= innerWidth && box.bottom <= innerHeight,
            inBox: list.left >= box.left && preview.right <= box.right && preview.bottom <= box.bottom,
            wider: box.width > 360,
            sameLook: styles.backgroundColor === deleteBox.backgroundColor && styles.borderRadius === deleteBox.borderRadius,
          };
        });
        assert.deepEqual(layout, { side: true, inside: true, inBox: true, wider: true, sameLook: true }, theme);
        await app().page.mouse.move(5, 5);
        taken[`history-${theme}`] = await app().page.screenshot({ path: path.join(shots, `history-${theme}.png`) });
        await app().page.keyboard.press('Escape');

        await openTrash(app());
        await app().page.mouse.move(5, 5);
        taken[`trash-${theme}`] = await app().page.screenshot({ path: path.join(shots, `trash-${theme}.png`) });
        await app().page.keyboard.press('Escape');
      }
      for (const dialog of ['history', 'trash']) {
        const [dark, light, blue] = ['dark', 'light', 'blue'].map((t) => Buffer.from(taken[`${dialog}-${t}`]));
        assert.ok(!dark.equals(light) && !light.equals(blue) && !blue.equals(dark), `${dialog}: the themes look different`);
      }
      console.log(`screenshots in ${shots}`);
    });
  });
});
