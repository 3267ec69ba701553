// What a user does on the account and chat pages, over either engine's driver.
import { TEST_USER, startFakeCloud } from '../../support/fake-cloud/server.mjs';
import { createChatService } from '../../support/fake-cloud/chat-routes.mjs';

export const TURN_MS = 30000;

// The fake cloud with its chat service and a scripted model.
export async function startCloud() {
  const chat = createChatService();
  const cloud = await startFakeCloud({ scenarios: [chat.scenario] });
  return { chat, cloud, testSettings: { ca_file: cloud.caFile, connect_to: cloud.connectTo } };
}

export async function signIn(d) {
  await d.goto('/konto/');
  await d.type('#logowanie-email', TEST_USER.username);
  await d.type('#logowanie-haslo', TEST_USER.password);
  await d.click('#logowanie-formularz button[type=submit]');
  await d.waitFor('#logowanie-zalogowany');
}

export async function openChat(d) {
  await d.goto('/czat/');
  await chatReady(d);
}

export const chatReady = (d, timeout) => d.waitFor('html[data-cz-ready="true"]', { state: 'attached', timeout });

// Connects the folder the dialog answers through the chat's gate.
export async function connectFolder(d) {
  await d.click('[data-cz-sync-gate-pick]');
  await d.waitFor('[data-cz-sync-gate]', { state: 'hidden' });
}

// Sends a message with Enter and waits until the turn's stream has closed;
// the answer's index among the assistant messages.
export async function sendAndWait(d, text) {
  const before = await d.count('.cz-assistant');
  await d.type('[data-cz-input]', text);
  await d.press('[data-cz-input]', 'Enter');
  await d.waitUntil((n) => document.querySelectorAll('.cz-assistant').length > n, before, { what: 'the answer' });
  await d.waitFor('.cz-assistant.cz-streaming', { state: 'detached', timeout: TURN_MS });
  return before;
}

// The texts of an answer's parts, and its tool cards as [status, label, summary].
export const answerOf = (d, index) =>
  d.eval((i) => {
    const a = document.querySelectorAll('.cz-assistant')[i];
    return {
      texts: [...a.querySelectorAll('.cz-text')].map((n) => n.textContent),
      markdown: [...a.querySelectorAll('.cz-md')].map((n) => n.textContent).join(''),
      tools: [...a.querySelectorAll('.cz-tool')].map((n) => [
        n.dataset.status,
        n.querySelector('.cz-tool-label')?.textContent,
        n.querySelector('.cz-tool-summary')?.textContent,
      ]),
    };
  }, index);
