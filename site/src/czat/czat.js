// The chat page: start-up (configuration, account, storage mode), the one
// request seam shared by the cloud and the on-computer mode, the send box and
// the turn, and the wiring of the conversation list, the files view and the
// diagram. The pieces live under page/, one concern each; this is the entry
// the page loads.

import { boot } from './page/startup.js';

export { DEFAULT_PROVIDERS } from './page/model-choice.js';
export { leavingTarget } from './page/leave-guard.js';
export { boot };

boot();
