// Start-up: the page's areas meet here, in the order in which the page comes to life.
import { invoke } from './bridge.js';
import { $ } from './dom.js';
import { linkWebFont, initTheme, initSidebar, toggleTheme, toggleFocusMode, collapseSidebar, expandSidebar } from './appearance.js';
import { initContextMenu } from './context-menu.js';
import {
  loadNotes,
  selectNote,
  createNote,
  triggerAutoSave,
  saveCurrentNote,
  flushEdits,
  promptDeleteNote,
  closeDeleteDialog,
  confirmDeleteNote,
  togglePinNoteById,
  exportCurrentNote,
  labelNoteBody,
  onBeforeUnload,
} from './editing.js';
import { createKeyboardHandler } from './keyboard.js';
import { initRteToolbar, handleEditorKey, focusToolbar } from './rich-text.js';
import { initFindBar, onFindKeys, openFindBar } from './find-bar.js';
import { focusList, initNotesList } from './notes-list.js';
import { initNoteKeys } from './note-keys.js';
import { compactHistory } from './notes.js';
import { handlePaste } from './paste.js';
import { state } from './state.js';
import { applyStorageModeUi, loadSyncState, onSyncButton, setSyncStatus, startAutoSync, syncNotes } from './sync.js';
import { T } from './texts.js';
import { initToolbarOverflow } from './toolbar-overflow.js';

const SPLASH_FADE_MS = 450;

loadSyncState();
initFindBar(() => triggerAutoSave());

// Areas a start does not need (the chat panel, the settings dialog) load on first use; their
// module is fetched once, and its set-up runs once.
function onFirstUse(load) {
  let loaded = null;
  return () => (loaded ??= load());
}
const aiChat = onFirstUse(() =>
  import('./ai-chat.js').then((chat) => {
    chat.initAiChat();
    chat.initAiChatControls();
    return chat;
  }),
);
const settingsDialog = onFirstUse(() =>
  import('./settings-dialog.js').then((dialog) => {
    dialog.initSettingsDialog();
    return dialog;
  }),
);
const historyDialog = onFirstUse(() =>
  import('./history.js').then((dialog) => {
    dialog.initHistoryDialog();
    return dialog;
  }),
);
const trashDialog = onFirstUse(() =>
  import('./trash.js').then((dialog) => {
    dialog.initTrashDialog();
    return dialog;
  }),
);
const importExportDialog = onFirstUse(() =>
  import('./import-export.js').then((dialog) => {
    dialog.initImportExportDialog();
    return dialog;
  }),
);
const openHistory = () => {
  if (state.activeNoteId) historyDialog().then((dialog) => dialog.openHistoryDialog());
};
const processAiAction = (type) => aiChat().then((chat) => chat.processAiAction(type));
const sendAiPrompt = () => aiChat().then((chat) => chat.sendAiPrompt());

// Closing by any road waits for this: the last keystrokes are saved before the window goes.
window.__TOVALNEX__ = window.__TOVALNEX__ || {};
window.__TOVALNEX__.beforeClose = () => flushEdits();

function initTitleBar() {
  const command = (name) => () => invoke(name).catch(() => {});
  $('titlebar-minimize').addEventListener('click', command('window_minimize'));
  $('titlebar-maximize').addEventListener('click', command('window_maximize'));
  $('titlebar-close').addEventListener('click', command('window_close'));
  // The window fills the screen's free area exactly when it is maximised (it has no frame).
  const nameMaximize = () => {
    const maximized = window.outerWidth >= screen.availWidth && window.outerHeight >= screen.availHeight;
    const name = maximized ? T.window.restore : T.window.maximize;
    $('titlebar-maximize').title = name;
    $('titlebar-maximize').setAttribute('aria-label', name);
  };
  window.addEventListener('resize', nameMaximize);
  nameMaximize();
}

// The marks let start-up be measured from outside.
function hideSplash() {
  const splash = $('app-loading');
  splash.classList.add('fade-out');
  requestAnimationFrame(() => performance.mark('tovalnex-list-shown'));
  setTimeout(() => {
    splash.remove();
    performance.mark('tovalnex-splash-removed');
  }, SPLASH_FADE_MS);
}

function wireUserEvents() {
  const on = (id, type, handler) => $(id).addEventListener(type, handler);
  on('btn-new-note', 'click', () => createNote());
  on('btn-welcome-new', 'click', () => createNote());
  on('btn-delete-note', 'click', () => promptDeleteNote());
  on('btn-confirm-delete', 'click', () => confirmDeleteNote());
  on('btn-cancel-delete', 'click', () => closeDeleteDialog());
  on('btn-export-txt', 'click', () => exportCurrentNote());
  on('btn-note-history', 'click', () => openHistory());
  on('btn-trash', 'click', () => trashDialog().then((dialog) => dialog.openTrashDialog()));
  on('btn-import-export', 'click', () => importExportDialog().then((dialog) => dialog.openImportExportDialog()));
  on('note-title', 'input', () => {
    labelNoteBody();
    triggerAutoSave();
  });
  on('note-body', 'input', () => triggerAutoSave());
  // A note opened from the list leaves the focus there, where Delete and the arrows act on it.
  initNotesList((id) => selectNote(id, { focus: 'list' }), { onDelete: (id) => promptDeleteNote(id) });
  initNoteKeys({ focusList, focusToolbar });
  on('btn-sync', 'click', () => onSyncButton());
  on('btn-ai-settings', 'click', () => settingsDialog().then((dialog) => dialog.openSettingsDialog()));
  // The chat asks for the settings at the field it needs.
  document.addEventListener('tovalnex:open-settings', (e) =>
    settingsDialog().then((dialog) => dialog.openSettingsDialog({ focus: e.detail?.focus })),
  );
  on('btn-theme-toggle', 'click', () => toggleTheme());
  on('btn-focus-toggle', 'click', () => toggleFocusMode());
  initTitleBar();
  on('btn-toggle-ai', 'click', () => aiChat().then((chat) => chat.toggleAiPanel()));
  on('btn-close-ai', 'click', () => aiChat().then((chat) => chat.showAiPanel(false)));
  on('ai-chat-overlay', 'click', () => aiChat().then((chat) => chat.showAiPanel(false)));
  on('btn-collapse-sidebar', 'click', () => collapseSidebar(true));
  on('btn-expand-sidebar', 'click', () => expandSidebar());
  document.addEventListener('paste', handlePaste);
  on('btn-pin-note', 'click', () => {
    if (state.activeNoteId) togglePinNoteById(state.activeNoteId);
  });
  const actions = {
    createNote,
    saveCurrentNote,
    promptDeleteNote,
    closeDeleteDialog,
    togglePinNoteById,
    toggleFocusMode,
    syncNotes,
    handleEditorKey,
    openFindBar,
    processAiAction,
    sendAiPrompt,
    openHistory,
  };
  document.addEventListener('keydown', createKeyboardHandler(actions));
  window.addEventListener('beforeunload', onBeforeUnload);
  initContextMenu(actions);
}

// The core thins out old note versions off the UI thread; it is asked once the start is over and
// the page idle, then every hour. A failure costs nothing but a log line.
const COMPACT_HISTORY_DELAY_MS = 5000;
const COMPACT_HISTORY_EVERY_MS = 60 * 60 * 1000;
function scheduleHistoryCompaction() {
  const compact = () => compactHistory().catch((e) => console.warn('[HISTORY] compact_note_history failed:', e));
  const whenIdle = () => requestIdleCallback(compact, { timeout: COMPACT_HISTORY_DELAY_MS });
  setTimeout(() => {
    whenIdle();
    setInterval(whenIdle, COMPACT_HISTORY_EVERY_MS);
  }, COMPACT_HISTORY_DELAY_MS);
}

// The page's module may run before its style sheet has arrived; the list measures its items, so
// it waits for the sheet.
function styleSheetLoaded() {
  const link = document.querySelector('link[rel="stylesheet"][href="/styles.css"]');
  if (!link || link.sheet) return Promise.resolve();
  return new Promise((resolve) => {
    link.addEventListener('load', resolve, { once: true });
    link.addEventListener('error', resolve, { once: true });
  });
}

async function start() {
  await styleSheetLoaded();
  setSyncStatus('idle');
  initTheme();
  initSidebar();
  initRteToolbar();
  initToolbarOverflow();
  applyStorageModeUi();
  await loadNotes();
  startAutoSync();
  hideSplash();
  wireUserEvents();
  scheduleHistoryCompaction();
  // After the first frame: the web font (a request that fails at once when offline), and keys a
  // version before kept in local storage moved into the credential store.
  requestAnimationFrame(() => setTimeout(() => {
    linkWebFont();
    import('./ai-config.js').then((config) => config.migrateAiConfig());
  }, 0));
}

// Listeners that must exist before the application's shortcuts, registered while start-up waits.
function startSecond() {
  document.addEventListener('keydown', onFindKeys);
}

if (document.readyState === 'complete') {
  start();
  startSecond();
} else {
  document.addEventListener('DOMContentLoaded', start);
  document.addEventListener('DOMContentLoaded', startSecond);
}
