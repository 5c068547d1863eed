// The application's keyboard shortcuts, tested in a fixed order.
import { $, showToast } from './dom.js';
import { state } from './state.js';
import { T } from './texts.js';

function focusInNoteBody() {
  const body = $('note-body');
  return body.contains(document.activeElement);
}

// Keys pressed inside a dialog act on the dialog, not on the note behind it.
function focusInDialog() {
  const el = document.activeElement;
  return !!el && !!el.closest('[aria-modal="true"]');
}

function focusInFormField() {
  const el = document.activeElement;
  return !!el && el.matches('input, select, textarea');
}

// actions: the operations of the other areas that the keys start. Those of areas not built yet
// may be missing; their keys then do nothing.
export function createKeyboardHandler(actions) {
  return async function handleKeyboard(e) {
    const mod = e.ctrlKey || e.metaKey;
    if (mod && e.key === 'n') {
      e.preventDefault();
      actions.createNote();
      return;
    }
    if (mod && !e.shiftKey && e.key === 's') {
      e.preventDefault();
      if (await actions.saveCurrentNote(false)) showToast(T.savedShortcut, 'success', 1500);
      return;
    }
    if (mod && e.key === 'f') {
      e.preventDefault();
      if (state.activeNoteId) {
        const findInput = $('find-input');
        if (state._findActive && findInput) {
          findInput.focus();
          findInput.select();
        } else {
          actions.openFindBar?.();
        }
      } else {
        const search = $('search-input');
        search.focus();
        search.select();
      }
      return;
    }
    if (mod && e.key === 'S') {
      e.preventDefault();
      actions.syncNotes(false);
      return;
    }
    if (focusInNoteBody() && actions.handleEditorKey?.(e)) return;
    if (e.key === 'F11' || (mod && e.key === 'm')) {
      e.preventDefault();
      actions.toggleFocusMode();
      return;
    }
    if (e.key === 'Escape') actions.closeDeleteDialog();
    // A Delete taken already (by the notes list, for its focused note) is not taken twice.
    if (e.key === 'Delete' && !e.defaultPrevented && !focusInNoteBody() && !focusInFormField() && !focusInDialog() && state.activeNoteId) {
      actions.promptDeleteNote();
    }
  };
}
