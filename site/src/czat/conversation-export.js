// A conversation as a Markdown file: the title, then each message under a
// heading with who wrote it and when, answers as their Markdown, tool calls
// and file changes as one line each. In the folder it is written as a new
// file (never over an existing one); in the cloud it is downloaded.

import { el, formatTime } from './dom.js';

export const EXPORT_DIR = 'rozmowy';

// A file name from the title: letters (Polish ones too), digits and dashes.
export function exportName(title) {
  const base = String(title ?? '')
    .normalize('NFC')
    .replace(/[^\p{L}\p{N}]+/gu, '-')
    .replace(/^-+|-+$/g, '')
    .slice(0, 60)
    .replace(/-+$/, '');
  return base || 'rozmowa';
}

function heading(who, at) {
  const when = at ? formatTime(at, true) : '';
  return when ? `## ${who} (${when})` : `## ${who}`;
}

export function conversationMarkdown(conv) {
  const out = [
    `# ${String(conv?.title || 'Rozmowa')
      .replace(/\s+/g, ' ')
      .trim()}`,
  ];
  let inAnswer = false;
  for (const m of Array.isArray(conv?.messages) ? conv.messages : []) {
    // The versions the user replaced are not the conversation any more.
    if (m?.replaced === true) continue;
    const parts = Array.isArray(m?.parts) ? m.parts : [];
    if (m.role === 'user') {
      const own = parts.filter((p) => p?.type === 'text').at(-1);
      out.push(heading('Ty', m.ts), String(own?.text ?? ''));
      inAnswer = false;
    } else if (m.role === 'assistant') {
      if (!inAnswer) out.push(heading('Asystent', m.ts));
      inAnswer = true;
      for (const p of parts) {
        if (p?.type === 'text' && p.text) out.push(String(p.text));
        else if (p?.type === 'tool_call') out.push(`> Narzędzie: \`${String(p.name ?? '')}\``);
      }
      if (m.partial) out.push('> (odpowiedź przerwana)');
    } else if (m.role === 'tool') {
      for (const c of Array.isArray(m.changes) ? m.changes : []) {
        if (!c || typeof c !== 'object') continue;
        const what = c.undone ? 'Cofnięta zmiana' : c.applied === false ? 'Propozycja zmiany' : 'Zmieniono';
        out.push(`> ${what}: \`${String(c.path ?? '')}\``);
      }
    }
  }
  return `${out.join('\n\n')}\n`;
}

// `deps`: { api, local }. Answers { path } for a file written in the
// folder, {} for a download.
export async function exportConversation(conv, deps) {
  const text = conversationMarkdown(conv);
  const name = exportName(conv?.title);
  if (deps.local) {
    for (let n = 1; n <= 100; n++) {
      const path = `${EXPORT_DIR}/${name}${n > 1 ? `-${n}` : ''}.md`;
      try {
        // base_etag null: only a new file; an existing one is left alone.
        await deps.api('PUT', '/file', { path, content: text, base_etag: null });
        return { path };
      } catch (err) {
        if (err?.status !== 409) throw err;
      }
    }
    throw new Error('Za dużo plików o tej nazwie w folderze rozmowy.');
  }
  const url = URL.createObjectURL(new Blob([text], { type: 'text/markdown;charset=utf-8' }));
  el('a', { href: url, download: `${name}.md` }).click();
  setTimeout(() => URL.revokeObjectURL(url), 10000);
  return {};
}
