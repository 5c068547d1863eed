// The import and export dialog (loaded on first use): notes brought in from files or a folder
// picked in the system's dialog, every note taken out as one Markdown archive, the open note as
// Markdown, HTML or PDF. The core does the work off the window's thread; while it runs the dialog
// shows how far it got and the page goes on answering.
import { invoke } from './bridge.js';
import { createDialog } from './dialog.js';
import { $, show, showToast } from './dom.js';
import { flushEdits, keepOpenAfterFailedSave, toastSavedFile } from './editing.js';
import { reloadSummaries, summaryOf } from './notes.js';
import { state } from './state.js';
import { markDirty } from './sync.js';
import { T } from './texts.js';
import { importSummary, progressText } from './transfer-summary.js';

const POLL_MS = 200;
const NOTE_ACTIONS = ['btn-export-note-md', 'btn-export-note-html', 'btn-export-note-pdf'];
const ACTIONS = ['btn-import-files', 'btn-import-folder', 'btn-export-all-md', ...NOTE_ACTIONS];
// Long enough to read a failure's file name and reason.
const FAILURE_TOAST_MS = 10000;
const SUMMARY_TOAST_MS = 6000;

let dialog = null;
// One pick, import or export at a time: the kind under way, or null.
let busy = null;

const progressBox = () => $('import-export-progress');
const openNoteId = () => (state.activeNoteId && summaryOf(state.activeNoteId) ? state.activeNoteId : null);

function updateControls() {
  const noteId = openNoteId();
  for (const id of ACTIONS) $(id).disabled = busy !== null || (NOTE_ACTIONS.includes(id) && !noteId);
  const title = $('note-title').value.trim() || summaryOf(noteId)?.title || T.untitled;
  $('import-export-note').textContent = noteId ? `${T.transfer.noteOpen}${title}` : T.transfer.noteNeeded;
}

function showProgress(progress, kind) {
  const box = progressBox();
  const text = progressText(progress, kind, T);
  const total = progress?.running ? Math.max(0, progress.total | 0) : 0;
  const done = progress?.running ? Math.min(Math.max(0, progress.done | 0), total) : 0;
  $('import-export-progress-text').textContent = text;
  $('import-export-progress-bar').style.width = total > 0 ? `${(100 * done) / total}%` : '0%';
  box.setAttribute('aria-valuetext', text);
  if (total > 0) {
    box.setAttribute('aria-valuemax', String(total));
    box.setAttribute('aria-valuenow', String(done));
  } else {
    box.removeAttribute('aria-valuemax');
    box.removeAttribute('aria-valuenow');
  }
}

// Asks the core how far the run is every POLL_MS, one question at a time, until stopped.
function pollProgress(kind) {
  let stopped = false;
  let timer = null;
  const tick = async () => {
    try {
      const progress = await invoke('get_transfer_progress', {});
      if (!stopped) showProgress(progress, kind);
    } catch {
      // A missed answer only leaves the bar where it was.
    }
    if (!stopped) timer = setTimeout(tick, POLL_MS);
  };
  timer = setTimeout(tick, POLL_MS);
  return () => {
    stopped = true;
    clearTimeout(timer);
  };
}

// Runs `work` with the progress shown and the actions disabled; the focus, when it was on the
// button that started it, waits on the progress bar and comes back afterwards.
async function withProgress(kind, button, work) {
  const box = progressBox();
  showProgress(null, kind);
  show(box);
  const stop = pollProgress(kind);
  const focusWasOnButton = document.activeElement === button;
  updateControls();
  if (focusWasOnButton) box.focus({ preventScroll: true });
  try {
    return await work();
  } finally {
    stop();
    busy = null;
    updateControls();
    if (document.activeElement === box) (button.disabled ? dialog.box : button).focus({ preventScroll: true });
    show(box, false);
  }
}

// A finished run closes the dialog (when it is still open), so that the toast's button is in reach.
function finish() {
  if (dialog.isOpen()) dialog.close();
}

async function importNotes(folder, button) {
  if (busy) return showToast(T.transfer.busy, 'info');
  busy = 'pick';
  let paths;
  try {
    paths = await invoke('pick_import_paths', { folder });
  } catch (e) {
    busy = null;
    return showToast(T.transfer.pickFailed + e, 'error', SUMMARY_TOAST_MS);
  }
  if (!Array.isArray(paths) || paths.length === 0) {
    busy = null;
    return;
  }
  busy = 'import';
  await withProgress('import', button, async () => {
    let answer;
    try {
      answer = await invoke('import_notes', { paths });
    } catch (e) {
      return showToast(T.transfer.importFailed + e, 'error', SUMMARY_TOAST_MS);
    }
    const ids = Array.isArray(answer?.ids) ? answer.ids.filter((id) => typeof id === 'string') : [];
    if (ids.length > 0) markDirty(...ids);
    try {
      if ((answer?.imported ?? 0) > 0 || ids.length > 0) await reloadSummaries();
    } catch (e) {
      showToast(T.loadFailed + e, 'error', SUMMARY_TOAST_MS);
    }
    const failed = Array.isArray(answer?.failed) && answer.failed.length > 0;
    showToast(importSummary(answer, T), failed ? 'error' : 'success', failed ? FAILURE_TOAST_MS : SUMMARY_TOAST_MS);
    finish();
  });
}

// The open note's unsaved words are saved first, so that what is exported is what the editor shows.
async function exportWith(button, command, args) {
  if (busy) return showToast(T.transfer.busy, 'info');
  busy = 'export';
  await withProgress('export', button, async () => {
    if (!(await flushEdits())) return keepOpenAfterFailedSave();
    try {
      toastSavedFile(await invoke(command, args()));
      finish();
    } catch (e) {
      showToast(T.transfer.exportFailed + e, 'error', SUMMARY_TOAST_MS);
    }
  });
}

export function openImportExportDialog() {
  updateControls();
  dialog.open();
}

export function initImportExportDialog() {
  dialog = createDialog($('import-export-modal'), {
    initialFocus: () => ($('btn-import-files').disabled ? null : $('btn-import-files')),
  });
  const on = (id, run) => $(id).addEventListener('click', (e) => run(e.currentTarget));
  on('btn-import-files', (b) => importNotes(false, b));
  on('btn-import-folder', (b) => importNotes(true, b));
  on('btn-export-all-md', (b) => exportWith(b, 'export_all_notes', () => ({ format: 'markdown' })));
  for (const [id, format] of [
    ['btn-export-note-md', 'markdown'],
    ['btn-export-note-html', 'html'],
    ['btn-export-note-pdf', 'pdf'],
  ]) {
    on(id, (b) => {
      const noteId = openNoteId();
      if (!noteId) return showToast(T.chooseNoteFirst, 'error');
      return exportWith(b, 'export_note', () => ({ id: noteId, format }));
    });
  }
  $('btn-import-export-close').addEventListener('click', () => dialog.close());
}
