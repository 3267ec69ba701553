// Signing in on the account page: the identity provider's user-password
// sign-in, sent with fetch to the first sign-in host (inside the application
// the desktop bridge carries it through the native gateway). The ID token is
// kept in local storage, where every page and the application read it.

// The site build fills in the build settings (settings/product.json).
const SETTINGS = /*@settings@*/ null;

export const TOKEN_KEY = 'farcourt_id_token';
const INITIATE_AUTH = 'AWSCognitoIdentityProviderService.InitiateAuth';

export const MESSAGES = Object.freeze({
  missing: 'Podaj adres e-mail i hasło.',
  wrongPassword: 'Nieprawidłowy adres e-mail lub hasło.',
  noNetwork: 'Brak dostępu do internetu. Spróbuj ponownie, gdy połączenie wróci.',
  unexpected: 'Serwer logowania odpowiedział w nieoczekiwany sposób. Spróbuj ponownie za chwilę.',
  notConfigured: 'Logowanie nie jest skonfigurowane w tej wersji strony.',
});

export function signInAddress(settings) {
  const first = settings && Array.isArray(settings.sign_in_hosts) ? settings.sign_in_hosts[0] : null;
  return first ? `https://${first}/` : null;
}

// The error type of an identity-provider answer, without the namespace
// prefix some endpoints put in front ("…#NotAuthorizedException").
function errorType(answer, response) {
  const raw = (answer && (answer.__type || answer.code)) || response.headers.get('x-amzn-errortype') || '';
  return String(raw).split('#').pop().split(':')[0];
}

// Resolves with { idToken } or { error: <Polish message> }; never rejects.
export async function signIn({ settings, username, password, fetchFn = (...a) => fetch(...a) }) {
  if (!username || !password) return { error: MESSAGES.missing };
  const address = signInAddress(settings);
  const clientId = settings && settings.cognito_client_id;
  if (!address || !clientId) return { error: MESSAGES.notConfigured };

  let response;
  try {
    response = await fetchFn(address, {
      method: 'POST',
      headers: {
        'Content-Type': 'application/x-amz-json-1.1',
        'X-Amz-Target': INITIATE_AUTH,
      },
      body: JSON.stringify({
        AuthFlow: 'USER_PASSWORD_AUTH',
        ClientId: clientId,
        AuthParameters: { USERNAME: username, PASSWORD: password },
      }),
    });
  } catch {
    return { error: MESSAGES.noNetwork };
  }

  let answer = null;
  try {
    answer = await response.json();
  } catch {
    answer = null;
  }
  if (response.ok) {
    const token = answer && answer.AuthenticationResult && answer.AuthenticationResult.IdToken;
    return typeof token === 'string' && token ? { idToken: token } : { error: MESSAGES.unexpected };
  }
  if (response.status === 503) return { error: MESSAGES.noNetwork };
  const type = errorType(answer, response);
  if (type === 'NotAuthorizedException' || type === 'UserNotFoundException') return { error: MESSAGES.wrongPassword };
  return { error: MESSAGES.unexpected };
}

// The e-mail and expiry of a stored token, or null when it is unreadable.
// Only for display: the signature is the back end's business.
export function tokenClaims(token) {
  if (typeof token !== 'string') return null;
  const payload = token.split('.')[1];
  if (!payload) return null;
  try {
    const b64 = payload.replace(/-/g, '+').replace(/_/g, '/');
    const text = atob(b64 + '='.repeat((4 - (b64.length % 4)) % 4));
    const bytes = Uint8Array.from(text, (c) => c.charCodeAt(0));
    const claims = JSON.parse(new TextDecoder().decode(bytes));
    if (!claims || typeof claims !== 'object') return null;
    return { email: typeof claims.email === 'string' ? claims.email : null, exp: Number(claims.exp) };
  } catch {
    return null;
  }
}

// Who is signed in now, from the stored token: { email } or null.
export function currentUser(storage, nowSeconds = Date.now() / 1000) {
  let token = null;
  try {
    token = storage.getItem(TOKEN_KEY);
  } catch {
    token = null;
  }
  const claims = tokenClaims(token);
  if (!claims || !(claims.exp > nowSeconds)) return null;
  return { email: claims.email };
}

// Tells the rest of the page (the status list) that the login changed, so
// it does not wait for its next periodic refresh.
export const SESSION_EVENT = 'vantel-sesja';

function announceSession() {
  document.dispatchEvent(new CustomEvent(SESSION_EVENT));
}

function start() {
  const section = document.getElementById('logowanie');
  const form = document.getElementById('logowanie-formularz');
  if (!section || !form) return;
  const error = document.getElementById('logowanie-blad');
  const signedIn = document.getElementById('logowanie-zalogowany');
  const who = document.getElementById('logowanie-kto');
  const signOut = document.getElementById('logowanie-wyloguj');
  const submit = form.querySelector('button[type="submit"]');

  const show = () => {
    const user = currentUser(window.localStorage);
    form.hidden = Boolean(user);
    signedIn.hidden = !user;
    // The chat card's hint to sign in first holds only while nobody is.
    for (const hint of document.querySelectorAll('[data-gdy-wylogowany]')) hint.hidden = Boolean(user);
    who.textContent = user ? user.email || 'użytkownik bez adresu e-mail' : '';
  };
  const showError = (text) => {
    error.textContent = text;
    error.hidden = !text;
  };

  form.addEventListener('submit', async (event) => {
    event.preventDefault();
    showError('');
    submit.disabled = true;
    const result = await signIn({
      settings: SETTINGS,
      username: form.elements.email.value.trim(),
      password: form.elements.haslo.value,
    });
    submit.disabled = false;
    if (result.error) {
      showError(result.error);
      return;
    }
    try {
      window.localStorage.setItem(TOKEN_KEY, result.idToken);
    } catch {
      showError('Nie udało się zapamiętać logowania w tej przeglądarce.');
      return;
    }
    form.reset();
    show();
    announceSession();
  });

  signOut.addEventListener('click', () => {
    try {
      window.localStorage.removeItem(TOKEN_KEY);
    } catch {
      // Nothing stored, nothing to remove.
    }
    show();
    announceSession();
  });

  // Another tab signing in or out.
  window.addEventListener('storage', (event) => {
    if (event.key === TOKEN_KEY || event.key === null) show();
  });
  show();
}

if (typeof document !== 'undefined') start();
