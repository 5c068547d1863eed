// Cleaning of pasted HTML: a fixed set of tags and attributes survives; anything that could run
// code, load from or navigate to elsewhere, or draw outside the note is taken out. The markup is
// parsed into a document of its own, which has no window: nothing in it loads or runs meanwhile.

import { isSealedImageUrl } from './text-utils.js';

const HTML_NS = 'http://www.w3.org/1999/xhtml';

// The find bar's marks around matches in the open note; they never reach the stored note.
export const FIND_HIGHLIGHT = 'find-highlight';

// Only the blocks that held highlights are normalised: a whole 1 MB body would be walked for
// every keystroke otherwise.
export function unwrapHighlights(root) {
  const parents = new Set();
  for (const mark of root.querySelectorAll(`mark.${FIND_HIGHLIGHT}`)) {
    parents.add(mark.parentNode);
    mark.replaceWith(mark.ownerDocument.createTextNode(mark.textContent));
  }
  for (const parent of parents) parent.normalize();
}

// Inserting HTML in the middle of a line makes the web engine spell out, on the text it moves, the
// editor's own look where that look comes from the page's variables (their values cannot be
// compared with the context, so it keeps them): `color: var(--text-secondary)` and the like. They
// mean nothing outside this page, and a pasted page's variables mean nothing here either.
const PAGE_VARIABLE = /var\(/i;
// As the editor's markup is written out (attributes in double quotes): only a style attribute with a
// variable costs a parse of the note on save, not a note whose text mentions var(.
const STYLE_WITH_PAGE_VARIABLE = /style="[^"]*var\(/i;

function dropPageStyles(el) {
  const style = el.style;
  // A longhand set through a shorthand with a variable reads as empty.
  for (const property of [...style]) {
    const value = style.getPropertyValue(property);
    if (!value || PAGE_VARIABLE.test(value)) style.removeProperty(property);
  }
  if (style.length === 0) el.removeAttribute('style');
}

function withoutPageStyles(root) {
  for (const el of [...root.querySelectorAll('[style]')]) {
    if (!PAGE_VARIABLE.test(el.getAttribute('style'))) continue;
    dropPageStyles(el);
    // The engine's wrapper, now bare.
    if (localName(el) === 'span' && el.attributes.length === 0) unwrap(el);
  }
}

// The note's HTML as it is to be stored: without find highlights, and without the page's own look.
export function withoutEditorMarks(html) {
  if (!html.includes(FIND_HIGHLIGHT) && !STYLE_WITH_PAGE_VARIABLE.test(html)) return html;
  const doc = new DOMParser().parseFromString(html, 'text/html');
  unwrapHighlights(doc.body);
  withoutPageStyles(doc.body);
  return doc.body.innerHTML;
}

const KEPT_TAGS = new Set([
  'p', 'br', 'b', 'strong', 'i', 'em', 'u', 's', 'del', 'strike',
  'h1', 'h2', 'h3', 'h4', 'h5', 'h6', 'ul', 'ol', 'li', 'blockquote',
  'pre', 'code', 'a', 'img', 'hr', 'div', 'span', 'figure', 'figcaption',
  'table', 'thead', 'tbody', 'tr', 'td', 'th',
]);

// Taken out with their content. After the first row: what the cleaning parser reads differently
// from the live page (noscript, template), a document's head matter, and media or form parts whose
// text is no note content.
const REMOVED_TAGS = new Set([
  'script', 'style', 'iframe', 'object', 'embed', 'link', 'meta', 'form', 'input', 'button', 'textarea',
  'noscript', 'template', 'noembed', 'noframes', 'frame', 'frameset', 'applet', 'param', 'base', 'title',
  'select', 'datalist', 'audio', 'video', 'source', 'track', 'portal',
]);

const KEPT_ATTRIBUTES = {
  a: new Set(['href', 'title']),
  img: new Set(['src', 'alt', 'width', 'height']),
  span: new Set(['style']),
};

const STYLE_WORDS = ['behavior', 'position', 'fixed', 'absolute', 'javascript', 'expression', 'url('];
// CSS escapes and comments can spell those words so that a plain search misses them; the other
// marks fetch images without url(.
const STYLE_MARKS = ['\\', '/*', '@', 'image-set', 'image(', 'cross-fade', 'element(', 'src(', 'binding'];
// A span's style may change how its text looks, never where or how large its box is.
const STYLE_PROPERTY_PREFIXES = [
  'color', 'background', 'font', 'text-decoration', 'text-underline', 'text-transform', 'text-emphasis',
  'vertical-align', 'white-space', 'letter-spacing', 'word-spacing', 'line-height',
];

// Links open outside only with the schemes the shell hands to the system.
const LINK_SCHEMES = new Set(['http', 'https', 'mailto', 'tel']);

// What a URL parser ignores (ASCII blanks and controls anywhere, for tabs and line breaks) and other
// blanks, so that the scheme is judged as the browser will read it, or more strictly.
const URL_BLANKS = /[\u0000-\u0020\u007f-\u00a0\u1680\u180e\u2000-\u200f\u2028-\u202f\u205f-\u206f\u3000\ufeff]/g;

function squeeze(value) {
  return value.replace(URL_BLANKS, '');
}

function schemeOf(squeezed) {
  const m = /^([a-z][a-z0-9+.-]*):/i.exec(squeezed);
  return m ? m[1].toLowerCase() : null;
}

function isSafeHref(value) {
  const squeezed = squeeze(value);
  if (/^javascript:/i.test(value.trim())) return false;
  const scheme = schemeOf(squeezed);
  // Without a scheme only a jump inside the note: anything else would lead into the app itself.
  if (scheme === null) return squeezed.startsWith('#');
  return LINK_SCHEMES.has(scheme);
}

function isSafeImageSource(value) {
  const squeezed = squeeze(value);
  if (/^javascript:/i.test(value.trim())) return false;
  // A path of the image store on Windows, as the app writes it: no scheme the browser knows.
  if (/^[a-z]:[\\/]/i.test(squeezed)) return true;
  const scheme = schemeOf(squeezed);
  if (scheme === null) return !/^[\\/]{2}/.test(squeezed);
  if (scheme === 'https') return true;
  // An encrypted account's image on an http: server: never loaded as it is, the core opens it.
  if (isSealedImageUrl(value.trim())) return true;
  return scheme === 'data' && /^data:image\//i.test(squeezed);
}

function isSafeStyle(el, value) {
  const lower = value.toLowerCase();
  if (STYLE_WORDS.some((w) => lower.includes(w))) return false;
  if (STYLE_MARKS.some((w) => lower.includes(w))) return false;
  // The browser's own reading of the declarations, with shorthands spelled out.
  const style = el.style;
  for (let i = 0; i < style.length; i += 1) {
    const property = style[i];
    if (!STYLE_PROPERTY_PREFIXES.some((p) => property === p || property.startsWith(`${p}-`))) return false;
  }
  return true;
}

// The page and its shell hook behaviour on some data attributes (the title bar's drag region).
function isKeptDataAttribute(name) {
  return /^data-[a-z0-9_.-]+$/.test(name) && !name.startsWith('data-tovalnex');
}

function cleanAttributes(el, tag) {
  const kept = KEPT_ATTRIBUTES[tag];
  for (const attr of [...el.attributes]) {
    const name = attr.name;
    if (!(kept?.has(name) || isKeptDataAttribute(name))) {
      el.removeAttributeNode(attr);
      continue;
    }
    if (name === 'style' && !isSafeStyle(el, attr.value)) el.removeAttributeNode(attr);
    else if (name === 'style' && PAGE_VARIABLE.test(attr.value)) dropPageStyles(el);
    else if (name === 'href' && !isSafeHref(attr.value)) el.removeAttributeNode(attr);
    else if (name === 'src' && !isSafeImageSource(attr.value)) el.removeAttributeNode(attr);
  }
}

// Clipboard HTML from Windows marks the copied part; the rest is the page around it.
function clipboardFragment(html) {
  const start = /<!--StartFragment-->/i.exec(html);
  if (!start) return html;
  const from = start.index + start[0].length;
  const end = /<!--EndFragment-->/i.exec(html.slice(from));
  return end ? html.slice(from, from + end.index) : html;
}

const localName = (el) => el.localName.toLowerCase();

// Moves the children out one by one: a spread of a very long child list would overflow the stack.
function unwrap(el) {
  const parent = el.parentNode;
  while (el.firstChild) parent.insertBefore(el.firstChild, el);
  el.remove();
}

// The cleaning of a paste, in steps: it yields every few hundred elements, so that a caller holding
// a page-sized paste can run it a slice at a time (slices.js) while the page stays answering.
// Returns the detached container of the clean markup.
export function* pastedCleaning(html) {
  const source = clipboardFragment(String(html ?? '')).trim();
  const container = new DOMParser().parseFromString(source, 'text/html').body;
  if (!container) return null;
  yield;

  // One copied line is pasted inline, without starting a new line.
  const only = container.childNodes.length === 1 ? container.firstChild : null;
  if (only && only.nodeType === Node.ELEMENT_NODE && only.namespaceURI === HTML_NS && ['div', 'p'].includes(only.localName)) {
    unwrap(only);
  }

  for (const el of [...container.querySelectorAll('*')]) {
    if (REMOVED_TAGS.has(localName(el))) el.remove();
  }
  yield;

  const elements = [...container.querySelectorAll('*')];
  for (let i = 0; i < elements.length; i += 1) {
    const el = elements[i];
    const tag = localName(el);
    // SVG and MathML elements share names with HTML ones (a, style, title): only HTML ones stay.
    if (el.namespaceURI !== HTML_NS || !KEPT_TAGS.has(tag)) unwrap(el);
    else cleanAttributes(el, tag);
    if (i % 256 === 255) yield;
  }
  return container;
}

// Runs steps to their end at once; their result.
export function runSteps(steps) {
  for (;;) {
    const { done, value } = steps.next();
    if (done) return value;
  }
}

export function sanitizeHtml(html) {
  return runSteps(pastedCleaning(html))?.innerHTML ?? '';
}

// Classes the page gives to elements inside a note; any other class could borrow the page's own
// rules (a dialog's fixed, window-covering box, say).
const STORED_CLASSES = new Set(['img-uploading-wrap', 'done']);

// What the editor writes (its commands, pasting, images) and the plain formatting an older version
// or another client may have stored. Anything else is unwrapped to its content: unknown elements,
// and those whose text a parser reads raw (xmp, listing, plaintext), which would turn back into
// live markup when the stored note is parsed again elsewhere.
const STORED_TAGS = new Set([
  ...KEPT_TAGS,
  'font', 'mark', 'sub', 'sup', 'small', 'caption', 'tfoot', 'col', 'colgroup',
]);

const STORED_ATTRIBUTES = {
  a: new Set(['href', 'title', 'target']),
  img: new Set(['src', 'alt', 'title', 'width', 'height']),
  font: new Set(['color', 'face', 'size']),
  ol: new Set(['start', 'type']),
  li: new Set(['value']),
  td: new Set(['colspan', 'rowspan']),
  th: new Set(['colspan', 'rowspan']),
  col: new Set(['span']),
  colgroup: new Set(['span']),
};
// Kept on any stored element, each value checked below.
const STORED_GLOBAL_ATTRIBUTES = new Set(['style', 'class', 'id', 'dir', 'lang', 'title']);

function isSafeStoredStyle(value) {
  const lower = value.toLowerCase();
  return !STYLE_WORDS.some((w) => lower.includes(w)) && !STYLE_MARKS.some((w) => lower.includes(w));
}

function isKeptStoredAttribute(tag, name, value) {
  if (name.startsWith('data-')) return isKeptDataAttribute(name);
  if (!(STORED_GLOBAL_ATTRIBUTES.has(name) || STORED_ATTRIBUTES[tag]?.has(name))) return false;
  switch (name) {
    // An image placeholder keeps its id (img_ and a time), so a paste still storing finds it.
    case 'id': return /^img_\d+$/.test(value);
    case 'class': return value.split(/\s+/).every((c) => !c || STORED_CLASSES.has(c));
    case 'style': return isSafeStoredStyle(value);
    case 'href': return isSafeHref(value);
    case 'src': return isSafeImageSource(value);
    case 'target': return /^_(blank|self)$/i.test(value);
    case 'dir': return /^(ltr|rtl|auto)$/i.test(value);
    default: return true;
  }
}

// A note as stored (written by this editor, an older version, or pulled from the cloud) made safe
// to show: its formatting stays, while whatever could run code, load from or lead elsewhere,
// cover the window, or borrow the page's hooks (ids, names, classes, the shell's data attributes)
// goes. Pasting is stricter (sanitizeHtml); this keeps what the editor itself writes.
export function sanitizeStoredHtml(html) {
  let clean = cleanStored(String(html ?? ''));
  // Markup may read differently once written out and parsed again (foreign content, misnested
  // forms and tables): the result is cleaned again until a pass changes nothing.
  for (let pass = 0; pass < 3; pass += 1) {
    const again = cleanStored(clean);
    if (again === clean) return clean;
    clean = again;
  }
  return clean;
}

function cleanStored(source) {
  if (!source) return '';
  const container = new DOMParser().parseFromString(source, 'text/html').body;
  if (!container) return '';
  for (const el of [...container.querySelectorAll('*')]) {
    if (REMOVED_TAGS.has(localName(el))) el.remove();
  }
  withoutPageStyles(container);
  for (const el of [...container.querySelectorAll('*')]) {
    const tag = localName(el);
    if (el.namespaceURI !== HTML_NS || !STORED_TAGS.has(tag)) {
      unwrap(el);
      continue;
    }
    // An element parsed with an is attribute writes it out again even once the attribute is gone.
    const customized = el.hasAttribute('is');
    for (const attr of [...el.attributes]) {
      if (!isKeptStoredAttribute(tag, attr.name.toLowerCase(), attr.value)) el.removeAttributeNode(attr);
    }
    if (customized) withoutIsValue(el);
  }
  return container.innerHTML;
}

function withoutIsValue(el) {
  const copy = el.ownerDocument.createElement(el.localName);
  for (const attr of el.attributes) copy.setAttribute(attr.name, attr.value);
  while (el.firstChild) copy.appendChild(el.firstChild);
  el.replaceWith(copy);
}
