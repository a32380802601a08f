// The main window's Russian texts are the dictionaries' keys: a text of the markup or of a script
// that is not a key stays Russian in every language, so each one is checked here. The page's
// service addresses are filled in by the build exactly as the harness fills them.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { existsSync, readFileSync } from 'node:fs';
import path from 'node:path';
import { pageTest } from '../harness/index.js';
import { buildSettings, UI_DIR } from '../harness/server.js';
import { fillPageTokens, pageTokens } from '../harness/tokens.js';

// The one Russian text of the scripts that is no dictionary key: the page's own error when it
// runs outside the program, which cannot ask for a dictionary either.
const NOT_KEYS = new Set(['Нет связи с приложением']);
const CYRILLIC = /[А-Яа-яЁё]/;

// The dictionary as the pages receive it: the build's filled copy, or the source file filled
// the same way when the test runs without a build.
function dictionary(lang) {
  const generated = process.env.VT_I18N_DIR && path.join(process.env.VT_I18N_DIR, `${lang}.json`);
  if (generated && existsSync(generated)) return JSON.parse(readFileSync(generated, 'utf8'));
  let text = readFileSync(path.join(UI_DIR, 'i18n', `${lang}.json`), 'utf8');
  for (const [name, value] of Object.entries(pageTokens(buildSettings()))) text = text.replaceAll(`@${name}@`, value);
  return JSON.parse(text);
}

const mainPage = () => fillPageTokens(readFileSync(path.join(UI_DIR, 'index.html'), 'utf8'), buildSettings());

// The scripts the main page loads, as its script tags name them, so that a new page script is
// checked the moment it is added to the page.
function mainScripts() {
  return [...readFileSync(path.join(UI_DIR, 'index.html'), 'utf8').matchAll(/<script\b[^>]*\bsrc="([^"]+)"/g)].map((m) => m[1]);
}

pageTest('every Russian text and label of the main page\'s markup is a dictionary key', { bridge: false }, async (app) => {
  const texts = await app.run((html) => {
    const doc = new DOMParser().parseFromString(html, 'text/html');
    const found = [];
    const walker = doc.createTreeWalker(doc.body, NodeFilter.SHOW_TEXT);
    while (walker.nextNode()) found.push(walker.currentNode.nodeValue.trim());
    for (const element of doc.body.querySelectorAll('[title], [aria-label], [placeholder]')) {
      for (const name of ['title', 'aria-label', 'placeholder']) if (element.hasAttribute(name)) found.push(element.getAttribute(name));
    }
    return found;
  }, mainPage());
  const russian = [...new Set(texts.filter((text) => CYRILLIC.test(text)))];
  assert.ok(russian.length > 150, `only ${russian.length} texts found`);
  for (const lang of ['en', 'kk']) {
    const dict = dictionary(lang);
    assert.deepEqual(russian.filter((text) => !Object.hasOwn(dict, text)), [], lang);
  }
});

test('every Russian text of the main page\'s scripts is a dictionary key', () => {
  const dict = dictionary('en');
  const missing = [];
  let count = 0;
  const scripts = mainScripts();
  for (const script of ['app.js', 'lists.js', 'shares.js', 'versions.js', 'trash.js']) assert.ok(scripts.includes(script), script);
  for (const script of scripts) {
    const source = readFileSync(path.join(UI_DIR, script), 'utf8');
    for (const [, literal] of source.matchAll(/'((?:[^'\\\n]|\\.)*)'/g)) {
      if (!CYRILLIC.test(literal) || NOT_KEYS.has(literal)) continue;
      count += 1;
      if (!Object.hasOwn(dict, literal)) missing.push(`${script}: ${literal}`);
    }
  }
  assert.ok(count > 100, `only ${count} texts found`);
  assert.deepEqual(missing, []);
});

test('the build fills the main page\'s addresses as the harness does', { skip: !process.env.VT_MAIN_PAGE }, () => {
  const built = readFileSync(process.env.VT_MAIN_PAGE, 'utf8').split('\n');
  const served = mainPage().split('\n');
  const first = built.findIndex((line, i) => line !== served[i]);
  assert.equal(first < 0 && built.length === served.length, true, `line ${first + 1} differs:\n  build:   ${built[first]}\n  harness: ${served[first]}`);
  assert.doesNotMatch(built.join('\n'), /@[A-Z_]+@/);
  const settings = buildSettings();
  assert.ok(served.some((line) => line.includes(`data-url="${pageTokens(settings).ACCOUNT_PAGE}"`)));
  assert.ok(served.some((line) => line.includes(`placeholder="${settings.api_base}"`)));
});

test('page tokens follow the build\'s addresses', () => {
  const rows = [
    [{ cdn_base: 'https://cdn.example.net/files', api_base: 'https://api.example.net', direct_upload_host: 'up.example.net' },
      { ACCOUNT_PAGE: 'https://cdn.example.net/account/', CDN_ORIGIN: 'https://cdn.example.net', CDN_HOST: 'cdn.example.net', API_HOST: 'api.example.net', API_BASE: 'https://api.example.net', DIRECT_UPLOAD_HOST: 'up.example.net' }],
    [{ cdn_base: 'http://127.0.0.1:18750/cdn', api_base: 'http://127.0.0.1:18750', direct_upload_host: '127.0.0.1:18751' },
      { ACCOUNT_PAGE: 'http://127.0.0.1:18750/account/', CDN_ORIGIN: 'http://127.0.0.1:18750', CDN_HOST: '127.0.0.1:18750', API_HOST: '127.0.0.1:18750', API_BASE: 'http://127.0.0.1:18750', DIRECT_UPLOAD_HOST: '127.0.0.1:18751' }],
  ];
  for (const [settings, want] of rows) assert.deepEqual(pageTokens(settings), want);
  const filled = fillPageTokens('<a data-url="@CDN_ORIGIN@/x">@API_HOST@ @UNKNOWN@</a>', { cdn_base: 'https://a.b/"<c>&', api_base: 'https://h', direct_upload_host: '' });
  assert.equal(filled, '<a data-url="https://a.b/x">h @UNKNOWN@</a>');
  assert.equal(fillPageTokens('@CDN_HOST@', { cdn_base: 'https://a"&<b>', api_base: '', direct_upload_host: '' }), 'a&quot;&amp;&lt;b&gt;');
});
