// Whether the platform can be reached, as the page sees it: inside the
// application the bridge's view of the native connectivity monitor (fed by
// `net-status`), in a browser the browser's own online flag. The chat needs
// the internet only for the model and the account; everything in the folder
// works without it.

export const NET_TEXTS = Object.freeze({
  firstConnection:
    'Pierwsze połączenie z czatem wymaga internetu: bez niego czat nie zna jeszcze Twojego konta. Połącz się z internetem, a czat uruchomi się sam.',
  sendOffline:
    'Asystent potrzebuje internetu, a teraz go nie ma. Wiadomość zostaje w polu; wyślesz ją, gdy połączenie wróci.',
});

// How long a start with a kept account answer waits for the fresh one
// before it goes on from the kept one (a network that swallows requests
// answers nothing for as long as the connection time-out).
export const FRESH_GRACE_MS = 1500;

export function isOnline() {
  const desktop = globalThis.window?.VantelDesktop;
  if (desktop?.status) return desktop.status().online !== false;
  return globalThis.navigator?.onLine !== false;
}

// The same, once the application has said where it stands (its first
// status report after the page loaded).
export async function knownOnline() {
  const desktop = globalThis.window?.VantelDesktop;
  if (desktop?.statusKnown) {
    try {
      return (await desktop.statusKnown()).online !== false;
    } catch {
      return isOnline();
    }
  }
  return isOnline();
}

// Calls `back()` when the connection returns and `lost()` when it goes.
export function watchOnline({ back, lost }) {
  const host = globalThis.window?.__HOST__;
  try {
    host?.event?.listen?.('net-status', (event) => {
      if (event?.payload?.online) back?.();
      else lost?.();
    });
  } catch {
    // No events: the browser's own signals below still arrive.
  }
  globalThis.window?.addEventListener?.('online', () => back?.());
  globalThis.window?.addEventListener?.('offline', () => {
    if (!isOnline()) lost?.();
  });
}

// A failure that says the platform could not be reached, as opposed to an
// answer it gave.
export function isNetworkFailure(err) {
  const code = err?.code;
  return err?.status === 0 || code === 'siec' || code === 'brak_internetu' || code === 'blad_polaczenia';
}
