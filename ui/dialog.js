// What the page's dialogs share: they open over the page, close by Escape, a click on the backdrop
// or their button, keep Tab inside, and give focus back to what opened them.
import { show } from './dom.js';

const FOCUSABLE = 'button:not([disabled]), [href], input:not([disabled]), select, textarea, [tabindex]:not([tabindex="-1"])';

function focusables(box) {
  return [...box.querySelectorAll(FOCUSABLE)].filter((el) => el.offsetParent !== null);
}

// Tab and Shift+Tab go round the dialog's controls; focus that has left the dialog comes back.
function keepTabInside(e, box) {
  const all = focusables(box);
  if (all.length === 0) {
    e.preventDefault();
    box.focus();
    return;
  }
  const first = all[0];
  const last = all[all.length - 1];
  const at = document.activeElement;
  if (!box.contains(at) || (e.shiftKey && (at === first || at === box)) || (!e.shiftKey && at === last)) {
    e.preventDefault();
    (e.shiftKey ? last : first).focus();
  }
}

const canTakeFocus = (el) =>
  !!el?.isConnected && el !== document.body && el.getClientRects().length > 0 && !el.closest('[inert]');

// modal: the backdrop element (.modal-backdrop) holding a .modal-box. onClose runs after each close.
// Dialogs built otherwise name their box and how they are shown. initialFocus: what takes the
// focus on opening (the box by default); fallbackFocus: where the focus goes when what opened the
// dialog is gone or hidden by the time it closes. closeOnEscape false: a dialog holding typed input
// that Escape must not throw away.
export function createDialog(
  modal,
  {
    onClose,
    box = modal.querySelector('.modal-box'),
    isShown = () => !modal.classList.contains('hidden'),
    setShown = (visible) => show(modal, visible),
    initialFocus = () => box,
    fallbackFocus = () => null,
    closeOnEscape = true,
  } = {},
) {
  let opener = null;
  const isOpen = isShown;

  // Taken before the page's own key handlers: Escape belongs to the dialog while it is open, even
  // when something behind it (a note opened by a restore) has taken the focus.
  function onKey(e) {
    if (e.key === 'Escape' && closeOnEscape) {
      e.preventDefault();
      e.stopPropagation();
      close();
    } else if (e.key === 'Tab') {
      keepTabInside(e, box);
    }
  }

  // returnFocus false leaves the focus where the dialog's action put it (an opened note).
  function close({ returnFocus = true } = {}) {
    if (!isOpen()) return;
    setShown(false);
    document.removeEventListener('keydown', onKey, true);
    const back = opener;
    opener = null;
    if (returnFocus) (canTakeFocus(back) ? back : fallbackFocus())?.focus({ preventScroll: true });
    onClose?.();
  }

  function open() {
    if (!isOpen()) {
      opener = document.activeElement;
      document.addEventListener('keydown', onKey, true);
    }
    setShown(true);
    focusWhenShown(initialFocus() ?? box);
  }

  // A dialog that fades in from `visibility: hidden` cannot take the focus until its transition
  // has started; the focus is given again over the next frames.
  function focusWhenShown(el, frames = 10) {
    el.focus({ preventScroll: true });
    if (document.activeElement !== el && frames > 0 && isOpen()) requestAnimationFrame(() => focusWhenShown(el, frames - 1));
  }

  modal.addEventListener('click', (e) => {
    if (e.target === modal) close();
  });
  return { open, close, isOpen, box };
}
