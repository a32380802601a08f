// Search, recent uploads and the log page against the stub: the search debounce and hints, the
// row actions of a file, the log filter, copying through either clipboard, and clearing.
import assert from 'node:assert/strict';
import { pageTest } from '../harness/index.js';
import { calls, dialogMessages, signedIn, snapshot, text, visible } from '../harness/helpers.js';

const hit = (i) => ({ name: `site/img/${i}.png`, url: `http://127.0.0.1:18750/cdn/site/img/${i}.png`, size: 1536, path: `/home/user/Varnotek CDN/site/img/${i}.png` });
const searches = async (app) => (await app.calls('search_files')).map((c) => c.args.query);

async function openSearch(app) {
  await signedIn(app);
  await app.run(() => go('search'));
}

pageTest('typing searches once, 200 ms after the last key; blanks search nothing', { clock: true }, async (app) => {
  await openSearch(app);
  await app.page.type('#search-input', ' img', { delay: 0 });
  await app.clock.runFor(100);
  await app.page.type('#search-input', ' png ');
  await app.clock.runFor(199);
  assert.deepEqual(await searches(app), []);
  await app.clock.runFor(1);
  assert.deepEqual(await searches(app), ['img png']);
  await app.until(() => !document.getElementById('search-card').hidden);

  await app.page.fill('#search-input', '   ');
  await app.clock.runFor(200);
  assert.deepEqual(await searches(app), ['img png']);
  assert.equal(await visible(app, 'search-card'), false);
  assert.equal(await text(app, 'search-hint'), 'Ищет по всем файлам CDN, которые видны в папке синхронизации. Можно ввести несколько слов, например «img png».');
  assert.equal(await app.run(() => document.querySelectorAll('#search-list .recent').length), 1, 'the old rows stay, hidden');
});

pageTest('the hint counts the results; a refusal counts as none', { clock: true }, async (app) => {
  await openSearch(app);
  const rows = [
    [{ value: Array.from({ length: 200 }, (_, i) => hit(i)) }, 'Показаны первые 200 файлов, уточните запрос', 200],
    [{ value: [hit(1)] }, 'Найдено: 1 файл', 1],
    [{ value: [hit(1), hit(2), hit(3)] }, 'Найдено: 3 файла', 3],
    [{ value: [] }, 'Ничего не найдено', 0],
    [{ reject: 'сбой' }, 'Ничего не найдено', 0],
  ];
  for (const [answer, hint, count] of rows) {
    await app.answer('search_files', answer);
    await app.page.fill('#search-input', 'img');
    await app.run(() => runSearch());
    assert.equal(await text(app, 'search-hint'), hint);
    assert.equal(await visible(app, 'search-card'), count > 0);
    if (count) assert.equal(await app.run(() => document.querySelectorAll('#search-list .recent').length), count);
  }
});

pageTest('a search row: path, size and six actions, each with its command, page or alert', { clock: true, dialogs: 'accept' }, async (app) => {
  await openSearch(app);
  const odd = { name: 'site/<img src=x onerror=alert(1)>.png', url: 'http://127.0.0.1:18750/cdn/site/%D1%84%20a.png', size: 10_240, path: '/home/user/Varnotek CDN/site/ф a.png' };
  await app.answer('search_files', { value: [odd] });
  await app.page.fill('#search-input', 'ф');
  await app.run(() => runSearch());
  const row = await app.run(() => {
    const r = document.querySelector('#search-list .recent');
    return { name: r.querySelector('.recent-name').textContent, url: r.querySelector('.recent-url').textContent, meta: r.querySelector('.recent-meta').textContent,
      buttons: [...r.querySelectorAll('.icon-btn')].map((b) => b.title), images: r.querySelectorAll('img').length };
  });
  assert.deepEqual(row, { name: odd.name, url: odd.url, meta: '10 КБ', buttons: ['Копировать ссылку', 'Копировать временную ссылку', 'Поделиться', 'QR-код', 'Открыть в браузере', 'Показать в папке'], images: 0 });

  const button = (title) => `#search-list .recent .icon-btn[title="${title}"]`;
  await app.page.click(button('Копировать временную ссылку'));
  await app.until((s) => document.querySelector(s).classList.contains('done'), button('Копировать временную ссылку'));
  assert.deepEqual(await calls(app, 'copy_signed'), [{ url: odd.url }]);
  await app.clock.runFor(1500);
  assert.equal(await app.run((s) => document.querySelector(`${s} use`).getAttribute('href'), button('Копировать временную ссылку')), '#i-timer');
  await app.page.click(button('Копировать ссылку'));
  assert.deepEqual(await calls(app, 'copy_text'), [{ text: odd.url }]);
  await app.page.click(button('Открыть в браузере'));
  assert.deepEqual(await calls(app, 'open_url'), [{ url: odd.url }]);
  await app.page.click(button('Показать в папке'));
  assert.deepEqual(await calls(app, 'reveal'), [{ path: odd.path }]);

  for (const [command, message] of [['copy_signed', 'Сервер не вернул ссылку'], ['open_url', 'Можно открывать только страницы Varnotek CDN'], ['reveal', 'Файл не в папке Varnotek CDN: /x']]) {
    await app.answer(command, { reject: message });
  }
  await app.page.click(button('Копировать временную ссылку'));
  await app.page.click(button('Открыть в браузере'));
  await app.page.click(button('Показать в папке'));
  assert.deepEqual(await dialogMessages(app, 3), ['Сервер не вернул ссылку', 'Можно открывать только страницы Varnotek CDN', 'Файл не в папке Varnotek CDN: /x']);
  assert.equal(await app.run((s) => document.querySelector(s).classList.contains('done'), button('Копировать временную ссылку')), false);

  await app.run(() => { window.vtQr = { show: (...args) => { window.__qr = args.slice(0, 2); return Promise.resolve(); } }; });
  await app.page.click(button('QR-код'));
  assert.deepEqual(await app.run(() => window.__qr), [odd.url, odd.name]);
  await app.page.click(button('Поделиться'));
  assert.equal(await app.run(() => page), 'shares');
  assert.deepEqual(await app.run(() => shareFile), { name: odd.name, url: 'http://127.0.0.1:18750/cdn/site/ф a.png', link: odd.url, path: odd.path });
});

pageTest('the recent page lists every upload with five actions and marks a replaced file', { clock: true }, async (app) => {
  await signedIn(app);
  const recent = [
    { time: '12:26:53', name: 'site/img/new.png', url: 'http://127.0.0.1:18750/cdn/site/img/new.png', size: 2048, updated: true },
    ...Array.from({ length: 6 }, (_, i) => ({ time: `12:20:0${i}`, name: `site/${i}.txt`, url: `http://127.0.0.1:18750/cdn/site/${i}.txt`, size: 10, updated: false })),
  ];
  const emptyShown = () => app.run(() => !document.getElementById('recent-empty').hidden);
  assert.equal(await emptyShown(), false, 'the contract\'s snapshot has one upload');
  await app.answer('sync_status', { value: snapshot({ recent: [] }) });
  await app.run(() => pollSync());
  assert.equal(await app.run(() => document.querySelectorAll('#recent-list .recent').length), 0);
  assert.equal(await emptyShown(), true);
  await app.answer('sync_status', { value: snapshot({ recent }) });
  await app.run(() => { go('recent'); return pollSync(); });
  const rows = await app.run(() => [...document.querySelectorAll('#recent-list .recent')].map((r) => [
    r.querySelector('.recent-name').textContent, r.querySelector('.recent-tag')?.textContent ?? null, r.querySelector('.recent-meta').textContent, r.querySelectorAll('.icon-btn').length]));
  assert.equal(rows.length, 7, 'all uploads, not only five');
  assert.deepEqual(rows[0], ['site/img/new.pngобновлён', 'обновлён', '2.0 КБ · 12:26:53', 5]);
  assert.deepEqual(rows[1], ['site/0.txt', null, '10 Б · 12:20:00', 5]);
  assert.equal(await visible(app, 'recent-empty'), false);
  assert.equal(await visible(app, 'recent-list'), true);
  assert.equal(await app.run(() => document.querySelectorAll('#ov-recent > div').length), 5);

  await app.page.click('#upload-open');
  assert.equal((await app.calls('upload_files')).length, 1);
});

const LOG = [
  { time: '12:00:04', level: 'error', text: 'Не загружен big.iso: Файл слишком большой' },
  { time: '12:00:03', level: 'ok', text: 'Загружено на CDN: <b>x</b>' },
  { time: '12:00:02', level: 'warn', text: 'Пауза: лимитное подключение' },
  { time: '12:00:01', level: 'info', text: 'Проверка изменений' },
];

pageTest('the log page: every entry or the important ones, the empty texts, and a redraw at each poll', { clock: true }, async (app) => {
  await signedIn(app);
  await app.answer('sync_status', { value: snapshot({ log: LOG }) });
  await app.run(() => { go('log'); return pollSync(); });
  const entries = () => app.run(() => [...document.querySelectorAll('#log-list > div')].map((d) => [d.querySelector('time').textContent, d.querySelector('span').className, d.querySelector('span').textContent]));
  assert.deepEqual(await entries(), LOG.map((e) => [e.time, e.level, e.text]));
  assert.equal(await app.run(() => document.querySelectorAll('#log-list b').length), 0);
  assert.equal(await app.run(() => getComputedStyle(document.querySelector('#log-list span.error')).color), await app.run(() => getComputedStyle(document.querySelector('#sync-error')).color));

  await app.page.click('.seg-btn[data-filter="important"]');
  assert.deepEqual((await entries()).map((e) => e[0]), ['12:00:04', '12:00:02']);
  assert.equal(await app.run(() => document.querySelector('.seg-btn.active').dataset.filter), 'important');
  await app.answer('sync_status', { value: snapshot({ log: [LOG[1], LOG[3]] }) });
  await app.run(() => pollSync());
  assert.deepEqual(await entries(), []);
  assert.equal(await text(app, 'log-empty'), 'Предупреждений и ошибок нет.');
  assert.equal(await visible(app, 'log-empty'), true);
  await app.answer('sync_status', { value: snapshot({ log: [] }) });
  await app.run(() => pollSync());
  assert.equal(await text(app, 'log-empty'), 'Пока ничего не произошло.');
  await app.page.click('.seg-btn[data-filter="all"]');
  assert.equal(await text(app, 'log-empty'), 'Пока ничего не произошло.');
});

pageTest('copying the log: oldest first without levels, through the web clipboard or, where it is refused, the program\'s', { clock: true }, async (app) => {
  await signedIn(app);
  const log = [{ time: '12:00:02', level: 'warn', text: 'b' }, { time: '12:00:01', level: 'info', text: 'a' }];
  await app.answer('sync_status', { value: snapshot({ log }) });
  await app.run(() => { go('log'); return pollSync(); });
  await app.page.click('.seg-btn[data-filter="important"]');
  const label = () => app.run(() => document.getElementById('log-copy').lastChild.textContent);
  const rows = [
    ['accepts', null, 'Скопировано', 0],
    ['refuses', null, 'Скопировано', 1],
    ['refuses', 'Не удалось скопировать: нет буфера', 'Не удалось', 2],
    ['missing', null, 'Скопировано', 3],
  ];
  for (const [web, nativeRefusal, shown, nativeCalls] of rows) {
    await app.run((mode) => {
      window.__copied = null;
      const clipboard = mode === 'missing' ? undefined : {
        writeText: (t) => (mode === 'accepts' ? (window.__copied = t, Promise.resolve()) : Promise.reject(new DOMException('Write permission denied.', 'NotAllowedError'))),
      };
      Object.defineProperty(navigator, 'clipboard', { value: clipboard, configurable: true });
    }, web);
    await app.answer('copy_text', nativeRefusal ? { reject: nativeRefusal } : { value: null });
    await app.page.click('#log-copy');
    await app.until((want) => document.getElementById('log-copy').lastChild.textContent === want, shown);
    assert.equal((await app.calls('copy_text')).length, nativeCalls, web);
    const copied = web === 'accepts' ? await app.run(() => window.__copied) : (await calls(app, 'copy_text')).at(-1).text;
    assert.equal(copied, '12:00:01  a\n12:00:02  b', web);
    await app.clock.runFor(1499);
    assert.equal(await label(), shown);
    await app.clock.runFor(1);
    assert.equal(await label(), 'Скопировать');
  }
});

pageTest('clearing the log empties the page at once, whatever the command answers', { clock: true, answers: { clear_log: { reject: 'сбой' } } }, async (app) => {
  await signedIn(app);
  await app.answer('sync_status', { value: snapshot({ log: LOG }) });
  await app.run(() => { go('log'); return pollSync(); });
  await app.page.click('#log-clear');
  await app.until(() => document.querySelectorAll('#log-list > div').length === 0);
  assert.equal(await text(app, 'log-empty'), 'Пока ничего не произошло.');
  assert.equal((await app.calls('clear_log')).length, 1);
  assert.deepEqual(await app.run(() => lastLog), []);
  assert.equal(await app.run(() => document.querySelectorAll('#ov-feed > div').length), 4, 'the preview empties at the next poll');
  await app.answer('sync_status', { value: snapshot({ log: [] }) });
  await app.run(() => pollSync());
  assert.equal(await app.run(() => document.querySelectorAll('#ov-feed > div').length), 0);
});
