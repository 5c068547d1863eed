// The settings dialog: storage mode, AI provider, API key and model. While it is open it edits a
// working copy of the AI configuration that gathers input for several providers; saving writes it
// whole (keys to the credential store, the rest to local storage).
import { createDialog } from './dialog.js';
import { $, setSecretVisible, showToast } from './dom.js';
import { initCloudServer, onSettingsOpened } from './cloud-server.js';
import { emptyEntry, getAiConfigWithKeys, migrateAiConfig, saveAiKey, storeAiConfig } from './ai-config.js';
import { applyStorageModeChange, getStorageMode, setStorageMode } from './sync.js';
import { isHighContrast, setHighContrast } from './appearance.js';
import { T } from './texts.js';

let working = null;
let dialog = null;
// Bumped by every opening, so that a slow key reading of an earlier opening gives way.
let openSeq = 0;

function entryOf(provider) {
  if (!working.keys[provider]) working.keys[provider] = emptyEntry();
  return working.keys[provider];
}

export function updateFormForProvider(provider) {
  $('ai-provider').value = provider;
  const entry = working?.keys?.[provider];
  $('ai-apikey').value = entry?.apikey ?? '';
  $('ai-model').value = entry?.model ?? '';
}

export function updateStorageOptionUi(mode) {
  $('storage-opt-local').classList.toggle('selected', mode !== 'cloud');
  $('storage-opt-cloud').classList.toggle('selected', mode === 'cloud');
}

function setKeyVisible(visible) {
  setSecretVisible($('ai-apikey'), $('btn-toggle-apikey'), visible, { show: T.settings.showKey, hide: T.settings.hideKey });
}

export function isSettingsOpen() {
  return $('modal-ai-settings').classList.contains('show');
}

// The opening steps: unsaved input of an earlier opening is dropped. It opens at its top, or, with
// focus 'ai-key', at the AI key field, focused (when the chat needs a key).
export async function openSettingsDialog({ focus } = {}) {
  const seq = ++openSeq;
  const config = await getAiConfigWithKeys();
  if (seq !== openSeq) return;
  working = config;
  setKeyVisible(false);
  updateFormForProvider(working.provider);
  const mode = getStorageMode();
  $('radio-local').checked = mode !== 'cloud';
  $('radio-cloud').checked = mode === 'cloud';
  updateStorageOptionUi(mode);
  $('setting-high-contrast').checked = isHighContrast();
  onSettingsOpened();
  dialog.open();
  const card = $('modal-ai-settings').querySelector('.modal-card');
  card.scrollTop = 0;
  if (focus === 'ai-key') {
    $('ai-apikey').scrollIntoView({ block: 'center' });
    $('ai-apikey').focus({ preventScroll: true });
  }
}

export function closeSettingsDialog() {
  dialog.close();
}

function onProviderChange() {
  if (!working) return;
  const shown = working.provider;
  const entry = entryOf(shown);
  entry.apikey = $('ai-apikey').value.trim();
  entry.model = $('ai-model').value.trim();
  working.provider = $('ai-provider').value;
  entryOf(working.provider);
  updateFormForProvider(working.provider);
}

async function saveSettings() {
  if (!working) return;
  working.provider = $('ai-provider').value;
  const entry = entryOf(working.provider);
  entry.apikey = $('ai-apikey').value.trim();
  entry.model = $('ai-model').value.trim();
  const config = working;
  storeAiConfig(config);
  const chosen = $('radio-cloud').checked ? 'cloud' : 'local';
  const previous = getStorageMode();
  setStorageMode(chosen);
  closeSettingsDialog();
  applyStorageModeChange(previous, chosen);

  // Keys go to the credential store; one it refuses still serves this session.
  const failures = [];
  for (const [provider, { apikey }] of Object.entries(config.keys)) {
    const failure = await saveAiKey(provider, apikey ?? '');
    if (failure) failures.push(failure);
  }
  if (failures.length) showToast(T.settings.keyNotStored + failures[0], 'error', 4000);
}

export function initSettingsDialog() {
  migrateAiConfig();
  const modal = $('modal-ai-settings');
  dialog = createDialog(modal, {
    box: modal.querySelector('.modal-card'),
    isShown: () => modal.classList.contains('show'),
    setShown: (visible) => modal.classList.toggle('show', visible),
    onClose: () => setKeyVisible(false),
    closeOnEscape: false,
  });
  const on = (id, type, handler) => $(id).addEventListener(type, handler);
  on('btn-close-ai-settings', 'click', () => closeSettingsDialog());
  on('ai-settings-overlay', 'click', () => closeSettingsDialog());
  on('btn-save-ai-settings', 'click', () => saveSettings());
  on('ai-provider', 'change', () => onProviderChange());
  initCloudServer();
  // Applied and kept at once, apart from the dialog's saving.
  on('setting-high-contrast', 'change', (e) => setHighContrast(e.target.checked));
  on('btn-toggle-apikey', 'click', () => setKeyVisible($('ai-apikey').type === 'password'));
  for (const id of ['radio-local', 'radio-cloud']) {
    on(id, 'change', () => updateStorageOptionUi($('radio-cloud').checked ? 'cloud' : 'local'));
  }
}
