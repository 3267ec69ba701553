// The one guarded way the changing tools reach the folder: size, count and
// space limits, the etag the tool read, and the "propose" mode in which a
// change waits for the user instead of being written.

import { ConflictError, TooLargeError } from '../errors.js';
import { simpleDiff } from '../line-diff.js';
import { asText, byteLength } from '../text-bytes.js';
import { ToolError } from './common.js';

// A proposal carries its new text only up to this length.
const MAX_PROPOSAL_UNITS = 200000;
const CONFLICT = 'plik zmienił się w międzyczasie (np. w edytorze), przeczytaj go ponownie';

/**
 * Writes (or, in "propose" mode, only proposes) `text` as the new content of
 * `path`, guarded by size, count and space limits and by the etag the tool
 * read. `current` is the store's record of the file or null; `oldText` its
 * text (null when binary). Returns the change record.
 */
export async function writeChecked(ctx, path, text, current, oldText = current ? asText(current.body) : null) {
  const limits = ctx.limits;
  const bytes = byteLength(text);
  if (bytes > limits.maxFileBytes) {
    throw new ToolError(`plik byłby za duży (${bytes} B, limit ${limits.maxFileBytes} B)`);
  }
  // The folder's size and count: from the store's index where it has one
  // (a write then costs nothing per file of the folder), else its listing.
  let files;
  let total = 0;
  if (ctx.store.usage) {
    ({ files, bytes: total } = await ctx.store.usage());
  } else {
    const listing = await ctx.store.list();
    for (const f of listing) total += f.size;
    files = listing.length;
  }
  if (!current && files >= limits.maxFiles) {
    throw new ToolError(`limit ${limits.maxFiles} plików w folderze`);
  }
  if (total - (current ? current.size : 0) + bytes > limits.maxWorkspaceBytes) {
    throw new ToolError('folder przekroczyłby limit miejsca');
  }
  const change = {
    path,
    kind: current ? 'update' : 'create',
    diff: simpleDiff(oldText ?? '', text),
    prev_version_id: current && current.versionId != null ? current.versionId : null,
  };
  if (ctx.writeMode === 'propose') {
    change.prev_version_id = null;
    change.applied = false;
    change.base_etag = current ? current.etag : null;
    change.new_content = text.length <= MAX_PROPOSAL_UNITS ? text : null;
    return change;
  }
  let res;
  try {
    res = await ctx.store.put(path, text, current ? { ifMatch: current.etag } : { ifNoneMatch: '*' });
  } catch (err) {
    if (err instanceof ConflictError) throw new ToolError(CONFLICT);
    // The store refuses to replace a file too large to keep as a version;
    // the model can act on that (choose another file), so it is a tool
    // error it is shown, not a folder failure it is told to retry.
    if (err instanceof TooLargeError) throw new ToolError(String(err.message).replace(/\.$/, ''));
    throw err;
  }
  change.prev_version_id = current ? (res.prevVersionId ?? null) : null;
  change.applied = true;
  change.version_id = res.versionId;
  return change;
}
