// Local images: stored in a note as file paths, shown in the editor as data URLs that remember
// their path in data-local-path.
import { invoke } from './bridge.js';
import { parseHtml } from './dom.js';
import { isLocalImagePath, mayHoldLocalImages } from './text-utils.js';

export async function toDisplayForm(content) {
  if (!mayHoldLocalImages(content)) return content;
  const doc = parseHtml(content);
  const images = [...doc.querySelectorAll('img')].filter((img) => isLocalImagePath(img.getAttribute('src') ?? ''));
  const results = await Promise.all(
    images.map(async (img) => {
      const path = img.getAttribute('src');
      try {
        const base64 = await invoke('read_image_as_base64', { path });
        img.setAttribute('src', `data:image/png;base64,${base64}`);
        img.setAttribute('data-local-path', path);
        return true;
      } catch {
        console.warn('Failed load local img:', path);
        return false;
      }
    }),
  );
  return results.some(Boolean) ? doc.body.innerHTML : content;
}

export function toStoredForm(html) {
  if (!html.includes('data-local-path=')) return html;
  const doc = parseHtml(html);
  let changed = false;
  for (const img of doc.querySelectorAll('img[data-local-path]')) {
    const path = img.getAttribute('data-local-path');
    if (path && (img.getAttribute('src') ?? '').startsWith('data:image')) {
      img.setAttribute('src', path);
      changed = true;
    }
  }
  return changed ? doc.body.innerHTML : html;
}
