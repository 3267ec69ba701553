// The questions asked before work in progress would be dropped: unsaved
// editor text (save it, let it go, or stay where one is) and a running
// answer (stop it and go on, or stay). Closing a dialog with Escape always
// counts as staying.

function ask(dialog, choices, focusChoice) {
  if (!dialog || typeof dialog.showModal !== 'function') return Promise.resolve('cancel');
  return new Promise((resolve) => {
    const choose = (e) => {
      const btn = e.target.closest('[data-cz-choice]');
      if (!btn) return;
      // The second click of a double click lands on whatever is under the
      // pointer once the dialog is gone; it must not act there.
      e.preventDefault();
      dialog.close(btn.dataset.czChoice);
    };
    dialog.addEventListener('click', choose);
    dialog.addEventListener(
      'close',
      () => {
        dialog.removeEventListener('click', choose);
        resolve(choices.includes(dialog.returnValue) ? dialog.returnValue : 'cancel');
      },
      { once: true },
    );
    dialog.returnValue = '';
    dialog.showModal();
    dialog.querySelector(`[data-cz-choice="${focusChoice}"]`)?.focus();
  });
}

// Resolves with 'save', 'discard' or 'cancel'.
export function askUnsaved(path, doc = document) {
  const dialog = doc.querySelector('[data-cz-unsaved-dialog]');
  const text = dialog?.querySelector('[data-cz-unsaved-text]');
  if (text) text.textContent = `Plik „${path}” ma niezapisane zmiany. Zapisać je przed przejściem dalej?`;
  return ask(dialog, ['save', 'discard'], 'save');
}

// Resolves with 'stop' or 'cancel'. Staying is the default: the focus starts
// on it, so a stray Return keeps the answer running.
export function askStopTurn(doc = document) {
  return ask(doc.querySelector('[data-cz-stop-dialog]'), ['stop'], 'cancel');
}
