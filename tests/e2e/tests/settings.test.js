// The settings dialog through the real app: the AI configuration's working copy, keys kept in the
// system's credential store (a throwaway Secret Service under test), the older stored form.
import { test, before, after, afterEach } from 'node:test';
import assert from 'node:assert/strict';
import { startDisplay, makeHome, launchApp, waitFor, watchToasts, toastsShown } from '../support/app.js';

const PROVIDERS = ['groq', 'gemini', 'openrouter', 'openai'];
const haveSecretService = Boolean(process.env.TOVALNEX_TEST_SECRET_SERVICE && process.env.DBUS_SESSION_BUS_ADDRESS);
const skip = haveSecretService ? false : 'needs the throwaway Secret Service of scripts/with-secret-service.sh';

let display;
let home;
let app;
const page = () => app.page;

const call = (command, args) => app.call(command, args);
const pageReady = () => app.ready();

before(async () => {
  display = await startDisplay();
  home = makeHome();
  app = await launchApp(display, home);
  // Every test starts on a page of its own (resetPage): toasts are watched from its load on.
  await page().evaluateOnNewDocument(watchToasts);
  await pageReady();
});

after(async () => {
  await app?.stop();
  await display?.stop();
  home?.remove();
});

afterEach(async () => {
  if (!haveSecretService) return;
  for (const p of PROVIDERS) await call('secret_delete', { name: `ai_key_${p}` });
});

async function resetPage(storage = {}) {
  await page().evaluate((storage) => {
    for (const key of Object.keys(localStorage)) if (key.startsWith('tv_')) localStorage.removeItem(key);
    for (const [key, value] of Object.entries(storage)) localStorage.setItem(key, value);
  }, storage);
  await page().reload({ waitUntil: 'load' });
  await pageReady();
}

const storedConfig = () => page().evaluate(() => JSON.parse(localStorage.getItem('tv_ai_config')));
// Every value local storage holds, to look for a key in.
const allStorage = () => page().evaluate(() => Object.values(localStorage).join('\n'));
const isOpen = () => page().$eval('#modal-ai-settings', (el) => el.classList.contains('show'));
const form = () =>
  page().evaluate(() => ({
    provider: document.getElementById('ai-provider').value,
    key: document.getElementById('ai-apikey').value,
    model: document.getElementById('ai-model').value,
    keyType: document.getElementById('ai-apikey').type,
  }));
const toastShown = (text) => waitFor(async () => (await toastsShown(page())).some((t) => t.text === text), { what: `toast ${text}` });

async function openDialog() {
  await page().click('#btn-ai-settings');
  await waitFor(isOpen, { what: 'dialog open' });
}

async function typeInto(selector, text) {
  await page().$eval(selector, (el) => (el.value = ''));
  await page().type(selector, text);
}

const emptyKeys = () => Object.fromEntries(PROVIDERS.map((p) => [p, { apikey: '', model: '' }]));

test('an older flat record is converted at start, its key moved into the credential store', { skip }, async () => {
  await resetPage({ tv_ai_config: JSON.stringify({ provider: 'openai', apikey: 'sk-flat-123', model: '' }) });
  await waitFor(async () => (await storedConfig()).keys, { what: 'converted record' });
  await waitFor(async () => !(await allStorage()).includes('sk-flat-123'), { what: 'key out of local storage' });
  assert.deepEqual(await storedConfig(), { provider: 'openai', keys: emptyKeys() });
  assert.equal(await call('secret_get', { name: 'ai_key_openai' }), 'sk-flat-123');
  await openDialog();
  assert.deepEqual(await form(), { provider: 'openai', key: 'sk-flat-123', model: '', keyType: 'password' });

  // Unreadable records give the dialog's default and are left as they are.
  for (const text of ['not json', 'null']) {
    await resetPage({ tv_ai_config: text });
    await openDialog();
    assert.deepEqual(await form(), { provider: 'gemini', key: '', model: '', keyType: 'password' });
    assert.equal(await page().evaluate(() => localStorage.getItem('tv_ai_config')), text);
  }
});

test('the working copy keeps each provider input across switches; saving stores every key, closing none', { skip }, async () => {
  await resetPage();
  await openDialog();
  assert.deepEqual(await form(), { provider: 'gemini', key: '', model: '', keyType: 'password' });
  await page().select('#ai-provider', 'groq');
  await typeInto('#ai-apikey', '  gsk-one  ');
  await typeInto('#ai-model', 'llama-x');
  await page().select('#ai-provider', 'gemini');
  assert.deepEqual(await form(), { provider: 'gemini', key: '', model: '', keyType: 'password' });
  await typeInto('#ai-apikey', 'AIza-two');
  await page().select('#ai-provider', 'groq');
  assert.deepEqual(await form(), { provider: 'groq', key: 'gsk-one', model: 'llama-x', keyType: 'password' });
  await page().click('#btn-save-ai-settings');
  await toastShown('✅ Đã lưu cài đặt.');
  assert.equal(await isOpen(), false);
  await waitFor(async () => (await call('secret_get', { name: 'ai_key_gemini' })) === 'AIza-two', { what: 'gemini key stored' });
  assert.equal(await call('secret_get', { name: 'ai_key_groq' }), 'gsk-one');
  const expected = emptyKeys();
  expected.groq.model = 'llama-x';
  assert.deepEqual(await storedConfig(), { provider: 'groq', keys: expected });
  assert.equal(/gsk-one|AIza-two/.test(await allStorage()), false);

  // Typed and closed (button or backdrop): the next opening shows what is stored.
  for (const close of ['#btn-close-ai-settings', '#ai-settings-overlay']) {
    await openDialog();
    await typeInto('#ai-apikey', 'typed-not-saved');
    if (close === '#ai-settings-overlay') await page().mouse.click(5, 300);
    else await page().click(close);
    await waitFor(async () => !(await isOpen()), { what: 'dialog closed' });
    await openDialog();
    assert.equal((await form()).key, 'gsk-one');
    await page().click('#btn-close-ai-settings');
  }
  assert.equal(await call('secret_get', { name: 'ai_key_groq' }), 'gsk-one');

  // Escape leaves it open; the eye button shows and hides the key. The clicks' effects prove the
  // key before them was handled.
  await openDialog();
  await page().keyboard.press('Escape');
  await page().click('#btn-toggle-apikey');
  assert.equal((await form()).keyType, 'text');
  await page().click('#btn-toggle-apikey');
  assert.equal((await form()).keyType, 'password');
  assert.equal(await isOpen(), true);

  // An emptied key is removed from the store.
  await typeInto('#ai-apikey', ' ');
  await page().click('#btn-save-ai-settings');
  await waitFor(async () => (await call('secret_get', { name: 'ai_key_groq' })) === null, { what: 'groq key removed' });
});

test('the storage cards follow the radios before saving, and the dialog opens on the current mode', { skip }, async () => {
  await resetPage({ tv_storage_mode: 'cloud', tv_last_sync: '2026-01-01 00:00:00' });
  await openDialog();
  const cards = () =>
    page().evaluate(() => ({
      local: document.getElementById('storage-opt-local').classList.contains('selected'),
      cloud: document.getElementById('storage-opt-cloud').classList.contains('selected'),
      radio: document.getElementById('radio-cloud').checked,
    }));
  assert.deepEqual(await cards(), { local: false, cloud: true, radio: true });
  await page().click('#storage-opt-local');
  assert.deepEqual(await cards(), { local: true, cloud: false, radio: false });
  await page().click('#btn-close-ai-settings');
  await openDialog();
  assert.deepEqual(await cards(), { local: false, cloud: true, radio: true });
  await page().click('#btn-close-ai-settings');
});

test('keys survive a restart and never reach local storage', { skip }, async () => {
  await resetPage();
  await openDialog();
  await page().select('#ai-provider', 'openrouter');
  await typeInto('#ai-apikey', 'sk-or-restart');
  await page().click('#btn-save-ai-settings');
  await waitFor(async () => (await call('secret_get', { name: 'ai_key_openrouter' })) === 'sk-or-restart', { what: 'key stored' });

  app.invoke('exit_app').catch(() => {});
  assert.deepEqual(await app.exited, { code: 0, signal: null });
  app = await launchApp(display, home);
  await pageReady();
  await openDialog();
  assert.deepEqual(await form(), { provider: 'openrouter', key: 'sk-or-restart', model: '', keyType: 'password' });
  assert.equal((await allStorage()).includes('sk-or-restart'), false);
  await page().click('#btn-close-ai-settings');
});

test('without a credential store a key is refused clearly, used for the session, and never stored in clear', async () => {
  const otherHome = makeHome();
  const lone = await launchApp(display, otherHome, { env: { DBUS_SESSION_BUS_ADDRESS: 'unix:path=/nonexistent/tovalnex-no-bus' } });
  try {
    await lone.ready();
    await lone.page.click('#btn-ai-settings');
    await lone.page.waitForFunction(() => document.getElementById('modal-ai-settings').classList.contains('show'));
    await lone.page.type('#ai-apikey', 'sk-session-only');
    await lone.page.click('#btn-save-ai-settings');
    await waitFor(
      async () => (await lone.page.$eval('#toast', (el) => el.textContent)).startsWith('❌ Không lưu được API Key vào kho khóa của hệ thống'),
      { what: 'refusal toast' },
    );
    const toast = await lone.page.$eval('#toast', (el) => el.textContent);
    assert.equal(toast.includes('sk-session-only'), false);
    assert.equal((await lone.page.evaluate(() => Object.values(localStorage).join('\n'))).includes('sk-session-only'), false);
    // Still there for this session.
    await lone.page.click('#btn-ai-settings');
    await lone.page.waitForFunction(() => document.getElementById('ai-apikey').value === 'sk-session-only');
  } finally {
    await lone.stop();
    otherHome.remove();
  }
});

test('the sync server section: an address and a token of one\'s own, kept across a restart, and signing out', { skip }, async () => {
  const { startCloud } = await import('../support/cloud.js');
  const cloud = await startCloud();
  const ownHome = makeHome();
  // No address from the environment: the dialog decides.
  const start = () => launchApp(display, ownHome, { env: { TOVALNEX_API_BASE: '' } });
  let own = await start();
  const ready = () => own.ready();
  const status = () => own.page.$eval('#cloud-server-status', (el) => el.textContent);
  const open = async () => {
    await own.page.click('#btn-ai-settings');
    await own.page.waitForFunction(() => document.getElementById('modal-ai-settings').classList.contains('show'));
    await waitFor(async () => (await status()) !== '', { what: 'server status' });
  };
  try {
    await ready();
    await own.page.evaluate(() => {
      localStorage.setItem('tv_storage_mode', 'cloud');
      localStorage.setItem('tv_last_sync', '2026-01-01 00:00:00');
    });
    await open();
    assert.match(await status(), /^Đang dùng: https:\/\/.*\/api · chưa đăng nhập$/);

    // A bad address is refused and changes nothing.
    await own.page.type('#cloud-server-url', 'ftp://example.com/api');
    await own.page.click('#btn-cloud-connect');
    await waitFor(async () => (await status()).startsWith('❌ Địa chỉ máy chủ không hợp lệ'), { what: 'refusal' });

    await own.page.$eval('#cloud-server-url', (el) => (el.value = ''));
    await own.page.type('#cloud-server-url', cloud.base);
    await own.page.type('#cloud-server-token', 'tok-from-dialog');
    await own.page.click('#btn-cloud-connect');
    await waitFor(async () => (await status()) === `Đang dùng: ${cloud.base} · đã đăng nhập`, { what: 'signed in' });
    assert.equal(await own.page.$eval('#cloud-server-token', (el) => el.value), '');
    // A new server: its first run asks for everything.
    await waitFor(() => cloud.syncRequests().length >= 1, { what: 'run against the new server' });
    const [first] = cloud.syncRequests();
    assert.equal(first.body.session_token, 'tok-from-dialog');
    assert.equal(first.body.last_sync_at, '1970-01-01 00:00:00');
    assert.equal((await own.page.evaluate(() => Object.values(localStorage).join('\n'))).includes('tok-from-dialog'), false);

    const beforeRestart = cloud.syncRequests().length;
    own.invoke('exit_app').catch(() => {});
    await own.exited;
    own = await start();
    await ready();
    // The start's own run ends before signing out: begun before it, it would carry the token, and
    // a click meanwhile would be dropped.
    await waitFor(() => cloud.syncRequests().length > beforeRestart, { what: 'run of the start' });
    await waitFor(async () => (await own.page.$eval('#sync-status-text', (el) => el.textContent)).startsWith('Lúc '), {
      what: "the start's run ended",
    });
    await open();
    assert.equal(await status(), `Đang dùng: ${cloud.base} · đã đăng nhập`);
    assert.equal(await own.page.$eval('#cloud-server-url', (el) => el.value), cloud.base);

    await own.page.click('#btn-cloud-sign-out');
    await waitFor(async () => (await status()) === `Đang dùng: ${cloud.base} · chưa đăng nhập`, { what: 'signed out' });
    await own.page.click('#btn-close-ai-settings');
    const before = cloud.syncRequests().length;
    await own.page.evaluate(() => document.getElementById('btn-sync').click());
    await waitFor(() => cloud.syncRequests().length > before, { what: 'run after signing out' });
    assert.equal('session_token' in cloud.syncRequests().at(-1).body, false);
  } finally {
    // The test run's keyring is shared by every test: leave no sign-in behind.
    await own.invoke('secret_delete', { name: 'session_token' }).catch(() => {});
    await own.stop();
    await cloud.stop();
    ownHome.remove();
  }
});
