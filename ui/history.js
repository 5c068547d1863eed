// The version history dialog: the earlier versions the core keeps of the open note, a read-only
// preview of the one chosen, and the restore that brings it back into the editor.
import { $, formatDate, showToast } from './dom.js';
import { createDialog } from './dialog.js';
import { flushEdits, keepOpenAfterFailedSave, openRestoredNote } from './editing.js';
import { historyItemsMarkup } from './history-lists.js';
import { toDisplayForm } from './local-images.js';
import { fetchRevision, listRevisions, restoreRevision } from './notes.js';
import { sanitizeStoredHtml } from './sanitize.js';
import { state } from './state.js';
import { T } from './texts.js';

let dialog = null;
// The note whose versions are shown, and the version chosen.
let noteId = null;
let chosenRev = null;
// Bumped by every list and every preview asked for, so that a late answer gives way.
let listSeq = 0;
let previewSeq = 0;
let restoring = false;

const list = () => $('history-list');
const items = () => [...list().querySelectorAll('.history-item')];

function setListMessage(text) {
  const li = document.createElement('li');
  li.className = 'modal-list-message';
  li.textContent = text;
  list().replaceChildren(li);
}

function showPreview(title, html) {
  $('history-preview-title').textContent = title;
  const body = $('history-preview-body');
  body.innerHTML = html;
  // The editor holds the same note: ids in the preview would be found instead of the editor's.
  for (const el of body.querySelectorAll('[id]')) el.removeAttribute('id');
  body.scrollTop = 0;
  $('history-preview').scrollTop = 0;
}

function showPreviewMessage(text) {
  showPreview('', '');
  const message = document.createElement('p');
  message.className = 'modal-list-message';
  message.textContent = text;
  $('history-preview-body').replaceChildren(message);
}

function updateRestoreButton() {
  $('btn-history-restore').disabled = !chosenRev || restoring;
}

function markChosen() {
  for (const item of items()) {
    const chosen = item.dataset.rev === chosenRev;
    item.classList.toggle('selected', chosen);
    item.setAttribute('aria-selected', String(chosen));
    item.tabIndex = chosen ? 0 : -1;
  }
  if (!chosenRev && items()[0]) items()[0].tabIndex = 0;
  updateRestoreButton();
}

async function choose(rev) {
  chosenRev = rev;
  markChosen();
  const seq = ++previewSeq;
  try {
    const revision = await fetchRevision(rev);
    // Stored markup may come from anywhere: it is made safe first, as when a note opens.
    const html = await toDisplayForm(sanitizeStoredHtml(revision.content ?? ''));
    if (seq !== previewSeq) return;
    showPreview(revision.title || T.untitled, html);
  } catch (e) {
    if (seq !== previewSeq) return;
    showPreviewMessage(T.history.loadFailed + e);
  }
}

// The list as the core now holds it; the chosen version stays chosen while it is in it.
async function refreshList() {
  const seq = ++listSeq;
  let revisions;
  try {
    revisions = await listRevisions(noteId);
  } catch (e) {
    if (seq === listSeq) setListMessage(T.history.listFailed + e);
    return;
  }
  if (seq !== listSeq) return;
  if (!Array.isArray(revisions) || revisions.length === 0) {
    chosenRev = null;
    setListMessage(T.history.empty);
    showPreviewMessage('');
    updateRestoreButton();
    return;
  }
  list().innerHTML = historyItemsMarkup(revisions, { T, formatTime: formatDate });
  if (!items().some((item) => item.dataset.rev === chosenRev)) {
    chosenRev = null;
    showPreviewMessage(T.history.choose);
  }
  markChosen();
}

export async function openHistoryDialog() {
  if (!state.activeNoteId) return;
  noteId = state.activeNoteId;
  chosenRev = null;
  previewSeq += 1;
  setListMessage(T.loading);
  showPreviewMessage('');
  updateRestoreButton();
  dialog.open();
  // Words not saved yet are saved first: the version they replace then shows in the list.
  if (!(await flushEdits())) keepOpenAfterFailedSave();
  await refreshList();
}

async function restoreChosen() {
  const rev = chosenRev;
  if (!rev || restoring) return;
  restoring = true;
  updateRestoreButton();
  try {
    // The editor's unsaved words are saved before the restore replaces them, or nothing happens.
    if (!(await flushEdits())) {
      keepOpenAfterFailedSave();
      return;
    }
    let note;
    try {
      note = await restoreRevision(rev);
    } catch (e) {
      showToast(T.history.restoreFailed + e, 'error');
      return;
    }
    await openRestoredNote(note);
    showToast(T.history.restored, 'success');
    await refreshList();
  } finally {
    restoring = false;
    updateRestoreButton();
    // Opening the note focused the editor behind the dialog.
    if (dialog.isOpen()) (list().querySelector('.history-item.selected') ?? dialog.box).focus();
  }
}

function onListKey(e) {
  const all = items();
  const at = all.indexOf(document.activeElement);
  if (at === -1) return;
  let next = null;
  if (e.key === 'ArrowDown') next = all[Math.min(at + 1, all.length - 1)];
  else if (e.key === 'ArrowUp') next = all[Math.max(at - 1, 0)];
  else if (e.key === 'Home') next = all[0];
  else if (e.key === 'End') next = all[all.length - 1];
  else if (e.key === 'Enter' || e.key === ' ') next = all[at];
  if (!next) return;
  e.preventDefault();
  next.focus();
  if (next.dataset.rev !== chosenRev || e.key === 'Enter' || e.key === ' ') choose(next.dataset.rev);
}

export function initHistoryDialog() {
  dialog = createDialog($('history-modal'), {
    onClose: () => {
      previewSeq += 1;
      listSeq += 1;
    },
  });
  list().addEventListener('click', (e) => {
    const item = e.target.closest('.history-item');
    if (item) {
      item.focus();
      choose(item.dataset.rev);
    }
  });
  list().addEventListener('keydown', onListKey);
  $('btn-history-restore').addEventListener('click', () => restoreChosen());
  $('btn-history-close').addEventListener('click', () => dialog.close());
}
