// Pure text helpers: no DOM, so they run under node's test runner as they run in the page.

export function escapeHtml(str) {
  return String(str)
    .replace(/&/g, '&amp;')
    .replace(/</g, '&lt;')
    .replace(/>/g, '&gt;')
    .replace(/"/g, '&quot;')
    .replace(/'/g, '&#39;');
}

export function collapseSpaces(text) {
  return String(text).replace(/\s+/g, ' ').trim();
}

export const TITLE_LIMIT = 50;

// The title a note gets from its body text when none was typed. The cut is made in UTF-16 code
// units, but never between the two halves of a surrogate pair.
export function deriveTitle(bodyText, untitled) {
  const text = collapseSpaces(bodyText);
  if (!text) return untitled;
  if (text.length <= TITLE_LIMIT) return text;
  let end = TITLE_LIMIT;
  const last = text.charCodeAt(end - 1);
  if (last >= 0xd800 && last <= 0xdbff) end -= 1;
  return text.slice(0, end).trimEnd() + '…';
}

// The title the user typed, or null when it is to be derived from the body.
export function typedTitle(value, untitled) {
  const title = String(value ?? '').trim();
  return title && title !== untitled ? title : null;
}

// The file name of a path written by the core: what follows its last backslash, then its last slash.
// What the link dialog inserts for what the user typed: the address as typed when it names http,
// https, mailto or tel; https:// before an address without a scheme ("example.com",
// "localhost:8080/x"); null for nothing typed or any other scheme (javascript:, data:, file:, …).
export function linkAddressOf(typed) {
  const text = String(typed ?? '').trim();
  if (!text || /\s/.test(text)) return null;
  if (/^(https?:\/\/[^/]|mailto:|tel:)/i.test(text)) return text;
  if (text.startsWith('//')) return `https:${text}`;
  // A scheme is letters before a colon that no port number follows.
  const scheme = /^([a-z][a-z0-9+.-]*):(?!\d)/i.exec(text);
  if (scheme) return null;
  return `https://${text}`;
}

export function fileNameOf(path) {
  const afterBackslash = String(path).split('\\').pop();
  return afterBackslash.split('/').pop();
}

// The folder part of a path, either separator; "" for a bare name.
export function folderOf(path) {
  const text = String(path);
  const cut = Math.max(text.lastIndexOf('/'), text.lastIndexOf('\\'));
  return cut <= 0 ? text.slice(0, cut + 1) : text.slice(0, cut);
}

export function timeOf(value) {
  const t = Date.parse(value);
  return Number.isNaN(t) ? null : t;
}

// The nanoseconds of a stamp's fraction past its milliseconds, which Date drops: two notes
// changed within one millisecond still have an order, the core's.
export function subMillisecondNanos(value) {
  const fraction = /\.(\d+)/.exec(String(value ?? ''));
  if (!fraction) return 0;
  return Number(fraction[1].slice(3, 9).padEnd(6, '0'));
}

// Pinned first, then newest first (`sub`, when given, orders two times in one millisecond); a time
// that does not parse compares equal to every other. Array.prototype.sort is stable, so equal
// notes keep their order.
export function compareForList(a, b) {
  if (a.pinned !== b.pinned) return a.pinned ? -1 : 1;
  if (a.time === null || b.time === null) return 0;
  return b.time - a.time || (b.sub ?? 0) - (a.sub ?? 0);
}

// Index of the most recently updated note; among equal times the earlier one wins.
export function newestIndex(notes) {
  let best = -1;
  let bestTime = -Infinity;
  let bestSub = 0;
  notes.forEach((note, i) => {
    const t = timeOf(note.updated_at);
    const key = t === null ? -Infinity : t;
    const sub = t === null ? 0 : subMillisecondNanos(note.updated_at);
    if (best === -1 || key > bestTime || (key === bestTime && sub > bestSub)) {
      best = i;
      bestTime = key;
      bestSub = sub;
    }
  });
  return best;
}

export function countLabel(total, matches, searching, T) {
  const base = `${total} ${T.countSuffix}`;
  return searching ? `${base} (${matches} ${T.resultsWord})` : base;
}

// Local image sources: paths written by the image store, recognised by their start.
export function isLocalImagePath(src) {
  return /^(C:\\|D:\\|\/)/.test(String(src));
}

// Images of an end-to-end encrypted account, as tovalnex-server names them: ciphertext that the
// core fetches and opens into the images folder (the page cannot show it, nor load http: images).
const SEALED_MARK = '.tvx"';

export function mayHoldLocalImages(html) {
  return /src="(C:\\|D:\\|\/)/.test(String(html)) || String(html).includes(SEALED_MARK);
}

export function isSealedImageUrl(src) {
  return /^https?:\/\/[^\s"'<>]+\/v1\/files\/[0-9a-f]{32}\.tvx$/.test(String(src));
}

// The list's preview of a note's text, as the core writes it into a summary: white space runs as
// one space, none at either end, at most 160 code points, looking at the first 640 only.
const PREVIEW_LOOKED_AT = 640;
const PREVIEW_LENGTH = 160;

export function previewOf(text) {
  let preview = '';
  let length = 0;
  let spacePending = false;
  let seen = 0;
  for (const c of String(text)) {
    if (seen++ >= PREVIEW_LOOKED_AT || length >= PREVIEW_LENGTH) break;
    if (/\s/.test(c)) {
      spacePending = length > 0;
      continue;
    }
    if (spacePending) {
      preview += ' ';
      spacePending = false;
      if (++length === PREVIEW_LENGTH) break;
    }
    preview += c;
    length += 1;
  }
  return preview;
}
