// Long assistant answers of the shapes that cost a renderer the most, each
// repeated until it reaches `bytes`: prose (LF, and CRLF with code fences
// among the paragraphs), one tight list, one table, nested lists, code and
// math.
const SHAPES = {
  prose: (i) =>
    `${i % 12 === 0 ? `## Część ${i / 12 + 1}\n\n` : ''}Akapit ${i}: najpierw przeczytaj **kontekst/ja.md** i _notatki/pomysly.md_, ` +
    `potem zapisz wnioski w \`projekty/plan-${i}.md\`. Szczegóły są w [przewodniku](https://vantel.example/kursy/${i}) ` +
    'i w ~~starym~~ nowym planie; krótkie notatki codziennie dają więcej niż długie raz w tygodniu.\n\n',
  prose_crlf: (i) =>
    (`Akapit ${i}: najpierw przeczytaj **kontekst/ja.md**, potem zapisz wnioski w \`plan-${i}.md\`. ` +
      `Szczegóły są w [przewodniku](https://vantel.example/kursy/${i}).\n\n` +
      (i % 8 === 0 ? '```python\ndef krok(n):\n    return n + 1\n```\n\n' : '')).replace(/\n/g, '\r\n'),
  tight_list: (i) => `- punkt ${i}: **zebrać** pomysły z tygodnia i odrzucić \`powtórzenia\` ([więcej](https://vantel.example/${i}))\n`,
  table: (i) => (i === 0 ? '| Nr | Dzień | Zadanie | Czas | Uwagi |\n|---:|---|---|--:|---|\n' : '') + `| ${i} | pon | czytanie **rozdziału** ${i} | 20 min | \`notatki/${i}.md\` |\n`,
  nested_lists: (i) => `${i + 1}. Krok ${i}: porządek w notatkach\n   - zebrać pomysły\n     - tylko te z datą\n     - [x] folder gotowy\n   - odrzucić powtórzenia\n`,
  code: (i) =>
    `Plik ${i}:\n\n\`\`\`${['python', 'js', 'bash'][i % 3]}\n` +
    Array.from({ length: 30 }, (_, j) => `def krok_${i}_${j}(dni):\n    return [d + ${j} for d in dni if d % 2 == 0]  # komentarz\n`).join('') +
    '```\n\n',
  math: (i) =>
    `Wzór ${i}: gdy $a_${i} = \\frac{${i}}{n+1}$ oraz $\\sum_{k=1}^{n} k^2 = \\frac{n(n+1)(2n+1)}{6}$, to\n\n` +
    `$$\n\\int_0^{${i}} x^2\\,dx = \\frac{${i}^3}{3}\n$$\n\n`,
};

export const SHAPE_NAMES = Object.keys(SHAPES);

export function answer(shape, bytes) {
  const unit = SHAPES[shape];
  const parts = [];
  let size = 0;
  const enc = new TextEncoder();
  for (let i = 0; size < bytes; i++) {
    const part = unit(i);
    parts.push(part);
    size += enc.encode(part).length;
  }
  return parts.join('');
}

// The text cut into `count` pieces of about the same length.
export function pieces(text, count) {
  const out = [];
  for (let i = 0; i < count; i++) out.push(text.slice(Math.floor((i * text.length) / count), Math.floor(((i + 1) * text.length) / count)));
  return out;
}
