// The records exchanged with the cloud's notes endpoint.
import { describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { toMySQLDatetime, pulledToNote, isPulledDeletion, isOfflineFailure } from '../../ui/sync-records.js';

const NOW = new Date('2026-12-14T08:09:10.987Z');

describe('toMySQLDatetime', () => {
  it('gives UTC seconds with one blank, and the current time for what cannot be read', () => {
    const cases = [
      ['2025-03-04T05:06:07.250+00:00', '2025-03-04 05:06:07'],
      ['2025-03-04T05:06:07.999Z', '2025-03-04 05:06:07'],
      ['2025-03-04T12:00:00+07:00', '2025-03-04 05:00:00'],
      ['2025-03-04', '2025-03-04 00:00:00'],
      ['', '2026-12-14 08:09:10'],
      [undefined, '2026-12-14 08:09:10'],
      [null, '2026-12-14 08:09:10'],
      ['not a date', '2026-12-14 08:09:10'],
    ];
    for (const [value, expected] of cases) assert.equal(toMySQLDatetime(value, NOW), expected, String(value));
  });
});

describe('pulledToNote', () => {
  const nowIso = NOW.toISOString();

  it('takes every field, filling what is missing or empty', () => {
    assert.deepEqual(pulledToNote({ client_id: 'a' }, nowIso), {
      id: 'a',
      title: '',
      content: '',
      note_type: 'text',
      image_url: null,
      image_local_path: null,
      is_deleted: false,
      created_at: nowIso,
      updated_at: nowIso,
    });
    const full = {
      client_id: 'b',
      title: 'T',
      content: '<p>c</p>',
      note_type: 'image',
      image_url: 'https://x/y.png',
      image_local_path: '/home/u/secret.png',
      is_pinned: true,
      is_deleted: 0,
      created_at: '2026-01-01 00:00:00',
      updated_at: '2026-01-02 00:00:00',
    };
    assert.deepEqual(pulledToNote(full, nowIso), {
      id: 'b',
      title: 'T',
      content: '<p>c</p>',
      note_type: 'image',
      image_url: 'https://x/y.png',
      image_local_path: null,
      is_deleted: false,
      created_at: '2026-01-01 00:00:00',
      updated_at: '2026-01-02 00:00:00',
    });
    assert.deepEqual(pulledToNote({ client_id: 'c', title: '', note_type: '', image_url: '' }, nowIso).image_url, null);
  });

  it('marks a deletion only for 1 or "1"', () => {
    const cases = [
      [1, true],
      ['1', true],
      [true, false],
      [0, false],
      ['0', false],
      [undefined, false],
      [null, false],
      ['yes', false],
      [2, false],
    ];
    for (const [value, expected] of cases) {
      assert.equal(isPulledDeletion(value), expected, String(value));
      assert.equal(pulledToNote({ client_id: 'x', is_deleted: value }).is_deleted, expected, String(value));
    }
  });

  it('leaves out entries with no id to merge with', () => {
    for (const entry of [null, 'text', 7, {}, { client_id: '' }, { client_id: null }, { client_id: {} }]) {
      assert.equal(pulledToNote(entry), null, JSON.stringify(entry));
    }
    assert.equal(pulledToNote({ client_id: 42 }).id, '42');
  });
});

describe('isOfflineFailure', () => {
  it('reads transport failures as offline', () => {
    assert.equal(isOfflineFailure('Network error: error sending request for url (http://x)'), true);
    assert.equal(isOfflineFailure('Failed to fetch'), true);
    assert.equal(isOfflineFailure('Lỗi xác thực'), false);
    assert.equal(isOfflineFailure('Kết nối bị can thiệp (Unhandled HTTP Status: 500)'), false);
  });
});
