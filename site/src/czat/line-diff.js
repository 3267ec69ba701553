// The line diff shown on a change card and kept with every change.

/**
 * One-hunk line diff from `oldText` to `newText`: the common head and tail
 * are skipped, `context` old lines are shown around the changed block, and
 * the output is cut after `maxLines` lines.
 */
export function simpleDiff(oldText, newText, context = 3, maxLines = 400) {
  const a = String(oldText).split('\n');
  const b = String(newText).split('\n');
  let start = 0;
  while (start < a.length && start < b.length && a[start] === b[start]) start++;
  let endA = a.length - 1;
  let endB = b.length - 1;
  while (endA >= start && endB >= start && a[endA] === b[endB]) {
    endA--;
    endB--;
  }
  const from = Math.max(0, start - context);
  const out = [`@@ -${from + 1} +${from + 1} @@`];
  for (let i = from; i < start; i++) out.push(' ' + a[i]);
  for (let i = start; i <= endA; i++) out.push('-' + a[i]);
  for (let i = start; i <= endB; i++) out.push('+' + b[i]);
  const tailEnd = Math.min(a.length - 1, endA + context);
  for (let i = endA + 1; i <= tailEnd; i++) out.push(' ' + a[i]);
  if (out.length > maxLines) {
    const cut = out.length - maxLines;
    out.length = maxLines;
    out.push(`... (${cut} linii więcej)`);
  }
  return out.join('\n');
}
