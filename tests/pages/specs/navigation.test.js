// The signed-in frame: its periodic timers, requests left for the page (open a file, show a QR
// code), the settings sub-navigation, the rail and the quick actions.
import assert from 'node:assert/strict';
import { pageTest } from '../harness/index.js';
import { calls, contractResult, dialogMessages, SIGNED_OUT, signedIn, text, visible } from '../harness/helpers.js';

const count = async (app, command) => (await app.calls(command)).length;

pageTest('the frame polls status every second and quota every minute; refresh never doubles the timers; the gate stops them', { clock: true }, async (app) => {
  await signedIn(app);
  for (let i = 0; i < 3; i += 1) await app.run(() => refresh());
  const sync = await count(app, 'sync_status');
  const quota = await count(app, 'quota');
  await app.clock.runFor(5000);
  assert.equal(await count(app, 'sync_status'), sync + 5);
  assert.equal(await count(app, 'quota'), quota);
  await app.clock.runFor(55_000);
  assert.equal(await count(app, 'quota'), quota + 1);

  await app.answer('status', SIGNED_OUT);
  await app.run(() => refresh());
  assert.equal(await visible(app, 'view-login'), true);
  const stopped = await count(app, 'sync_status');
  await app.clock.runFor(120_000);
  assert.equal(await count(app, 'sync_status'), stopped);
  assert.equal(await count(app, 'quota'), quota + 1);
});

pageTest('showing the shell reads status, quota and settings at once', { clock: true }, async (app) => {
  await signedIn(app);
  for (const command of ['sync_status', 'quota', 'app_info']) assert.ok(await count(app, command) >= 1, command);
  assert.equal(await text(app, 'acc-name'), 'Рабочий ноутбук');
  assert.equal(await text(app, 'acc-role'), 'обычный ключ · вход через приложение');
  assert.equal(await text(app, 'nav-role'), 'обычный ключ');
  assert.equal(await text(app, 'acc-server'), 'http://127.0.0.1:18750');
  assert.equal(await app.run(() => document.getElementById('rail-me').title), 'Рабочий ноутбук');
  await app.answer('status', { value: { ...contractResult('status'), is_admin: true, via_app: false } });
  await app.run(() => refresh());
  assert.equal(await text(app, 'acc-role'), 'администратор · вход по API-ключу');
});

pageTest('a pending open request opens its page with the file, or tells why there is none', { dialogs: 'accept' }, async (app) => {
  await signedIn(app);
  const file = contractResult('take_open').file;
  const rows = [
    [{ value: { page: 'versions', file, error: null } }, 'versions', null],
    [{ value: { page: 'shares', file, error: null } }, 'shares', null],
    [{ value: { page: 'shares', file: null, error: 'Это папка, а не файл: img' } }, null, 'Это папка, а не файл: img'],
    [{ value: { page: 'shares', file: null, error: null } }, null, 'Файл не найден'],
    [{ value: null }, null, null],
    [{ reject: 'сбой' }, null, null],
  ];
  for (const [answer, shown, message] of rows) {
    await app.run(() => go('overview'));
    const dialogs = app.dialogs.length;
    await app.answer('take_open', answer);
    await app.run(() => takeOpen());
    assert.equal(await app.run(() => page), shown ?? 'overview', JSON.stringify(answer));
    assert.deepEqual(app.dialogs.slice(dialogs).map((d) => d.message), message ? [message] : []);
  }
  assert.deepEqual(await app.run(() => [verFile, shareFile]), [file, file]);
});

pageTest('"open-file" takes the request only while the frame is shown; a signed-in refresh takes it too', { dialogs: 'accept' }, async (app) => {
  await signedIn(app);
  const taken = await count(app, 'take_open');
  assert.ok(taken >= 1, 'the start took the request');
  await app.emit('open-file', null);
  await app.until((n) => window.__vtStub.calls.filter((c) => c.command === 'take_open').length > n, taken);
  await app.answer('status', SIGNED_OUT);
  await app.run(() => refresh());
  const onGate = await count(app, 'take_open');
  await app.emit('open-file', null);
  await app.emit('navigate', 'about');
  assert.equal(await count(app, 'take_open'), onGate);
  assert.equal(await visible(app, 'shell'), false);
});

pageTest('"show-qr" opens the QR dialog even on the gate, and a failure to draw the code is alerted', {
  dialogs: 'accept', answers: { status: SIGNED_OUT, take_qr: { value: { url: 'http://127.0.0.1:18750/cdn/example.com/img/%D1%84.png', name: 'ф.png' } } },
}, async (app) => {
  await app.until(() => !document.getElementById('view-login').hidden);
  await app.emit('show-qr', null);
  await app.until(() => document.querySelector('.qr-modal') && !document.querySelector('.qr-modal').hidden);
  assert.equal(await app.run(() => document.querySelector('.qr-url').textContent), 'http://127.0.0.1:18750/cdn/example.com/img/%D1%84.png');
  await app.run(() => vtQr.close());

  await app.run(() => {
    window.vtQr = { show: (url, name, tr) => { window.__qr = [url, name, tr('Обзор')]; return Promise.resolve(); } };
  });
  await app.emit('show-qr', null);
  await app.until(() => window.__qr);
  assert.deepEqual(await app.run(() => window.__qr), ['http://127.0.0.1:18750/cdn/example.com/img/%D1%84.png', 'ф.png', 'Обзор']);
  await app.run(() => { window.vtQr = { show: () => Promise.reject(new Error('текст не помещается в QR-код')) }; });
  await app.emit('show-qr', null);
  assert.equal((await dialogMessages(app, 1))[0], 'Error: текст не помещается в QR-код');
});

pageTest('the QR button without its script says in the user\'s language that this version lacks it', {
  dialogs: 'accept',
  answers: { i18n_info: { value: { lang: 'en', setting: 'en', langs: [], dict: { 'Эта возможность недоступна в этой версии': 'This feature is not available in this version' } } } },
}, async (app) => {
  await app.until(() => !document.getElementById('shell').hidden);
  await app.run(() => { window.vtQr = undefined; });
  await app.run(() => showQr('http://127.0.0.1:18750/cdn/a.png', 'a.png'));
  assert.deepEqual(await dialogMessages(app, 1), ['This feature is not available in this version']);
});

pageTest('settings groups: one shown at a time, remembered, and the store build drops the update group', {
  answers: { app_info: { value: contractResult('app_info', { store: true }) } },
}, async (app) => {
  await signedIn(app);
  await app.run(() => go('settings'));
  await app.page.click('.subnav-btn[data-go="set-domains"]');
  const shownGroups = () => app.run(() => [...document.querySelectorAll('#page-settings .group')].filter((g) => !g.hidden).map((g) => g.id));
  assert.deepEqual(await shownGroups(), ['set-domains']);
  assert.equal(await app.run(() => localStorage.getItem('setGroup')), 'set-domains');
  assert.equal(await app.run(() => document.querySelector('.subnav-btn.active').dataset.go), 'set-domains');

  await app.run(() => showSet('set-updates'));
  await app.until(() => document.querySelector('.subnav-btn[data-go="set-updates"]').style.display === 'none');
  await app.run(() => showSet('set-updates'));
  assert.deepEqual(await shownGroups(), ['set-sync'], 'the hidden group falls back to the first visible one');
  await app.run(() => { localStorage.setItem('setGroup', 'set-updates'); setGroup = 'set-updates'; go('settings'); });
  await app.until(() => !document.getElementById('set-sync').hidden);

  await app.run(() => go('overview'));
  await app.page.click('#rail-me');
  assert.equal(await app.run(() => page), 'settings');
  assert.deepEqual(await shownGroups(), ['set-account']);
});

pageTest('Ctrl+K does nothing on the gate', { answers: { status: SIGNED_OUT } }, async (app) => {
  await app.until(() => !document.getElementById('view-login').hidden);
  await app.page.keyboard.press('Control+k');
  assert.equal(await visible(app, 'page-search'), false);
  assert.equal(await app.run(() => page), 'overview');
});

pageTest('quick actions and page links: commands, pages and alerts', { dialogs: 'accept' }, async (app) => {
  await signedIn(app);
  await app.page.click('#q-upload');
  await app.page.click('#q-shot');
  assert.equal(await count(app, 'upload_files'), 1);
  assert.equal(await count(app, 'take_screenshot'), 1);
  await app.page.click('#q-search');
  assert.equal(await app.run(() => page), 'search');
  for (const [selector, target] of [['#q-shares', 'shares'], ['[data-goto="recent"]', 'recent'], ['[data-goto="log"]', 'log']]) {
    await app.run(() => go('overview'));
    await app.page.click(selector);
    assert.equal(await app.run(() => page), target, selector);
  }
  await app.answer('upload_files', { reject: 'Окно отправки не открылось' });
  await app.answer('take_screenshot', { reject: 'Скриншот не получился' });
  await app.run(() => go('overview'));
  await app.page.click('#q-upload');
  await app.page.click('#q-shot');
  assert.deepEqual(await dialogMessages(app, 2), ['Окно отправки не открылось', 'Скриншот не получился']);

  await app.run(() => { go('settings'); showSet('set-account'); });
  await app.page.click('text=Руководство');
  assert.deepEqual((await calls(app, 'open_url')).at(-1), { url: 'http://127.0.0.1:18750/guide/' });
});
