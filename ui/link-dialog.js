// The link dialog: asks for an address in the app's own look, and answers it ready to use, or null
// when the user cancels.
import { $ } from './dom.js';
import { createDialog } from './dialog.js';
import { linkAddressOf } from './text-utils.js';
import { T } from './texts.js';

let dialog = null;
let settle = null;

function finish(value) {
  const done = settle;
  settle = null;
  done?.(value);
}

function submit() {
  const address = linkAddressOf($('link-url').value);
  if (address === null) {
    $('link-error').textContent = $('link-url').value.trim() ? T.editor.linkInvalid : T.editor.linkEmpty;
    $('link-url').focus();
    return;
  }
  finish(address);
  dialog.close({ returnFocus: false });
}

function setUp() {
  dialog = createDialog($('link-modal'), { onClose: () => finish(null) });
  $('btn-link-cancel').addEventListener('click', () => dialog.close({ returnFocus: false }));
  $('btn-link-ok').addEventListener('click', submit);
  $('link-url').addEventListener('keydown', (e) => {
    if (e.key === 'Enter') {
      e.preventDefault();
      submit();
    }
  });
  $('link-url').addEventListener('input', () => ($('link-error').textContent = ''));
}

// current: the address of the link under the caret, if any.
export function askLinkAddress(current) {
  if (!dialog) setUp();
  finish(null);
  return new Promise((resolve) => {
    settle = resolve;
    $('link-url').value = current || '';
    $('link-error').textContent = '';
    dialog.open();
    $('link-url').focus();
    $('link-url').select();
  });
}
