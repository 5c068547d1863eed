// Cloud sync through the real app against a loopback stand-in for the cloud service: the sync and
// delete messages, the merge of pulled notes, the open note's protection, statuses, the schedule.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startDisplay, makeHome, launchApp, waitFor, sleep } from '../support/app.js';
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

before(async () => {
  display = await startDisplay();
  home = makeHome();
  cloud = await startCloud();
  app = await launchApp(display, home, { env: { TOVALNEX_API_BASE: cloud.base, TOVALNEX_SESSION_TOKEN: 'tok-e2e' } });
  await page().evaluateOnNewDocument(recordTimers);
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
  // First a page that runs nothing, so that no run of an earlier test is counted.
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
const toastText = () => page().$eval('#toast', (el) => (el.classList.contains('show') ? el.textContent : ''));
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
  await sleep(1600);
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
  await waitFor(async () => (await toastText()) === '🔒 Đang ở chế độ Local — Tắt đồng bộ cloud.', { what: 'local toast' });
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

  await waitFor(async () => (await toastText()) === '☁️ Đã kéo 2 ghi chú từ cloud.', { what: 'pulled toast' });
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
  await page().evaluate(() => {
    window.__merges = 0;
    const shell = window.__TOVALNEX__;
    const invoke = shell.invoke;
    shell.invoke = (command, args) => {
      if (command === 'merge_server_notes') window.__merges += 1;
      return invoke(command, args);
    };
  });
  const firstMark = await page().evaluate(() => localStorage.getItem('tv_last_sync'));
  assert.match(firstMark, /^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d$/);
  assert.equal(cloud.syncRequests()[0].body.last_sync_at, '2026-02-01 00:00:00');
  await page().click('#btn-sync');
  await waitFor(() => cloud.syncRequests().length === 2, { what: 'manual run' });
  assert.equal(cloud.syncRequests()[1].body.last_sync_at, firstMark);
  await waitFor(async () => (await statusText()).startsWith('Lúc '), { what: 'done status' });
  await sleep(300);
  assert.equal(await toastText(), '');
  assert.equal(await page().evaluate(() => window.__merges), 0);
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
  await page().click('#btn-sync');
  await waitFor(async () => (await statusText()) === 'Lỗi đồng bộ', { what: 'error status' });
  await waitFor(() => errors.some((e) => e.startsWith('[SYNC] Error:') && e.includes('Phiên hết hạn')), { what: 'console line' });
  assert.equal(await toastText(), '');
  const kept = await page().evaluate(() => ({ mark: localStorage.getItem('tv_last_sync'), dirty: localStorage.getItem('tv_dirty') }));
  assert.deepEqual(kept, { mark: '2026-02-01 00:00:00', dirty: '["n1"]' });
  assert.equal(readNotes(home).some((n) => n.id === 'never'), false);

  cloud.respond(() => ({ destroy: true }));
  await page().click('#btn-sync');
  await waitFor(async () => (await statusText()) === 'Ngoại tuyến', { what: 'offline status' });
  assert.equal(await toastText(), '');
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
  assert.equal(await toastText(), '');
  const minute = await page().evaluate(() => window.__intervals.filter((t) => t.delay === 60000).length);
  assert.equal(minute, 1);

  hold = new Promise((r) => (release = r));
  await page().evaluate(() => {
    window.__intervals.find((t) => t.delay === 60000).fn();
    Object.defineProperty(document, 'visibilityState', { value: 'visible', configurable: true });
    document.dispatchEvent(new Event('visibilitychange'));
  });
  await sleep(500);
  release();
  hold = null;
  await waitFor(async () => (await statusText()).startsWith('Lúc '), { what: 'done status' });
  assert.equal(cloud.syncRequests().length, 2);
  assert.equal(await toastText(), '');

  await page().evaluate(() => document.dispatchEvent(new Event('visibilitychange')));
  await waitFor(() => cloud.syncRequests().length === 3, { what: 'visibility run' });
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
  await waitFor(async () => (await toastText()) === '🗑️ Ghi chú đã được xóa.Hoàn tác', { what: 'deleted toast' });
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
  await waitFor(async () => (await toastText()) === '☁️ Chế độ Cloud Sync — Bắt đầu đồng bộ.', { what: 'cloud toast' });
  assert.equal(await page().$eval('#btn-sync', (b) => b.disabled), false);
  assert.equal(await page().$eval('#local-mode-badge-header', (b) => b.textContent), '☁️ Chế độ Cloud');
  await waitFor(() => cloud.syncRequests().length === 1, { what: 'run after the switch' });
  assert.equal(cloud.syncRequests()[0].body.last_sync_at, '2026-02-01 00:00:00');

  await save('#radio-local');
  await waitFor(async () => (await toastText()) === '🔒 Chế độ Local — Dữ liệu chỉ lưu trên máy.', { what: 'local toast' });
  assert.equal(await statusText(), 'Local Only');
  assert.equal(await page().$eval('#btn-sync', (b) => b.disabled), true);
  // The interval is stopped; a visibility change now ends at once, silently.
  const stopped = await page().evaluate(async () => {
    const { state } = await import('/state.js');
    return state.syncInterval;
  });
  assert.equal(stopped, null);
  await page().evaluate(() => document.dispatchEvent(new Event('visibilitychange')));
  await sleep(300);
  assert.equal(cloud.syncRequests().length, 1);

  await save('#radio-local');
  await waitFor(async () => (await toastText()) === '✅ Đã lưu cài đặt.', { what: 'unchanged toast' });
});
