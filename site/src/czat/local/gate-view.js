// The folder bar and the gate's texts of the on-computer mode, as nodes for
// the connection to place.

export function element(doc, tag, text, cls) {
  const node = doc.createElement(tag);
  if (text != null) node.textContent = text;
  if (cls) node.className = cls;
  return node;
}

// The bar naming the folder (or asking for one), its button and the page's
// extra actions.
// `lost`: the connected folder has gone from the disk since.
export function barRow(doc, { ready, lost, name, onPick, extraActions }) {
  const row = element(doc, 'div', null, 'cz-sync-row');
  let text = 'Wskaż folder na komputerze, w którym czat ma pracować.';
  if (ready) text = `Pliki i rozmowy: folder „${name}” na tym komputerze. Nic z niego nie zostaje w chmurze vantel.`;
  else if (lost) text = `Folderu „${name}” teraz nie widać: mógł zostać przeniesiony albo dysk jest odłączony.`;
  row.append(element(doc, 'span', text));
  const btn = element(doc, 'button', ready ? 'Zmień folder' : 'Wskaż folder', 'cz-link-btn');
  btn.type = 'button';
  btn.addEventListener('click', onPick);
  row.append(btn);
  for (const action of extraActions || []) {
    const extra = element(doc, 'button', action.label, 'cz-link-btn');
    extra.type = 'button';
    extra.addEventListener('click', () => (action.run || action.onClick)?.());
    row.append(extra);
  }
  return row;
}

// The gate's paragraphs: asking for a folder (`connect`) or for the
// remembered one again (`resume`, with a button for another folder).
// `inDesktop` also stands for a folder known to be gone: then the text says
// the folder is not seen, not that permission is asked.
export function gateText(doc, { mode, name, inDesktop, onPickOther }) {
  const out = [];
  if (mode === 'resume') {
    out.push(
      element(
        doc,
        'p',
        inDesktop
          ? `Twoje pliki i rozmowy są w folderze „${name}” na tym komputerze, ale aplikacja go teraz nie widzi: mógł zostać przeniesiony albo dysk jest odłączony. Podłącz go i spróbuj ponownie albo wskaż inny folder.`
          : `Twoje pliki i rozmowy są w folderze „${name}” na tym komputerze. Przeglądarka prosi o zgodę na odczyt i zapis w tym folderze.`,
      ),
    );
    const other = element(doc, 'button', 'Wskaż inny folder', 'cz-link-btn');
    other.type = 'button';
    other.addEventListener('click', onPickOther);
    out.push(other);
  } else {
    out.push(
      element(
        doc,
        'p',
        'Twoje pliki i rozmowy zostają na Twoim komputerze, nie w chmurze vantel. Wskaż swój folder AI albo pusty folder (wtedy wgram do niego szablon folderu AI).',
      ),
      element(
        doc,
        'p',
        'Asystent czyta i zapisuje pliki tekstowe w tym folderze, a rozmowy trzyma w ukrytym podfolderze .vantel. ' +
          (inDesktop
            ? 'Działa, gdy czat w aplikacji vantel jest otwarty.'
            : 'Działa w Chrome i Edge na komputerze, gdy czat jest otwarty.') +
          ' Kopię folderu zrób samodzielnie, np. trzymając go na Dysku Google.',
        'cz-muted cz-small',
      ),
    );
  }
  return out;
}
