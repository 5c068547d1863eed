// The sidebar's notes list: filtering, ordering, the count label and the rebuild that reuses items.
import { invoke } from './bridge.js';
import { $, escapeHtml, formatDate, stripHtml } from './dom.js';
import { state } from './state.js';
import { T } from './texts.js';
import { collapseSpaces, compareForList, countLabel, timeOf } from './text-utils.js';

// What the list derives from a record, kept until the record's text or time changes. Records are
// replaced, not edited, when the core answers, so most lookups hit.
const derived = new WeakMap();

function derive(note) {
  const title = note.title ?? '';
  const content = note.content ?? '';
  const updated = note.updated_at ?? '';
  let d = derived.get(note);
  if (d && d.title === title && d.content === content && d.updated === updated) return d;
  const text = stripHtml(content);
  d = {
    title,
    content,
    updated,
    titleLower: title.toLowerCase(),
    textLower: text.toLowerCase(),
    preview: collapseSpaces(text),
    time: timeOf(updated),
    dateText: formatDate(updated),
  };
  derived.set(note, d);
  return d;
}

export function getFilteredNotes() {
  const query = state.searchQuery.toLowerCase();
  if (!query) return state.notes.slice();
  return state.notes.filter((note) => {
    const d = derive(note);
    return d.titleLower.includes(query) || d.textLower.includes(query);
  });
}

function sortForList(notes) {
  const keyed = notes.map((note) => ({ note, pinned: note.is_pinned === true, time: derive(note).time }));
  keyed.sort(compareForList);
  return keyed.map((k) => k.note);
}

function thumbnailMarkup(note) {
  if (note.note_type !== 'image') return '';
  if (note.image_url) {
    return `<img class="note-item-thumb" src="${escapeHtml(note.image_url)}" alt="" loading="lazy" data-thumb="cloud">`;
  }
  if (note.image_local_path) {
    return `<img id="thumb_${escapeHtml(note.id)}" class="note-item-thumb" src="" alt="..." loading="lazy" style="opacity:0.3; transition:opacity 0.3s;">`;
  }
  return '';
}

function itemMarkup(note) {
  const d = derive(note);
  const pin = note.is_pinned === true ? '<span style="color:var(--warning); margin-right:4px;">📌</span>' : '';
  const type = note.note_type === 'image' ? '🖼️' : '📝';
  const preview = d.preview || (note.note_type === 'image' ? T.imageOnly : T.noContent);
  return (
    thumbnailMarkup(note) +
    '<div class="note-item-body"><div class="note-item-top">' +
    `<div class="note-item-title">${d.title ? escapeHtml(d.title) : T.untitled}</div>` +
    `<span class="note-type-badge">${pin}${type}</span></div>` +
    `<div class="note-item-preview">${escapeHtml(preview)}</div>` +
    `<div class="note-item-date">${escapeHtml(d.dateText)}</div></div>`
  );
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

export function renderNotesList() {
  const list = $('notes-list');
  emptyItem ??= $('empty-sidebar');
  const filtered = getFilteredNotes();
  $('notes-count').textContent = countLabel(state.notes.length, filtered.length, state.searchQuery !== '', T);
  if (filtered.length === 0) {
    showEmptyState(list, state.searchQuery);
    return;
  }
  const sorted = sortForList(filtered);

  emptyItem.classList.add('hidden');
  const existing = new Map();
  for (const child of [...list.children]) {
    if (child.dataset.id) existing.set(child.dataset.id, child);
    else child.remove();
  }

  const thumbnailsToLoad = [];
  let cursor = list.firstElementChild;
  for (const note of sorted) {
    let item = existing.get(note.id);
    if (item) existing.delete(note.id);
    else {
      item = document.createElement('li');
      item.dataset.id = note.id;
    }
    const className = note.id === state.activeNoteId ? 'note-item active' : 'note-item';
    if (item.className !== className) item.className = className;
    const markup = itemMarkup(note);
    if (writtenMarkup.get(item) !== markup) {
      item.innerHTML = markup;
      writtenMarkup.set(item, markup);
      if (note.note_type === 'image' && !note.image_url && note.image_local_path) thumbnailsToLoad.push(note);
    }
    if (item === cursor) cursor = cursor.nextElementSibling;
    else list.insertBefore(item, cursor);
  }
  for (const item of existing.values()) item.remove();

  if (thumbnailsToLoad.length) setTimeout(() => thumbnailsToLoad.forEach(loadLocalThumbnail), 0);
}

export function initNotesList(onSelect) {
  const list = $('notes-list');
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
    renderNotesList();
  });
}
