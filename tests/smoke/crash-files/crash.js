// Counts its loads (the web process's storage survives a crash of it) and
// reports the window's notice once the bridge shows one.
const n = Number(localStorage.getItem("loads") || 0) + 1;
localStorage.setItem('loads', String(n));
console.log(`CRASH loaded ${n}`);
const seen = setInterval(() => {
  const toast = document.getElementById('vt-desktop-toast');
  if (toast && !toast.hidden && toast.textContent) {
    console.log(`CRASH notice ${toast.textContent}`);
    clearInterval(seen);
  }
}, 100);
