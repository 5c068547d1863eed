// What the page reads from the cloud's answers: pure rules, no page state.

// Whether a failure's text means that no answer came back: the page is then offline.
export const isOfflineFailure = (text) => /Network|fetch/.test(text);

// Whether a failure's text is the core's pause of an end-to-end encrypted account without its key.
export const isLockedFailure = (text) => text.startsWith('Đồng bộ tạm dừng');
