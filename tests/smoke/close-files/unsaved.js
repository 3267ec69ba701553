// A page holding unsaved text, as the chat's editor does: it asks before
// being left, once the user has typed into it.
let typed = false;
addEventListener('input', () => {
  if (!typed) console.log('UNSAVED typed');
  typed = true;
});
addEventListener('beforeunload', (e) => {
  if (!typed) return;
  console.log('UNSAVED asked');
  e.preventDefault();
  e.returnValue = '';
});
