// End-to-end encryption of the sync server account, in the settings dialog: its state, turning it
// on (the recovery key shown once), unlocking this machine, changing the passphrase. The core does
// the work (e2ee_* commands); the page never sees a key.
import { invoke } from './bridge.js';
import { $, show, showToast } from './dom.js';
import { newPassphraseProblem, unlockArgs } from './e2ee-rules.js';
import { getStorageMode, syncNotes } from './sync.js';
import { T } from './texts.js';

const PARTS = ['e2ee-setup', 'e2ee-recovery', 'e2ee-unlock', 'e2ee-change'];
const FIELDS = [
  'e2ee-passphrase',
  'e2ee-passphrase-again',
  'e2ee-unlock-secret',
  'e2ee-old-passphrase',
  'e2ee-new-passphrase',
  'e2ee-new-passphrase-again',
];

let busy = false;

function setState(text, isError = false) {
  const line = $('e2ee-state');
  line.textContent = text;
  line.classList.toggle('error', isError);
}

function showOnly(part) {
  for (const id of PARTS) show($(id), id === part);
}

function clearFields() {
  for (const id of FIELDS) $(id).value = '';
}

// The part of the form for the account's state: set-up when off, unlock when locked, the change
// of passphrase when on.
function showState(status) {
  if (status === 'off') {
    setState(T.e2ee.off);
    showOnly('e2ee-setup');
  } else if (status === 'locked') {
    setState(T.e2ee.locked);
    showOnly('e2ee-unlock');
  } else {
    setState(T.e2ee.on);
    showOnly('e2ee-change');
  }
}

export async function refreshE2ee() {
  // The recovery key stays on screen until it is confirmed written down.
  if (!$('e2ee-recovery').classList.contains('hidden')) return;
  setState(T.e2ee.checking);
  try {
    showState(await invoke('e2ee_status'));
  } catch (e) {
    showOnly(null);
    setState(T.e2ee.unavailable + e, true);
  }
}

// Runs one e2ee command with the form disabled; a failure is shown on the state line and changes
// nothing.
async function run(command, args) {
  if (busy) return undefined;
  busy = true;
  setState(T.e2ee.working);
  for (const id of [...FIELDS, 'btn-e2ee-setup', 'btn-e2ee-unlock', 'btn-e2ee-change']) $(id).disabled = true;
  try {
    return await invoke(command, args);
  } catch (e) {
    setState(String(e?.message ?? e), true);
    return undefined;
  } finally {
    for (const id of [...FIELDS, 'btn-e2ee-setup', 'btn-e2ee-unlock', 'btn-e2ee-change']) $(id).disabled = false;
    busy = false;
  }
}

async function warnIfSessionOnly() {
  try {
    if ((await invoke('e2ee_key_storage')) === 'session') showToast(T.e2ee.sessionOnly, 'error', 6000);
  } catch {
    // Only a warning.
  }
}

function afterUnlock() {
  if (getStorageMode() === 'cloud') syncNotes(true);
}

async function setUp() {
  const passphrase = $('e2ee-passphrase').value;
  const problem = newPassphraseProblem(passphrase, $('e2ee-passphrase-again').value);
  if (problem) return setState(T.e2ee[problem], true);
  const recoveryKey = await run('e2ee_setup', { passphrase });
  if (typeof recoveryKey !== 'string') return undefined;
  clearFields();
  $('e2ee-recovery-key').textContent = recoveryKey;
  $('e2ee-recovery-written').checked = false;
  $('btn-e2ee-recovery-done').disabled = true;
  showOnly('e2ee-recovery');
  setState(T.e2ee.on);
  showToast(T.e2ee.turnedOn, 'success', 3000);
  await warnIfSessionOnly();
  afterUnlock();
  return undefined;
}

function recoveryWrittenDown() {
  $('e2ee-recovery-key').textContent = '';
  show($('e2ee-recovery'), false);
  refreshE2ee();
}

async function unlock() {
  const typed = $('e2ee-unlock-secret').value;
  if (!typed.trim()) return setState(T.e2ee.empty, true);
  if ((await run('e2ee_unlock', unlockArgs(typed))) !== 'on') return undefined;
  clearFields();
  showState('on');
  showToast(T.e2ee.unlocked, 'success', 2500);
  await warnIfSessionOnly();
  afterUnlock();
  return undefined;
}

async function changePassphrase() {
  const newPassphrase = $('e2ee-new-passphrase').value;
  const problem = newPassphraseProblem(newPassphrase, $('e2ee-new-passphrase-again').value);
  if (problem) return setState(T.e2ee[problem], true);
  const done = await run('e2ee_change_passphrase', { oldPassphrase: $('e2ee-old-passphrase').value, newPassphrase });
  if (done !== 'on') return undefined;
  clearFields();
  showState('on');
  showToast(T.e2ee.changed, 'success', 2500);
  return undefined;
}

export function initE2ee() {
  $('btn-e2ee-setup').addEventListener('click', () => setUp());
  $('btn-e2ee-unlock').addEventListener('click', () => unlock());
  $('btn-e2ee-change').addEventListener('click', () => changePassphrase());
  $('e2ee-recovery-written').addEventListener('change', (e) => {
    $('btn-e2ee-recovery-done').disabled = !e.target.checked;
  });
  $('btn-e2ee-recovery-done').addEventListener('click', () => recoveryWrittenDown());
}

export function onE2eeSettingsOpened() {
  clearFields();
  refreshE2ee();
}
