// File names as the user should read them. A name may hold characters that
// change how the text around them is shown instead of standing for
// themselves: direction overrides and isolates (a name "raport\u202Edm.exe"
// would read "raportexe.md"), marks and control characters. Those are shown
// as their code ("⟨U+202E⟩"), so what is on screen is what is on the disk.

const INVISIBLE = /[\u0000-\u001f\u007f-\u009f\u061c\u200e\u200f\u202a-\u202e\u2066-\u2069]/g;

export function visibleText(text) {
  return String(text ?? '').replace(
    INVISIBLE,
    (c) => `⟨U+${c.charCodeAt(0).toString(16).toUpperCase().padStart(4, '0')}⟩`,
  );
}

// At most `units` characters (whole code points, so a surrogate pair is
// never cut in half), the cut marked with "…" at the end, or at the start
// for a path, whose end tells most.
export function clipText(text, units, { fromStart = false } = {}) {
  const chars = Array.from(String(text ?? ''));
  if (chars.length <= units) return chars.join('');
  if (units < 2) return '…';
  return fromStart ? '…' + chars.slice(chars.length - units + 1).join('') : chars.slice(0, units - 1).join('') + '…';
}
