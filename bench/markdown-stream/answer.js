// A long assistant answer of the kinds models write: headings, paragraphs
// with emphasis, links and inline code, lists, task lists, tables and fenced
// code, repeated until it reaches `bytes`.
export function longAnswer(bytes) {
  const sections = [];
  let size = 0;
  for (let i = 1; size < bytes; i++) {
    const part = [
      `## Krok ${i}: porządek w notatkach\n\n`,
      `Najpierw przeczytaj **kontekst/ja.md** i _notatki/pomysly.md_, potem zapisz wnioski w \`projekty/plan-${i}.md\`. `,
      `Szczegóły są w [przewodniku](https://vantel.example/kursy/${i}) i w ~~starym~~ nowym planie.\n\n`,
      `- zebrać pomysły z tygodnia ${i}\n- odrzucić powtórzenia\n  - zostawić tylko te z datą\n- [x] folder gotowy\n- [ ] cele na miesiąc\n\n`,
      `| Dzień | Zadanie | Czas |\n|---|---|--:|\n| pon | czytanie | 20 min |\n| wt | notatki | 15 min |\n| śr | rozmowa z asystentem | 30 min |\n\n`,
      '```python\n',
      `def plan_${i}(dni):\n    for d in dni:\n        print(f"dzień {d}: krok ${i}")\n\n    return len(dni)\n`,
      '```\n\n',
      `> Wskazówka ${i}: krótkie notatki codziennie dają więcej niż długie raz w tygodniu.\n\n`,
    ].join('');
    sections.push(part);
    size += new TextEncoder().encode(part).length;
  }
  return sections.join('');
}

// The text cut into `count` pieces of about the same length.
export function pieces(text, count) {
  const out = [];
  for (let i = 0; i < count; i++) out.push(text.slice(Math.floor((i * text.length) / count), Math.floor(((i + 1) * text.length) / count)));
  return out;
}
