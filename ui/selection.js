// The note body's selection, saved before a toolbar button or an asynchronous insertion takes the
// focus away, and put back before the editing command runs.
import { state } from './state.js';

export function saveSelection() {
  const selection = window.getSelection();
  if (selection && selection.rangeCount > 0) state.savedRange = selection.getRangeAt(0).cloneRange();
}

export function restoreSelection() {
  if (!state.savedRange) return;
  const selection = window.getSelection();
  selection.removeAllRanges();
  selection.addRange(state.savedRange);
}
