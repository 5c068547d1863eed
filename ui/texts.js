// Every text the page shows, in one place.
export const T = {
  window: { maximize: 'Phóng to', restore: 'Khôi phục' },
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
  exportedIn: 'vào thư mục ',
  openFolder: 'Mở thư mục',
  chooseNoteFirst: '⚠️ Chọn ghi chú trước.',
  focusOn: '👁️ Chế độ tập trung (F11 để thoát)',

  themeTipToLight: 'Chuyển sang giao diện Sáng',
  themeTipToBlue: 'Chuyển sang giao diện Blue Ocean',
  themeTipToDark: 'Chuyển sang giao diện Tối',

  undo: 'Hoàn tác',
  loading: 'Đang tải...',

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
    inProgress: 'Đang dán…',
  },

  history: {
    reasons: {
      edit: 'Chỉnh sửa',
      sync: 'Trước khi đồng bộ',
      delete: 'Trước khi xóa',
      restore: 'Trước khi khôi phục',
    },
    empty: 'Chưa có phiên bản nào.',
    choose: 'Chọn một phiên bản để xem.',
    restored: '✅ Đã khôi phục phiên bản',
    listFailed: '❌ Không tải được lịch sử: ',
    loadFailed: '❌ Không mở được phiên bản: ',
    restoreFailed: '❌ Khôi phục thất bại: ',
  },

  trash: {
    empty: 'Thùng rác trống.',
    restore: 'Khôi phục',
    deletedAt: 'Xóa lúc ',
    restored: '✅ Đã khôi phục ghi chú',
    listFailed: '❌ Không tải được thùng rác: ',
    restoreFailed: '❌ Khôi phục thất bại: ',
  },

  find: {
    notFound: 'Không tìm thấy',
    replaced: 'Đã thay thế',
  },

  editor: {
    linkPrompt: 'Nhập URL liên kết:',
    linkInvalid: 'Địa chỉ không hợp lệ: chỉ nhận http, https, mailto hoặc tel.',
    linkEmpty: 'Hãy nhập một địa chỉ.',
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

  server: {
    using: 'Đang dùng: ',
    fromEnvironment: 'Đặt bởi TOVALNEX_API_BASE: ',
    signedIn: 'đã đăng nhập',
    signedOut: 'chưa đăng nhập',
    connected: '✅ Đã lưu máy chủ đồng bộ.',
    signedOutToast: '✅ Đã đăng xuất khỏi máy chủ đồng bộ.',
    failedPrefix: '❌ ',
    showToken: 'Hiện mã phiên',
    hideToken: 'Ẩn mã phiên',
  },

  settings: {
    saved: '✅ Đã lưu cài đặt.',
    showKey: 'Hiện API Key',
    hideKey: 'Ẩn API Key',
    keyNotStored: '❌ Không lưu được API Key vào kho khóa của hệ thống (chỉ dùng trong phiên này): ',
  },

  ai: {
    greeting: 'Xin chào! Mình có thể giúp bạn viết, tóm tắt hoặc giải đáp nội dung.',
    missingKey: 'Vui lòng nhập API Key cho',
    needSelection: 'Vui lòng bôi đen đoạn văn bản cần thao tác!',
    errorPrefix: 'Lỗi API: ',
    retryHint: '(Dùng nút tròn bên mép tin nhắn của bạn để gửi lại)',
    retryTip: 'Gửi lại / Sửa prompt này',
    chatFailed: 'Lỗi API OpenAI/Groq/OpenRouter',
    geminiFailed: 'Lỗi API Gemini',
    unknownProvider: 'Nhà cung cấp AI không hợp lệ: ',
    // The first line of each quick action's prompt; "ask" and unknown actions have none.
    actionLeads: {
      summarize: 'Tóm tắt đoạn văn bản sau ngắn gọn, súc tích (tiếng Việt):',
      translate: 'Translate the following text to natural English:',
      translate_zh: 'Dịch đoạn văn bản sau sang Tiếng Trung Phồn thể (Traditional Chinese) một cách tự nhiên:',
      translate_vi: 'Dịch đoạn văn bản sau sang Tiếng Việt mượt mà, tự nhiên và dễ mường tượng:',
    },
  },
};
