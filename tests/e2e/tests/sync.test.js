// Cloud sync through the real app against a loopback stand-in for the cloud service: the sync and
// delete messages, the merge of pulled notes, the open note's protection, statuses, the schedule.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startDisplay, makeHome, launchApp, waitFor, watchToasts, toastsShown, nextFrame } from '../support/app.js';
import { readNotes } from '../support/notes.js';
import { startCloud } from '../support/cloud.js';

let display;
let home;
let app;
let cloud;
const page = () => app.page;

const call = (command, args) => app.call(command, args);
const pageReady = () => app.ready();

// Timers the page starts are recorded with their delay, so that a test can fire the minute's
// interval itself instead of waiting for it.
function recordTimers() {
  const realSetInterval = window.setInterval;
  window.__intervals = [];
  window.setInterval = (fn, delay, ...rest) => {
    const id = realSetInterval(fn, delay, ...rest);
    window.__intervals.push({ id, fn, delay });
    return id;
  };
}

// window.__syncRunsStartedBy(trigger): how many sync runs the page starts while trigger() runs. A
// run asks the core for sync_notes before its first await, so by trigger's end all are counted.
function countSyncRuns() {
  window.__syncRunsStartedBy = (trigger) => {
    const shell = window.__TOVALNEX__;
    const invoke = shell.invoke;
    let runs = 0;
    shell.invoke = (command, args) => {
      if (command === 'sync_notes') runs += 1;
      return invoke(command, args);
    };
    try {
      trigger();
    } finally {
      shell.invoke = invoke;
    }
    return runs;
  };
}

before(async () => {
  display = await startDisplay();
  home = makeHome();
  cloud = await startCloud();
  app = await launchApp(display, home, { env: { TOVALNEX_API_BASE: cloud.base, TOVALNEX_SESSION_TOKEN: 'tok-e2e' } });
  await page().evaluateOnNewDocument(recordTimers);
  await page().evaluateOnNewDocument(countSyncRuns);
  await page().evaluateOnNewDocument(watchToasts);
  await pageReady();
});

after(async () => {
  await app?.stop();
  await cloud?.stop();
  await display?.stop();
  home?.remove();
});

const syncAnswer = (fields = {}) => ({ body: { success: true, pulled: [], server_time: '2026-03-01 10:00:00', ...fields } });

// A known page: these notes, these page settings, and a cloud that answers `answer(request,
// created notes)` from now on.
async function resetPage({ notes = [], storage = {}, answer = () => syncAnswer() } = {}) {
  // A run of the test before is let end first: its answer would still be merged into the notes.
  await page().waitForFunction(() => !document.getElementById('btn-sync').classList.contains('syncing'), { timeout: 60000 });
  // Then a page that runs nothing, so that no run of an earlier test is counted.
  await page().evaluate(() => {
    for (const key of Object.keys(localStorage)) if (key.startsWith('tv_')) localStorage.removeItem(key);
  });
  await page().reload({ waitUntil: 'load' });
  await pageReady();
  for (const n of await call('get_notes')) await call('delete_note', { id: n.id });
  const created = [];
  for (const n of notes) created.push(await call('create_note', n));
  await page().evaluate((storage) => {
    for (const [key, value] of Object.entries(storage)) localStorage.setItem(key, value);
  }, storage);
  cloud.respond((request) => answer(request, created));
  cloud.requests.length = 0;
  await page().reload({ waitUntil: 'load' });
  await pageReady();
  return created;
}

const cloudMode = { tv_storage_mode: 'cloud', tv_last_sync: '2026-02-01 00:00:00' };
const statusText = () => page().$eval('#sync-status-text', (el) => el.textContent);
// The toasts shown since the page's load; one is waited for by its text.
const toasts = () => toastsShown(page());
const toastShown = (text) => waitFor(async () => (await toasts()).some((t) => t.text === text), { what: `toast ${text}` });
// No toast at all since the load, a frame after the last thing that could have shown one.
async function noToast() {
  await nextFrame(page());
  assert.deepEqual(await toasts(), []);
}
// Page timers run in the order they fall due. The start schedules its first run before its splash
// goes: a timer of that delay set after pageReady() runs after the run would have started.
const pastFirstRunDelay = () => page().evaluate(() => new Promise((r) => setTimeout(r, 1200)));
const listTitles = () => page().$$eval('#notes-list .note-item .note-item-title', (els) => els.map((e) => e.textContent));

function pulledNote(id, fields = {}) {
  return {
    client_id: id,
    title: fields.title ?? `Cloud ${id}`,
    content: fields.content ?? `<p>from cloud ${id}</p>`,
    note_type: 'text',
    image_url: null,
    is_deleted: fields.is_deleted ?? 0,
    created_at: '2026-02-10T00:00:00.000Z',
    updated_at: fields.updated_at ?? '2099-01-01T00:00:00.000Z',
  };
}

test('local mode: no run, no timer, the local marks, and the shortcut only says so', async () => {
  await resetPage({ notes: [{ title: 'A', content: '<p>a</p>' }] });
  await pastFirstRunDelay();
  await noToast();
  assert.equal(cloud.syncRequests().length, 0);
  const marks = await page().evaluate(() => ({
    disabled: document.getElementById('btn-sync').disabled,
    tip: document.getElementById('btn-sync').dataset.tip,
    title: document.getElementById('btn-sync').title,
    badge: document.getElementById('local-mode-badge-header').textContent,
    badgeShown: getComputedStyle(document.getElementById('local-mode-badge-header')).display,
    intervals: window.__intervals.filter((t) => t.delay === 60000).length,
  }));
  assert.deepEqual(marks, {
    disabled: true,
    tip: '🔒 Chế độ Local — Tắt đồng bộ cloud',
    // One tooltip only: the button's own, not the system's as well.
    title: '',
    badge: '🔒 Chế độ Local',
    badgeShown: 'block',
    intervals: 0,
  });
  assert.equal(await statusText(), 'Local Only');
  await page().keyboard.down('Control');
  await page().keyboard.down('Shift');
  await page().keyboard.press('KeyS');
  await page().keyboard.up('Shift');
  await page().keyboard.up('Control');
  await toastShown('🔒 Đang ở chế độ Local — Tắt đồng bộ cloud.');
  assert.equal(cloud.syncRequests().length, 0);
});

test('first sync ever: everything is asked for from 1970, pulled notes are merged and announced', async () => {
  const [kept, gone] = await resetPage({
    notes: [
      { title: 'Giữ lại', content: '<p>kept</p>' },
      { title: 'Bị xoá trên cloud', content: '<p>gone</p>' },
    ],
    storage: { tv_storage_mode: 'cloud', tv_dirty: JSON.stringify(['x1']) },
    answer: (request, [, goneNote]) =>
      syncAnswer({
        pulled: [pulledNote('cloud-1', { title: 'Từ cloud' }), pulledNote(goneNote.id, { is_deleted: '1' })],
        server_time: '2026-03-01 10:00:00',
      }),
  });
  const [request] = await waitFor(() => (cloud.syncRequests().length ? cloud.syncRequests() : null), { what: 'first run' });
  assert.equal(request.body.last_sync_at, '1970-01-01 00:00:00');
  assert.equal(request.body.product_code, 'TOVALNEX');
  assert.equal(request.body.session_token, 'tok-e2e');
  assert.deepEqual(request.body.local_notes.map((n) => n.client_id).sort(), [kept.id, gone.id].sort());
  const entry = request.body.local_notes.find((n) => n.client_id === kept.id);
  assert.deepEqual(Object.keys(entry), ['client_id', 'title', 'content', 'note_type', 'image_url', 'updated_at', 'is_deleted']);
  assert.match(entry.updated_at, /^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d$/);
  assert.equal(entry.is_deleted, 0);

  await toastShown('☁️ Đã kéo 2 ghi chú từ cloud.');
  await waitFor(async () => (await statusText()).startsWith('Lúc '), { what: 'done status' });
  assert.match(await statusText(), /^Lúc \d\d:\d\d$/);
  assert.deepEqual((await listTitles()).sort(), ['Giữ lại', 'Từ cloud'].sort());
  const onDisk = readNotes(home);
  assert.equal(onDisk.find((n) => n.id === 'cloud-1').title, 'Từ cloud');
  assert.equal(onDisk.find((n) => n.id === gone.id).is_deleted, true);
  const stored = await page().evaluate(() => ({ mark: localStorage.getItem('tv_last_sync'), dirty: localStorage.getItem('tv_dirty') }));
  assert.deepEqual(stored, { mark: '2026-03-01 10:00:00', dirty: '[]' });
});

test('a run that pulls nothing merges nothing, says nothing, and still advances the mark', async () => {
  await resetPage({ notes: [{ title: 'A', content: '<p>a</p>' }], storage: cloudMode, answer: () => ({ body: { success: true } }) });
  // The first (silent) run of the start.
  await waitFor(() => cloud.syncRequests().length === 1, { what: 'first run' });
  await waitFor(async () => (await statusText()).startsWith('Lúc '), { what: 'done status' });
  const notesBefore = readNotes(home);
  const firstMark = await page().evaluate(() => localStorage.getItem('tv_last_sync'));
  assert.match(firstMark, /^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d$/);
  assert.equal(cloud.syncRequests()[0].body.last_sync_at, '2026-02-01 00:00:00');
  await page().click('#btn-sync');
  await waitFor(() => cloud.syncRequests().length === 2, { what: 'manual run' });
  assert.equal(cloud.syncRequests()[1].body.last_sync_at, firstMark);
  await waitFor(async () => (await statusText()).startsWith('Lúc '), { what: 'done status' });
  await noToast();
  assert.deepEqual(readNotes(home), notesBefore);
});

test('the open note: unsaved words stay, an unchanged note is not rewritten, a changed one is shown', async () => {
  let pulled = [];
  let hold = null;
  const [note] = await resetPage({
    notes: [{ title: 'Mở', content: '<p>original</p>' }],
    storage: cloudMode,
    answer: async () => {
      if (hold) await hold;
      return syncAnswer({ pulled });
    },
  });
  await waitFor(() => cloud.syncRequests().length === 1, { what: 'first run' });
  await waitFor(async () => (await statusText()).startsWith('Lúc '), { what: 'done status' });

  // Pulled unchanged: the editor's nodes are the same nodes afterwards (caret and selection kept).
  const record = readNotes(home).find((n) => n.id === note.id);
  pulled = [{ ...pulledNote(note.id), title: record.title, content: record.content, updated_at: record.updated_at }];
  await page().evaluate(() => {
    document.getElementById('note-body').firstChild.__marker = true;
  });
  await page().click('#btn-sync');
  await waitFor(() => cloud.syncRequests().length === 2, { what: 'second run' });
  await waitFor(async () => (await statusText()).startsWith('Lúc '), { what: 'done status' });
  assert.equal(await page().evaluate(() => document.getElementById('note-body').firstChild.__marker === true), true);

  // Pulled changed while nothing is unsaved: the editor shows the cloud's version.
  pulled = [pulledNote(note.id, { title: 'Đổi trên cloud', content: '<p>cloud words</p>' })];
  await page().click('#btn-sync');
  await waitFor(async () => (await page().$eval('#note-body', (el) => el.innerHTML)) === '<p>cloud words</p>', { what: 'editor refreshed' });
  assert.equal(await page().$eval('#note-title', (el) => el.value), 'Đổi trên cloud');

  // Pulled changed while the user types: their words stay, and are saved afterwards.
  let release;
  hold = new Promise((r) => (release = r));
  pulled = [pulledNote(note.id, { title: 'Lại đổi', content: '<p>cloud again</p>', updated_at: '2099-06-01T00:00:00.000Z' })];
  await page().click('#btn-sync');
  await waitFor(() => cloud.syncRequests().length === 4, { what: 'held run' });
  await page().click('#note-body');
  await page().keyboard.press('End');
  await page().keyboard.type(' typed');
  release();
  hold = null;
  await waitFor(async () => (await statusText()).startsWith('Lúc '), { what: 'done status' });
  assert.equal(await page().$eval('#note-body', (el) => el.textContent), 'cloud words typed');
  assert.equal(await page().$eval('#note-title', (el) => el.value), 'Đổi trên cloud');
  await waitFor(() => readNotes(home).find((n) => n.id === note.id).content === '<p>cloud words typed</p>', { what: 'typed words saved' });
});

test('failures: success false is an error, a transport failure is offline; nothing else changes', async () => {
  await resetPage({
    notes: [{ title: 'A', content: '<p>a</p>' }],
    storage: { ...cloudMode, tv_dirty: JSON.stringify(['n1']) },
    answer: () => ({ body: { success: false, message: 'Phiên hết hạn', pulled: [pulledNote('never')] } }),
  });
  const errors = [];
  page().on('console', (m) => m.type() === 'error' && errors.push(m.text()));
  // The start's own run ends first: a click during it would be dropped.
  await waitFor(() => cloud.syncRequests().length === 1, { what: 'first run' });
  await waitFor(async () => (await statusText()) === 'Lỗi đồng bộ', { what: "the first run's error status" });
  await page().click('#btn-sync');
  await waitFor(() => cloud.syncRequests().length === 2, { what: 'run of the button' });
  await waitFor(async () => (await statusText()) === 'Lỗi đồng bộ', { what: 'error status' });
  await waitFor(() => errors.some((e) => e.startsWith('[SYNC] Error:') && e.includes('Phiên hết hạn')), { what: 'console line' });
  await noToast();
  const kept = await page().evaluate(() => ({ mark: localStorage.getItem('tv_last_sync'), dirty: localStorage.getItem('tv_dirty') }));
  assert.deepEqual(kept, { mark: '2026-02-01 00:00:00', dirty: '["n1"]' });
  assert.equal(readNotes(home).some((n) => n.id === 'never'), false);

  cloud.respond(() => ({ destroy: true }));
  await page().click('#btn-sync');
  await waitFor(async () => (await statusText()) === 'Ngoại tuyến', { what: 'offline status' });
  await noToast();
  assert.equal(await page().evaluate(() => localStorage.getItem('tv_last_sync')), '2026-02-01 00:00:00');
});

test('the schedule: one run a minute and on becoming visible, never two at once', async () => {
  let release;
  let hold = null;
  await resetPage({
    notes: [{ title: 'A', content: '<p>a</p>' }],
    storage: cloudMode,
    answer: async () => {
      if (hold) await hold;
      return syncAnswer({ pulled: [pulledNote('quiet')] });
    },
  });
  await waitFor(() => cloud.syncRequests().length === 1, { what: 'first run' });
  await waitFor(async () => (await statusText()).startsWith('Lúc '), { what: 'done status' });
  // Not the first sync ever: the first run was silent.
  await noToast();
  const minute = await page().evaluate(() => window.__intervals.filter((t) => t.delay === 60000).length);
  assert.equal(minute, 1);

  hold = new Promise((r) => (release = r));
  const started = await page().evaluate(() =>
    window.__syncRunsStartedBy(() => {
      window.__intervals.find((t) => t.delay === 60000).fn();
      Object.defineProperty(document, 'visibilityState', { value: 'visible', configurable: true });
      document.dispatchEvent(new Event('visibilitychange'));
    }),
  );
  assert.equal(started, 1, "becoming visible during the minute's run starts no second run");
  await waitFor(() => cloud.syncRequests().length === 2, { what: "the minute's run, held" });
  release();
  hold = null;
  await waitFor(async () => (await statusText()).startsWith('Lúc '), { what: 'done status' });
  assert.equal(cloud.syncRequests().length, 2);
  await noToast();

  await page().evaluate(() => document.dispatchEvent(new Event('visibilitychange')));
  await waitFor(() => cloud.syncRequests().length === 3, { what: 'visibility run' });
  await waitFor(async () => (await statusText()).startsWith('Lúc '), { what: "the visibility run's end" });
});

test('the delete message goes out in both modes, and its failure is silent', async () => {
  for (const storage of [{}, cloudMode]) {
    const [a] = await resetPage({ notes: [{ title: 'Xoá tôi', content: '<p>x</p>' }], storage });
    await page().click('#btn-delete-note');
    await page().click('#btn-confirm-delete');
    await waitFor(() => cloud.deleteRequests().length === 1, { what: 'delete message' });
    const [message] = cloud.deleteRequests();
    assert.deepEqual(message.body, { action: 'delete', clientId: a.id, product_code: 'TOVALNEX', session_token: 'tok-e2e' });
  }
  const [b] = await resetPage({ notes: [{ title: 'B', content: '<p>b</p>' }], answer: () => ({ destroy: true }) });
  await page().click('#btn-delete-note');
  await page().click('#btn-confirm-delete');
  await waitFor(() => cloud.deleteRequests().length === 1, { what: 'delete message' });
  // The message, then its undo button.
  await toastShown('🗑️ Ghi chú đã được xóa.Hoàn tác');
  assert.equal(readNotes(home).find((n) => n.id === b.id).is_deleted, true);
});

test('switching the mode in the settings dialog starts and stops the schedule', async () => {
  await resetPage({ notes: [{ title: 'A', content: '<p>a</p>' }], storage: { tv_last_sync: '2026-02-01 00:00:00' } });
  const save = async (radio) => {
    await page().click('#btn-ai-settings');
    await page().waitForFunction(() => document.getElementById('modal-ai-settings').classList.contains('show'));
    await page().click(radio);
    await page().click('#btn-save-ai-settings');
  };
  await save('#radio-cloud');
  await toastShown('☁️ Chế độ Cloud Sync — Bắt đầu đồng bộ.');
  assert.equal(await page().$eval('#btn-sync', (b) => b.disabled), false);
  assert.equal(await page().$eval('#local-mode-badge-header', (b) => b.textContent), '☁️ Chế độ Cloud');
  await waitFor(() => cloud.syncRequests().length === 1, { what: 'run after the switch' });
  assert.equal(cloud.syncRequests()[0].body.last_sync_at, '2026-02-01 00:00:00');
  // Its end, before the switch back: a run that ended later would write its status over the mode's.
  await waitFor(async () => (await statusText()).startsWith('Lúc '), { what: "the run's end" });

  await save('#radio-local');
  await toastShown('🔒 Chế độ Local — Dữ liệu chỉ lưu trên máy.');
  assert.equal(await statusText(), 'Local Only');
  assert.equal(await page().$eval('#btn-sync', (b) => b.disabled), true);
  // The interval is stopped; a visibility change now ends at once, silently.
  const stopped = await page().evaluate(async () => {
    const { state } = await import('/state.js');
    return state.syncInterval;
  });
  assert.equal(stopped, null);
  const shownBefore = (await toasts()).length;
  const started = await page().evaluate(() =>
    window.__syncRunsStartedBy(() => {
      Object.defineProperty(document, 'visibilityState', { value: 'visible', configurable: true });
      document.dispatchEvent(new Event('visibilitychange'));
    }),
  );
  assert.equal(started, 0);
  await nextFrame(page());
  assert.equal((await toasts()).length, shownBefore, 'silently');
  assert.equal(cloud.syncRequests().length, 1);

  await save('#radio-local');
  await toastShown('✅ Đã lưu cài đặt.');
});
