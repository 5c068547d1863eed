// The formatting toolbar, the editor's own shortcuts and the Markdown-like line prefixes.
import { $, show } from './dom.js';
import { triggerAutoSave } from './editing.js';
import { makeRoving } from './roving.js';
import { saveSelection, restoreSelection } from './selection.js';
import { T } from './texts.js';

const body = () => $('note-body');

export function updateToolbarState() {
  const mark = (id, on) => $(id).classList.toggle('active', !!on);
  const state = (command) => {
    try {
      return document.queryCommandState(command);
    } catch {
      return false;
    }
  };
  mark('rte-bold', state('bold'));
  mark('rte-italic', state('italic'));
  mark('rte-underline', state('underline'));
  mark('rte-strike', state('strikeThrough'));
  let block = '';
  try {
    block = String(document.queryCommandValue('formatBlock') || '').toLowerCase();
  } catch {}
  mark('rte-h2', block === 'h2');
  mark('rte-h3', block === 'h3');
  mark('rte-para', block === 'p');
  mark('rte-quote', block === 'blockquote');
  mark('rte-ul', state('insertUnorderedList'));
  mark('rte-ol', state('insertOrderedList'));
}

export function execCmd(command, value = null) {
  body().focus();
  restoreSelection();
  document.execCommand(command, false, value);
  body().focus();
  updateToolbarState();
  triggerAutoSave();
}

function replaceFirstRange(selection, node) {
  const range = selection.getRangeAt(0);
  range.deleteContents();
  range.insertNode(node);
  return range;
}

const INLINE_FORMATTING = new Set(['b', 'strong', 'i', 'em', 'u', 's', 'strike', 'del', 'span', 'font', 'mark']);

// Code takes only the text of what it replaces: formatting left wrapped around nothing but the
// new element (the bold of a word turned into code) goes.
function dropEmptiedFormatting(node) {
  let parent = node.parentElement;
  while (parent && parent.id !== 'note-body' && INLINE_FORMATTING.has(parent.localName) && parent.textContent === node.textContent) {
    parent.replaceWith(node);
    parent = node.parentElement;
  }
}

export function insertCodeInline() {
  const selection = window.getSelection();
  if (!selection || selection.rangeCount === 0) return;
  const code = document.createElement('code');
  code.textContent = selection.toString() || 'code';
  replaceFirstRange(selection, code);
  dropEmptiedFormatting(code);
  triggerAutoSave();
}

export function insertCodeBlock() {
  restoreSelection();
  const selection = window.getSelection();
  if (!selection || selection.rangeCount === 0) return;
  const pre = document.createElement('pre');
  const code = document.createElement('code');
  code.textContent = selection.toString() || 'code block';
  pre.appendChild(code);
  const range = replaceFirstRange(selection, pre);
  range.setStartAfter(pre);
  range.collapse(true);
  selection.removeAllRanges();
  selection.addRange(range);
  triggerAutoSave();
}

export async function insertLink() {
  const selection = window.getSelection();
  const selectedText = selection ? selection.toString() : '';
  const anchorNode = selection?.anchorNode;
  const anchorElement = anchorNode instanceof Element ? anchorNode : anchorNode?.parentElement;
  const current = anchorElement?.closest('a')?.getAttribute('href');
  const { askLinkAddress } = await import('./link-dialog.js');
  const url = await askLinkAddress(current);
  $('note-body').focus({ preventScroll: true });
  restoreSelection();
  if (!url) return;
  if (selectedText) {
    execCmd('createLink', url);
  } else {
    const now = window.getSelection();
    if (!now || now.rangeCount === 0) return;
    const link = document.createElement('a');
    link.href = url;
    link.textContent = url;
    const range = replaceFirstRange(now, link);
    range.setStartAfter(link);
    range.collapse(true);
    now.removeAllRanges();
    now.addRange(range);
  }
  triggerAutoSave();
}

// Line prefixes that Space turns into a block, and how many characters each removes.
const PREFIXES = new Map([
  ['#', ['formatBlock', 'H2']],
  ['##', ['formatBlock', 'H2']],
  ['###', ['formatBlock', 'H3']],
  ['*', ['insertUnorderedList', null]],
  ['-', ['insertUnorderedList', null]],
  ['1.', ['insertOrderedList', null]],
  ['>', ['formatBlock', 'BLOCKQUOTE']],
]);

function applyPrefix(e) {
  const selection = window.getSelection();
  if (!selection || selection.rangeCount === 0) return false;
  const range = selection.getRangeAt(0);
  const node = range.startContainer;
  if (node.nodeType !== Node.TEXT_NODE || !body().contains(node)) return false;
  const before = node.textContent.slice(0, range.startOffset);
  const action = PREFIXES.get(before);
  if (!action) return false;
  e.preventDefault();
  for (let i = 0; i < before.length; i++) document.execCommand('delete', false, null);
  document.execCommand(action[0], false, action[1]);
  return true;
}

// The editor's block of the document's key handler; true when it handled the key.
export function handleEditorKey(e) {
  const mod = e.ctrlKey || e.metaKey;
  if (mod) {
    const key = e.key;
    const lower = key.length === 1 ? key.toLowerCase() : key;
    if (lower === 'z') {
      e.preventDefault();
      execCmd('undo');
      return true;
    }
    if (lower === 'y') {
      e.preventDefault();
      execCmd('redo');
      return true;
    }
    if (key === 'k') {
      e.preventDefault();
      saveSelection();
      insertLink();
      return true;
    }
    if (key === '`') {
      e.preventDefault();
      saveSelection();
      insertCodeInline();
      return true;
    }
    // The physical key as well: on many layouts Shift+8 types "*", not "8".
    if (e.shiftKey && (key === '8' || e.code === 'Digit8')) {
      e.preventDefault();
      execCmd('insertUnorderedList');
      return true;
    }
    if (e.shiftKey && (key === '7' || e.code === 'Digit7')) {
      e.preventDefault();
      execCmd('insertOrderedList');
      return true;
    }
    if (lower === 'b' || lower === 'i' || lower === 'u') {
      setTimeout(updateToolbarState, 10);
      return true;
    }
  }
  if (e.key === ' ' || e.code === 'Space') return applyPrefix(e);
  return false;
}

export function initRteToolbar() {
  const toolbar = $('rte-toolbar');
  const palette = $('rte-color-palette');
  const onPress = (el, action) =>
    el.addEventListener('mousedown', (e) => {
      e.preventDefault();
      action(e);
    });
  for (const button of toolbar.querySelectorAll('.rte-btn[data-cmd]')) {
    onPress(button, () => {
      saveSelection();
      execCmd(button.dataset.cmd, button.dataset.val ?? null);
    });
  }
  onPress($('rte-color'), () => {
    saveSelection();
    palette.classList.toggle('hidden');
  });
  for (const swatch of palette.querySelectorAll('.rte-color-swatch')) {
    onPress(swatch, () => {
      const color = swatch.dataset.color;
      // A colour goes in as a styled span, which pasting and display keep, rather than a font tag.
      document.execCommand('styleWithCSS', false, true);
      execCmd('foreColor', color);
      document.execCommand('styleWithCSS', false, false);
      const indicator = $('current-color-indicator');
      indicator.style.color = color;
      indicator.style.textDecorationColor = color;
      palette.classList.add('hidden');
    });
  }
  document.addEventListener('mousedown', (e) => {
    if (!(e.target instanceof Element) || !e.target.closest('.rte-color-picker')) palette.classList.add('hidden');
  });
  onPress($('rte-code'), () => {
    saveSelection();
    insertCodeInline();
  });
  onPress($('rte-codeblock'), () => {
    saveSelection();
    insertCodeBlock();
  });
  onPress($('rte-link'), () => {
    saveSelection();
    insertLink();
  });
  for (const id of ['note-body', 'note-title']) $(id).addEventListener('focus', () => show(toolbar));
  initToolbarKeys(toolbar, palette);
  body().addEventListener('keyup', updateToolbarState);
  body().addEventListener('mouseup', () => {
    saveSelection();
    updateToolbarState();
  });
}

let toolbarFocus = null;

// Moves the focus into the formatting toolbar, onto the button last used there.
export function focusToolbar() {
  return toolbarFocus?.focus() ?? false;
}

// The buttons act on mousedown, so that the body keeps its selection. Enter or Space on a focused
// button gives a click with no pointer behind it (detail 0): the body's selection, saved as the
// focus left it, is put back and the button's mousedown action runs.
function pressFromKeys(button) {
  body().focus();
  restoreSelection();
  button.dispatchEvent(new MouseEvent('mousedown', { bubbles: true, cancelable: true }));
}

function initToolbarKeys(toolbar, palette) {
  toolbar.setAttribute('role', 'toolbar');
  toolbarFocus = makeRoving(toolbar, '.rte-btn');
  const swatches = makeRoving(palette, '.rte-color-swatch');
  body().addEventListener('blur', saveSelection);
  toolbar.addEventListener('click', (e) => {
    const button = e.target.closest('.rte-btn');
    if (!button || e.detail !== 0) return;
    if (button.id === 'rte-color') {
      palette.classList.remove('hidden');
      swatches.focusFirst();
      return;
    }
    pressFromKeys(button);
  });
  palette.addEventListener('keydown', (e) => {
    const swatch = e.target.closest('.rte-color-swatch');
    if (!swatch) return;
    if (e.key === 'Enter' || e.key === ' ') {
      e.preventDefault();
      pressFromKeys(swatch);
    } else if (e.key === 'Escape' || e.key === 'Tab') {
      e.preventDefault();
      e.stopPropagation();
      palette.classList.add('hidden');
      $('rte-color').focus();
    }
  });
}
