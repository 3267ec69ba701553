// The parser as the streamed renderer uses it: each piece is parsed with
// the reference definitions known so far, and a definition that arrives
// later is applied to the pieces already kept that may use it (a reference
// definition holds for the whole text, wherever it stands).

// Innermost bracketed texts: every reference label is one of them.
const LABEL = /\[((?:[^[\]\\]|\\[\s\S]){1,999})\]/g;

export function createPieceParser(md) {
  const normalize = md.utils.normalizeReference;
  const references = Object.create(null);
  const labelUsers = new Map(); // normalized label → pieces whose text has it

  // Parses `text` with the references known so far; the definitions it
  // adds are returned apart, so that text still arriving never leaves one
  // behind.
  function parse(text) {
    const env = { references: Object.create(references) };
    return { tokens: md.parse(text, env), env, defined: Object.keys(env.references) };
  }

  const html = (tokens, env) => md.renderer.render(tokens, md.options, env);

  // Notes the labels `piece` may use, for when one is defined later.
  function noteLabels(piece) {
    LABEL.lastIndex = 0;
    for (let m; (m = LABEL.exec(piece.text));) {
      const key = normalize(m[1]);
      if (!key) continue;
      let users = labelUsers.get(key);
      if (!users) labelUsers.set(key, (users = new Set()));
      users.add(piece);
    }
  }

  // Keeps the definitions `defined` (names in `env.references`) of a
  // finished piece; returns the kept pieces that may use one of the new
  // ones, to be rendered again.
  function define(defined, env) {
    const fresh = [];
    for (const label of defined) {
      if (label in references) continue;
      references[label] = env.references[label];
      fresh.push(label);
    }
    const users = [];
    for (const label of fresh) users.push(...(labelUsers.get(label) || []));
    return users;
  }

  return { md, parse, html, noteLabels, define };
}
