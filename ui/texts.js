// Every text the page shows, in one place.
export const T = {
  untitled: 'Không có tiêu đề',
  noContent: 'Không có nội dung',
  imageOnly: '(Ảnh)',
  countSuffix: 'ghi chú',
  resultsWord: 'kết quả',
  emptyListHtml: 'Chưa có ghi chú nào.<br/>Nhấn <kbd>Ctrl+N</kbd> để tạo mới.',
  notFoundPrefix: 'Không tìm thấy ',
  editedAt: 'Sửa lúc ',
  createdAt: 'Tạo lúc ',

  loadFailed: '❌ Không tải được ghi chú: ',
  createFailed: '❌ Không tạo được ghi chú: ',
  saveFailed: '❌ Lưu thất bại: ',
  deleteFailed: '❌ Xóa thất bại: ',
  deleted: '🗑️ Ghi chú đã được xóa.',
  savedShortcut: '💾 Đã lưu!',
  exportedPrefix: '💾 Đã lưu: ',
  chooseNoteFirst: '⚠️ Chọn ghi chú trước.',
  focusOn: '👁️ Chế độ tập trung (F11 để thoát)',

  themeTipToLight: 'Chuyển sang giao diện Sáng',
  themeTipToBlue: 'Chuyển sang giao diện Blue Ocean',
  themeTipToDark: 'Chuyển sang giao diện Tối',

  pin: '📌 Ghim ghi chú',
  unpin: '📌 Bỏ ghim ghi chú',

  paste: {
    tooLarge: '❌ Ảnh quá lớn (>5MB)',
    failedPrefix: '❌ Lỗi xử lý ảnh: ',
    uploadingAlt: 'Đang upload...',
    veil: '⬆️ Đang upload...',
    imageAlt: 'Ảnh ghi chú',
    imageTitle: 'Ảnh ghi chú',
    savedLocal: '💾 Ảnh đã lưu local',
    uploaded: '✅ Ảnh đã upload lên cloud!',
    keptLocal: '💾 Lưu ảnh local',
  },

  find: {
    notFound: 'Không tìm thấy',
    replaced: 'Đã thay thế',
  },

  editor: {
    linkPrompt: 'Nhập URL liên kết:',
  },

  sync: {
    idle: 'Đồng bộ',
    syncing: 'Đang đồng bộ...',
    donePrefix: 'Lúc ',
    error: 'Lỗi đồng bộ',
    offline: 'Ngoại tuyến',
    localOnly: 'Local Only',
    localTip: '🔒 Chế độ Local — Tắt đồng bộ cloud',
    cloudTip: 'Đồng bộ cloud (Ctrl+Shift+S)',
    localBadge: '🔒 Chế độ Local',
    cloudBadge: '☁️ Chế độ Cloud',
    localRunToast: '🔒 Đang ở chế độ Local — Tắt đồng bộ cloud.',
    localButtonToast: '🔒 Chế độ Local — Mở Cài đặt để chuyển sang Cloud.',
    pulledPrefix: '☁️ Đã kéo',
    pulledSuffix: 'ghi chú từ cloud.',
    noSuccess: 'Máy chủ không xác nhận đồng bộ',
    switchedToCloud: '☁️ Chế độ Cloud Sync — Bắt đầu đồng bộ.',
    switchedToLocal: '🔒 Chế độ Local — Dữ liệu chỉ lưu trên máy.',
  },

  settings: {
    saved: '✅ Đã lưu cài đặt.',
    showKey: 'Hiện API Key',
    hideKey: 'Ẩn API Key',
    keyNotStored: '❌ Không lưu được API Key vào kho khóa của hệ thống (chỉ dùng trong phiên này): ',
  },
};
