// The items of the version history and trash dialogs, built from the core's answers. No DOM: it
// runs under node's test runner as it runs in the page. Every text from the core is escaped.
import { escapeHtml, timeOf } from './text-utils.js';

const KNOWN_REASONS = ['edit', 'sync', 'delete', 'restore'];

export function reasonLabel(reason, T) {
  return KNOWN_REASONS.includes(reason) ? T.history.reasons[reason] : String(reason ?? '');
}

const fractions = new Intl.NumberFormat('vi-VN', { maximumFractionDigits: 1 });

export function formatSize(bytes) {
  const n = Number(bytes);
  if (!Number.isFinite(n) || n < 0) return '';
  if (n < 1024) return `${Math.round(n)} B`;
  if (n < 1024 * 1024) return `${fractions.format(n / 1024)} KB`;
  return `${fractions.format(n / (1024 * 1024))} MB`;
}

// Newest first; entries whose time is unknown keep their place among each other, after the rest.
function newestFirst(entries, timeOfEntry) {
  const keyed = entries.map((entry) => ({ entry, time: timeOfEntry(entry) }));
  keyed.sort((a, b) => {
    if (a.time === null || b.time === null) return (a.time === null) - (b.time === null);
    return b.time - a.time;
  });
  return keyed.map(({ entry }) => entry);
}

const millisOf = (value) => (typeof value === 'number' && Number.isFinite(value) ? value : null);

// revisions: list_note_revisions' answer. formatTime turns a time (ms or text) into what is shown.
export function historyItemsMarkup(revisions, { T, formatTime }) {
  return newestFirst(revisions, (r) => millisOf(r.taken_at))
    .map((r) => {
      const reason = KNOWN_REASONS.includes(r.reason) ? ` history-reason-${r.reason}` : '';
      return (
        `<li class="history-item" role="option" tabindex="-1" aria-selected="false" data-rev="${escapeHtml(r.rev)}">` +
        '<div class="history-item-top">' +
        `<span class="history-item-time">${escapeHtml(formatTime(r.taken_at))}</span>` +
        `<span class="history-item-reason${reason}">${escapeHtml(reasonLabel(r.reason, T))}</span></div>` +
        `<div class="history-item-title">${r.title ? escapeHtml(r.title) : T.untitled}</div>` +
        `<div class="history-item-size">${escapeHtml(formatSize(r.size))}</div></li>`
      );
    })
    .join('');
}

// notes: list_deleted_notes' answer.
export function trashItemsMarkup(notes, { T, formatTime }) {
  return newestFirst(notes, (n) => timeOf(n.deleted_at))
    .map(
      (n) =>
        `<li class="trash-item" data-id="${escapeHtml(n.id)}">` +
        '<div class="trash-item-text">' +
        `<div class="trash-item-title">${n.title ? escapeHtml(n.title) : T.untitled}</div>` +
        `<div class="trash-item-date">${escapeHtml(T.trash.deletedAt + formatTime(n.deleted_at))}</div></div>` +
        `<button type="button" class="btn-trash-restore">${escapeHtml(T.trash.restore)}</button></li>`,
    )
    .join('');
}
