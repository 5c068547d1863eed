// Themes, the collapsible sidebar and focus mode.
import { $, show, showToast } from './dom.js';
import { settings } from './state.js';
import { T } from './texts.js';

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
}

export function toggleTheme() {
  const root = document.documentElement.classList;
  if (root.contains('light')) applyTheme('blue');
  else if (root.contains('blue')) applyTheme('dark');
  else applyTheme('light');
}

export function collapseSidebar(animate = true) {
  const sidebar = $('sidebar');
  if (!animate) sidebar.style.transition = 'none';
  sidebar.classList.add('collapsed');
  show($('btn-expand-sidebar'));
  settings.set('tv_sidebar_collapsed', '1');
  if (!animate) {
    void sidebar.offsetWidth; // apply the collapsed width while transitions are off
    requestAnimationFrame(() => (sidebar.style.transition = ''));
  }
}

export function expandSidebar() {
  $('sidebar').classList.remove('collapsed');
  show($('btn-expand-sidebar'), false);
  settings.set('tv_sidebar_collapsed', '0');
}

export function initSidebar() {
  if (settings.get('tv_sidebar_collapsed') === '1') collapseSidebar(false);
}

export function toggleFocusMode() {
  const on = document.body.classList.toggle('focus-mode');
  if (on) showToast(T.focusOn, 'info', 2000);
}
