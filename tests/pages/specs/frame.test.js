// The main window's start against the stub shell: language, gate or frame, window operations,
// drops, events and the scripted answers the harness gives (values, rejections, delays, held calls).
import assert from 'node:assert/strict';
import { contractAnswers, pageTest } from '../harness/index.js';

const SIGNED_IN = contractAnswers().status;

const SIGNED_OUT = { value: { signed_in: false, server: '', key_name: '', is_admin: false, sync_folder: '', error: null, notice: null, via_app: false } };

const visible = (app, id) => app.run((i) => !document.getElementById(i).closest('[hidden]'), id);
const text = (app, id) => app.run((i) => document.getElementById(i).textContent, id);

pageTest('opened without the shell the page stays Russian and shows the no-connection text', { bridge: false }, async (app) => {
  await app.page.waitForFunction(() => !document.getElementById('view-error').hidden);
  assert.equal(await app.run(() => document.documentElement.lang), 'ru');
  assert.equal(await text(app, 'status-error'), 'Error: Нет связи с приложением');
  assert.equal(await text(app, 'gate-sub'), 'Ошибка');
  assert.equal(await text(app, 'tb-title'), '');
  assert.equal(await visible(app, 'nav'), false);
  assert.equal(await visible(app, 'view-login'), false);
  assert.equal(await app.run(() => document.querySelector('.rail-label').textContent), 'Обзор');
});

pageTest('the language from the program translates the markup and the frame\'s own texts', {
  answers: { i18n_info: { value: { lang: 'kk', setting: 'kk', langs: [], dict: { 'Обзор': 'Шолу', 'Поиск': 'Іздеу', 'Свернуть': 'Жию' } } } },
}, async (app) => {
  await app.page.waitForFunction(() => !document.getElementById('shell').hidden);
  assert.equal(await app.run(() => document.documentElement.lang), 'kk');
  assert.deepEqual(await app.run(() => [...document.querySelectorAll('.rail-label')].slice(0, 3).map((l) => l.textContent)), ['Шолу', 'Іздеу', 'Недавние']);
  assert.equal(await app.run(() => document.getElementById('tb-min').title), 'Жию');
  assert.equal(await text(app, 'tb-title'), 'Шолу');
});

pageTest('status decides between the frame, the error view and the sign-in view', { answers: { status: { hold: true } } }, async (app) => {
  assert.equal(await text(app, 'gate-sub'), 'Проверяю подключение…');
  assert.equal(await app.heldCount('status'), 1);

  const cases = [
    { answer: { reject: 'Не удалось прочитать настройки: нет доступа' }, view: 'view-error', line: 'Ошибка', error: 'Не удалось прочитать настройки: нет доступа' },
    { answer: { value: { ...SIGNED_OUT.value, error: 'Ключ не подошёл' } }, view: 'view-error', line: 'Нет связи', error: 'Ключ не подошёл' },
    { answer: SIGNED_OUT, view: 'view-login', line: 'Не выполнен вход' },
  ];
  for (const c of cases) {
    assert.ok(await app.release('status', c.answer));
    await app.page.waitForFunction((v) => !document.getElementById(v).hidden, c.view);
    assert.equal(await text(app, 'gate-sub'), c.line);
    assert.equal(await visible(app, 'nav'), false);
    if (c.error) assert.equal(await text(app, 'status-error'), c.error);
    await app.run(() => { refresh(); });
  }
  assert.ok(await app.release('status', { value: { ...SIGNED_OUT.value, signed_in: true, key_name: 'ноутбук' } }));
  await app.page.waitForFunction(() => !document.getElementById('shell').hidden);
  assert.equal(await visible(app, 'gate'), false);
  assert.equal(await visible(app, 'tb-search'), true);
});

pageTest('the sign-in view shows the notice and the way back to the previous account', {
  answers: { status: { value: { ...SIGNED_OUT.value, notice: 'Вход в приложение завершён на сайте. Войдите снова.' } }, account_adding: { value: 'default' } },
}, async (app) => {
  await app.page.waitForFunction(() => !document.getElementById('add-back').hidden);
  assert.equal(await text(app, 'login-notice'), 'Вход в приложение завершён на сайте. Войдите снова.');
  assert.equal(await visible(app, 'login-notice'), true);
});

pageTest('a delayed answer arrives when the page clock has run', { clock: true, answers: { status: { delay: 5000, value: { ...SIGNED_OUT.value, signed_in: true, key_name: 'ноутбук' } } } }, async (app) => {
  await app.clock.runFor(4999);
  assert.equal(await visible(app, 'shell'), false);
  await app.clock.runFor(1);
  await app.page.waitForFunction(() => !document.getElementById('shell').hidden);
  assert.equal(await text(app, 'rail-initial'), 'Н');
});

pageTest('the rail initial is the first letter of the key name, or "?"', {}, async (app) => {
  const rows = [['  élan', 'É'], ['ноутбук', 'Н'], ['', '?'], ['   ', '?'], [null, '?'], [undefined, '?'], ['😀 дом', '😀']];
  for (const [name, want] of rows) assert.equal(await app.run((n) => initialOf(n), name), want, String(name));
});

pageTest('key sign-in shows a rejection in its line and signs in on success', { answers: { status: SIGNED_OUT, sign_in: { reject: 'Ключ не подошёл' } } }, async (app) => {
  await app.page.waitForFunction(() => !document.getElementById('view-login').hidden);
  await app.page.click('#key-details summary');
  await app.page.fill('#key', 'vk_secret');
  await app.page.click('#login-btn');
  await app.page.waitForFunction(() => !document.getElementById('login-error').hidden);
  assert.equal(await text(app, 'login-error'), 'Ключ не подошёл');
  assert.equal(await app.page.inputValue('#key'), 'vk_secret', 'the key stays for another try');
  assert.deepEqual((await app.calls('sign_in')).map((c) => c.args), [{ server: '', key: 'vk_secret' }]);

  await app.answer('sign_in', { value: null });
  await app.answer('status', SIGNED_IN);
  await app.page.click('#login-btn');
  await app.page.waitForFunction(() => !document.getElementById('shell').hidden);
  assert.equal(await app.page.inputValue('#key'), '');
  assert.equal(await visible(app, 'login-error'), false);
});

pageTest('window buttons and the drag region go to the window', {}, async (app) => {
  await app.page.click('#tb-min');
  await app.page.click('#tb-max');
  await app.page.click('#tb-close');
  await app.page.mouse.move(400, 30);
  await app.page.mouse.down();
  await app.page.mouse.up();
  // The first paint of the sign-in card was told to the window once, before any button.
  assert.deepEqual(await app.windowOps(), ['painted', 'minimize', 'toggleMaximize', 'close', 'startDragging']);
});

pageTest('only elements marked as drag regions move the window; a double press toggles maximise', {}, async (app) => {
  await app.page.waitForFunction(() => !document.getElementById('shell').hidden);
  const rows = [
    ['#tb-title', ['startDragging']],
    ['#nav-state', ['startDragging']],
    ['.rail-logo', ['startDragging']],
    ['#tb-search', []],
    ['#tb-min', ['minimize']],
    ['.nav-item[data-page="log"]', []],
  ];
  for (const [selector, ops] of rows) {
    const before = (await app.windowOps()).length;
    await app.page.click(selector);
    assert.deepEqual((await app.windowOps()).slice(before), ops, selector);
  }
  const before = (await app.windowOps()).length;
  await app.page.dblclick('#tb-title');
  assert.deepEqual((await app.windowOps()).slice(before), ['startDragging', 'toggleMaximize']);
});

pageTest('dropped files go to the send window 50 ms later; other drag notices are ignored', { clock: true }, async (app) => {
  await app.page.waitForFunction(() => !document.getElementById('shell').hidden);
  assert.equal(await app.drop(['/tmp/a.txt'], 'enter'), 1);
  assert.equal(await app.drop([], 'drop'), 1);
  await app.drop(['/home/user/отпуск 1.jpg', '/tmp/b;c.txt'], 'drop');
  await app.clock.runFor(49);
  assert.equal((await app.calls('send_add')).length, 0);
  await app.clock.runFor(1);
  assert.deepEqual((await app.calls('send_add')).map((c) => c.args), [{ paths: ['/home/user/отпуск 1.jpg', '/tmp/b;c.txt'] }]);
});

pageTest('a rejected send_add is shown in an alert', { clock: true, answers: { send_add: { reject: 'Очередь недоступна' } } }, async (app) => {
  const dialog = new Promise((resolve) => app.page.once('dialog', (d) => { resolve(d.message()); d.dismiss(); }));
  await app.drop(['/tmp/a.txt']);
  await app.clock.runFor(50);
  assert.equal(await dialog, 'Очередь недоступна');
});

pageTest('events: navigate switches pages in the frame, account-changed reads the status again', {}, async (app) => {
  await app.page.waitForFunction(() => !document.getElementById('shell').hidden);
  await app.emit('navigate', 'about');
  assert.equal(await visible(app, 'page-about'), true);
  assert.equal(await text(app, 'tb-title'), '', 'the about page has no title');
  await app.emit('navigate', 'log');
  assert.equal(await text(app, 'tb-title'), 'Журнал');
  await app.emit('navigate', '');
  assert.equal(await visible(app, 'page-overview'), true);
  const before = (await app.calls('status')).length;
  await app.emit('account-changed', null);
  await app.page.waitForFunction((n) => window.__vtStub.calls.filter((c) => c.command === 'status').length > n, before);
});

pageTest('go falls back to the overview and remembers pages except versions', {}, async (app) => {
  await app.page.waitForFunction(() => !document.getElementById('shell').hidden);
  const rows = [['trash', 'trash', 'Корзина CDN'], ['versions', 'overview', 'Обзор'], ['nonsense', 'overview', 'Обзор'], ['search', 'search', 'Поиск']];
  for (const [asked, shown, title] of rows) {
    await app.run((n) => go(n), asked);
    assert.equal(await app.run(() => page), shown, asked);
    assert.equal(await text(app, 'tb-title'), title);
    assert.equal(await app.run(() => document.querySelector('.nav-item.active')?.dataset.page), shown);
    assert.equal(await app.run(() => localStorage.getItem('page')), shown);
  }
  assert.equal(await app.run(() => getComputedStyle(document.getElementById('tb-search')).visibility), 'hidden');
});

pageTest('Ctrl+K opens the search page; with Shift or Alt it does nothing', {}, async (app) => {
  await app.page.waitForFunction(() => !document.getElementById('shell').hidden);
  for (const combo of ['Control+Shift+K', 'Control+Alt+K']) {
    await app.page.keyboard.press(combo);
    assert.equal(await app.run(() => page), 'overview', combo);
  }
  await app.page.keyboard.press('Control+k');
  assert.equal(await app.run(() => page), 'search');
});

pageTest('Ctrl+K goes by the physical key, whatever letter the layout gives it', {}, async (app) => {
  await app.page.waitForFunction(() => !document.getElementById('shell').hidden);
  const press = (key, code) => app.run(([k, c]) => {
    document.body.dispatchEvent(new KeyboardEvent('keydown', { key: k, code: c, ctrlKey: true, bubbles: true }));
  }, [key, code]);
  // The key of R on a Cyrillic layout, which reads "к", is not Ctrl+K.
  await press('к', 'KeyR');
  assert.equal(await app.run(() => page), 'overview');
  await press('л', 'KeyK');
  assert.equal(await app.run(() => page), 'search');
});

pageTest('the harness reports a command that nobody answers', {}, async (app) => {
  await app.run(() => invoke('no_such_command').catch(() => {}));
  const problems = await app.collectProblems();
  assert.ok(problems.includes('unanswered command: no_such_command'), problems.join('\n'));
  // Expected here: clear it so that the test itself passes.
  await app.run(() => { window.__vtStub.unanswered.length = 0; });
});

pageTest('the harness reports an uncaught error and a console error of the page', {}, async (app) => {
  await app.run(() => {
    setTimeout(() => { throw new Error('сбой'); }, 0);
    console.error('ошибка в консоли');
  });
  await app.page.waitForTimeout(50);
  const problems = await app.collectProblems();
  assert.ok(problems.includes('page error: сбой'), problems.join('\n'));
  assert.ok(problems.includes('console error: ошибка в консоли'), problems.join('\n'));
  app.problems.length = 0;
});
