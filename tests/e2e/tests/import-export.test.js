// Moving notes in and out as a user does it, through the "Nhập / Xuất" dialog: Markdown files, a
// Google Keep Takeout folder, an Evernote export and a zip picked in the file dialog; duplicates and
// failures in the summary; every note exported as a Markdown archive and the open note as
// Markdown, HTML and PDF; the dialog by keyboard and in the three themes.
import { describe, it, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { createHash } from 'node:crypto';
import { existsSync, mkdirSync, mkdtempSync, readFileSync, readdirSync, rmSync, utimesSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { startDisplay, makeHome, launchApp, geometry, run, tagTimerCallbacks, waitFor, x } from '../support/app.js';
import { noteRecord, readNotes, seedNotes } from '../support/notes.js';

// One red pixel.
const PIXEL = Buffer.from('iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8DwHwAFBQIAX8jx0gAAAABJRU5ErkJggg==', 'base64');
const KEEP_EDITED_USEC = 1709287200000000; // 2024-03-01T10:00:00Z

// Small hand-made exports of the apps people move from, written fresh for each run.
function makeFixtures() {
  const root = mkdtempSync(path.join(tmpdir(), 'tovalnex-import-'));
  const put = (relative, content) => {
    const file = path.join(root, relative);
    mkdirSync(path.dirname(file), { recursive: true });
    writeFileSync(file, content);
    return file;
  };
  // A folder of Markdown: front matter with a relative image, and a plain file titled by its heading.
  put('markdown/ke-hoach.md', [
    '---',
    'title: "Kế hoạch quý"',
    'created: 2024-01-02T03:04:05Z',
    'updated: 2024-02-03T04:05:06Z',
    'pinned: true',
    '---',
    '',
    '## Mục tiêu',
    '',
    'Viết **báo cáo** và *đọc sách*.',
    '',
    '- [x] Xong việc một',
    '- [ ] Việc hai',
    '',
    '![sơ đồ](images/so-do.png)',
    '',
  ].join('\n'));
  put('markdown/images/so-do.png', PIXEL);
  const plain = put('markdown/ghi-chu-thuong.md', '# Ghi chú thường\n\nChỉ có chữ thôi.\n');
  utimesSync(plain, new Date('2023-05-06T07:08:09Z'), new Date('2023-05-06T07:08:09Z'));

  // Google Keep Takeout: a note with a checklist and an attached image, a trashed note, and the
  // HTML twin Takeout writes beside each note.
  put('Takeout/Keep/Mua sắm.json', JSON.stringify({
    title: 'Mua sắm',
    textContent: '',
    listContent: [{ text: 'Sữa', isChecked: false }, { text: 'Trứng', isChecked: true }],
    isPinned: false,
    isTrashed: false,
    isArchived: false,
    userEditedTimestampUsec: KEEP_EDITED_USEC,
    createdTimestampUsec: KEEP_EDITED_USEC,
    attachments: [{ filePath: 'anh-cho.png', mimetype: 'image/png' }],
  }));
  put('Takeout/Keep/anh-cho.png', PIXEL);
  put('Takeout/Keep/Mua sắm.html', '<html><body>Mua sắm</body></html>');
  put('Takeout/Keep/Đã bỏ.json', JSON.stringify({
    title: 'Đã bỏ',
    textContent: 'Ghi chú trong thùng rác của Keep',
    isPinned: false,
    isTrashed: true,
    isArchived: false,
    userEditedTimestampUsec: KEEP_EDITED_USEC,
  }));

  // Evernote: an image resource matched by its hash, and checkboxes.
  const hash = createHash('md5').update(PIXEL).digest('hex');
  const enml = `<?xml version="1.0" encoding="UTF-8"?><!DOCTYPE en-note SYSTEM "http://xml.evernote.com/pub/enml2.dtd"><en-note><div>Chuyến đi Đà Lạt</div><div><en-todo checked="true"/>Đặt vé</div><div><en-todo checked="false"/>Đặt phòng</div><en-media type="image/png" hash="${hash}"/></en-note>`;
  const enex = put('evernote/du-lich.enex', [
    '<?xml version="1.0" encoding="UTF-8"?>',
    '<!DOCTYPE en-export SYSTEM "http://xml.evernote.com/pub/evernote-export3.dtd">',
    '<en-export export-date="20240301T100000Z" application="Evernote">',
    '<note><title>Du lịch</title>',
    `<content><![CDATA[${enml}]]></content>`,
    '<created>20240110T080000Z</created><updated>20240111T090000Z</updated>',
    `<resource><data encoding="base64">${PIXEL.toString('base64')}</data><mime>image/png</mime></resource>`,
    '</note></en-export>',
  ].join('\n'));
  const broken = put('evernote/hong.enex', 'đây không phải XML <<<');

  // A zip holding one Markdown note.
  const zipped = put('to-zip/Ghi chú nén.md', '# Ghi chú nén\n\nTừ một tệp zip.\n');
  return {
    root,
    markdown: path.join(root, 'markdown'),
    keep: path.join(root, 'Takeout'),
    enex,
    broken,
    zipped,
    zip: path.join(root, 'ghi-chu.zip'),
    remove: () => rmSync(root, { recursive: true, force: true }),
  };
}

// The file dialog answers what the test put in window.__pickPaths (and records each question);
// while that is unset, the real command runs. window.__intercept, when set, may answer any command
// itself. Installed before the page's script takes invoke.
function answerFileDialog() {
  const wrap = (real) => (command, args) => {
    const answered = window.__intercept?.(command, args, real);
    if (answered) return answered;
    if (command !== 'pick_import_paths' || !Array.isArray(window.__pickPaths)) return real(command, args);
    (window.__picks ??= []).push(args);
    return Promise.resolve(window.__pickPaths);
  };
  const shell = (window.__TOVALNEX__ ??= {});
  if (typeof shell.invoke === 'function') {
    window.__realInvoke = shell.invoke;
    shell.invoke = wrap(shell.invoke);
    return;
  }
  let wrapped = null;
  Object.defineProperty(shell, 'invoke', {
    configurable: true,
    enumerable: true,
    get: () => wrapped,
    set: (fn) => {
      window.__realInvoke = fn;
      wrapped = wrap(fn);
    },
  });
}

let display;
let fixtures;
before(async () => {
  display = await startDisplay();
  fixtures = makeFixtures();
  await run('zip', ['-j', '-q', fixtures.zip, fixtures.zipped]);
});
after(async () => {
  await display?.stop();
  fixtures?.remove();
});

// One app over a fresh home seeded with `notes`, its file dialog answered by the test.
async function withApp(notes, body) {
  const home = makeHome();
  if (notes) seedNotes(home, notes);
  const app = await launchApp(display, home);
  try {
    await app.page.evaluateOnNewDocument(answerFileDialog);
    await app.page.reload({ waitUntil: 'load' });
    await app.ready();
    await body(app, home);
  } finally {
    await app.stop();
    home.remove();
  }
}

const isShown = (app, id) => app.page.$eval(`#${id}`, (el) => !el.classList.contains('hidden') && el.getClientRects().length > 0);
const activeId = (app) => app.page.evaluate(() => document.activeElement?.id ?? '');
const listTitles = (app) => app.page.$$eval('#notes-list .note-item .note-item-title', (items) => items.map((i) => i.textContent));
const toast = (app) =>
  app.page.$eval('#toast', (el) =>
    el.classList.contains('show') ? { message: el.firstChild?.textContent ?? '', action: el.querySelector('button')?.textContent ?? null } : null,
  );
// The toast of an earlier step put away, so that the next one is not mistaken for it.
const clearToast = (app) => app.page.evaluate(() => document.getElementById('toast').classList.remove('show'));
const waitForToast = (app, test, what) =>
  waitFor(async () => {
    const shown = await toast(app);
    return shown && test(shown.message) ? shown : null;
  }, { timeout: 30000, what });

async function openDialog(app) {
  if (await isShown(app, 'import-export-modal')) return;
  await app.page.click('#btn-import-export');
  await waitFor(() => isShown(app, 'import-export-modal'), { what: 'import/export dialog' });
}

// Picks `paths` in the (answered) file dialog and waits for the summary toast.
async function importPicked(app, paths, { folder = false } = {}) {
  await app.page.evaluate((p) => (window.__pickPaths = p), paths);
  await openDialog(app);
  await clearToast(app);
  await app.page.click(folder ? '#btn-import-folder' : '#btn-import-files');
  const shown = await waitForToast(app, (m) => m.startsWith('📥'), 'import summary');
  await app.page.evaluate(() => (window.__pickPaths = undefined));
  return shown.message;
}

async function openNoteTitled(app, title) {
  await app.page.evaluate((t) => {
    const item = [...document.querySelectorAll('#notes-list .note-item')].find((i) => i.querySelector('.note-item-title').textContent === t);
    item.click();
  }, title);
  await waitFor(async () => (await app.page.$eval('#note-title', (el) => el.value)) === title, { what: `note "${title}" open` });
}

// The open note's body: its text, markup and whether each image has loaded.
const openBody = (app) =>
  app.page.$eval('#note-body', (body) => ({
    text: body.textContent,
    html: body.innerHTML,
    images: [...body.querySelectorAll('img')].map((img) => img.complete && img.naturalWidth > 0),
  }));
const waitForImages = (app, count) =>
  waitFor(async () => {
    const { images } = await openBody(app);
    return images.length === count && images.every(Boolean);
  }, { what: `${count} image(s) shown` });

describe('import', () => {
  it('brings in Markdown, a Keep Takeout, an Evernote export and a zip, with formatting and images, and marks them for sync', async () => {
    await withApp([noteRecord('own', { title: 'Ghi chú có sẵn', updated_at: '2026-01-01T00:00:00+00:00' })], async (app, home) => {
      const summary = await importPicked(app, [fixtures.markdown, fixtures.keep, fixtures.enex, fixtures.zip]);
      // Markdown 2, Keep 1 (its trashed note skipped, its image and HTML twin neither skipped nor
      // failed), ENEX 1, zip 1.
      assert.equal(summary, '📥 Đã nhập 5 ghi chú · bỏ qua 1');
      assert.deepEqual(await app.page.evaluate(() => window.__picks), [{ folder: false }]);
      assert.equal(await isShown(app, 'import-export-modal'), false);
      const titles = await listTitles(app);
      for (const title of ['Kế hoạch quý', 'Ghi chú thường', 'Mua sắm', 'Du lịch', 'Ghi chú nén', 'Ghi chú có sẵn']) {
        assert.ok(titles.includes(title), `${title} in ${titles}`);
      }
      assert.equal(titles.includes('Đã bỏ'), false);
      // Pinned by its front matter: first in the list.
      assert.equal(titles[0], 'Kế hoạch quý');

      const stored = readNotes(home).filter((n) => n.id !== 'own');
      assert.equal(stored.length, 5);
      const byTitle = Object.fromEntries(stored.map((n) => [n.title, n]));
      assert.equal(byTitle['Kế hoạch quý'].is_pinned, true);
      assert.match(byTitle['Kế hoạch quý'].created_at, /^2024-01-02T03:04:05/);
      assert.match(byTitle['Ghi chú thường'].updated_at, /^2023-05-06T07:08:09/);
      assert.match(byTitle['Mua sắm'].updated_at, /^2024-03-01T10:00:00/);
      assert.match(byTitle['Du lịch'].created_at, /^2024-01-10T08:00:00/);
      // Marked dirty the way a local change is, so that the next sync carries them.
      const dirty = await app.page.evaluate(() => JSON.parse(localStorage.getItem('tv_dirty') ?? '[]'));
      assert.deepEqual([...dirty].sort(), stored.map((n) => n.id).sort());

      await openNoteTitled(app, 'Kế hoạch quý');
      await waitForImages(app, 1);
      const plan = await openBody(app);
      assert.match(plan.html, /<h2>Mục tiêu<\/h2>/);
      assert.match(plan.html, /<(b|strong)>báo cáo<\/(b|strong)>/);
      assert.match(plan.html, /<(i|em)>đọc sách<\/(i|em)>/);
      assert.ok(plan.text.includes('☑') && plan.text.includes('☐'), plan.text);

      await openNoteTitled(app, 'Mua sắm');
      await waitForImages(app, 1);
      const keep = await openBody(app);
      assert.match(keep.text, /☐\s*Sữa/);
      assert.match(keep.text, /☑\s*Trứng/);

      await openNoteTitled(app, 'Du lịch');
      await waitForImages(app, 1);
      const trip = await openBody(app);
      assert.ok(trip.text.includes('Chuyến đi Đà Lạt'), trip.text);
      assert.match(trip.text, /☑\s*Đặt vé/);
      assert.match(trip.text, /☐\s*Đặt phòng/);
      // Imported images are files of the images folder, as pasted ones are.
      const images = path.join(home.appData, 'images');
      assert.ok(existsSync(images) && readdirSync(images).length >= 3, 'image files stored');
      assert.equal(readNotes(home).filter((n) => /<script|onerror/i.test(n.content)).length, 0);
    });
  });

  it('skips what an earlier import brought, names a failing file and why, and keeps the rest', async () => {
    await withApp(null, async (app, home) => {
      assert.equal(await importPicked(app, [fixtures.markdown], { folder: true }), '📥 Đã nhập 2 ghi chú');
      assert.deepEqual(await app.page.evaluate(() => window.__picks), [{ folder: true }]);
      const before = readNotes(home);
      const again = await importPicked(app, [fixtures.markdown, fixtures.broken, fixtures.zip]);
      assert.match(again, /^📥 Đã nhập 1 ghi chú · bỏ qua 2 · lỗi 1: hong\.enex: \S/);
      const after = readNotes(home);
      assert.equal(after.length, before.length + 1);
      for (const note of before) assert.deepEqual(after.find((n) => n.id === note.id), note);
      assert.ok((await listTitles(app)).includes('Ghi chú nén'));
    });
  });

  it('shows the progress while the core works and leaves the page free; a cancelled pick does nothing', async () => {
    await withApp([noteRecord('n', { title: 'Đang viết' })], async (app) => {
      // Cancelled: no import asked for, no toast.
      await app.page.evaluate(() => {
        window.__pickPaths = [];
        window.__imports = 0;
        window.__intercept = (command) => {
          if (command === 'import_notes') window.__imports += 1;
          return null;
        };
      });
      await openDialog(app);
      await app.page.click('#btn-import-files');
      // The empty answer is taken in the task that gave it; a toast would show on the frame after.
      await waitFor(() => app.page.evaluate(() => window.__picks?.length === 1), { what: 'the pick answered' });
      await app.page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
      assert.equal(await toast(app), null);
      assert.equal(await isShown(app, 'import-export-progress'), false);
      assert.equal(await app.page.evaluate(() => window.__imports), 0);

      // An import held back by the test: the bar shows the core's count, typing goes on.
      await app.page.evaluate((p) => {
        window.__pickPaths = p;
        let release;
        const held = new Promise((r) => (release = r));
        window.__release = () => release();
        window.__polls = [];
        window.__intercept = (command, args, real) => {
          if (command === 'get_transfer_progress') {
            window.__polls.push(window.__timerOf);
            return Promise.resolve({ running: true, kind: 'import', done: 3, total: 8 });
          }
          if (command === 'import_notes') return held.then(() => real(command, args));
          return null;
        };
      }, [fixtures.zip]);
      await app.page.evaluate(tagTimerCallbacks);
      await openDialog(app);
      await app.page.click('#btn-import-files');
      await waitFor(() => app.page.$eval('#import-export-progress-text', (el) => el.textContent === 'Đang nhập 3 / 8'), { what: 'progress count' });
      assert.equal(await isShown(app, 'import-export-progress'), true);
      assert.deepEqual(
        await app.page.$eval('#import-export-progress', (el) => [el.getAttribute('role'), el.getAttribute('aria-valuenow'), el.getAttribute('aria-valuemax')]),
        ['progressbar', '3', '8'],
      );
      assert.equal(await app.page.$eval('#btn-export-all-md', (b) => b.disabled), true);
      // The core is asked again and again, each question from a timer's step set after the last
      // answer: never two close together, whatever the machine's speed.
      const polls = await app.page.evaluate(() => window.__polls.length);
      const timers = await waitFor(async () => {
        const all = await app.page.evaluate(() => window.__polls);
        return all.length >= polls + 3 ? all : null;
      }, { what: 'three more polls' });
      assert.ok(timers.every((ms) => ms >= 150), `the timers the polls came from: ${timers.join(', ')}`);
      // The page answers meanwhile: the dialog closes and the note takes typing.
      await app.page.keyboard.press('Escape');
      await app.page.click('#note-body');
      await app.page.keyboard.type(' thêm');
      assert.match(await app.page.$eval('#note-body', (b) => b.textContent), /thêm$/);
      await app.page.evaluate(() => window.__release());
      assert.equal((await waitForToast(app, (m) => m.startsWith('📥'), 'summary')).message, '📥 Đã nhập 1 ghi chú');
      // Nothing to wait for that a further poll would come before: three of its steps, and none.
      const after = await app.page.evaluate(() => window.__polls.length);
      await new Promise((r) => setTimeout(r, 600));
      assert.equal(await app.page.evaluate(() => window.__polls.length), after, 'polling stopped');
      assert.equal(await isShown(app, 'import-export-progress'), false);
    });
  });
});

describe('export', () => {
  const PLAN_BODY = '<h2>Việc chính</h2><p>Họp lúc <b>9 giờ</b>, đọc <i>báo cáo</i>.</p><ul><li>Mua sữa</li></ul>';
  const notes = () => [
    noteRecord('plan', { title: 'Kế hoạch tuần', content: PLAN_BODY, is_pinned: true, updated_at: '2026-03-02T08:00:00+00:00' }),
    noteRecord('old', { title: 'Ghi chú cũ', content: '<p>2024. không phải danh sách</p>', updated_at: '2026-03-01T08:00:00+00:00' }),
  ];

  // Clicks `button` in the dialog and waits for the toast that names the saved file; answers the
  // file's full path read from the toast.
  async function exportBy(app, home, button) {
    await openDialog(app);
    await clearToast(app);
    await app.page.click(`#${button}`);
    const shown = await waitForToast(app, (m) => m.startsWith('💾 Đã lưu: '), `${button} toast`);
    const documents = path.join(home.home, 'Documents');
    assert.equal(shown.action, 'Mở thư mục');
    const name = shown.message.slice('💾 Đã lưu: '.length).split(` vào thư mục ${documents}`)[0];
    assert.ok(shown.message.endsWith(`vào thư mục ${documents}`), shown.message);
    return path.join(documents, name);
  }

  it('every note as one Markdown archive in Documents, never over an earlier one', async () => {
    await withApp(notes(), async (app, home) => {
      const zip = await exportBy(app, home, 'btn-export-all-md');
      assert.match(path.basename(zip), /^Tovalnex-\d{4}-\d\d-\d\d\.zip$/);
      const entries = (await run('unzip', ['-Z1', zip])).stdout.split('\n').filter(Boolean);
      const markdown = entries.filter((e) => e.endsWith('.md'));
      assert.equal(markdown.length, 2, entries.join(', '));
      const plan = (await run('unzip', ['-p', zip, markdown.find((e) => e.includes('Kế hoạch tuần'))])).stdout;
      assert.match(plan, /^---\n(.*\n)*title: "?Kế hoạch tuần"?\n/);
      assert.match(plan, /\nid: "?plan"?\n/);
      assert.match(plan, /\npinned: true\n/);
      assert.match(plan, /## Việc chính/);
      assert.match(plan, /\*\*9 giờ\*\*/);
      const old = (await run('unzip', ['-p', zip, markdown.find((e) => e.includes('Ghi chú cũ'))])).stdout;
      assert.match(old, /2024\\\. không phải danh sách/);

      const second = await exportBy(app, home, 'btn-export-all-md');
      assert.notEqual(second, zip);
      assert.ok(existsSync(zip) && existsSync(second));
      // Its button takes clicks once the toast's slide is over.
      await app.page.waitForFunction(() => document.getElementById('toast').getAnimations().length === 0);
      await app.page.click('#btn-toast-open-folder');
      const documents = path.join(home.home, 'Documents');
      await waitFor(() => home.openedLinks().some((link) => decodeURI(link) === `file://${documents}`), { what: 'the folder opened' });
    });
  });

  it('the open note as Markdown, HTML and PDF, its unsaved words included', async () => {
    await withApp(notes(), async (app, home) => {
      await waitFor(async () => (await app.page.$eval('#note-title', (el) => el.value)) === 'Kế hoạch tuần', { what: 'open' });
      await app.page.click('#note-body');
      await app.page.keyboard.down('Control');
      await app.page.keyboard.press('End');
      await app.page.keyboard.up('Control');
      await app.page.keyboard.type(' Chưa lưu');

      const md = await exportBy(app, home, 'btn-export-note-md');
      assert.match(path.basename(md), /\.md$/);
      const text = readFileSync(md, 'utf8');
      assert.match(text, /## Việc chính/);
      assert.match(text, /Chưa lưu/);
      assert.match(readNotes(home).find((n) => n.id === 'plan').content, /Chưa lưu/);

      const html = await exportBy(app, home, 'btn-export-note-html');
      assert.match(path.basename(html), /\.html?$/);
      const page = readFileSync(html, 'utf8');
      assert.match(page, /<h2>Việc chính<\/h2>/);
      assert.match(page, /Chưa lưu/);
      assert.doesNotMatch(page, /<script/i);

      const pdf = await exportBy(app, home, 'btn-export-note-pdf');
      assert.match(path.basename(pdf), /\.pdf$/);
      assert.equal(readFileSync(pdf).subarray(0, 5).toString('latin1'), '%PDF-');
      const printed = (await run('pdftotext', [pdf, '-'])).stdout;
      assert.ok(printed.includes('Việc chính') && printed.includes('Chưa lưu'), printed);
    });
  });

  it('the note buttons wait for an open note', async () => {
    await withApp(null, async (app) => {
      await openDialog(app);
      const state = await app.page.evaluate(() =>
        ['btn-import-files', 'btn-import-folder', 'btn-export-all-md', 'btn-export-note-md', 'btn-export-note-html', 'btn-export-note-pdf'].map(
          (id) => document.getElementById(id).disabled,
        ),
      );
      assert.deepEqual(state, [false, false, false, true, true, true]);
      assert.equal(await app.page.$eval('#import-export-note', (p) => p.textContent), 'Mở một ghi chú để xuất nó.');
    });
  });
});

describe('the dialog', () => {
  it('opens from the sidebar footer, keeps Tab inside, closes by Escape and its button, and gives the focus back', async () => {
    await withApp([noteRecord('n', { title: 'Một ghi chú' })], async (app) => {
      const button = await app.page.$eval('#btn-import-export', (b) => ({ parent: b.parentElement.id, title: b.title, label: b.getAttribute('aria-label') }));
      assert.deepEqual(button, { parent: 'sidebar-footer', title: 'Nhập / Xuất', label: 'Nhập / Xuất' });
      const modal = await app.page.$eval('#import-export-modal', (m) => [m.getAttribute('role'), m.getAttribute('aria-modal'), document.getElementById(m.getAttribute('aria-labelledby'))?.textContent]);
      assert.deepEqual(modal, ['dialog', 'true', '📦 Nhập / Xuất']);

      await app.page.focus('#btn-import-export');
      await app.page.keyboard.press('Enter');
      await waitFor(() => isShown(app, 'import-export-modal'), { what: 'dialog' });
      await waitFor(async () => (await activeId(app)) === 'btn-import-files', { what: 'first button focused' });
      const order = ['btn-import-files'];
      for (let i = 0; i < 7; i += 1) {
        await app.page.keyboard.press('Tab');
        order.push(await activeId(app));
      }
      assert.deepEqual(order, [
        'btn-import-files',
        'btn-import-folder',
        'btn-export-all-md',
        'btn-export-note-md',
        'btn-export-note-html',
        'btn-export-note-pdf',
        'btn-import-export-close',
        'btn-import-files',
      ]);
      await app.page.keyboard.down('Shift');
      await app.page.keyboard.press('Tab');
      await app.page.keyboard.up('Shift');
      assert.equal(await activeId(app), 'btn-import-export-close');
      await app.page.keyboard.press('Escape');
      assert.equal(await isShown(app, 'import-export-modal'), false);
      assert.equal(await activeId(app), 'btn-import-export');

      await app.page.keyboard.press('Enter');
      await waitFor(() => isShown(app, 'import-export-modal'), { what: 'dialog again' });
      await app.page.click('#btn-import-export-close');
      assert.equal(await isShown(app, 'import-export-modal'), false);
      assert.equal(await activeId(app), 'btn-import-export');
    });
  });

  it('the real file dialog answers the files chosen in it, and nothing when cancelled', async () => {
    await withApp(null, async (app) => {
      // The app's window whose title starts with `name` (the window manager may add the app's name).
      const dialogWindow = (name) =>
        waitFor(async () => {
          const ids = (await x(display, 'xdotool', ['search', '--onlyvisible', '--pid', String(app.proc.pid)]).catch(() => '')).split('\n').filter(Boolean);
          for (const id of ids) {
            const title = await x(display, 'xdotool', ['getwindowname', id]).catch(() => '');
            if (title.startsWith(name)) return id;
          }
          return null;
        }, { timeout: 15000, what: `the "${name}" dialog` });
      const realPick = (folder) =>
        app.page.evaluate((f) => window.__realInvoke('pick_import_paths', { folder: f }).then((v) => ({ ok: true, v }), (e) => ({ ok: false, e })), folder);
      const shown = (id) => geometry(display, id).then((g) => g.state === 'IsViewable', () => false);
      // A dialog just shown may not take keys yet: the keys go again (each time from an emptied
      // name field) while it is still up. Once it is gone it took them, and its answer is awaited
      // however long it takes: keys sent then would go to the main window.
      async function answerDialog(name, answered, keys) {
        const id = await dialogWindow(name);
        const settled = answered.then((r) => ({ r }));
        for (let attempt = 0; attempt < 8; attempt += 1) {
          await x(display, 'xdotool', ['windowactivate', '--sync', id]).catch(() => {});
          for (const [how, what] of keys) await x(display, 'xdotool', how === 'type' ? ['type', '--delay', '5', what] : ['key', what]);
          const done = await Promise.race([settled, new Promise((r) => setTimeout(() => r(null), 1500))]);
          if (done) return done.r;
          if (!(await shown(id))) return (await settled).r;
        }
        throw new Error(`the "${name}" dialog took no keys`);
      }

      assert.deepEqual(await answerDialog('Chọn ghi chú để nhập', realPick(false), [['key', 'Escape']]), { ok: true, v: [] });
      const typed = [['key', 'ctrl+a'], ['type', fixtures.enex], ['key', 'Return']];
      assert.deepEqual(await answerDialog('Chọn ghi chú để nhập', realPick(false), typed), { ok: true, v: [fixtures.enex] });
      assert.deepEqual(await answerDialog('Chọn thư mục ghi chú để nhập', realPick(true), [['key', 'Escape']]), { ok: true, v: [] });
    });
  });

  it('looks like the other dialogs in the three themes', async () => {
    // Kept for a look by eye, in a folder of this run's own.
    const shots = mkdtempSync(path.join(tmpdir(), 'tovalnex-import-export-shots-'));
    const taken = {};
    await withApp([noteRecord('n', { title: 'Kế hoạch tuần', content: '<p>Việc chính</p>' })], async (app) => {
      for (const theme of ['dark', 'light', 'blue']) {
        await app.page.evaluate((t) => import('/appearance.js').then((m) => m.applyTheme(t)), theme);
        await openDialog(app);
        const look = await app.page.evaluate(() => {
          const box = document.querySelector('#import-export-modal .modal-box');
          const r = box.getBoundingClientRect();
          const mine = getComputedStyle(box);
          const other = getComputedStyle(document.querySelector('#delete-modal .modal-box'));
          return {
            inside: r.left >= 0 && r.top >= 0 && r.right <= innerWidth && r.bottom <= innerHeight,
            sameLook: mine.backgroundColor === other.backgroundColor && mine.borderRadius === other.borderRadius,
          };
        });
        assert.deepEqual(look, { inside: true, sameLook: true }, theme);
        // The progress shown too, as a long run shows it.
        await app.page.evaluate(() => {
          document.getElementById('import-export-progress').classList.remove('hidden');
          document.getElementById('import-export-progress-bar').style.width = '40%';
          document.getElementById('import-export-progress-text').textContent = 'Đang nhập 4 / 10';
        });
        await app.page.mouse.move(5, 5);
        // The theme's fades and the hover's over (endless animations aside).
        await app.page.evaluate(() =>
          Promise.all(document.getAnimations().filter((a) => a.effect?.getComputedTiming().iterations !== Infinity).map((a) => a.finished.catch(() => {}))),
        );
        taken[theme] = await app.page.screenshot({ path: path.join(shots, `import-export-${theme}.png`) });
        await app.page.evaluate(() => document.getElementById('import-export-progress').classList.add('hidden'));
        await app.page.keyboard.press('Escape');
      }
      const [dark, light, blue] = ['dark', 'light', 'blue'].map((t) => Buffer.from(taken[t]));
      assert.ok(!dark.equals(light) && !light.equals(blue) && !blue.equals(dark), 'the themes look different');
      console.log(`screenshots in ${shots}`);
    });
  });
});
