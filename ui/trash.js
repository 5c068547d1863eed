// The trash dialog: the deleted notes the core keeps, newest deletion first, each of which can be
// brought back; a restored note opens in the editor.
import { $, formatDate } from './dom.js';
import { createDialog } from './dialog.js';
import { restoreDeletedNote } from './editing.js';
import { trashItemsMarkup } from './history-lists.js';
import { listDeletedNotes } from './notes.js';
import { T } from './texts.js';

let dialog = null;
// Bumped by every list asked for, so that a late answer gives way.
let listSeq = 0;

const list = () => $('trash-list');

function setListMessage(text) {
  const li = document.createElement('li');
  li.className = 'modal-list-message';
  li.textContent = text;
  list().replaceChildren(li);
}

async function refreshList() {
  const seq = ++listSeq;
  let notes;
  try {
    notes = await listDeletedNotes();
  } catch (e) {
    if (seq === listSeq) setListMessage(T.trash.listFailed + e);
    return;
  }
  if (seq !== listSeq) return;
  if (!Array.isArray(notes) || notes.length === 0) {
    setListMessage(T.trash.empty);
    return;
  }
  list().innerHTML = trashItemsMarkup(notes, { T, formatTime: formatDate });
}

export async function openTrashDialog() {
  setListMessage(T.loading);
  dialog.open();
  await refreshList();
}

async function restore(button) {
  const item = button.closest('.trash-item');
  if (!item || button.disabled) return;
  button.disabled = true;
  if (await restoreDeletedNote(item.dataset.id)) {
    // The note is open in the editor now, which keeps the focus.
    dialog.close({ returnFocus: false });
  } else {
    button.disabled = false;
  }
}

export function initTrashDialog() {
  dialog = createDialog($('trash-modal'), { onClose: () => (listSeq += 1) });
  list().addEventListener('click', (e) => {
    const button = e.target.closest('.btn-trash-restore');
    if (button) restore(button);
  });
  $('btn-trash-close').addEventListener('click', () => dialog.close());
}
