// The work queue shared by every Markdown block of the page: a block's
// work runs in slices of at most SLICE_MS, the streamed frames' on
// animation frames and the rest (a long answer reopened or finished) in
// zero-delay tasks, so that the page never waits long on the blocks
// together.

// The longest stretch of work the blocks do before they let the page go on.
export const SLICE_MS = 8;

const queue = new Set();
let frameAsked = false;
let taskAsked = false;
let spentInTask = 0;
let taskMarked = false;

// Time this task has already given to blocks; reset when the task ends.
export function spent() {
  if (!taskMarked) {
    taskMarked = true;
    spentInTask = 0;
    setTimeout(() => {
      taskMarked = false;
    }, 0);
  }
  return spentInTask;
}

// Counts `ms` of block work done outside the queue into this task's share.
export function charge(ms) {
  spent();
  spentInTask += ms;
}

function runQueue() {
  frameAsked = false;
  taskAsked = false;
  const start = performance.now();
  const deadline = () => spent() + performance.now() - start > SLICE_MS;
  for (const block of queue) {
    if (block.work(deadline)) queue.delete(block);
    if (deadline()) break;
  }
  spentInTask += performance.now() - start;
  // What is left goes on in the next task, after the page has had its turn.
  if (queue.size && !taskAsked) {
    taskAsked = true;
    setTimeout(runQueue, 0);
  }
}

// `block.work(deadline)` is called until it returns true (done).
export function schedule(block, { frame = false } = {}) {
  queue.add(block);
  if (frame) {
    if (!frameAsked && !taskAsked) {
      frameAsked = true;
      requestAnimationFrame(runQueue);
    }
  } else if (!taskAsked) {
    taskAsked = true;
    setTimeout(runQueue, 0);
  }
}

export function unschedule(block) {
  queue.delete(block);
}

export function isScheduled(block) {
  return queue.has(block);
}
