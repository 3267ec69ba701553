// Reads a turn's newline-delimited JSON event stream, handing every event to
// `onEvent` as soon as its line is complete. Blank lines and lines that are
// not JSON objects are passed over.

export async function readTurnEvents(response, onEvent) {
  const reader = response.body.getReader();
  const decoder = new TextDecoder();
  let buffer = '';
  const handle = (line) => {
    const text = line.trim();
    if (!text) return;
    let ev;
    try {
      ev = JSON.parse(text);
    } catch {
      return;
    }
    if (ev && typeof ev === 'object' && !Array.isArray(ev)) onEvent(ev);
  };
  for (;;) {
    const { value, done } = await reader.read();
    if (done) break;
    buffer += decoder.decode(value, { stream: true });
    let at;
    while ((at = buffer.indexOf('\n')) >= 0) {
      handle(buffer.slice(0, at));
      buffer = buffer.slice(at + 1);
    }
  }
  buffer += decoder.decode();
  handle(buffer);
}
