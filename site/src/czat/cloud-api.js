// The chat page's client of the cloud chat API: bearer authorisation from the
// stored identity token, the error form every view understands
// ({message, code, status}) and silent retries of reads. Inside the desktop
// application the bridge carries these calls through the native gateway.

import { RequestError } from './errors.js';
import { dropAllAnswers } from './account-answers.js';

// The site build replaces the next line with the product settings.
const SETTINGS = /*@settings@*/ null;

export const settings = SETTINGS || {};
export const TOKEN_KEY = 'farcourt_id_token';
export const LOGIN_PAGE = '/konto/';

const READ_RETRIES = [400, 1200];

export function chatApiBase() {
  return String(settings.chat_api_base || '').replace(/\/+$/, '');
}

export function chatStepBase() {
  return String(settings.chat_step_base || '').replace(/\/+$/, '');
}

export function storedToken() {
  try {
    return localStorage.getItem(TOKEN_KEY);
  } catch {
    return null;
  }
}

export function authHeader() {
  const token = storedToken();
  return token ? `Bearer ${token}` : '';
}

// The session has ended: forget the token and let the user sign in again.
export function onUnauthorized() {
  try {
    localStorage.removeItem(TOKEN_KEY);
  } catch {
    // Nothing stored.
  }
  dropAllAnswers().finally(() => location.assign(LOGIN_PAGE));
}

export function apiError(message, code, status, extra = {}) {
  const err = new RequestError(code, status, message);
  Object.assign(err, extra);
  return err;
}

async function errorFromResponse(res) {
  let body = {};
  try {
    const parsed = JSON.parse(await res.text());
    if (parsed && typeof parsed === 'object') body = parsed;
  } catch {
    // Not JSON: the status alone tells.
  }
  return apiError(
    typeof body.message === 'string' && body.message ? body.message : `Błąd czatu (${res.status}). Spróbuj ponownie.`,
    typeof body.error === 'string' && body.error ? body.error : 'blad',
    res.status,
    { action: body.action, url: body.url },
  );
}

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const retryable = (status) => status === 0 || status === 429 || status >= 500;

function request(method, path, body) {
  const headers = { Authorization: authHeader() };
  const init = { method, headers };
  if (body !== undefined && method !== 'GET' && method !== 'HEAD') {
    headers['Content-Type'] = 'application/json';
    init.body = JSON.stringify(body);
  }
  return fetch(chatApiBase() + path, init);
}

// One call to the cloud chat API. Reads are retried quietly after a network
// failure or a server-side error; writes never are, since a repeat could
// apply them twice.
export async function cloudApi(method, path, body) {
  const attempts = method === 'GET' ? READ_RETRIES.length + 1 : 1;
  let lastError = null;
  for (let i = 0; i < attempts; i++) {
    if (i > 0) await sleep(READ_RETRIES[i - 1]);
    let res;
    try {
      res = await request(method, path, body);
    } catch (err) {
      lastError = apiError('Brak połączenia z czatem. Spróbuj ponownie.', 'siec', 0, { cause: err });
      continue;
    }
    if (res.status === 401) {
      onUnauthorized();
      throw await errorFromResponse(res);
    }
    if (!res.ok) {
      lastError = await errorFromResponse(res);
      // The application already knows it is offline: asking again at once
      // only delays the page, and the connection's return is announced.
      if (lastError.code === 'brak_internetu') throw lastError;
      if (retryable(res.status)) continue;
      throw lastError;
    }
    const text = await res.text();
    if (!text) return {};
    try {
      return JSON.parse(text);
    } catch {
      throw apiError('Niezrozumiała odpowiedź czatu.', 'blad', res.status);
    }
  }
  throw lastError;
}

// A turn in the cloud mode: the same NDJSON stream the on-computer mode
// produces in the page.
export async function cloudTurn(body, signal) {
  const res = await fetch(`${chatApiBase()}/turn`, {
    method: 'POST',
    headers: { Authorization: authHeader(), 'Content-Type': 'application/json' },
    body: JSON.stringify(body),
    signal,
  });
  if (res.status === 401) onUnauthorized();
  if (!res.ok) throw await errorFromResponse(res);
  return res;
}

// Raw bytes from the cloud API (the ZIP copy of the folder).
export async function cloudDownload(path) {
  const res = await fetch(chatApiBase() + path, { headers: { Authorization: authHeader() } });
  if (res.status === 401) onUnauthorized();
  if (!res.ok) throw await errorFromResponse(res);
  return res.blob();
}
