// Pasting into the note body: clipboard images become files (and, in cloud mode, uploads),
// formatted text is cleaned before it goes in, plain text is left to the web view.
import { invoke } from './bridge.js';
import { $, escapeHtml, parseHtml, show, showToast } from './dom.js';
import { lastSaveErrorText, saveOpenNoteWith, triggerAutoSave } from './editing.js';
import { fillInParts } from './paste-fill.js';
import { pastedCleaning, sanitizeHtml } from './sanitize.js';
import { nextTask, runInSlices } from './slices.js';
import { restoreSelection, saveSelection } from './selection.js';
import { openNote } from './notes.js';
import { state } from './state.js';
import { getStorageMode } from './sync.js';
import { T } from './texts.js';
import { isSealedImageUrl } from './text-utils.js';

export const MAX_IMAGE_BYTES = 5 * 1024 * 1024;
const TOAST_MS = 2000;
const PLACEHOLDER_STYLE = 'max-width:100%;border-radius:8px;display:block;';
const FINAL_STYLE = 'max-width:100%;border-radius:8px;display:block;margin:10px 0;';
const BLANK_IMAGE = 'data:image/gif;base64,R0lGODlhAQABAAAAACH5BAEKAAEALAAAAAABAAEAAAICTAEAOw==';
// The editing command that inserts markup takes about 1 ms per kilobyte, and the cleaning a
// quarter of that: a paste above this size is cleaned in slices and inserted in parts.
export const BIG_PASTE_CHARS = 50_000;
// A paste that takes longer than this says that it is under way.
const PROGRESS_AFTER_MS = 300;

// The veil's text comes from the page's texts, like every other text the user sees.
document.documentElement.style.setProperty('--upload-veil-text', JSON.stringify(T.paste.veil));

// The subtype of a media type, "jpeg" spelled "jpg"; the fallback when there is no subtype.
export function extensionFor(mimeType, fallback = '') {
  const type = String(mimeType ?? '');
  const slash = type.indexOf('/');
  const subtype = slash === -1 ? '' : type.slice(slash + 1);
  return (subtype || fallback).replace('jpeg', 'jpg');
}

const body = () => $('note-body');

function selectionInBody() {
  const selection = window.getSelection();
  return !!selection && selection.rangeCount > 0 && body().contains(selection.getRangeAt(0).commonAncestorContainer);
}

// Two images pasted within one millisecond must not share a placeholder id.
function newPlaceholderId() {
  let stamp = Date.now();
  while (document.getElementById(`img_${stamp}`)) stamp += 1;
  return `img_${stamp}`;
}

// Cloud answers are not trusted to name anything but a web address.
function cloudAddress(answer) {
  const url = answer && answer.success === true && typeof answer.url === 'string' ? answer.url.trim() : '';
  return /^https?:\/\//i.test(url) ? url : null;
}

export function handlePaste(e) {
  const focused = document.activeElement;
  if (focused && (focused.id === 'search-input' || focused.id === 'note-title')) return;
  if (!focused || !body().contains(focused)) return;
  const data = e.clipboardData;
  if (!data) return;

  const item = [...(data.items ?? [])].find((i) => String(i.type).startsWith('image/'));
  if (item) {
    e.preventDefault();
    const file = item.getAsFile();
    if (!file) return;
    if (file.size > MAX_IMAGE_BYTES) {
      showToast(T.paste.tooLarge, 'error');
      return;
    }
    pasteImageBlob(file, item.type);
    return;
  }

  const html = data.getData('text/html');
  if (!html || !html.trim()) return;
  e.preventDefault();
  if (html.length > BIG_PASTE_CHARS) {
    pasteBig(html);
    return;
  }
  const clean = sanitizeHtml(html);
  if (!clean.includes('data:image')) {
    document.execCommand('insertHTML', false, clean);
  } else {
    saveSelection();
    const range = state.savedRange;
    const noteId = state.activeNoteId;
    replaceBase64ImagesInHtml(clean).then((result) => {
      // The images are inserted where the paste began, and only into the note it began in.
      if (!range || state.activeNoteId !== noteId || !body().contains(range.commonAncestorContainer)) return;
      state.savedRange = range;
      restoreSelection();
      document.execCommand('insertHTML', false, result);
    });
  }
  triggerAutoSave();
}

export function pasteImageBlob(blob, mimeType) {
  const selection = window.getSelection();
  const range = selection && selection.rangeCount > 0 ? selection.getRangeAt(0).cloneRange() : null;
  const reader = new FileReader();
  reader.onload = () => storePastedImage(String(reader.result), mimeType, range);
  reader.readAsDataURL(blob);
}

function insertPlaceholder(id, dataUrl, range) {
  // Focus may have moved while the file was read; the caret of the paste is used then.
  if (!selectionInBody() && range && body().contains(range.commonAncestorContainer)) {
    const selection = window.getSelection();
    selection.removeAllRanges();
    selection.addRange(range);
  }
  if (!selectionInBody()) return;
  document.execCommand(
    'insertHTML',
    false,
    `<div class="img-uploading-wrap" id="${id}"><img src="${BLANK_IMAGE}" alt="${escapeHtml(T.paste.uploadingAlt)}" style="${PLACEHOLDER_STYLE}"></div><br>`,
  );
  // The editing command would copy and parse megabytes of data URL through its markup, and drops the
  // declarations that the style sheet repeats: both are set on the inserted image instead.
  const img = document.getElementById(id)?.querySelector('img');
  if (img) {
    img.setAttribute('style', PLACEHOLDER_STYLE);
    img.setAttribute('src', dataUrl);
  }
}

async function storePastedImage(dataUrl, mimeType, range) {
  const extension = extensionFor(mimeType, 'png');
  const id = newPlaceholderId();
  insertPlaceholder(id, dataUrl, range);

  let path;
  try {
    path = await invoke('save_image_file', { base64Data: dataUrl, extension });
  } catch (e) {
    showToast(T.paste.failedPrefix + e, 'error');
    return;
  }

  let cloudUrl = null;
  const cloud = getStorageMode() === 'cloud';
  if (cloud) {
    try {
      cloudUrl = cloudAddress(await invoke('upload_image', { imageBase64: dataUrl, filename: `paste.${extension}` }));
    } catch {
      cloudUrl = null;
    }
  }

  const placeholder = document.getElementById(id);
  let replaced = false;
  if (placeholder && body().contains(placeholder)) {
    // A sealed upload is ciphertext at its address: the pasted image itself is shown.
    const sealed = !!cloudUrl && isSealedImageUrl(cloudUrl);
    const source = cloudUrl && !sealed ? cloudUrl : dataUrl;
    const shown = placeholder.querySelector('img');
    if (shown) shown.src = source;
    placeholder.classList.add('done');
    const img = document.createElement('img');
    img.src = source;
    img.alt = T.paste.imageAlt;
    img.setAttribute('style', FINAL_STYLE);
    if (!cloudUrl) img.setAttribute('data-local-path', path);
    if (sealed) img.setAttribute('data-sealed-url', cloudUrl);
    placeholder.replaceWith(img);
    replaced = true;
  }

  const record = openNote();
  if (cloudUrl && replaced && record && record.id === state.activeNoteId && record.note_type === 'text') {
    // Through the save queue, after any save of typing under way, never beside it.
    const saved = await saveOpenNoteWith({
      title: $('note-title').value.trim() || T.paste.imageTitle,
      noteType: 'image',
      imageUrl: cloudUrl,
      imageLocalPath: path,
    });
    if (!saved) {
      triggerAutoSave();
      showToast(T.paste.failedPrefix + lastSaveErrorText(), 'error');
      return;
    }
  }

  triggerAutoSave();
  if (!cloud) showToast(T.paste.savedLocal, 'info', TOAST_MS);
  else if (cloudUrl) showToast(T.paste.uploaded, 'success', TOAST_MS);
  else showToast(T.paste.keptLocal, 'info', TOAST_MS);
}

function mediaTypeOf(src) {
  const marker = src.indexOf(';base64,');
  return marker === -1 ? 'image/png' : src.slice('data:'.length, marker);
}

async function storeEmbeddedImage(img, cloud) {
  const src = img.getAttribute('src');
  const extension = extensionFor(mediaTypeOf(src));
  try {
    const path = await invoke('save_image_file', { base64Data: src, extension });
    let source = path;
    if (cloud) {
      const answer = await invoke('upload_image', { imageBase64: src, filename: `img.${extension}` });
      source = cloudAddress(answer) ?? path;
    }
    // A sealed upload keeps its data URL on screen and its address in the note.
    if (isSealedImageUrl(source)) img.setAttribute('data-sealed-url', source);
    else img.setAttribute('src', source);
  } catch {
    // The image keeps its data URL.
  }
}

// Stores the data-URL images inside a detached container, all at the same time.
async function storeEmbeddedImages(container) {
  const cloud = getStorageMode() === 'cloud';
  const images = [...container.querySelectorAll('img')].filter((img) => (img.getAttribute('src') ?? '').startsWith('data:image'));
  await Promise.all(images.map((img) => storeEmbeddedImage(img, cloud)));
}

export async function replaceBase64ImagesInHtml(html) {
  if (!html.includes('base64')) return html;
  const container = parseHtml(html).body;
  await storeEmbeddedImages(container);
  return container.innerHTML;
}

// Big pastes go in one after another, each at the caret it was made at.
let bigPastes = Promise.resolve();

function pasteBig(html) {
  saveSelection();
  const at = { range: state.savedRange, noteId: state.activeNoteId };
  bigPastes = bigPastes.then(() => insertBig(html, at)).catch((e) => console.error('paste:', e));
}

// While a paste is being prepared, typing would move the place it goes to: edits wait.
function holdEdits() {
  const hold = (e) => e.preventDefault();
  body().addEventListener('beforeinput', hold, true);
  return () => body().removeEventListener('beforeinput', hold, true);
}

function progressHint() {
  const hint = $('paste-progress');
  let share = 0;
  let shown = false;
  const draw = () => {
    hint.textContent = `${T.paste.inProgress} ${Math.floor(share * 100)}%`;
    hint.style.setProperty('--share', String(share));
  };
  const timer = setTimeout(() => {
    shown = true;
    draw();
    show(hint);
  }, PROGRESS_AFTER_MS);
  return {
    update(value) {
      share = value;
      if (shown) draw();
    },
    done() {
      clearTimeout(timer);
      show(hint, false);
    },
  };
}

// A focused editor holding a big note redraws at about half the speed of one without the focus, so
// the focus steps aside while the paste goes in, and comes back with the caret after it unless the
// user has gone elsewhere meanwhile. Caret and focus are set in tasks of their own: in one they
// took over 100 ms on a 1 MB note.
async function fillAway(anchor, container, onProgress) {
  const focused = document.activeElement === body();
  if (focused) {
    body().blur();
    window.getSelection()?.removeAllRanges();
  }
  await fillInParts(anchor, container, onProgress);
  const away = document.activeElement && document.activeElement !== document.body;
  if (!focused || away || !anchor.isConnected) return;
  const caret = document.createRange();
  caret.setStartAfter(anchor);
  caret.collapse(true);
  const selection = window.getSelection();
  selection.removeAllRanges();
  selection.addRange(caret);
  await nextTask();
  body().focus({ preventScroll: true });
}

const stillThere = ({ range, noteId }) => !!range && state.activeNoteId === noteId && body().contains(range.commonAncestorContainer);

// Cleaned in slices; then inserted with one editing command when the clean markup is small, or
// into an anchor a part per frame (paste-fill.js). Either way it is one step for undo.
async function insertBig(html, at) {
  const hint = progressHint();
  const release = holdEdits();
  try {
    const container = await runInSlices(pastedCleaning(html));
    if (!container || !container.hasChildNodes()) return;
    if (container.querySelector('img[src^="data:image"]')) await storeEmbeddedImages(container);
    if (!stillThere(at)) return;
    state.savedRange = at.range;
    restoreSelection();
    release();
    const clean = container.innerHTML;
    if (clean.length <= BIG_PASTE_CHARS) {
      document.execCommand('insertHTML', false, clean);
    } else {
      const mark = `p${Date.now()}${Math.random().toString(36).slice(2)}`;
      document.execCommand('insertHTML', false, `<div data-paste-anchor="${mark}"><br></div>`);
      const anchor = body().querySelector(`div[data-paste-anchor="${mark}"]`);
      if (!anchor) return;
      anchor.removeAttribute('data-paste-anchor');
      anchor.textContent = '';
      await fillAway(anchor, container, hint.update);
    }
    triggerAutoSave();
  } finally {
    release();
    hint.done();
  }
}
