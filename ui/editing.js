// The open note: loading, opening, creating, autosave, deleting, pinning and export.
import { invoke } from './bridge.js';
import { $, show, showToast, flashSaved, formatDate } from './dom.js';
import { withoutHighlights } from './find-bar.js';
import { toDisplayForm, toStoredForm } from './local-images.js';
import { sanitizeStoredHtml } from './sanitize.js';
import { prepareSearchText, renderNotesList } from './notes-list.js';
import { state, findNote } from './state.js';
import { markDirty, postDeleteMessage } from './sync.js';
import { T } from './texts.js';
import { deriveTitle, fileNameOf, newestIndex, typedTitle } from './text-utils.js';

const AUTOSAVE_DELAY_MS = 700;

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

function replaceRecord(saved) {
  const i = state.notes.findIndex((n) => n.id === saved.id);
  if (i !== -1) state.notes[i] = saved;
}

function showNoteChrome({ pin, exportButton }) {
  show($('btn-delete-note'));
  if (pin !== undefined) show($('btn-pin-note'), pin);
  if (exportButton !== undefined) show($('btn-export-txt'), exportButton);
  show($('rte-toolbar'));
  show($('welcome-screen'), false);
}

export async function loadNotes() {
  try {
    performance.mark('tovalnex-notes-requested');
    state.notes = await invoke('get_notes');
    performance.mark('tovalnex-notes-loaded');
    renderNotesList();
    prepareSearchText();
    if (state.notes.length) await selectNote(state.notes[newestIndex(state.notes)].id);
  } catch (e) {
    showToast(T.loadFailed + e, 'error', 2500);
  }
}

export function triggerAutoSave() {
  state.isDirty = true;
  editSeq += 1;
  clearTimeout(state.autoSaveTimer);
  state.autoSaveTimer = setTimeout(() => {
    state.autoSaveTimer = null;
    saveCurrentNote();
  }, AUTOSAVE_DELAY_MS);
}

// Saves the open note. Resolves true when the note was saved (or no note is open), false when the
// save failed; it never rejects.
export function saveCurrentNote(silent = false) {
  saveChain = saveChain.then(() => saveOnce(silent));
  return saveChain;
}

async function saveOnce(silent) {
  const id = state.activeNoteId;
  if (!id) return true;
  const body = $('note-body');
  const title = typedTitle($('note-title').value, T.untitled) ?? deriveTitle(body.innerText, T.untitled);
  const content = toStoredForm(withoutHighlights(body.innerHTML));
  const record = findNote(id);
  if (!record) return false;
  const imageUrl = !body.querySelector('img') && record.image_url ? '' : null;
  const seq = editSeq;
  try {
    const saved = await invoke('update_note', {
      id,
      title,
      content,
      noteType: null,
      imageUrl,
      imageLocalPath: null,
      isPinned: record.is_pinned === true,
    });
    const current = findNote(id);
    // A pin flipped while the save ran travels with the next save; keep it on screen meanwhile.
    if (current && editSeq !== seq) saved.is_pinned = current.is_pinned;
    replaceRecord(saved);
    if (state.activeNoteId === id) {
      if (editSeq === seq) state.isDirty = false;
      $('editor-date').textContent = T.editedAt + formatDate(saved.updated_at);
    }
    renderNotesList();
    if (!silent) flashSaved();
    markDirty(id);
    return true;
  } catch (e) {
    lastSaveError = String(e);
    if (!silent) showToast(T.saveFailed + e, 'error');
    return false;
  }
}

// Waits for the saves under way and saves what is still unsaved, until the editor holds nothing
// new. Resolves false when a save failed: the caller must not replace the editor's content then.
export async function flushEdits() {
  await saveChain;
  // A note that no longer exists (deleted elsewhere) has nowhere to be saved.
  while (state.isDirty && state.activeNoteId && findNote(state.activeNoteId)) {
    if (!(await saveCurrentNote(true))) return false;
  }
  clearTimeout(state.autoSaveTimer);
  state.autoSaveTimer = null;
  return true;
}

export async function selectNote(id) {
  const seq = ++openSeq;
  let note;
  let shown;
  // Local images are read before the editor changes; words typed into the open note meanwhile
  // are saved first, then the note is read again.
  do {
    if (!(await flushEdits())) return keepOpenAfterFailedSave();
    if (seq !== openSeq) return;
    note = findNote(id);
    // Stored markup may come from anywhere (the cloud, an older version): it is made safe first.
    shown = note ? await toDisplayForm(sanitizeStoredHtml(note.content ?? '')) : null;
    if (seq !== openSeq) return;
  } while (state.isDirty && state.activeNoteId);
  state.activeNoteId = id;
  if (!note) return;
  $('note-title').value = note.title ?? '';
  $('note-body').innerHTML = shown;
  $('editor-date').textContent = T.editedAt + formatDate(note.updated_at);
  showNoteChrome({ pin: true, exportButton: true });
  $('btn-pin-note').classList.toggle('active', note.is_pinned === true);
  renderNotesList();
  $('note-body').focus();
}

// A note whose edits could not be saved stays open, so that its words are not replaced.
function keepOpenAfterFailedSave() {
  showToast(T.saveFailed + lastSaveError, 'error', 3000);
}

export async function createNote() {
  if (!(await flushEdits())) return keepOpenAfterFailedSave();
  let note;
  try {
    note = await invoke('create_note', {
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
  state.notes.unshift(note);
  markDirty(note.id);
  // Words typed into the previous note while the note was being created are saved first.
  if (!(await flushEdits())) {
    renderNotesList();
    return keepOpenAfterFailedSave();
  }
  openSeq += 1;
  state.activeNoteId = note.id;
  renderNotesList();
  const title = $('note-title');
  title.value = note.title ?? '';
  $('note-body').innerHTML = note.content ?? '';
  $('editor-date').textContent = T.createdAt + formatDate(note.created_at);
  showNoteChrome({});
  title.focus();
  title.select();
  state.isDirty = false;
}

export function promptDeleteNote(id) {
  const target = id ?? state.activeNoteId;
  if (!target) return;
  deleteTarget = target;
  show($('delete-modal'));
}

export function closeDeleteDialog() {
  deleteTarget = null;
  show($('delete-modal'), false);
}

function closeEditor() {
  state.activeNoteId = null;
  $('note-title').value = '';
  $('note-body').innerHTML = '';
  $('editor-date').textContent = '';
  show($('btn-delete-note'), false);
  show($('btn-export-txt'), false);
  show($('rte-toolbar'), false);
  show($('welcome-screen'));
}

export async function confirmDeleteNote() {
  const id = deleteTarget;
  if (!id) return;
  closeDeleteDialog();
  const wasOpen = id === state.activeNoteId;
  // Only the open note's unsaved edits are dropped; another note's delete leaves them alone.
  if (wasOpen) {
    clearTimeout(state.autoSaveTimer);
    state.autoSaveTimer = null;
    state.isDirty = false;
    editSeq += 1;
  }
  try {
    await invoke('delete_note', { id });
  } catch (e) {
    showToast(T.deleteFailed + e, 'error');
    return;
  }
  postDeleteMessage(id);
  state.notes = state.notes.filter((n) => n.id !== id);
  const stillOpen = wasOpen && state.activeNoteId === id;
  if (stillOpen) closeEditor();
  renderNotesList();
  showToast(T.deleted, 'info');
  if (stillOpen && state.notes.length) selectNote(state.notes[newestIndex(state.notes)].id);
}

export function togglePinNoteById(id) {
  const note = findNote(id);
  if (!note) return;
  note.is_pinned = !(note.is_pinned === true);
  if (id === state.activeNoteId) {
    $('btn-pin-note').classList.toggle('active', note.is_pinned);
    triggerAutoSave();
    renderNotesList();
    return;
  }
  renderNotesList();
  invoke('update_note', {
    id,
    title: note.title,
    content: note.content,
    noteType: null,
    imageUrl: null,
    imageLocalPath: null,
    isPinned: note.is_pinned,
  }).then(
    (saved) => {
      replaceRecord(saved);
      markDirty(id);
      renderNotesList();
    },
    (e) => showToast(T.saveFailed + e, 'error'),
  );
}

export async function exportCurrentNote() {
  if (!state.activeNoteId) {
    showToast(T.chooseNoteFirst, 'error');
    return;
  }
  const note = findNote(state.activeNoteId);
  if (!note) return;
  const title = $('note-title').value.trim() || note.title || T.untitled;
  const content = $('note-body').innerHTML || note.content || '';
  try {
    const path = await invoke('export_note_to_txt', { title, content });
    showToast(T.exportedPrefix + fileNameOf(path), 'success', 3000);
  } catch (e) {
    showToast(T.saveFailed + e, 'error');
  }
}

// Unsaved edits are saved before the window closes, whichever way it is closed.
export function onBeforeUnload() {
  if (state.isDirty) saveCurrentNote(true);
}
