// The parts of a conversation's first user message: the folder's
// instruction file (following a pointer file one step) and the index of its
// files, both in blocks that a folder file cannot close early.

import { asText } from './text-bytes.js';

export const INSTRUCTION_FILES = Object.freeze(['claude.md', 'agents.md', 'instructions.md', 'instrukcja.md']);
export const INSTRUCTION_FALLBACK = Object.freeze(['CLAUDE.md', 'AGENTS.md', 'instructions.md', 'instrukcja.md']);
export const INSTRUCTION_MAX = 8;
const INSTRUCTION_UNITS = 30000;
const SPELLINGS_PER_NAME = 2;
const INDEX_LINES = 300;
const POINTER = /^@[\p{L}\p{N}._-]+\.md$/iu;

/**
 * Instruction files to try, in order: with a known listing the existing
 * top-level spellings (at most two per name), otherwise the usual names.
 */
export function instructionCandidates(list) {
  if (!list) return [...INSTRUCTION_FALLBACK];
  const byName = new Map();
  for (const f of list) {
    if (f.path.includes('/')) continue;
    const key = f.path.toLowerCase();
    if (!byName.has(key)) byName.set(key, []);
    byName.get(key).push(f.path);
  }
  const out = [];
  for (const name of INSTRUCTION_FILES) {
    for (const spelling of (byName.get(name) || []).slice(0, SPELLINGS_PER_NAME)) {
      if (out.length < INSTRUCTION_MAX) out.push(spelling);
    }
  }
  return out;
}

/** A file whose whole text is "@name.md" stands for that other file. */
export function pointerTarget(text) {
  const t = text.trim();
  return POINTER.test(t) ? t.slice(1) : null;
}

const usable = (text) => typeof text === 'string' && text.trim() !== '' && pointerTarget(text) === null;

const INVISIBLE = '[\\s\\u200B-\\u200D\\u2060\\uFEFF]*';
const BLOCK_TAG = new RegExp(`[<\\uFF1C]${INVISIBLE}(/?)${INVISIBLE}(instrukcje_folderu|pliki_folderu)`, 'gi');

/**
 * Turns anything that could open or close one of our blocks (also written
 * with a fullwidth bracket or with invisible characters inside) into
 * harmless text, so that a folder file cannot end its block early.
 */
export function defuseBlockTags(text) {
  return text.replace(BLOCK_TAG, (_, slash, tag) => `&lt;${slash}${tag}`);
}

/** The <instrukcje_folderu> block of the loaded instruction file. */
export function instructionsBlock(name, text, notes = []) {
  const body = defuseBlockTags(text.slice(0, INSTRUCTION_UNITS));
  let block = `<instrukcje_folderu plik="${name}">\n${body}\n</instrukcje_folderu>`;
  if (notes.length) block += `\n(${notes.join(' ')})`;
  return block;
}

function instructionNotes(candidates, list, loaded, pointer) {
  const notes = [];
  if (pointer) notes.push(`Plik ${loaded} wczytano, bo wskazuje go ${pointer}.`);
  if (list) {
    const others = [...new Set(candidates.filter((c) => c !== loaded && c !== pointer))].slice(0, INSTRUCTION_MAX);
    if (others.length) {
      notes.push(
        `W folderze są też inne pliki instrukcji, niewczytane: ${others.join(', ')}. Jeśli użytkownik mówi o innej instrukcji albo wczytana do sytuacji nie pasuje, zapytaj, który plik obowiązuje, zanim zmienisz pliki.`,
      );
    }
  }
  return notes;
}

/**
 * Picks the instruction file among `candidates` (following a pointer file one
 * step) and returns its block, or null. `readText(name)` resolves with the
 * file's text or null; `list` is the folder listing or null when unknown.
 */
export async function loadInstruction(candidates, readText, list) {
  const topLevel = list ? list.filter((f) => !f.path.includes('/')).map((f) => f.path) : null;
  for (const candidate of candidates) {
    const text = await readText(candidate);
    if (typeof text !== 'string') continue;
    if (usable(text)) return instructionsBlock(candidate, text, instructionNotes(candidates, list, candidate, null));
    const pointed = pointerTarget(text);
    if (!pointed) continue;
    const target = topLevel ? topLevel.find((n) => n.toLowerCase() === pointed.toLowerCase()) : pointed;
    if (!target || target.toLowerCase() === candidate.toLowerCase()) continue;
    const targetText = await readText(target);
    if (usable(targetText)) {
      return instructionsBlock(target, targetText, instructionNotes(candidates, list, target, candidate));
    }
  }
  return null;
}

const escapeAngles = (s) => s.replace(/</g, '&lt;').replace(/>/g, '&gt;');

/** The <pliki_folderu> index of the folder, or null for an empty folder. */
export function fileIndex(list) {
  if (!list || list.length === 0) return null;
  const lines = list.slice(0, INDEX_LINES).map((f) => `${escapeAngles(f.path)} (${f.size} B)`);
  if (list.length > INDEX_LINES) lines.push(`(+${list.length - INDEX_LINES} plików)`);
  return `<pliki_folderu liczba="${list.length}">\n${lines.join('\n')}\n</pliki_folderu>`;
}

/** Extra parts of a conversation's first user message. */
export async function firstMessageParts(store) {
  let list = null;
  try {
    list = await store.list();
  } catch {
    list = null;
  }
  const readText = async (name) => {
    try {
      const rec = await store.getFile(name);
      return rec && !rec.partial ? asText(rec.body) : null;
    } catch {
      return null;
    }
  };
  const parts = [];
  const block = await loadInstruction(instructionCandidates(list), readText, list);
  if (block) parts.push({ type: 'text', text: block });
  const index = fileIndex(list);
  if (index) parts.push({ type: 'text', text: index });
  return parts;
}
