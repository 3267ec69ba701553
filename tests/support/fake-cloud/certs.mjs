// Test certificates for the fake cloud: a throw-away CA and one server
// certificate for every name the application is allowed to reach (exact
// hosts, and a wildcard for each allowed suffix), made with the openssl
// command into a temporary folder.
import { execFileSync } from 'node:child_process';
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';

const REPO = resolve(dirname(fileURLToPath(import.meta.url)), '..', '..', '..');
export const PRODUCT_SETTINGS_FILE = join(REPO, 'settings', 'product.json');

export function readProductSettings(file = PRODUCT_SETTINGS_FILE) {
  return JSON.parse(readFileSync(file, 'utf8'));
}

const hostOf = (address) => {
  try {
    return new URL(address).hostname;
  } catch {
    return null;
  }
};

// Every host name a test may address: the allow-listed exact names, the
// site's own names, the hosts of the page settings' base addresses, and one
// wildcard per allowed suffix.
export function allowListedNames(settings = readProductSettings()) {
  const names = new Set([
    ...(settings.sign_in_hosts || []),
    ...(settings.api_hosts || []),
    ...(settings.own_site_hosts || []),
  ]);
  for (const key of ['site_origin', 'chat_api_base', 'chat_step_base', 'media_host']) {
    const h = settings[key] && hostOf(settings[key]);
    if (h) names.add(h);
  }
  for (const suffix of [...(settings.sign_in_suffixes || []), ...(settings.api_suffixes || [])]) {
    names.add(`*${suffix}`);
  }
  names.add('localhost');
  return [...names].map((n) => n.toLowerCase());
}

function openssl(args, cwd) {
  execFileSync('openssl', args, { cwd, stdio: ['ignore', 'ignore', 'pipe'] });
}

// Returns { dir, caFile, certFile, keyFile, names, cleanup() }.
export function makeTestCertificates({ names = allowListedNames(), dir } = {}) {
  const out = dir || mkdtempSync(join(tmpdir(), 'vantel-fake-cloud-'));
  const ec = ['-newkey', 'ec', '-pkeyopt', 'ec_paramgen_curve:prime256v1', '-nodes'];
  openssl(['req', '-x509', ...ec, '-keyout', 'ca.key', '-out', 'ca.pem', '-days', '2',
    '-subj', '/CN=vantel test CA',
    '-addext', 'basicConstraints=critical,CA:TRUE',
    '-addext', 'keyUsage=critical,keyCertSign,cRLSign',
    '-addext', 'subjectKeyIdentifier=hash'], out);
  openssl(['req', ...ec, '-keyout', 'server.key', '-out', 'server.csr',
    '-subj', '/CN=vantel fake cloud'], out);
  const san = [...names.map((n) => `DNS:${n}`), 'IP:127.0.0.1'].join(',');
  writeFileSync(join(out, 'server.ext'), [
    'basicConstraints=critical,CA:FALSE',
    'keyUsage=critical,digitalSignature,keyEncipherment',
    'extendedKeyUsage=serverAuth',
    'subjectKeyIdentifier=hash',
    'authorityKeyIdentifier=keyid,issuer',
    `subjectAltName=${san}`,
    '',
  ].join('\n'));
  openssl(['x509', '-req', '-in', 'server.csr', '-CA', 'ca.pem', '-CAkey', 'ca.key',
    '-CAcreateserial', '-out', 'server.pem', '-days', '2', '-extfile', 'server.ext'], out);
  return {
    dir: out,
    caFile: join(out, 'ca.pem'),
    certFile: join(out, 'server.pem'),
    keyFile: join(out, 'server.key'),
    names,
    cleanup: () => rmSync(out, { recursive: true, force: true }),
  };
}
