// The model and write-mode boxes: filled from the account's model list (or,
// while it cannot be read, the one kept from last time or the built-in one),
// and the user's choice remembered between starts.

import { el } from '../dom.js';
import { dropPlanTexts } from '../storage-mode.js';
import { $ } from './state.js';

// Used when the account's model list cannot be read.
export const DEFAULT_PROVIDERS = [
  {
    id: 'vantel',
    label: 'Modele vantel',
    models: [
      { id: 'claude-haiku', label: 'Claude Haiku' },
      { id: 'nemotron', label: 'Nemotron' },
    ],
  },
  { id: 'chatgpt', label: 'Twój plan ChatGPT', models: [{ id: 'gpt-5', label: 'GPT-5' }] },
];

const CHOICE_KEY = 'vantel-czat-wybor';

function readChoice() {
  try {
    return JSON.parse(localStorage.getItem(CHOICE_KEY) || '{}') || {};
  } catch {
    return {};
  }
}

function saveChoice() {
  const choice = {
    provider: $('[data-cz-provider]').value,
    model: $('[data-cz-model]').value,
    write_mode: $('[data-cz-write-mode]').value,
  };
  try {
    localStorage.setItem(CHOICE_KEY, JSON.stringify(choice));
  } catch {
    // Not remembered; the defaults apply next time.
  }
}

const providersOf = (res) => (Array.isArray(res?.providers) && res.providers.length ? res.providers : null);

// The model list: the fresh one, or (offline, or while the fresh one is
// slow to come) the one this user had last time, or the built-in one; a
// fresh list that comes later replaces it, keeping the user's choice.
// `freshOrKept(name, path)` reads an account answer; resolves with the
// function that asks for the list again.
export async function setupModels(me, freshOrKept) {
  let providers = DEFAULT_PROVIDERS;
  const choice = readChoice();
  const providerBox = $('[data-cz-provider]');
  const modelBox = $('[data-cz-model]');
  const fillModels = (wanted) => {
    const p = providers.find((x) => x.id === providerBox.value) || providers[0];
    modelBox.replaceChildren(...(p.models || []).map((m) => el('option', { value: m.id }, m.label || m.id)));
    if (wanted && [...modelBox.options].some((o) => o.value === wanted)) modelBox.value = wanted;
  };
  const fillProviders = (list, wanted) => {
    providers = list;
    if (!providers.some((p) => p.id === 'chatgpt')) dropPlanTexts();
    providerBox.replaceChildren(...providers.map((p) => el('option', { value: p.id }, p.label || p.id)));
    if (providers.some((p) => p.id === wanted.provider)) providerBox.value = wanted.provider;
    fillModels(wanted.model);
  };
  const got = await freshOrKept('models', '/models').catch(() => null);
  fillProviders(providersOf(got?.value) || DEFAULT_PROVIDERS, choice);
  const follow = (later) =>
    later?.then(
      (res) => {
        const list = providersOf(res);
        if (list) fillProviders(list, { provider: providerBox.value, model: modelBox.value });
      },
      () => {},
    );
  follow(got?.later);
  providerBox.addEventListener('change', () => {
    fillModels();
    saveChoice();
  });
  modelBox.addEventListener('change', saveChoice);

  const writeBox = $('[data-cz-write-mode]');
  const mode = choice.write_mode || me.write_mode;
  writeBox.value = mode === 'propose' ? 'propose' : 'apply';
  writeBox.addEventListener('change', saveChoice);
  return () => follow(freshOrKept('models', '/models').then((r) => r.later || r.value));
}
