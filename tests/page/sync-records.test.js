// What the page reads from the cloud's answers.
import { describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { isLockedFailure, isOfflineFailure } from '../../ui/sync-records.js';

describe('isOfflineFailure', () => {
  it('reads transport failures as offline', () => {
    assert.equal(isOfflineFailure('Network error: error sending request for url (http://x)'), true);
    assert.equal(isOfflineFailure('Failed to fetch'), true);
    assert.equal(isOfflineFailure('Lỗi xác thực'), false);
    assert.equal(isOfflineFailure('Kết nối bị can thiệp (Unhandled HTTP Status: 500)'), false);
  });
});

describe('isLockedFailure', () => {
  it('reads the pause of an encrypted account without its key', () => {
    assert.equal(
      isLockedFailure('Đồng bộ tạm dừng: tài khoản này mã hóa đầu cuối, hãy mở khóa trong Cài đặt → Máy chủ đồng bộ'),
      true,
    );
    assert.equal(isLockedFailure('Lỗi xác thực'), false);
    assert.equal(isLockedFailure('Network error: Đồng bộ tạm dừng'), false);
  });
});
