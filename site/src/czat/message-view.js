// The message view: a stored conversation, and a running turn drawn from its
// event stream as the events arrive (text blocks, tool cards paired by id,
// change cards with undo or apply, cost, errors and notices). The assistant's
// text is rendered as Markdown (raw HTML stays text, see markdown.js);
// everything else the model or a file contributes is set as text.

import { describeCall } from './agent-core.js';
import { el, button, formatCost, formatTime } from './dom.js';
import { createMarkdownBlock, wireCopyButtons, copyText } from './markdown-view.js';
import { cutLongLines } from './long-lines.js';
import { changeCard, errorCard, finishToolCard, placeAfterTool, toolCard } from './message-cards.js';
import { createScrollFollower } from './message-scroll.js';
import {
  closeBlock,
  foldReplaced,
  newReplacedBlock,
  offerEdit,
  offerRegenerate,
  setOwnWords,
} from './message-rewrite.js';

export { webAddress, diffBlock } from './message-cards.js';

const SUMMARY_UNITS = 200;
const COPIED_MS = 1500;

// When a message was written, as a short time with the full date on hover.
function timeLine(iso) {
  const shown = formatTime(iso);
  return shown
    ? el('time', { class: 'cz-msg-time', datetime: String(iso), title: formatTime(iso, true) }, shown)
    : null;
}

// The answer's own Markdown, copied whole (the text parts joined as they
// were written, not what the page made of them).
function answerActions(article, sources, iso) {
  const copy = button(
    'Kopiuj odpowiedź',
    async () => {
      const ok = await copyText(sources.join('\n\n'));
      copy.textContent = ok ? 'Skopiowano' : 'Nie udało się skopiować';
      setTimeout(() => {
        copy.textContent = 'Kopiuj odpowiedź';
      }, COPIED_MS);
    },
    { class: 'cz-link-btn cz-small', 'data-cz-copy-answer': true },
  );
  article.append(el('div', { class: 'cz-msg-actions' }, timeLine(iso), sources.some((t) => t.trim()) ? copy : null));
}

// `own`: the user's words as sent; `text`: as shown.
function userArticle(own, iso, text = own) {
  const article = el(
    'article',
    { class: 'cz-msg cz-user', 'aria-label': 'Twoja wiadomość' },
    el('div', { class: 'cz-text' }, text),
    el('div', { class: 'cz-msg-actions' }, timeLine(iso)),
  );
  setOwnWords(article, own);
  return article;
}

function firstLine(text) {
  const line = String(text ?? '').split('\n')[0];
  return line.length > SUMMARY_UNITS ? line.slice(0, SUMMARY_UNITS) : line;
}

// What an answer cost, as the usage line shows it.
function usageText(u) {
  return [
    Number(u.cost_est) > 0 ? `Koszt odpowiedzi: ${formatCost(u.cost_est)}` : null,
    `tokeny: ${Number(u.tokens_in) || 0} → ${Number(u.tokens_out) || 0}`,
  ]
    .filter(Boolean)
    .join(' · ');
}

const dropEmpty = (root) => root.querySelector(':scope > .cz-empty')?.remove();

// One assistant answer, filled by the events of a turn.
// `ctx`: { root, deps, follow, toEnd } of the message view.
function startAnswer(ctx) {
  const { root, deps, follow } = ctx;
  dropEmpty(root);
  const article = el('article', {
    class: 'cz-msg cz-assistant cz-streaming',
    'aria-label': 'Odpowiedź asystenta',
    'aria-busy': 'true',
  });
  const body = el('div', { class: 'cz-blocks' });
  const usage = el('div', { class: 'cz-usage', hidden: true });
  article.append(body, usage);
  root.append(article);
  ctx.toEnd();

  let text = null;
  const sources = [];
  const tools = new Map();
  const endText = () => {
    text?.finish();
    text = null;
  };
  const add = (node) => {
    endText();
    body.append(node);
    follow();
  };
  const newText = () => {
    endText();
    text = createMarkdownBlock({ onRender: follow });
    body.append(text.element);
    sources.push('');
    return text;
  };
  const onTool = (ev) => {
    const id = String(ev.id ?? '');
    let card = tools.get(id);
    if (ev.status === 'start' || !card) {
      card = toolCard(id, ev.name, ev.status === 'start' ? ev.label : String(ev.name ?? ''));
      tools.set(id, card);
      add(card);
    }
    if (ev.status !== 'start') finishToolCard(card, ev.status === 'error' ? 'error' : 'done', ev.summary, ev.output);
  };
  const onChange = (ev) => {
    const card = changeCard(ctx, ev);
    const anchor = tools.get(String(ev.tool_id ?? ''));
    if (anchor) {
      placeAfterTool(anchor, card);
      endText();
    } else {
      add(card);
    }
    if (ev.applied === true) deps.onFileChanged?.(String(ev.path ?? ''));
  };

  function handle(ev) {
    switch (ev.type) {
      case 'text_start':
        newText();
        break;
      case 'text':
        if (!text) newText();
        text.append(String(ev.text ?? ''));
        sources[sources.length - 1] += String(ev.text ?? '');
        break;
      case 'tool':
        onTool(ev);
        break;
      case 'change':
        onChange(ev);
        break;
      case 'usage':
        usage.hidden = false;
        usage.textContent = usageText(ev);
        break;
      case 'error':
        if (ev.code === 'komunikat') deps.onNotice?.();
        add(errorCard(ev));
        break;
      case 'notice':
        add(el('div', { class: 'cz-notice-line', role: 'status' }, String(ev.text ?? '')));
        break;
      default:
        break;
    }
    follow();
  }

  function finish() {
    endText();
    follow();
    article.classList.remove('cz-streaming');
    article.removeAttribute('aria-busy');
    answerActions(article, sources, new Date().toISOString());
    // Only an answer to a stored message can be asked for again.
    const asked = article.previousElementSibling;
    if (article.parentElement === root && asked?.dataset.turn !== undefined && deps.canRewrite?.())
      offerRegenerate(root, article, deps.onRegenerate);
    follow();
  }

  return { handle, finish, element: article };
}

// A stored conversation in display form, one answer at a time: an answer's
// steps (assistant and tool records) gather under one article until the
// next user message.
function renderStored(ctx, messages) {
  const { root, deps, follow } = ctx;
  const rewrite = !!deps.canRewrite?.();
  // Replaced versions go into a folded block of their own.
  let into = root;
  let block = null;
  let turn = 0;
  let answer = null;
  let spent = null;
  let sources = [];
  let answeredAt = null;
  const cards = new Map();
  // The answer's usage line sums what its steps recorded (conversations
  // stored before steps kept it have none, and show none).
  const closeAnswer = () => {
    if (answer && spent) answer.append(el('div', { class: 'cz-usage' }, usageText(spent)));
    if (answer) answerActions(answer, sources, answeredAt);
    sources = [];
    answeredAt = null;
    answer = null;
    spent = null;
  };
  const showUser = (m, parts) => {
    closeAnswer();
    const texts = parts.filter((p) => p.type === 'text');
    // The user's own words are the last text part; the parts before it
    // are the folder context the page added for the model.
    const own = String(texts.at(-1)?.text ?? '');
    const article = userArticle(own, m.ts, cutLongLines(own));
    into.append(article);
    if (into === root && rewrite) offerEdit(article, turn, deps.onEdit);
    if (into === root) turn += 1;
  };
  const showStep = (m, parts) => {
    if (!answer) {
      answer = el(
        'article',
        { class: 'cz-msg cz-assistant', 'aria-label': 'Odpowiedź asystenta' },
        el('div', { class: 'cz-blocks' }),
      );
      into.append(answer);
    }
    const blocks = answer.firstChild;
    if (m.usage && typeof m.usage === 'object') {
      spent ||= { tokens_in: 0, tokens_out: 0, cost_est: 0 };
      for (const k of Object.keys(spent)) spent[k] += Number(m.usage[k]) || 0;
    }
    if (m.ts) answeredAt = m.ts;
    for (const p of parts) {
      if (p.type === 'text' && p.text) {
        sources.push(String(p.text));
        blocks.append(createMarkdownBlock({ text: cutLongLines(String(p.text)), onRender: follow }).element);
      }
      if (p.type === 'tool_call') {
        const card = toolCard(p.id, p.name, describeCall(p.name, p.input));
        cards.set(String(p.id), card);
        blocks.append(card);
      }
    }
    if (m.partial === true) blocks.append(el('p', { class: 'cz-muted cz-small cz-partial' }, 'Odpowiedź przerwana.'));
  };
  const showResults = (m, parts) => {
    for (const p of parts) {
      const card = cards.get(String(p.call_id));
      if (p.type === 'tool_result' && card)
        finishToolCard(card, p.is_error ? 'error' : 'done', firstLine(p.output), p.output);
    }
    // What the turn changed, as the turn loop recorded it beside the
    // results (records written before it was kept have none).
    for (const change of Array.isArray(m.changes) ? m.changes : []) {
      const anchor = cards.get(String(change?.call_id));
      if (!change || typeof change !== 'object' || !anchor) continue;
      placeAfterTool(anchor, changeCard(ctx, change, { stored: true }));
    }
  };
  const enter = (replaced) => {
    if (replaced === !!block) return;
    closeAnswer();
    if (block) closeBlock(block);
    block = replaced ? newReplacedBlock() : null;
    if (block) root.append(block);
    into = block || root;
  };
  for (const m of messages) {
    const parts = Array.isArray(m.parts) ? m.parts : [];
    enter(m.replaced === true);
    if (m.role === 'user') showUser(m, parts);
    else if (m.role === 'assistant') showStep(m, parts);
    else if (m.role === 'tool') showResults(m, parts);
  }
  const last = answer;
  closeAnswer();
  if (block) closeBlock(block);
  else if (last && rewrite) offerRegenerate(root, last, deps.onRegenerate);
}

// `deps`: { api, onFileChanged(path), onNotice(), recordChange(change, fields),
// canRewrite(), onEdit({ article, at, original, text }), onRegenerate() }
export function createMessageView(root, deps) {
  const { toEnd, follow } = createScrollFollower(root);
  const ctx = { root, deps, toEnd, follow };
  wireCopyButtons(root);

  function clear() {
    root.textContent = '';
    root.append(
      el('p', { class: 'cz-empty' }, 'Napisz, nad czym chcesz popracować. Asystent widzi pliki z Twojego folderu.'),
    );
  }

  function addUser(text) {
    dropEmpty(root);
    const article = userArticle(text, new Date().toISOString());
    root.append(article);
    toEnd();
    return article;
  }

  // The stored place of a message sent in this page, once the turn tells it.
  function placeUser(article, at) {
    if (Number.isInteger(at) && at >= 0 && article?.parentElement === root && deps.canRewrite?.())
      offerEdit(article, at, deps.onEdit);
  }

  // The newest user message still in the conversation (the one a new
  // answer replies to).
  function lastUser() {
    return [...root.querySelectorAll(':scope > .cz-user[data-turn]')].at(-1) ?? null;
  }

  function showConversation(messages) {
    root.textContent = '';
    if (!messages?.length) {
      clear();
      return;
    }
    renderStored(ctx, messages);
    toEnd();
  }

  clear();
  return {
    clear,
    addUser,
    placeUser,
    lastUser,
    foldReplaced,
    startAnswer: () => startAnswer(ctx),
    showConversation,
  };
}
