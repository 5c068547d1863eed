// The page state that the page's areas share, one instance for the page's lifetime.
export const state = {
  activeNoteId: null,
  autoSaveTimer: null,
  isDirty: false,
  searchQuery: '',
  savedRange: null,
  syncInterval: null,
  isSyncing: false,
  lastSyncAt: '1970-01-01 00:00:00',
  _findMatches: [],
  _findCurrent: -1,
  _findActive: false,
};

// Local storage that never throws: a page setting that cannot be read counts as absent.
export const settings = {
  get(key) {
    try {
      return localStorage.getItem(key);
    } catch {
      return null;
    }
  },
  set(key, value) {
    try {
      localStorage.setItem(key, value);
    } catch {
      // Storage full or unavailable: the setting lasts for this session only.
    }
  },
  remove(key) {
    try {
      localStorage.removeItem(key);
    } catch {}
  },
};
