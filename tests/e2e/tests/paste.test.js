// Pasting into the note body through the real app: the sanitizer against hostile markup, formatted
// text, clipboard images stored as files, and the fields the paste handler leaves alone.
import { describe, it, before, after } from 'node:test';
import assert from 'node:assert/strict';
import http from 'node:http';
import path from 'node:path';
import { deflateSync } from 'node:zlib';
import { readFileSync, existsSync, readdirSync } from 'node:fs';
import { startDisplay, makeHome, waitFor, watchToasts, toastsShown } from '../support/app.js';
import { noteRecord as record, seedNotes as seed, readNotes, waitForNotes, launchReady as launchReadyOn } from '../support/notes.js';

let display;
before(async () => {
  display = await startDisplay();
});
after(async () => {
  await display.stop();
});

const imagesDir = (home) => path.join(home.appData, 'images');
const imageFiles = (home) => (existsSync(imagesDir(home)) ? readdirSync(imagesDir(home)) : []);



const launchReady = (home, options) => launchReadyOn(display, home, options);


// A real PNG of noise (so that it does not compress), width × height RGB pixels.
function crc32(buf) {
  let c = ~0;
  for (const byte of buf) {
    c ^= byte;
    for (let k = 0; k < 8; k += 1) c = (c >>> 1) ^ (0xedb88320 & -(c & 1));
  }
  return ~c >>> 0;
}
function pngBytes(width, height) {
  const chunk = (type, data) => {
    const head = Buffer.alloc(8);
    head.writeUInt32BE(data.length, 0);
    head.write(type, 4, 'ascii');
    const crc = Buffer.alloc(4);
    crc.writeUInt32BE(crc32(Buffer.concat([head.subarray(4), data])));
    return Buffer.concat([head, data, crc]);
  };
  const ihdr = Buffer.alloc(13);
  ihdr.writeUInt32BE(width, 0);
  ihdr.writeUInt32BE(height, 4);
  ihdr[8] = 8;
  ihdr[9] = 2;
  const rows = Buffer.alloc((width * 3 + 1) * height);
  let seed = 12345;
  for (let i = 0; i < rows.length; i += 1) {
    seed = (seed * 1103515245 + 12345) >>> 0;
    rows[i] = i % (width * 3 + 1) === 0 ? 0 : seed >>> 24;
  }
  return Buffer.concat([
    Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]),
    chunk('IHDR', ihdr),
    chunk('IDAT', deflateSync(rows, { level: 0 })),
    chunk('IEND', Buffer.alloc(0)),
  ]);
}

// Dispatches a paste event on the focused element with a clipboard of the given kinds. `image` is
// { base64 } for bytes sent from here, or { size } for that many zero bytes made in the page.
// Resolves whether the handler took the paste (prevented the default).
function pasteEvent(app, { html, text, image } = {}) {
  return app.page.evaluate(
    (html, text, image) => {
      const dt = new DataTransfer();
      if (image) {
        const bytes = image.base64 ? Uint8Array.from(atob(image.base64), (c) => c.charCodeAt(0)) : new Uint8Array(image.size);
        dt.items.add(new File([bytes], 'clip.png', { type: image.type ?? 'image/png' }));
      }
      if (html !== undefined) dt.setData('text/html', html);
      if (text !== undefined) dt.setData('text/plain', text);
      const event = new ClipboardEvent('paste', { clipboardData: dt, bubbles: true, cancelable: true });
      (document.activeElement || document.body).dispatchEvent(event);
      return event.defaultPrevented;
    },
    html,
    text,
    image,
  );
}

// Puts the note body's content and the caret at its end, focused.
function setBody(app, html) {
  return app.page.evaluate((html) => {
    const body = document.getElementById('note-body');
    body.innerHTML = html;
    body.focus();
    const selection = window.getSelection();
    selection.selectAllChildren(body);
    selection.collapseToEnd();
  }, html);
}

const bodyHtml = (app) => app.page.$eval('#note-body', (b) => b.innerHTML);
// The toast with this text as { text, type }, once shown since the case began (it slides in on the
// next frame, and may be gone again by the time a slow machine looks).
const shownToast = (app, text) => waitFor(async () => (await toastsShown(app.page)).find((t) => t.text === text), { what: `toast ${text}` });
const editorState = () => import('/state.js').then(({ state }) => ({ isDirty: state.isDirty, autoSaveTimer: state.autoSaveTimer }));

// Records the image commands the page sends, and the toasts shown from now on; save_image_file
// waits for release() or fails with the given text, and window.__savesAnswered counts the answers
// it gave the page.
async function watchImageCommands(app, { hold = false, failSave = null } = {}) {
  await app.page.evaluate(watchToasts);
  await app.page.evaluate((hold, failSave) => {
    // A toast of the case before must not pass for this one's.
    document.getElementById('toast').textContent = '';
    window.__toastsShown.length = 0;
    window.__imageCalls = [];
    window.__savesAnswered = 0;
    let release;
    const gate = hold ? new Promise((r) => (release = r)) : Promise.resolve();
    window.__releaseSave = () => release();
    const shell = window.__TOVALNEX__;
    const original = window.__originalInvoke || shell.invoke;
    window.__originalInvoke = original;
    shell.invoke = (command, args) => {
      if (command === 'save_image_file' || command === 'upload_image' || command === 'save_note') {
        const data = args.base64Data ?? args.imageBase64;
        window.__imageCalls.push({ command, extension: args.extension, filename: args.filename, dataLength: data ? data.length : null, noteType: args.noteType });
      }
      if (command === 'save_image_file') {
        const answered = () => (window.__savesAnswered += 1);
        const saved = failSave ? gate.then(() => Promise.reject(failSave)) : gate.then(() => original(command, args));
        saved.then(answered, answered);
        return saved;
      }
      return original(command, args);
    };
  }, hold, failSave);
}
const imageCalls = (app) => app.page.evaluate(() => window.__imageCalls.filter((c) => c.command !== 'save_note'));

// Whatever the note body holds after a paste of hostile markup: nothing that runs, loads from
// elsewhere, navigates or sits over the window.
function activeLeftovers(app) {
  return app.page.$eval('#note-body', (body) => {
    const found = [];
    const banned = 'script, style, iframe, object, embed, link, meta, base, form, input, button, textarea, select, svg, math, template, noscript, frame, frameset';
    for (const el of body.querySelectorAll(banned)) found.push(`element ${el.localName}`);
    for (const el of body.querySelectorAll('*')) {
      if (el.namespaceURI !== 'http://www.w3.org/1999/xhtml') found.push(`foreign ${el.localName}`);
      for (const attr of el.attributes) {
        if (/^on/i.test(attr.name) || ['id', 'class', 'target', 'srcset', 'formaction', 'action', 'xlink:href'].includes(attr.name)) found.push(`${el.localName}[${attr.name}]`);
      }
      if (el.hasAttribute('href') && !['http:', 'https:', 'mailto:', 'tel:'].includes(new URL(el.getAttribute('href'), 'https://x.invalid/').protocol) && !el.getAttribute('href').startsWith('#')) found.push(`href ${el.getAttribute('href')}`);
      const position = getComputedStyle(el).position;
      if (position !== 'static') found.push(`${el.localName} position ${position}`);
    }
    return found;
  });
}

describe('the sanitizer in the page, with the page policy turned off so that leaks would run', () => {
  const home = makeHome();
  let app;
  let sanitizer;
  const requests = [];
  before(async () => {
    app = await launchReady(home);
    // The page's CSP would stop inline handlers by itself; without it, anything the sanitizer lets
    // through really runs, and the checks below see it.
    await app.page.setBypassCSP(true);
    await app.page.reload();
    await app.page.waitForFunction(() => !document.getElementById('app-loading'), { timeout: 20000 });
    sanitizer = await app.page.evaluateHandle(() => import('/sanitize.js'));
    app.page.on('request', (r) => requests.push(r.url()));
  });
  after(async () => {
    await app.stop();
    home.remove();
  });

  const clean = (html) => app.page.evaluate((m, h) => m.sanitizeHtml(h), sanitizer, html);

  it('runs inline handlers in this setting (the checks below can see a leak)', async () => {
    const ran = await app.page.evaluate(async () => {
      window.__controlRan = false;
      const probe = document.createElement('div');
      probe.hidden = true;
      document.body.append(probe);
      probe.innerHTML = '<img src="/no-such-image.png" onerror="window.__controlRan = true">';
      const deadline = performance.now() + 30000;
      while (!window.__controlRan && performance.now() < deadline) await new Promise((r) => setTimeout(r, 20));
      probe.remove();
      return window.__controlRan;
    });
    assert.equal(ran, true);
  });

  describe('keeps what a note may hold', () => {
    const cases = [
      ['one paragraph goes in inline', '<p>Một <b>đậm</b></p>', 'Một <b>đậm</b>'],
      ['one div goes in inline', '<div><i>nghiêng</i></div>', '<i>nghiêng</i>'],
      ['two paragraphs stay two', '<p>một</p><p>hai</p>', '<p>một</p><p>hai</p>'],
      ['the kept tags stay', '<h1>a</h1><h6>b</h6><ul><li><s>c</s><del>d</del><strike>e</strike><u>f</u><em>g</em><strong>h</strong></li></ul><ol><li>i</li></ol><blockquote>j</blockquote><pre><code>k</code></pre><hr><figure><figcaption>l</figcaption></figure>', '<h1>a</h1><h6>b</h6><ul><li><s>c</s><del>d</del><strike>e</strike><u>f</u><em>g</em><strong>h</strong></li></ul><ol><li>i</li></ol><blockquote>j</blockquote><pre><code>k</code></pre><hr><figure><figcaption>l</figcaption></figure>'],
      ['a span keeps its colour', '<span style="color:red">đỏ</span> <span style="font-weight:700;background-color:#ff0;text-decoration:underline">nền</span>', '<span style="color:red">đỏ</span> <span style="font-weight:700;background-color:#ff0;text-decoration:underline">nền</span>'],
      ['a font element is unwrapped, its colour lost', '<font color="red" face="Arial">chữ</font> <b>x</b>', 'chữ <b>x</b>'],
      ['a table keeps rows and cells without attributes', '<table border="1" style="width:100%"><tr><td colspan="2" class="c" style="color:red">a</td><td>b</td></tr><tr><th rowspan="2">h</th></tr></table>', '<table><tbody><tr><td>a</td><td>b</td></tr><tr><th>h</th></tr></tbody></table>'],
      ['clipboard fragment markers keep only the marked part', '<html><body><p>ngoài</p><!--StartFragment--><p>giữa <b>đậm</b></p><p>hai</p><!--EndFragment--><p>ngoài</p></body></html>', '<p>giữa <b>đậm</b></p><p>hai</p>'],
      ['fragment markers in any letter case', 'x<!--startfragment--><i>trong</i><!--ENDFRAGMENT-->y', '<i>trong</i>'],
      ['a start marker without an end keeps all', '<!--StartFragment--><p>a</p><p>b</p>', '<p>a</p><p>b</p>'],
      ['link and image attributes that are kept', '<p><a href="https://example.com/a?b=1" title="t" rel="x">l</a><img src="https://example.com/i.png" alt="a" width="20" height="10" loading="lazy"></p><p>2</p>', '<p><a href="https://example.com/a?b=1" title="t">l</a><img src="https://example.com/i.png" alt="a" width="20" height="10"></p><p>2</p>'],
      ['data attributes stay on kept tags', '<p data-x="1">a</p><img src="data:image/png;base64,iVBORw0KGgo=" data-local-path="/tmp/a.png">', '<p data-x="1">a</p><img src="data:image/png;base64,iVBORw0KGgo=" data-local-path="/tmp/a.png">'],
      ['mail, phone and in-note links stay', '<a href="mailto:a@b.vn">m</a><a href="tel:+84123">t</a><a href="#muc">f</a>', '<a href="mailto:a@b.vn">m</a><a href="tel:+84123">t</a><a href="#muc">f</a>'],
      ['local image paths stay', '<img src="C:\\Users\\a\\img.png"><img src="/home/a/images/1.png">', '<img src="C:\\Users\\a\\img.png"><img src="/home/a/images/1.png">'],
      ['text and comments in the middle stay as they are', '<b>a</b><!-- ghi chú -->&lt;b&gt; &amp; c', '<b>a</b><!-- ghi chú -->&lt;b&gt; &amp; c'],
    ];
    for (const [name, html, expected] of cases) {
      it(name, async () => assert.equal(await clean(html), expected));
    }
  });

  describe('leaves nothing active from hostile markup', () => {
    // [name, hostile HTML, what remains, whether the raw markup runs hit() by itself when inserted].
    // The payloads call hit(); the links among them are clicked.
    const cases = [
      ['script with its text', '<p>a</p><script>hit("script")</script><p>b</p>', '<p>a</p><p>b</p>', false],
      ['event handler attributes', '<img src="x" onerror="hit(1)"><b onmouseover="hit(2)" onclick="hit(3)">b</b>', '<img src="x"><b>b</b>', true],
      ['javascript: link', '<a href="javascript:hit()">l</a>', '<a>l</a>', true],
      ['javascript: in mixed case with leading blanks', '<a href="  JaVaScRiPt:hit()">l</a>', '<a>l</a>', true],
      ['javascript: spelled with entities', '<a href="&#106;&#x61;v&#97;script&colon;hit()">l</a>', '<a>l</a>', true],
      ['javascript: with a tab entity inside the scheme', '<a href="java&#x09;script:hit()">l</a>', '<a>l</a>', true],
      ['javascript: with a raw tab and line break inside', '<a href="jav\tascr\nipt:hit()">l</a>', '<a>l</a>', true],
      ['javascript: after a control character', '<a href="&#x01;javascript:hit()">l</a>', '<a>l</a>', true],
      ['javascript: as an image source', '<img src="javascript:hit()">', '<img>', false],
      ['vbscript: link', '<a href="vbscript:msgbox(1)">v</a>', '<a>v</a>', false],
      ['data:text/html link', '<a href="data:text/html,&lt;script&gt;hit()&lt;/script&gt;">d</a>', '<a>d</a>', false],
      ['data: image source that is no image', '<img src="data:text/html;base64,PHNjcmlwdD5oaXQoKTwvc2NyaXB0Pg==">', '<img>', false],
      ['link into the app itself or another host by //', '<a href="/index.html">r</a><a href="//127.0.0.1:9/x">p</a><a href="file:///etc/passwd">f</a>', '<a>r</a><a>p</a><a>f</a>', false],
      ['http image and protocol-relative image', '<img src="http://127.0.0.1:9/t.png" onerror="hit()"><img src="//127.0.0.1:9/u.png">', '<img><img>', true],
      ['style with position', '<span style="position:fixed;inset:0;z-index:99999;background:#000">a</span>', '<span>a</span>', false],
      ['style with url(', '<span style="background:url(http://127.0.0.1:9/bg.png)">a</span>', '<span>a</span>', false],
      ['style words in upper case and through entities', '<span style="POSITION:ABSOLUTE">a</span><span style="po&#x73;ition:fixed">b</span>', '<span>a</span><span>b</span>', false],
      ['style words hidden by CSS escapes', '<span style="p\\osition:fixed;top:0">a</span><span style="background:\\75 rl(http://127.0.0.1:9/e.png)">b</span>', '<span>a</span><span>b</span>', false],
      ['style image without url(', '<span style="background-image:image-set(\'http://127.0.0.1:9/s.png\' 1x)">a</span>', '<span>a</span>', false],
      ['style that moves or grows the box', '<span style="display:block;width:100vw;height:100vh;transform:scale(50)">a</span><span style="margin-top:-500px">b</span>', '<span>a</span><span>b</span>', false],
      ['style that paints outside the box or turns the text around', '<span style="text-shadow:0 -900px 0 #000">a</span><span style="unicode-bidi:bidi-override;direction:rtl">b</span>', '<span>a</span><span>b</span>', false],
      ['style outside a span', '<div style="color:red">a</div><p style="position:fixed">b</p>', '<div>a</div><p>b</p>', false],
      ['svg with script, handlers, links and breakout', '<svg onload="hit(1)"><script>hit(2)</script><a href="javascript:hit(3)"><text>t</text></a><animate attributeName="href" to="javascript:hit(4)"/><image href="http://127.0.0.1:9/s.png"/><foreignObject><p onclick="hit(5)">fo</p></foreignObject><style><img src="x" onerror="hit(6)"></style></svg>', 't<p>fo</p><img src="x">', true],
      ['math with style, links and text points', '<math><mi xlink:href="javascript:hit(1)">m</mi><style>*{display:none}</style><mtext><a href="javascript:hit(2)">x</a></mtext></math>', 'm<a>x</a>', true],
      ['math and table namespace confusion', '<math><mtext><table><mglyph><style><img src="x" onerror="hit()">', '<table></table>', false],
      ['base, meta refresh and style sheet link', '<base href="https://evil.example/"><meta http-equiv="refresh" content="0;url=https://evil.example/"><link rel="stylesheet" href="http://127.0.0.1:9/s.css"><p>x</p><p>y</p>', '<p>x</p><p>y</p>', false],
      ['meta and base in the middle of the body', '<p>x</p><meta http-equiv="refresh" content="0;url=javascript:hit()"><base href="javascript:hit()//"><p>y</p>', '<p>x</p><p>y</p>', false],
      ['form with its controls', '<form action="https://evil.example/"><input value="v" onfocus="hit()" autofocus><button formaction="javascript:hit()">b</button><textarea>t</textarea><select><option>o</option></select></form>sau', 'sau', false],
      ['iframe, object and embed', '<iframe src="javascript:hit()"></iframe><iframe srcdoc="&lt;script&gt;parent.hit()&lt;/script&gt;"></iframe><object data="javascript:hit()"></object><embed src="http://127.0.0.1:9/e.swf">ok', 'ok', false],
      ['template contents', '<template><img src="x" onerror="hit()"></template>t', 't', false],
      ['noscript read differently by the live page', '<noscript><p title="</noscript><img src=x onerror=hit()>"></p></noscript>', '', true],
      ['conditional comments of old Internet Explorer', 'a<!--[if IE]><script>hit(1)</script><![endif]--><![if !IE]><img src="x" onerror="hit(2)"><![endif]>', 'a<!--[if IE]><script>hit(1)</script><![endif]--><!--[if !IE]--><img src="x"><!--[endif]-->', true],
      ['nested and broken tags', '<scr<script>ipt>hit()</scr</script>ipt><img src="x" onerror="hit()" <b>', 'ipt&gt;hit()ipt&gt;<img src="x">', true],
      ['misnested formatting', '<b><i>a</b>c</i><p><div onclick="hit()">d</p></div>', '<b><i>a</i></b><i>c</i><p></p><div>d<p></p></div>', false],
      ['image tag alias and xmp', '<image src="x" onerror="hit()"><xmp><img src=x onerror=hit()></xmp>', '<img src="x">&lt;img src=x onerror=hit()&gt;', true],
      ['ids, classes, names and the shell hooks', '<p id="note-body" class="modal-backdrop" name="x" data-tovalnex-drag-region="" data-note="1">t</p><p>u</p>', '<p data-note="1">t</p><p>u</p>', false],
      ['link attributes that reach out', '<a href="https://example.com/" target="_blank" ping="http://127.0.0.1:9/p" download="x">ok</a>', '<a href="https://example.com/">ok</a>', false],
    ];

    for (const [name, html, expected, runsRaw] of cases) {
      it(name, async () => {
        assert.equal(await clean(html), expected, 'what remains');

        // The cleaned markup, live in the page: then a handler that surely runs, inserted after it,
        // marks the moment by which the cleaned markup's own handlers would have run.
        const before = requests.length;
        const hits = await app.page.evaluate(async (m, html) => {
          window.__hits = [];
          window.hit = (n) => window.__hits.push(String(n ?? 'hit'));
          const live = document.createElement('div');
          live.style.cssText = 'width:0;height:0;overflow:hidden';
          document.body.append(live);
          live.innerHTML = m.sanitizeHtml(html);
          for (const a of live.querySelectorAll('a')) if (!['http:', 'https:', 'mailto:', 'tel:'].includes(a.protocol)) a.click();
          const marker = document.createElement('div');
          marker.hidden = true;
          marker.innerHTML = '<img src="/no-such-marker.png" onerror="hit(\'marker\')">';
          document.body.append(marker);
          const deadline = performance.now() + 30000;
          while (!window.__hits.includes('marker') && performance.now() < deadline) await new Promise((r) => setTimeout(r, 20));
          live.remove();
          marker.remove();
          return window.__hits;
        }, sanitizer, html);
        assert.deepEqual(hits, ['marker'], 'no script ran');
        const outside = requests.slice(before).filter((u) => !u.startsWith('tovalnex://app/') && !u.startsWith('data:') && !u.startsWith('https://example.com/'));
        assert.deepEqual(outside, [], 'no request left the app');

        if (runsRaw) {
          // The same markup uncleaned does run: the case is a real attack.
          const rawHits = await app.page.evaluate(async (html) => {
            window.__hits = [];
            const live = document.createElement('div');
            live.style.cssText = 'width:0;height:0;overflow:hidden';
            document.body.append(live);
            live.innerHTML = html;
            for (const a of live.querySelectorAll('a')) if (a.protocol === 'javascript:') a.click();
            const deadline = performance.now() + 30000;
            while (!window.__hits.length && performance.now() < deadline) await new Promise((r) => setTimeout(r, 20));
            live.remove();
            return window.__hits.length;
          }, html);
          assert.ok(rawHits > 0, 'the raw markup runs its payload');
        }
      });
    }
  });

  it('unwraps markup nested 20,000 levels deep', async () => {
    const deep = `${'<font color="red"><span onclick="hit()">'.repeat(20000)}sâu${'</span></font>'.repeat(20000)}`;
    const out = await clean(deep);
    assert.equal(out.replace(/<span>|<\/span>/g, ''), 'sâu');
  });

  describe('extension sent with an image', () => {
    // [media type, fallback, extension]
    const cases = [
      ['image/png', 'png', 'png'],
      ['image/jpeg', 'png', 'jpg'],
      ['image/gif', 'png', 'gif'],
      ['image/svg+xml', 'png', 'svg+xml'],
      ['image/x-jpeg-jpeg', 'png', 'x-jpg-jpeg'],
      ['image/', 'png', 'png'],
      ['image/', '', ''],
    ];
    for (const [type, fallback, expected] of cases) {
      it(`${type} gives "${expected}"${fallback ? '' : ' without a fallback'}`, async () => {
        const paste = await app.page.evaluateHandle(() => import('/paste.js'));
        assert.equal(await app.page.evaluate((m, t, f) => m.extensionFor(t, f), paste, type, fallback), expected);
      });
    }
  });

  it('cleans a long formatted page of 5,000 paragraphs, every link and no handler kept', async (t) => {
    const page = (n) => Array.from({ length: n }, (_, i) => `<p>Đoạn ${i} <b>đậm</b> <span style="color:#c00">màu</span> <a href="https://example.com/${i}" onclick="hit()">liên kết</a></p>`).join('');
    const result = await app.page.evaluate((m, html) => {
      const t0 = performance.now();
      const out = m.sanitizeHtml(html);
      return { ms: performance.now() - t0, links: (out.match(/<a href="https:/g) || []).length, handlers: out.includes('onclick') };
    }, sanitizer, page(5000));
    assert.equal(result.links, 5000);
    assert.equal(result.handlers, false);
    // How long it took depends on the machine and its load: told, not judged (bench/ measures it).
    t.diagnostic(`cleaned in ${Math.round(result.ms)} ms`);
  });
});

describe('pasting formatted text into the note body', () => {
  const home = makeHome();
  let app;
  const requests = [];
  before(async () => {
    seed(home, [record('n', { title: 'Dán', content: '<p>đầu</p>' })]);
    app = await launchReady(home);
    app.page.on('request', (r) => requests.push(r.url()));
  });
  after(async () => {
    await app.stop();
    home.remove();
  });

  // [name, body before, clipboard HTML, body after]
  const cases = [
    ['one paragraph with bold goes in inline, without a new paragraph', 'Trước', '<p><b>đậm</b> nhạt</p>', 'Trước<b>đậm</b> nhạt'],
    ['two paragraphs stay two', '', '<p>một</p><p>hai</p>', '<p>một</p><p>hai</p>'],
    ['a table keeps its rows and cells, without cell attributes', '', '<table border="1" style="width:100%"><tr><td colspan="2" class="c" style="color:red" onclick="hit()">a</td><td>b</td></tr><tr><th rowspan="2">h</th></tr></table>', '<table><tbody><tr><td>a</td><td>b</td></tr><tr><th>h</th></tr></tbody></table>'],
    ['clipboard fragment markers: only the marked part goes in', 'x', '<html><body><p>ngoài</p><!--StartFragment--><i>giữa</i><!--EndFragment--><p>ngoài</p></body></html>', 'x<i>giữa</i>'],
    ['a span keeps its colour, a font element loses it', '', '<span style="color: red;">đỏ</span> <font color="blue">xanh</font>', '<span style="color: red;">đỏ</span> xanh'],
  ];
  for (const [name, start, html, expected] of cases) {
    it(name, async () => {
      await setBody(app, start);
      assert.equal(await pasteEvent(app, { html, text: 'chữ thường' }), true, 'the handler takes the paste');
      assert.equal(await bodyHtml(app), expected);
      const notes = await waitForNotes(home, (n) => n[0].content === expected, 'paste saved');
      assert.equal(notes[0].content, expected);
    });
  }

  // The web engine spells out the editor's own look (the theme's variables) on the text it moves
  // when HTML goes into the middle of a line; that look is the page's, not the note's.
  it('a paste in the middle of a line is stored as pasted, without the editor\'s own look', async () => {
    await app.page.evaluate(() => {
      const body = document.getElementById('note-body');
      body.innerHTML = '<p>đầu cuối</p>';
      body.focus();
      const range = document.createRange();
      range.setStart(body.firstChild.firstChild, 4);
      range.collapse(true);
      window.getSelection().removeAllRanges();
      window.getSelection().addRange(range);
    });
    assert.equal(await pasteEvent(app, { html: '<p>một</p><p><b>hai</b> và <i>ba</i> </p>', text: 'x' }), true);
    const expected = '<p>đầu một</p><p><b>hai</b> và <i>ba</i> cuối</p>';
    const [note] = await waitForNotes(home, (n) => n[0].content.includes('cuối') && n[0].content.includes('hai'), 'paste saved');
    assert.equal(note.content, expected);
  });

  it('hostile HTML: nothing runs, nothing leaves the app, nothing covers the window', async () => {
    const hostile = [
      '<script>window.__pwned = "script"</script>',
      '<img src="x" onerror="window.__pwned = \'onerror\'">',
      '<a href=" JaVa&#x09;ScRiPt&colon;window.__pwned=\'link\'">liên kết</a>',
      '<a href="data:text/html,<script>alert(1)</script>">data</a>',
      '<span style="position:fixed;inset:0;z-index:99999;background:#000">phủ</span>',
      '<div style="p\\osition:fixed;top:0;left:0;width:100vw;height:100vh">phủ 2</div>',
      '<svg onload="window.__pwned=\'svg\'"><script>window.__pwned=\'svg script\'</script><a href="javascript:window.__pwned=1"><text>svg</text></a></svg>',
      '<math><style><img src="x" onerror="window.__pwned=\'math\'"></style><mi xlink:href="javascript:1">m</mi></math>',
      '<base href="http://127.0.0.1:9/"><meta http-equiv="refresh" content="0;url=http://127.0.0.1:9/">',
      '<link rel="stylesheet" href="http://127.0.0.1:9/s.css"><img src="http://127.0.0.1:9/t.png"><span style="background:url(http://127.0.0.1:9/u.png)">nền</span>',
      '<form action="http://127.0.0.1:9/"><input autofocus onfocus="window.__pwned=\'focus\'"><button>b</button></form>',
      '<iframe src="http://127.0.0.1:9/"></iframe><object data="http://127.0.0.1:9/o"></object><embed src="http://127.0.0.1:9/e">',
      '<template><img src=x onerror="window.__pwned=\'template\'"></template>',
      '<noscript><p title="</noscript><img src=x onerror=window.__pwned=\'noscript\'>"></p></noscript>',
      '<p id="note-body" class="modal-backdrop" data-tovalnex-drag-region>kéo</p>',
    ];
    await setBody(app, '<p>đầu</p>');
    await app.page.evaluate(() => {
      window.__pwned = null;
    });
    const before = requests.length;
    assert.equal(await pasteEvent(app, { html: `<div>${hostile.join('<br>')}</div><p>cuối</p>` }), true);
    await waitFor(async () => (await app.page.$eval('#note-body', (b) => b.textContent)).includes('cuối'), { what: 'pasted' });
    // A request would be under way by the time the marker image below has failed to load.
    await app.page.evaluate(() => new Promise((resolve) => {
      const marker = new Image();
      marker.onerror = resolve;
      marker.src = '/no-such-marker.png';
    }));
    assert.deepEqual(await activeLeftovers(app), []);
    assert.equal(await app.page.evaluate(() => window.__pwned), null);
    assert.deepEqual(requests.slice(before).filter((u) => !u.startsWith('tovalnex://app/') && !u.startsWith('data:')), []);
    assert.equal(app.page.url().startsWith('tovalnex://app/'), true);
    const text = await app.page.$eval('#note-body', (b) => b.textContent);
    for (const word of ['liên kết', 'data', 'phủ', 'phủ 2', 'svg', 'nền', 'kéo', 'cuối']) assert.ok(text.includes(word), word);
    const notes = await waitForNotes(home, (n) => n[0].content.includes('cuối'), 'paste saved');
    assert.doesNotMatch(notes[0].content, /script|onerror|onload|position|127\.0\.0\.1|<svg|<math|<iframe|<form|drag-region/i);
  });

  it('formatted text from the real clipboard goes through the handler on Ctrl+V', async () => {
    await app.page.evaluate(() => {
      const source = document.createElement('div');
      source.contentEditable = 'true';
      source.innerHTML = '<b>đậm</b> và <i>nghiêng</i> <span style="position:relative">chữ</span>';
      document.body.appendChild(source);
      const range = document.createRange();
      range.selectNodeContents(source);
      window.getSelection().removeAllRanges();
      window.getSelection().addRange(range);
      document.execCommand('copy');
      source.remove();
      window.__realPaste = null;
      document.addEventListener('paste', (e) => (window.__realPaste = { trusted: e.isTrusted, prevented: e.defaultPrevented }), { once: true });
    });
    await setBody(app, 'Đầu ');
    await app.page.keyboard.down('Control');
    await app.page.keyboard.press('v');
    await app.page.keyboard.up('Control');
    await waitFor(async () => (await app.page.$eval('#note-body', (b) => b.textContent)).includes('nghiêng'), { what: 'pasted' });
    assert.deepEqual(await app.page.evaluate(() => window.__realPaste), { trusted: true, prevented: true });
    const shape = await app.page.$eval('#note-body', (b) => ({
      bold: b.querySelector('b')?.textContent,
      italic: b.querySelector('i')?.textContent,
      positioned: [...b.querySelectorAll('[style]')].some((el) => /position/.test(el.getAttribute('style'))),
    }));
    assert.deepEqual(shape, { bold: 'đậm', italic: 'nghiêng', positioned: false });
  });

  it('an embedded data-URL image is stored as a file and its path is inserted and saved', async () => {
    const png = pngBytes(4, 4);
    const dataUrl = `data:image/png;base64,${png.toString('base64')}`;
    await watchImageCommands(app);
    await setBody(app, '');
    const filesBefore = imageFiles(home);
    assert.equal(await pasteEvent(app, { html: `<p>trước <img src="${dataUrl}" alt="hình" onerror="hit()"></p><p>sau</p>` }), true);
    const src = await waitFor(() => app.page.$eval('#note-body img', (img) => (img.getAttribute('src').startsWith('data:') ? null : img.getAttribute('src'))), { what: 'image path inserted' });
    assert.equal(path.dirname(src), imagesDir(home));
    assert.match(path.basename(src), /^\d{13}_[0-9a-f]{8}\.png$/);
    assert.deepEqual(readFileSync(src), png);
    assert.deepEqual(imageFiles(home).filter((f) => !filesBefore.includes(f)), [path.basename(src)]);
    assert.deepEqual(await imageCalls(app), [{ command: 'save_image_file', extension: 'png', dataLength: dataUrl.length }]);
    assert.equal(await bodyHtml(app), `<p>trước <img src="${src}" alt="hình"></p><p>sau</p>`);
    const notes = await waitForNotes(home, (n) => n[0].content.includes(src), 'path saved');
    assert.doesNotMatch(notes[0].content, /base64/);
  });

  it('images of pasted HTML that are still being stored when another note is opened stay out of it', async () => {
    const dataUrl = `data:image/png;base64,${pngBytes(2, 2).toString('base64')}`;
    await watchImageCommands(app, { hold: true });
    await setBody(app, '<p>ghi chú đầu</p>');
    const filesBefore = imageFiles(home).length;
    assert.equal(await pasteEvent(app, { html: `<p>chậm <img src="${dataUrl}"></p><p>hai</p>` }), true);
    await waitFor(async () => (await imageCalls(app)).length === 1, { what: 'save sent' });
    await app.page.click('#btn-new-note');
    await waitFor(() => app.page.evaluate(() => document.activeElement.id === 'note-title'), { what: 'new note open' });
    await app.page.evaluate(() => window.__releaseSave());
    await waitFor(() => imageFiles(home).length === filesBefore + 1, { what: 'file written' });
    // The stored path reaches the page, which goes on with it in promise steps of that task: a task
    // after the answer, whatever it would have inserted is in.
    await waitFor(() => app.page.evaluate(() => window.__savesAnswered === 1), { what: 'the stored path in the page' });
    await app.page.evaluate(() => new Promise((r) => setTimeout(r, 0)));
    assert.equal(await bodyHtml(app), '');
  });
});

describe('pasting images into the note body in local mode', () => {
  const home = makeHome();
  let app;
  const png = pngBytes(600, 600);
  const dataUrl = `data:image/png;base64,${png.toString('base64')}`;
  before(async () => {
    seed(home, [record('img', { title: 'Ảnh', content: '<p>đầu</p>' })]);
    app = await launchReady(home);
  });
  after(async () => {
    await app.stop();
    home.remove();
  });

  it('a PNG shows a placeholder at once, typing goes on while the file is written, then the final image with its path', async () => {
    assert.ok(png.length > 1_000_000);
    await watchImageCommands(app, { hold: true });
    await setBody(app, '<p>đầu</p>');
    // An image wins over HTML on the same clipboard.
    assert.equal(await pasteEvent(app, { image: { base64: png.toString('base64') }, html: '<p>HTML bên cạnh</p>' }), true);

    const placeholder = await waitFor(() => app.page.evaluate(() => {
      const wrap = document.querySelector('#note-body .img-uploading-wrap');
      if (!wrap) return null;
      const img = wrap.querySelector('img');
      const veil = getComputedStyle(wrap, '::after');
      return {
        id: wrap.id,
        tag: wrap.localName,
        alt: img.alt,
        style: img.getAttribute('style'),
        srcLength: img.getAttribute('src').length,
        srcStart: img.getAttribute('src').slice(0, 22),
        next: wrap.nextSibling?.nodeName,
        veil: [veil.content, veil.backgroundColor, veil.color, veil.fontSize],
      };
    }), { what: 'placeholder' });
    assert.match(placeholder.id, /^img_\d{13}$/);
    assert.deepEqual({ ...placeholder, id: undefined }, {
      id: undefined,
      tag: 'div',
      alt: 'Đang upload...',
      style: 'max-width:100%;border-radius:8px;display:block;',
      srcLength: dataUrl.length,
      srcStart: 'data:image/png;base64,',
      next: 'BR',
      veil: ['"⬆️ Đang upload..."', 'rgba(0, 0, 0, 0.55)', 'rgb(255, 255, 255)', '12px'],
    });
    await waitFor(async () => (await imageCalls(app)).length === 1, { what: 'save sent' });

    // The file is still being written: the editor takes keystrokes meanwhile.
    await app.page.keyboard.type('gõ tiếp');
    assert.ok((await app.page.$eval('#note-body', (b) => b.textContent)).includes('gõ tiếp'));
    assert.ok(await app.page.$('#note-body .img-uploading-wrap'), 'placeholder still there');

    await app.page.evaluate(() => window.__releaseSave());
    const final = await waitFor(() => app.page.evaluate(() => {
      if (document.querySelector('#note-body .img-uploading-wrap')) return null;
      const img = document.querySelector('#note-body img');
      return img && { alt: img.alt, style: img.getAttribute('style'), sameSource: img.getAttribute('src').length, path: img.getAttribute('data-local-path') };
    }), { what: 'final image' });
    assert.deepEqual({ ...final, path: undefined }, { alt: 'Ảnh ghi chú', style: 'max-width:100%;border-radius:8px;display:block;margin:10px 0;', sameSource: dataUrl.length, path: undefined });
    assert.equal(path.dirname(final.path), imagesDir(home));
    assert.match(path.basename(final.path), /^\d{13}_[0-9a-f]{8}\.png$/);
    assert.deepEqual(readFileSync(final.path), png);
    assert.deepEqual(await imageCalls(app), [{ command: 'save_image_file', extension: 'png', dataLength: dataUrl.length }]);
    assert.equal((await shownToast(app, '💾 Ảnh đã lưu local')).type, 'toast-info');
    assert.equal(await app.page.$eval('#note-body', (b) => b.textContent.includes('HTML bên cạnh')), false);

    const notes = await waitForNotes(home, (n) => n[0].content.includes(`src="${final.path}"`), 'path saved');
    assert.doesNotMatch(notes[0].content, /base64/);
    assert.match(notes[0].content, /gõ tiếp/);

    await app.stop();
    app = await launchReady(home);
    const shown = await waitFor(() => app.page.evaluate(() => {
      const img = document.querySelector('#note-body img');
      return img && img.getAttribute('src').startsWith('data:image/png;base64,') && { path: img.getAttribute('data-local-path'), length: img.getAttribute('src').length, complete: img.complete && img.naturalWidth };
    }), { what: 'image shown after restart' });
    assert.deepEqual(shown, { path: final.path, length: dataUrl.length, complete: 600 });
  });

  // [size in bytes, what happens]
  const limits = [
    [5 * 1024 * 1024 + 1, 'refused'],
    [5 * 1024 * 1024, 'accepted'],
  ];
  for (const [size, outcome] of limits) {
    it(`an image of ${size} bytes is ${outcome}`, async (t) => {
      // The save fails on purpose: the placeholder stays and the error is shown. It is held until
      // the placeholder has been seen: the placeholder comes before the file is stored.
      await watchImageCommands(app, { hold: true, failSave: 'Failed to write image: giả lập' });
      await setBody(app, '<p>trước</p>');
      await waitFor(async () => !(await app.page.evaluate(editorState)).isDirty, { what: 'earlier edits saved' });
      const filesBefore = imageFiles(home);
      await app.page.evaluate(() => {
        window.__placeholderAfter = null;
        const body = document.getElementById('note-body');
        const started = performance.now();
        const observer = new MutationObserver(() => {
          if (!body.querySelector('.img-uploading-wrap')) return;
          window.__placeholderAfter = performance.now() - started;
          observer.disconnect();
        });
        observer.observe(body, { childList: true, subtree: true });
      });
      assert.equal(await pasteEvent(app, { image: { size } }), true);
      if (outcome === 'refused') {
        assert.deepEqual(await app.page.evaluate(editorState), { isDirty: false, autoSaveTimer: null }, 'no save started');
        assert.equal((await shownToast(app, '❌ Ảnh quá lớn (>5MB)')).type, 'toast-error');
        assert.equal(await bodyHtml(app), '<p>trước</p>');
        assert.deepEqual(await imageCalls(app), []);
      } else {
        // The largest image accepted shows its placeholder while its file is still being stored.
        // How soon depends on the machine: told, not judged.
        const shownAfter = await waitFor(() => app.page.evaluate(() => window.__placeholderAfter), { what: 'placeholder' });
        t.diagnostic(`placeholder after ${Math.round(shownAfter)} ms`);
        assert.equal(await app.page.evaluate(() => window.__savesAnswered), 0, 'shown before the file was stored');
        await app.page.evaluate(() => window.__releaseSave());
        const text = '❌ Lỗi xử lý ảnh: Failed to write image: giả lập';
        assert.equal((await shownToast(app, text)).type, 'toast-error');
        assert.deepEqual(await app.page.$$eval('#note-body .img-uploading-wrap:not(.done) img', (imgs) => imgs.map((i) => i.getAttribute('src').slice(0, 22))), ['data:image/png;base64,']);
        assert.deepEqual((await imageCalls(app)).map((c) => c.extension), ['png']);
        await app.page.$eval('#note-body', (b) => b.querySelector('.img-uploading-wrap').remove());
      }
      assert.deepEqual(imageFiles(home), filesBefore);
    });
  }

  // [field, what it holds before]
  const fields = [
    ['#note-title', 'Tiêu đề'],
    ['#search-input', ''],
  ];
  for (const [field, start] of fields) {
    it(`pasting into ${field} is left to the web view`, async () => {
      await watchImageCommands(app);
      await setBody(app, '<p>thân</p>');
      await app.page.$eval(field, (el, value) => (el.value = value), start);
      await app.page.focus(field);
      assert.equal(await pasteEvent(app, { html: '<b>đậm</b>', text: 'đậm', image: { base64: pngBytes(2, 2).toString('base64') } }), false);
      assert.equal(await app.page.$eval(field, (el) => el.value), start);
      assert.equal(await bodyHtml(app), '<p>thân</p>');
      assert.deepEqual(await imageCalls(app), []);
    });
  }
});

describe('pasting images in cloud mode', () => {
  const home = makeHome();
  let app;
  let server;
  const uploads = [];
  // What the cloud answers to the next uploads.
  let answer;
  const cloudUrl = 'https://img.example.vn/u/anh.png';
  before(async () => {
    server = http.createServer((req, res) => {
      let body = '';
      req.on('data', (d) => (body += d));
      req.on('end', () => {
        if (req.url === '/api/v1/upload') {
          const parsed = JSON.parse(body);
          uploads.push({ filename: parsed.filename, start: parsed.image_base64.slice(0, 22), length: parsed.image_base64.length });
          res.writeHead(answer.status, { 'Content-Type': answer.type ?? 'application/json' });
          res.end(answer.body);
        } else {
          res.writeHead(200, { 'Content-Type': 'application/json' });
          res.end(JSON.stringify({ success: true, pulled: [], server_time: '2026-12-14 10:00:00' }));
        }
      });
    });
    await new Promise((r) => server.listen(0, '127.0.0.1', r));
    seed(home, [record('c', { title: '', content: '<p>mây</p>' })]);
    app = await launchReady(home, { env: { TOVALNEX_API_BASE: `http://127.0.0.1:${server.address().port}/api`, TOVALNEX_SESSION_TOKEN: 'phien-thu' } });
    await app.page.evaluate(() => localStorage.setItem('tv_storage_mode', 'cloud'));
  });
  after(async () => {
    await app.stop();
    server.close();
    home.remove();
  });

  const png = pngBytes(8, 8);
  const dataUrl = `data:image/png;base64,${png.toString('base64')}`;

  it('a working upload: the image points to the cloud and the text note becomes an image note', async () => {
    answer = { status: 200, body: JSON.stringify({ success: true, url: cloudUrl }) };
    uploads.length = 0;
    await watchImageCommands(app);
    await setBody(app, '<p>mây</p>');
    assert.equal(await pasteEvent(app, { image: { base64: png.toString('base64') } }), true);
    assert.equal((await shownToast(app, '✅ Ảnh đã upload lên cloud!')).type, 'toast-success');
    const img = await app.page.$eval('#note-body img', (i) => ({ src: i.getAttribute('src'), local: i.getAttribute('data-local-path'), alt: i.alt }));
    assert.deepEqual(img, { src: cloudUrl, local: null, alt: 'Ảnh ghi chú' });
    assert.deepEqual(uploads, [{ filename: 'paste.png', start: 'data:image/png;base64,', length: dataUrl.length }]);
    const calls = await app.page.evaluate(() => window.__imageCalls.map((c) => [c.command, c.noteType ?? c.filename ?? c.extension]));
    // The note becomes an image note through the editor's save queue, like every save of it.
    assert.deepEqual(calls.slice(0, 3), [['save_image_file', 'png'], ['upload_image', 'paste.png'], ['save_note', 'image']]);
    const notes = await waitForNotes(home, (n) => n[0].note_type === 'image', 'image note');
    const [file] = imageFiles(home);
    assert.deepEqual(
      { type: notes[0].note_type, url: notes[0].image_url, local: notes[0].image_local_path, title: notes[0].title },
      { type: 'image', url: cloudUrl, local: path.join(imagesDir(home), file), title: 'Ảnh ghi chú' },
    );
    assert.match(notes[0].content, new RegExp(`src="${cloudUrl.replace(/\./g, '\\.')}"`));
    assert.doesNotMatch(notes[0].content, /base64/);
  });

  // [name, the cloud's answer]
  const failures = [
    ['an upload answered without success', { status: 500, body: '{"success":false,"message":"quota"}' }],
    ['an upload answered with an error page', { status: 502, body: '<html>bad gateway</html>', type: 'text/html' }],
    ['an upload answered with a script address', { status: 200, body: '{"success":true,"url":"javascript:alert(1)"}' }],
  ];
  for (const [name, failing] of failures) {
    it(`${name}: the image stays local`, async () => {
      answer = failing;
      await watchImageCommands(app);
      await setBody(app, '<p>mây</p>');
      assert.equal(await pasteEvent(app, { image: { base64: png.toString('base64') } }), true);
      assert.equal((await shownToast(app, '💾 Lưu ảnh local')).type, 'toast-info');
      const img = await app.page.$eval('#note-body img', (i) => ({ src: i.getAttribute('src').slice(0, 22), length: i.getAttribute('src').length, local: i.getAttribute('data-local-path') }));
      assert.deepEqual({ ...img, local: path.dirname(img.local) }, { src: 'data:image/png;base64,', length: dataUrl.length, local: imagesDir(home) });
      assert.ok(existsSync(img.local));
    });
  }

  it('images inside pasted HTML are uploaded and take their cloud address', async () => {
    answer = { status: 200, body: JSON.stringify({ success: true, url: cloudUrl }) };
    uploads.length = 0;
    await setBody(app, '');
    assert.equal(await pasteEvent(app, { html: `<p>a <img src="${dataUrl}"> b <img src="data:image/jpeg;base64,${png.toString('base64')}"></p><p>c</p>` }), true);
    await waitFor(async () => (await app.page.$$eval('#note-body img', (imgs) => imgs.map((i) => i.getAttribute('src')))).join() === `${cloudUrl},${cloudUrl}`, { what: 'cloud sources' });
    assert.deepEqual(uploads.map((u) => u.filename).sort(), ['img.jpg', 'img.png']);
  });
});

describe('pasting a page-sized formatted text', () => {
  const home = makeHome();
  let app;
  before(async () => {
    seed(home, [
      record('lon', { title: 'Lớn', content: '<div>đầu</div>', updated_at: '2026-02-01T00:00:00+00:00' }),
      record('khac', { title: 'Khác', content: '<p>ghi chú khác</p>' }),
    ]);
    app = await launchReady(home);
  });
  after(async () => {
    await app.stop();
    home.remove();
  });

  // About 600 KB: paragraphs with formatting, hostile bits in the middle, one embedded image.
  const dataUrl = `data:image/png;base64,${pngBytes(2, 2).toString('base64')}`;
  const PARAGRAPHS = 5000;
  const bigPage = () => {
    const parts = [];
    for (let i = 0; i < PARAGRAPHS; i += 1) {
      const extra = i === 2500 ? `<script>window.__pwned = 1</script><img src="${dataUrl}" onerror="window.__pwned = 2">` : '';
      parts.push(`<p onclick="window.__pwned = 3">Đoạn ${i}: <b>đậm</b> và <i>nghiêng</i> ${extra}viết cho đủ dài.</p>`);
    }
    return `<div>${parts.join('')}</div>`;
  };
  // The newest note, opened at start, whose title is in the editor.
  const bigNoteOpen = () => waitFor(() => app.page.evaluate(() => import('/state.js').then(({ state }) => state.activeNoteId === 'lon' && document.getElementById('note-title').value === 'Lớn')), { what: 'note open' });
  // Resolves once the paste is in and its hint gone.
  const pasted = (app, count) => waitFor(() => app.page.evaluate((count) => {
    const body = document.getElementById('note-body');
    return body.querySelectorAll('p').length === count && document.getElementById('paste-progress').classList.contains('hidden');
  }, count), { timeout: 60000, what: 'big paste in' });
  const paragraphTexts = (html) => [...html.matchAll(/<p>(Đoạn \d+):/g)].map((m) => m[1]);

  // The paste's embedded image is stored through the core: held there, the paste takes as long as
  // the test wants, on any machine.
  const holdImageStores = () => app.page.evaluate(() => {
    const shell = window.__TOVALNEX__;
    const original = shell.invoke;
    let release;
    const held = new Promise((resolve) => (release = resolve));
    shell.invoke = (command, args) => (command === 'save_image_file' ? held.then(() => original.call(shell, command, args)) : original.call(shell, command, args));
    window.__releaseImageStores = () => {
      shell.invoke = original;
      release();
    };
  });
  const hintVisible = () => app.page.evaluate(() => !document.getElementById('paste-progress').classList.contains('hidden'));

  it('goes in whole and clean, with a progress hint, is saved, and one undo takes it all out again', async () => {
    await bigNoteOpen();
    await setBody(app, '<div>đầu</div>');
    await app.page.evaluate(() => (window.__pwned = null));
    await holdImageStores();
    assert.equal(await pasteEvent(app, { html: bigPage() }), true);
    // Still under way after its first moments: the hint says so, and goes once the paste is in.
    await waitFor(hintVisible, { what: 'the hint of a paste still under way' });
    assert.match(await app.page.$eval('#paste-progress', (hint) => hint.textContent), /\d+%$/);
    await app.page.evaluate(() => window.__releaseImageStores());
    await pasted(app, PARAGRAPHS);
    assert.equal(await hintVisible(), false, 'the hint is gone once the paste is in');
    assert.deepEqual(await activeLeftovers(app), []);
    assert.equal(await app.page.evaluate(() => window.__pwned), null);

    const html = await bodyHtml(app);
    assert.ok(html.startsWith('<div>đầu</div>'), html.slice(0, 80));
    assert.deepEqual(paragraphTexts(html), Array.from({ length: PARAGRAPHS }, (_, i) => `Đoạn ${i}`), 'every paragraph, in order');
    const src = await app.page.$eval('#note-body img', (img) => img.getAttribute('src'));
    assert.equal(path.dirname(src), imagesDir(home), 'the embedded image is stored as a file');
    // The caret is back in the body, after the paste.
    assert.deepEqual(await app.page.evaluate(() => {
      const body = document.getElementById('note-body');
      const range = getSelection().getRangeAt(0);
      const after = document.createRange();
      after.selectNodeContents(body);
      after.setStart(range.startContainer, range.startOffset);
      return { focused: document.activeElement === body, rest: after.toString() };
    }), { focused: true, rest: '' });

    const notes = await waitForNotes(home, (n) => paragraphTexts(n.find((x) => x.id === 'lon').content).length === PARAGRAPHS, 'big paste saved');
    assert.doesNotMatch(notes.find((x) => x.id === 'lon').content, /script|onclick|onerror|base64/);

    await app.page.evaluate(() => document.execCommand('undo'));
    assert.equal(await bodyHtml(app), '<div>đầu</div>', 'one undo takes the whole paste out');
    await app.page.evaluate(() => document.execCommand('redo'));
    assert.equal(paragraphTexts(await bodyHtml(app)).length, PARAGRAPHS, 'redo brings it all back');
  });

  it('a note opened while the paste is still going in keeps the whole paste', async () => {
    await bigNoteOpen();
    await setBody(app, '<div>lần hai</div>');
    // As soon as the first part is in, the user opens another note.
    const inWhenLeft = await app.page.evaluate((html) => new Promise((resolve) => {
      const body = document.getElementById('note-body');
      const watcher = new MutationObserver(() => {
        const count = body.querySelectorAll('p').length;
        if (!count) return;
        watcher.disconnect();
        document.querySelector('.note-item[data-id="khac"]').click();
        resolve(count);
      });
      watcher.observe(body, { childList: true, subtree: true });
      const dt = new DataTransfer();
      dt.setData('text/html', html);
      body.dispatchEvent(new ClipboardEvent('paste', { clipboardData: dt, bubbles: true, cancelable: true }));
    }), bigPage());
    assert.ok(inWhenLeft < PARAGRAPHS, `${inWhenLeft} paragraphs in when the other note was opened`);
    await waitFor(() => app.page.evaluate(() => document.getElementById('note-title').value === 'Khác'), { what: 'other note open' });
    assert.equal(await bodyHtml(app), '<p>ghi chú khác</p>');
    const saved = (n) => n.find((x) => x.id === 'lon').content;
    const notes = await waitForNotes(home, (n) => saved(n).startsWith('<div>lần hai</div>'), 'the note saved on leaving it');
    assert.equal(paragraphTexts(saved(notes)).length, PARAGRAPHS, 'with the whole paste');
    assert.equal(notes.find((x) => x.id === 'khac').content, '<p>ghi chú khác</p>');
  });
});
