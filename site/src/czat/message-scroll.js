// The message view follows the end of the conversation until the user
// scrolls up, and again once they scroll back down. A scroll event may come
// only after the next streamed piece, so the position left by the last
// automatic scroll tells too: above it and away from the end means the user
// moved up. "Przejdź do najnowszej" shows while the end is out of sight.

export function createScrollFollower(root) {
  const nearBottom = () => root.scrollHeight - root.scrollTop - root.clientHeight < 40;
  let stick = true;
  let autoTop = 0;
  const jump = root.parentElement?.querySelector('[data-cz-jump]');
  const showJump = () => {
    if (jump) jump.hidden = nearBottom();
  };
  root.addEventListener(
    'scroll',
    () => {
      stick = nearBottom();
      showJump();
    },
    { passive: true },
  );
  const toEnd = () => {
    stick = true;
    root.scrollTop = root.scrollHeight;
    autoTop = root.scrollTop;
    if (jump) jump.hidden = true;
  };
  const follow = () => {
    if (root.scrollTop < autoTop - 2 && !nearBottom()) stick = false;
    if (stick) toEnd();
    else showJump();
  };
  jump?.addEventListener('click', toEnd);
  return { toEnd, follow };
}
