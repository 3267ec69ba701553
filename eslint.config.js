// Lint for the page scripts: correctness rules only (undefined names, unused
// bindings, unreachable code and the like from the recommended set); layout
// is Prettier's business (.prettierrc.json), not the linter's.
import js from '@eslint/js';
import globals from 'globals';

export default [
  {
    files: ['site/**/*.js', 'desktop/**/*.js', 'src/host/page/**/*.js'],
    ...js.configs.recommended,
    languageOptions: {
      ecmaVersion: 2024,
      sourceType: 'module',
      globals: { ...globals.browser },
    },
    rules: {
      ...js.configs.recommended.rules,
      'no-unused-vars': [
        'error',
        { args: 'after-used', argsIgnorePattern: '^_', varsIgnorePattern: '^_', caughtErrors: 'none', ignoreRestSiblings: true },
      ],
      // A safe default before a try that may fail is kept on purpose.
      'no-useless-assignment': 'off',
      // The folder rules test for control characters by design.
      'no-control-regex': 'off',
    },
  },
  {
    // The host script is injected as a classic script, before any page script.
    files: ['src/host/page/host.js'],
    languageOptions: { sourceType: 'script' },
  },
  {
    files: ['site/src/czat/regex-worker.js'],
    languageOptions: { globals: { ...globals.worker } },
  },
];
