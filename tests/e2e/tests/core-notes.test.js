// The core keeps the notes and the page shows summaries: search in the core (with and without
// marks), a notes file changed behind the app, sync runs in one command with partial messages to a
// server that takes them, and typing or closing while a long sync merges.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { writeFileSync } from 'node:fs';
import { startDisplay, makeHome, launchApp, waitFor, sleep } from '../support/app.js';
import { noteRecord, notesPath, readNotes, seedNotes } from '../support/notes.js';
import { startCloud } from '../support/cloud.js';

let display;
before(async () => {
  display = await startDisplay();
});
after(async () => {
  await display?.stop();
});

const listIds = (app) => app.page.$$eval('#notes-list .note-item', (items) => items.map((i) => i.dataset.id));
const countText = (app) => app.page.$eval('#notes-count', (el) => el.textContent);

// The mark is cleared in the same task as the keystroke: an earlier search answering late is
// dropped by the page, so the mark waited for is this search's own.
async function search(app, text) {
  await app.page.$eval(
    '#search-input',
    (input, value) => {
      performance.clearMarks('tovalnex-search-shown');
      input.value = value;
      input.dispatchEvent(new Event('input', { bubbles: true }));
    },
    text,
  );
  if (text.trim()) {
    await app.page.waitForFunction(() => performance.getEntriesByName('tovalnex-search-shown').length > 0);
  }
}

// The marks toggle, with a search shown: it searches again, and this waits for those matches.
async function toggleFold(app) {
  await app.page.evaluate(() => performance.clearMarks('tovalnex-search-shown'));
  await app.page.click('#search-fold-toggle');
  await app.page.waitForFunction(() => performance.getEntriesByName('tovalnex-search-shown').length > 0);
}

async function withApp(notes, run, options = {}) {
  const home = makeHome();
  if (notes) seedNotes(home, notes);
  let app = await launchApp(display, home, options);
  try {
    await app.ready();
    await run(
      () => app,
      home,
      async () => {
        // Closed as a user closes it, so that the page's storage is written out.
        const exited = app.exited;
        app.invoke('window_close').catch(() => {});
        await exited;
        app = await launchApp(display, home, options);
        await app.ready();
        return app;
      },
    );
  } finally {
    await app.stop();
    home.remove();
  }
}

const t = (n) => `2026-03-0${n}T10:00:00+00:00`;

test('search ignores marks on request, exact matches first, and the choice is kept', async () => {
  const notes = [
    noteRecord('danang', { title: 'Đà Nẵng', content: '<p>biển</p>', updated_at: t(1) }),
    noteRecord('duong', { title: 'Phố', content: '<p>con đường nhỏ</p>', updated_at: t(2) }),
    noteRecord('plain', { title: 'da nang plain', content: '<p>ascii</p>', updated_at: t(3) }),
    noteRecord('other', { title: 'Khác', content: '<p>không liên quan</p>', updated_at: t(4) }),
    noteRecord('upper', { title: 'ĐƯỜNG LỚN', content: '<p>viết hoa</p>', updated_at: t(5) }),
  ];
  await withApp(notes, async (app, home, restart) => {
    const toggle = () => app().page.$eval('#search-fold-toggle', (b) => [b.getAttribute('aria-pressed'), b.title]);
    assert.deepEqual(await toggle(), ['false', 'Bỏ qua dấu']);

    // As typed: marks count, case does not.
    await search(app(), 'da nang');
    assert.deepEqual(await listIds(app()), ['plain']);
    await search(app(), 'ĐÀ');
    assert.deepEqual(await listIds(app()), ['danang']);
    await search(app(), 'đường');
    assert.deepEqual(await listIds(app()), ['upper', 'duong']);

    await toggleFold(app());
    assert.deepEqual(await toggle(), ['true', 'Bỏ qua dấu']);
    assert.equal(await app().page.evaluate(() => localStorage.getItem('tv_search_fold')), '1');
    // The toggle searches again at once; then folded: "da nang" finds Đà Nẵng after the exact match.
    await search(app(), 'da nang');
    assert.deepEqual(await listIds(app()), ['plain', 'danang']);
    assert.match(await countText(app()), /\(2 /);
    await search(app(), 'duong');
    assert.deepEqual(await listIds(app()), ['upper', 'duong']);
    // What matches as typed comes first, each group newest first.
    await search(app(), 'đường');
    assert.deepEqual(await listIds(app()), ['upper', 'duong']);
    await search(app(), 'DUONG LON');
    assert.deepEqual(await listIds(app()), ['upper']);

    // A note saved while a search is shown is searched again with it.
    await search(app(), 'duong');
    await app().page.click('.note-item[data-id="upper"]');
    await waitFor(async () => (await app().page.$eval('#note-title', (i) => i.value)) === 'ĐƯỜNG LỚN', { what: 'open' });
    await app().page.$eval('#note-title', (i) => (i.value = ''));
    await app().page.type('#note-title', 'Ngõ hẹp');
    await waitFor(async () => JSON.stringify(await listIds(app())) === '["duong"]', { what: 'saved note leaves the matches' });

    // The choice survives a restart.
    const again = await restart();
    assert.deepEqual(await again.page.$eval('#search-fold-toggle', (b) => b.getAttribute('aria-pressed')), 'true');
    await search(again, 'da nang');
    assert.deepEqual(await listIds(again), ['plain', 'danang']);
    await toggleFold(again);
    assert.equal(await again.page.evaluate(() => localStorage.getItem('tv_search_fold')), '0');
    assert.deepEqual(await listIds(again), ['plain']);
    await search(again, '');
    assert.equal((await listIds(again)).length, 5);
  });
});

test('a notes file changed behind the app is read again by the next command', async () => {
  const notes = [noteRecord('a', { title: 'Cũ', content: '<p>bản cũ</p>', updated_at: t(1) })];
  await withApp(notes, async (app, home) => {
    // Another program rewrites the file: the note's new text shows when it opens, and a new note
    // joins the notes the file now holds instead of bringing the old ones back.
    seedNotes(home, [
      noteRecord('a', { title: 'Mới', content: '<p>bản mới từ ngoài</p>', updated_at: t(2) }),
      noteRecord('b', { title: 'Thêm', updated_at: t(3) }),
    ]);
    await app().page.click('.note-item[data-id="a"]');
    await waitFor(async () => (await app().page.$eval('#note-body', (b) => b.textContent)) === 'bản mới từ ngoài', {
      what: 'the new text',
    });
    await app().page.click('#btn-new-note');
    await waitFor(() => readNotes(home).length === 3, { what: 'the new note written beside both' });
    assert.deepEqual(
      readNotes(home).map((n) => n.title),
      ['Mới', 'Thêm', 'Không có tiêu đề'],
    );
  });
});

// A vendor-like stand-in: it records each message and answers as told, from the first run on by
// `firstAnswer` when given. Runs come from the start-up and the button only: one of the minute's
// schedule landing between two runs of a test would carry their changes.
async function cloudApp(notes, run, firstAnswer) {
  const cloud = await startCloud();
  if (firstAnswer) cloud.respond(firstAnswer);
  try {
    await withApp(
      notes,
      async (app, home, restart) => {
        await app().page.evaluate(() => {
          localStorage.setItem('tv_storage_mode', 'cloud');
          localStorage.setItem('tv_last_sync', '2026-02-01 00:00:00');
        });
        await app().page.reload({ waitUntil: 'load' });
        await app().ready();
        await app().page.evaluate(() => import('/sync.js').then((sync) => sync.stopAutoSync()));
        await run(app, home, cloud, restart);
      },
      { env: { TOVALNEX_API_BASE: cloud.base, TOVALNEX_SESSION_TOKEN: 'tok-e2e' } },
    );
  } finally {
    await cloud.stop();
  }
}

async function manualRun(app) {
  const page = app.page;
  await page.waitForFunction(() => !document.getElementById('btn-sync').classList.contains('syncing'));
  await page.evaluate(() => performance.clearMarks('tovalnex-sync-done'));
  const before = await page.evaluate(() => performance.getEntriesByName('tovalnex-sync-start').length);
  await page.click('#btn-sync');
  await page.waitForFunction(
    (n) => performance.getEntriesByName('tovalnex-sync-start').length > n &&
      !document.getElementById('btn-sync').classList.contains('syncing'),
    {},
    before,
  );
}

const sentIds = (request) => request.body.local_notes.map((n) => n.client_id).sort();

test('to a server that takes partial messages only the changed notes travel; everything after a failed run', async () => {
  const notes = Array.from({ length: 30 }, (_, i) => noteRecord(`n${String(i).padStart(2, '0')}`, { updated_at: t(1) }));
  let partial = true;
  const answer = () => ({ body: { success: true, pulled: [], server_time: '2026-03-05 00:00:00', partial } });
  await cloudApp(notes, async (app, home, cloud) => {
    // The first run after start-up sends every note; it learns that the server takes partial ones.
    await waitFor(() => cloud.syncRequests().length >= 1, { what: 'first run' });
    await app().page.waitForFunction(() => !document.getElementById('btn-sync').classList.contains('syncing'));
    assert.equal(cloud.syncRequests()[0].body.local_notes.length, 30);

    await manualRun(app());
    assert.deepEqual(cloud.syncRequests().at(-1).body.local_notes, [], 'nothing changed');

    await app().call('update_note', { id: 'n03', title: 'sửa', content: '<p>x</p>' });
    await app().call('create_note', { title: 'mới', content: '' });
    await manualRun(app());
    const created = readNotes(home).find((n) => n.title === 'mới').id;
    assert.deepEqual(sentIds(cloud.syncRequests().at(-1)), [created, 'n03'].sort());

    // A failed run: the next one sends everything, and then only changes again.
    cloud.respond(() => ({ status: 500, body: {} }));
    await manualRun(app());
    assert.equal(await app().page.$eval('#sync-status-text', (el) => el.textContent), 'Lỗi đồng bộ');
    cloud.respond(() => ({ body: { success: true, pulled: [], server_time: '2026-03-06 00:00:00', partial } }));
    await manualRun(app());
    assert.equal(cloud.syncRequests().at(-1).body.local_notes.length, 31);
    await manualRun(app());
    assert.deepEqual(cloud.syncRequests().at(-1).body.local_notes, []);

    // A server that does not say so gets every note, every time.
    partial = false;
    await manualRun(app());
    await manualRun(app());
    assert.equal(cloud.syncRequests().at(-1).body.local_notes.length, 31);

    // A pulled note is not sent back as a change of this device.
    partial = true;
    await manualRun(app());
    cloud.respond(() => ({
      body: {
        success: true,
        server_time: '2026-03-07 00:00:00',
        partial,
        pulled: [{ client_id: 'n05', title: 'từ máy khác', content: '<p>khác</p>', updated_at: '2026-03-06 12:00:00' }],
      },
    }));
    await manualRun(app());
    cloud.respond(() => ({ body: { success: true, pulled: [], server_time: '2026-03-08 00:00:00', partial } }));
    await manualRun(app());
    assert.deepEqual(cloud.syncRequests().at(-1).body.local_notes, []);
    assert.equal(readNotes(home).find((n) => n.id === 'n05').updated_at, '2026-03-06T12:00:00+00:00');
  }, answer);
});

// Many notes, so that a merge takes a while, and 100 of them pulled newer than the local copies.
function bigSet(count) {
  return Array.from({ length: count }, (_, i) =>
    noteRecord(`big${i}`, { title: `Ghi chú ${i}`, content: `<p>${'Nội dung dài của ghi chú. '.repeat(40)}${i}</p>`, updated_at: t(1) }),
  );
}
const pulledHundred = () =>
  Array.from({ length: 100 }, (_, i) => ({
    client_id: `big${i + 1}`,
    title: `Kéo về ${i + 1}`,
    content: `<p>bản từ máy khác ${i + 1}</p>`,
    updated_at: '2026-03-09 08:00:00',
  }));

test('typing in the open note while a sync pulls 100 notes keeps every word', async () => {
  await cloudApp(bigSet(3000), async (app, home, cloud) => {
    await waitFor(() => cloud.syncRequests().length >= 1, { timeout: 60000, what: 'first run' });
    await app().page.waitForFunction(() => !document.getElementById('btn-sync').classList.contains('syncing'), { timeout: 60000 });
    // The open note (big0 is not pulled; big1 is) is the one being typed into.
    await app().page.click('.note-item[data-id="big1"]');
    await waitFor(async () => (await app().page.$eval('#note-title', (i) => i.value)) === 'Ghi chú 1', { what: 'open' });
    let release;
    const held = new Promise((r) => (release = r));
    cloud.respond(async () => {
      await held;
      return { body: { success: true, server_time: '2026-03-09 09:00:00', pulled: pulledHundred() } };
    });
    await app().page.click('#btn-sync');
    // The run's message is at the server, its answer held: the words below are typed during it.
    await waitFor(() => cloud.syncRequests().length >= 2, { what: 'the run under way' });
    await app().page.click('#note-body');
    await app().page.keyboard.press('End');
    await app().page.keyboard.type(' chữ gõ trong lúc đồng bộ');
    release();
    await app().page.keyboard.type(' và sau đó');
    await app().page.waitForFunction(() => !document.getElementById('btn-sync').classList.contains('syncing'));
    await waitFor(() => readNotes(home).find((n) => n.id === 'big1').content.includes('và sau đó'), { what: 'saved' });
    const typed = await app().page.$eval('#note-body', (b) => b.textContent);
    assert.match(typed, /chữ gõ trong lúc đồng bộ và sau đó/);
    // The other pulled notes arrived; the list shows them without a reload.
    const stored = readNotes(home);
    assert.equal(stored.find((n) => n.id === 'big2').title, 'Kéo về 2');
    assert.equal(await app().page.$eval('.note-item[data-id="big2"] .note-item-title', (el) => el.textContent), 'Kéo về 2');
    assert.match(stored.find((n) => n.id === 'big1').content, /chữ gõ trong lúc đồng bộ và sau đó/);
  });
});

test('closing right after typing during a long merge keeps the words', async () => {
  await cloudApp(bigSet(6000), async (app, home, cloud) => {
    await waitFor(() => cloud.syncRequests().length >= 1, { timeout: 60000, what: 'first run' });
    await app().page.waitForFunction(() => !document.getElementById('btn-sync').classList.contains('syncing'), { timeout: 60000 });
    await app().page.click('.note-item[data-id="big0"]');
    await waitFor(async () => (await app().page.$eval('#note-title', (i) => i.value)) === 'Ghi chú 0', { what: 'open' });
    // 6,000 pulled notes, all newer: the merge rewrites every note.
    const pulled = bigSet(6000).map((n) => ({ client_id: n.id, title: `${n.title} (máy khác)`, content: n.content, updated_at: '2026-03-09 08:00:00' }));
    cloud.respond(() => ({ body: { success: true, server_time: '2026-03-09 09:00:00', pulled } }));
    await app().page.click('#btn-sync');
    await app().page.waitForFunction(() => performance.getEntriesByName('tovalnex-sync-start').length >= 2);
    await app().page.click('#note-body');
    await app().page.keyboard.press('End');
    await app().page.keyboard.type(' lời cuối');
    const closed = app().exited;
    app().invoke('window_close').catch(() => {});
    const { code } = await closed;
    assert.equal(code, 0);
    const big0 = readNotes(home).find((n) => n.id === 'big0');
    assert.match(big0.content, /lời cuối/);
  });
});

test('a pin flipped while a save of the open note is under way is kept and saved', async () => {
  const notes = [noteRecord('a', { title: 'Một', updated_at: t(1) }), noteRecord('b', { title: 'Hai', updated_at: t(2) })];
  await withApp(notes, async (app, home) => {
    await app().page.click('.note-item[data-id="a"]');
    await waitFor(async () => (await app().page.$eval('#note-title', (i) => i.value)) === 'Một', { what: 'open' });
    // The next save waits until the test lets it go.
    await app().page.evaluate(() => {
      const shell = window.__TOVALNEX__;
      const original = shell.invoke;
      let release;
      window.__gate = new Promise((r) => (release = r));
      window.__release = () => release();
      window.__held = 0;
      shell.invoke = (command, args) => {
        if (command !== 'save_note' || window.__held++) return original.call(shell, command, args);
        return window.__gate.then(() => original.call(shell, command, args));
      };
    });
    await app().page.click('#note-body');
    await app().page.keyboard.type(' thêm');
    await app().page.waitForFunction(() => window.__held === 1);
    await app().page.click('#btn-pin-note');
    await app().page.evaluate(() => window.__release());
    await waitFor(() => readNotes(home).find((n) => n.id === 'a').is_pinned === true, { what: 'pin saved' });
    assert.equal(await app().page.$eval('#btn-pin-note', (b) => b.classList.contains('active')), true);
    assert.deepEqual(await listIds(app()), ['a', 'b']);
    assert.match(readNotes(home).find((n) => n.id === 'a').content, /thêm/);
  });
});
