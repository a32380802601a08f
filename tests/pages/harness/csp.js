// The content security policy under which the shell serves every page of ui/, computed the way
// the native side computes it, so that the page tests run the pages under the real policy.
//
// The rule, shared with the native page-set builder:
//  - Script hashes: every file of ui/ (all subfolders) whose name ends in ".js". Its bytes with
//    each CR LF pair turned into LF (a lone CR stays) are hashed with SHA-256; the source is
//    "'sha256-" + standard Base64 with padding + "'". The list is sorted as byte strings;
//    equal hashes (two identical scripts) all stay.
//  - Inline scripts: a page may carry none, so each page's own hash list is empty. (Were one
//    allowed, its text between the tags would be hashed by the same CR LF rule.)
//  - The policy, directives in this order, joined by "; ":
//      default-src 'self'
//      connect-src ipc: ipc://localhost
//      img-src 'self' data: <origin of the public CDN base> shot: shot://localhost
//      style-src 'self'
//      script-src 'self' <the sorted script hashes>
//    The CDN origin is scheme://host[:port] of the build's CDN base, without a path.
//  The setup program's page (setup/index.html) is served by its own program under a policy of
//  exactly four directives, setupPolicy() below.
//  Custom schemes are addressed as <scheme>://localhost/<path>, as the shell serves them.
//  tests/pages/native-policy.test.js checks this against the policy the program itself builds.
import { createHash } from 'node:crypto';
import { readdirSync, readFileSync } from 'node:fs';
import path from 'node:path';

export function listFiles(root) {
  const out = [];
  const walk = (dir) => {
    for (const entry of readdirSync(dir, { withFileTypes: true })) {
      const full = path.join(dir, entry.name);
      if (entry.isDirectory()) walk(full);
      else if (entry.isFile()) out.push(full);
    }
  };
  walk(root);
  return out.sort();
}

export function scriptHash(bytes) {
  const text = Buffer.from(bytes).toString('latin1').replaceAll('\r\n', '\n');
  return `'sha256-${createHash('sha256').update(Buffer.from(text, 'latin1')).digest('base64')}'`;
}

export function scriptHashes(uiDir) {
  const hashes = listFiles(uiDir)
    .filter((file) => file.endsWith('.js'))
    .map((file) => scriptHash(readFileSync(file)));
  return hashes.sort((a, b) => (a < b ? -1 : a > b ? 1 : 0));
}

export function cdnOrigin(cdnBase) {
  return new URL(cdnBase).origin;
}

export function pagePolicy({ cdnBase, hashes }) {
  return [
    "default-src 'self'",
    'connect-src ipc: ipc://localhost',
    `img-src 'self' data: ${cdnOrigin(cdnBase)} shot: shot://localhost`,
    "style-src 'self'",
    ["script-src 'self'", ...hashes].join(' '),
  ].join('; ');
}

export const SETUP_PAGE = 'setup/index.html';

export function setupPolicy() {
  return "default-src 'self'; connect-src ipc: ipc://localhost; img-src 'self' data:; style-src 'self'";
}

// Inline scripts (a script element without src), style elements and style attributes in a
// page's markup: each is something the policy would block at run time, listed for a clear failure.
export function forbiddenMarkup(html) {
  const found = [];
  const scripts = html.matchAll(/<script\b([^>]*)>([\s\S]*?)<\/script\s*>/gi);
  for (const [, attrs, body] of scripts) {
    if (!/\bsrc\s*=/.test(attrs)) found.push(`inline script: ${body.trim().slice(0, 40)}`);
  }
  if (/<style[\s>]/i.test(html)) found.push('style element');
  for (const [tag] of html.matchAll(/<[a-z][^>]*\sstyle\s*=[^>]*>/gi)) found.push(`style attribute: ${tag.slice(0, 60)}`);
  for (const [tag] of html.matchAll(/<[a-z][^>]*\son[a-z]+\s*=[^>]*>/gi)) found.push(`inline handler: ${tag.slice(0, 60)}`);
  return found;
}
