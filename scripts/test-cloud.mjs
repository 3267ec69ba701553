// What `make try` and `make try-window` share: the tests' fake cloud (sign-in,
// chat account, folder template, a model that answers with a greeting), a
// fresh home folder for the program with the test settings file in it (the
// cloud's CA and connect-to mapping), and the folder the folder dialog
// answers (FOLDER, default ~/vantel-proba, created when missing).
import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { homedir, tmpdir } from 'node:os';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';

import { startFakeCloud, TEST_USER } from '../tests/support/fake-cloud/server.mjs';
import { createChatService } from '../tests/support/fake-cloud/chat-routes.mjs';

export const REPO = resolve(dirname(fileURLToPath(import.meta.url)), '..');

export async function startTryCloud(folderArg) {
  const folder = resolve(folderArg || join(homedir(), 'vantel-proba'));
  mkdirSync(folder, { recursive: true });
  const chat = createChatService();
  const cloud = await startFakeCloud({ scenarios: [chat.scenario] });
  const home = mkdtempSync(join(tmpdir(), 'vantel-proba-'));
  const settingsFile = join(home, 'settings.json');
  writeFileSync(settingsFile, JSON.stringify({ ca_file: cloud.caFile, connect_to: cloud.connectTo }));
  const env = {
    ...process.env,
    HOME: home,
    XDG_CONFIG_HOME: join(home, '.config'),
    XDG_DATA_HOME: join(home, '.local', 'share'),
    XDG_CACHE_HOME: join(home, '.cache'),
  };
  return {
    folder,
    settingsFile,
    env,
    signInText: `Zaloguj się jako ${TEST_USER.username}, hasło ${TEST_USER.password}, potem „Otwórz czat”.`,
    async close() {
      await cloud.close();
      rmSync(home, { recursive: true, force: true, maxRetries: 10, retryDelay: 100 });
    },
  };
}
