// The send window's layout in every language: at its opening width of 620 px and wider, in both
// colour schemes, every control lies inside the window and shows its whole text.
import assert from 'node:assert/strict';
import { existsSync, readFileSync } from 'node:fs';
import path from 'node:path';
import { pageTest } from '../harness/index.js';
import { buildSettings, UI_DIR } from '../harness/server.js';
import { pageTokens } from '../harness/tokens.js';

const LANGUAGES = ['ru', 'en', 'de', 'es', 'uk', 'be', 'kk'];
// The window opens at 620 px; it can be made as narrow as 500 px.
const WIDTHS = [500, 620, 760, 1000];
const HEIGHT = 720;

// The dictionary as the page receives it: the build's filled copy, or the source file filled the
// same way when the test runs without a build.
function dictionary(lang) {
  if (lang === 'ru') return {};
  const generated = process.env.VT_I18N_DIR && path.join(process.env.VT_I18N_DIR, `${lang}.json`);
  if (generated && existsSync(generated)) return JSON.parse(readFileSync(generated, 'utf8'));
  let text = readFileSync(path.join(UI_DIR, 'i18n', `${lang}.json`), 'utf8');
  for (const [name, value] of Object.entries(pageTokens(buildSettings()))) text = text.replaceAll(`@${name}@`, value);
  return JSON.parse(text);
}

const LONG_NAME = `${'очень-длинное-имя-снимка-'.repeat(6)}.png`;
const file = (name) => ({ path: `/home/user/${name}`, name, size: 123456789, folder: 'img', error: null });
const send = (lang) => ({
  page: 'send.html',
  label: 'send',
  answers: {
    i18n_info: { value: { lang, dict: dictionary(lang) } },
    send_take: {
      value: {
        files: [file('a.png'), file('b.png'), file(LONG_NAME)],
        domains: ['static.example-long-domain-name.com', 'other.org'],
        domain: 'static.example-long-domain-name.com',
        sub: 'screenshots/2026/march',
        overwrite: false, webp: false, strip: true, format: 'url', busy: false,
      },
    },
  },
});

// Each control that lies outside the window or the scrolling body, or whose own text does not
// fit it, with its box. A select shows its chosen option; the widest option is measured with the
// select's font, beside the room its padding and arrow leave.
function misplacedControls() {
  const body = document.querySelector('.send-body');
  const bodyBox = body.getBoundingClientRect();
  const right = Math.min(innerWidth, bodyBox.left + body.clientWidth);
  const canvas = document.createElement('canvas').getContext('2d');
  const found = [];
  if (document.scrollingElement.scrollWidth > innerWidth) found.push(`the page scrolls sideways: ${document.scrollingElement.scrollWidth}`);
  if (body.scrollWidth > body.clientWidth) found.push(`the body scrolls sideways: ${body.scrollWidth} > ${body.clientWidth}`);
  const controls = document.querySelectorAll('select, input, button, .item, .item-text b');
  for (const control of controls) {
    if (control.closest('[hidden]') || control.offsetParent === null) continue;
    const box = control.getBoundingClientRect();
    const name = control.id || control.className || control.tagName;
    const inBody = body.contains(control);
    const limit = inBody ? right : innerWidth;
    if (box.right > limit + 0.5 || box.left < (inBody ? bodyBox.left : 0) - 0.5) {
      found.push(`${name}: ${Math.round(box.left)}–${Math.round(box.right)} past ${Math.round(limit)}`);
    }
    if (control.tagName === 'SELECT') {
      const style = getComputedStyle(control);
      canvas.font = `${style.fontWeight} ${style.fontSize} ${style.fontFamily}`;
      const widest = Math.max(...[...control.options].map((o) => canvas.measureText(o.textContent).width));
      const room = control.clientWidth - parseFloat(style.paddingLeft) - parseFloat(style.paddingRight);
      if (widest > room + 0.5) found.push(`${name}: its text needs ${Math.ceil(widest)} px, has ${Math.floor(room)}`);
    }
    if (control.tagName === 'INPUT' && control.type === 'text' && control.clientWidth < 120) {
      found.push(`${name}: only ${control.clientWidth} px to type in`);
    }
  }
  return found;
}

async function checkEverySize(app, lang, stage) {
  for (const scheme of ['dark', 'light']) {
    await app.page.emulateMedia({ colorScheme: scheme });
    for (const width of WIDTHS) {
      await app.page.setViewportSize({ width, height: HEIGHT });
      assert.deepEqual(await app.run(misplacedControls), [], `${lang}, ${stage}, ${scheme}, ${width} px`);
      if (width === 620) await app.screenshot('send-layout', `${lang}-${stage}-${scheme}-620`);
    }
  }
}

for (const lang of LANGUAGES) {
  pageTest(`${lang}: every control fits the window at 620 px and wider, dark and light, before and after a run`, send(lang), async (app) => {
    await app.until(() => document.querySelectorAll('#files > *').length === 3);
    await app.page.evaluate(() => document.fonts.ready);
    assert.equal(await app.run(() => document.documentElement.lang), lang);
    if (lang !== 'ru') assert.notEqual(await app.run(() => document.querySelector('#ttl option').textContent), 'Хранить всегда', 'the page is translated');
    await checkEverySize(app, lang, 'ready');

    // After a run with a failure the foot holds its widest set of buttons, the failed row its reason.
    await app.page.click('#go');
    for (const name of ['a.png', 'b.png']) {
      await app.emit('send-progress', { path: `/home/user/${name}`, state: 'ok', url: `http://127.0.0.1:18750/cdn/x/img/${name}`, error: null });
    }
    await app.emit('send-progress', { path: `/home/user/${LONG_NAME}`, state: 'error', url: null, error: 'нет входа: '.repeat(12) });
    await app.emit('send-done', { ok: 2, failed: 1, copied: true });
    await app.until(() => !document.getElementById('copy-all').hidden);
    await checkEverySize(app, lang, 'done');
  });
}
