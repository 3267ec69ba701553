// The chat's Markdown rendering over 1 MB answers of each shape, measured
// in the page: streamed into one block of the chat in 1,000 and in 10,000
// pieces (each piece one frame's work: the append, the block's render and
// the layout it causes), finished, and reopened (the whole answer given at
// once, rendered in slices while the page goes on). For each run: the
// frame times (median, 95th percentile, worst) and the longest task (the
// worst frame or finishing slice while streaming; the longest stretch the
// page could not run while reopening, seen by a zero-delay heartbeat).
//
// Run by bench/run-markdown-bench: in the window the page reports through
// the smoke host (bench.html), in Chromium through the harness.
import { createMarkdownBlock, markdownFragment, plainForm } from '/czat/markdown-view.js';
import { answer, pieces, SHAPE_NAMES } from './answers.js';

// Pieces are paced by a message, not by frames or timers: under Xvfb the
// engine paints only a few frames a second, timers are clamped after a few
// nested ones, and each piece's work is timed on its own anyway.
const channel = new MessageChannel();
const waiting = [];
channel.port1.onmessage = () => waiting.shift()?.();
const tick = () => new Promise((r) => { waiting.push(r); channel.port2.postMessage(0); });
const quantile = (xs, q) => [...xs].sort((a, b) => a - b)[Math.min(xs.length - 1, Math.floor(q * xs.length))];

// Resolves when `done()` holds, with the longest gap between heartbeats
// (zero-delay timers) until then: the longest task the page sat through.
function waitIdle(done, start) {
  return new Promise((resolve) => {
    let last = start;
    let longest = 0;
    const beat = () => {
      const now = performance.now();
      longest = Math.max(longest, now - last);
      last = now;
      if (done()) resolve({ longest, total: now - start });
      else setTimeout(beat, 0);
    };
    setTimeout(beat, 0);
  });
}

async function streamRun(list, text, count) {
  const article = document.createElement('article');
  article.className = 'cz-msg cz-assistant';
  list.append(article);
  const block = createMarkdownBlock({ onRender: () => { list.scrollTop = list.scrollHeight; } });
  article.append(block.element);
  const frames = [];
  for (const piece of pieces(text, count)) {
    await tick();
    const t0 = performance.now();
    block.append(piece);
    block.flush();
    void list.scrollHeight;
    frames.push(performance.now() - t0);
  }
  await tick();
  const t0 = performance.now();
  block.finish();
  void list.scrollHeight;
  const finishFirst = performance.now() - t0;
  const idle = await waitIdle(() => !block.busy, t0);
  const plain = plainForm(block.element).innerHTML;
  article.remove();
  return {
    plain,
    median_ms: quantile(frames, 0.5),
    p95_ms: quantile(frames, 0.95),
    max_ms: Math.max(...frames),
    longest_task_ms: Math.max(...frames, finishFirst, idle.longest),
  };
}

async function reopenRun(list, text) {
  const article = document.createElement('article');
  article.className = 'cz-msg cz-assistant';
  list.append(article);
  await tick();
  const t0 = performance.now();
  const block = createMarkdownBlock({ text, onRender: () => { list.scrollTop = list.scrollHeight; } });
  article.append(block.element);
  void list.scrollHeight;
  const first = performance.now() - t0;
  const idle = await waitIdle(() => !block.busy, t0);
  const plain = plainForm(block.element).innerHTML;
  article.remove();
  return { plain, longest_task_ms: Math.max(first, idle.longest), total_ms: idle.total };
}

export async function markdownBench({ bytes = 1024 * 1024, shapes = SHAPE_NAMES, counts = [1000, 10000] } = {}) {
  const list = document.getElementById('list');
  const results = [];
  for (const shape of shapes) {
    const text = answer(shape, bytes);
    const row = { shape, bytes: new TextEncoder().encode(text).length, streamed: {} };
    const reopened = await reopenRun(list, text);
    row.reopen = { longest_task_ms: reopened.longest_task_ms, total_ms: reopened.total_ms };
    // The finished forms agree with each other and with the whole text
    // rendered at once.
    const whole = document.createElement('div');
    whole.append(markdownFragment(text));
    const flat = (html) => html.replace(/>\s+</g, '><');
    row.same = flat(reopened.plain) === flat(whole.innerHTML);
    if (!row.same) {
      const [a, b] = [flat(reopened.plain), flat(whole.innerHTML)];
      let i = 0;
      while (i < a.length && a[i] === b[i]) i++;
      row.differs = { at: i, shown: a.slice(Math.max(0, i - 80), i + 80), whole: b.slice(Math.max(0, i - 80), i + 80) };
    }
    for (const count of counts) {
      const r = await streamRun(list, text, count);
      row.same = row.same && r.plain === reopened.plain;
      delete r.plain;
      row.streamed[count] = r;
    }
    results.push(row);
  }
  return results;
}
