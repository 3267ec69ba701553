// The account page: shows what the application reports about itself
// (connection, login, cached answers). In an ordinary browser there is no
// host object and the page keeps its note instead.

const REFRESH_MS = 30_000;

const dateFormat = new Intl.DateTimeFormat('pl-PL', { dateStyle: 'medium', timeStyle: 'medium' });

function formatTime(seconds) {
  return dateFormat.format(new Date(seconds * 1000));
}

// The rows of the status list for one status report: [label, text, tone],
// tone being 'tak', 'nie' or ''.
export function statusRows(status) {
  const rows = [];
  rows.push(['Połączenie', status.online ? 'online' : 'offline', status.online ? 'tak' : 'nie']);
  rows.push(['Ostatnie sprawdzenie',
    status.checked_at > 0 ? formatTime(status.checked_at) : 'jeszcze nie sprawdzono', '']);
  rows.push(['Zalogowany', status.logged_in ? 'tak' : 'nie', status.logged_in ? 'tak' : 'nie']);
  if (status.logged_in && status.email) rows.push(['E-mail', status.email, '']);
  rows.push(['Zapisane odpowiedzi', String(status.cache_entries ?? 0), '']);
  rows.push(['Ostatnie pobranie', status.last_fetch == null ? 'brak' : formatTime(status.last_fetch), '']);
  return rows;
}

function render(list, status) {
  const items = [];
  for (const [label, text, tone] of statusRows(status)) {
    const dt = document.createElement('dt');
    dt.textContent = label;
    const dd = document.createElement('dd');
    dd.textContent = text;
    if (tone) dd.className = tone;
    items.push(dt, dd);
  }
  list.replaceChildren(...items);
  list.hidden = false;
}

function start() {
  const core = window.__HOST__?.core;
  if (!core) return;
  const list = document.getElementById('stan-lista');
  const note = document.getElementById('stan-uwaga');
  let last = null;

  const refresh = async () => {
    try {
      last = await core.invoke('app_status');
      render(list, last);
      note.hidden = true;
    } catch (err) {
      note.textContent = `Nie udało się odczytać stanu aplikacji: ${err}`;
      note.hidden = false;
    }
  };

  refresh();
  setInterval(refresh, REFRESH_MS);
  // Signing in or out on this page shows at once. The bridge hands the new
  // token over too, but its call and the status call may be answered in
  // either order; handing it over here first puts them in order.
  document.addEventListener('vantel-sesja', async () => {
    let token = null;
    try {
      token = window.localStorage.getItem('farcourt_id_token');
    } catch {
      token = null;
    }
    await core.invoke('session_update', { token }).catch(() => {});
    refresh();
  });
  window.__HOST__.event?.listen('net-status', (event) => {
    if (!last || !event?.payload) return;
    last = { ...last, online: event.payload.online, checked_at: event.payload.checked_at };
    render(list, last);
  });
}

if (typeof document !== 'undefined') start();
