// The page policy: computed from ui/ by the rule the native side shares, sent with every page,
// obeyed by every page, and enforced by the harness itself.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { mkdtempSync, readFileSync, rmSync, writeFileSync, mkdirSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { execFileSync } from 'node:child_process';
import { forbiddenMarkup, listFiles, pagePolicy, scriptHash, scriptHashes, setupPolicy } from '../harness/csp.js';
import { resolveUiPath, UI_DIR } from '../harness/server.js';
import { openPage, pageTest } from '../harness/index.js';

const HTML_PAGES = listFiles(UI_DIR).filter((f) => f.endsWith('.html')).map((f) => path.relative(UI_DIR, f));

test('script hashes ignore CR LF versus LF, are sorted and cover every script below ui', () => {
  const dir = mkdtempSync(path.join(tmpdir(), 'vt-csp-'));
  try {
    mkdirSync(path.join(dir, 'setup'));
    writeFileSync(path.join(dir, 'b.js'), 'let a = 1;\r\nlet b = 2;\r\n');
    writeFileSync(path.join(dir, 'setup', 'c.js'), 'let a = 1;\nlet b = 2;\n');
    writeFileSync(path.join(dir, 'd.js'), 'x\ry\n');
    writeFileSync(path.join(dir, 'page.css'), 'a{}');
    const hashes = scriptHashes(dir);
    assert.equal(scriptHash(Buffer.from('let a = 1;\r\nlet b = 2;\r\n')), scriptHash(Buffer.from('let a = 1;\nlet b = 2;\n')));
    assert.notEqual(scriptHash(Buffer.from('x\ry\n')), scriptHash(Buffer.from('x\ny\n')), 'a lone CR stays');
    assert.equal(hashes.length, 3, 'one hash per script, equal ones kept; the style sheet none');
    assert.equal(new Set(hashes).size, 2, 'the CR LF and LF copies hash alike');
    assert.deepEqual(hashes, [...hashes].sort());
    assert.match(hashes[0], /^'sha256-[A-Za-z0-9+/]{43}='$/);
    // A known digest, so that the native side can check its own computation against it.
    assert.equal(scriptHash(Buffer.from('abc')), "'sha256-ungWv48Bz+pBQUDeXa4iI7ADYaOWF3qctBD/YfIAFa0='");
  } finally {
    rmSync(dir, { recursive: true, force: true });
  }
});

test('the policy lists its directives in order with the CDN origin and the hashes', () => {
  const policy = pagePolicy({ cdnBase: 'https://cdn.example.net/files', hashes: ["'sha256-A'", "'sha256-B'"] });
  assert.equal(policy, [
    "default-src 'self'",
    'connect-src ipc: ipc://localhost',
    "img-src 'self' data: https://cdn.example.net shot: shot://localhost",
    "style-src 'self'",
    "script-src 'self' 'sha256-A' 'sha256-B'",
  ].join('; '));
});

test('forbidden markup is found: inline scripts, style elements and attributes, inline handlers', () => {
  const rows = [
    ['<script>alert(1)</script>', 1],
    ['<script src="app.js"></script>', 0],
    ['<p style="color:red">x</p>', 1],
    ['<style>p{}</style>', 1],
    ['<button onclick="go()">x</button>', 1],
    ['<p data-style="x" class="styled">x</p>', 0],
  ];
  for (const [html, count] of rows) assert.equal(forbiddenMarkup(html).length, count, html);
});

test('no page of ui carries inline scripts, styles or handlers', () => {
  assert.ok(HTML_PAGES.includes('index.html'));
  for (const page of HTML_PAGES) assert.deepEqual(forbiddenMarkup(readFileSync(path.join(UI_DIR, page), 'utf8')), [], page);
});

test('paths resolve with the shell\'s fallbacks', () => {
  const rows = [['/', 'index.html'], ['', 'index.html'], ['/index', 'index.html'], ['/app.css', 'app.css'],
    ['/fonts/OFL.txt', 'fonts/OFL.txt'], ['/no/such/thing', 'index.html'], ['/../../etc/passwd', 'index.html']];
  for (const [request, file] of rows) assert.equal(path.relative(UI_DIR, resolveUiPath(UI_DIR, request)), file, request);
});

for (const page of HTML_PAGES) {
  pageTest(`${page} loads under the policy without a violation or an error`, { page }, async (app) => {
    const response = await app.page.request.get(app.page.url());
    assert.equal(response.headers()['content-security-policy'], app.server.policyFor(page));
    assert.match(app.server.policy, new RegExp(scriptHashes(UI_DIR).map((h) => h.replace(/[+/]/g, '\\$&')).join(' ')));
    await app.page.waitForLoadState('networkidle');
  });
}

test('the harness reports a page that breaks the policy', async () => {
  const app = await openPage('__fixtures__/violations.html', { bridge: false });
  await app.page.waitForLoadState('networkidle');
  const problems = await app.collectProblems();
  await app.close({ check: false });
  assert.ok(problems.some((p) => p.startsWith('policy violation: style-src-attr')), problems.join('\n'));
  assert.ok(problems.some((p) => p.startsWith('policy violation: script-src-elem')), problems.join('\n'));
});

test('the harness serves the pages under the very policy the program builds', { skip: !process.env.VT_NATIVE_POLICY_TOOL }, () => {
  const native = execFileSync(process.env.VT_NATIVE_POLICY_TOOL, { encoding: 'utf8' }).trim();
  const settings = JSON.parse(readFileSync(process.env.VT_BUILD_SETTINGS, 'utf8'));
  assert.equal(pagePolicy({ cdnBase: settings.cdn_base, hashes: scriptHashes(UI_DIR) }), native);
  const setup = execFileSync(process.env.VT_NATIVE_POLICY_TOOL, ['--setup'], { encoding: 'utf8' }).trim();
  assert.equal(setupPolicy(), setup);
});
