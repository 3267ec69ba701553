// An assistant answer of 100 KB streamed in 1,000 pieces into one Markdown
// block of the chat page, in the real window: each piece is one frame's
// work (the block's render plus the layout it causes), timed from the
// append through the block's frame render to a forced layout. The finished answer's one exact render is
// timed too. Results go out as one line "BENCH {json}" through the smoke
// host's smoke_report command; bench/run-markdown-bench prints them.
import { createMarkdownBlock } from '/czat/markdown-view.js';
import { longAnswer, pieces } from '/__smoke/answer.js';

const report = (line) => window.__HOST__.core.invoke('smoke_report', { line });
// Pieces are paced by a zero timeout, not by frames: under Xvfb the engine
// paints only a few frames a second, and each piece's work is timed on its
// own anyway.
const frame = () => new Promise((r) => setTimeout(r, 0));
const quantile = (xs, q) => [...xs].sort((a, b) => a - b)[Math.min(xs.length - 1, Math.floor(q * xs.length))];

async function run() {
  const list = document.getElementById('list');
  const text = longAnswer(100 * 1024);
  const parts = pieces(text, 1000);
  const frames = [];
  const article = document.createElement('article');
  article.className = 'cz-msg cz-assistant';
  list.append(article);
  const block = createMarkdownBlock({ onRender: () => { list.scrollTop = list.scrollHeight; } });
  article.append(block.element);
  for (const piece of parts) {
    await frame();
    const t0 = performance.now();
    block.append(piece);
    block.flush();
    void list.scrollHeight;
    frames.push(performance.now() - t0);
  }
  await frame();
  const t0 = performance.now();
  block.finish();
  void list.scrollHeight;
  const finish = performance.now() - t0;
  // For comparison: the whole text rendered again in one frame, as a
  // renderer without the kept finished parts would do at the end.
  const whole = createMarkdownBlock({ text: '' });
  article.append(whole.element);
  const t1 = performance.now();
  whole.append(text);
  whole.flush();
  whole.finish();
  void list.scrollHeight;
  const wholeMs = performance.now() - t1;
  whole.element.remove();
  const same = block.element.textContent.length > 0 && block.text === text;
  return {
    bytes: new TextEncoder().encode(text).length,
    pieces: parts.length,
    median_ms: quantile(frames, 0.5),
    p95_ms: quantile(frames, 0.95),
    max_ms: Math.max(...frames),
    max_at: frames.indexOf(Math.max(...frames)),
    over_16: frames.filter((f) => f > 16).length,
    mean_ms: frames.reduce((a, b) => a + b, 0) / frames.length,
    finish_ms: finish,
    whole_ms: wholeMs,
    complete: same,
  };
}

run().then((r) => report('BENCH ' + JSON.stringify(r)), (e) => report('BENCH-FAILED ' + String(e && e.stack || e)));
