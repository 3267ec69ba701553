// Names and limits of the on-computer store: where versions and
// conversations live in the folder, and how much of it is kept or read.

export const HIDDEN_DIR = '.vantel';
export const CONV_DIR = 'rozmowy';
export const VERSIONS_DIR = 'wersje';
export const MARKER_SUFFIX = '.usuniety';
export const KEEP_VERSIONS = 20;
export const MAX_READ = 2000000;
export const CONV_RE = /^[a-z0-9]+-[a-f0-9]{10}$/;
export const LIMITS = Object.freeze({
  maxFileBytes: 1000000,
  maxFiles: 1e9,
  maxWorkspaceBytes: 1e15,
  maxToolOutputBytes: 50000,
});

// A walk younger than this answers the next request instead of a new one.
export const SCAN_REUSE_MS = 1500;
// The longest title a user may give a conversation.
export const MAX_TITLE = 200;
export const LOCK_PREFIX = 'vantel-lokalny:';
export const LONG_CONVERSATION_BYTES = 1500000;

// The bytes of an empty file and of a delete marker.
export const EMPTY = new Uint8Array(0);
