// The sidebar's notes list: filtering, ordering, the count label and the rebuild that reuses items.
import { invoke } from './bridge.js';
import { $, escapeHtml, formatDate, stripHtml } from './dom.js';
import { state } from './state.js';
import { T } from './texts.js';
import { collapseSpaces, compareForList, countLabel, timeOf } from './text-utils.js';

// What the list derives from a record, kept until the record changes. Records are replaced, not
// edited, when the core answers, so at 10,000 notes a re-render or a search keystroke reuses almost
// everything.
const derived = new WeakMap();
// The preview is one line in a narrow sidebar; more text than this is never seen.
const PREVIEW_CHARS = 160;

function derive(note) {
  const title = note.title ?? '';
  const content = note.content ?? '';
  const updated = note.updated_at ?? '';
  let d = derived.get(note);
  if (d && d.title === title && d.content === content && d.updated === updated) return d;
  d = { title, content, updated, time: timeOf(updated), textLower: null, preview: '', markupKey: null, markup: '' };
  derived.set(note, d);
  return d;
}

function withText(d) {
  if (d.textLower === null) {
    const text = stripHtml(d.content);
    d.textLower = text.toLowerCase();
    d.preview = collapseSpaces(text.length > 4 * PREVIEW_CHARS ? text.slice(0, 4 * PREVIEW_CHARS) : text).slice(0, PREVIEW_CHARS);
  }
  return d;
}

export function getFilteredNotes() {
  const query = state.searchQuery.toLowerCase();
  if (!query) return state.notes.slice();
  return state.notes.filter((note) => {
    const d = withText(derive(note));
    return d.title.toLowerCase().includes(query) || d.textLower.includes(query);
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

function hasLocalThumbnail(note) {
  return note.note_type === 'image' && !note.image_url && !!note.image_local_path;
}

function itemMarkup(note) {
  const d = withText(derive(note));
  const pinned = note.is_pinned === true;
  const key = `${pinned}|${note.note_type}|${note.image_url ?? ''}|${note.image_local_path ?? ''}|${note.id}`;
  if (d.markupKey === key) return d.markup;
  const pin = pinned ? '<span style="color:var(--warning); margin-right:4px;">📌</span>' : '';
  const type = note.note_type === 'image' ? '🖼️' : '📝';
  const preview = d.preview || (note.note_type === 'image' ? T.imageOnly : T.noContent);
  d.markup =
    thumbnailMarkup(note) +
    '<div class="note-item-body"><div class="note-item-top">' +
    `<div class="note-item-title">${d.title ? escapeHtml(d.title) : T.untitled}</div>` +
    `<span class="note-type-badge">${pin}${type}</span></div>` +
    `<div class="note-item-preview">${escapeHtml(preview)}</div>` +
    `<div class="note-item-date">${escapeHtml(formatDate(d.updated))}</div></div>`;
  d.markupKey = key;
  return d.markup;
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

// A first build of thousands of items is cut into slices: the items on screen come at once, the
// rest follow in short tasks, so the list shows without waiting for items below the fold.
const FIRST_SLICE = 80;
const SLICE = 400;
const BULK = 300;
let pendingSlice = null;

// New items of one slice are parsed together, which is much cheaper than one parse per item.
function createItems(notes) {
  const template = document.createElement('template');
  template.innerHTML = notes
    .map((note) => `<li data-id="${escapeHtml(note.id)}">${itemMarkup(note)}</li>`)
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

function reconcile(job, end) {
  const { list, sorted, existing, thumbnails } = job;
  const fresh = createItems(sorted.slice(job.next, end).filter((note) => !existing.has(note.id)));
  for (let i = job.next; i < end; i++) {
    const note = sorted[i];
    let item = existing.get(note.id);
    if (item) existing.delete(note.id);
    else {
      item = fresh.get(note.id);
      if (hasLocalThumbnail(note)) thumbnails.push(note);
    }
    const className = note.id === state.activeNoteId ? 'note-item active' : 'note-item';
    if (item.className !== className) item.className = className;
    const markup = itemMarkup(note);
    if (writtenMarkup.get(item) !== markup) {
      item.innerHTML = markup;
      writtenMarkup.set(item, markup);
      if (hasLocalThumbnail(note)) thumbnails.push(note);
    }
    if (item === job.cursor) job.cursor = job.cursor.nextElementSibling;
    else list.insertBefore(item, job.cursor);
  }
  job.next = end;
  // Thumbnails are read after the rebuild, never during it.
  if (thumbnails.length) {
    const batch = thumbnails.splice(0);
    setTimeout(() => batch.forEach(loadLocalThumbnail), 0);
  }
  if (end < sorted.length) {
    pendingSlice = setTimeout(() => reconcile(job, Math.min(end + SLICE, sorted.length)), 0);
    return;
  }
  pendingSlice = null;
  for (const item of existing.values()) item.remove();
}

export function renderNotesList() {
  const list = $('notes-list');
  emptyItem ??= $('empty-sidebar');
  clearTimeout(pendingSlice);
  pendingSlice = null;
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
  const job = { list, sorted, existing, thumbnails: [], next: 0, cursor: list.firstElementChild };
  const bulk = sorted.length - existing.size > BULK;
  reconcile(job, bulk ? Math.min(FIRST_SLICE, sorted.length) : sorted.length);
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
