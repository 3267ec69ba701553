// Shared core of the chat's on-computer mode, as one import for the page:
// path rules, text helpers, the line diff, the six folder tools the
// assistant may call (under tools/), the conversation's messages and the
// parts of the first user message (folder instructions and the file index).
//
// Every module behind it imports only other plain modules (folder-rules.js,
// regex-literals.js, errors.js and each other): the same files run in the
// page and in node's test runner.
//
// Store interface the tools expect (ctx.store):
//   list()                -> [{ path, size, lastModified }] sorted by path
//   getFile(path)         -> { body, size, etag, versionId, lastModified } | null
//   getMany(paths, opts)  -> contents only ({ body, size, lastModified } | null each)
//   usage()               -> { files, bytes } of the listing (optional)
//   unreadableFolders()   -> [{ path, reason, file }] what the last walk could not
//                            open and the files reads could not read
//   put(path, text, cond) -> { versionId, etag, prevVersionId }; a failed
//                            condition throws ConflictError, a file too large
//                            to keep a version of TooLargeError (errors.js)
// ctx.regexSearch(pattern, flags, files, max) -> hit lines, runs in a worker;
//                            fails with RegexError (RegexTimeLimitError at
//                            its time limit).

export { PathError, normalizePath } from './folder-path.js';
export { asText, byteLength } from './text-bytes.js';
export { simpleDiff } from './line-diff.js';
export { isMessageRecord, forDisplay, dateMessagePart, userMessage, toolMessage } from './messages.js';
export { globMatcher } from './glob.js';
export { TOOL_DEFS, validateInput, describeCall } from './tools/catalogue.js';
export { ToolError, clip } from './tools/common.js';
export { GREP_BUDGET_MS } from './tools/grep.js';
export { writeChecked } from './tools/write-checked.js';
export { executeTool } from './tools/execute.js';
export {
  INSTRUCTION_FILES,
  INSTRUCTION_FALLBACK,
  INSTRUCTION_MAX,
  instructionCandidates,
  pointerTarget,
  defuseBlockTags,
  instructionsBlock,
  loadInstruction,
  fileIndex,
  firstMessageParts,
} from './first-message.js';
