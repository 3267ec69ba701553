// What a user does on the account and chat pages, shared by the chat suites.
import { TEST_USER } from '../../support/fake-cloud/server.mjs';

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
  const answers = await page.locator('.cz-assistant').count();
  await page.fill('[data-cz-input]', text);
  await page.press('[data-cz-input]', 'Enter');
  const answer = page.locator('.cz-assistant').nth(answers);
  await answer.waitFor();
  await page.waitForSelector('.cz-assistant.cz-streaming', { state: 'detached', timeout: TURN_MS });
  return answer;
}
