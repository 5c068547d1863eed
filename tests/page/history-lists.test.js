// The items of the version history and trash dialogs, built from the core's answers.
import { describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { formatSize, historyItemsMarkup, reasonLabel, trashItemsMarkup } from '../../ui/history-lists.js';
import { T } from '../../ui/texts.js';

// A stand-in for the page's date format that shows which value it was given.
const formatTime = (value) => `@${value}`;

// The items of some markup, read back with the few fields the tests look at.
function readItems(markup, tag) {
  const items = [];
  const itemPattern = new RegExp(`<li class="${tag}"([^>]*)>(.*?)</li>`, 'g');
  for (const [, attributes, inner] of markup.matchAll(itemPattern)) {
    const attribute = (name) => new RegExp(`${name}="([^"]*)"`).exec(attributes)?.[1];
    const part = (cls) => new RegExp(`class="${cls}[^"]*">([^<]*)<`).exec(inner)?.[1];
    items.push({ attribute, part });
  }
  return items;
}

describe('reasonLabel', () => {
  const cases = [
    ['edit', 'Chỉnh sửa'],
    ['sync', 'Trước khi đồng bộ'],
    ['delete', 'Trước khi xóa'],
    ['restore', 'Trước khi khôi phục'],
    // Unknown reasons show as the core wrote them; names of the object's own machinery are no labels.
    ['merge', 'merge'],
    ['constructor', 'constructor'],
    ['__proto__', '__proto__'],
    [undefined, ''],
  ];
  for (const [reason, label] of cases) {
    it(`${String(reason)} reads "${label}"`, () => assert.equal(reasonLabel(reason, T), label));
  }
});

describe('formatSize', () => {
  const cases = [
    [0, '0 B'],
    [1023, '1023 B'],
    [1024, '1 KB'],
    [1536, '1,5 KB'],
    [10 * 1024 * 1024 + 300 * 1024, '10,3 MB'],
    [-1, ''],
    ['abc', ''],
    [null, '0 B'],
  ];
  for (const [bytes, text] of cases) {
    it(`${JSON.stringify(bytes)} bytes read "${text}"`, () => assert.equal(formatSize(bytes), text));
  }
});

describe('historyItemsMarkup', () => {
  const revisions = [
    { rev: 'r-old', taken_at: 1000, reason: 'edit', title: 'Cũ', size: 20, device: 'd' },
    { rev: 'r-new', taken_at: 3000, reason: 'restore', title: '', size: 2048, device: 'd' },
    { rev: 'r-mid', taken_at: 2000, reason: 'sync', title: 'Giữa', size: 512, device: 'd' },
    { rev: 'r-bad', taken_at: 'không phải số', reason: 'delete', title: 'Lạ', size: 1, device: 'd' },
  ];

  it('lists the newest first, with time, reason label, title (or the untitled text) and size; unknown times last', () => {
    const items = readItems(historyItemsMarkup(revisions, { T, formatTime }), 'history-item');
    assert.deepEqual(
      items.map((i) => [i.attribute('data-rev'), i.part('history-item-time'), i.part('history-item-reason'), i.part('history-item-title'), i.part('history-item-size')]),
      [
        ['r-new', '@3000', 'Trước khi khôi phục', T.untitled, '2 KB'],
        ['r-mid', '@2000', 'Trước khi đồng bộ', 'Giữa', '512 B'],
        ['r-old', '@1000', 'Chỉnh sửa', 'Cũ', '20 B'],
        ['r-bad', '@không phải số', 'Trước khi xóa', 'Lạ', '1 B'],
      ],
    );
    assert.deepEqual(items.map((i) => i.attribute('aria-selected')), ['false', 'false', 'false', 'false']);
  });

  it('escapes every text from the core, and gives no class to a reason it does not know', () => {
    const markup = historyItemsMarkup(
      [{ rev: '"><img src=x onerror=alert(1)>', taken_at: 1, reason: '" onclick="x', title: '<b>đậm</b>', size: 1 }],
      { T, formatTime: () => '<i>giờ</i>' },
    );
    assert.doesNotMatch(markup, /<img|<b>|<i>|" onclick/);
    assert.match(markup, /data-rev="&quot;&gt;&lt;img src=x onerror=alert\(1\)&gt;"/);
    assert.match(markup, /&lt;b&gt;đậm&lt;\/b&gt;/);
    assert.match(markup, /class="history-item-reason">&quot; onclick=&quot;x</);
  });

  it('is empty for no revisions, and leaves the array it was given in its order', () => {
    assert.equal(historyItemsMarkup([], { T, formatTime }), '');
    const copy = revisions.map((r) => r.rev);
    historyItemsMarkup(revisions, { T, formatTime });
    assert.deepEqual(revisions.map((r) => r.rev), copy);
  });
});

describe('trashItemsMarkup', () => {
  it('lists the newest deletion first, each with its title (or the untitled text), time and restore button', () => {
    const notes = [
      { id: 'a', title: 'Một', deleted_at: '2026-03-01T08:00:00+00:00' },
      { id: 'b', title: '', deleted_at: '2026-03-05T08:00:00+00:00' },
      { id: 'c', title: 'Ba', deleted_at: 'không rõ' },
      { id: 'd', title: 'Bốn', deleted_at: '2026-03-03 08:00:00' },
    ];
    const markup = trashItemsMarkup(notes, { T, formatTime });
    const items = readItems(markup, 'trash-item');
    assert.deepEqual(
      items.map((i) => [i.attribute('data-id'), i.part('trash-item-title'), i.part('trash-item-date'), i.part('btn-trash-restore')]),
      [
        ['b', T.untitled, 'Xóa lúc @2026-03-05T08:00:00+00:00', 'Khôi phục'],
        ['d', 'Bốn', 'Xóa lúc @2026-03-03 08:00:00', 'Khôi phục'],
        ['a', 'Một', 'Xóa lúc @2026-03-01T08:00:00+00:00', 'Khôi phục'],
        ['c', 'Ba', 'Xóa lúc @không rõ', 'Khôi phục'],
      ],
    );
    assert.equal((markup.match(/<button type="button" class="btn-trash-restore">/g) ?? []).length, 4);
  });

  it('escapes ids and titles', () => {
    const markup = trashItemsMarkup([{ id: 'x" onclick="y', title: '<script>z</script>', deleted_at: '' }], { T, formatTime });
    assert.match(markup, /data-id="x&quot; onclick=&quot;y"/);
    assert.doesNotMatch(markup, /<script>/);
  });
});
