// The open note: loading, opening, creating, autosave, deleting, pinning and export.
import { invoke } from './bridge.js';
import { createDialog } from './dialog.js';
import { $, show, showToast, flashSaved, formatDate } from './dom.js';
import { toDisplayForm, toStoredForm } from './local-images.js';
import {
  createNote as createStoredNote,
  deleteNote,
  fetchNote,
  loadSummaries,
  newestId,
  newestOnLoad,
  openNote,
  restoreDeletedNote as restoreStoredDeletedNote,
  saveNote,
  setOpenNote,
  setPinned,
  showPinned,
  summaryOf,
  updateRecord,
} from './notes.js';
import { completePendingFill, fillPending } from './paste-fill.js';
import { sanitizeStoredHtml, withoutEditorMarks } from './sanitize.js';
import { focusListItem, prepareSearchText, renderNotesList } from './notes-list.js';
import { state } from './state.js';
import { markDirty, postDeleteMessage } from './sync.js';
import { T } from './texts.js';
import { deriveTitle, fileNameOf, folderOf, typedTitle } from './text-utils.js';

const AUTOSAVE_DELAY_MS = 700;
const FILL_WAIT_MS = 100;
// Long enough to reach the toast's undo button.
const DELETED_TOAST_MS = 5000;

// Counts edits, so that a save only clears the dirty flag when nothing was typed while it ran.
let editSeq = 0;
// Saves run one after another; this is the last one queued.
let saveChain = Promise.resolve(true);
// The note the delete dialog acts on, while it is open.
let deleteTarget = null;
// Bumped by every open, so that an open overtaken by a newer one gives way.
let openSeq = 0;
// The text of the last failed save, for the message when a failed save keeps a note open.
let lastSaveError = '';

// What the open note's next save carries besides its title and body: its pin, and the image
// fields a pasted image set.
let pendingFields = {};

// The buttons that act on an open note, new or opened from the list alike.
function showNoteChrome(pinned) {
  for (const id of ['btn-delete-note', 'btn-note-history', 'btn-pin-note', 'btn-export-txt', 'rte-toolbar']) show($(id));
  showPinState(pinned);
  show($('welcome-screen'), false);
  $('editor-content').inert = false;
}

// The list's first screenful comes first; the rest follows after the list is shown.
const FIRST_SUMMARIES = 120;

export async function loadNotes() {
  try {
    performance.mark('tovalnex-notes-requested');
    const { loadRest } = await loadSummaries(FIRST_SUMMARIES);
    performance.mark('tovalnex-notes-loaded');
    renderNotesList();
    // The newest note opens before the rest of the list is asked for: the store answers in order.
    const newest = newestOnLoad();
    if (newest) await selectNote(newest);
    loadRest().then(prepareSearchText, (e) => showToast(T.loadFailed + e, 'error', 2500));
  } catch (e) {
    showToast(T.loadFailed + e, 'error', 2500);
  }
}

export function triggerAutoSave() {
  state.isDirty = true;
  editSeq += 1;
  clearTimeout(state.autoSaveTimer);
  const due = () => {
    // A big paste still going in is saved once it is in: completing it here would freeze the page.
    if (fillPending()) {
      state.autoSaveTimer = setTimeout(due, FILL_WAIT_MS);
      return;
    }
    state.autoSaveTimer = null;
    saveCurrentNote();
  };
  state.autoSaveTimer = setTimeout(due, AUTOSAVE_DELAY_MS);
}

// Saves the open note. Resolves true when the note was saved (or no note is open), false when the
// save failed; it never rejects.
export function saveCurrentNote(silent = false) {
  saveChain = saveChain.then(() => saveOnce(silent));
  return saveChain;
}

// The title and body as the editor holds them, and what else the next save carries.
function editorFields(record) {
  completePendingFill();
  const body = $('note-body');
  const title = typedTitle($('note-title').value, T.untitled) ?? deriveTitle(body.innerText, T.untitled);
  const content = toStoredForm(withoutEditorMarks(body.innerHTML));
  const imageUrl = !body.querySelector('img') && record.image_url ? '' : null;
  return { title, content, imageUrl, isPinned: record.is_pinned === true, ...pendingFields };
}

async function saveOnce(silent) {
  const id = state.activeNoteId;
  if (!id) return true;
  const record = openNote();
  if (!record || record.id !== id) return false;
  const fields = editorFields(record);
  const carried = pendingFields;
  pendingFields = {};
  const seq = editSeq;
  try {
    const saved = await saveNote(updateRecord(id, fields));
    if (state.activeNoteId === id) {
      if (editSeq === seq) state.isDirty = false;
      $('editor-date').textContent = T.editedAt + formatDate(saved.updated_at);
    }
    if (!silent) flashSaved();
    markDirty(id);
    return true;
  } catch (e) {
    // What the failed save carried goes with the next one.
    pendingFields = { ...carried, ...pendingFields };
    lastSaveError = String(e);
    if (!silent) showToast(T.saveFailed + e, 'error');
    return false;
  }
}

export const lastSaveErrorText = () => lastSaveError;

// Saves the open note through the same queue as typing, with fields the editor does not hold (a
// pasted image's address and type). Resolves like saveCurrentNote.
export function saveOpenNoteWith(fields) {
  pendingFields = { ...pendingFields, ...fields };
  return saveCurrentNote(true);
}

// Waits for the saves under way and saves what is still unsaved, until the editor holds nothing
// new. Resolves false when a save failed: the caller must not replace the editor's content then.
export async function flushEdits() {
  await saveChain;
  // A note that no longer exists (deleted elsewhere) has nowhere to be saved.
  while (state.isDirty && state.activeNoteId && summaryOf(state.activeNoteId)) {
    if (!(await saveCurrentNote(true))) return false;
  }
  clearTimeout(state.autoSaveTimer);
  state.autoSaveTimer = null;
  return true;
}

// The body is named after the note it holds.
export function labelNoteBody() {
  $('note-body').setAttribute('aria-label', $('note-title').value.trim() || T.untitled);
}

function showPinState(pinned) {
  const button = $('btn-pin-note');
  button.classList.toggle('active', pinned);
  button.setAttribute('aria-pressed', String(pinned));
}

// focus: where the focus goes once the note is open: 'body', 'list' (its item, when it was opened
// from the list) or 'none'.
export async function selectNote(id, { focus = 'body' } = {}) {
  const seq = ++openSeq;
  let note;
  let shown;
  // Local images are read before the editor changes; words typed into the open note meanwhile
  // are saved first, then the note is read again.
  do {
    if (!(await flushEdits())) return keepOpenAfterFailedSave();
    if (seq !== openSeq) return;
    note = await fetchNote(id).catch(() => null);
    // Stored markup may come from anywhere (the cloud, an older version): it is made safe first.
    shown = note ? await toDisplayForm(sanitizeStoredHtml(note.content ?? '')) : null;
    if (seq !== openSeq) return;
  } while (state.isDirty && state.activeNoteId);
  if (!note) return;
  state.activeNoteId = id;
  setOpenNote(note);
  pendingFields = {};
  performance.mark('tovalnex-note-opened');
  $('note-title').value = note.title ?? '';
  $('note-body').innerHTML = shown;
  labelNoteBody();
  $('editor-date').textContent = T.editedAt + formatDate(note.updated_at);
  showNoteChrome(note.is_pinned === true);
  renderNotesList();
  if (focus === 'body') $('note-body').focus();
  else if (focus === 'list') focusListItem(id);
}

// A note whose edits could not be saved stays open, so that its words are not replaced.
export function keepOpenAfterFailedSave() {
  showToast(T.saveFailed + lastSaveError, 'error', 3000);
}

export async function createNote() {
  if (!(await flushEdits())) return keepOpenAfterFailedSave();
  let note;
  try {
    note = await createStoredNote({
      title: T.untitled,
      content: '',
      noteType: 'text',
      imageUrl: null,
      imageLocalPath: null,
      isPinned: false,
    });
  } catch (e) {
    showToast(T.createFailed + e, 'error');
    return;
  }
  markDirty(note.id);
  // Words typed into the previous note while the note was being created are saved first.
  if (!(await flushEdits())) return keepOpenAfterFailedSave();
  openSeq += 1;
  state.activeNoteId = note.id;
  setOpenNote(note);
  pendingFields = {};
  renderNotesList();
  const title = $('note-title');
  title.value = note.title ?? '';
  $('note-body').innerHTML = note.content ?? '';
  labelNoteBody();
  $('editor-date').textContent = T.createdAt + formatDate(note.created_at);
  showNoteChrome(note.is_pinned === true);
  title.focus();
  title.select();
  state.isDirty = false;
}

// The focused element may be hidden or gone before the page has noticed.
function focusLost() {
  const el = document.activeElement;
  return !el || el === document.body || el.getClientRects().length === 0 || !!el.closest('[inert]');
}

// Where the focus goes when what opened a dialog is gone (a deleted note's item) or hidden.
export function focusFallback() {
  const active = state.activeNoteId;
  if (active && focusListItem(active)) return null;
  return active ? $('note-body') : $('btn-new-note');
}

// Confirming is one key away (Enter): the note goes to the trash, from which it comes back.
const deleteDialog = createDialog($('delete-modal'), {
  initialFocus: () => $('btn-confirm-delete'),
  fallbackFocus: focusFallback,
  onClose: () => (deleteTarget = null),
});

export function promptDeleteNote(id) {
  const target = id ?? state.activeNoteId;
  if (!target) return;
  deleteDialog.open();
  deleteTarget = target;
}

export function closeDeleteDialog() {
  deleteDialog.close();
}

function closeEditor() {
  state.activeNoteId = null;
  setOpenNote(null);
  $('note-title').value = '';
  $('note-body').innerHTML = '';
  labelNoteBody();
  $('editor-date').textContent = '';
  for (const id of ['btn-delete-note', 'btn-note-history', 'btn-pin-note', 'btn-export-txt', 'rte-toolbar']) show($(id), false);
  show($('welcome-screen'));
  // Under the welcome screen, the empty title and body take no focus.
  $('editor-content').inert = true;
}

export async function confirmDeleteNote() {
  const id = deleteTarget;
  if (!id) return;
  closeDeleteDialog();
  // A delete asked for from the list keeps the keys there: the next note's item takes the focus.
  const fromList = $('notes-list').contains(document.activeElement);
  const wasOpen = id === state.activeNoteId;
  // The open note's last words are saved first, so that a restore from the trash brings them
  // back; whatever is typed after that is dropped. Another note's delete leaves them alone.
  if (wasOpen) await flushEdits();
  if (wasOpen && state.activeNoteId === id) {
    clearTimeout(state.autoSaveTimer);
    state.autoSaveTimer = null;
    state.isDirty = false;
    editSeq += 1;
  }
  const stillOpen = () => wasOpen && state.activeNoteId === id;
  try {
    await deleteNote(id);
  } catch (e) {
    showToast(T.deleteFailed + e, 'error');
    return;
  }
  postDeleteMessage(id);
  const wasStillOpen = stillOpen();
  if (wasStillOpen) closeEditor();
  renderNotesList();
  showToast(T.deleted, 'info', DELETED_TOAST_MS, { id: 'btn-toast-undo', label: T.undo, run: () => restoreDeletedNote(id) });
  const next = wasStillOpen ? newestId() : null;
  if (next) await selectNote(next, { focus: fromList ? 'list' : 'body' });
  if (focusLost()) focusFallback()?.focus();
}

// A note the core has just restored (an earlier version, or out of the trash) opens as the core
// now holds it, and goes out with the next sync.
export async function openRestoredNote(note) {
  markDirty(note.id);
  await selectNote(note.id);
}

// Brings a deleted note back and opens it. Resolves false when the core refused.
export async function restoreDeletedNote(id) {
  let note;
  try {
    note = await restoreStoredDeletedNote(id);
  } catch (e) {
    showToast(T.trash.restoreFailed + e, 'error');
    return false;
  }
  await openRestoredNote(note);
  showToast(T.trash.restored, 'success');
  return true;
}

export function togglePinNoteById(id) {
  const open = openNote();
  if (id === state.activeNoteId && open?.id === id) {
    const pinned = !(open.is_pinned === true);
    setOpenNote({ ...open, is_pinned: pinned });
    showPinState(pinned);
    showPinned(id, pinned);
    triggerAutoSave();
    return;
  }
  const summary = summaryOf(id);
  if (!summary) return;
  const pinned = !(summary.is_pinned === true);
  showPinned(id, pinned);
  setPinned(id, pinned).then(
    () => markDirty(id),
    (e) => {
      showPinned(id, !pinned);
      showToast(T.saveFailed + e, 'error');
    },
  );
}

// Every export writes into Documents; its toast names the file and the folder and offers to open it.
export function toastSavedFile(path) {
  showToast(`${T.exportedPrefix}${fileNameOf(path)} ${T.exportedIn}${folderOf(path)}`, 'success', 6000, {
    id: 'btn-toast-open-folder',
    label: T.openFolder,
    run: () => invoke('open_documents_folder').catch((e) => showToast(String(e), 'error')),
  });
}

export async function exportCurrentNote() {
  if (!state.activeNoteId) {
    showToast(T.chooseNoteFirst, 'error');
    return;
  }
  const note = openNote();
  if (!note) return;
  completePendingFill();
  const title = $('note-title').value.trim() || note.title || T.untitled;
  const content = $('note-body').innerHTML || note.content || '';
  try {
    toastSavedFile(await invoke('export_note_to_txt', { title, content }));
  } catch (e) {
    showToast(T.saveFailed + e, 'error');
  }
}

// Unsaved edits are saved before the window closes, whichever way it is closed.
export function onBeforeUnload() {
  if (state.isDirty) saveCurrentNote(true);
}
