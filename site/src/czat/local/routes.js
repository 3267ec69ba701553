// The chat page's file, conversation and diagram requests answered from the
// folder instead of the cloud. One table holds every address this mode
// answers; `handles` is read from it, so a route cannot be answered without
// being claimed or claimed without being answered.

import { normalizePath } from '../agent-core.js';
import { buildGraph, visibleOnDiagram, comparePaths, pickFiles, GRAPH_LIMITS } from '../graph-core.js';
import { CONV_RE, LIMITS, MAX_TITLE } from './constants.js';
import { requestError } from './errors.js';
import { getFileView, putFile, deleteFile, fileVersions, restoreFile } from './file-routes.js';
import { damagedConversationText } from './turn.js';
import { displayMessages } from './records.js';

const unknownAddress = () => requestError('nie_ma', 404, 'Nieznany adres.');

// The files buildGraph reads with its default limits.
function diagramCandidates(listed) {
  const visible = listed.filter((f) => visibleOnDiagram(f.path));
  // The walk order (a collation per comparison) matters only when the
  // budget cuts some off.
  const bytes = visible.reduce((n, f) => n + (f.size <= GRAPH_LIMITS.maxFileBytes ? f.size : 0), 0);
  if (bytes > GRAPH_LIMITS.maxTextBytes || visible.length > GRAPH_LIMITS.maxFiles)
    visible.sort((x, y) => comparePaths(x.path, y.path));
  return pickFiles(visible, GRAPH_LIMITS).picked.map((f) => f.path);
}

// The file a request names: from the query for GET and DELETE, from the
// body otherwise; checked before the method, as the cloud does.
function filePathOf(req) {
  const raw = req.method === 'GET' || req.method === 'DELETE' ? req.query.get('path') : req.body.path;
  try {
    return normalizePath(raw ?? '');
  } catch (err) {
    throw requestError('zla_sciezka', 400, err?.message || 'zła ścieżka');
  }
}

function conversationIdOf(req) {
  let id;
  try {
    id = decodeURIComponent(req.match[1]);
  } catch {
    id = '';
  }
  if (!CONV_RE.test(id)) throw requestError('zla_rozmowa', 400, 'Zły identyfikator rozmowy.');
  return id;
}

async function listFiles({ store }) {
  const files = await store.list();
  let bytes = 0;
  for (const f of files) bytes += f.size;
  return {
    files,
    bytes,
    limits: { maxFiles: LIMITS.maxFiles, maxWorkspaceBytes: LIMITS.maxWorkspaceBytes },
    folder: store.name,
  };
}

async function diagram({ store, graph }) {
  // One listing serves the prefetch and the diagram alike.
  const listed = await store.list();
  // The files the diagram will read, in a few batched calls instead of
  // one call per file; its own reads then come from the cache.
  await store.prefetch(diagramCandidates(listed));
  const result = await graph(
    { listWorkspace: async () => listed, getFile: (_sub, filePath) => store.readContent(filePath) },
    'lokalny',
  );
  return { ...result, root: `Folder „${store.name}” na komputerze` };
}

async function openConversation({ store, input: id }) {
  const loaded = await store.loadConversation(id);
  if (!loaded) throw requestError('zla_rozmowa', 404, 'Nie ma takiej rozmowy.');
  if (loaded.damaged) throw requestError('rozmowa_uszkodzona', 409, damagedConversationText(loaded.meta.conv));
  return { ...loaded.meta, messages: displayMessages(loaded.messages) };
}

async function searchConversations({ store, query }) {
  const q = String(query.get('q') ?? '').trim();
  if (!q) return { conversations: [] };
  return { conversations: await store.searchConversations(q.slice(0, MAX_TITLE)) };
}

async function renameConversation({ store, input: id, body }) {
  const title = typeof body.title === 'string' ? body.title.replace(/\s+/g, ' ').trim() : '';
  if (!title) throw requestError('zly_tytul', 400, 'Nazwa rozmowy nie może być pusta.');
  if ([...title].length > MAX_TITLE)
    throw requestError('zly_tytul', 400, `Nazwa rozmowy może mieć najwyżej ${MAX_TITLE} znaków.`);
  if (!(await store.renameConversation(id, title))) throw requestError('zla_rozmowa', 404, 'Nie ma takiej rozmowy.');
  return { conv: id, title };
}

async function removeConversation({ store, input: id }) {
  await store.deleteConversation(id);
  return { deleted: true };
}

// Only these fields of a recorded change follow what the user did with it.
function changeFields(body) {
  const out = {};
  if (typeof body.undone === 'boolean') out.undone = body.undone;
  if (typeof body.applied === 'boolean') out.applied = body.applied;
  for (const k of ['version_id', 'prev_version_id']) {
    if (k in body && (body[k] === null || typeof body[k] === 'string')) out[k] = body[k];
  }
  return out;
}

async function recordChange({ store, input: id, body }) {
  const found = await store.updateChange(id, String(body.call_id ?? ''), String(body.path ?? ''), changeFields(body));
  if (!found) throw requestError('zla_rozmowa', 404, 'Nie ma takiej zmiany w rozmowie.');
  return { recorded: true };
}

function alreadyOnComputer({ store }) {
  throw requestError('pliki_na_komputerze', 400, `Twoje pliki są już w folderze „${store.name}” na komputerze.`);
}

// `path` is the exact address (or `pattern` a regular expression over it);
// `input` reads and checks what the request names before its method is
// looked at; `any` answers every method.
export const ROUTES = [
  { path: '/files', methods: { GET: listFiles } },
  { path: '/graph', methods: { GET: diagram } },
  {
    path: '/file',
    input: filePathOf,
    methods: {
      GET: (r) => getFileView(r.store, r.input, r.query),
      PUT: (r) => putFile(r.store, r.input, r.body),
      DELETE: (r) => deleteFile(r.store, r.input),
    },
  },
  { path: '/file/versions', input: filePathOf, methods: { GET: (r) => fileVersions(r.store, r.input) } },
  { path: '/file/restore', input: filePathOf, methods: { POST: (r) => restoreFile(r.store, r.input, r.body) } },
  { path: '/conversations', methods: { GET: async (r) => ({ conversations: await r.store.listConversations() }) } },
  { path: '/conversations/search', methods: { GET: searchConversations } },
  {
    pattern: /^\/conversations\/([^/]+)$/,
    input: conversationIdOf,
    methods: { GET: openConversation, DELETE: removeConversation, PATCH: renameConversation },
  },
  { pattern: /^\/conversations\/([^/]+)\/changes$/, input: conversationIdOf, methods: { POST: recordChange } },
  { path: '/export', any: alreadyOnComputer },
  { path: '/import', any: alreadyOnComputer },
];

function routeFor(p) {
  for (const route of ROUTES) {
    if (route.path !== undefined) {
      if (route.path === p) return { route, match: null };
      continue;
    }
    const match = route.pattern.exec(p);
    if (match) return { route, match };
  }
  return null;
}

export function handles(path) {
  return routeFor(String(path).split('?')[0]) !== null;
}

function parseQuery(qs) {
  const out = new Map();
  for (const [k, v] of new URLSearchParams(qs)) out.set(k, v);
  return out;
}

export function createApi(store, options = {}) {
  const graph = options.buildGraph || buildGraph;

  return async function api(method, path, body) {
    await store.whenReady();
    const full = String(path);
    const q = full.indexOf('?');
    const found = routeFor(q >= 0 ? full.slice(0, q) : full);
    if (!found) throw unknownAddress();
    const req = {
      store,
      graph,
      method: String(method || 'GET').toUpperCase(),
      query: parseQuery(q >= 0 ? full.slice(q + 1) : ''),
      body: body && typeof body === 'object' ? body : {},
      match: found.match,
      input: undefined,
    };
    const { route } = found;
    if (route.any) return route.any(req);
    if (route.input) req.input = route.input(req);
    const answer = Object.hasOwn(route.methods, req.method) ? route.methods[req.method] : null;
    if (!answer) throw unknownAddress();
    return answer(req);
  };
}
