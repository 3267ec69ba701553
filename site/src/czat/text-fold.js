// How the chat's filters and searches compare text: case and Polish
// diacritics folded, so "zolc" finds "Żółć" (ł has no decomposition of its
// own). One rule for the file tree, the diagram, the conversation list and
// the search over conversations.
export function foldText(text) {
  return String(text ?? '')
    .toLowerCase()
    .normalize('NFD')
    .replace(/[\u0300-\u036f]/g, '')
    .replace(/ł/g, 'l');
}
