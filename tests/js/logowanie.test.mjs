// The account page's sign-in call and how each answer becomes what the user
// reads, with a stand-in fetch; the whole road through the application is in
// tests/e2e/bridge.test.mjs.
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { test } from 'node:test';

import { currentUser, MESSAGES, signIn, TOKEN_KEY, tokenClaims } from '../../site/assets/logowanie.js';

const settings = JSON.parse(readFileSync(new URL('../../settings/product.json', import.meta.url), 'utf8'));

const answer = (status, body, headers = {}) => async () =>
  new Response(typeof body === 'string' ? body : JSON.stringify(body), { status, headers });

const b64url = (v) => Buffer.from(JSON.stringify(v)).toString('base64url');
const token = (claims) => `${b64url({ alg: 'none' })}.${b64url(claims)}.`;

test('the call: first sign-in host, identity-provider headers, user-password flow', async () => {
  let seen;
  const result = await signIn({
    settings,
    username: 'anna@vantel.example',
    password: 'sekret',
    fetchFn: async (url, init) => {
      seen = { url, init };
      return new Response(JSON.stringify({ AuthenticationResult: { IdToken: 'a.b.c' } }), { status: 200 });
    },
  });
  assert.deepEqual(result, { idToken: 'a.b.c' });
  assert.equal(seen.url, `https://${settings.sign_in_hosts[0]}/`);
  assert.equal(seen.init.method, 'POST');
  assert.deepEqual(seen.init.headers, {
    'Content-Type': 'application/x-amz-json-1.1',
    'X-Amz-Target': 'AWSCognitoIdentityProviderService.InitiateAuth',
  });
  assert.deepEqual(JSON.parse(seen.init.body), {
    AuthFlow: 'USER_PASSWORD_AUTH',
    ClientId: settings.cognito_client_id,
    AuthParameters: { USERNAME: 'anna@vantel.example', PASSWORD: 'sekret' },
  });
});

test('each kind of answer gives its message', async () => {
  const cases = [
    ['wrong password', answer(400, { __type: 'NotAuthorizedException', message: 'Incorrect username or password.' }), MESSAGES.wrongPassword],
    ['namespaced type', answer(400, { __type: 'com.amazonaws.cognito#NotAuthorizedException' }), MESSAGES.wrongPassword],
    ['type only in the header', answer(400, '', { 'x-amzn-errortype': 'NotAuthorizedException:http://internal' }), MESSAGES.wrongPassword],
    ['gateway offline', answer(503, { error: 'brak_internetu', message: 'Brak dostępu do internetu.' }), MESSAGES.noNetwork],
    ['fetch fails', async () => { throw new TypeError('Failed to fetch'); }, MESSAGES.noNetwork],
    ['blocked host', answer(403, { error: 'adres_zablokowany' }), MESSAGES.unexpected],
    ['server error', answer(500, 'oops'), MESSAGES.unexpected],
    ['challenge instead of tokens', answer(200, { ChallengeName: 'NEW_PASSWORD_REQUIRED', Session: 'x' }), MESSAGES.unexpected],
    ['not JSON', answer(200, '<html>'), MESSAGES.unexpected],
  ];
  for (const [what, fetchFn, message] of cases) {
    assert.deepEqual(await signIn({ settings, username: 'a', password: 'b', fetchFn }), { error: message }, what);
  }
  let called = false;
  const empty = await signIn({ settings, username: '', password: 'b', fetchFn: async () => { called = true; } });
  assert.deepEqual(empty, { error: MESSAGES.missing });
  assert.equal(called, false);
});

test('who is signed in comes from the stored token and its expiry', () => {
  const now = 1_800_000_000;
  const store = (value) => ({ getItem: (k) => (k === TOKEN_KEY ? value : null) });
  assert.deepEqual(currentUser(store(token({ email: 'zoé@vantel.example', exp: now + 60 })), now), { email: 'zoé@vantel.example' });
  assert.equal(currentUser(store(token({ email: 'x@vantel.example', exp: now })), now), null);
  assert.equal(currentUser(store(null), now), null);
  assert.equal(currentUser(store('nie-token'), now), null);
  assert.deepEqual(tokenClaims(token({ exp: now })), { email: null, exp: now });
  assert.equal(currentUser({ getItem: () => { throw new Error('zablokowane'); } }, now), null);
});
