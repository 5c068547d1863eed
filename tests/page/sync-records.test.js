// What the page reads from the cloud's answers.
import { describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { isOfflineFailure } from '../../ui/sync-records.js';

describe('isOfflineFailure', () => {
  it('reads transport failures as offline', () => {
    assert.equal(isOfflineFailure('Network error: error sending request for url (http://x)'), true);
    assert.equal(isOfflineFailure('Failed to fetch'), true);
    assert.equal(isOfflineFailure('Lỗi xác thực'), false);
    assert.equal(isOfflineFailure('Kết nối bị can thiệp (Unhandled HTTP Status: 500)'), false);
  });
});
