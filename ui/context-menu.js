// The page's own context menu: one group of entries chosen by what was right-clicked.
import { invoke } from './bridge.js';
import { $, show } from './dom.js';
import { summaryOf } from './notes.js';
import { arrowTarget } from './roving.js';
import { restoreSelection, saveSelection } from './selection.js';
import { T } from './texts.js';

const GROUPS = ['ctx-menu-sidebar', 'ctx-menu-editor', 'ctx-menu-ai-error', 'ctx-menu-default'];
const EDGE_GAP = 5;

const menuState = { ctxTargetNoteId: null, ctxTargetAiPrompt: null };
// What had the focus when the menu opened; it gets it back when the menu closes from the keys.
let opener = null;

const menuShown = () => !$('custom-context-menu').classList.contains('hidden');
const shownItems = () => [...$('custom-context-menu').querySelectorAll('.ctx-item')].filter((el) => el.getClientRects().length > 0);

function hideMenu() {
  show($('custom-context-menu'), false);
}

// The focus back where it was, with the body's selection, so that an entry acts on it.
function closeToOpener() {
  const back = opener;
  hideMenu();
  opener = null;
  if (!back?.isConnected) return;
  back.focus({ preventScroll: true });
  if (back.id === 'note-body') restoreSelection();
}

function chooseGroup(target) {
  const item = target.closest('.note-item');
  if (item) {
    const note = summaryOf(item.dataset.id);
    if (!note) return null;
    $('ctx-btn-pin').textContent = note.is_pinned === true ? T.unpin : T.pin;
    menuState.ctxTargetNoteId = note.id;
    return 'ctx-menu-sidebar';
  }
  const bubble = target.closest('.ai-error-bubble');
  if (bubble) {
    let prompt = '';
    try {
      prompt = decodeURIComponent(bubble.dataset.retryPrompt ?? '');
    } catch {
      prompt = '';
    }
    if (!prompt) return null;
    menuState.ctxTargetAiPrompt = prompt;
    return 'ctx-menu-ai-error';
  }
  if (target.closest('#note-body, #note-title')) return 'ctx-menu-editor';
  return 'ctx-menu-default';
}

function openMenu(e) {
  e.preventDefault();
  opener = null;
  const menu = $('custom-context-menu');
  GROUPS.forEach((id) => show($(id), false));
  menuState.ctxTargetNoteId = null;
  menuState.ctxTargetAiPrompt = null;
  const target = e.target instanceof Element ? e.target : e.target.parentElement;
  const group = target ? chooseGroup(target) : null;
  if (!group) {
    hideMenu();
    return;
  }
  show($(group));
  show(menu);
  const { offsetWidth: width, offsetHeight: height } = menu;
  let left = e.clientX;
  let top = e.clientY;
  if (left + width > window.innerWidth) left = window.innerWidth - width - EDGE_GAP;
  if (top + height > window.innerHeight) top = window.innerHeight - height - EDGE_GAP;
  menu.style.left = `${left}px`;
  menu.style.top = `${top}px`;
}

// Where a menu opened from the keys shows: at the caret in the body, else near the focused
// element's start.
function keyMenuPoint(target) {
  const selection = window.getSelection();
  if (target.id === 'note-body' && selection?.rangeCount) {
    const rect = selection.getRangeAt(0).getBoundingClientRect();
    if (rect.width || rect.height || rect.x || rect.y) return { x: rect.left, y: rect.bottom };
  }
  const box = target.getBoundingClientRect();
  return { x: box.left + Math.min(24, box.width / 2), y: box.top + Math.min(box.height, 24) };
}

// Shift+F10 or the menu key: the menu of the focused element, its first entry focused.
function openMenuFromKeys() {
  const target = document.activeElement && document.activeElement !== document.body ? document.activeElement : $('notes-list');
  if (target.closest('[aria-modal="true"], #custom-context-menu')) return false;
  const { x, y } = keyMenuPoint(target);
  if (target.id === 'note-body') saveSelection();
  openMenu({ preventDefault() {}, target, clientX: x, clientY: y });
  if (!menuShown()) return false;
  opener = target;
  shownItems()[0]?.focus();
  return true;
}

// Keys while the menu shows: the arrows, Home and End move between the entries (from the page too,
// when the pointer opened it), Enter or Space chooses one, Escape and Tab close the menu.
function onMenuKeys(e) {
  const contextKey = e.key === 'ContextMenu' || (e.key === 'F10' && e.shiftKey && !e.ctrlKey && !e.altKey);
  if (contextKey) {
    if (openMenuFromKeys()) {
      e.preventDefault();
      e.stopPropagation();
    }
    return;
  }
  if (!menuShown()) return;
  const menu = $('custom-context-menu');
  const at = menu.contains(document.activeElement) ? document.activeElement.closest('.ctx-item') : null;
  const take = () => {
    e.preventDefault();
    e.stopPropagation();
  };
  if (e.key === 'Escape' || (e.key === 'Tab' && at)) {
    take();
    if (at) closeToOpener();
    else hideMenu();
    return;
  }
  const items = shownItems();
  if (!at) {
    if (e.key !== 'ArrowDown' && e.key !== 'ArrowUp') return;
    take();
    opener = document.activeElement;
    if (opener?.id === 'note-body') saveSelection();
    (e.key === 'ArrowDown' ? items[0] : items[items.length - 1])?.focus();
    return;
  }
  if (e.key === 'Enter' || e.key === ' ') {
    take();
    closeToOpener();
    at.click();
    return;
  }
  const next = arrowTarget(items, at, e.key, 'vertical');
  if (next) {
    take();
    next.focus();
  }
}

// Plain-text paste: the core is asked first (it grants no clipboard command, so this falls back
// to the web view's clipboard), then the web view's own paste.
async function pastePlainText() {
  let text = null;
  try {
    text = await invoke('plugin:clipboard-manager|read_text');
  } catch {
    try {
      text = await navigator.clipboard.readText();
    } catch {
      text = null;
    }
  }
  if (typeof text === 'string') {
    if (text) document.execCommand('insertText', false, text);
    return;
  }
  document.execCommand('paste');
}

// actions: the operations of the other areas that the entries start.
export function initContextMenu(actions) {
  const menu = $('custom-context-menu');
  for (const group of menu.querySelectorAll('.ctx-group')) group.setAttribute('role', 'none');
  for (const item of menu.querySelectorAll('.ctx-item')) {
    item.setAttribute('role', 'menuitem');
    item.tabIndex = -1;
  }
  for (const divider of menu.querySelectorAll('.ctx-divider')) divider.setAttribute('role', 'separator');
  document.addEventListener('keydown', onMenuKeys, true);
  document.addEventListener('contextmenu', openMenu);
  document.addEventListener('click', (e) => {
    if (e.button !== 2) hideMenu();
  });
  menu.addEventListener('mousedown', (e) => {
    if (e.target instanceof Element && e.target.closest('.ctx-item')) e.preventDefault();
  });
  const on = (id, action) => $(id).addEventListener('click', action);
  on('ctx-btn-pin', () => {
    hideMenu();
    if (menuState.ctxTargetNoteId) actions.togglePinNoteById(menuState.ctxTargetNoteId);
  });
  on('ctx-btn-delete', () => {
    hideMenu();
    if (menuState.ctxTargetNoteId) actions.promptDeleteNote(menuState.ctxTargetNoteId);
  });
  on('ctx-btn-cut', () => document.execCommand('cut'));
  on('ctx-btn-copy', () => document.execCommand('copy'));
  on('ctx-btn-history', () => {
    hideMenu();
    actions.openHistory?.();
  });
  on('ctx-btn-selectall', () => document.execCommand('selectAll'));
  on('ctx-btn-paste', () => pastePlainText());
  const aiActions = {
    'ctx-btn-ai-ask': 'ask',
    'ctx-btn-ai-summarize': 'summarize',
    'ctx-btn-ai-translate': 'translate',
    'ctx-btn-ai-translate-zh': 'translate_zh',
    'ctx-btn-ai-translate-vi': 'translate_vi',
  };
  for (const [id, kind] of Object.entries(aiActions)) {
    on(id, () => {
      hideMenu();
      actions.processAiAction?.(kind);
    });
  }
  on('ctx-btn-ai-retry', () => {
    hideMenu();
    const input = $('ai-prompt-input');
    if (input && menuState.ctxTargetAiPrompt) input.value = menuState.ctxTargetAiPrompt;
    actions.sendAiPrompt?.();
  });
  on('ctx-btn-new', () => {
    hideMenu();
    actions.createNote();
  });
}
