// Find and replace in the open note's body. Matches are highlighted by mark elements inside the
// body; they never reach the stored note.
import { $, show } from './dom.js';
import { FIND_HIGHLIGHT as HIGHLIGHT, unwrapHighlights } from './sanitize.js';
import { state } from './state.js';
import { T } from './texts.js';

const CURRENT = 'find-current';

const body = () => $('note-body');

function setCount(text, noMatch = false) {
  const count = $('find-count');
  count.textContent = text;
  count.classList.toggle('no-match', noMatch);
}

export function _buildRegex(query) {
  if (!query) return null;
  let pattern = query.replace(/[.*+?^${}()|[\]\\]/g, '\\$&');
  if ($('find-word').checked) pattern = `\\b${pattern}\\b`;
  try {
    return new RegExp(pattern, $('find-case').checked ? 'g' : 'gi');
  } catch {
    return null;
  }
}

export function _clearHighlights() {
  unwrapHighlights(body());
}

function resetMatches() {
  state._findMatches = [];
  state._findCurrent = -1;
}

export function _runFind() {
  _clearHighlights();
  resetMatches();
  const query = $('find-input').value;
  const regex = _buildRegex(query);
  if (!regex || !query) {
    setCount('');
    return;
  }
  const walker = document.createTreeWalker(body(), NodeFilter.SHOW_TEXT);
  const nodes = [];
  for (let node = walker.nextNode(); node; node = walker.nextNode()) {
    if (node.parentElement?.localName !== 'mark') nodes.push(node);
  }
  for (const node of nodes) {
    const text = node.textContent;
    regex.lastIndex = 0;
    const pieces = [];
    let last = 0;
    for (let m = regex.exec(text); m; m = regex.exec(text)) {
      if (m[0] === '') {
        regex.lastIndex += 1;
        continue;
      }
      if (m.index > last) pieces.push(document.createTextNode(text.slice(last, m.index)));
      const mark = document.createElement('mark');
      mark.className = HIGHLIGHT;
      mark.textContent = m[0];
      pieces.push(mark);
      state._findMatches.push(mark);
      last = m.index + m[0].length;
    }
    if (!pieces.length) continue;
    if (last < text.length) pieces.push(document.createTextNode(text.slice(last)));
    node.replaceWith(...pieces);
  }
  if (!state._findMatches.length) {
    setCount(T.find.notFound, true);
    return;
  }
  setCount('');
  _goToMatch(0);
}

export function _goToMatch(idx) {
  const matches = state._findMatches;
  if (!matches.length) return;
  const count = matches.length;
  state._findCurrent = ((idx % count) + count) % count;
  matches.forEach((mark, i) => mark.classList.toggle(CURRENT, i === state._findCurrent));
  setCount(`${state._findCurrent + 1} / ${count}`);
  matches[state._findCurrent].scrollIntoView({ block: 'center', behavior: 'smooth' });
}

export function _replaceCurrentMatch() {
  const current = state._findMatches[state._findCurrent];
  if (!current) return;
  current.replaceWith(document.createTextNode($('replace-input').value));
  body().normalize();
  _runFind();
  onEdit();
}

export function _replaceAllMatches() {
  if (!state._findMatches.length) return;
  const replacement = $('replace-input').value;
  for (const mark of state._findMatches) mark.replaceWith(document.createTextNode(replacement));
  body().normalize();
  resetMatches();
  setCount(T.find.replaced);
  onEdit();
}

export function openFindBar() {
  state._findActive = true;
  show($('find-bar'));
  $('find-bar').inert = false;
  const input = $('find-input');
  input.focus();
  const selected = String(window.getSelection() ?? '').trim();
  if (selected) input.value = selected;
  _runFind();
}

export function closeFindBar() {
  state._findActive = false;
  const bar = $('find-bar');
  // Closed, the bar stays laid out (it slides away): inert keeps its fields out of the Tab order.
  const hadFocus = bar.contains(document.activeElement);
  show(bar, false);
  bar.inert = true;
  if (hadFocus) body().focus();
  _clearHighlights();
  resetMatches();
  setCount('');
}

// The bar's own controls, wired when the page's script loads.
// Told of every replacement, so that the note is saved.
let onEdit = () => {};

export function initFindBar(edited) {
  onEdit = edited;
  const input = $('find-input');
  const replace = $('replace-input');
  input.addEventListener('input', _runFind);
  $('find-case').addEventListener('change', _runFind);
  $('find-word').addEventListener('change', _runFind);
  $('find-next').addEventListener('click', () => _goToMatch(state._findCurrent + 1));
  $('find-prev').addEventListener('click', () => _goToMatch(state._findCurrent - 1));
  $('find-close').addEventListener('click', closeFindBar);
  $('replace-one').addEventListener('click', _replaceCurrentMatch);
  $('replace-all').addEventListener('click', _replaceAllMatches);
  $('find-toggle-replace').addEventListener('click', () => {
    const row = $('find-replace-row');
    row.classList.toggle('hidden');
    if (!row.classList.contains('hidden')) replace.focus();
  });
  input.addEventListener('keydown', (e) => {
    if (e.key === 'Enter') {
      e.preventDefault();
      _goToMatch(state._findCurrent + (e.shiftKey ? -1 : 1));
    } else if (e.key === 'Escape') {
      closeFindBar();
    }
  });
  replace.addEventListener('keydown', (e) => {
    if (e.key === 'Enter') {
      e.preventDefault();
      _replaceCurrentMatch();
    } else if (e.key === 'Escape') {
      closeFindBar();
    }
  });
}

// The document-level keys of the find bar; they run before the application's shortcuts.
export function onFindKeys(e) {
  if (e.ctrlKey && e.key === 'f' && state.activeNoteId) {
    e.preventDefault();
    if (state._findActive) {
      $('find-input').focus();
      $('find-input').select();
    } else {
      openFindBar();
    }
    return;
  }
  if (e.key === 'Escape' && state._findActive && !$('find-bar').contains(document.activeElement)) closeFindBar();
}
