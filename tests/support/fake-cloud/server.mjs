// A fake of the platform's cloud back end for end-to-end tests: one HTTPS
// server on loopback that answers for every allow-listed host (the harness
// points those names at it with connect_to and trusts its CA with ca_file).
//
// Built in:
//   POST /  (X-Amz-Target ...InitiateAuth)  the identity provider's
//           user-password sign-in; issues an unsigned three-part ID token
//   HEAD|GET /                     the site root the connectivity monitor probes
//   GET  /stream?id=NAME           a body written piece by piece on command:
//                                  `const s = await cloud.stream('NAME'); s.write('a'); s.end()`
//   GET  /not-modified             304 with no body
//   ANY  /echo                     the request's method, headers and body as JSON
//
// Scenarios add routes: a scenario is a function (cloud) => undo? that calls
// cloud.route(...). Later suites put theirs (the chat services /me,
// /me/settings, /template, /step) beside this file and pass them as
// startFakeCloud({ scenarios: [chatScenario] }) or call cloud.use(chatScenario).
import { once } from 'node:events';
import { readFileSync } from 'node:fs';
import https from 'node:https';
import net from 'node:net';

import { makeTestCertificates, readProductSettings } from './certs.mjs';

export const TEST_USER = Object.freeze({ username: 'anna@vantel.example', password: 'Tajne-haslo-1', email: 'anna@vantel.example' });

const AMZ_JSON = 'application/x-amz-json-1.1';
const INITIATE_AUTH = 'AWSCognitoIdentityProviderService.InitiateAuth';

export function base64url(data) {
  return Buffer.from(data).toString('base64').replace(/=+$/, '').replace(/\+/g, '-').replace(/\//g, '_');
}

// An unsigned token of the usual three-part form; only its payload matters
// to the application.
export function issueIdToken({ email, exp = Math.floor(Date.now() / 1000) + 3600, extra = {} } = {}) {
  const header = base64url(JSON.stringify({ alg: 'none', typ: 'JWT' }));
  const claims = { sub: 'test-user-1', token_use: 'id', ...(email !== undefined ? { email } : {}), exp, ...extra };
  return `${header}.${base64url(JSON.stringify(claims))}.`;
}

export function sendJson(res, status, value, headers = {}) {
  const body = Buffer.from(JSON.stringify(value));
  res.writeHead(status, { 'content-type': 'application/json', 'content-length': body.length, ...headers });
  res.end(body);
}

export async function readBody(req) {
  const parts = [];
  for await (const part of req) parts.push(part);
  return Buffer.concat(parts);
}

function amzError(res, status, type, message) {
  sendJson(res, status, { __type: type, message }, { 'content-type': AMZ_JSON, 'x-amzn-errortype': type });
}

// A body the test writes piece by piece.
function makeStreamControl() {
  let res = null;
  let resolveAttached;
  const attached = new Promise((r) => {
    resolveAttached = r;
  });
  const control = {
    attached,
    closed: null,
    write(piece) {
      res.write(piece);
    },
    end(piece) {
      res.end(piece);
    },
    attach(r) {
      res = r;
      control.closed = once(r, 'close').then(() => undefined);
      resolveAttached(control);
    },
  };
  return control;
}

function builtInRoutes(cloud, streamFor) {
  cloud.route({ method: 'POST', path: '/' }, async (req, res) => {
    if (req.headers['x-amz-target'] !== INITIATE_AUTH) {
      return amzError(res, 400, 'UnknownOperationException', 'Unknown operation');
    }
    const raw = await readBody(req);
    let call;
    try {
      call = JSON.parse(raw.toString('utf8'));
    } catch {
      return amzError(res, 400, 'SerializationException', 'Malformed request body');
    }
    if (call.AuthFlow !== 'USER_PASSWORD_AUTH') {
      return amzError(res, 400, 'InvalidParameterException', 'Unsupported auth flow');
    }
    if (call.ClientId !== cloud.clientId) {
      return amzError(res, 400, 'ResourceNotFoundException', 'User pool client does not exist.');
    }
    const params = call.AuthParameters || {};
    const user = cloud.users.get(params.USERNAME);
    if (!user || user.password !== params.PASSWORD) {
      return amzError(res, 400, 'NotAuthorizedException', 'Incorrect username or password.');
    }
    const idToken = issueIdToken({ email: user.email, extra: user.sub ? { sub: user.sub } : {} });
    sendJson(res, 200, {
      AuthenticationResult: {
        AccessToken: issueIdToken({ extra: { token_use: 'access' } }),
        ExpiresIn: 3600,
        IdToken: idToken,
        RefreshToken: 'test-refresh-token',
        TokenType: 'Bearer',
      },
      ChallengeParameters: {},
    }, { 'content-type': AMZ_JSON });
  });

  cloud.route({ method: ['HEAD', 'GET'], path: '/' }, (req, res) => {
    res.writeHead(200, { 'content-type': 'text/plain; charset=utf-8', 'content-length': 2 });
    res.end(req.method === 'HEAD' ? undefined : 'ok');
  });

  cloud.route({ method: 'GET', path: '/stream' }, (req, res, { url }) => {
    const id = url.searchParams.get('id') || '';
    res.writeHead(200, { 'content-type': 'text/plain; charset=utf-8', 'cache-control': 'no-store' });
    res.flushHeaders();
    streamFor(id).attach(res);
  });

  cloud.route({ method: 'GET', path: '/not-modified' }, (req, res) => {
    res.writeHead(304, { etag: '"v1"' });
    res.end();
  });

  cloud.route({ path: '/echo' }, async (req, res, { url }) => {
    const body = await readBody(req);
    const headers = [];
    for (let i = 0; i < req.rawHeaders.length; i += 2) {
      headers.push([req.rawHeaders[i].toLowerCase(), req.rawHeaders[i + 1]]);
    }
    sendJson(res, 200, {
      method: req.method,
      host: req.headers.host,
      path: url.pathname + url.search,
      headers,
      body: body.toString('utf8'),
      body_length: body.length,
    });
  });
}

const methodMatches = (want, got) => want === undefined || (Array.isArray(want) ? want.includes(got) : want === got);

// Starts the server. `port` 0 picks a free one. Returns the cloud object:
// { port, caFile, certs, connectTo, url(host, path), users, requests,
//   route(), use(), stream(id), goOffline(), blackHole(), goOnline(), close() }.
export async function startFakeCloud({ port = 0, settings = readProductSettings(), scenarios = [], certs } = {}) {
  const own = certs || makeTestCertificates();
  const routes = [];
  const streams = new Map();
  const sockets = new Set();
  const held = new Set();
  let hole = null;

  const cloud = {
    port: 0,
    caFile: own.caFile,
    certs: own,
    settings,
    clientId: settings.cognito_client_id,
    users: new Map([[TEST_USER.username, { ...TEST_USER }]]),
    // Every request as received: { method, host, path, headers }.
    requests: [],

    // Adds a route; the newest matching route wins, so a scenario can
    // replace a built-in answer. `host` (optional) is compared in lower case.
    route({ method, path, host }, handler) {
      const entry = { method, path, host: host && host.toLowerCase(), handler };
      routes.unshift(entry);
      return () => {
        const i = routes.indexOf(entry);
        if (i >= 0) routes.splice(i, 1);
      };
    },
    use(scenario) {
      const undo = scenario(cloud);
      return typeof undo === 'function' ? undo : () => {};
    },
    // The control of the /stream answer with this id, made on first use, so
    // a test may ask for it before or after the request arrives.
    stream(id) {
      return streamFor(id).attached;
    },
    url(hostName, path = '/') {
      return `https://${hostName}${path}`;
    },
    // Drops the listener and every open connection: the application then
    // sees refused connections, as when the network is gone.
    async goOffline() {
      await new Promise((r) => server.close(() => r()));
      for (const s of sockets) s.destroy();
    },
    // A network that swallows everything: connections are accepted and
    // never answered, so a caller learns only from its own time-out.
    async blackHole() {
      await cloud.goOffline();
      hole = net.createServer((s) => {
        held.add(s);
        s.on('error', () => {});
        s.on('close', () => held.delete(s));
      });
      hole.listen(cloud.port, '127.0.0.1');
      await once(hole, 'listening');
    },
    async goOnline() {
      if (hole) {
        // A server's close waits for its connections: the held ones first.
        const closed = new Promise((r) => hole.close(() => r()));
        for (const s of held) s.destroy();
        await closed;
        hole = null;
      }
      server.listen(cloud.port, '127.0.0.1');
      await once(server, 'listening');
    },
    async close() {
      if (hole) await cloud.goOnline();
      if (server.listening) await new Promise((r) => server.close(() => r()));
      for (const s of sockets) s.destroy();
      if (!certs) own.cleanup();
    },
  };
  const streamFor = (id) => {
    if (!streams.has(id)) streams.set(id, makeStreamControl());
    return streams.get(id);
  };

  const server = https.createServer({
    key: readFileSync(own.keyFile),
    cert: readFileSync(own.certFile),
  }, async (req, res) => {
    const hostName = String(req.headers.host || '').replace(/:\d+$/, '').toLowerCase();
    const url = new URL(req.url, `https://${hostName || 'localhost'}`);
    cloud.requests.push({ method: req.method, host: hostName, path: url.pathname + url.search, headers: { ...req.headers } });
    const route = routes.find((r) => methodMatches(r.method, req.method) && r.path === url.pathname &&
      (!r.host || r.host === hostName));
    try {
      if (!route) return sendJson(res, 404, { error: 'nie_ma', message: `Fake cloud: no route for ${req.method} ${url.pathname}` });
      await route.handler(req, res, { url, host: hostName, cloud });
    } catch (err) {
      if (!res.headersSent) sendJson(res, 500, { error: 'blad', message: String(err && err.stack || err) });
      else res.destroy();
    }
  });
  server.on('connection', (s) => {
    sockets.add(s);
    s.on('close', () => sockets.delete(s));
  });

  builtInRoutes(cloud, streamFor);
  for (const scenario of scenarios) cloud.use(scenario);

  server.listen(port, '127.0.0.1');
  await once(server, 'listening');
  cloud.port = server.address().port;
  // Every allowed name and the site lead to this server; the last, empty
  // entry catches wildcard hosts (API Gateway, function URLs).
  cloud.connectTo = [
    ...new Set([
      ...own.names.filter((n) => !n.startsWith('*') && n !== 'localhost'),
    ]),
  ].map((n) => `${n}:443:127.0.0.1:${cloud.port}`).concat([`::127.0.0.1:${cloud.port}`]);
  return cloud;
}
