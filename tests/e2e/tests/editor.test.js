// The note editor: formatting toolbar, line prefixes, code, links, and find and replace.
import { describe, it, before, after, beforeEach } from 'node:test';
import assert from 'node:assert/strict';
import path from 'node:path';
import { readFileSync, writeFileSync, mkdirSync } from 'node:fs';
import { startDisplay, makeHome, launchApp, waitFor, withTimersHeld } from '../support/app.js';

let display;
let home;
let app;
const notesPath = () => path.join(home.appData, 'notes_guest.json');
const readNotes = () => JSON.parse(readFileSync(notesPath(), 'utf8'));

before(async () => {
  display = await startDisplay();
  home = makeHome();
  mkdirSync(home.appData, { recursive: true });
  const stamp = '2026-12-01T08:00:00+00:00';
  writeFileSync(notesPath(), JSON.stringify([{
    id: 'e', title: 'Soạn thảo', content: '<p>đầu</p>', note_type: 'text', image_url: null, image_local_path: null,
    is_pinned: false, is_deleted: false, created_at: stamp, updated_at: stamp,
  }], null, 2));
  app = await launchApp(display, home);
  await app.ready();
});
after(async () => {
  await app.stop();
  home.remove();
  await display.stop();
});

// Puts the given HTML into the note body and the caret at the end of the element matched by
// `at` (the body itself by default), or selects that element's text.
async function setBody(html, { at = null, select = false } = {}) {
  await app.page.evaluate((html, at, select) => {
    const body = document.getElementById('note-body');
    body.focus();
    body.innerHTML = html;
    const target = at ? body.querySelector(at) : body;
    const range = document.createRange();
    range.selectNodeContents(target);
    if (!select) range.collapse(false);
    const selection = window.getSelection();
    selection.removeAllRanges();
    selection.addRange(range);
  }, html, at, select);
}
const bodyHtml = () => app.page.$eval('#note-body', (b) => b.innerHTML);
const isActive = (id) => app.page.$eval(`#${id}`, (b) => b.classList.contains('active'));
const press = async (combo) => {
  const keys = combo.split('+');
  for (const k of keys.slice(0, -1)) await app.page.keyboard.down(k);
  await app.page.keyboard.press(keys[keys.length - 1]);
  for (const k of keys.slice(0, -1).reverse()) await app.page.keyboard.up(k);
};

// Runs `steps` with the page's timers of half a second or more held, the autosave's delay among
// them; they run when the steps are done, those cleared meanwhile excepted. An autosave landing
// between two keys (as it does when keys come slowly) ends the browser's undo step there.
const withAutosaveHeld = (steps) => withTimersHeld(app.page, 500, steps);

describe('formatting toolbar', () => {
  it('is shown for the open note with every button and its title', async () => {
    assert.equal(await app.page.$eval('#rte-toolbar', (t) => t.classList.contains('hidden')), false);
    const buttons = await app.page.$$eval('#rte-toolbar .rte-btn', (bs) => bs.map((b) => [b.id, b.title]));
    assert.deepEqual(buttons.map(([id]) => id), ['rte-undo', 'rte-redo', 'rte-bold', 'rte-italic', 'rte-underline', 'rte-strike', 'rte-color', 'rte-h2', 'rte-h3', 'rte-para', 'rte-ul', 'rte-ol', 'rte-quote', 'rte-code', 'rte-codeblock', 'rte-link', 'rte-hr', 'rte-clear']);
    assert.equal(Object.fromEntries(buttons)['rte-code'], 'Code inline (Ctrl+`)');
    assert.equal(await app.page.$$eval('#rte-toolbar .rte-sep', (s) => s.length), 6);
  });

  const blockCases = [
    ['rte-h2', 'h2'],
    ['rte-h3', 'h3'],
    ['rte-quote', 'blockquote'],
    ['rte-para', 'p'],
  ];
  for (const [button, tag] of blockCases) {
    it(`${button} turns the caret's block into ${tag} and marks itself`, async () => {
      await setBody('<div>dòng chữ</div>', { at: 'div' });
      await app.page.click(`#${button}`);
      assert.equal(await app.page.$eval('#note-body', (b, tag) => !!b.querySelector(tag) && b.textContent, tag), 'dòng chữ');
      assert.equal(await isActive(button), true);
      for (const [other] of blockCases.filter(([b]) => b !== button)) assert.equal(await isActive(other), false, other);
    });
  }

  const inlineCases = [
    ['rte-bold', 'b'],
    ['rte-italic', 'i'],
    ['rte-underline', 'u'],
    ['rte-strike', 'strike'],
  ];
  for (const [button, tag] of inlineCases) {
    it(`${button} formats the selection and marks itself`, async () => {
      await setBody('<p>chữ <span>đậm</span></p>', { at: 'span', select: true });
      await app.page.click(`#${button}`);
      assert.equal(await app.page.$eval('#note-body', (b, tag) => b.querySelector(tag)?.textContent, tag), 'đậm');
      assert.equal(await isActive(button), true);
    });
  }

  it('bold text under the caret marks the bold button after a key release', async () => {
    await setBody('<p><b>đậm</b></p>', { at: 'b' });
    await app.page.keyboard.press('ArrowLeft');
    assert.equal(await isActive('rte-bold'), true);
  });

  it('lists from the buttons and from Ctrl+Shift+8 / Ctrl+Shift+7', async () => {
    await setBody('<div>một</div>', { at: 'div' });
    await app.page.click('#rte-ul');
    assert.match(await bodyHtml(), /<ul><li>một<\/li><\/ul>/);
    assert.equal(await isActive('rte-ul'), true);
    await setBody('<div>hai</div>', { at: 'div' });
    await press('Control+Shift+7');
    assert.match(await bodyHtml(), /<ol><li>hai<\/li><\/ol>/);
  });

  it('Ctrl+Z undoes (with Shift too), Ctrl+Y redoes, and Ctrl+K in the title asks for no link', async () => {
    await withAutosaveHeld(async () => {
      await setBody('<p>gốc</p>', { at: 'p' });
      await app.page.keyboard.type(' more');
      await press('Control+z');
      assert.equal((await app.page.$eval('#note-body', (b) => b.textContent)).trim(), 'gốc');
      await press('Control+y');
      assert.match(await app.page.$eval('#note-body', (b) => b.textContent), /gốc.more/);
      await press('Control+Shift+Z');
      assert.equal((await app.page.$eval('#note-body', (b) => b.textContent)).trim(), 'gốc');
    });
    // Every ask for an address fills the link dialog's field: the asks are counted there.
    await app.page.evaluate(() => {
      const field = document.getElementById('link-url');
      const { get, set } = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value');
      window.__asked = 0;
      Object.defineProperty(field, 'value', {
        configurable: true,
        get() {
          return get.call(this);
        },
        set(v) {
          window.__asked += 1;
          set.call(this, v);
        },
      });
    });
    try {
      await app.page.click('#note-title');
      await press('Control+k');
      // Then in the body, where it asks: that ask comes after any the title's Ctrl+K made, so once
      // its dialog shows, one ask in all means the title asked for none.
      await app.page.focus('#note-body');
      await press('Control+k');
      await app.page.waitForFunction(() => !document.getElementById('link-modal').classList.contains('hidden'));
      await app.page.keyboard.press('Escape');
      await app.page.waitForFunction(() => document.getElementById('link-modal').classList.contains('hidden'));
      assert.equal(await app.page.evaluate(() => window.__asked), 1);
    } finally {
      await app.page.evaluate(() => delete document.getElementById('link-url').value);
    }
  });

  it('colours the selection from the palette, then closes it and shows the colour', async () => {
    await setBody('<p>màu <span>xanh</span></p>', { at: 'span', select: true });
    await app.page.click('#rte-color');
    assert.equal(await app.page.$eval('#rte-color-palette', (p) => p.classList.contains('hidden')), false);
    await app.page.click('.rte-color-swatch:nth-child(4)');
    assert.equal(await app.page.$eval('#rte-color-palette', (p) => p.classList.contains('hidden')), true);
    const colour = await app.page.evaluate(() => {
      const text = [...document.querySelectorAll('#note-body *')].find((el) => el.textContent === 'xanh' && getComputedStyle(el).color === 'rgb(82, 196, 26)');
      return !!text;
    });
    assert.equal(colour, true);
    assert.equal(await app.page.$eval('#current-color-indicator', (i) => getComputedStyle(i).color), 'rgb(82, 196, 26)');
  });

  it('inline code over bold text keeps only the plain word; with nothing selected inserts "code"', async () => {
    await setBody('<p>xem <b>hàm</b> này</p>', { at: 'b', select: true });
    await app.page.click('#rte-code');
    assert.match(await bodyHtml(), /<code>hàm<\/code>/);
    assert.doesNotMatch(await bodyHtml(), /<b>/);
    await setBody('<p>trống</p>', { at: 'p' });
    await press('Control+`');
    assert.match(await bodyHtml(), /<code>code<\/code>/);
  });

  it('a code block with nothing selected inserts "code block" and leaves the caret after it', async () => {
    await setBody('<p>trước</p>', { at: 'p' });
    await app.page.click('#rte-codeblock');
    assert.match(await bodyHtml(), /<pre><code>code block<\/code><\/pre>/);
    const caretAfter = await app.page.evaluate(() => {
      const range = window.getSelection().getRangeAt(0);
      const pre = document.querySelector('#note-body pre');
      return range.comparePoint(pre, 0) === -1 || pre.compareDocumentPosition(range.startContainer) & Node.DOCUMENT_POSITION_FOLLOWING;
    });
    assert.ok(caretAfter);
  });

  it('links: the selection becomes a link; without one the address is the text; an existing link is offered', async () => {
    const dialogOpen = () => app.page.$eval('#link-modal', (m) => !m.classList.contains('hidden'));
    // Opens the link dialog by `open`, checks what it offers, types `typed` and presses `key`.
    const link = async (open, { offered, typed, key = 'Enter' }) => {
      await open();
      await app.page.waitForFunction(() => !document.getElementById('link-modal').classList.contains('hidden'));
      assert.equal(await app.page.$eval('#link-url', (i) => i.value), offered);
      assert.equal(await app.page.evaluate(() => document.activeElement.id), 'link-url');
      if (typed !== undefined) {
        await app.page.$eval('#link-url', (i) => (i.value = ''));
        await app.page.keyboard.type(typed);
      }
      await app.page.keyboard.press(key);
    };
    await setBody('<p>trang <span>chủ</span></p>', { at: 'span', select: true });
    await link(() => app.page.click('#rte-link'), { offered: '', typed: 'https://vi.example/' });
    assert.match(await bodyHtml(), /<a href="https:\/\/vi.example\/">chủ<\/a>/);

    // Without a scheme the address gets https://, as a user means it.
    await setBody('<p>ở đây </p>', { at: 'p' });
    await link(() => press('Control+k'), { offered: '', typed: 'a.example/x' });
    assert.match(await bodyHtml(), /<a href="https:\/\/a.example\/x">https:\/\/a.example\/x<\/a>/);
    assert.equal(await app.page.evaluate(() => document.activeElement.id), 'note-body');

    // A scheme that is not a web, mail or phone address is refused, and the dialog stays.
    await setBody('<p>x</p>', { at: 'p' });
    const before = await bodyHtml();
    await link(() => app.page.click('#rte-link'), { offered: '', typed: 'javascript:alert(1)' });
    assert.equal(await dialogOpen(), true);
    assert.match(await app.page.$eval('#link-error', (e) => e.textContent), /không hợp lệ/);
    await app.page.keyboard.press('Escape');
    assert.equal(await dialogOpen(), false);
    assert.equal(await bodyHtml(), before, 'a refused address changes nothing');

    await setBody('<p><a href="https://old.example/">cũ</a></p>', { at: 'a' });
    const withLink = await bodyHtml();
    await link(() => app.page.click('#rte-link'), { offered: 'https://old.example/', key: 'Escape' });
    assert.equal(await bodyHtml(), withLink, 'a cancelled dialog changes nothing');
  });
});

describe('line prefixes', () => {
  const cases = [
    ['#', 'h2'],
    ['##', 'h2'],
    ['###', 'h3'],
    ['-', 'ul'],
    ['*', 'ul'],
    ['1.', 'ol'],
    ['>', 'blockquote'],
  ];
  for (const [prefix, tag] of cases) {
    it(`"${prefix}" then Space makes ${tag}`, async () => {
      await setBody('');
      await app.page.keyboard.type(prefix);
      await app.page.keyboard.press('Space');
      await app.page.keyboard.type('tiêu đề');
      const result = await app.page.$eval('#note-body', (b, tag) => ({ found: b.querySelector(tag)?.textContent ?? null, text: b.textContent }), tag);
      assert.equal(result.found, 'tiêu đề');
      assert.equal(result.text, 'tiêu đề');
    });
  }
  const plain = ['####', '2.', '+', 'a #'];
  for (const prefix of plain) {
    it(`"${prefix}" then Space is typed as text`, async () => {
      await setBody('');
      await app.page.keyboard.type(prefix);
      await app.page.keyboard.press('Space');
      const result = await app.page.$eval('#note-body', (b) => ({ text: b.textContent.replace(/\u00a0/g, ' '), blocks: b.querySelectorAll('h2, h3, ul, ol, blockquote').length }));
      assert.deepEqual(result, { text: `${prefix} `, blocks: 0 });
    });
  }
});

describe('find and replace', () => {
  const open = async () => {
    await app.page.click('#note-body');
    await press('Control+f');
    await waitFor(() => app.page.evaluate(() => document.activeElement.id === 'find-input'), { what: 'find input focused' });
  };
  const query = async (text) => {
    await app.page.$eval('#find-input', (i, text) => {
      i.value = text;
      i.dispatchEvent(new Event('input'));
    }, text);
  };
  const count = () => app.page.$eval('#find-count', (c) => c.textContent);
  const marks = () => app.page.$$eval('#note-body mark.find-highlight', (ms) => ms.map((m) => m.textContent));
  const setOption = (id, on) => app.page.$eval(`#${id}`, (c, on) => {
    if (c.checked !== on) c.click();
  }, on);

  beforeEach(async () => {
    await app.page.evaluate(() => {
      if (!document.getElementById('find-bar').classList.contains('hidden')) document.getElementById('find-close').click();
    });
    await setOption('find-case', false);
    await setOption('find-word', false);
  });

  it('counts, steps and wraps around with Enter and Shift+Enter', async () => {
    await setBody('<p>Ghi chú một, ghi chú hai, GHI chú ba</p>');
    await open();
    await query('ghi');
    assert.equal(await count(), '1 / 3');
    const steps = [];
    for (const key of ['Enter', 'Enter', 'Enter', 'Shift+Enter']) {
      await press(key);
      steps.push(await count());
    }
    assert.deepEqual(steps, ['2 / 3', '3 / 3', '1 / 3', '3 / 3']);
    assert.equal(await app.page.$$eval('mark.find-current', (m) => m.length), 1);
  });

  it('matches literally, with the case and whole-word options', async () => {
    await setBody('<p>a.b axb [x] c\\d ghim ghi chú Ghi</p>');
    await open();
    const cases = [
      ['a.b', {}, ['a.b']],
      ['[x]', {}, ['[x]']],
      ['c\\d', {}, ['c\\d']],
      ['Ghi', { 'find-case': true }, ['Ghi']],
      ['ghi', { 'find-word': true }, ['ghi', 'Ghi']],
      ['chú', { 'find-word': true }, []],
    ];
    for (const [text, options, expected] of cases) {
      await setOption('find-case', !!options['find-case']);
      await setOption('find-word', !!options['find-word']);
      await query(text);
      assert.deepEqual(await marks(), expected, text);
      assert.equal(await count(), expected.length ? `1 / ${expected.length}` : 'Không tìm thấy', text);
    }
    assert.equal(await app.page.$eval('#find-count', (c) => c.classList.contains('no-match')), true);
    await query('');
    assert.equal(await count(), '');
  });

  it('replaces one, searches again, replaces all, and the saved note holds no highlight', async () => {
    await setBody('<p>mèo đen, mèo trắng, mèo vàng</p>');
    await app.page.evaluate(() => document.getElementById('note-body').dispatchEvent(new Event('input')));
    await open();
    await query('mèo');
    await app.page.click('#find-toggle-replace');
    assert.equal(await app.page.evaluate(() => document.activeElement.id), 'replace-input');
    await app.page.type('#replace-input', 'chó');
    await app.page.click('#find-next');
    assert.equal(await count(), '2 / 3');
    await app.page.click('#replace-one');
    assert.equal(await app.page.$eval('#note-body', (b) => b.textContent), 'mèo đen, chó trắng, mèo vàng');
    assert.equal(await count(), '1 / 2');
    // The autosave runs while highlights are shown: they never reach the file.
    const saved = await waitFor(() => {
      const note = readNotes().find((n) => n.id === 'e');
      return note.content.includes('chó trắng') ? note : null;
    }, { what: 'save after replace' });
    assert.doesNotMatch(saved.content, /mark|find-highlight/);
    assert.ok((await marks()).length === 2, 'highlights still shown while the bar is open');
    await app.page.click('#replace-all');
    assert.equal(await count(), 'Đã thay thế');
    assert.deepEqual(await marks(), []);
    assert.equal(await app.page.$eval('#note-body', (b) => b.textContent), 'chó đen, chó trắng, chó vàng');
    await waitFor(() => readNotes().find((n) => n.id === 'e').content.includes('chó đen'), { what: 'save after replace all' });
  });

  it('closes on Escape outside the bar and removes every highlight', async () => {
    await setBody('<p>một hai một</p>');
    await open();
    await query('một');
    assert.equal((await marks()).length, 2);
    await app.page.click('#note-body');
    await app.page.keyboard.press('Escape');
    assert.equal(await app.page.$eval('#find-bar', (b) => b.classList.contains('hidden')), true);
    assert.deepEqual(await marks(), []);
    assert.equal(await count(), '');
    assert.equal(await app.page.$eval('#note-body', (b) => b.innerHTML), '<p>một hai một</p>');
  });
});

describe('stored notes are shown safely', () => {
  it('keeps the formatting of a stored note and drops whatever could run, lead away or cover the window', async () => {
    const hostile = [
      '<h2>Tiêu đề</h2><p><b>đậm</b> <font color="#ff4d4f">đỏ</font> <span style="color: rgb(82, 196, 26);">xanh</span></p>',
      '<img src="x" onerror="window.__ran = 1">',
      '<a href=" jav&#x09;ascript:window.__ran=2">liên kết</a><a href="https://ok.example/">được</a>',
      '<div class="modal-backdrop">phủ</div><div style="position:fixed;inset:0">phủ 2</div>',
      '<div data-tovalnex-drag-region>kéo</div><svg><a href="javascript:window.__ran=3"><text>svg</text></a><script>window.__ran=4</script></svg>',
      '<iframe srcdoc="<script>parent.__ran=5</script>"></iframe><form action="https://evil.example/"><input name="getElementById"></form>',
      '<img name="getElementById" id="note-body" src="/images/a.png" data-local-path="/images/a.png" style="max-width:100%;border-radius:8px;display:block;margin:10px 0;">',
      '<div class="img-uploading-wrap" id="img_1765700000000"><img src="data:image/png;base64,AAAA" alt="Đang upload..."></div>',
    ].join('');
    const created = await app.invoke('create_note', { title: 'Từ cloud', content: hostile });
    assert.equal(created.ok, true);
    // The page learns of a note made behind it when it loads again.
    await app.page.reload({ waitUntil: 'load' });
    await app.ready();
    // Each image or frame that loads or fails is noted (before its own handlers run); once all in
    // the body have, any handler the note brought would have run.
    await app.page.evaluate(async (id) => {
      window.__ran = 0;
      window.__settled = new WeakSet();
      for (const type of ['load', 'error']) document.addEventListener(type, (e) => window.__settled.add(e.target), true);
      document.querySelector(`.note-item[data-id="${id}"]`).click();
    }, created.value.id);
    await waitFor(async () => (await app.page.$eval('#note-title', (t) => t.value)) === 'Từ cloud', { what: 'note open' });
    await app.page.waitForFunction(() =>
      [...document.querySelectorAll('#note-body img[src], #note-body iframe')].every((el) => window.__settled.has(el)),
    );
    const shown = await app.page.evaluate(() => {
      const body = document.getElementById('note-body');
      return {
        ran: window.__ran,
        html: body.innerHTML,
        getElementById: typeof document.getElementById,
        bodies: document.querySelectorAll('#note-body').length,
        kept: {
          h2: body.querySelector('h2')?.textContent,
          font: body.querySelector('font')?.getAttribute('color'),
          span: body.querySelector('span')?.getAttribute('style'),
          link: [...body.querySelectorAll('a[href]')].map((a) => a.getAttribute('href')),
          image: body.querySelector('img[data-local-path]')?.getAttribute('style'),
          placeholder: body.querySelector('.img-uploading-wrap')?.id,
        },
      };
    });
    assert.equal(shown.ran, 0);
    assert.equal(shown.getElementById, 'function');
    assert.equal(shown.bodies, 1);
    assert.deepEqual(shown.kept, {
      h2: 'Tiêu đề',
      font: '#ff4d4f',
      span: 'color: rgb(82, 196, 26);',
      link: ['https://ok.example/'],
      image: 'max-width:100%;border-radius:8px;display:block;margin:10px 0;',
      placeholder: 'img_1765700000000',
    });
    for (const gone of ['onerror', 'javascript', 'modal-backdrop', 'position', 'data-tovalnex', '<svg', '<script', '<iframe', '<form', '<input', 'name=', 'id="note-body"']) {
      assert.ok(!shown.html.includes(gone), `${gone} is gone`);
    }
    for (const text of ['phủ', 'phủ 2', 'kéo', 'svg', 'liên kết']) assert.ok(shown.html.includes(text), `${text} stays as text`);
  });
});
