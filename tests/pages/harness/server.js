// A loopback server that serves ui/ the way the shell serves its page set: the same lookup
// fallbacks, content types by kind, and the page policy as a response header of every HTML
// page. Test fixtures (pages that are not part of the program) are served under /__fixtures__/
// with the same policy; a fixture may hold the comment <!--sprite--> to get the main page's
// icon sprite spliced in, so that no copy of the sprite is kept. The @NAME@ tokens of a page take
// the build's service addresses, as the build fills them (tokens.js).
import { createServer } from 'node:http';
import { existsSync, readFileSync, statSync } from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { pagePolicy, scriptHashes, SETUP_PAGE, setupPolicy } from './csp.js';
import { fillPageTokens } from './tokens.js';

const here = path.dirname(fileURLToPath(import.meta.url));
export const PAGES_DIR = path.resolve(here, '..');
export const UI_DIR = path.resolve(here, '../../../ui');
export const FIXTURES_DIR = path.join(PAGES_DIR, 'fixtures');

const TYPES = {
  '.html': 'text/html; charset=utf-8',
  '.js': 'text/javascript; charset=utf-8',
  '.css': 'text/css; charset=utf-8',
  '.json': 'application/json',
  '.png': 'image/png',
  '.txt': 'text/plain; charset=utf-8',
  '.woff2': 'font/woff2',
  '.svg': 'image/svg+xml',
};

export function buildSettings() {
  const file = process.env.VT_BUILD_SETTINGS;
  if (file && existsSync(file)) return JSON.parse(readFileSync(file, 'utf8'));
  return { cdn_base: 'http://127.0.0.1:18750/cdn', api_base: 'http://127.0.0.1:18750', direct_upload_host: '127.0.0.1:18751' };
}

function isFile(file) {
  return existsSync(file) && statSync(file).isFile();
}

// The shell's lookup: the exact path, then with ".html", then "/index.html" below it, and
// finally the main page; an empty path is the main page.
export function resolveUiPath(root, urlPath) {
  const clean = decodeURIComponent(urlPath).replace(/^\/+/, '');
  const inside = (rel) => {
    const full = path.resolve(root, rel);
    return full.startsWith(root + path.sep) ? full : null;
  };
  const candidates = clean === '' ? ['index.html'] : [clean, `${clean}.html`, `${clean.replace(/\/$/, '')}/index.html`, 'index.html'];
  for (const rel of candidates) {
    const full = inside(rel);
    if (full && isFile(full)) return full;
  }
  return null;
}

export function spriteOf(indexHtml) {
  const match = indexHtml.match(/<svg class="sprite"[\s\S]*?<\/svg>/);
  return match ? match[0] : '';
}

export async function startServer() {
  const settings = buildSettings();
  const policy = pagePolicy({ cdnBase: settings.cdn_base, hashes: scriptHashes(UI_DIR) });
  const served = [];
  const server = createServer((req, res) => {
    const url = new URL(req.url, 'http://localhost');
    let file;
    if (url.pathname.startsWith('/__fixtures__/')) {
      const rel = url.pathname.slice('/__fixtures__/'.length);
      const full = path.resolve(FIXTURES_DIR, decodeURIComponent(rel));
      file = full.startsWith(FIXTURES_DIR + path.sep) && isFile(full) ? full : null;
    } else {
      file = resolveUiPath(UI_DIR, url.pathname);
    }
    served.push(url.pathname);
    if (!file) {
      res.writeHead(404, { 'Content-Type': 'text/plain' });
      res.end('not found');
      return;
    }
    const ext = path.extname(file);
    let body = readFileSync(file);
    const headers = { 'Content-Type': TYPES[ext] ?? 'application/octet-stream', 'Cache-Control': 'no-store' };
    if (ext === '.html') {
      headers['Content-Security-Policy'] = file === path.join(UI_DIR, SETUP_PAGE) ? setupPolicy() : policy;
      let html = fillPageTokens(body.toString('utf8'), settings);
      if (file.startsWith(FIXTURES_DIR)) html = html.replace('<!--sprite-->', spriteOf(readFileSync(path.join(UI_DIR, 'index.html'), 'utf8')));
      body = Buffer.from(html);
    }
    res.writeHead(200, headers);
    res.end(body);
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  const { port } = server.address();
  return {
    origin: `http://127.0.0.1:${port}`,
    policy,
    // The policy a page of ui/ is served with.
    policyFor: (page) => (path.normalize(page.replace(/^\/+/, '')) === SETUP_PAGE ? setupPolicy() : policy),
    served,
    close: () => new Promise((resolve) => server.close(resolve)),
  };
}
