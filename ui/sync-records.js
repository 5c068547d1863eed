// The records exchanged with the cloud's notes endpoint: pure rules, no page state.

// UTC "YYYY-MM-DD HH:MM:SS" of a timestamp; the current time when it is empty or unreadable.
export function toMySQLDatetime(value, now = new Date()) {
  let date = value ? new Date(value) : now;
  if (Number.isNaN(date.getTime())) date = now;
  return date.toISOString().slice(0, 19).replace('T', ' ');
}

const textOr = (value, fallback) => (value === undefined || value === null || value === '' ? fallback : String(value));

// Only 1 or "1" (read as a decimal integer) marks a pulled note as deleted; a JSON true does not.
export function isPulledDeletion(value) {
  if (typeof value !== 'number' && typeof value !== 'string') return false;
  return Number.parseInt(String(value), 10) === 1;
}

// One pulled note as the note store's merge takes it, or null for an entry without an id, which
// nothing could be merged with (one such entry would otherwise fail every later run).
export function pulledToNote(pulled, nowIso = new Date().toISOString()) {
  if (!pulled || typeof pulled !== 'object') return null;
  const id = pulled.client_id;
  if ((typeof id !== 'string' && typeof id !== 'number') || id === '') return null;
  return {
    id: String(id),
    title: textOr(pulled.title, ''),
    content: textOr(pulled.content, ''),
    note_type: textOr(pulled.note_type, 'text'),
    image_url: textOr(pulled.image_url, null),
    image_local_path: null,
    is_deleted: isPulledDeletion(pulled.is_deleted),
    created_at: textOr(pulled.created_at, nowIso),
    updated_at: textOr(pulled.updated_at, nowIso),
  };
}

// Whether a failure's text means that no answer came back: the page is then offline.
export const isOfflineFailure = (text) => /Network|fetch/.test(text);
