// The page's pure text helpers, run by node as they run in the page.
import { describe, it } from 'node:test';
import assert from 'node:assert/strict';
import {
  escapeHtml,
  deriveTitle,
  typedTitle,
  fileNameOf,
  folderOf,
  linkAddressOf,
  compareForList,
  subMillisecondNanos,
  newestIndex,
  countLabel,
  isLocalImagePath,
  isSealedImageUrl,
  mayHoldLocalImages,
  previewOf,
} from '../../ui/text-utils.js';
import { T } from '../../ui/texts.js';

describe('escapeHtml', () => {
  it('escapes all five characters wherever they stand, ampersand first', () => {
    assert.equal(escapeHtml(`<a href="x" title='y'>&amp;</a>`), '&lt;a href=&quot;x&quot; title=&#39;y&#39;&gt;&amp;amp;&lt;/a&gt;');
    assert.equal(escapeHtml('&&'), '&amp;&amp;');
  });
  it('converts non-text values to text first', () => {
    assert.equal(escapeHtml(42), '42');
    assert.equal(escapeHtml(null), 'null');
  });
});

describe('deriveTitle', () => {
  const fifty = 'a'.repeat(50);
  const cases = [
    ['empty body', '', T.untitled],
    ['only white space', ' \n\t ', T.untitled],
    ['white space runs collapse', '  Xin   chào\n\nbạn ', 'Xin chào bạn'],
    ['exactly 50 characters', fifty, fifty],
    ['51 characters', fifty + 'b', fifty + '…'],
    ['blank at the cut is removed', 'a'.repeat(49) + ' bcd', 'a'.repeat(49) + '…'],
    // An emoji whose first half is the 50th code unit is left out whole.
    ['surrogate pair at the cut', 'a'.repeat(49) + '😀tail', 'a'.repeat(49) + '…'],
    ['surrogate pair before the cut', 'a'.repeat(48) + '😀tail', 'a'.repeat(48) + '😀…'],
  ];
  for (const [name, body, expected] of cases) {
    it(name, () => assert.equal(deriveTitle(body, T.untitled), expected));
  }
  it('never leaves a lone surrogate', () => {
    for (let n = 40; n < 60; n++) {
      const title = deriveTitle('x'.repeat(n) + '😀'.repeat(30), T.untitled);
      assert.ok(title.isWellFormed ? title.isWellFormed() : !/[\ud800-\udbff](?![\udc00-\udfff])/.test(title), `n=${n}`);
    }
  });
});

describe('typedTitle', () => {
  const cases = [
    ['  Mua sắm  ', 'Mua sắm'],
    ['', null],
    ['   ', null],
    [T.untitled, null],
    [` ${T.untitled} `, null],
    [undefined, null],
  ];
  for (const [value, expected] of cases) {
    it(`${JSON.stringify(value)} → ${JSON.stringify(expected)}`, () => assert.equal(typedTitle(value, T.untitled), expected));
  }
});

describe('fileNameOf', () => {
  const cases = [
    ['/home/an/Documents/Ghi chú.txt', 'Ghi chú.txt'],
    ['C:\\Users\\An\\Documents\\note.txt', 'note.txt'],
    ['C:\\Users\\An/Documents\\mixed/x.txt', 'x.txt'],
    ['plain.txt', 'plain.txt'],
  ];
  for (const [path, name] of cases) it(path, () => assert.equal(fileNameOf(path), name));
});

describe('folderOf', () => {
  const cases = [
    ['/home/an/Documents/Ghi chú.txt', '/home/an/Documents'],
    ['C:\\Users\\An\\Documents\\note.txt', 'C:\\Users\\An\\Documents'],
    ['/note.txt', '/'],
    ['plain.txt', ''],
  ];
  for (const [path, folder] of cases) it(path, () => assert.equal(folderOf(path), folder));
});

describe('linkAddressOf', () => {
  const cases = [
    ['example.com', 'https://example.com'],
    ['  example.com/a?b=1  ', 'https://example.com/a?b=1'],
    ['www.ví-dụ.vn', 'https://www.ví-dụ.vn'],
    ['localhost:8080/x', 'https://localhost:8080/x'],
    ['//cdn.example.org/x', 'https://cdn.example.org/x'],
    ['https://example.com', 'https://example.com'],
    ['HTTP://EXAMPLE.COM', 'HTTP://EXAMPLE.COM'],
    ['mailto:an@example.com', 'mailto:an@example.com'],
    ['tel:+84901234567', 'tel:+84901234567'],
    ['javascript:alert(1)', null],
    [' JavaScript:alert(1)', null],
    ['data:text/html,<b>x</b>', null],
    ['file:///etc/passwd', null],
    ['vbscript:x', null],
    ['http://', null],
    ['', null],
    ['   ', null],
    ['two words', null],
    [undefined, null],
  ];
  for (const [typed, address] of cases) it(JSON.stringify(typed), () => assert.equal(linkAddressOf(typed), address));
});

describe('list order', () => {
  const note = (id, pinned, time) => ({ id, pinned, time });
  it('puts pinned notes first, then the newest; equal keys keep their order', () => {
    const notes = [
      note('old', false, 1000),
      note('pinned-month-ago', true, 10),
      note('new', false, 5000),
      note('same-a', false, 3000),
      note('same-b', false, 3000),
      note('pinned-new', true, 20),
    ];
    assert.deepEqual(notes.sort(compareForList).map((n) => n.id), ['pinned-new', 'pinned-month-ago', 'new', 'same-a', 'same-b', 'old']);
  });
  it('newestIndex picks the latest update, the earlier record on a tie, and skips unparsable dates', () => {
    assert.equal(newestIndex([]), -1);
    assert.equal(newestIndex([{ updated_at: 'x' }]), 0);
    const notes = [
      { updated_at: '2026-01-01T00:00:00+00:00', is_pinned: true },
      { updated_at: '2026-03-01T00:00:00+00:00' },
      { updated_at: 'not a date' },
      { updated_at: '2026-03-01T00:00:00+00:00' },
    ];
    assert.equal(newestIndex(notes), 1);
  });
  it('orders two changes within one millisecond by the digits Date drops', () => {
    const stamps = [
      ['2026-03-01T00:00:00.123456789+00:00', 456789],
      ['2026-03-01T00:00:00.1234+00:00', 400000],
      ['2026-03-01T00:00:00.123+00:00', 0],
      ['2026-03-01T00:00:00.5+00:00', 0],
      ['2026-03-01T00:00:00+00:00', 0],
      ['not a date', 0],
      [undefined, 0],
    ];
    for (const [stamp, nanos] of stamps) assert.equal(subMillisecondNanos(stamp), nanos, String(stamp));
    const later = '2026-03-01T00:00:00.123000002+00:00';
    const earlier = '2026-03-01T00:00:00.123000001+00:00';
    assert.equal(newestIndex([{ updated_at: earlier }, { updated_at: later }]), 1);
    const key = (id, stamp) => ({ id, pinned: false, time: Date.parse(stamp), sub: subMillisecondNanos(stamp) });
    const sorted = [key('earlier', earlier), key('later', later)].sort(compareForList);
    assert.deepEqual(sorted.map((n) => n.id), ['later', 'earlier']);
  });
});

describe('countLabel', () => {
  it('shows the total, and the matches while searching', () => {
    assert.equal(countLabel(0, 0, false, T), '0 ghi chú');
    assert.equal(countLabel(12, 3, true, T), '12 ghi chú (3 kết quả)');
    assert.equal(countLabel(12, 12, false, T), '12 ghi chú');
  });
});

describe('local image paths', () => {
  const cases = [
    ['C:\\Users\\a\\img.png', true],
    ['D:\\img.png', true],
    ['/home/a/.local/share/img.png', true],
    ['E:\\img.png', false],
    ['https://cdn.example/img.png', false],
    ['data:image/png;base64,AAAA', false],
    ['c:\\lower.png', false],
  ];
  for (const [src, local] of cases) it(src, () => assert.equal(isLocalImagePath(src), local));
  it('a quick look at the raw HTML finds candidates only in double-quoted sources', () => {
    assert.equal(mayHoldLocalImages('<p><img src="/x/y.png"></p>'), true);
    assert.equal(mayHoldLocalImages('<img src="https://x/y.png">'), false);
    assert.equal(mayHoldLocalImages('<img src=\'/x.png\'>'), false);
  });
});

// Sealed images are shown through the core; anything else at an http: address is not.
describe('isSealedImageUrl', () => {
  const name = '0123456789abcdef0123456789abcdef';
  const cases = [
    [`http://127.0.0.1:8787/api/v1/files/${name}.tvx`, true],
    [`https://notes.example/api/v1/files/${name}.tvx`, true],
    [`http://127.0.0.1:8787/api/v1/files/${name}.png`, false],
    [`http://127.0.0.1:8787/api/v1/files/${name.toUpperCase()}.tvx`, false],
    [`http://127.0.0.1:8787/api/v1/files/${name}.tvx?x`, false],
    [`http://a b/api/v1/files/${name}.tvx`, false],
    [`javascript:/v1/files/${name}.tvx`, false],
    [`/v1/files/${name}.tvx`, false],
  ];
  for (const [src, sealed] of cases) it(src, () => assert.equal(isSealedImageUrl(src), sealed));
  it('makes a note worth looking at for images to open', () => {
    assert.equal(mayHoldLocalImages(`<img src="http://h/api/v1/files/${name}.tvx">`), true);
  });
});

// The page writes a restored note's summary itself; it must read as the core's own summaries do.
describe('previewOf', () => {
  const cases = [
    ['empty text', '', ''],
    ['blank runs, no-break and ideographic spaces as one space, none at the ends', '\n\t Một\u00a0\u00a0hai \u3000 ba \n', 'Một hai ba'],
    ['160 code points kept', 'x'.repeat(200), 'x'.repeat(160)],
    ['emoji count as one', '😀'.repeat(170), '😀'.repeat(160)],
    ['a space that would be the 161st is dropped', 'x'.repeat(159) + ' yz', 'x'.repeat(159) + ' '],
    ['only the first 640 code points are looked at', ' '.repeat(639) + 'ab', 'a'],
  ];
  for (const [name, text, preview] of cases) {
    it(name, () => assert.equal(previewOf(text), preview));
  }
});
