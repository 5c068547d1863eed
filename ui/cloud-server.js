// The sync server the app talks to: its API address and the session token, both kept by the core
// (the address in the app data directory, the token in the system's credential store).
import { invoke } from './bridge.js';
import { $, setSecretVisible, showToast } from './dom.js';
import { initE2ee, onE2eeSettingsOpened, refreshE2ee } from './e2ee.js';
import { settings } from './state.js';
import { getStorageMode, startAutoSync } from './sync.js';
import { T } from './texts.js';

let current = null;

function setStatus(text, isError = false) {
  const status = $('cloud-server-status');
  status.textContent = text;
  status.classList.toggle('error', isError);
}

function describe(info) {
  const where = info.fromEnvironment ? T.server.fromEnvironment + info.base : T.server.using + info.base;
  return `${where} · ${info.signedIn ? T.server.signedIn : T.server.signedOut}`;
}

export async function refreshCloudServer() {
  try {
    current = await invoke('get_cloud_server');
    $('cloud-server-url').value = current.custom ? current.base : '';
    $('cloud-server-token').value = '';
    for (const id of ['cloud-server-url', 'btn-cloud-connect']) $(id).disabled = Boolean(current.fromEnvironment);
    $('btn-cloud-sign-out').disabled = !current.signedIn;
    setStatus(describe(current));
  } catch (e) {
    setStatus(T.server.failedPrefix + e, true);
  }
}

// A different server has a different history: the next run asks it for everything.
function forgetSyncMark() {
  settings.remove('tv_last_sync');
  if (getStorageMode() === 'cloud') startAutoSync();
}

async function change(base, token, doneText) {
  const before = current?.base;
  try {
    await invoke('set_cloud_server', { base, token });
  } catch (e) {
    setStatus(T.server.failedPrefix + e, true);
    return;
  }
  await refreshCloudServer();
  refreshE2ee();
  showToast(doneText, 'success', 2500);
  if (current && current.base !== before) forgetSyncMark();
}

function setTokenVisible(visible) {
  setSecretVisible($('cloud-server-token'), $('btn-toggle-server-token'), visible, {
    show: T.server.showToken,
    hide: T.server.hideToken,
  });
}

export function initCloudServer() {
  $('btn-cloud-connect').addEventListener('click', () =>
    change($('cloud-server-url').value.trim(), $('cloud-server-token').value.trim(), T.server.connected),
  );
  $('btn-cloud-sign-out').addEventListener('click', () => change($('cloud-server-url').value.trim(), null, T.server.signedOutToast));
  $('btn-toggle-server-token').addEventListener('click', () => setTokenVisible($('cloud-server-token').type === 'password'));
  initE2ee();
}

export function onSettingsOpened() {
  setTokenVisible(false);
  refreshCloudServer();
  onE2eeSettingsOpened();
}
