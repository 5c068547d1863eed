// Local images: stored in a note as file paths, shown in the editor as data URLs that remember
// their path in data-local-path. Sealed images of an encrypted account stay in the note as their
// server address; the core opens them into the images folder and the editor shows that copy,
// remembering the address in data-sealed-url.
import { invoke } from './bridge.js';
import { parseHtml, showToast } from './dom.js';
import { isLocalImagePath, isSealedImageUrl, mayHoldLocalImages } from './text-utils.js';
import { T } from './texts.js';

const TOAST_MS = 6000;
let sealedFailureShown = false;

// Said once a session: a note may hold many images, each shown again on every open.
export function reportSealedImageFailure(error) {
  console.warn('Sealed image not shown:', error);
  if (sealedFailureShown) return;
  sealedFailureShown = true;
  showToast(`${T.sealedImages.failedPrefix} ${error}`, 'error', TOAST_MS);
}

async function showLocalImage(img, path) {
  try {
    const base64 = await invoke('read_image_as_base64', { path });
    img.setAttribute('src', `data:image/png;base64,${base64}`);
    img.setAttribute('data-local-path', path);
    return true;
  } catch {
    console.warn('Failed load local img:', path);
    return false;
  }
}

async function showSealedImage(img, url) {
  try {
    const path = await invoke('open_sealed_image', { url });
    const base64 = await invoke('read_image_as_base64', { path });
    img.setAttribute('src', `data:image/png;base64,${base64}`);
    img.setAttribute('data-sealed-url', url);
    return true;
  } catch (e) {
    reportSealedImageFailure(e);
    return false;
  }
}

export async function toDisplayForm(content) {
  if (!mayHoldLocalImages(content)) return content;
  const doc = parseHtml(content);
  const shown = [];
  for (const img of doc.querySelectorAll('img')) {
    const src = img.getAttribute('src') ?? '';
    if (isLocalImagePath(src)) shown.push(showLocalImage(img, src));
    else if (isSealedImageUrl(src)) shown.push(showSealedImage(img, src));
  }
  const results = await Promise.all(shown);
  return results.some(Boolean) ? doc.body.innerHTML : content;
}

export function toStoredForm(html) {
  if (!html.includes('data-local-path=') && !html.includes('data-sealed-url=')) return html;
  const doc = parseHtml(html);
  let changed = false;
  for (const img of doc.querySelectorAll('img[data-local-path], img[data-sealed-url]')) {
    // The address travels to the other devices; the local copy is this machine's.
    const source = img.getAttribute('data-sealed-url') || img.getAttribute('data-local-path');
    if (source && (img.getAttribute('src') ?? '').startsWith('data:image')) {
      img.setAttribute('src', source);
      changed = true;
    }
  }
  return changed ? doc.body.innerHTML : html;
}
