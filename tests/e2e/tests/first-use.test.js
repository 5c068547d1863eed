// What a new user meets in the first minutes: the buttons of a new note, the toolbar at the
// smallest window, the export's folder, the settings dialog where it is needed.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import path from 'node:path';
import { startDisplay, makeHome, waitFor, x } from '../support/app.js';
import { noteRecord, seedNotes, launchReady } from '../support/notes.js';

let display;
let home;
let app;
const page = () => app.page;

before(async () => {
  display = await startDisplay();
  home = makeHome();
  seedNotes(home, [noteRecord('a', { title: 'Kế hoạch tuần', updated_at: '2026-12-01T08:00:00+00:00' })]);
  app = await launchReady(display, home);
});
after(async () => {
  await app?.stop();
  home?.remove();
  await display?.stop();
});

// Shown for the user: in the bar, or in the ⋯ menu when the bar has no room for it.
const offered = (id) =>
  page().$eval(`#${id}`, (el) => !el.classList.contains('hidden') && (el.offsetParent !== null || el.parentElement.id === 'toolbar-more-menu'));
const visible = (id) =>
  page().$eval(`#${id}`, (el) => !el.classList.contains('hidden') && el.offsetParent !== null && el.getClientRects().length > 0);
const openFirstNote = async () => {
  await page().evaluate(() => document.querySelector('#notes-list .note-item[data-id="a"] .note-item-title').click());
  await page().waitForFunction(() => document.getElementById('note-title').value === 'Kế hoạch tuần');
};

test('a new note has every button an opened one has', async () => {
  await page().evaluate(() => document.getElementById('btn-new-note').click());
  await page().waitForFunction(() => document.getElementById('editor-date').textContent.startsWith('Tạo lúc'));
  for (const id of ['btn-pin-note', 'btn-export-txt', 'btn-note-history', 'btn-delete-note']) {
    assert.equal(await offered(id), true, `${id} shown for the new note`);
  }
});

test('at the smallest window the toolbar fits: what does not moves into the ⋯ menu and still works', async () => {
  await openFirstNote();
  const id = await app.windowId();
  await x(display, 'xdotool', ['windowsize', id, '800', '560']);
  await waitFor(async () => (await page().evaluate(() => window.innerWidth)) === 800, { what: 'the window at 800 px' });
  await page().waitForFunction(() => !document.getElementById('btn-toolbar-more').classList.contains('hidden'));
  const fit = await page().evaluate(() => {
    const del = document.getElementById('btn-delete-note').getBoundingClientRect();
    const more = document.getElementById('btn-toolbar-more').getBoundingClientRect();
    const date = document.getElementById('editor-date');
    return { deleteRight: del.right, moreRight: more.right, width: window.innerWidth, dateCut: date.scrollWidth > date.clientWidth, date: date.textContent };
  });
  assert.ok(fit.deleteRight <= fit.width && fit.moreRight <= fit.width, JSON.stringify(fit));
  assert.equal(fit.dateCut, false, `the date line whole: ${fit.date}`);

  // The theme button, from the menu, still changes the theme; the menu closes.
  const theme = () => page().evaluate(() => document.documentElement.className);
  const before = await theme();
  await page().click('#btn-toolbar-more');
  assert.equal(await page().$eval('#btn-toolbar-more', (b) => b.getAttribute('aria-expanded')), 'true');
  assert.equal(await page().$eval('#btn-theme-toggle', (b) => b.parentElement.id), 'toolbar-more-menu');
  const label = await page().$eval('#btn-theme-toggle', (b) => getComputedStyle(b, '::after').content);
  assert.equal(label, JSON.stringify(await page().$eval('#btn-theme-toggle', (b) => b.title)), 'named in the menu');
  await page().click('#btn-theme-toggle');
  assert.notEqual(await theme(), before);
  assert.equal(await visible('toolbar-more-menu'), false);
  await page().click('#btn-toolbar-more');
  await page().keyboard.press('Escape');
  assert.equal(await visible('toolbar-more-menu'), false);
  assert.equal(await page().evaluate(() => document.activeElement.id), 'btn-toolbar-more');

  // With room again, every button is back in the bar and the menu's button goes.
  await x(display, 'xdotool', ['windowsize', id, '1400', '700']);
  await page().waitForFunction(() => document.getElementById('btn-toolbar-more').classList.contains('hidden'));
  assert.equal(await page().$eval('#btn-theme-toggle', (b) => b.parentElement.id), 'toolbar-right');
});

test('after an export the toast names the folder and opens it', async () => {
  await openFirstNote();
  await page().click('#btn-export-txt');
  // Its button takes clicks once the toast is shown (on the next frame), and is still once the slide is over.
  await page().waitForFunction(() => {
    const toast = document.getElementById('toast');
    return toast.classList.contains('show') && toast.getAnimations().length === 0 && document.getElementById('btn-toast-open-folder');
  });
  const documents = path.join(home.home, 'Documents');
  const text = await page().$eval('#toast', (t) => t.textContent);
  assert.ok(text.includes('Kế hoạch tuần') && text.includes(documents), text);
  await page().click('#btn-toast-open-folder');
  await waitFor(() => home.openedLinks().some((link) => decodeURI(link) === `file://${documents}`), { what: 'the folder opened' });
});

test('the settings dialog opens at its top, and at the AI key when the chat needs one', async () => {
  const card = () => page().$eval('#modal-ai-settings .modal-card', (c) => c.scrollTop);
  const open = () => page().waitForFunction(() => document.getElementById('modal-ai-settings').classList.contains('show'));
  await page().click('#btn-ai-settings');
  await open();
  await page().$eval('#modal-ai-settings .modal-card', (c) => (c.scrollTop = c.scrollHeight));
  await page().click('#btn-close-ai-settings');
  await page().click('#btn-ai-settings');
  await open();
  assert.equal(await card(), 0);
  await page().click('#btn-close-ai-settings');

  // The chat without a key: the dialog opens at the key field, focused, and the warning shows above it.
  await page().click('#btn-toggle-ai');
  await page().waitForSelector('#ai-prompt-input', { visible: true });
  await page().type('#ai-prompt-input', 'Xin chào');
  await page().keyboard.press('Enter');
  await open();
  await page().waitForFunction(() => document.activeElement?.id === 'ai-apikey');
  // The toast slides in on the next frame.
  await page().waitForFunction(() => document.getElementById('toast').classList.contains('show'));
  const seen = await page().evaluate(() => {
    const field = document.getElementById('ai-apikey').getBoundingClientRect();
    const card = document.querySelector('#modal-ai-settings .modal-card').getBoundingClientRect();
    const toastEl = document.getElementById('toast');
    const modal = document.getElementById('modal-ai-settings');
    // Both hang from the body; the toast lets clicks through, so its stacking is compared directly.
    const above = toastEl.parentElement === modal.parentElement && Number(getComputedStyle(toastEl).zIndex) > Number(getComputedStyle(modal).zIndex);
    return {
      fieldInCard: field.top >= card.top && field.bottom <= card.bottom,
      toastOnTop: above,
      toast: `${toastEl.textContent} [${toastEl.className}; ${toastEl.parentElement.tagName}/${modal.parentElement.tagName}; ${getComputedStyle(toastEl).zIndex}/${getComputedStyle(modal).zIndex}]`,
    };
  });
  assert.equal(seen.fieldInCard, true);
  assert.equal(seen.toastOnTop, true, `the toast ${seen.toast} is not hidden behind the dialog`);
  await page().click('#btn-close-ai-settings');
});
