// The editor's toolbar at narrow widths: first the buttons with an icon drop their words, then the
// buttons that still do not fit move, least needed first, into a "⋯" menu at its end; all of it
// comes back as the room returns. Moving the buttons themselves keeps
// their handlers, states and shortcuts as they are.
import { $, show } from './dom.js';

// Least needed first. "Tạo note", sync and delete stay in the bar.
const MOVABLE = ['btn-focus-toggle', 'btn-theme-toggle', 'btn-export-txt', 'btn-note-history', 'btn-pin-note', 'btn-toggle-ai'];

let menuOpen = false;

function setMenuOpen(open) {
  menuOpen = open;
  show($('toolbar-more-menu'), open);
  $('btn-toolbar-more').setAttribute('aria-expanded', String(open));
}

export function initToolbarOverflow() {
  const bar = $('editor-toolbar');
  const right = $('toolbar-right');
  const more = $('btn-toolbar-more');
  const menu = $('toolbar-more-menu');
  const date = $('editor-date');
  // Each button's place in the bar, kept by a marker, so it goes back where it was.
  const homes = new Map();
  for (const id of MOVABLE) {
    const button = $(id);
    const marker = document.createComment(id);
    button.before(marker);
    homes.set(id, marker);
    // Icon-only buttons show their name (their title, which may change) in the menu.
    if (!button.textContent.trim()) button.dataset.menuLabel = '';
  }

  // The buttons' own edges count, not the bar's scroll width: a tooltip hanging past the last
  // button would make room look short.
  const cramped = () => {
    const edge = bar.getBoundingClientRect().right - parseFloat(getComputedStyle(bar).paddingRight);
    const box = right.getBoundingClientRect();
    return box.right > edge + 0.5 || date.scrollWidth > date.clientWidth;
  };

  let watch = null;
  function layout() {
    // An open menu stays as the user found it; the room is measured again once it closes.
    if (menuOpen) return;
    const focused = document.activeElement;
    for (const id of MOVABLE) homes.get(id).after($(id));
    show(more, false);
    bar.classList.remove('toolbar-compact');
    if (cramped()) bar.classList.add('toolbar-compact');
    if (cramped()) {
      show(more, true);
      for (const id of MOVABLE) {
        menu.append($(id));
        if (!cramped()) break;
      }
    }
    if (!menu.querySelector('.tb-btn:not(.hidden)')) {
      show(more, false);
      setMenuOpen(false);
    }
    // A button moved out of the document's order for a moment loses the focus; it gets it back.
    if (focused && focused !== document.activeElement && focused.isConnected) focused.focus({ preventScroll: true });
    // What this layout changed itself is no reason for another.
    watch?.takeRecords();
  }

  more.addEventListener('click', (e) => {
    e.stopPropagation();
    setMenuOpen(!menuOpen);
    if (menuOpen) menu.querySelector('.tb-btn:not(.hidden)')?.focus();
  });
  // A choice in the menu closes it; so do Escape and a click elsewhere.
  menu.addEventListener('click', () => setMenuOpen(false));
  menu.addEventListener('keydown', (e) => {
    if (e.key !== 'Escape') return;
    e.stopPropagation();
    setMenuOpen(false);
    more.focus();
  });
  document.addEventListener('click', (e) => {
    if (menuOpen && !menu.contains(e.target)) setMenuOpen(false);
  });

  new ResizeObserver(() => layout()).observe(bar);
  // Buttons shown or hidden (a note opened or closed) and a longer date or status change the room.
  watch = new MutationObserver(() => layout());
  watch.observe(right, { subtree: true, attributes: true, attributeFilter: ['class'] });
  watch.observe(date, { childList: true, characterData: true, subtree: true });
  watch.observe($('sync-status-text'), { childList: true, characterData: true, subtree: true });
  layout();
}
