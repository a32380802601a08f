// The overview page driven by scripted snapshots on a paused clock: every state the status card
// shows, running operations, the log preview, recent uploads, held deletions, quota and
// conflicts, pause and check-now.
import assert from 'node:assert/strict';
import { pageTest } from '../harness/index.js';
import { calls, contractResult, dialogMessages, signedIn, snapshot, text, visible } from '../harness/helpers.js';

async function show(app, snap) {
  await app.answer('sync_status', snap instanceof Error ? { reject: snap.message } : { value: snap });
  await app.run(() => pollSync());
}

const state = (app) => app.run(() => ({
  icon: document.getElementById('sync-icon').getAttribute('class'),
  symbol: document.querySelector('#sync-icon use').getAttribute('href'),
  dot: document.getElementById('nav-dot').getAttribute('class'),
  rail: document.getElementById('rail-dot').getAttribute('class'),
  ring: document.getElementById('sync-ring').getAttribute('class'),
  title: document.getElementById('sync-title').textContent,
  sub: document.getElementById('sync-sub').textContent,
  nav: document.getElementById('nav-state').textContent,
  error: document.getElementById('sync-error').hidden ? null : document.getElementById('sync-error').textContent,
}));

const stateOf = (cls, symbol, title, sub, nav, error = null) => ({
  icon: `state-icon ${cls}`,
  symbol: `#${symbol}`,
  dot: cls ? `dot ${cls}` : 'dot',
  rail: cls ? `rail-me-dot ${cls}` : 'rail-me-dot',
  ring: cls ? `ring ${cls}` : 'ring',
  title, sub, nav, error,
});

const SUB = '120 файлов в папке · проверено в 12:26:53';
const upload = (id) => ({ id, kind: 'upload', name: `site/${id}.png`, done: 0, total: 100 });

pageTest('the status card shows every state of the engine, the first matching rule winning', { clock: true }, async (app) => {
  await signedIn(app);
  const base = { files: 120, last_sync: '12:26:53' };
  const rows = [
    [{ state: 'error', error: 'сервер не ответил вовремя', held: 3 }, stateOf('bad', 'i-offline', 'Нет связи с сервером', SUB, 'Нет связи', 'сервер не ответил вовремя')],
    [{ state: 'error', error: null }, stateOf('bad', 'i-offline', 'Нет связи с сервером', SUB, 'Нет связи')],
    [{ state: 'error', error: '' }, stateOf('bad', 'i-offline', 'Нет связи с сервером', SUB, 'Нет связи')],
    [{ held: 25, held_sample: ['a'], auto_pause: 'лимитное подключение' }, stateOf('warn', 'i-alert', 'Ждёт подтверждения удаления на CDN: 25', 'Подтвердите удаление или верните файлы — кнопки ниже.', 'Ждёт подтверждения')],
    [{ auto_pause: 'работа от батареи', paused: false }, stateOf('warn', 'i-pause', 'Синхронизация на паузе: работа от батареи', 'Продолжится сама, когда условие пройдёт. Отключить автопаузу можно в настройках.', 'На паузе')],
    [{ auto_pause: 'работа от батареи', paused: true }, stateOf('warn', 'i-pause', 'Синхронизация на паузе', 'Файлы открываются, но изменения не загружаются и не проверяются.', 'На паузе')],
    [{ state: 'paused' }, stateOf('warn', 'i-pause', 'Синхронизация на паузе', 'Файлы открываются, но изменения не загружаются и не проверяются.', 'На паузе')],
    [{ state: 'starting', activities: [upload(1)] }, stateOf('busy', 'i-refresh', 'Подключаю папку к Проводнику…', '', 'Подключение')],
    [{ state: 'syncing', files: 0 }, stateOf('busy', 'i-refresh', 'Получаю список файлов…', '', 'Получаю список')],
    [{ state: 'syncing', files: 120 }, stateOf('busy', 'i-refresh', 'Получаю список файлов…', '120 файлов в папке', 'Получаю список')],
    [{ activities: [upload(1), { ...upload(2), kind: 'update' }, { id: 3, kind: 'check', name: 'x', done: 0, total: 0 }], downloading: 3 }, stateOf('busy', 'i-refresh', 'Загружаю на CDN: 2', SUB, 'Загружаю')],
    [{ downloading: 3 }, stateOf('busy', 'i-refresh', 'Скачиваю: 3', SUB, 'Скачиваю')],
    [{ problems: ['site/big.iso: Файл слишком большой', 'site/a.lock: нет доступа'] }, stateOf('warn', 'i-alert', 'Всё синхронизировано, кроме файлов: 2', SUB, 'Есть проблемы')],
    [{ uploaded: 4 }, stateOf('ok', 'i-check', 'Всё синхронизировано', `${SUB} · загружено за сеанс: 4`, 'Синхронизировано')],
    [{ files: 21, last_sync: null }, stateOf('ok', 'i-check', 'Всё синхронизировано', '21 файл в папке', 'Синхронизировано')],
  ];
  for (const [changes, want] of rows) {
    await show(app, snapshot({ ...base, ...changes }));
    assert.deepEqual(await state(app), want, JSON.stringify(changes));
  }
  assert.equal(await text(app, 'pause-btn'), 'Пауза', 'an automatic pause leaves the button as it is');

  await show(app, null);
  assert.deepEqual(await state(app), stateOf('', 'i-refresh', 'Синхронизация не запущена', '', 'Не запущена'));
  assert.equal(await text(app, 'hero-folder'), '/home/user/Varnotek CDN', 'a null snapshot keeps the rest');
  await show(app, new Error('сбой'));
  assert.equal(await text(app, 'sync-title'), 'Синхронизация не запущена', 'a rejected poll changes nothing');
});

pageTest('problems fill their card and the log badge; the folder goes to both its places', { clock: true }, async (app) => {
  await signedIn(app);
  await show(app, snapshot({ folder: '/home/u/<b>Папка</b>', problems: ['<img src=x>: ошибка', 'второй'] }));
  assert.deepEqual(await app.run(() => [...document.querySelectorAll('#problem-list li')].map((li) => li.textContent)), ['<img src=x>: ошибка', 'второй']);
  assert.equal(await app.run(() => document.querySelectorAll('#problem-list img, #hero-folder b').length), 0, 'texts go in as text');
  assert.equal(await visible(app, 'problems'), true);
  assert.equal(await text(app, 'nav-problems'), '2');
  assert.equal(await visible(app, 'nav-problems'), true);
  assert.equal(await text(app, 'hero-folder'), '/home/u/<b>Папка</b>');
  assert.equal(await text(app, 'folder'), '/home/u/<b>Папка</b>');
  await show(app, snapshot());
  assert.equal(await visible(app, 'problems'), false);
  assert.equal(await visible(app, 'nav-problems'), false);
});

pageTest('running operations: label, name, figure and bar of each', { clock: true }, async (app) => {
  await signedIn(app);
  await show(app, snapshot({ activities: [
    { id: 1, kind: 'upload', name: 'site/big.mp4', done: 0, total: 10_485_760 },
    { id: 2, kind: 'download', name: 'site/a.zip', done: 5_242_880, total: 10_485_760 },
    { id: 3, kind: 'rename', name: 'site/old.txt', done: 0, total: 0 },
    { id: 4, kind: 'check', name: 'Проверка', done: 0, total: 0 },
    { id: 5, kind: 'connect', name: 'Подключение папки', done: 0, total: 0 },
    { id: 6, kind: 'mystery', name: 'x', done: 7, total: 5 },
  ] }));
  const acts = await app.run(() => [...document.querySelectorAll('#now-list .act')].map((act) => ({
    kind: act.querySelector('.act-kind').textContent,
    name: act.querySelector('.act-name')?.textContent ?? null,
    num: act.querySelector('.act-num')?.textContent ?? null,
    bar: act.querySelector('.bar').className,
    width: act.querySelector('.bar span').style.width,
  })));
  assert.deepEqual(acts, [
    { kind: 'Загружается на CDN', name: 'site/big.mp4', num: '10 МБ', bar: 'bar indeterminate', width: '' },
    { kind: 'Скачивается', name: 'site/a.zip', num: '5.0 МБ из 10 МБ', bar: 'bar', width: '50%' },
    { kind: 'Переименовывается', name: 'site/old.txt', num: null, bar: 'bar indeterminate', width: '' },
    { kind: 'Подключение папки', name: null, num: null, bar: 'bar indeterminate', width: '' },
    { kind: 'mystery', name: 'x', num: '7 Б из 5 Б', bar: 'bar', width: '100%' },
  ]);
  assert.equal(await visible(app, 'now'), true);
  await show(app, snapshot({ activities: [{ id: 4, kind: 'check', name: 'Проверка', done: 0, total: 0 }] }));
  assert.equal(await visible(app, 'now'), false, 'a check alone is not listed');
});

pageTest('the log preview shows the six newest entries and is rebuilt only when they change', { clock: true }, async (app) => {
  await signedIn(app);
  const entry = (i, level) => ({ time: `12:00:0${i}`, level, text: `запись ${i}` });
  const log = [entry(9, 'ok'), entry(8, 'warn'), entry(7, 'error'), entry(6, 'info'), entry(5, 'info'), entry(4, 'info'), entry(3, 'info')];
  await show(app, snapshot({ log }));
  const feed = () => app.run(() => [...document.querySelectorAll('#ov-feed > div')].map((item) => [
    item.querySelector('i').className, item.querySelector('use').getAttribute('href'),
    item.querySelector('.feed-text').textContent, item.querySelector('.feed-text').title, item.querySelector('time').textContent]));
  assert.deepEqual((await feed()).slice(0, 4), [
    ['feed-ic c4', '#i-check', 'запись 9', 'запись 9', '12:00:09'],
    ['feed-ic c5', '#i-alert', 'запись 8', 'запись 8', '12:00:08'],
    ['feed-ic c6', '#i-alert', 'запись 7', 'запись 7', '12:00:07'],
    ['feed-ic c1', '#i-refresh', 'запись 6', 'запись 6', '12:00:06'],
  ]);
  assert.equal((await feed()).length, 6);
  assert.equal(await visible(app, 'ov-feed-empty'), false);

  await app.run(() => { window.__first = document.querySelector('#ov-feed > div'); });
  await show(app, snapshot({ log: [...log.slice(0, 6), entry(0, 'ok')] }));
  assert.equal(await app.run(() => document.querySelector('#ov-feed > div') === window.__first), true, 'unchanged six: untouched');
  await show(app, snapshot({ log: [entry(1, 'warn'), ...log] }));
  assert.equal((await feed())[0][2], 'запись 1');
  await show(app, snapshot({ log: [] }));
  assert.equal((await feed()).length, 0);
  assert.equal(await visible(app, 'ov-feed-empty'), true);
});

pageTest('recent uploads: kind badge, short name, figure and a copy button that flashes', { clock: true, dialogs: 'accept' }, async (app) => {
  await signedIn(app);
  const rows = [
    ['site\\img\\Photo.JPEG', 'ext c1', 'jpeg', 'Photo.JPEG'],
    ['site/arch/backup.tar.gz', 'ext c5', 'gz', 'backup.tar.gz'],
    ['site/README', 'ext c3', '·', 'README'],
    ['site/x.abcdef', 'ext c3', '·', 'x.abcdef'],
    ['site/clip.webm', 'ext c2', 'webm', 'clip.webm'],
    ['site/app.wasm', 'ext c4', 'wasm', 'app.wasm'],
  ];
  const recent = rows.map(([name], i) => ({ time: `12:26:5${i}`, name, url: `http://127.0.0.1:18750/cdn/${i}`, size: 48213, updated: false }));
  await show(app, snapshot({ recent }));
  const mini = await app.run(() => [...document.querySelectorAll('#ov-recent > div')].map((item) => [
    item.querySelector('.ext').className, item.querySelector('.ext').textContent, item.querySelector('.recent-name').textContent,
    item.querySelector('.recent-meta').textContent]));
  assert.deepEqual(mini, rows.slice(0, 5).map(([, cls, badge, name]) => [cls, badge, name, '47 КБ · 12:26']));
  assert.equal(await visible(app, 'ov-recent-empty'), false);

  await app.run(() => { window.__row = document.querySelector('#ov-recent > div'); });
  await show(app, snapshot({ recent }));
  assert.equal(await app.run(() => document.querySelector('#ov-recent > div') === window.__row), true, 'an unchanged list is not rebuilt');

  const button = '#ov-recent > div:first-child .icon-btn';
  await app.page.click(button);
  await app.until((s) => document.querySelector(s).classList.contains('done'), button);
  assert.equal(await app.run((s) => document.querySelector(`${s} use`).getAttribute('href'), button), '#i-check');
  assert.deepEqual((await calls(app, 'copy_text')).at(-1), { text: 'http://127.0.0.1:18750/cdn/0' });
  await app.clock.runFor(1499);
  assert.equal(await app.run((s) => document.querySelector(s).classList.contains('done'), button), true);
  await app.clock.runFor(1);
  assert.deepEqual(await app.run((s) => [document.querySelector(s).className, document.querySelector(`${s} use`).getAttribute('href')], button), ['icon-btn', '#i-copy']);

  await app.answer('copy_text', { reject: 'Не удалось скопировать: нет буфера' });
  await app.page.click(button);
  assert.deepEqual(await dialogMessages(app, 1), ['Не удалось скопировать: нет буфера']);
  assert.equal(await app.run((s) => document.querySelector(s).classList.contains('done'), button), false);
});

pageTest('held deletions: banner, question, both buttons disabled while the command runs, a poll right after', {
  clock: true, dialogs: 'dismiss', answers: { confirm_delete: { hold: true } },
}, async (app) => {
  await signedIn(app);
  const sample = ['site/a.png', 'site/b.png', 'site/c.png', 'site/d.png', 'site/e.png'];
  await show(app, snapshot({ held: 25, held_sample: sample }));
  assert.equal(await visible(app, 'held-banner'), true);
  assert.equal(await text(app, 'held-title'), 'Удаление на CDN приостановлено: 25 файлов');
  assert.equal(await app.run(() => document.getElementById('held-list').innerText), [...sample, 'и ещё 20'].join('\n'));
  await show(app, snapshot({ held: 2, held_sample: ['x', 'y'] }));
  assert.equal(await text(app, 'held-title'), 'Удаление на CDN приостановлено: 2 файла');
  assert.equal(await text(app, 'held-list'), 'x\ny');

  await app.page.click('#held-confirm');
  assert.equal(app.dialogs[0].message, 'Удалить эти файлы на CDN? Они попадут в корзину CDN, откуда их можно восстановить в панели.');
  assert.equal((await app.calls('confirm_delete')).length, 0, 'cancelled: nothing sent');

  app.confirmReply = true;
  await app.page.click('#held-confirm');
  await app.until(() => window.__vtStub.heldCount('confirm_delete') === 1);
  const disabled = () => app.run(() => [document.getElementById('held-confirm').disabled, document.getElementById('held-restore').disabled]);
  assert.deepEqual(await disabled(), [true, true]);
  const polls = (await app.calls('sync_status')).length;
  await app.release('confirm_delete', { value: 2 });
  await app.until((n) => window.__vtStub.calls.filter((c) => c.command === 'sync_status').length > n, polls);
  assert.deepEqual(await disabled(), [false, false]);

  await app.answer('restore_deleted', { reject: 'сбой' });
  const asked = app.dialogs.length;
  await app.page.click('#held-restore');
  assert.deepEqual((await dialogMessages(app, asked + 1)).slice(asked), ['сбой'], 'restore asks nothing and shows a refusal');
  assert.deepEqual(await disabled(), [false, false]);
  await show(app, snapshot({ held: 0 }));
  assert.equal(await visible(app, 'held-banner'), false);
});

pageTest('the storage card: figures, bars and the donut by the share of the byte limit', { clock: true }, async (app) => {
  await signedIn(app);
  const card = () => app.run(() => ({
    pct: document.getElementById('q-donut-pct').textContent,
    offset: Number(document.getElementById('q-donut-fg').style.strokeDashoffset),
    donut: document.getElementById('q-donut').className,
    bytesSub: document.getElementById('q-bytes-sub').textContent,
    filesBar: document.getElementById('q-files-bar').hidden ? null : document.getElementById('q-files-bar').className,
  }));
  const GB = 1024 ** 3;
  const rows = [
    [{ total_bytes: 5 * GB }, { max_total_bytes: 0 }, { pct: '∞', offset: 226.2, donut: 'donut', bytesSub: 'без ограничения', filesBar: null }],
    [{ total_bytes: 4 }, { max_total_bytes: 1000 }, { pct: '<1%', offset: 226.2 * 0.996, donut: 'donut', bytesSub: 'из 1000 Б', filesBar: null }],
    [{ total_bytes: 796 }, { max_total_bytes: 1000 }, { pct: '80%', offset: 226.2 * 0.204, donut: 'donut', bytesSub: 'из 1000 Б', filesBar: null }],
    [{ total_bytes: 800, total_files: 80 }, { max_total_bytes: 1000, max_total_files: 100 }, { pct: '80%', offset: 226.2 * 0.2, donut: 'donut warn', bytesSub: 'из 1000 Б', filesBar: 'bar warn' }],
    [{ total_bytes: 950, total_files: 95 }, { max_total_bytes: 1000, max_total_files: 100 }, { pct: '95%', offset: 226.2 * 0.05, donut: 'donut bad', bytesSub: 'из 1000 Б', filesBar: 'bar bad' }],
    [{ total_bytes: 1300, total_files: 10 }, { max_total_bytes: 1000, max_total_files: 100 }, { pct: '100%', offset: 0, donut: 'donut bad', bytesSub: 'из 1000 Б', filesBar: 'bar' }],
  ];
  for (const [usage, quota, want] of rows) {
    await app.answer('quota', { value: { usage, quota } });
    await app.run(() => loadQuota());
    const got = await card();
    assert.ok(Math.abs(got.offset - want.offset) < 0.01, `${JSON.stringify(usage)}: offset ${got.offset}`);
    assert.deepEqual({ ...got, offset: 0 }, { ...want, offset: 0 }, JSON.stringify(usage));
  }

  await app.answer('quota', { value: { usage: { total_files: 1, monthly_uploaded_bytes: 1536, monthly_uploaded_files: 3 }, quota: { max_monthly_upload_bytes: 2048, max_total_files: null } } });
  await app.run(() => loadQuota());
  assert.equal(await text(app, 'q-month'), '1.5 КБ');
  assert.equal(await text(app, 'q-month-sub'), '3 файла · лимит 2.0 КБ');
  assert.equal(await text(app, 'q-files-sub'), 'без ограничения');
  assert.equal(await app.run(() => document.querySelector('#q-month-bar span').style.width), '75%');
  await app.answer('quota', { value: {} });
  await app.run(() => loadQuota());
  assert.deepEqual([await text(app, 'q-month-sub'), await text(app, 'q-files'), await text(app, 'q-bytes')], ['0 файлов', '0', '0 Б']);
  assert.equal(await visible(app, 'q-month-bar'), false);
  await app.answer('quota', { reject: 'Не выполнен вход' });
  await app.run(() => loadQuota());
  assert.equal(await text(app, 'q-month-sub'), '0 файлов', 'a rejection keeps the figures');
});

pageTest('the quota banner names each alert and says whether uploads stopped', { clock: true }, async (app) => {
  await signedIn(app);
  await show(app, snapshot({ quota: [{ kind: 'bytes', percent: 82, blocked: false }, { kind: 'month_files', percent: 91, blocked: false }] }));
  assert.equal(await text(app, 'quota-title'), 'Лимит CDN почти исчерпан');
  assert.equal(await text(app, 'quota-text'), 'Место на CDN: занято 82% · Число загрузок за месяц: занято 91%. Освободите место или увеличьте лимит, иначе загрузка новых файлов остановится.');
  await show(app, snapshot({ quota: [{ kind: 'files', percent: 100, blocked: true }, { kind: 'month_bytes', percent: 85, blocked: false }, { kind: 'other', percent: 80, blocked: false }] }));
  assert.equal(await text(app, 'quota-title'), 'Загрузка на CDN приостановлена: лимит исчерпан');
  assert.equal(await text(app, 'quota-text'), 'Число файлов на CDN: лимит исчерпан · Загрузка за месяц: занято 85% · other: занято 80%. Новые файлы загрузятся сами, когда освободится место или вырастет лимит. Место освобождает и очистка корзины CDN.');
  await app.page.click('#quota-trash');
  assert.equal(await app.run(() => page), 'trash');
  await show(app, snapshot({ quota: [] }));
  assert.equal(await visible(app, 'quota-banner'), false);
});

pageTest('conflicts: badge, banner and rail item; the open conflicts page keeps its item and reloads', { clock: true }, async (app) => {
  await signedIn(app);
  await app.run(() => { window.loadConflicts = () => { window.__reloads = (window.__reloads ?? 0) + 1; }; });
  await show(app, snapshot({ conflicts: 2 }));
  assert.equal(await visible(app, 'nav-conflicts-item'), true);
  assert.equal(await text(app, 'nav-conflicts'), '2');
  assert.equal(await text(app, 'conflict-title'), 'Конфликты файлов: 2');
  await app.page.click('#conflict-open');
  assert.equal(await app.run(() => page), 'conflicts');
  const reloads = await app.run(() => window.__reloads ?? 0);
  await show(app, snapshot({ conflicts: 2 }));
  assert.equal(await app.run(() => window.__reloads ?? 0), reloads, 'the same count reloads nothing');
  await show(app, snapshot({ conflicts: 0 }));
  assert.equal(await app.run(() => window.__reloads), reloads + 1);
  assert.equal(await visible(app, 'nav-conflicts-item'), true, 'kept while its page is open');
  assert.equal(await visible(app, 'conflict-banner'), false);
  await app.run(() => go('overview'));
  await show(app, snapshot({ conflicts: 0 }));
  assert.equal(await visible(app, 'nav-conflicts-item'), false);
});

pageTest('pause and resume from the button and the settings switch; a refusal puts both back', { clock: true }, async (app) => {
  await signedIn(app);
  await show(app, snapshot({ paused: false }));
  const ui = () => app.run(() => [document.querySelector('#pause-btn span').textContent, document.querySelector('#pause-btn use').getAttribute('href'), document.getElementById('set-paused').checked]);
  // The engine reports the pause it was given at the poll that follows.
  await app.answer('sync_status', { value: snapshot({ paused: true }) });
  await app.page.click('#pause-btn');
  await app.until(() => window.__vtStub.calls.filter((c) => c.command === 'set_paused').length === 1);
  assert.deepEqual(await ui(), ['Продолжить', '#i-play', true]);
  assert.deepEqual((await calls(app, 'set_paused')).at(-1), { paused: true });

  await app.answer('set_paused', { reject: 'Не удалось записать настройки' });
  await app.page.click('#pause-btn');
  await app.until(() => window.__vtStub.calls.filter((c) => c.command === 'set_paused').length === 2);
  assert.deepEqual((await calls(app, 'set_paused')).at(-1), { paused: false });
  assert.deepEqual(await ui(), ['Продолжить', '#i-play', true]);

  await app.answer('app_info', { value: contractResult('app_info', { paused: true }) });
  await app.answer('set_paused', { value: null });
  await app.answer('sync_status', { value: snapshot({ paused: false }) });
  await app.run(() => { go('settings'); showSet('set-sync'); });
  await app.page.click('label:has(#set-paused)');
  await app.until(() => window.__vtStub.calls.filter((c) => c.command === 'set_paused').length === 3);
  assert.deepEqual((await calls(app, 'set_paused')).at(-1), { paused: false });
  assert.deepEqual(await ui(), ['Пауза', '#i-pause', false]);
});

pageTest('check now wakes the engine, reads the quota, and comes back 1500 ms after the answer', { clock: true, answers: { sync_now: { hold: true } } }, async (app) => {
  await signedIn(app);
  const quota = (await app.calls('quota')).length;
  await app.page.click('#sync-now');
  assert.equal(await app.run(() => document.getElementById('sync-now').disabled), true);
  await app.clock.runFor(5000);
  assert.equal(await app.run(() => document.getElementById('sync-now').disabled), true, 'still waiting for the answer');
  await app.release('sync_now', { reject: 'сбой' });
  await app.until((n) => window.__vtStub.calls.filter((c) => c.command === 'quota').length > n, quota);
  await app.clock.runFor(1499);
  assert.equal(await app.run(() => document.getElementById('sync-now').disabled), true);
  await app.clock.runFor(1);
  assert.equal(await app.run(() => document.getElementById('sync-now').disabled), false);
});

pageTest('open folder: the command, and its refusal in an alert', { dialogs: 'accept', answers: { open_sync_folder: { reject: 'Нет такой папки' } } }, async (app) => {
  await signedIn(app);
  await app.page.click('#open-folder');
  assert.deepEqual(await dialogMessages(app, 1), ['Нет такой папки']);
  await app.run(() => { go('settings'); showSet('set-sync'); });
  await app.page.click('#open-folder2');
  assert.deepEqual(await dialogMessages(app, 2), ['Нет такой папки', 'Нет такой папки']);
});

pageTest('an unchanged snapshot leaves the page untouched; the log rows change only when lines arrive', { clock: true }, async (app) => {
  await signedIn(app);
  const line = (n) => ({ time: `12:0${n}:00`, level: 'ok', text: `Загружено на CDN: site/${n}.png` });
  const quiet = snapshot({ files: 120, last_sync: '12:26:53', log: [line(1)] });
  await show(app, quiet);
  await app.run(() => pollUpdate());
  await app.run(() => {
    window.__changes = 0;
    new MutationObserver((records) => { window.__changes += records.length; })
      .observe(document.body, { subtree: true, childList: true, attributes: true, characterData: true });
  });
  for (let i = 0; i < 3; i += 1) await show(app, quiet);
  // The engine's periodic server check is not shown: it changes nothing on the page either.
  await show(app, { ...quiet, activities: [{ id: 7, kind: 'check', name: '', done: 0, total: 0 }] });
  await show(app, quiet);
  // The quota and the update record read again with the same answers.
  await app.run(() => loadQuota());
  await app.run(() => pollUpdate());
  // Mutation records are delivered before the next call into the page.
  assert.equal(await app.run(() => window.__changes), 0, 'an idle poll wrote to the page');
  await show(app, { ...quiet, last_sync: '12:27:53' });
  assert.ok(await app.run(() => window.__changes) > 0, 'a changed snapshot is shown');

  // On the log page a selected row stays the same node while nothing new comes.
  await app.run(() => go('log'));
  await app.run(() => { window.__row = document.querySelector('#log-list > div'); });
  assert.equal(await app.run(() => window.__row.textContent), `12:01:00${line(1).text}`);
  await show(app, { ...quiet, last_sync: '12:28:53' });
  assert.equal(await app.run(() => document.querySelector('#log-list > div') === window.__row), true);
  await show(app, { ...quiet, log: [line(2), line(1)] });
  assert.equal(await app.run(() => document.querySelectorAll('#log-list > div').length), 2);
  assert.equal(await app.run(() => document.querySelector('#log-list > div').textContent), `12:02:00${line(2).text}`);
});

pageTest('a window out of sight polls nothing and reads the status again when it is shown', { clock: true }, async (app) => {
  await signedIn(app);
  await show(app, snapshot({ files: 120, last_sync: '12:26:53' }));
  const seeHidden = (hidden) => app.run((value) => {
    Object.defineProperty(document, 'hidden', { configurable: true, get: () => value });
    document.dispatchEvent(new Event('visibilitychange'));
  }, hidden);
  await seeHidden(true);
  const before = (await app.calls('sync_status')).length;
  await app.clock.runFor(10000);
  assert.equal((await app.calls('sync_status')).length, before, 'a hidden page polled');
  await seeHidden(false);
  assert.equal((await app.calls('sync_status')).length, before + 1, 'the shown page did not read the status at once');
  await app.clock.runFor(1000);
  assert.equal((await app.calls('sync_status')).length, before + 2);
});
