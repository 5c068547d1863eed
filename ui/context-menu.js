// The page's own context menu: one group of entries chosen by what was right-clicked.
import { invoke } from './bridge.js';
import { $, show } from './dom.js';
import { summaryOf } from './notes.js';
import { T } from './texts.js';

const GROUPS = ['ctx-menu-sidebar', 'ctx-menu-editor', 'ctx-menu-ai-error', 'ctx-menu-default'];
const EDGE_GAP = 5;

const menuState = { ctxTargetNoteId: null, ctxTargetAiPrompt: null };

function hideMenu() {
  show($('custom-context-menu'), false);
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
