// The words of the import and export dialog, built from the core's answers.
import { describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { importSummary, progressText } from '../../ui/transfer-summary.js';
import { T } from '../../ui/texts.js';

describe('importSummary', () => {
  const cases = [
    ['only imported', { imported: 5, skipped: 0, failed: [] }, '📥 Đã nhập 5 ghi chú'],
    ['nothing new', { imported: 0, skipped: 3, failed: [] }, '📥 Đã nhập 0 ghi chú · bỏ qua 3'],
    [
      'a failure named by its file, either separator',
      { imported: 1, skipped: 2, failed: [{ path: 'C:\\Users\\an\\hong.enex', error: 'Tệp ENEX không đọc được' }] },
      '📥 Đã nhập 1 ghi chú · bỏ qua 2 · lỗi 1: hong.enex: Tệp ENEX không đọc được',
    ],
    [
      'the first failure named, the others counted',
      {
        imported: 0,
        skipped: 0,
        failed: [
          { path: '/home/an/a.zip', error: 'Tệp nén bị hỏng' },
          { path: '/home/an/b.json', error: 'x' },
          { path: '/home/an/c.json', error: 'y' },
        ],
      },
      '📥 Đã nhập 0 ghi chú · lỗi 3: a.zip: Tệp nén bị hỏng và 2 tệp khác',
    ],
    // An answer of another shape says what it can, never "undefined" or "NaN".
    ['missing fields', {}, '📥 Đã nhập 0 ghi chú'],
    ['null', null, '📥 Đã nhập 0 ghi chú'],
    ['negative and fractional counts', { imported: 2.7, skipped: -1, failed: 'no' }, '📥 Đã nhập 2 ghi chú'],
  ];
  for (const [name, answer, expected] of cases) {
    it(name, () => assert.equal(importSummary(answer, T), expected));
  }
});

describe('progressText', () => {
  const cases = [
    ['an import under way', { running: true, kind: 'import', done: 3, total: 8 }, 'import', 'Đang nhập 3 / 8'],
    ['an export under way', { running: true, kind: 'export', done: 10, total: 10 }, 'import', 'Đang xuất 10 / 10'],
    ['not counted yet', { running: true, kind: 'import', done: 0, total: 0 }, 'import', 'Đang nhập…'],
    ['nothing from the core yet', null, 'export', 'Đang xuất…'],
    ['the run over between polls', { running: false, kind: '', done: 0, total: 0 }, 'import', 'Đang nhập…'],
    ['done beyond the total is held at it', { running: true, kind: 'import', done: 12, total: 8 }, 'import', 'Đang nhập 8 / 8'],
  ];
  for (const [name, progress, kind, expected] of cases) {
    it(name, () => assert.equal(progressText(progress, kind, T), expected));
  }
});
