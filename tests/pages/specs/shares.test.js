// The shares page against the stub: the tags of a share, the one-file mode and its filter, the
// creation checks and the body they send, the row actions with their questions and refusals.
import assert from 'node:assert/strict';
import { pageTest } from '../harness/index.js';
import { calls, contractResult, signedIn, text, untilTrue, visible } from '../harness/helpers.js';

const BASE = contractResult('shares_list').shares[0];
const FILE = { name: 'example.com/img/лого 1.png', url: 'http://127.0.0.1:18750/cdn/example.com/img/лого 1.png', link: 'http://127.0.0.1:18750/cdn/example.com/img/%D0%BB%D0%BE%D0%B3%D0%BE%201.png', path: '' };
const share = (changes) => ({ ...BASE, ...changes });

// What a row shows: title, address, tags with their extra classes and icons, the switch's tooltip.
const rows = (app) => app.run(() => [...document.querySelectorAll('#share-list li')].map((li) => ({
  off: li.classList.contains('off'),
  title: li.querySelector('.recent-name').textContent,
  url: li.querySelector('.recent-url').textContent,
  tags: [...li.querySelectorAll('.recent-tag')].map((s) => [s.textContent, s.className.replace('recent-tag', '').trim(), s.querySelector('use')?.getAttribute('href') ?? '']),
  buttons: [...li.querySelectorAll('.icon-btn')].map((b) => b.title),
})));

async function openShares(app, file = null) {
  await signedIn(app);
  await app.run((f) => { shareFile = f; go('shares'); }, file);
  await app.until(() => window.__vtStub.calls.some((c) => c.command === 'shares_list'));
}

pageTest('a share row: title, address, tags in order with their classes, and its buttons', { clock: true, answers: { shares_list: { value: { shares: [
  share({ id: 1, name: '', filename: 'a.png', expires_at: '2026-03-14T09:00:00Z', max_downloads: 10, downloads: 10 }),
  share({ id: 2, name: 'Для команды', filename: 'b.png', expires_at: '2026-04-01T12:00:00Z', max_downloads: 10, downloads: 3, has_password: true }),
  share({ id: 3, name: '', filename: 'c.png', enabled: false, max_downloads: 0, downloads: 3 }),
  share({ id: 4, name: '<img src=x onerror=alert(1)>', filename: 'd&amp;.png', url: 'http://127.0.0.1:18750/s/<b>x</b>', max_downloads: null, downloads: 1234 }),
] } } } }, async (app) => {
  await openShares(app);
  await app.until(() => document.querySelectorAll('#share-list li').length === 4);
  const enabledButtons = ['Копировать ссылку', 'QR-код', 'Открыть в браузере', 'Выключить ссылку', 'Удалить ссылку'];
  assert.deepEqual(await rows(app), [
    { off: false, title: 'a.png', url: BASE.url, tags: [['срок истёк', 'bad', ''], ['скачиваний: 10 из 10', 'bad', '']], buttons: enabledButtons },
    { off: false, title: 'Для команды', url: BASE.url, tags: [['b.png', '', ''], ['с паролем', '', '#i-lock'], ['до 1 апр. 2026 г., 15:00', '', ''], ['скачиваний: 3 из 10', '', '']], buttons: enabledButtons },
    { off: true, title: 'c.png', url: BASE.url, tags: [['выключена', 'bad', ''], ['скачиваний: 3', '', '']], buttons: ['Копировать ссылку', 'QR-код', 'Открыть в браузере', 'Включить ссылку', 'Удалить ссылку'] },
    { off: false, title: '<img src=x onerror=alert(1)>', url: 'http://127.0.0.1:18750/s/<b>x</b>', tags: [['d&amp;.png', '', ''], ['скачиваний: 1\u00a0234', '', '']], buttons: enabledButtons },
  ]);
  assert.equal(await app.run(() => document.querySelectorAll('#share-list img, #share-list b').length), 0);
  assert.equal(await visible(app, 'share-empty'), false);
  assert.equal(await visible(app, 'shares-hint'), true);
  assert.equal(await visible(app, 'share-new'), false);
  assert.equal(await visible(app, 'share-all'), false);
});

pageTest('one file: the card, only shares of its plain address byte for byte, and back to all links', {}, async (app) => {
  const own = share({ id: 1, file_url: FILE.url });
  const escaped = share({ id: 2, file_url: FILE.link });
  const upper = share({ id: 3, file_url: FILE.url.replace('example.com', 'EXAMPLE.com') });
  await app.answer('shares_list', { value: { shares: [escaped, own, upper] } });
  await openShares(app, FILE);
  await app.until(() => document.querySelectorAll('#share-list li').length === 1);
  assert.deepEqual([await text(app, 'share-file-name'), await text(app, 'share-file-url')], [FILE.name, FILE.link]);
  assert.deepEqual([await visible(app, 'share-new'), await visible(app, 'share-all'), await visible(app, 'shares-hint')], [true, true, false]);

  await app.answer('shares_list', { value: { shares: [escaped] } });
  await app.run(() => loadShares());
  assert.equal(await visible(app, 'share-empty'), true);
  assert.equal(await text(app, 'share-empty'), 'На этот файл ссылок пока нет.');

  await app.run(() => { document.getElementById('share-msg').textContent = 'прежнее'; });
  await app.page.click('#share-all');
  await app.until(() => document.querySelectorAll('#share-list li').length === 1 && document.getElementById('share-new').hidden);
  assert.equal(await app.run(() => shareFile), null);
  assert.equal(await text(app, 'share-msg'), '');
  assert.deepEqual([await visible(app, 'share-all'), await visible(app, 'shares-hint'), await visible(app, 'share-empty')], [false, true, false]);
  await app.answer('shares_list', { value: {} });
  await app.run(() => loadShares());
  assert.equal(await text(app, 'share-empty'), 'Ссылок пока нет.');
});

pageTest('a refused list shows its text over an empty list of the mode; the next read hides it', {}, async (app) => {
  await app.answer('shares_list', { reject: 'сервер ответил кодом 502 Bad Gateway' });
  await openShares(app, FILE);
  await app.until(() => !document.getElementById('share-error').hidden);
  assert.equal(await text(app, 'share-error'), 'сервер ответил кодом 502 Bad Gateway');
  assert.equal(await text(app, 'share-empty'), 'На этот файл ссылок пока нет.');
  assert.deepEqual(await app.run(() => shareFile), FILE);
  await app.answer('shares_list', { value: { shares: [share({ file_url: FILE.url })] } });
  await app.page.click('#shares-refresh');
  await app.until(() => document.getElementById('share-error').hidden);
  assert.equal((await rows(app)).length, 1);
});

pageTest('creation: the checks in order stop the request; the body follows the fields', {}, async (app) => {
  await openShares(app, FILE);
  // [password, limit as typed, lifetime, title] -> message, or the body's members after url
  const cases = [
    [['123', '', '', ''], 'Пароль: не короче 4 символов'],
    [['12', '0', '', ''], 'Пароль: не короче 4 символов'],
    [['', '0', '', ''], 'Лимит скачиваний: целое число от 1'],
    [['', '-3', '', ''], 'Лимит скачиваний: целое число от 1'],
    [['', '0.5', '', ''], 'Лимит скачиваний: целое число от 1'],
    [['', '', '', ''], { ttl: null, password: null, maxDownloads: null, name: null }],
    [[' 1234', ' 2.7 ', '604800', '  '], { ttl: 604800, password: ' 1234', maxDownloads: 2, name: null }],
    [['пароль', '2000000', '3600', '  Для команды '], { ttl: 3600, password: 'пароль', maxDownloads: 2000000, name: 'Для команды' }],
    [['', 'e', '2592000', ''], { ttl: 2592000, password: null, maxDownloads: null, name: null }],
  ];
  for (const [[password, limit, ttl, name], want] of cases) {
    await app.page.fill('#share-pass', password);
    await app.page.fill('#share-max', '');
    if (limit) await app.page.type('#share-max', limit);
    await app.page.selectOption('#share-ttl', ttl);
    await app.page.fill('#share-name', name);
    const before = (await calls(app, 'share_create')).length;
    await app.page.click('#share-create');
    if (typeof want === 'string') {
      assert.equal(await text(app, 'share-msg'), want, `${password}|${limit}`);
      assert.equal((await calls(app, 'share_create')).length, before, `${password}|${limit}: nothing sent`);
      continue;
    }
    await app.until((n) => window.__vtStub.calls.filter((c) => c.command === 'share_create').length > n, before);
    assert.deepEqual((await calls(app, 'share_create')).at(-1), { url: FILE.url, ...want }, `${password}|${limit}`);
  }
  assert.deepEqual(await app.run(() => [...document.getElementById('share-ttl').options].map((o) => [o.value, o.textContent])),
    [['', 'без срока'], ['3600', '1 час'], ['86400', '1 день'], ['604800', '7 дней'], ['2592000', '30 дней']]);
});

pageTest('creation: the button waits for the answer; success empties only the password, a refusal keeps all', { answers: { share_create: { hold: true } } }, async (app) => {
  await openShares(app, FILE);
  await app.page.fill('#share-pass', 'секрет');
  await app.page.fill('#share-max', '5');
  await app.page.selectOption('#share-ttl', '86400');
  await app.page.fill('#share-name', 'Отчёт');
  await app.run(() => { document.getElementById('share-msg').textContent = 'прежнее'; });
  await app.page.click('#share-create');
  assert.equal(await app.run(() => document.getElementById('share-create').disabled), true);
  assert.equal(await text(app, 'share-msg'), '');
  await app.page.click('#share-create', { force: true });
  assert.equal(await app.heldCount('share_create'), 1, 'a second press sends nothing');

  const lists = (await calls(app, 'shares_list')).length;
  await app.release('share_create', { value: { share: { ...BASE, url: 'http://127.0.0.1:18750/s/NEW<i>' } } });
  await app.until(() => !document.getElementById('share-create').disabled);
  assert.equal(await text(app, 'share-msg'), 'Ссылка создана и скопирована: http://127.0.0.1:18750/s/NEW<i>');
  assert.deepEqual(await app.run(() => ['share-pass', 'share-max', 'share-ttl', 'share-name'].map((id) => document.getElementById(id).value)), ['', '5', '86400', 'Отчёт']);
  await app.until((n) => window.__vtStub.calls.filter((c) => c.command === 'shares_list').length > n, lists);
  assert.equal(await text(app, 'share-msg'), 'Ссылка создана и скопирована: http://127.0.0.1:18750/s/NEW<i>', 'kept while the list reloads');

  await app.page.fill('#share-pass', 'секрет');
  await app.page.click('#share-create');
  const listsNow = (await calls(app, 'shares_list')).length;
  await app.release('share_create', { reject: 'Файл не найден на CDN' });
  await app.until(() => !document.getElementById('share-create').disabled);
  assert.equal(await text(app, 'share-msg'), 'Файл не найден на CDN');
  assert.deepEqual(await app.run(() => ['share-pass', 'share-max', 'share-ttl', 'share-name'].map((id) => document.getElementById(id).value)), ['секрет', '5', '86400', 'Отчёт']);
  assert.equal((await calls(app, 'shares_list')).length, listsNow, 'no reload after a refusal');

  await app.run(() => { shareFile = null; return createShare(); });
  assert.equal(await app.heldCount('share_create'), 0, 'without a file nothing is sent');
});

pageTest('row actions: copy, QR, open, switch and remove with their commands, question and refusals', { clock: true, dialogs: 'accept' }, async (app) => {
  const one = share({ id: 7, name: '', filename: 'logo.png', enabled: true });
  await app.answer('shares_list', { value: { shares: [one] } });
  await openShares(app);
  await app.until(() => document.querySelectorAll('#share-list li').length === 1);
  await app.run(() => { window.showQr = (url, name) => { window.__qr = [url, name]; }; });
  const button = (title) => `#share-list li .icon-btn[title="${title}"]`;

  await app.page.click(button('Копировать ссылку'));
  await app.until((s) => document.querySelector(`${s} use`).getAttribute('href') === '#i-check', button('Копировать ссылку'));
  assert.deepEqual(await calls(app, 'copy_text'), [{ text: one.url }]);
  await app.clock.runFor(1499);
  assert.equal(await app.run((s) => document.querySelector(`${s} use`).getAttribute('href'), button('Копировать ссылку')), '#i-check');
  await app.clock.runFor(1);
  assert.equal(await app.run((s) => document.querySelector(`${s} use`).getAttribute('href'), button('Копировать ссылку')), '#i-copy');
  await app.page.click(button('QR-код'));
  assert.deepEqual(await app.run(() => window.__qr), [one.url, 'logo.png']);
  await app.page.click(button('Открыть в браузере'));
  assert.deepEqual(await calls(app, 'open_url'), [{ url: one.url }]);

  await app.answer('share_update', { hold: true });
  await app.page.click(button('Выключить ссылку'));
  assert.equal(await app.run((s) => document.querySelector(s).disabled, button('Выключить ссылку')), true);
  assert.deepEqual(await calls(app, 'share_update'), [{ id: 7, patch: { enabled: false } }]);
  await app.answer('shares_list', { value: { shares: [{ ...one, enabled: false }] } });
  await app.release('share_update', { value: null });
  await app.until(() => document.querySelector('#share-list li')?.classList.contains('off'));
  assert.deepEqual((await rows(app))[0].tags[0], ['выключена', 'bad', '']);
  await app.page.click(button('Включить ссылку'));
  await app.until(() => window.__vtStub.calls.filter((c) => c.command === 'share_update').length === 2);
  assert.deepEqual((await calls(app, 'share_update'))[1], { id: 7, patch: { enabled: true } });

  app.confirmReply = false;
  await app.page.click(button('Удалить ссылку'));
  assert.deepEqual(await calls(app, 'share_remove'), [], 'cancelled');
  app.confirmReply = true;
  await app.page.click(button('Удалить ссылку'));
  await app.until(() => window.__vtStub.calls.some((c) => c.command === 'share_remove'));
  assert.deepEqual(await calls(app, 'share_remove'), [{ id: 7 }]);
  assert.deepEqual(app.dialogs.filter((d) => d.type === 'confirm').map((d) => d.message), ['Удалить ссылку? Она сразу перестанет открываться, файл на CDN останется.', 'Удалить ссылку? Она сразу перестанет открываться, файл на CDN останется.']);

  // Every one-off refusal comes as an alert; a switch or removal reloads the list even so.
  const refusals = [['copy_text', 'Копировать ссылку', 'буфер обмена занят'], ['open_url', 'Открыть в браузере', 'не удалось открыть'],
    ['share_update', 'Включить ссылку', 'ссылка не найдена'], ['share_remove', 'Удалить ссылку', 'нет связи с сервером']];
  for (const [command, title, message] of refusals) {
    const alerts = () => app.dialogs.filter((d) => d.type === 'alert').map((d) => d.message);
    const before = alerts().length;
    const lists = (await calls(app, 'shares_list')).length;
    await app.answer(command, { reject: message });
    await app.page.click(button(title));
    await untilTrue(() => alerts().length > before);
    assert.deepEqual(alerts().slice(before), [message], command);
    if (command.startsWith('share_')) await app.until((n) => window.__vtStub.calls.filter((c) => c.command === 'shares_list').length > n, lists);
  }
});
