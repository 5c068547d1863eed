// A user's paths through the notes workspace: first start, writing, finding, pinning, deleting,
// exporting and closing, each checked against the notes file on disk.
import { describe, it, before, after } from 'node:test';
import assert from 'node:assert/strict';
import path from 'node:path';
import { readFileSync, readdirSync } from 'node:fs';
import { startDisplay, makeHome, heldDelays, holdTimers, waitFor, x } from '../support/app.js';
import { noteRecord as record, seedNotes as seed, readNotes, waitForNotes, launchReady as launchReadyOn } from '../support/notes.js';

let display;
before(async () => {
  display = await startDisplay();
});
after(async () => {
  await display.stop();
});




const launchReady = (home, options) => launchReadyOn(display, home, options);

const text = (app, selector) => app.page.$eval(selector, (el) => el.textContent);
const value = (app, selector) => app.page.$eval(selector, (el) => el.value);
const isHidden = (app, selector) => app.page.$eval(selector, (el) => el.classList.contains('hidden'));
const listIds = (app) => app.page.$$eval('#notes-list .note-item', (items) => items.map((i) => i.dataset.id));
const toastText = (app) => app.page.$eval('#toast', (el) => (el.classList.contains('show') ? el.textContent : ''));

// Types `query` into the search field; resolves once the page shows the core's answer to what was
// typed (each answer is noted in a task after the page has taken it). A blank query asks nothing.
async function typeSearch(app, query) {
  await app.page.evaluate(() => {
    if (window.__searched) {
      window.__searched.length = 0;
      return;
    }
    window.__searched = [];
    const shell = window.__TOVALNEX__;
    const real = shell.invoke;
    shell.invoke = (command, args) => {
      const answer = real(command, args);
      if (command === 'search_note_ids') {
        const noted = () => setTimeout(() => window.__searched.push(args.query));
        answer.then(noted, noted);
      }
      return answer;
    };
  });
  await app.page.type('#search-input', query);
  const asked = query.trim();
  if (asked) await waitFor(() => app.page.evaluate((q) => window.__searched.includes(q), asked), { what: `the search for "${asked}" shown` });
}


describe('first start and writing a note', () => {
  it('starts with no notes: welcome screen, empty list, zero count', async () => {
    const home = makeHome();
    const app = await launchReady(home);
    try {
      assert.equal(await isHidden(app, '#welcome-screen'), false);
      assert.equal(await text(app, '#notes-count'), '0 ghi chú');
      assert.equal(await text(app, '#empty-sidebar'), 'Chưa có ghi chú nào.Nhấn Ctrl+N để tạo mới.');
      assert.equal(await app.page.$eval('#empty-sidebar kbd', (k) => k.textContent), 'Ctrl+N');
      for (const id of ['#btn-delete-note', '#btn-pin-note', '#btn-export-txt', '#rte-toolbar']) {
        assert.equal(await isHidden(app, id), true, id);
      }
      assert.equal(await text(app, '#sync-status-text'), 'Local Only');
      assert.equal(await app.page.$eval('#btn-sync', (b) => b.disabled), true);
      assert.equal(await text(app, '#local-mode-badge-header'), '🔒 Chế độ Local');
    } finally {
      await app.stop();
      home.remove();
    }
  });

  it('creates a note, saves it 700 ms after the last keystroke with a title from its text, and reopens it after a restart', async (t) => {
    const home = makeHome();
    t.after(() => home.remove());
    let app = await launchReady(home);
    try {
      await app.page.click('#btn-welcome-new');
      await waitFor(async () => (await isHidden(app, '#welcome-screen')) && (await app.page.evaluate(() => document.activeElement.id)) === 'note-title', { what: 'new note open' });
      assert.equal(await value(app, '#note-title'), 'Không có tiêu đề');
      assert.deepEqual(await app.page.evaluate(() => [document.activeElement.selectionStart, document.activeElement.selectionEnd]), [0, 'Không có tiêu đề'.length]);
      assert.match(await text(app, '#editor-date'), /^Tạo lúc \d\d:\d\d \d\d\/\d\d\/\d{4}$/);
      assert.equal(readNotes(home).length, 1);

      await app.page.click('#note-body');
      // The saves asked for, and whether the indicator came up.
      await app.page.evaluate(() => {
        window.__saves = [];
        window.__indicatorShown = false;
        const shell = window.__TOVALNEX__;
        const real = shell.invoke;
        shell.invoke = (command, args) => {
          if (command === 'save_note') window.__saves.push(args.content);
          return real(command, args);
        };
        const indicator = document.getElementById('save-indicator');
        new MutationObserver(() => indicator.classList.contains('visible') && (window.__indicatorShown = true)).observe(indicator, {
          attributes: true,
          attributeFilter: ['class'],
        });
      });
      // The typing waits for the autosave's timer of 0.7 s, held here: no save until it runs.
      const release = await holdTimers(app.page, 500);
      await app.page.keyboard.type('Đi chợ mua rau   và trứng');
      await waitFor(() => app.page.evaluate(() => import('/state.js').then(({ state }) => state.isDirty)), { what: 'the typing taken' });
      assert.ok((await heldDelays(app.page)).includes(700), `timers held: ${await heldDelays(app.page)}`);
      assert.deepEqual(await app.page.evaluate(() => window.__saves), [], 'nothing saved before the timer');
      await release();
      const notes = await waitForNotes(home, (n) => n[0]?.content.includes('trứng'), 'autosave');
      assert.ok((await app.page.evaluate(() => window.__saves)).some((content) => content.includes('trứng')));
      assert.equal(notes[0].title, 'Đi chợ mua rau và trứng');
      assert.equal(await value(app, '#note-title'), 'Không có tiêu đề', 'the derived title is not written into the field');
      await waitFor(async () => (await text(app, '.note-item .note-item-title')) === 'Đi chợ mua rau và trứng', { what: 'list updated' });
      assert.match(await text(app, '#editor-date'), /^Sửa lúc /);
      await waitFor(() => app.page.evaluate(() => window.__indicatorShown), { what: 'the save indicator shown' });
      assert.deepEqual(JSON.parse(await app.page.evaluate(() => localStorage.getItem('tv_dirty'))), [notes[0].id]);
    } finally {
      await app.stop();
    }
    app = await launchReady(home);
    try {
      assert.equal(await value(app, '#note-title'), 'Đi chợ mua rau và trứng');
      assert.equal((await text(app, '#note-body')).replace(/\s+/g, ' '), 'Đi chợ mua rau và trứng');
      assert.equal((await listIds(app)).length, 1);
      assert.equal(await app.page.$eval('.note-item', (el) => el.classList.contains('active')), true);
    } finally {
      await app.stop();
    }
  });
});

describe('the list: order, start-up choice and search', () => {
  const home = makeHome();
  let app;
  before(async () => {
    seed(home, [
      record('pinned-old', { title: 'Kế hoạch', content: '<p>Danh sách <b>việc</b> cần làm</p>', is_pinned: true, updated_at: '2026-11-01T08:00:00+00:00' }),
      record('tie-first', { title: 'Hai', content: '<p>cùng giờ</p>', updated_at: '2026-12-01T08:00:00+00:00' }),
      record('tie-second', { title: 'Ba', content: '<p>cùng giờ</p>', updated_at: '2026-12-01T08:00:00+00:00' }),
      record('image-note', { title: 'Ảnh', content: '<p><img src="https://127.0.0.1:9/x.png"></p>', note_type: 'image', updated_at: '2026-10-01T08:00:00+00:00' }),
      record('empty-note', { title: '', content: '', updated_at: '2026-09-01T08:00:00+00:00' }),
    ]);
    app = await launchReady(home);
  });
  after(async () => {
    await app.stop();
    home.remove();
  });

  it('shows pinned notes first, then the newest, and opens the newest note at start (the first of a tie)', async () => {
    assert.deepEqual(await listIds(app), ['pinned-old', 'tie-first', 'tie-second', 'image-note', 'empty-note']);
    assert.equal(await value(app, '#note-title'), 'Hai');
    assert.deepEqual(await app.page.$$eval('.note-item.active', (els) => els.map((e) => e.dataset.id)), ['tie-first']);
    const items = await app.page.$$eval('.note-item', (els) =>
      els.map((e) => ({
        title: e.querySelector('.note-item-title').textContent,
        badge: e.querySelector('.note-type-badge').textContent,
        preview: e.querySelector('.note-item-preview').textContent,
      })),
    );
    assert.deepEqual(items[0], { title: 'Kế hoạch', badge: '📌📝', preview: 'Danh sách việc cần làm' });
    assert.deepEqual(items[3], { title: 'Ảnh', badge: '🖼️', preview: '(Ảnh)' });
    assert.deepEqual(items[4], { title: 'Không có tiêu đề', badge: '📝', preview: 'Không có nội dung' });
  });

  it('filters by title and text as the user types, with the count and an escaped empty message', async () => {
    const search = async (query) => {
      await app.page.$eval('#search-input', (el) => {
        el.value = '';
        el.dispatchEvent(new Event('input'));
      });
      if (query) await typeSearch(app, query);
      return { ids: await listIds(app), count: await text(app, '#notes-count') };
    };
    const cases = [
      ['VIỆC', ['pinned-old'], '5 ghi chú (1 kết quả)'],
      ['cùng giờ', ['tie-first', 'tie-second'], '5 ghi chú (2 kết quả)'],
      ['cung gio', [], '5 ghi chú (0 kết quả)'],
      ['img', [], '5 ghi chú (0 kết quả)'],
      ['   ', ['pinned-old', 'tie-first', 'tie-second', 'image-note', 'empty-note'], '5 ghi chú'],
    ];
    for (const [query, ids, count] of cases) {
      assert.deepEqual(await search(query), { ids, count }, query);
    }
    await search('<b>x</b>');
    assert.equal(await app.page.$eval('#empty-sidebar span', (s) => s.innerHTML), 'Không tìm thấy "<strong>&lt;b&gt;x&lt;/b&gt;</strong>"');
    assert.equal(await app.page.$eval('#empty-sidebar', (e) => getComputedStyle(e).display !== 'none'), true);
    await search('');
    assert.equal((await listIds(app)).length, 5);
  });

  it('reuses the items on a re-render: nothing is replaced or moved', async () => {
    const same = await app.page.evaluate(async () => {
      const { renderNotesList } = await import('/notes-list.js');
      const before = [...document.querySelectorAll('#notes-list .note-item')];
      const bodies = before.map((li) => li.firstElementChild);
      const observer = new MutationObserver(() => {});
      observer.observe(document.getElementById('notes-list'), { childList: true, subtree: true });
      renderNotesList();
      const mutations = observer.takeRecords().map((m) => `${m.type} ${m.target.nodeName}.${m.target.className} +${m.addedNodes.length} -${m.removedNodes.length}`);
      const after = [...document.querySelectorAll('#notes-list .note-item')];
      return { mutations, sameItems: after.every((li, i) => li === before[i] && li.firstElementChild === bodies[i]) };
    });
    assert.deepEqual(same, { mutations: [], sameItems: true });
  });

  it('pins from the toolbar: the open note moves up and the flag is saved', async () => {
    await app.page.click('.note-item[data-id="image-note"]');
    await waitFor(async () => (await value(app, '#note-title')) === 'Ảnh', { what: 'image note open' });
    await app.page.click('#btn-pin-note');
    assert.equal(await app.page.$eval('#btn-pin-note', (b) => b.classList.contains('active')), true);
    // Both pinned now: the two pinned notes lead the list.
    assert.deepEqual(new Set((await listIds(app)).slice(0, 2)), new Set(['image-note', 'pinned-old']));
    const notes = await waitForNotes(home, (n) => n.find((r) => r.id === 'image-note')?.is_pinned === true, 'pin saved');
    assert.equal(notes.find((r) => r.id === 'image-note').is_pinned, true);
    // Both pinned now: the newer one (just saved) comes first.
    await waitFor(async () => (await listIds(app))[0] === 'image-note', { what: 'pinned order' });
    assert.equal((await listIds(app))[1], 'pinned-old');
  });
});

describe('deleting', () => {
  const home = makeHome();
  let app;
  before(async () => {
    seed(home, [
      record('a', { title: 'Alpha', updated_at: '2026-12-01T08:00:00+00:00' }),
      record('b', { title: 'Bravo', is_pinned: true, updated_at: '2026-10-01T08:00:00+00:00' }),
      record('c', { title: 'Charlie', updated_at: '2026-11-01T08:00:00+00:00' }),
      record('d', { title: 'Delta', updated_at: '2026-09-01T08:00:00+00:00' }),
    ]);
    app = await launchReady(home);
  });
  after(async () => {
    await app.stop();
    home.remove();
  });

  it('keeps the note when the dialog is cancelled by its button, its backdrop or Escape', async () => {
    assert.equal(await value(app, '#note-title'), 'Alpha');
    const closers = [
      ['button', () => app.page.click('#btn-cancel-delete')],
      ['backdrop', () => app.page.mouse.click(5, 200)],
      ['Escape', () => app.page.keyboard.press('Escape')],
    ];
    for (const [name, close] of closers) {
      await app.page.click('#btn-delete-note');
      assert.equal(await isHidden(app, '#delete-modal'), false, name);
      assert.equal(await text(app, '#modal-title'), '🗑️ Xóa ghi chú?');
      await close();
      assert.equal(await isHidden(app, '#delete-modal'), true, name);
    }
    assert.equal(readNotes(home).length, 4);
    assert.equal(await value(app, '#note-title'), 'Alpha');
  });

  it('deletes the open note, posts the delete message, and opens the newest remaining note (not the pinned one)', async () => {
    await app.page.evaluate(() => {
      window.__posted = [];
      const shell = window.__TOVALNEX__;
      const original = shell.invoke;
      shell.invoke = (command, args) => {
        if (command === 'api_post_secure') window.__posted.push(args);
        return original(command, args);
      };
    });
    await app.page.click('#btn-delete-note');
    await app.page.click('#btn-confirm-delete');
    await waitFor(async () => (await value(app, '#note-title')) === 'Charlie', { what: 'newest remaining opened' });
    assert.deepEqual(readNotes(home).filter((n) => !n.is_deleted).map((n) => n.id).sort(), ['b', 'c', 'd']);
    assert.deepEqual(await listIds(app), ['b', 'c', 'd']);
    assert.equal(await text(app, '#notes-count'), '3 ghi chú');
    // The message, then its undo button.
    await waitFor(async () => (await toastText(app)) === '🗑️ Ghi chú đã được xóa.Hoàn tác', { what: 'deleted toast' });
    assert.deepEqual(await app.page.evaluate(() => window.__posted), [{ endpoint: 'v1/notes', body: { action: 'delete', clientId: 'a' } }]);
  });

  it('deletes another note from the list menu without touching the open note or its unsaved words', async () => {
    const open = { id: await app.page.$eval('.note-item.active', (el) => el.dataset.id), title: await value(app, '#note-title') };
    assert.notEqual(open.id, 'd');
    await app.page.click('#note-body');
    await app.page.keyboard.press('End');
    await app.page.keyboard.type(' chưa lưu');
    const rightClick = async (id) => {
      const box = await (await app.page.$(`.note-item[data-id="${id}"]`)).boundingBox();
      await app.page.mouse.click(box.x + 20, box.y + 10, { button: 'right' });
    };
    // Cancel first: nothing changes.
    await rightClick('d');
    await app.page.click('#ctx-btn-delete');
    await app.page.click('#btn-cancel-delete');
    // Then confirm.
    await rightClick('d');
    await app.page.click('#ctx-btn-delete');
    await app.page.click('#btn-confirm-delete');
    await waitFor(async () => !(await listIds(app)).includes('d'), { what: 'd gone from the list' });
    assert.equal(await value(app, '#note-title'), open.title);
    assert.match(await text(app, '#note-body'), /chưa lưu$/);
    // The pending autosave still runs and saves the open note's words.
    const notes = await waitForNotes(home, (n) => n.find((r) => r.id === open.id)?.content.includes('chưa lưu'), 'open note saved');
    assert.equal(notes.some((n) => n.id === 'd' && !n.is_deleted), false);
  });

  it('deleting the last note shows the welcome screen and the empty list', async () => {
    for (let left = (await listIds(app)).length; left > 0; left--) {
      await app.page.click('#btn-delete-note');
      await app.page.click('#btn-confirm-delete');
      await waitFor(async () => (await listIds(app)).length === left - 1 && (left === 1 || (await isHidden(app, '#welcome-screen'))), { what: `${left - 1} left` });
    }
    assert.equal(await isHidden(app, '#welcome-screen'), false);
    assert.equal(await text(app, '#notes-count'), '0 ghi chú');
    assert.equal(await text(app, '#empty-sidebar'), 'Chưa có ghi chú nào.Nhấn Ctrl+N để tạo mới.');
    assert.equal(await value(app, '#note-title'), '');
    assert.deepEqual(readNotes(home).filter((n) => !n.is_deleted), []);
  });
});

describe('switching notes and autosave', () => {
  const home = makeHome();
  let app;
  before(async () => {
    seed(home, [
      record('one', { title: 'Một', updated_at: '2026-12-01T08:00:00+00:00' }),
      record('two', { title: 'Hai', updated_at: '2026-11-01T08:00:00+00:00' }),
    ]);
    app = await launchReady(home);
  });
  after(async () => {
    await app.stop();
    home.remove();
  });

  it('saves the open note before opening another, and never re-stamps the note it opened', async () => {
    await app.page.evaluate(() => {
      window.__savedIds = [];
      const shell = window.__TOVALNEX__;
      const real = shell.invoke;
      shell.invoke = (command, args) => {
        if (command === 'save_note') window.__savedIds.push(args.id);
        return real(command, args);
      };
    });
    await app.page.click('.note-item[data-id="one"]');
    await waitFor(async () => (await value(app, '#note-title')) === 'Một', { what: 'one open' });
    await app.page.click('#note-body');
    await app.page.keyboard.type(' thêm');
    await app.page.click('.note-item[data-id="two"]');
    await waitFor(async () => (await value(app, '#note-title')) === 'Hai', { what: 'two open' });
    const saved = readNotes(home);
    assert.match(saved.find((n) => n.id === 'one').content, /thêm/);
    // Well past the autosave delay on the page's own clock: an autosave the opening started would
    // have been asked for before this timer runs. The note just opened keeps its time.
    await app.page.evaluate(() => new Promise((r) => setTimeout(r, 1200)));
    assert.deepEqual(await app.page.evaluate(() => window.__savedIds.filter((id) => id === 'two')), []);
    assert.equal(readNotes(home).find((n) => n.id === 'two').updated_at, '2026-11-01T08:00:00+00:00');
  });

  it('Ctrl+N with an edit pending saves the open note first, then creates the new one', async () => {
    await app.page.click('.note-item[data-id="two"]');
    await waitFor(async () => (await value(app, '#note-title')) === 'Hai', { what: 'two open' });
    await app.page.click('#note-body');
    await app.page.keyboard.type(' gấp');
    await app.page.keyboard.down('Control');
    await app.page.keyboard.press('n');
    await app.page.keyboard.up('Control');
    await waitFor(async () => (await value(app, '#note-title')) === 'Không có tiêu đề', { what: 'new note open' });
    const notes = readNotes(home);
    assert.equal(notes.length, 3);
    assert.match(notes.find((n) => n.id === 'two').content, /gấp/);
    assert.equal((await listIds(app))[0], notes.find((n) => !['one', 'two'].includes(n.id)).id);
  });

  it('clicking the open note with unsaved edits saves them and shows the saved record', async () => {
    await app.page.click('.note-item[data-id="one"]');
    await waitFor(async () => (await value(app, '#note-title')) === 'Một', { what: 'one open' });
    await app.page.click('#note-title');
    await app.page.keyboard.type('!');
    await app.page.click('.note-item[data-id="one"]');
    await waitFor(() => readNotes(home).find((n) => n.id === 'one').title === 'Một!', { what: 'title saved' });
    assert.equal(await value(app, '#note-title'), 'Một!');
  });
});

describe('export and local images', () => {
  const home = makeHome();
  let app;
  // A 1 × 1 PNG.
  const png = 'iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNk+M9QDwADhgGAWjR9awAAAABJRU5ErkJggg==';
  before(async () => {
    app = await launchReady(home);
  });
  after(async () => {
    await app.stop();
    home.remove();
  });

  it('exports the open note into Documents and names the file and its folder in the toast', async () => {
    await app.page.click('#btn-welcome-new');
    await waitFor(async () => (await isHidden(app, '#welcome-screen')), { what: 'note open' });
    await app.page.keyboard.type('Báo cáo tuần');
    await app.page.click('#note-body');
    await app.page.keyboard.type('Dòng một');
    // Offered for the new note as for any other.
    assert.equal(await isHidden(app, '#btn-export-txt'), false);
    await app.page.click('#btn-export-txt');
    const toast = await waitFor(async () => ((await toastText(app)).startsWith('💾 Đã lưu: ') ? toastText(app) : null), { what: 'export toast' });
    const files = readdirSync(path.join(home.home, 'Documents'));
    assert.equal(files.length, 1);
    assert.equal(toast, `💾 Đã lưu: ${files[0]} vào thư mục ${path.join(home.home, 'Documents')}Mở thư mục`);
    assert.match(files[0], /Báo cáo tuần/);
    assert.match(readFileSync(path.join(home.home, 'Documents', files[0]), 'utf8'), /Dòng một/);
  });

  it('shows a local image from its file and stores its path, never its data', async () => {
    const saved = await app.invoke('save_image_file', { base64Data: `data:image/png;base64,${png}`, extension: 'png' });
    assert.equal(saved.ok, true, JSON.stringify(saved));
    const imagePath = saved.value;
    const created = await app.invoke('create_note', { title: 'Có ảnh', content: `<p>ảnh</p><img src="${imagePath}"><img src="E:\\khac.png">`, noteType: 'image', imageLocalPath: imagePath });
    await app.page.reload();
    await app.page.waitForFunction(() => !document.getElementById('app-loading'));
    await app.page.click(`.note-item[data-id="${created.value.id}"]`);
    await waitFor(async () => (await value(app, '#note-title')) === 'Có ảnh', { what: 'image note open' });
    const shown = await app.page.$$eval('#note-body img', (imgs) => imgs.map((i) => [i.getAttribute('src').slice(0, 22), i.dataset.localPath ?? null]));
    assert.deepEqual(shown, [['data:image/png;base64,', imagePath], ['E:\\khac.png', null]]);
    // The list's thumbnail is read from the file after the rebuild.
    await waitFor(() => app.page.$eval(`#thumb_${created.value.id}`, (img) => img.src.startsWith('data:image/png;base64,') && img.style.opacity === '1'), { what: 'thumbnail' });
    await app.page.click('#note-body');
    await app.page.keyboard.type(' sửa');
    const notes = await waitForNotes(home, (n) => n.find((r) => r.id === created.value.id)?.content.includes('sửa'), 'saved');
    const content = notes.find((r) => r.id === created.value.id).content;
    assert.match(content, new RegExp(`src="${imagePath.replace(/[.*+?^${}()|[\]\\/]/g, '\\$&')}"`));
    assert.doesNotMatch(content, /base64/);
    assert.match(content, /data-local-path=/);
  });
});

describe('closing right after typing', () => {
  const roads = [
    ['the title bar button', (app) => app.page.click('#titlebar-close')],
    ['window_close', (app) => app.invoke('window_close').catch(() => {})],
    ['exit_app', (app) => app.invoke('exit_app').catch(() => {})],
    ['the system', async (app) => x(display, 'wmctrl', ['-i', '-c', await app.windowId()])],
  ];
  for (const [road, close] of roads) {
    it(`keeps the last words when closed by ${road}`, async () => {
      const home = makeHome();
      try {
        seed(home, [record('n', { title: 'Nhật ký', content: '<p>Hôm nay</p>' })]);
        const app = await launchReady(home);
        const windowId = await app.windowId();
        await app.page.click('#note-body');
        await app.page.keyboard.press('End');
        await app.page.keyboard.type(' trời mưa');
        if (road === 'the system') await x(display, 'wmctrl', ['-i', '-c', windowId]);
        else await close(app);
        assert.deepEqual(await app.exited, { code: 0, signal: null });
        assert.match(readNotes(home)[0].content, /Hôm nay trời mưa/);
      } finally {
        home.remove();
      }
    });
  }
});

describe('a long list', () => {
  const home = makeHome();
  let app;
  const total = 3000;
  before(async () => {
    const start = Date.parse('2026-01-01T00:00:00Z');
    seed(home, Array.from({ length: total }, (_, i) =>
      record(`n${i}`, { title: `Ghi chú ${i}`, content: `<p>nội dung số ${i}</p>`, updated_at: new Date(start + i * 60000).toISOString() }),
    ));
    app = await launchReady(home);
  });
  after(async () => {
    await app.stop();
    home.remove();
  });

  it('shows the newest first and every item down to the oldest as the user scrolls, without a gap', async () => {
    assert.equal(await text(app, '#notes-count'), `${total} ghi chú`);
    assert.equal((await listIds(app))[0], `n${total - 1}`);
    // Scroll a screen at a time to the end: by the time a frame is drawn, the part of the list in
    // view is made of items, never of the space kept for items not built yet.
    const jump = await app.page.$eval('#notes-list', async (list) => {
      list.scrollTop = list.scrollHeight / 2;
      await new Promise((r) => requestAnimationFrame(() => r()));
      const spacer = list.querySelector('.notes-list-spacer');
      const gap = !!spacer && spacer.getBoundingClientRect().top < list.getBoundingClientRect().bottom;
      list.scrollTop = 0;
      return { gap, built: list.querySelectorAll('.note-item').length };
    });
    assert.equal(jump.gap, false, 'a jump to the middle shows items');
    assert.ok(jump.built < total, `built ${jump.built} of ${total}`);
    for (let screens = 0; ; screens++) {
      const view = await app.page.$eval('#notes-list', async (list) => {
        list.scrollTop += list.clientHeight;
        await new Promise((r) => requestAnimationFrame(() => r()));
        const box = list.getBoundingClientRect();
        const spacer = list.querySelector('.notes-list-spacer');
        return {
          end: list.scrollTop + list.clientHeight >= list.scrollHeight - 1,
          gap: !!spacer && spacer.getBoundingClientRect().top < box.bottom,
        };
      });
      assert.equal(view.gap, false, `gap after ${screens} screens`);
      if (view.end) break;
    }
    const ids = await listIds(app);
    assert.equal(ids.length, total);
    assert.equal(ids[ids.length - 1], 'n0');
  });

  it('finds notes far below the first screen, and opens them', async () => {
    await typeSearch(app, 'nội dung số 17');
    assert.deepEqual((await listIds(app)).sort(), ['n17', ...Array.from({ length: 10 }, (_, i) => `n${170 + i}`), ...Array.from({ length: 100 }, (_, i) => `n${1700 + i}`)].sort());
    await app.page.click('.note-item[data-id="n17"]');
    await waitFor(async () => (await value(app, '#note-title')) === 'Ghi chú 17', { what: 'n17 open' });
  });
});

describe('the editor menu', () => {
  const home = makeHome();
  let app;
  before(async () => {
    seed(home, [record('p', { title: 'Dán', content: '<p>đầu</p>' })]);
    app = await launchReady(home);
  });
  after(async () => {
    await app.stop();
    home.remove();
  });

  it('"📑 Dán văn bản" inserts only the plain text of formatted clipboard content, and saves it', async () => {
    // Put formatted text on the clipboard by copying it from the page.
    await app.page.evaluate(() => {
      const source = document.createElement('div');
      source.id = 'copy-source';
      source.contentEditable = 'true';
      source.innerHTML = '<b style="color:red">đậm</b> <i>nghiêng</i>';
      document.body.appendChild(source);
      const range = document.createRange();
      range.selectNodeContents(source);
      const selection = window.getSelection();
      selection.removeAllRanges();
      selection.addRange(range);
      document.execCommand('copy');
      source.remove();
    });
    await app.page.click('#note-body');
    await app.page.keyboard.press('End');
    const box = await (await app.page.$('#note-body')).boundingBox();
    await app.page.mouse.click(box.x + 200, box.y + 10, { button: 'right' });
    assert.equal(await isHidden(app, '#ctx-menu-editor'), false);
    await app.page.click('#ctx-btn-paste');
    await waitFor(async () => (await text(app, '#note-body')).includes('nghiêng'), { what: 'pasted' });
    assert.equal(await app.page.$eval('#note-body', (b) => b.querySelector('b, i, [style]')), null);
    assert.equal(await isHidden(app, '#custom-context-menu'), true);
    const notes = await waitForNotes(home, (n) => n[0].content.includes('nghiêng'), 'paste saved');
    assert.doesNotMatch(notes[0].content, /<b|<i|color/);
  });
});
