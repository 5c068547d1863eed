// What the list dialogs (history, trash) share: they open over the page, close by Escape, a click
// on the backdrop or their button, keep Tab inside, and give focus back to what opened them.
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

// modal: the backdrop element (.modal-backdrop) holding a .modal-box. onClose runs after each close.
export function createDialog(modal, { onClose } = {}) {
  const box = modal.querySelector('.modal-box');
  let opener = null;
  const isOpen = () => !modal.classList.contains('hidden');

  // Taken before the page's own key handlers: Escape belongs to the dialog while it is open, even
  // when something behind it (a note opened by a restore) has taken the focus.
  function onKey(e) {
    if (e.key === 'Escape') {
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
    show(modal, false);
    document.removeEventListener('keydown', onKey, true);
    const back = opener;
    opener = null;
    if (returnFocus && back?.isConnected) back.focus({ preventScroll: true });
    onClose?.();
  }

  function open() {
    if (!isOpen()) {
      opener = document.activeElement;
      document.addEventListener('keydown', onKey, true);
    }
    show(modal);
    box.focus({ preventScroll: true });
  }

  modal.addEventListener('click', (e) => {
    if (e.target === modal) close();
  });
  return { open, close, isOpen, box };
}
