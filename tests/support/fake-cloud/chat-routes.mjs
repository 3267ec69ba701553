// The chat services of the fake cloud: the account (/me, /me/settings), the
// AI-folder template, the model list and notice of the chat API, and the
// step service's POST /step as a scripted model.
//
//   const chat = createChatService({ account: { storage: 'local' } });
//   const cloud = await startFakeCloud({ scenarios: [chat.scenario] });
//   chat.queue({ texts: ['Zapisuję.'], tools: [{ name: 'write_file', input: {...} }] }, { texts: ['Gotowe.'] });
//
// Every POST /step takes the next queued step (or the default greeting) and
// answers with the step stream: "text_start", the texts one "text" event
// each, "usage" and "ping" (which the page's loop drops), and the final
// "step" with the assistant message, `stop` and the usage figures.
import { readProductSettings } from './certs.mjs';
import { readBody, sendJson, TEST_USER } from './server.mjs';

export const TEMPLATE_FILES = Object.freeze([
  {
    path: 'CLAUDE.md',
    content: '# Instrukcje dla asystenta\n\nPracujesz na plikach mojego folderu AI. Zanim coś zmienisz, przeczytaj kontekst/ja.md.\nPisz po polsku, krótko i konkretnie.\n',
  },
  { path: 'kontekst/ja.md', content: '# O mnie\n\nImię: \nCzym się zajmuję: \nCzego chcę się nauczyć o AI: \n' },
  {
    path: 'asystenci/brain.md',
    content: '---\ndescription: Asystent do porządkowania pomysłów\n---\n# Brain\n\nPomagam zebrać myśli. Zapisuję wnioski w notatki/pomysly.md.\n',
  },
  { path: 'notatki/pomysly.md', content: '# Pomysły\n\n- \n' },
  { path: 'projekty/plan-nauki.md', content: '# Plan nauki\n\n1. Opisać siebie w kontekst/ja.md.\n2. Porozmawiać z @brain o celach.\n' },
]);

export const DEFAULT_ACCOUNT = Object.freeze({
  access: true,
  storage: 'local',
  admin: false,
  email: TEST_USER.email,
  write_mode: 'apply',
  folder_allowed: false,
  folder_sync: false,
});

const NDJSON = 'application/x-ndjson; charset=utf-8';
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

function hostAndPrefix(base) {
  const u = new URL(base);
  return { host: u.hostname.toLowerCase(), prefix: u.pathname.replace(/\/+$/, '') };
}

// A queued step: { texts, tools: [{name, input}], stop, delayMs, hang,
// status, error, tokens_in, tokens_out, cache_read, cost_est, served_by }.
// `hang` streams the texts and then keeps the answer open until the client
// goes away (for stopping a turn); `status` answers with a failure instead.
export function createChatService({ account = {}, template = TEMPLATE_FILES, settings = readProductSettings() } = {}) {
  const api = hostAndPrefix(settings.chat_api_base);
  const step = hostAndPrefix(settings.chat_step_base);
  const service = {
    account: { ...DEFAULT_ACCOUNT, ...account },
    template: template.map((f) => ({ ...f })),
    // What GET /models answers.
    providers: [
      { id: 'vantel', label: 'Modele vantel', models: [{ id: 'claude-haiku', label: 'Claude Haiku' }, { id: 'nemotron', label: 'Nemotron' }] },
    ],
    // Bodies of every POST /step, in order.
    steps: [],
    settingsCalls: [],
    queued: [],
    callCount: 0,
    // Resolved whenever a step request arrives: waitForStep(n) waits for the n-th.
    arrivals: [],
    queue(...specs) {
      service.queued.push(...specs);
    },
    waitForStep(n) {
      if (!service.arrivals[n - 1]) {
        let resolve;
        const p = new Promise((r) => {
          resolve = r;
        });
        service.arrivals[n - 1] = { p, resolve, done: false };
      }
      return service.arrivals[n - 1].p;
    },
    scenario: (cloud) => {
      const undo = [
        cloud.route({ method: 'GET', path: `${api.prefix}/me`, host: api.host }, (req, res) => {
          if (!authorised(req)) return unauthorised(res);
          sendJson(res, 200, service.account);
        }),
        cloud.route({ method: 'PUT', path: `${api.prefix}/me/settings`, host: api.host }, async (req, res) => {
          if (!authorised(req)) return unauthorised(res);
          const body = JSON.parse((await readBody(req)).toString('utf8') || '{}');
          service.settingsCalls.push(body);
          if (body.storage !== 'local' && body.storage !== 'cloud') {
            return sendJson(res, 400, { error: 'zle_ustawienie', message: 'Nieznany tryb przechowywania.' });
          }
          service.account = { ...service.account, storage: body.storage };
          sendJson(res, 200, { ok: true, storage: body.storage });
        }),
        cloud.route({ method: 'GET', path: `${api.prefix}/template`, host: api.host }, (req, res) => {
          if (!authorised(req)) return unauthorised(res);
          sendJson(res, 200, { files: service.template });
        }),
        cloud.route({ method: 'GET', path: `${api.prefix}/models`, host: api.host }, (req, res) => {
          if (!authorised(req)) return unauthorised(res);
          sendJson(res, 200, { providers: service.providers });
        }),
        cloud.route({ method: 'POST', path: `${api.prefix}/notice`, host: api.host }, (req, res) => {
          if (!authorised(req)) return unauthorised(res);
          sendJson(res, 200, { accepted: true });
        }),
        cloud.route({ method: 'POST', path: `${step.prefix}/step`, host: step.host }, (req, res) => answerStep(req, res)),
      ];
      return () => undo.forEach((u) => u());
    },
  };

  function authorised(req) {
    return /^Bearer \S+/.test(String(req.headers.authorization || ''));
  }

  function unauthorised(res) {
    sendJson(res, 401, { error: 'nieautoryzowany', message: 'Zaloguj się ponownie.' });
  }

  async function answerStep(req, res) {
    if (!authorised(req)) return unauthorised(res);
    const body = JSON.parse((await readBody(req)).toString('utf8') || '{}');
    service.steps.push(body);
    service.callCount += 1;
    const n = service.callCount;
    const arrival = service.arrivals[n - 1];
    if (arrival) arrival.resolve(body);
    else service.arrivals[n - 1] = { p: Promise.resolve(body), resolve() {}, done: true };

    const planned = service.queued.shift() || { texts: ['Dzień dobry! ', 'W czym mogę pomóc?'] };
    if (planned.status) {
      return sendJson(res, planned.status, planned.error || { error: 'blad', message: 'Błąd usługi.' });
    }
    res.writeHead(200, { 'content-type': NDJSON, 'cache-control': 'no-store' });
    res.flushHeaders();
    let closed = false;
    res.on('close', () => {
      closed = true;
    });
    const write = (ev) => {
      if (!closed) res.write(`${JSON.stringify(ev)}\n`);
    };

    const texts = planned.texts || [];
    if (texts.length) write({ type: 'text_start' });
    for (const t of texts) {
      if (planned.delayMs) await sleep(planned.delayMs);
      write({ type: 'text', text: t });
    }
    if (planned.hang) {
      // Held open until the client cancels the request.
      while (!closed) {
        write({ type: 'ping' });
        await sleep(200);
      }
      return;
    }
    const parts = [];
    if (texts.length) parts.push({ type: 'text', text: texts.join('') });
    (planned.tools || []).forEach((tool, i) => {
      parts.push({ type: 'tool_call', id: tool.id || `call_${n}_${i + 1}`, name: tool.name, input: tool.input || {} });
    });
    const usage = {
      tokens_in: planned.tokens_in ?? 1200,
      tokens_out: planned.tokens_out ?? 80,
      cache_read: planned.cache_read ?? 0,
      cost_est: planned.cost_est ?? 0.000375,
    };
    write({ type: 'usage', ...usage });
    write({ type: 'ping' });
    write({
      type: 'step',
      ok: planned.ok ?? true,
      // `withoutMessage` plays a broken service that answers a step with no message.
      message: planned.withoutMessage ? undefined : { role: 'assistant', parts, provider: body.provider, model: body.model },
      stop: planned.stop || ((planned.tools || []).length ? 'tool_calls' : 'end_turn'),
      ...usage,
      served_by: planned.served_by || body.model,
    });
    res.end();
  }

  return service;
}
