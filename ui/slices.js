// Long work cut into slices, so that the page answers input and draws frames between them.

// The next task, without the clamping that nested timers get.
export function nextTask() {
  return new Promise((resolve) => {
    const channel = new MessageChannel();
    channel.port1.onmessage = () => resolve();
    channel.port2.postMessage(null);
  });
}

// After the next frame has been drawn, or after `fallbackMs` when no frame comes (a hidden
// window draws none).
export function afterNextFrame(fallbackMs = 50) {
  return new Promise((resolve) => {
    let settled = false;
    const go = () => {
      if (settled) return;
      settled = true;
      resolve();
    };
    requestAnimationFrame(() => setTimeout(go, 0));
    setTimeout(go, fallbackMs);
  });
}

// Runs a generator's steps, giving the page a task of its own every `budgetMs`; its result.
export async function runInSlices(steps, budgetMs = 8) {
  let start = performance.now();
  for (;;) {
    const { done, value } = steps.next();
    if (done) return value;
    if (performance.now() - start >= budgetMs) {
      await nextTask();
      start = performance.now();
    }
  }
}
