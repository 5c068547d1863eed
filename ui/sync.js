// Storage mode, the dirty set, the sync status label and the messages to the cloud's notes endpoint.
import { invoke } from './bridge.js';
import { $, showToast, formatDate } from './dom.js';
import { toDisplayForm, toStoredForm } from './local-images.js';
import { fetchNote, setOpenNote, takeSyncChanges } from './notes.js';
import { sanitizeStoredHtml, withoutEditorMarks } from './sanitize.js';
import { state, settings } from './state.js';
import { isLockedFailure, isOfflineFailure } from './sync-records.js';
import { T } from './texts.js';

const NOTES_ENDPOINT = 'v1/notes';
export const EPOCH_MARK = '1970-01-01 00:00:00';

export function getStorageMode() {
  return settings.get('tv_storage_mode') === 'cloud' ? 'cloud' : 'local';
}

export function setStorageMode(mode) {
  settings.set('tv_storage_mode', mode);
  applyStorageModeUi();
}

export function applyStorageModeUi() {
  const cloud = getStorageMode() === 'cloud';
  const button = $('btn-sync');
  button.disabled = !cloud;
  // One tooltip: the button's own (data-tip); a title would add the system's on top of it.
  const tip = cloud ? T.sync.cloudTip : T.sync.localTip;
  button.dataset.tip = tip;
  // Named by what it shows (the sync status); the tip describes it.
  button.setAttribute('aria-description', tip);
  button.removeAttribute('title');
  const badge = $('local-mode-badge-header');
  badge.style.display = 'block';
  badge.textContent = cloud ? T.sync.cloudBadge : T.sync.localBadge;
  $('sync-status-text').textContent = cloud ? T.sync.idle : T.sync.localOnly;
}

export function setSyncStatus(status) {
  const label = $('sync-status-text');
  switch (status) {
    case 'syncing':
      label.textContent = T.sync.syncing;
      break;
    case 'done': {
      const time = new Date().toLocaleTimeString('vi-VN', { hour: '2-digit', minute: '2-digit', hour12: false });
      label.textContent = T.sync.donePrefix + time;
      break;
    }
    case 'error':
      label.textContent = T.sync.error;
      break;
    case 'offline':
      label.textContent = T.sync.offline;
      break;
    case 'locked':
      label.textContent = T.sync.locked;
      break;
    default:
      label.textContent = T.sync.idle;
  }
  $('btn-sync').classList.toggle('syncing', status === 'syncing');
}

// The dirty set: ids of the notes changed since the last successful sync, kept across restarts.
const dirty = new Set();

export function loadSyncState() {
  dirty.clear();
  try {
    const stored = JSON.parse(settings.get('tv_dirty') ?? '[]');
    if (Array.isArray(stored)) stored.forEach((id) => typeof id === 'string' && dirty.add(id));
  } catch {
    // Not JSON: the empty set.
  }
  state.lastSyncAt = settings.get('tv_last_sync') || EPOCH_MARK;
}

export function markDirty(...ids) {
  for (const id of ids) dirty.add(id);
  settings.set('tv_dirty', JSON.stringify([...dirty]));
}

export function clearDirty() {
  dirty.clear();
  settings.set('tv_dirty', '[]');
}

export function apiPostSecure(endpoint, body) {
  return invoke('api_post_secure', { endpoint, body });
}

// Tells the cloud that a note is gone, in either storage mode; nobody waits for it and its failure
// is ignored: the local deletion stands.
export function postDeleteMessage(id) {
  apiPostSecure(NOTES_ENDPOINT, { action: 'delete', clientId: id }).catch(() => {});
}

const FIRST_RUN_DELAY_MS = 1200;
const SYNC_INTERVAL_MS = 60_000;

// One sync run; `silent` runs show no toast. Never rejects. A run asked for while another is in
// flight is dropped.
export async function syncNotes(silent = false) {
  if (state.isSyncing) return;
  // The server sent a page of what changed: the rest comes with runs right after, from each new mark.
  if ((await syncRun(silent)) === 'more') await syncNotes(true);
}

// 'more' when the server has more to send from the new mark.
async function syncRun(silent) {
  if (getStorageMode() === 'local') {
    if (!silent) showToast(T.sync.localRunToast, 'info', 2000);
    return;
  }
  state.isSyncing = true;
  setSyncStatus('syncing');
  // Marks let a run's steps be measured from outside.
  performance.mark('tovalnex-sync-start');
  try {
    // The core writes the message from its notes, posts it and merges what comes back; only what
    // changed comes here.
    const answer = await invoke('sync_notes', { lastSyncAt: state.lastSyncAt });
    performance.mark('tovalnex-sync-answered');
    if (!answer || typeof answer !== 'object' || answer.success !== true) {
      throw new Error(String(answer?.message ?? T.sync.noSuccess));
    }
    const changed = Array.isArray(answer.changed) ? answer.changed : [];
    const removed = Array.isArray(answer.removed) ? answer.removed : [];
    takeSyncChanges(changed, removed);
    if (changed.some((summary) => summary.id === state.activeNoteId)) await refreshOpenNote();
    performance.mark('tovalnex-sync-merged');
    if (answer.merged > 0 && !silent) showToast(`${T.sync.pulledPrefix} ${answer.merged} ${T.sync.pulledSuffix}`, 'info', 2500);
    // Sealed notes that did not open are told even on a quiet run: someone changed them.
    // One toast for both: a second would replace the first before it could be read.
    const setAside = [
      answer.unreadable > 0 ? `${answer.unreadable} ${T.sync.unreadableSuffix}` : '',
      answer.images_missing > 0 ? `${answer.images_missing} ${T.sealedImages.missingSuffix}` : '',
    ].filter(Boolean);
    if (setAside.length) showToast(`${T.sync.unreadablePrefix} ${setAside.join(' ')}`, 'error', 6000);
    clearDirty();
    const moved = state.lastSyncAt !== answer.server_time;
    state.lastSyncAt = answer.server_time;
    settings.set('tv_last_sync', state.lastSyncAt);
    // A mark that did not move would bring the same page again.
    if (answer.more === true && moved) return 'more';
    setSyncStatus('done');
    performance.mark('tovalnex-sync-done');
  } catch (e) {
    const text = String(e?.message ?? e);
    if (isOfflineFailure(text)) {
      setSyncStatus('offline');
    } else if (isLockedFailure(text)) {
      setSyncStatus('locked');
    } else {
      setSyncStatus('error');
      console.error('[SYNC] Error:', text);
    }
  } finally {
    state.isSyncing = false;
  }
}

// After a merge, the open note shows what the notes file now holds, unless it has unsaved edits:
// those stay and travel with the next run. Fields are written only when they differ, so the caret
// survives a run that did not change the open note.
async function refreshOpenNote() {
  const id = state.activeNoteId;
  if (!id || state.isDirty) return;
  const note = await fetchNote(id).catch(() => null);
  // Typing, or another note opened, while it was fetched: the user's state wins.
  if (!note || state.isDirty || state.activeNoteId !== id) return;
  setOpenNote(note);
  $('btn-pin-note').classList.toggle('active', note.is_pinned === true);
  const title = $('note-title');
  const body = $('note-body');
  const content = note.content ?? '';
  if (title.value !== (note.title ?? '')) title.value = note.title ?? '';
  // The editor shows local images as data URLs; compared in the stored form, an unchanged note is
  // not rewritten.
  if (toStoredForm(withoutEditorMarks(body.innerHTML)) !== content) {
    const shown = await toDisplayForm(sanitizeStoredHtml(content));
    // Typing, or another note opened, while the images were read: the user's state wins.
    if (state.isDirty || state.activeNoteId !== id) return;
    body.innerHTML = shown;
  }
  $('editor-date').textContent = T.editedAt + formatDate(note.updated_at);
}

function onVisibilityChange() {
  if (document.visibilityState === 'visible') syncNotes(true);
}

export function stopAutoSync() {
  clearInterval(state.syncInterval);
  state.syncInterval = null;
}

// (Re)starts the schedule in cloud mode: a first run soon after, then one a minute and whenever
// the window becomes visible again.
export function startAutoSync() {
  stopAutoSync();
  if (getStorageMode() === 'local') return;
  // No mark yet: this machine never synced, so the first run asks for everything and says what
  // it pulled.
  const firstEver = settings.get('tv_last_sync') === null;
  if (firstEver) state.lastSyncAt = EPOCH_MARK;
  setTimeout(() => syncNotes(!firstEver), FIRST_RUN_DELAY_MS);
  state.syncInterval = setInterval(() => syncNotes(true), SYNC_INTERVAL_MS);
  document.removeEventListener('visibilitychange', onVisibilityChange);
  document.addEventListener('visibilitychange', onVisibilityChange);
}

// After the settings dialog saved the storage mode: the schedule follows, and a toast says so.
export function applyStorageModeChange(previous, chosen) {
  if (previous !== chosen && chosen === 'cloud') {
    startAutoSync();
    showToast(T.sync.switchedToCloud, 'success', 2500);
  } else if (previous !== chosen) {
    stopAutoSync();
    showToast(T.sync.switchedToLocal, 'success', 2500);
  } else {
    showToast(T.settings.saved, 'success', 2500);
  }
}

export function onSyncButton() {
  if (getStorageMode() === 'local') {
    showToast(T.sync.localButtonToast, 'info', 2500);
    return;
  }
  syncNotes();
}
