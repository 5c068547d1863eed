// The page's notes: what the list shows of each (a summary, never the body), the order the list
// shows them in, and every call that changes them. The core keeps the notes themselves; a body
// comes from it when a note opens. Listeners hear of each change through `notesChanged`.
import { invoke } from './bridge.js';
import { stripHtml } from './dom.js';
import { compareForList, newestIndex, previewOf, subMillisecondNanos, timeOf } from './text-utils.js';

// id -> summary {id, title, preview, note_type, image_url, image_local_path, is_pinned,
// created_at, updated_at}. Summaries are replaced, never edited, so that what the list derives
// from one can be kept by identity.
const summaries = new Map();
// The ids of every visible note, in the list's order.
let order = [];
// The most recently updated note when the list was loaded.
let newestAtLoad = null;

export const notesChanged = new EventTarget();

function announce() {
  notesChanged.dispatchEvent(new Event('change'));
}

export const summaryOf = (id) => summaries.get(id);
export const listOrder = () => order;
export const noteCount = () => order.length;
export const newestOnLoad = () => newestAtLoad;

// Parsed once per summary: a save re-places one note among thousands.
const keys = new WeakMap();
function keyOf(summary) {
  let key = keys.get(summary);
  if (key === undefined) {
    key = { pinned: summary.is_pinned === true, time: timeOf(summary.updated_at), sub: subMillisecondNanos(summary.updated_at) };
    keys.set(summary, key);
  }
  return key;
}

// Takes a summary into its place in the order: pinned first, then newest first; among equals it
// goes last, as the core orders a note it has just written.
function place(summary) {
  const known = summaries.has(summary.id);
  summaries.set(summary.id, summary);
  if (known) order.splice(order.indexOf(summary.id), 1);
  const key = keyOf(summary);
  let at = order.findIndex((id) => compareForList(key, keyOf(summaries.get(id))) < 0);
  if (at === -1) at = order.length;
  order.splice(at, 0, summary.id);
}

function forget(id) {
  if (!summaries.delete(id)) return;
  order.splice(order.indexOf(id), 1);
}

function takeAll(list) {
  for (const summary of list) {
    summaries.set(summary.id, summary);
    order.push(summary.id);
  }
}

// The first screenful first, so that the list shows without waiting for the rest; `loadRest`
// asks for the rest and resolves once every summary is in.
export async function loadSummaries(firstCount) {
  const first = await invoke('list_note_summaries', { offset: 0, limit: firstCount });
  summaries.clear();
  order = [];
  takeAll(first.notes);
  newestAtLoad = first.newest ?? null;
  announce();
  if (first.total <= first.notes.length) return { loadRest: () => Promise.resolve() };
  const loadRest = () => invoke('list_note_summaries', { offset: first.notes.length }).then((more) => {
    // Changes made meanwhile are already in; a note they placed is not taken twice.
    for (const summary of more.notes) if (!summaries.has(summary.id)) {
      summaries.set(summary.id, summary);
      order.push(summary.id);
    }
    announce();
  });
  return { loadRest };
}

// Every summary asked for anew, after the core added notes of its own (an import).
export async function reloadSummaries() {
  const all = await invoke('list_note_summaries', { offset: 0 });
  summaries.clear();
  order = [];
  takeAll(all.notes);
  announce();
}

// The most recently updated visible note; among equal times the earlier in the list.
export function newestId() {
  const i = newestIndex(order.map((id) => summaries.get(id)));
  return i === -1 ? null : order[i];
}

// The open note in full, as the core last answered it; null when none is open.
let openRecord = null;
export const openNote = () => openRecord;

// Fetches a note in full; it becomes the open note when `open` is called with it.
export const fetchNote = (id) => invoke('get_note', { id });
export function setOpenNote(record) {
  openRecord = record;
}

// The update record every save sends: the open note's fields as the editor holds them.
export function updateRecord(id, { title, content, noteType = null, imageUrl = null, imageLocalPath = null, isPinned }) {
  return { id, title, content, noteType, imageUrl, imageLocalPath, isPinned: isPinned === true };
}

export async function saveNote(record) {
  let summary = await invoke('save_note', record);
  if (openRecord?.id === summary.id) {
    // A pin flipped while the save ran stays as the editor shows it; the next save carries it.
    const pinned = openRecord.is_pinned === true;
    const { preview, ...fields } = summary;
    openRecord = { ...openRecord, ...fields, is_pinned: pinned, content: record.content };
    if (summary.is_pinned !== pinned) summary = { ...summary, is_pinned: pinned };
  }
  place(summary);
  announce();
  return summary;
}

export async function createNote(fields) {
  const note = await invoke('create_note', fields);
  const { content, ...summary } = note;
  place({ ...summary, preview: '' });
  announce();
  return note;
}

export async function setPinned(id, pinned) {
  const summary = await invoke('pin_note', { id, isPinned: pinned });
  place(summary);
  announce();
  return summary;
}

export async function deleteNote(id) {
  await invoke('delete_note', { id });
  forget(id);
  announce();
}

// A note the core answered in full (a restore) takes its place in the list as a summary.
function takeNote(note) {
  const { content, ...fields } = note;
  delete fields.is_deleted;
  place({ ...fields, preview: previewOf(stripHtml(content ?? '')) });
  announce();
}

// The core keeps earlier versions of each note (revisions) and the deleted notes; restoring
// either makes the note visible again, as the core answers it.
export const listRevisions = (id) => invoke('list_note_revisions', { id });
export const fetchRevision = (rev) => invoke('get_note_revision', { rev });
export const listDeletedNotes = () => invoke('list_deleted_notes', {});
export const compactHistory = () => invoke('compact_note_history', {});

export async function restoreRevision(rev) {
  const note = await invoke('restore_note_revision', { rev });
  takeNote(note);
  return note;
}

export async function restoreDeletedNote(id) {
  const note = await invoke('restore_deleted_note', { id });
  takeNote(note);
  return note;
}

// Shows a pin flipped before the save that carries it has answered.
export function showPinned(id, pinned) {
  const summary = summaries.get(id);
  if (!summary || summary.is_pinned === pinned) return;
  place({ ...summary, is_pinned: pinned });
  announce();
}

// What a sync run changed: the notes it replaced or added, and those it deleted.
export function takeSyncChanges(changed, removed) {
  for (const summary of changed) place(summary);
  for (const id of removed) forget(id);
  if (changed.length || removed.length) announce();
}

// The ids of the notes that match, in the list's order. `fold` also finds them without marks.
export async function searchIds(query, fold) {
  const answer = await invoke('search_note_ids', { query, fold });
  return answer.ids;
}

// Lets the core work out what search needs while nobody waits for it.
export function prepareSearch(fold) {
  invoke('prepare_search', { fold }).catch(() => {});
}
