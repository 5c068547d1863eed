// A group of controls that is one Tab stop (a toolbar, a palette): the arrow keys, Home and End
// move the focus between its controls, and the control last focused keeps the group's place in
// the Tab order.
const NEXT = { horizontal: ['ArrowRight', 'ArrowLeft'], vertical: ['ArrowDown', 'ArrowUp'] };

const visible = (el) => el.getClientRects().length > 0;

// The control the arrow key leads to from `at`, going round at the ends; null for other keys.
export function arrowTarget(controls, at, key, orientation = 'horizontal') {
  if (controls.length === 0) return null;
  const [forward, back] = NEXT[orientation];
  const i = controls.indexOf(at);
  if (key === 'Home') return controls[0];
  if (key === 'End') return controls[controls.length - 1];
  if (key === forward) return controls[(i + 1) % controls.length];
  if (key === back) return controls[(i - 1 + controls.length) % controls.length];
  return null;
}

// selector: the group's controls inside container.
export function makeRoving(container, selector, { orientation = 'horizontal' } = {}) {
  const controls = () => [...container.querySelectorAll(selector)].filter(visible);
  function takeStop(control) {
    for (const el of container.querySelectorAll(selector)) el.tabIndex = el === control ? 0 : -1;
  }
  container.addEventListener('focusin', (e) => {
    const control = e.target.closest?.(selector);
    if (control && container.contains(control)) takeStop(control);
  });
  container.addEventListener('keydown', (e) => {
    if (e.altKey || e.ctrlKey || e.metaKey) return;
    const all = controls();
    const at = e.target.closest?.(selector);
    const next = at ? arrowTarget(all, at, e.key, orientation) : null;
    if (!next) return;
    e.preventDefault();
    next.focus();
  });
  takeStop(controls()[0] ?? container.querySelector(selector));
  // The control holding the Tab stop, or the first shown one when it is hidden.
  return {
    focus() {
      const all = controls();
      const holder = all.find((el) => el.tabIndex === 0) ?? all[0];
      holder?.focus();
      return !!holder;
    },
    focusFirst() {
      controls()[0]?.focus();
    },
  };
}
