// Themes, the collapsible sidebar and focus mode.
import { $, show, showToast } from './dom.js';
import { settings, state } from './state.js';
import { T } from './texts.js';

const WEB_FONT = 'https://fonts.googleapis.com/css2?family=Inter:wght@300;400;500;600;700&display=swap';

// The web font's style sheet is linked from here rather than from the page head, where it would
// hold up the first paint and the page's script until the font service answers, or fails to when
// offline. The system font shows until Inter arrives.
export function linkWebFont() {
  const link = document.createElement('link');
  link.rel = 'stylesheet';
  link.href = WEB_FONT;
  document.head.appendChild(link);
}

export function applyTheme(mode) {
  const root = document.documentElement;
  root.classList.remove('light', 'blue');
  ['icon-moon', 'icon-sun', 'icon-blue'].forEach((id) => show($(id), false));
  const button = $('btn-theme-toggle');
  if (mode === 'light') {
    root.classList.add('light');
    show($('icon-sun'));
    button.title = T.themeTipToBlue;
  } else if (mode === 'blue') {
    root.classList.add('blue');
    show($('icon-blue'));
    button.title = T.themeTipToDark;
  } else {
    show($('icon-moon'));
    button.title = T.themeTipToLight;
  }
  settings.set('tv_theme', String(mode));
}

export function initTheme() {
  applyTheme(settings.get('tv_theme') ?? 'dark');
  initContrast();
}

// Stronger muted text, badges, placeholders and icons over the current theme. Until the user
// chooses, the system's preference decides, and a change of it applies at once.
const CONTRAST_KEY = 'tv_high_contrast';
const SYSTEM_CONTRAST = '(prefers-contrast: more)';

function showContrast(on) {
  document.documentElement.classList.toggle('high-contrast', on);
}

function initContrast() {
  const chosen = settings.get(CONTRAST_KEY);
  if (chosen === '1' || chosen === '0') {
    showContrast(chosen === '1');
    return;
  }
  const system = window.matchMedia(SYSTEM_CONTRAST);
  showContrast(system.matches);
  system.addEventListener('change', (e) => {
    if (settings.get(CONTRAST_KEY) === null) showContrast(e.matches);
  });
}

export const isHighContrast = () => document.documentElement.classList.contains('high-contrast');

export function setHighContrast(on) {
  showContrast(on);
  settings.set(CONTRAST_KEY, on ? '1' : '0');
}

export function toggleTheme() {
  const root = document.documentElement.classList;
  if (root.contains('light')) applyTheme('blue');
  else if (root.contains('blue')) applyTheme('dark');
  else applyTheme('light');
}

// A sidebar out of sight (collapsed, or in focus mode) is out of the Tab order too. The focus it
// held goes to `next`.
function keepSidebarOutOfReach(next) {
  const sidebar = $('sidebar');
  const away = sidebar.classList.contains('collapsed') || document.body.classList.contains('focus-mode');
  const hadFocus = sidebar.contains(document.activeElement);
  sidebar.inert = away;
  if (away && hadFocus) next().focus();
}

export function collapseSidebar(animate = true) {
  const sidebar = $('sidebar');
  if (!animate) sidebar.style.transition = 'none';
  sidebar.classList.add('collapsed');
  show($('btn-expand-sidebar'));
  keepSidebarOutOfReach(() => $('btn-expand-sidebar'));
  settings.set('tv_sidebar_collapsed', '1');
  if (!animate) {
    void sidebar.offsetWidth; // apply the collapsed width while transitions are off
    requestAnimationFrame(() => (sidebar.style.transition = ''));
  }
}

export function expandSidebar() {
  const fromButton = document.activeElement === $('btn-expand-sidebar');
  $('sidebar').classList.remove('collapsed');
  keepSidebarOutOfReach(() => $('btn-expand-sidebar'));
  show($('btn-expand-sidebar'), false);
  if (fromButton && !$('sidebar').inert) $('btn-collapse-sidebar').focus();
  settings.set('tv_sidebar_collapsed', '0');
}

export function initSidebar() {
  if (settings.get('tv_sidebar_collapsed') === '1') collapseSidebar(false);
}

export function toggleFocusMode() {
  const on = document.body.classList.toggle('focus-mode');
  keepSidebarOutOfReach(() => $(state.activeNoteId ? 'note-body' : 'btn-new-note'));
  if (on) showToast(T.focusOn, 'info', 2000);
}
