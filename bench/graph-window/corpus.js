// The mention corpus of the diagram benchmarks, with no imports, so node and
// a page build the same folder: `n` paths laid out like an AI folder
// (assistants, skills, context, projects, notes) and for each a text of
// about `bytes` that mentions others by path, @assistant and /skill.
// `labelOf` is the diagram's own, passed in by the caller.

// Deterministic pseudo-random numbers, so every run measures the same folder.
export function generator(seed) {
  return (n) => {
    seed = (seed * 1103515245 + 12345) & 0x7fffffff;
    return seed % n;
  };
}

export const WORDS = ['zadanie', 'klient', 'spotkanie', 'plan', 'żółć', 'decyzja', 'projekt', 'wynik', 'termin', 'budżet',
  'ryzyko', 'zespół', 'notatka', 'pomysł', 'źródło', 'analiza', 'raport', 'cel', 'kontekst', 'asystent'];

export function graphPaths(n) {
  const paths = [];
  for (let i = 0; paths.length < n; i++) {
    const k = i % 10;
    if (k === 0) paths.push(`asystenci/asystent-${i}.md`);
    else if (k === 1) paths.push(`skille/umiejetnosc-${i}/SKILL.md`);
    else if (k === 2) paths.push(`kontekst/kontekst-${i}.md`);
    else if (k < 6) paths.push(`projekty/projekt-${i % 37}/notatka-${i}.md`);
    else paths.push(`notatki/${2020 + (i % 5)}/wpis-${i}.md`);
  }
  return paths;
}

function graphText(self, paths, rand, bytes, labelOf) {
  const parts = [`# Plik ${self}\n\n`];
  let size = parts[0].length;
  while (size < bytes) {
    let piece;
    const r = rand(40);
    if (r === 0) piece = ` ${paths[rand(paths.length)]} `;
    else if (r === 1) piece = ` @${labelOf(paths[rand(paths.length)]).replace(/^[@/]/, '')} `;
    else if (r === 2) piece = ` /umiejetnosc-${rand(paths.length)} `;
    else if (r === 3) piece = '\n';
    else piece = ' ' + WORDS[rand(WORDS.length)];
    parts.push(piece);
    size += piece.length;
  }
  return parts.join('');
}

export function graphCorpus(n, bytes, labelOf, rand = generator(12345)) {
  const paths = graphPaths(n);
  return { paths, texts: new Map(paths.map((p) => [p, graphText(p, paths, rand, bytes, labelOf)])) };
}
