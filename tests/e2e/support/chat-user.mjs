// What a user does on the account and chat pages, shared by the chat suites.
import { TEST_USER, startFakeCloud } from '../../support/fake-cloud/server.mjs';
import { createChatService } from '../../support/fake-cloud/chat-routes.mjs';
import { startHarness } from './harness.mjs';

export const TURN_MS = 30000;

export async function signIn(page, url) {
  await page.goto(url + 'konto/');
  await page.fill('#logowanie-email', TEST_USER.username);
  await page.fill('#logowanie-haslo', TEST_USER.password);
  await page.click('#logowanie-formularz button[type=submit]');
  await page.waitForSelector('#logowanie-zalogowany:not([hidden])');
}

export async function openChat(page, url) {
  await page.goto(url + 'czat/');
  await page.waitForSelector('html[data-cz-ready="true"]');
}

// Sends a message with Enter and waits until the turn's stream has closed.
export async function sendAndWait(page, text) {
  // A page just opened may still be bringing back the conversation left
  // open; answers counted before that settles belong to another view.
  await page.waitForSelector('html[data-cz-resumed="true"]', { state: 'attached', timeout: 10_000 }).catch(() => {});
  const answers = await page.locator('.cz-assistant').count();
  await page.fill('[data-cz-input]', text);
  await page.press('[data-cz-input]', 'Enter');
  const answer = page.locator('.cz-assistant').nth(answers);
  await answer.waitFor();
  await page.waitForSelector('.cz-assistant.cz-streaming', { state: 'detached', timeout: TURN_MS });
  return answer;
}

// The fake cloud with its chat service and the harness picking `folder`: the
// user signs in, opens the chat and connects the folder. `close` ends both.
export async function startChatOnFolder(folder) {
  const chat = createChatService();
  const cloud = await startFakeCloud({ scenarios: [chat.scenario] });
  let h;
  try {
    h = await startHarness({ settings: { ca_file: cloud.caFile, connect_to: cloud.connectTo }, pickFolder: folder });
    const page = h.page;
    await signIn(page, h.url);
    await openChat(page, h.url);
    await page.click('[data-cz-sync-gate-pick]');
    await page.locator('[data-cz-sync-gate]').waitFor({ state: 'hidden' });
  } catch (err) {
    await h?.close();
    await cloud.close();
    throw err;
  }
  const close = async () => {
    await h.close();
    await cloud.close();
  };
  return { chat, cloud, h, page: h.page, close };
}
