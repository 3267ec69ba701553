// The question before unsaved editor text would be dropped: save it, let it
// go, or stay where one is. Resolves with 'save', 'discard' or 'cancel';
// closing the dialog with Escape counts as 'cancel'.

export function askUnsaved(path, doc = document) {
  const dialog = doc.querySelector('[data-cz-unsaved-dialog]');
  if (!dialog || typeof dialog.showModal !== 'function') return Promise.resolve('cancel');
  dialog.querySelector('[data-cz-unsaved-text]').textContent =
    `Plik „${path}” ma niezapisane zmiany. Zapisać je przed przejściem dalej?`;
  return new Promise((resolve) => {
    const choose = (e) => {
      const btn = e.target.closest('[data-cz-unsaved-choice]');
      if (!btn) return;
      dialog.close(btn.dataset.czUnsavedChoice);
    };
    dialog.addEventListener('click', choose);
    dialog.addEventListener('close', () => {
      dialog.removeEventListener('click', choose);
      resolve(['save', 'discard'].includes(dialog.returnValue) ? dialog.returnValue : 'cancel');
    }, { once: true });
    dialog.returnValue = '';
    dialog.showModal();
    dialog.querySelector('[data-cz-unsaved-choice="save"]').focus();
  });
}
