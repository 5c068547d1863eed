// DOM helpers shared by every area of the page: element lookup, toasts, the save indicator,
// dates and HTML text.
import { escapeHtml } from './text-utils.js';

export { escapeHtml };

export const $ = (id) => document.getElementById(id);

export function show(el, visible = true) {
  el.classList.toggle('hidden', !visible);
}

let toastTimers = [];

function hideToast(toast) {
  toast.classList.remove('show');
  toastTimers.push(setTimeout(() => toast.classList.add('hidden'), 300));
}

// action, when given: a button after the message, {id, label, run}; a click hides the toast and
// runs it once.
export function showToast(message, type = 'info', duration = 2500, action = null) {
  const toast = $('toast');
  toast.textContent = message;
  if (action) {
    const button = document.createElement('button');
    button.type = 'button';
    button.className = 'toast-action';
    if (action.id) button.id = action.id;
    button.textContent = action.label;
    button.addEventListener(
      'click',
      () => {
        toastTimers.forEach(clearTimeout);
        toastTimers = [];
        hideToast(toast);
        action.run();
      },
      { once: true },
    );
    toast.append(button);
  }
  toast.className = `toast-${type}`;
  requestAnimationFrame(() => toast.classList.add('show'));
  toastTimers.forEach(clearTimeout);
  toastTimers = [setTimeout(() => hideToast(toast), duration)];
}

let savedTimer = null;

// The indicator is a polite live region; its words are written anew for each save, so that each
// save is announced, not only the first.
let savedWords = null;
function rewriteWords(indicator) {
  if (!savedWords) {
    const node = [...indicator.childNodes].find((n) => n.nodeType === Node.TEXT_NODE && n.data.trim());
    if (!node) return;
    savedWords = { node, text: node.data };
  }
  const { node, text } = savedWords;
  node.data = '';
  requestAnimationFrame(() => (node.data = text));
}

export function flashSaved() {
  const indicator = $('save-indicator');
  rewriteWords(indicator);
  indicator.classList.remove('hidden');
  indicator.classList.add('visible');
  clearTimeout(savedTimer);
  savedTimer = setTimeout(() => indicator.classList.remove('visible'), 2000);
}

const dateFormat = new Intl.DateTimeFormat('vi-VN', {
  day: '2-digit',
  month: '2-digit',
  year: 'numeric',
  hour: '2-digit',
  minute: '2-digit',
});

export function formatDate(s) {
  if (!s) return '';
  const d = new Date(s);
  return Number.isNaN(d.getTime()) ? '' : dateFormat.format(d);
}

// A template's content is an inert document fragment: nothing in it loads or runs.
const scratch = document.createElement('template');

export function stripHtml(html) {
  if (!html) return '';
  scratch.innerHTML = html;
  const text = scratch.content.textContent;
  scratch.innerHTML = '';
  return text;
}

export function parseHtml(html) {
  return new DOMParser().parseFromString(html, 'text/html');
}

// A password field's eye button: shows or hides the secret, and says which it will do next.
export function setSecretVisible(input, toggle, visible, texts) {
  input.type = visible ? 'text' : 'password';
  toggle.setAttribute('aria-pressed', String(visible));
  toggle.title = visible ? texts.hide : texts.show;
  toggle.setAttribute('aria-label', toggle.title);
}
