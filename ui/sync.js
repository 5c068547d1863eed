// Storage mode, the dirty set, the sync status label and the messages to the cloud's notes endpoint.
import { invoke } from './bridge.js';
import { $, showToast } from './dom.js';
import { state, settings } from './state.js';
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
  button.title = cloud ? T.sync.cloudTip : T.sync.localTip;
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

export function markDirty(id) {
  dirty.add(id);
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

// One sync run. In local mode it only says so; the exchange with the cloud runs in cloud mode.
export async function syncNotes(silent = false) {
  if (state.isSyncing) return;
  if (getStorageMode() === 'local') {
    if (!silent) showToast(T.sync.localRunToast, 'info', 2000);
    return;
  }
  // The cloud exchange (message, merge, schedule) is not part of this build yet.
}

export function startAutoSync() {
  clearInterval(state.syncInterval);
  state.syncInterval = null;
  if (getStorageMode() === 'local') return;
}

export function onSyncButton() {
  if (getStorageMode() === 'local') {
    showToast(T.sync.localButtonToast, 'info', 2500);
    return;
  }
  syncNotes();
}
