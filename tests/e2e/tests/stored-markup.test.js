// Stored notes as the page shows them: the stored-note cleaning keeps known formatting only, and
// the editor's own formatting goes through opening and saving unchanged.
import { describe, it, before, after } from 'node:test';
import assert from 'node:assert/strict';
import path from 'node:path';
import { mkdirSync, writeFileSync } from 'node:fs';
import { startDisplay, makeHome } from '../support/app.js';
import { launchReady, noteRecord, readNotes, seedNotes, waitForNotes } from '../support/notes.js';

// A 1×1 PNG, for a local image the editor reads from the image store.
const PNG = Buffer.from(
  'iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8BQDwAEhQGAhKmMIQAAAABJRU5ErkJggg==',
  'base64',
);
const IMAGE_STYLE = 'max-width:100%;border-radius:8px;display:block;margin:10px 0;';

// What the page may show inside a stored note, written out here rather than read from the page.
const ALLOWED_TAGS = new Set([
  'p', 'br', 'b', 'strong', 'i', 'em', 'u', 's', 'del', 'strike', 'h1', 'h2', 'h3', 'h4', 'h5', 'h6',
  'ul', 'ol', 'li', 'blockquote', 'pre', 'code', 'a', 'img', 'hr', 'div', 'span', 'figure', 'figcaption',
  'table', 'thead', 'tbody', 'tfoot', 'tr', 'td', 'th', 'caption', 'col', 'colgroup',
  'font', 'mark', 'sub', 'sup', 'small',
]);
const ALLOWED_ATTRIBUTES = new Set([
  'style', 'class', 'id', 'dir', 'lang', 'title', 'href', 'target', 'src', 'alt', 'width', 'height',
  'color', 'face', 'size', 'start', 'type', 'value', 'colspan', 'rowspan', 'span', 'data-local-path',
]);

let display;
let home;
let app;
let sanitizer;

const editorNote = (imagePath) =>
  [
    '<h2>Tiêu đề</h2><h3>Mục nhỏ</h3><p><b>đậm</b> <i>nghiêng</i> <u>gạch chân</u> <strike>gạch ngang</strike></p>',
    '<div><span style="color: rgb(255, 77, 79);">đỏ</span> <font color="#52c41a">xanh</font> <span style="background-color: rgb(250, 219, 20);">nền vàng</span></div>',
    '<ul><li>một</li><li>hai</li></ul><ol><li>ba</li></ol><blockquote>trích dẫn</blockquote>',
    '<p>Dùng <code>npm ci</code> rồi</p><pre><code>if (a &lt; b) {\n  return;\n}</code></pre>',
    '<div><a href="https://example.com/a?x=1&amp;y=2" target="_blank">liên kết</a> <a href="mailto:an@example.com">thư</a></div>',
    '<div>☐ việc cần làm</div><div>☑ đã xong</div><div>dòng một<br>dòng hai</div><div><br></div><hr>',
    // As the editor stores a local image: the path as its source, and remembered beside it.
    `<img src="${imagePath}" alt="Ảnh đã dán" style="${IMAGE_STYLE}" data-local-path="${imagePath}">`,
  ].join('');

before(async () => {
  display = await startDisplay();
  home = makeHome();
  const imagePath = path.join(home.appData, 'images', 'a.png');
  mkdirSync(path.dirname(imagePath), { recursive: true });
  writeFileSync(imagePath, PNG);
  seedNotes(home, [
    noteRecord('formatted', { title: 'Định dạng', content: editorNote(imagePath) }),
    noteRecord('hostile', {
      title: 'Lạ',
      content: [
        '<p xmlns="http://www.w3.org/1999/xhtml" is="x-note">đoạn</p><set attributename="href" to="javascript:window.__ran=1">đặt</set>',
        '<vmlframe src="https://evil.example/x.vml">khung</vmlframe><card>thẻ</card><isindex prompt="p">',
        '<xmp><img src=x onerror="window.__ran=2"></xmp><listing>&lt;img src=x onerror="window.__ran=3"&gt;</listing>',
        '<x-widget onclick="window.__ran=4">tiện ích</x-widget><marquee>chạy</marquee><blink>nháy</blink>',
        '<svg><p><style><img src=x onerror="window.__ran=5"></style></p></svg><details open ontoggle="window.__ran=6"><summary>tóm</summary>chi tiết</details>',
      ].join(''),
      updated_at: '2026-01-02T00:00:00+00:00',
    }),
  ]);
  app = await launchReady(display, home);
  sanitizer = await app.page.evaluateHandle(() => import('/sanitize.js'));
});
after(async () => {
  await app?.stop();
  home?.remove();
  await display?.stop();
});

const clean = (html) => app.page.evaluate((m, h) => m.sanitizeStoredHtml(h), sanitizer, html);

async function openNote(id, title) {
  await app.page.evaluate(() => (window.__ran = 0));
  await app.page.click(`.note-item[data-id="${id}"]`);
  await app.page.waitForFunction((t) => document.getElementById('note-title').value === t, {}, title);
}

describe('the stored-note cleaning', () => {
  describe('takes out what it does not know', () => {
    const cases = [
      ['script', '<p>a<script>window.__ran = 1</script>b</p>', '<p>ab</p>'],
      ['event handlers', '<b onclick="x()" onmouseover="y()">b</b><img src="/i/a.png" onerror="x()" onload="y()">', '<b>b</b><img src="/i/a.png">'],
      ['javascript: links, also spelled with entities and blanks', '<a href="javascript:alert(1)">a</a><a href=" jav&#x09;ascript:alert(1)">b</a>', '<a>a</a><a>b</a>'],
      ['data: links', '<a href="data:text/html,&lt;script&gt;alert(1)&lt;/script&gt;">a</a>', '<a>a</a>'],
      ['javascript: and data: other than images as image sources', '<img src="javascript:alert(1)"><img src="data:text/html;base64,PHNjcmlwdD4="><img src="//evil.example/a.png">', '<img><img><img>'],
      ['svg is unwrapped to its text', '<svg onload="x()"><circle r="1"></circle><a href="javascript:x()"><text>chữ</text></a></svg>', 'chữ'],
      ['math is unwrapped to its text', '<math><mi>x</mi><maction actiontype="statusline">y</maction></math>', 'xy'],
      ['iframe', 'a<iframe src="https://evil.example/" srcdoc="&lt;script&gt;x()&lt;/script&gt;">z</iframe>b', 'ab'],
      ['object and embed', 'a<object data="x.swf"><param name="a" value="b">thay</object><embed src="x.swf">b', 'ab'],
      ['forms and their fields', 'a<form action="https://evil.example/"><input name="getElementById" value="v"><button>gửi</button><textarea>t</textarea><select><option>o</option></select></form>b', 'ab'],
      ['style elements', '<style>body { display: none }</style><p>x</p>', '<p>x</p>'],
      ['meta, base and link', 'x<meta http-equiv="refresh" content="0;url=https://evil.example/"><base href="https://evil.example/"><link rel="stylesheet" href="https://evil.example/x.css">y', 'xy'],
      ['template', '<template><img src="x" onerror="x()"></template>y', 'y'],
      ['noscript, read as markup here and as text in the page', 'a<noscript><b title="</noscript><img src=x onerror=x()>">n</b></noscript>z', 'az'],
      // Before any content the parser closes the noscript at once: what follows is a paragraph
      // whose title holds the markup as text.
      ['noscript at the start', '<noscript><p title="</noscript><img src=x onerror=x()>"></noscript>z', '<p title="</noscript><img src=x onerror=x()>">z</p>'],
      ['xmp turns into plain text', '<xmp><img src=x onerror=x()></xmp>', '&lt;img src=x onerror=x()&gt;'],
      ['listing turns into plain text', '<listing>&lt;img src=x onerror=x()&gt;</listing>', '&lt;img src=x onerror=x()&gt;'],
      ['plaintext turns into plain text', 'a<plaintext><img src=x onerror=x()>', 'a&lt;img src=x onerror=x()&gt;'],
      ['noembed and noframes', 'a<noembed><img src=x onerror=x()></noembed><noframes><img src=x onerror=x()></noframes>b', 'ab'],
      ['unknown elements keep only their text', '<set attributename="href" to="javascript:x()">s</set><vmlframe src="x.vml">v</vmlframe><card>c</card><isindex>i', 'svci'],
      ['custom and obsolete elements', '<x-widget onclick="x()">w</x-widget><marquee>m</marquee><blink>b</blink><details open ontoggle="x()"><summary>s</summary>d</details>', 'wmbsd'],
      ['xmlns, is, attributename and to', '<p xmlns="http://www.w3.org/1999/xhtml" is="x-p" attributename="href" to="javascript:x()">p</p>', '<p>p</p>'],
      ['srcdoc, srcset, ping, formaction on kept elements', '<div srcdoc="&lt;script&gt;x()&lt;/script&gt;">d</div><img src="/i/a.png" srcset="https://evil.example/a.png 2x"><a href="https://ok.example/" ping="https://evil.example/" formaction="x">a</a>', '<div>d</div><img src="/i/a.png"><a href="https://ok.example/">a</a>'],
      ['styles that load or run', '<span style="background:url(https://evil.example/t.png)">a</span><span style="width:expression(alert(1))">b</span><span style="background:u\\72l(x)">c</span><span style="behavior:url(x.htc)">d</span>', '<span>a</span><span>b</span><span>c</span><span>d</span>'],
      ['styles that cover the window', '<div style="position:fixed;inset:0">phủ</div>', '<div>phủ</div>'],
      ['the page\'s hooks: ids, names, classes, the shell\'s data attributes', '<a href="#x" name="getElementById" id="note-body" class="modal-backdrop">a</a><div data-tovalnex-drag-region="">k</div><div class="img-uploading-wrap modal">m</div>', '<a href="#x">a</a><div>k</div><div>m</div>'],
      ['link targets other than a new or the same window', '<a href="https://ok.example/" target="app">a</a>', '<a href="https://ok.example/">a</a>'],
      ['svg breaking out into a style element', '<svg><p><style><img src=x onerror=x()></style></p></svg>', '<p></p>'],
      ['math, forms and mglyph that change reading when parsed again', '<form><math><mtext></form><form><mglyph><style></math><img src onerror=x()>', ''],
      ['the page\'s own variables in styles, the span left bare unwrapped', '<span style="color: var(--text-secondary); caret-color: var(--accent);">a</span> <b style="font-family: var(--font); color: rgb(255, 0, 0);">b</b> <span style="font: 12px VAR(--x);">c</span>', 'a <b style="color: rgb(255, 0, 0);">b</b> c'],
      ['a table in math that moves its style out', '<math><mtext><table><mglyph><style><img src=x onerror=x()></style></mglyph></table></mtext></math>', '<table></table>'],
    ];
    for (const [name, input, expected] of cases) {
      it(name, async () => assert.equal(await clean(input), expected));
    }
  });

  describe('keeps the formatting notes hold', () => {
    const cases = [
      ['bold, italic, underline, strike', '<b>a</b> <strong>b</strong> <i>c</i> <em>d</em> <u>e</u> <strike>f</strike> <s>g</s> <del>h</del>'],
      ['headings and paragraphs', '<h1>a</h1><h2>b</h2><h3>c</h3><p>d</p>'],
      ['lists', '<ul><li>a</li><li>b<ul><li>c</li></ul></li></ul><ol start="3"><li>d</li></ol>'],
      ['quotes', '<blockquote>a<blockquote>b</blockquote></blockquote>'],
      ['inline code and code blocks', '<p>x <code>a &lt; b</code></p><pre><code>if (a &lt; b) {\n  return "&amp;";\n}</code></pre>'],
      ['links, with a target', '<a href="https://example.com/a?x=1&amp;y=2" target="_blank">a</a> <a href="http://example.com/">b</a> <a href="mailto:an@example.com">c</a> <a href="tel:+84123">d</a> <a href="#muc" title="mục">e</a>'],
      ['colours by style and by font', '<span style="color: rgb(255, 77, 79);">a</span> <font color="#52c41a">b</font> <font face="Arial" size="4">c</font>'],
      ['highlights', '<span style="background-color: rgb(250, 219, 20);">a</span> <mark>b</mark>'],
      ['alignment and direction', '<div style="text-align: center;">a</div><p dir="rtl">b</p>'],
      ['local images, stored and shown', `<img src="/home/an/.local/share/com.kestrav.tovalnex/images/a.png" alt="Ảnh" style="${IMAGE_STYLE}"><img src="C:\\Users\\An\\images\\b.png" alt="Ảnh"><img src="data:image/png;base64,iVBORw0KGgo=" data-local-path="/home/an/images/a.png" style="${IMAGE_STYLE}">`],
      ['an image still storing', '<div class="img-uploading-wrap done" id="img_1765700000000"><img src="data:image/gif;base64,R0lGODlhAQABAAAAACH5BAEKAAEALAAAAAABAAEAAAICTAEAOw==" alt="Đang upload..." style="max-width:100%;border-radius:8px;display:block;"></div><br>'],
      ['an image from the cloud', '<img src="https://cdn.example.com/a.png" alt="a" width="20" height="10">'],
      ['line breaks and empty lines', 'một<br>hai<div>ba</div><div><br></div><hr>'],
      ['checklists as text', '<div>☐ việc</div><div>☑ xong</div>'],
      ['tables', '<table><thead><tr><th>a</th></tr></thead><tbody><tr><td colspan="2" rowspan="1">b</td></tr></tbody></table>'],
      ['small, sub and sup', '<small>a</small> H<sub>2</sub>O x<sup>2</sup>'],
    ];
    for (const [name, html] of cases) {
      it(name, async () => assert.equal(await clean(html), html));
    }
  });
});

describe('stored notes in the editor', () => {
  it('shows a hostile stored note with nothing unknown in the note body, and runs none of it', async () => {
    await openNote('hostile', 'Lạ');
    // What the markup could set off starts with its images: once each has loaded or failed, and a
    // task later, their handlers would have run.
    await app.page.waitForFunction(() => [...document.querySelectorAll('#note-body img')].every((img) => img.complete));
    await app.page.evaluate(() => new Promise((r) => setTimeout(r, 0)));
    const shown = await app.page.evaluate(() => {
      const body = document.getElementById('note-body');
      return {
        ran: window.__ran,
        tags: [...new Set([...body.querySelectorAll('*')].map((el) => `${el.namespaceURI} ${el.localName}`))],
        attributes: [...new Set([...body.querySelectorAll('*')].flatMap((el) => el.getAttributeNames()))],
        text: body.textContent,
      };
    });
    assert.equal(shown.ran, 0);
    const unknownTags = shown.tags.filter((t) => {
      const [ns, name] = t.split(' ');
      return ns !== 'http://www.w3.org/1999/xhtml' || !ALLOWED_TAGS.has(name);
    });
    assert.deepEqual(unknownTags, []);
    assert.deepEqual(shown.attributes.filter((a) => !ALLOWED_ATTRIBUTES.has(a)), []);
    for (const text of ['đoạn', 'đặt', 'khung', 'thẻ', '<img src=x onerror="window.__ran=2">', 'tiện ích', 'chạy', 'chi tiết']) {
      assert.ok(shown.text.includes(text), `${text} stays as text`);
    }
  });

  it('keeps the editor\'s formatting unchanged through opening and saving', async () => {
    const original = readNotes(home).find((n) => n.id === 'formatted');
    await openNote('formatted', 'Định dạng');
    // The local image is shown from the store, remembering its path.
    await app.page.waitForFunction(() => document.querySelector('#note-body img')?.getAttribute('src').startsWith('data:image/png;base64,'));
    await app.page.focus('#note-body');
    await app.page.keyboard.down('Control');
    await app.page.keyboard.press('s');
    await app.page.keyboard.up('Control');
    const [saved] = await waitForNotes(
      home,
      (notes) => notes.find((n) => n.id === 'formatted').updated_at !== original.updated_at,
      'the note saved',
    ).then((notes) => notes.filter((n) => n.id === 'formatted'));
    assert.equal(saved.content, original.content);
  });
});
