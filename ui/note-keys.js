// The keys that move between the open note's title, its body, the formatting toolbar and the
// notes list.
import { $ } from './dom.js';
import { state } from './state.js';

// Enter while an input method composes a word only commits the word.
const composing = (e) => e.isComposing || e.keyCode === 229;
const plain = (e) => !e.altKey && !e.ctrlKey && !e.metaKey;

function firstTextNode(root) {
  return document.createTreeWalker(root, NodeFilter.SHOW_TEXT).nextNode();
}

// The caret at the very start of the body.
export function focusBodyStart() {
  const body = $('note-body');
  body.focus();
  const selection = window.getSelection();
  const text = firstTextNode(body);
  if (text) selection.collapse(text, 0);
  else selection.collapse(body, 0);
  body.scrollTop = 0;
}

// True when nothing (no text, no image) comes before the caret in the body.
function caretAtBodyStart(body) {
  const selection = window.getSelection();
  if (!selection || selection.rangeCount === 0 || !selection.isCollapsed) return false;
  const caret = selection.getRangeAt(0);
  if (!body.contains(caret.startContainer)) return false;
  const before = document.createRange();
  before.setStart(body, 0);
  before.setEnd(caret.startContainer, caret.startOffset);
  return before.toString() === '' && !before.cloneContents().querySelector('img, hr');
}

// focusList: moves the focus to the notes list, false when it shows none; focusToolbar likewise.
export function initNoteKeys({ focusList, focusToolbar }) {
  const title = $('note-title');
  const body = $('note-body');
  title.addEventListener('keydown', (e) => {
    if (!plain(e) || composing(e)) return;
    if ((e.key === 'Enter' || e.key === 'Tab') && !e.shiftKey) {
      e.preventDefault();
      focusBodyStart();
    }
  });
  body.addEventListener('keydown', (e) => {
    if (composing(e)) return;
    if (e.key === 'Tab' && e.shiftKey && plain(e) && caretAtBodyStart(body)) {
      e.preventDefault();
      title.focus();
      title.setSelectionRange(title.value.length, title.value.length);
    } else if (e.key === 'Escape' && plain(e) && !e.shiftKey && !state._findActive) {
      // With the find bar open, Escape closes the bar first.
      if (focusList()) e.preventDefault();
    }
  });
  // Alt+F10, as in other editors: from the title or the body into the formatting toolbar, which
  // Tab passes over on the way from the title to the body.
  for (const field of [title, body]) {
    field.addEventListener('keydown', (e) => {
      if (e.key === 'F10' && e.altKey && !e.ctrlKey && !e.shiftKey && focusToolbar()) e.preventDefault();
    });
  }
}
