// The text helpers every page script carries, on tables of cases. The main window's copy runs
// in index.html, the send window's copy in a fixture page, and the helpers they share must
// give the same answers.
import assert from 'node:assert/strict';
import { pageTest } from '../harness/index.js';
import { EN, KK, UK } from '../fixtures/dicts.js';

const MAIN = { page: 'index.html', bridge: false };
const SEND = { page: '__fixtures__/send-runtime.html', bridge: false };

// Runs fn(row) in the page for every row under the row's language and dictionary. The source
// is sent whole, since the page's policy forbids eval inside it.
function inPage(app, rows, fn) {
  return app.page.evaluate(`(${JSON.stringify(rows)}).map((row) => {
    lang = row.lang;
    dict = row.dict ?? {};
    return (${fn.toString()})(row);
  })`);
}

async function expectRows(app, rows, fn, expected) {
  const got = await inPage(app, rows, fn);
  rows.forEach((row, i) => assert.equal(got[i], expected(row), JSON.stringify(row)));
}

const T_ROWS = [
  { lang: 'ru', dict: EN, s: 'Обзор', want: 'Обзор', why: 'Russian never consults the dictionary' },
  { lang: 'kk', dict: KK, s: 'Скачано {done} из {total}', vars: { done: '1.0 МБ', total: '5.0 МБ' }, want: '5.0 МБ ішінен 1.0 МБ жүктелді', why: 'placeholders by name in the translation\'s order' },
  { lang: 'ru', dict: KK, s: 'Скачано {done} из {total}', vars: { done: '1.0 МБ', total: '5.0 МБ' }, want: 'Скачано 1.0 МБ из 5.0 МБ' },
  { lang: 'en', dict: EN, s: 'Нет ключа {name}', vars: { name: 'x' }, want: 'Нет ключа x', why: 'missing key: Russian, filled' },
  { lang: 'en', dict: EN, s: 'Пусто', want: 'Пусто', why: 'an empty entry counts as missing' },
  { lang: 'ru', dict: {}, s: '{n} из {n}', vars: { n: 3 }, want: '3 из 3', why: 'a placeholder twice is filled twice' },
  { lang: 'ru', dict: {}, s: 'Привет, {name}', vars: {}, want: 'Привет, {name}', why: 'no value: stays visible' },
  { lang: 'ru', dict: {}, s: 'Ошибка {error} в {name}', vars: { error: '{name}', name: 'a.txt' }, want: 'Ошибка {name} в a.txt', why: 'one pass: an inserted value is not filled again' },
  { lang: 'ru', dict: {}, s: 'Всего {n}', vars: { n: 12345.5 }, want: 'Всего 12345.5', why: 'numbers go in unformatted' },
  { lang: 'ru', dict: {}, s: 'Файл {name}', vars: { name: '$& $1' }, want: 'Файл $& $1', why: 'replacement patterns in values are plain text' },
  { lang: 'en', dict: {}, s: 'constructor', want: 'constructor', why: 'only own entries of the dictionary count' },
  { lang: 'en', dict: EN, s: 'Закрыть', vars: { x: 1 }, want: 'Close' },
];

for (const [name, options] of [['main', MAIN], ['send', SEND]]) {
  pageTest(`t translates and fills placeholders (${name} page)`, options, async (app) => {
    await expectRows(app, T_ROWS, (row) => t(row.s, row.vars), (row) => row.want);
  });

  pageTest(`size picks the unit and rounds after choosing it (${name} page)`, options, async (app) => {
    const rows = [
      [0, '0 Б'], [1023, '1023 Б'], [1024, '1.0 КБ'], [1536, '1.5 КБ'], [10239, '10.0 КБ'], [10240, '10 КБ'],
      [1048575, '1024 КБ'], [5368709120, '5.0 ГБ'], [2 ** 50, '1024 ТБ'], [2 ** 60, '1048576 ТБ'],
      [undefined, '0 Б'], [null, '0 Б'], ['abc', '0 Б'], ['2048', '2.0 КБ'], [Number.NaN, '0 Б'],
    ].map(([n, want]) => ({ lang: 'ru', n, want }));
    rows.push({ lang: 'en', dict: EN, n: 1536, want: '1.5 KB' }, { lang: 'en', dict: EN, n: 5, want: '5 B' }, { lang: 'en', dict: EN, n: 2 ** 40, want: '1.0 TB' });
    await expectRows(app, rows, (row) => size(row.n), (row) => row.want);
  });

  pageTest(`el sets text as text and iconButton builds the sprite button (${name} page)`, options, async (app) => {
    const built = await app.run(() => {
      const markup = el('div', 'recent-name', '<img src=x onerror=alert(1)>');
      const empty = el('p', '', '');
      const bare = el('span');
      let clicks = 0;
      const button = iconButton('i-copy', 'Копировать', () => { clicks += 1; });
      document.body.append(button);
      button.click();
      return {
        markupChildren: markup.children.length,
        markupText: markup.textContent,
        markupClass: markup.className,
        emptyHasClass: empty.hasAttribute('class'),
        emptyText: empty.textContent,
        bareText: bare.textContent,
        bareChildren: bare.childNodes.length,
        button: {
          tag: button.tagName, type: button.type, cls: button.className, title: button.title,
          label: button.getAttribute('aria-label'), href: button.querySelector('svg use')?.getAttribute('href'),
        },
        clicks,
      };
    });
    assert.deepEqual(built, {
      markupChildren: 0,
      markupText: '<img src=x onerror=alert(1)>',
      markupClass: 'recent-name',
      emptyHasClass: false,
      emptyText: '',
      bareText: '',
      bareChildren: 0,
      button: { tag: 'BUTTON', type: 'button', cls: 'icon-btn', title: 'Копировать', label: 'Копировать', href: '#i-copy' },
      clicks: 1,
    });
  });
}

pageTest('plural and files follow each language\'s rule', MAIN, async (app) => {
  const rows = [];
  for (const n of [1, 21, 101]) rows.push({ lang: 'ru', n, want: 'файл' });
  for (const n of [2, 3, 4, 22]) rows.push({ lang: 'ru', n, want: 'файла' });
  for (const n of [0, 5, 11, 12, 14, 111, 112]) rows.push({ lang: 'ru', n, want: 'файлов' });
  rows.push({ lang: 'uk', dict: UK, n: 2, want: 'файли' }, { lang: 'uk', dict: UK, n: 11, want: 'файлів' });
  rows.push({ lang: 'be', dict: {}, n: 13, want: 'файлов' });
  rows.push({ lang: 'en', dict: EN, n: 1, want: 'file' }, { lang: 'en', dict: EN, n: 0, want: 'files' }, { lang: 'en', dict: EN, n: 2, want: 'files' });
  rows.push({ lang: 'de', dict: {}, n: 1, want: 'файл' }, { lang: 'de', dict: {}, n: 5, want: 'файла' });
  for (const n of [0, 1, 2, 5, 21]) rows.push({ lang: 'kk', dict: KK, n, want: 'файл' });
  rows.push({ lang: 'en', dict: { 'файл|файла|файлов': 'file' }, n: 3, want: 'file', why: 'a translation with one form only' });
  await expectRows(app, rows, (row) => plural(row.n, 'файл|файла|файлов'), (row) => row.want);

  const fileRows = [
    { lang: 'ru', n: 3, want: '3 файла' }, { lang: 'ru', n: 5, want: '5 файлов' }, { lang: 'ru', n: 21, want: '21 файл' },
    { lang: 'ru', n: 1000, want: '1\u00a0000 файлов' }, { lang: 'en', dict: EN, n: 1, want: '1 file' }, { lang: 'en', dict: EN, n: 1500, want: '1,500 files' },
  ];
  await expectRows(app, fileRows, (row) => files(row.n), (row) => row.want);
});

pageTest('num groups digits by the language\'s locale', MAIN, async (app) => {
  const rows = [
    { lang: 'ru', n: 1234567, want: '1\u00a0234\u00a0567' },
    { lang: 'en', n: 1234567.5, want: '1,234,567.5' },
    { lang: 'de', n: 1234567, want: '1.234.567' },
    { lang: 'es', n: 1234567, want: '1.234.567' },
    { lang: 'es', n: 1234, want: '1234' },
    { lang: 'uk', n: 1234567, want: '1\u00a0234\u00a0567' },
    { lang: 'xx', n: 1234567, want: '1,234,567' },
    { lang: 'ru', n: 'много', want: '0' },
    { lang: 'en', n: null, want: '0' },
  ];
  await expectRows(app, rows, (row) => num(row.n), (row) => row.want);
});

pageTest('when shows day, short month, year and time in the language\'s locale', MAIN, async (app) => {
  const stamp = '2026-03-14T09:26:53Z'; // 12:26 in the test browser's Moscow time
  const rows = ['ru', 'en', 'de', 'xx'].map((lang) => ({ lang, s: stamp }));
  const got = await inPage(app, rows, (row) => when(row.s));
  const [ru, en, de, fallback] = got;
  assert.match(ru, /^14 мар\.? 2026.*12:26$/);
  assert.match(en, /^Mar 14, 2026.*12:26\sPM$/);
  assert.match(de, /^14\. März 2026.*12:26$/);
  assert.equal(fallback, en, 'a language without a locale formats as en-US');
  assert.equal((await inPage(app, [{ lang: 'en', s: 'not a date' }], (row) => when(row.s)))[0], 'not a date');
});

pageTest('cdnUrl decodes escapes and leaves malformed links alone', MAIN, async (app) => {
  const rows = [
    ['https://cdn.example/site/img/%D1%84%D0%BE%D1%82%D0%BE%201.png', 'https://cdn.example/site/img/фото 1.png'],
    ['https://cdn.example/a%2Fb%3Fc', 'https://cdn.example/a/b?c'],
    ['https://cdn.example/100%', 'https://cdn.example/100%'],
    ['https://cdn.example/%E0%A4%A', 'https://cdn.example/%E0%A4%A'],
    ['https://cdn.example/%D1', 'https://cdn.example/%D1'],
    ['plain', 'plain'],
  ].map(([s, want]) => ({ lang: 'ru', s, want }));
  await expectRows(app, rows, (row) => cdnUrl(row.s), (row) => row.want);
});

// The same markup through both copies of translateDom: the main window's translates inside
// translate="no" as well, the send window's leaves those texts alone; both translate attributes.
const PROBE = `
  <span id="p-blank"> Обзор </span>
  <span id="p-no" translate="no">выключена</span>
  <span translate="no"><b id="p-deep">Поиск</b><i id="p-attr-no" title="Закрыть">x</i></span>
  <b id="p-title" title="Обзор" aria-label="Закрыть">x</b>
  <i id="p-trail" title="Обзор ">y</i>
  <input id="p-place" placeholder="Поиск">
  <span id="p-other">Не ключ</span>
  <span id="p-empty">Пусто</span>
  <span id="p-dollar">Шаблон</span>`;

async function translateProbe(app, language) {
  return app.run(([markup, dictionary, code]) => {
    lang = code;
    dict = dictionary;
    const root = document.createElement('div');
    root.innerHTML = markup;
    document.body.append(root);
    translateDom(root);
    const q = (id) => root.querySelector(`#${id}`);
    return {
      blank: q('p-blank').textContent,
      no: q('p-no').textContent,
      deep: q('p-deep').textContent,
      attrNo: q('p-attr-no').title,
      title: q('p-title').title,
      label: q('p-title').getAttribute('aria-label'),
      trail: q('p-trail').title,
      place: q('p-place').placeholder,
      other: q('p-other').textContent,
      empty: q('p-empty').textContent,
      dollar: q('p-dollar').textContent,
    };
  }, [PROBE, EN, language]);
}

const TRANSLATED = {
  blank: ' Overview ', title: 'Overview', label: 'Close', trail: 'Обзор ', place: 'Search',
  other: 'Не ключ', empty: 'Пусто', dollar: 'Pattern $& and $1', attrNo: 'Close',
};

pageTest('translateDom of the main window translates everything, translate="no" included', MAIN, async (app) => {
  assert.deepEqual(await translateProbe(app, 'en'), { ...TRANSLATED, no: 'off', deep: 'Search' });
});

pageTest('translateDom of the send window skips texts inside translate="no"', SEND, async (app) => {
  assert.deepEqual(await translateProbe(app, 'en'), { ...TRANSLATED, no: 'выключена', deep: 'Поиск' });
});

pageTest('translateDom leaves Russian markup untouched', MAIN, async (app) => {
  const ru = await translateProbe(app, 'ru');
  assert.equal(ru.blank, ' Обзор ');
  assert.equal(ru.no, 'выключена');
  assert.equal(ru.title, 'Обзор');
});

pageTest('tag appends a pill with an optional state class and icon, text as text', MAIN, async (app) => {
  const tags = await app.run(() => {
    const box = el('div', 'tags');
    tag(box, 'пароль', '', '');
    tag(box, '<b>истекла</b>', 'bad', 'i-clock');
    return [...box.children].map((span) => ({
      cls: span.className,
      icon: span.querySelector('use')?.getAttribute('href') ?? null,
      text: span.textContent,
      lastIsText: span.lastChild.nodeType === Node.TEXT_NODE,
      elements: span.querySelectorAll('b').length,
    }));
  });
  assert.deepEqual(tags, [
    { cls: 'recent-tag', icon: null, text: 'пароль', lastIsText: true, elements: 0 },
    { cls: 'recent-tag bad', icon: '#i-clock', text: '<b>истекла</b>', lastIsText: true, elements: 0 },
  ]);
});

pageTest('LOCALES maps the seven languages to their locale tags', MAIN, async (app) => {
  assert.deepEqual(await app.run(() => LOCALES), {
    ru: 'ru-RU', en: 'en-US', uk: 'uk-UA', be: 'be-BY', kk: 'kk-KZ', de: 'de-DE', es: 'es-ES',
  });
});
