// The trash and conflicts pages against the stub: the hint and the days left, the filter over the
// last list, restoring and deleting with their questions and failures, and the conflict actions.
import assert from 'node:assert/strict';
import { pageTest } from '../harness/index.js';
import { calls, contractResult, signedIn, text, untilTrue, visible } from '../harness/helpers.js';

const NOW = Date.parse('2026-03-14T09:26:53Z');
const DAY = 86_400_000;
const item = (id, domain, folder, filename, purgeIn, changes = {}) => ({
  id, domain, folder, filename, size: 1536, deleted_at: '2026-03-01T10:00:00Z',
  purge_at: purgeIn === null ? null : new Date(NOW + purgeIn * DAY).toISOString(), ...changes,
});
const TRASH = {
  items: [
    item(1, 'example.com', 'img', 'Logo.PNG', 2.5),
    item(2, 'example.com', 'docs', 'img-list.txt', 3.2),
    item(3, 'site.org', 'img/icons', 'vk.png', 4),
    item(4, 'site.org', 'css', 'old.png', -1, { deleted_at: null }),
    item(5, 'site.org', 'x', '<img src=x onerror=alert(1)>.png', null),
  ],
  count: 3, bytes: 1536, retention_days: 30,
};

const trashRows = (app) => app.run(() => [...document.querySelectorAll('#trash-list li')].map((li) => ({
  name: li.querySelector('.recent-name').textContent,
  place: li.querySelector('.recent-url').textContent,
  tags: [...li.querySelectorAll('.recent-tag')].map((s) => [s.textContent, s.classList.contains('bad')]),
})));
const names = async (app) => (await trashRows(app)).map((r) => r.name);
const alerts = (app) => app.dialogs.filter((d) => d.type === 'alert').map((d) => d.message);
const reloaded = (app, command, n) => app.until(([c, k]) => window.__vtStub.calls.filter((x) => x.command === c).length > k, [command, n]);
const count = async (app, command) => (await calls(app, command)).length;

async function openTrash(app) {
  await signedIn(app);
  await app.run(() => go('trash'));
  await app.until(() => window.__vtStub.calls.some((c) => c.command === 'trash_items'));
}

pageTest('trash rows: place, size, deletion date and days left by the ceiling rule, red at three or fewer', { clock: true, answers: { trash_items: { value: TRASH } } }, async (app) => {
  await openTrash(app);
  await app.until(() => document.querySelectorAll('#trash-list li').length === 5);
  assert.deepEqual(await trashRows(app), [
    { name: 'Logo.PNG', place: 'example.com/img/Logo.PNG', tags: [['удалён 1 мар. 2026 г., 13:00', false], ['удалится навсегда через 3 дня', true]] },
    { name: 'img-list.txt', place: 'example.com/docs/img-list.txt', tags: [['удалён 1 мар. 2026 г., 13:00', false], ['удалится навсегда через 4 дня', false]] },
    { name: 'vk.png', place: 'site.org/img/icons/vk.png', tags: [['удалён 1 мар. 2026 г., 13:00', false], ['удалится навсегда через 4 дня', false]] },
    { name: 'old.png', place: 'site.org/css/old.png', tags: [['удалится навсегда через 0 дней', true]] },
    { name: '<img src=x onerror=alert(1)>.png', place: 'site.org/x/<img src=x onerror=alert(1)>.png', tags: [['удалён 1 мар. 2026 г., 13:00', false]] },
  ]);
  assert.equal(await app.run(() => document.querySelectorAll('#trash-list img').length), 0);
  assert.deepEqual(await app.run(() => [...document.querySelector('#trash-list li').children].map((c) => c.className || c.textContent)),
    ['recent-main', 'recent-meta', 'btn ghost', 'icon-btn']);
  assert.equal(await app.run(() => document.querySelector('#trash-list li .recent-meta').textContent), '1.5 КБ');
  assert.equal(await app.run(() => document.querySelector('#trash-list li .icon-btn').title), 'Удалить навсегда');
  assert.equal(await text(app, 'trash-hint'), 'В корзине 3 файла, 1.5 КБ. Файлы хранятся 30 дней, потом удаляются навсегда. Восстановленный файл вернётся по прежнему адресу и снова появится в папке.');
  assert.equal(await app.run(() => document.getElementById('trash-clear').disabled), false);
});

pageTest('the hint, the empty text and "Очистить корзину" follow the reply; a refusal empties the list', {}, async (app) => {
  await openTrash(app);
  const short = 'Файлы, удалённые на CDN. Восстановленный файл вернётся по прежнему адресу и снова появится в папке.';
  // answer -> hint, error line, empty text (or null when rows show), clear button disabled
  const cases = [
    [{ value: { items: [], count: 0, bytes: 0, retention_days: 30 } }, short, null, 'Корзина пуста.', true],
    [{ value: { count: 1, bytes: 20, retention_days: 1 } }, 'В корзине 1 файл, 20 Б. Файлы хранятся 1 день, потом удаляются навсегда. Восстановленный файл вернётся по прежнему адресу и снова появится в папке.', null, 'Корзина пуста.', true],
    [{ value: { items: [item(1, 'a', 'b', 'c', 5)] } }, short, null, null, false],
    [{ value: null }, short, null, 'Корзина пуста.', true],
    [{ reject: 'нет связи с сервером: timeout' }, short, 'нет связи с сервером: timeout', 'Корзина пуста.', true],
  ];
  for (const [answer, hint, error, empty, disabled] of cases) {
    await app.answer('trash_items', answer);
    await app.run(() => loadTrash());
    const label = JSON.stringify(answer);
    assert.equal(await text(app, 'trash-hint'), hint, label);
    assert.equal(await visible(app, 'trash-error'), error !== null, label);
    if (error) assert.equal(await text(app, 'trash-error'), error);
    assert.equal(await visible(app, 'trash-empty'), empty !== null, label);
    if (empty) assert.equal(await text(app, 'trash-empty'), empty, label);
    assert.equal(await app.run(() => document.getElementById('trash-clear').disabled), disabled, label);
  }
  assert.deepEqual(await app.run(() => trashItems), []);
});

pageTest('the filter: every word anywhere in domain/folder/name, any case, on the last list without a call', { answers: { trash_items: { value: TRASH } } }, async (app) => {
  await openTrash(app);
  await app.until(() => document.querySelectorAll('#trash-list li').length === 5);
  const reads = await count(app, 'trash_items');
  const cases = [
    ['img png', ['Logo.PNG', 'vk.png', '<img src=x onerror=alert(1)>.png']],
    ['  PNG   IMG ', ['Logo.PNG', 'vk.png', '<img src=x onerror=alert(1)>.png']],
    ['com/img', ['Logo.PNG']],
    ['site.org css', ['old.png']],
    ['docs png', []],
    ['', ['Logo.PNG', 'img-list.txt', 'vk.png', 'old.png', '<img src=x onerror=alert(1)>.png']],
  ];
  for (const [filter, shown] of cases) {
    await app.page.fill('#trash-filter', filter);
    assert.deepEqual(await names(app), shown, filter);
    assert.equal(await visible(app, 'trash-empty'), shown.length === 0, filter);
    if (!shown.length) assert.equal(await text(app, 'trash-empty'), 'Ничего не найдено');
  }
  assert.equal(await count(app, 'trash_items'), reads, 'filtering asks nothing');

  await app.page.fill('#trash-filter', 'vk');
  await app.run(() => go('overview'));
  await app.run(() => go('trash'));
  await reloaded(app, 'trash_items', reads);
  await app.until(() => document.querySelectorAll('#trash-list li').length === 1);
  assert.deepEqual(await names(app), ['vk.png'], 'the filter stays and applies to the new list');
});

pageTest('restore and delete for good: their bodies, questions, failures, and a reload every time', { dialogs: 'accept', answers: { trash_items: { value: TRASH } } }, async (app) => {
  await openTrash(app);
  await app.until(() => document.querySelectorAll('#trash-list li').length === 5);
  const restore = '#trash-list li:nth-child(3) .btn';
  const purge = '#trash-list li:nth-child(3) .icon-btn';
  // restore reply -> alert
  const restores = [
    [{ value: contractResult('trash_restore') }, []],
    [{ value: { restored: [], failed: [{ id: 3, error: 'Адрес уже занят другим файлом' }, { id: 3, error: 'второй' }] } }, ['Адрес уже занят другим файлом']],
    [{ value: { restored: [], failed: [{ id: 3 }] } }, ['Не удалось восстановить']],
    [{ value: {} }, []],
    [{ reject: 'сервер ответил кодом 500 Internal Server Error' }, ['сервер ответил кодом 500 Internal Server Error']],
  ];
  for (const [answer, shown] of restores) {
    const before = alerts(app).length;
    const reads = await count(app, 'trash_items');
    await app.answer('trash_restore', answer);
    await app.page.click(restore);
    await reloaded(app, 'trash_items', reads);
    await app.until(() => document.querySelectorAll('#trash-list li').length === 5);
    await untilTrue(() => alerts(app).length >= before + shown.length);
    assert.deepEqual(alerts(app).slice(before), shown, JSON.stringify(answer));
  }
  assert.deepEqual(await calls(app, 'trash_restore'), Array(5).fill({ ids: [3] }));

  app.confirmReply = false;
  await app.page.click(purge);
  assert.deepEqual(await calls(app, 'trash_purge'), [], 'cancelled');
  assert.equal(app.dialogs.at(-1).message, 'Удалить «vk.png» навсегда? Восстановить его будет нельзя.');
  app.confirmReply = true;
  await app.answer('trash_purge', { hold: true });
  await app.page.click(purge);
  assert.equal(await app.run((s) => document.querySelector(s).disabled, purge), true);
  let reads = await count(app, 'trash_items');
  await app.release('trash_purge', { reject: 'нет входа' });
  await reloaded(app, 'trash_items', reads);
  await untilTrue(() => alerts(app).at(-1) === 'нет входа');
  assert.deepEqual(await calls(app, 'trash_purge'), [{ ids: [3], all: false }]);

  app.confirmReply = false;
  await app.page.click('#trash-clear');
  assert.equal(app.dialogs.at(-1).message, 'Удалить навсегда все файлы из корзины CDN? Восстановить их будет нельзя.');
  assert.equal((await calls(app, 'trash_purge')).length, 1, 'cancelled');
  app.confirmReply = true;
  await app.page.click('#trash-clear');
  assert.equal(await app.run(() => document.getElementById('trash-clear').disabled), true);
  reads = await count(app, 'trash_items');
  await app.answer('trash_items', { value: { items: [], count: 0, bytes: 0, retention_days: 30 } });
  await app.release('trash_purge', { value: { purged: 5 } });
  await reloaded(app, 'trash_items', reads);
  await app.until(() => document.getElementById('trash-list').children.length === 0);
  assert.deepEqual((await calls(app, 'trash_purge'))[1], { ids: [], all: true });
  assert.equal(await app.run(() => document.getElementById('trash-clear').disabled), true);
  assert.equal(await text(app, 'trash-empty'), 'Корзина пуста.');
});

/* ---------- Conflicts ---------- */

const CONFLICT = contractResult('conflicts_list')[0];
const conflictRows = (app) => app.run(() => [...document.querySelectorAll('#conflict-list li')].map((li) => ({
  name: li.querySelector('.recent-name').textContent,
  copy: li.querySelector('.recent-url').textContent,
  tags: [...li.querySelectorAll('.recent-tag')].map((s) => [s.textContent, s.classList.contains('bad')]),
  buttons: [...li.querySelectorAll('button')].map((b) => [b.title || b.textContent, b.className]),
})));

async function openConflicts(app) {
  await signedIn(app);
  await app.run(() => go('conflicts'));
  await app.until(() => window.__vtStub.calls.some((c) => c.command === 'conflicts_list'));
}

pageTest('conflict rows: the copy, the tags, the buttons in order; gone changes label and tag; a refused list shows none', { answers: { conflicts_list: { value: [
  CONFLICT, { ...CONFLICT, id: 3, name: 'site/<b>x</b>.txt', gone: true, mine_size: 20 },
] } } }, async (app) => {
  await openConflicts(app);
  await app.until(() => document.querySelectorAll('#conflict-list li').length === 2);
  assert.deepEqual(await conflictRows(app), [
    { name: CONFLICT.name, copy: `Ваша версия: ${CONFLICT.copy_name}`, tags: [['2025-03-01 14:05', false], ['ваша версия: 18 КБ', false]],
      buttons: [['Показать в папке', 'icon-btn'], ['Оставить с сервера', 'btn ghost'], ['Оставить обе', 'btn ghost'], ['Оставить мою', 'btn primary']] },
    { name: 'site/<b>x</b>.txt', copy: `Ваша версия: ${CONFLICT.copy_name}`, tags: [['2025-03-01 14:05', false], ['удалён или перенесён на сервере', true], ['ваша версия: 20 Б', false]],
      buttons: [['Показать в папке', 'icon-btn'], ['Удалить мою', 'btn ghost'], ['Оставить обе', 'btn ghost'], ['Оставить мою', 'btn primary']] },
  ]);
  assert.equal(await visible(app, 'conflict-empty'), false);
  await app.answer('conflicts_list', { reject: 'нет входа' });
  await app.run(() => loadConflicts());
  assert.equal(await visible(app, 'conflict-empty'), true);
  assert.equal(await text(app, 'conflict-empty'), 'Конфликтов нет.');
  assert.equal(await app.run(() => document.querySelectorAll('#conflict-list li').length), 0);
});

pageTest('conflict actions: a question where one is due, the row locked during the call, list and status read after', { clock: true, dialogs: 'accept', answers: { conflict_resolve: { hold: true } } }, async (app) => {
  const gone = { ...CONFLICT, id: 3, gone: true };
  await app.answer('conflicts_list', { value: [CONFLICT, gone] });
  await openConflicts(app);
  await app.until(() => document.querySelectorAll('#conflict-list li').length === 2);
  const MINE = 'Загрузить вашу версию поверх версии с сервера? Версия с сервера останется в «Версиях на CDN…».';
  const SERVER = 'Удалить копию с вашей версией? Она попадёт в корзину CDN, если уже успела загрузиться.';
  // row, button label -> action sent and the question asked first (null: none)
  const cases = [
    [1, 'Оставить обе', 'both', null, CONFLICT.id],
    [1, 'Оставить мою', 'mine', MINE, CONFLICT.id],
    [1, 'Оставить с сервера', 'server', SERVER, CONFLICT.id],
    [2, 'Оставить мою', 'mine', null, 3],
    [2, 'Удалить мою', 'server', SERVER, 3],
    [2, 'Оставить обе', 'both', null, 3],
  ];
  for (const [row, label, action, question, id] of cases) {
    const dialogs = app.dialogs.length;
    const reads = await count(app, 'conflicts_list');
    const polls = await count(app, 'sync_status');
    await app.page.click(`#conflict-list li:nth-child(${row}) button:text-is("${label}")`);
    assert.deepEqual(app.dialogs.slice(dialogs).map((d) => d.message), question ? [question] : [], label);
    assert.deepEqual(await app.run((r) => [...document.querySelectorAll(`#conflict-list li:nth-child(${r}) button`)].map((b) => b.disabled), row), [true, true, true, true]);
    assert.deepEqual((await calls(app, 'conflict_resolve')).at(-1), { id, action });
    await app.release('conflict_resolve', { value: null });
    await reloaded(app, 'conflicts_list', reads);
    await reloaded(app, 'sync_status', polls);
    await app.until(() => document.querySelectorAll('#conflict-list li button:disabled').length === 0);
  }

  app.confirmReply = false;
  const sent = await count(app, 'conflict_resolve');
  for (const label of ['Оставить мою', 'Оставить с сервера']) await app.page.click(`#conflict-list li:nth-child(1) button:text-is("${label}")`);
  assert.equal(await count(app, 'conflict_resolve'), sent, 'a cancelled question sends nothing');
  assert.equal(await app.run(() => document.querySelectorAll('#conflict-list li button:disabled').length), 0);
});

pageTest('a conflict already settled: the alert, then the reloaded list without it; reveal shows the copy', { dialogs: 'accept' }, async (app) => {
  await app.answer('conflicts_list', { value: [CONFLICT] });
  await openConflicts(app);
  await app.until(() => document.querySelectorAll('#conflict-list li').length === 1);
  await app.answer('conflict_resolve', { reject: 'Конфликт уже разобран' });
  const reads = await count(app, 'conflicts_list');
  await app.answer('conflicts_list', { value: [] });
  await app.page.click('#conflict-list li button:text-is("Оставить обе")');
  await reloaded(app, 'conflicts_list', reads);
  await untilTrue(() => alerts(app).length === 1);
  assert.deepEqual(alerts(app), ['Конфликт уже разобран']);
  await app.until(() => document.querySelectorAll('#conflict-list li').length === 0);
  assert.equal(await visible(app, 'conflict-empty'), true);

  await app.answer('conflicts_list', { value: [CONFLICT] });
  await app.run(() => loadConflicts());
  await app.page.click('#conflict-list li .icon-btn[title="Показать в папке"]');
  assert.deepEqual(await calls(app, 'reveal'), [{ path: CONFLICT.copy }]);
  await app.answer('reveal', { reject: 'Файл не в папке Varnotek CDN: /x' });
  await app.page.click('#conflict-list li .icon-btn[title="Показать в папке"]');
  await untilTrue(() => alerts(app).length === 2);
  assert.equal(alerts(app)[1], 'Файл не в папке Varnotek CDN: /x');
});
