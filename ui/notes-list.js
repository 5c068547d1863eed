// The sidebar's notes list: the view (every note or the search's matches), the count label and
// the rebuild that reuses items. It shows summaries; the core searches.
import { invoke } from './bridge.js';
import { $, escapeHtml, formatDate } from './dom.js';
import { listOrder, noteCount, notesChanged, prepareSearch, searchIds, summaryOf } from './notes.js';
import { settings, state } from './state.js';
import { T } from './texts.js';
import { countLabel, isSealedImageUrl } from './text-utils.js';

// The markup built for a summary, kept until the summary is replaced: at 10,000 notes a re-render
// reuses almost everything.
const derived = new WeakMap();

// The search's matches in the list's order, or null when nothing is searched.
let matches = null;
let searchSeq = 0;

const FOLD_SETTING = 'tv_search_fold';
export const isFoldOn = () => settings.get(FOLD_SETTING) === '1';

function visibleIds() {
  return matches ?? listOrder();
}

function thumbnailMarkup(note) {
  if (note.note_type !== 'image') return '';
  if (note.image_url && !isSealedImageUrl(note.image_url)) {
    return `<img class="note-item-thumb" src="${escapeHtml(note.image_url)}" alt="" loading="lazy" data-thumb="cloud">`;
  }
  if (note.image_local_path) {
    return `<img id="thumb_${escapeHtml(note.id)}" class="note-item-thumb" src="" alt="..." loading="lazy" style="opacity:0.3; transition:opacity 0.3s;">`;
  }
  return '';
}

function hasLocalThumbnail(note) {
  // A sealed image's address holds ciphertext: its opened copy is the thumbnail.
  return (
    note.note_type === 'image' && (!note.image_url || isSealedImageUrl(note.image_url)) && !!note.image_local_path
  );
}

function itemMarkup(note) {
  let markup = derived.get(note);
  if (markup !== undefined) return markup;
  const pin = note.is_pinned === true ? '<span style="color:var(--warning); margin-right:4px;">📌</span>' : '';
  const type = note.note_type === 'image' ? '🖼️' : '📝';
  const title = note.title ?? '';
  const preview = note.preview || (note.note_type === 'image' ? T.imageOnly : T.noContent);
  markup =
    thumbnailMarkup(note) +
    '<div class="note-item-body"><div class="note-item-top">' +
    `<div class="note-item-title">${title ? escapeHtml(title) : T.untitled}</div>` +
    `<span class="note-type-badge">${pin}${type}</span></div>` +
    `<div class="note-item-preview">${escapeHtml(preview)}</div>` +
    `<div class="note-item-date">${escapeHtml(formatDate(note.updated_at ?? ''))}</div></div>`;
  derived.set(note, markup);
  return markup;
}

// Markup last written into each item, so that an unchanged item is recognised without reading
// the DOM back (a local thumbnail's loaded source would never match the built markup).
const writtenMarkup = new WeakMap();

function loadLocalThumbnail(note) {
  const path = note.image_local_path;
  const id = `thumb_${note.id}`;
  invoke('read_image_as_base64', { path }).then(
    (base64) => {
      const img = document.getElementById(id);
      if (!img) return;
      img.src = `data:image/png;base64,${base64}`;
      img.style.opacity = '1';
    },
    () => {
      const img = document.getElementById(id);
      if (img) img.style.display = 'none';
    },
  );
}

// The empty-state item, kept while it is out of the list.
let emptyItem = null;

function showEmptyState(list, query) {
  const empty = emptyItem;
  for (const child of [...list.children]) if (child !== empty) child.remove();
  if (empty.parentNode !== list) list.appendChild(empty);
  empty.classList.remove('hidden');
  empty.firstElementChild.innerHTML = query
    ? `${T.notFoundPrefix}"<strong>${escapeHtml(query)}</strong>"`
    : T.emptyListHtml;
}

// A long list is built as far as the user has scrolled, plus a margin: the items on screen come
// at once and the rest follow as the list scrolls towards them, so 10,000 notes cost the page the
// items a user looks at, not 10,000. The space of the items not built yet is held by a spacer at
// the list's end, so that the scroll bar shows the whole list.
// Every search keystroke whose matches differ rebuilds these, so they are kept to what a tall
// screen shows plus the margin (40 items are 2,800 px); buildMore adds the rest as needed.
const FIRST_ITEMS = 40;
const MORE_ITEMS = 200;
const SCROLL_MARGIN_PX = 800;
let view = { sorted: [], built: 0 };
let itemHeight = 0;

// An option of the list is named by its note's title alone.

// New items are parsed together, which is much cheaper than one parse per item.
function createItems(notes) {
  const template = document.createElement('template');
  template.innerHTML = notes
    .map(
      (note) =>
        `<li data-id="${escapeHtml(note.id)}" role="option" tabindex="-1" aria-selected="false">${itemMarkup(note)}</li>`,
    )
    .join('');
  const created = new Map();
  let li = template.content.firstElementChild;
  for (const note of notes) {
    writtenMarkup.set(li, itemMarkup(note));
    created.set(note.id, li);
    li = li.nextElementSibling;
  }
  return created;
}

function activeClass(note) {
  return note.id === state.activeNoteId ? 'note-item active' : 'note-item';
}

function markActive(item, note) {
  const className = activeClass(note);
  if (item.className === className) return;
  item.className = className;
  item.setAttribute('aria-selected', String(note.id === state.activeNoteId));
}

// Thumbnails are read after the rebuild, never during it.
function loadThumbnailsLater(notes) {
  if (notes.length) setTimeout(() => notes.forEach(loadLocalThumbnail), 0);
}

// Items are all of one height; it is measured once on a shown item, with a guess until then.
const GUESSED_ITEM_HEIGHT = 70;

function heightOfItems(list) {
  const first = itemHeight ? null : list.querySelector('.note-item');
  if (first) {
    const height = first.offsetHeight;
    if (height > 0) itemHeight = height + parseFloat(getComputedStyle(first).marginBottom || '0');
  }
  return itemHeight || GUESSED_ITEM_HEIGHT;
}

let spacer = null;

function reserveUnbuiltSpace(list) {
  const unbuilt = view.sorted.length - view.built;
  if (unbuilt <= 0) {
    spacer?.remove();
    return;
  }
  if (!spacer) {
    spacer = document.createElement('li');
    spacer.className = 'notes-list-spacer';
    spacer.setAttribute('aria-hidden', 'true');
  }
  spacer.style.height = `${unbuilt * heightOfItems(list)}px`;
  if (spacer.parentNode !== list || spacer.nextSibling) list.appendChild(spacer);
}

function buildMore(list) {
  const { sorted, built } = view;
  if (built >= sorted.length) return;
  const height = heightOfItems(list);
  const wanted = list.scrollTop + Math.min(list.clientHeight, window.innerHeight) + SCROLL_MARGIN_PX;
  if (wanted < built * height) return;
  buildThrough(list, Math.min(sorted.length, Math.max(built + MORE_ITEMS, Math.ceil(wanted / height) + MORE_ITEMS)));
}

// Builds the items of the view up to `end` (exclusive).
function buildThrough(list, end) {
  const { sorted, built } = view;
  if (built >= end) return;
  const notes = sorted.slice(built, end);
  const created = createItems(notes);
  const fragment = document.createDocumentFragment();
  for (const note of notes) {
    const item = created.get(note.id);
    markActive(item, note);
    fragment.appendChild(item);
  }
  list.insertBefore(fragment, spacer?.parentNode === list ? spacer : null);
  view.built = end;
  reserveUnbuiltSpace(list);
  loadThumbnailsLater(notes.filter(hasLocalThumbnail));
}

export function renderNotesList() {
  const list = $('notes-list');
  emptyItem ??= $('empty-sidebar');
  const ids = visibleIds();
  // Written only when it changes: the count is announced as it changes.
  const count = $('notes-count');
  const label = countLabel(noteCount(), ids.length, matches !== null, T);
  if (count.textContent !== label) count.textContent = label;
  // Moving or removing the focused item takes the focus from it; it is given back afterwards.
  const focused = list.contains(document.activeElement) ? document.activeElement : null;
  const focusedAt = focused ? [...list.querySelectorAll('.note-item')].indexOf(focused) : -1;
  if (ids.length === 0) {
    view = { sorted: [], built: 0 };
    showEmptyState(list, matches !== null ? state.searchQuery : '');
    return;
  }
  // A match the list no longer holds (deleted meanwhile) is left out until the search runs again.
  const sorted = [];
  for (const id of ids) {
    const summary = summaryOf(id);
    if (summary) sorted.push(summary);
  }
  const end = Math.min(sorted.length, Math.max(FIRST_ITEMS, view.built));

  emptyItem.classList.add('hidden');
  const existing = new Map();
  for (const child of [...list.children]) {
    if (child.dataset.id) existing.set(child.dataset.id, child);
    else child.remove();
  }
  const fresh = createItems(sorted.slice(0, end).filter((note) => !existing.has(note.id)));
  const thumbnails = [];
  let cursor = list.firstElementChild;
  for (let i = 0; i < end; i++) {
    const note = sorted[i];
    let item = existing.get(note.id);
    if (item) existing.delete(note.id);
    else {
      item = fresh.get(note.id);
      if (hasLocalThumbnail(note)) thumbnails.push(note);
    }
    markActive(item, note);
    const markup = itemMarkup(note);
    if (writtenMarkup.get(item) !== markup) {
      item.innerHTML = markup;
      writtenMarkup.set(item, markup);
      if (hasLocalThumbnail(note)) thumbnails.push(note);
    }
    if (item === cursor) cursor = cursor.nextElementSibling;
    else list.insertBefore(item, cursor);
  }
  for (const item of existing.values()) item.remove();
  view = { sorted, built: end };
  reserveUnbuiltSpace(list);
  loadThumbnailsLater(thumbnails);
  buildMore(list);
  placeTabStop(list);
  if (focused && !list.contains(document.activeElement) && (!document.activeElement || document.activeElement === document.body)) {
    const items = list.querySelectorAll('.note-item');
    const back = focused.isConnected ? focused : items[Math.min(focusedAt, items.length - 1)];
    back?.focus({ preventScroll: true });
  }
}

// The list is one Tab stop: the focused item, or the open note's, or the first.
function placeTabStop(list) {
  const holder = list.querySelector('.note-item[tabindex="0"]');
  const wanted =
    (list.contains(document.activeElement) && document.activeElement.closest('.note-item')) ||
    list.querySelector('.note-item.active') ||
    list.querySelector('.note-item');
  if (holder === wanted) return;
  if (holder) holder.tabIndex = -1;
  if (wanted) wanted.tabIndex = 0;
}

function itemOf(list, id) {
  const at = view.sorted.findIndex((note) => note.id === id);
  if (at === -1) return null;
  buildThrough(list, at + 1);
  return list.querySelector(`.note-item[data-id="${CSS.escape(id)}"]`);
}

// Focuses the note's item, built first if the list has not reached it; false when it is not shown.
export function focusListItem(id) {
  const list = $('notes-list');
  const item = itemOf(list, id);
  if (!item || item.getClientRects().length === 0 || item.closest('[inert]')) return false;
  item.focus();
  placeTabStop(list);
  return true;
}

// Focuses the item holding the list's Tab stop; false when the list shows no note.
export function focusList() {
  const list = $('notes-list');
  const item = list.querySelector('.note-item[tabindex="0"]') ?? list.querySelector('.note-item');
  return item ? focusListItem(item.dataset.id) : false;
}

// Up, Down, Home and End move between the notes; Enter opens the focused one, Delete deletes it.
function onListKey(e, { onSelect, onDelete }) {
  const item = e.target.closest?.('.note-item');
  if (!item || e.altKey || e.ctrlKey || e.metaKey || e.shiftKey) return;
  const at = view.sorted.findIndex((note) => note.id === item.dataset.id);
  const last = view.sorted.length - 1;
  const to = { ArrowDown: Math.min(at + 1, last), ArrowUp: Math.max(at - 1, 0), Home: 0, End: last }[e.key];
  if (to !== undefined && at !== -1) {
    e.preventDefault();
    focusListItem(view.sorted[to].id);
  } else if (e.key === 'Enter' || e.key === ' ') {
    e.preventDefault();
    onSelect(item.dataset.id);
  } else if (e.key === 'Delete') {
    e.preventDefault();
    onDelete?.(item.dataset.id);
  }
}

// Asks the core for the matches of the search field's text; an answer overtaken by a newer
// keystroke is dropped.
function runSearch() {
  const query = state.searchQuery;
  const seq = ++searchSeq;
  if (!query) {
    matches = null;
    renderNotesList();
    return;
  }
  searchIds(query, isFoldOn()).then(
    (ids) => {
      if (seq !== searchSeq) return;
      matches = ids;
      renderNotesList();
      performance.mark('tovalnex-search-shown');
    },
    () => {},
  );
}

function showFoldState() {
  $('search-fold-toggle').setAttribute('aria-pressed', String(isFoldOn()));
}

// The search ignores marks (and case, and đ) while the toggle is on; the choice is kept.
function toggleFold() {
  settings.set(FOLD_SETTING, isFoldOn() ? '0' : '1');
  showFoldState();
  if (isFoldOn()) prepareSearch(true);
  runSearch();
}

// The core works out the search texts after the list is shown, so that the first keystroke does
// not pay for them.
export function prepareSearchText() {
  prepareSearch(isFoldOn());
}

export function initNotesList(onSelect, { onDelete } = {}) {
  const list = $('notes-list');
  list.addEventListener('scroll', () => buildMore(list), { passive: true });
  list.addEventListener('keydown', (e) => onListKey(e, { onSelect, onDelete }));
  list.addEventListener('focusin', () => placeTabStop(list));
  list.addEventListener('click', (e) => {
    const item = e.target.closest('.note-item');
    if (item && list.contains(item)) onSelect(item.dataset.id);
  });
  // A cloud thumbnail that fails to load is hidden; the item stays.
  list.addEventListener(
    'error',
    (e) => {
      if (e.target instanceof HTMLImageElement && e.target.dataset.thumb === 'cloud') e.target.style.display = 'none';
    },
    true,
  );
  $('search-input').addEventListener('input', (e) => {
    state.searchQuery = e.target.value.trim();
    runSearch();
  });
  showFoldState();
  $('search-fold-toggle').addEventListener('click', toggleFold);
}

// A change to the notes shows at once; a search runs again, as the change may alter its matches.
notesChanged.addEventListener('change', () => {
  renderNotesList();
  if (matches !== null) runSearch();
});
