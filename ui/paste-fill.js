// A big paste goes into the note a part per frame: the nodes of the clean markup are moved into an
// anchor element that one cheap editing command inserted at the caret. The editor's undo then
// removes (and redo brings back) the anchor with everything moved into it: the whole paste is one
// step, while no frame has more than a part of it to lay out.
import { afterNextFrame } from './slices.js';

// The fill under way, so that anything reading the note body first completes it.
let pending = null;

// A block's layout walks all its children, even those already laid out: filled flat, a page of
// 10,000 paragraphs would cost more with every part. Past the first CHUNK_CHILDREN children of a
// div-like parent, blocks go into plain divs of CHUNK_CHILDREN each, which look the same (a div
// has no margin, padding or border in a note) and keep each part's layout to its own size.
const CHUNK_CHILDREN = 100;
const CHUNKED_PARENTS = new Set(['div', 'blockquote']);
const BLOCKS = new Set([
  'p', 'div', 'h1', 'h2', 'h3', 'h4', 'h5', 'h6', 'blockquote', 'pre', 'ul', 'ol', 'table', 'hr', 'figure',
]);

const isBlock = (node) => node.nodeType === Node.ELEMENT_NODE && BLOCKS.has(node.localName);

// Where the next child of a frame goes. A group only ends before a block, so that a line of inline
// content is never cut in two.
function placeFor(frame, node) {
  if (!frame.chunked) return frame.to;
  frame.count += 1;
  if (!frame.group && frame.count <= CHUNK_CHILDREN) return frame.to;
  if (!frame.group || (frame.inGroup >= CHUNK_CHILDREN && isBlock(node))) {
    frame.group = frame.to.ownerDocument.createElement('div');
    frame.to.appendChild(frame.group);
    frame.inGroup = 0;
  }
  frame.inGroup += 1;
  return frame.group;
}

const frameFor = (from, to, chunked) => ({ from, to, chunked, count: 0, group: null, inGroup: 0 });

// Moves one node from the source into place: a node without element children goes whole; any
// other is copied without its children, which follow one by one. The number of elements placed.
function moveOne(stack) {
  const top = stack[stack.length - 1];
  const node = top.from.firstChild;
  if (!node) {
    stack.pop();
    return 0;
  }
  const place = placeFor(top, node);
  if (node.nodeType !== Node.ELEMENT_NODE || !node.firstElementChild) {
    place.appendChild(node);
    return node.nodeType === Node.ELEMENT_NODE ? 1 : 0;
  }
  const shell = node.cloneNode(false);
  place.appendChild(shell);
  node.remove();
  stack.push(frameFor(node, shell, CHUNKED_PARENTS.has(node.localName)));
  return 1;
}

// Laying out text costs far more than moving it (about 0.1 ms a paragraph against 2 µs), so a
// part is sized by what its layout took: each part is laid out in its own task, and the next one
// is scaled so that this takes about PART_MS.
const PART_MS = 40;
const FIRST_PART = 100;
const MIN_PART = 16;
const MAX_PART = 20_000;

// Resolves once every node of `source` (a detached container) is inside `anchor`. onProgress gets
// the share done, from 0 to 1.
export async function fillInParts(anchor, source, onProgress = () => {}) {
  const total = Math.max(1, source.querySelectorAll('*').length);
  const stack = [frameFor(source, anchor, true)];
  let done = 0;
  let part = FIRST_PART;
  const fill = {
    // Moves up to `count` nodes; true when none is left.
    step(count) {
      for (let n = 0; n < count && stack.length; n += 1) done += moveOne(stack);
      return stack.length === 0;
    },
  };
  pending = fill;
  try {
    for (;;) {
      const start = performance.now();
      const finished = fill.step(part);
      // Laid out here, in this task, rather than in the frame's: the frame then only paints.
      if (anchor.isConnected) anchor.getBoundingClientRect();
      const took = Math.max(performance.now() - start, 0.5);
      if (finished) break;
      part = Math.round(Math.min(MAX_PART, Math.max(MIN_PART, part * Math.min(4, PART_MS / took))));
      onProgress(done / total);
      await afterNextFrame();
    }
  } finally {
    if (pending === fill) pending = null;
  }
  onProgress(1);
}

// Completes a fill under way at once: a save must never store half a paste.
export function completePendingFill() {
  if (pending) pending.step(Infinity);
}

export const fillPending = () => pending !== null;
