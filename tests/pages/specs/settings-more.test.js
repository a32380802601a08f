// The settings page, second half: screenshots and clipboard (against the stub, their commands
// come with the quick-upload work), language, autostart, notifications, automatic updates and
// the accounts.
import assert from 'node:assert/strict';
import { pageTest } from '../harness/index.js';
import { calls, contractResult, dialogMessages, signedIn, text, visible } from '../harness/helpers.js';

async function openGroup(app, group) {
  await signedIn(app);
  await app.run((g) => { go('settings'); showSet(g); }, group);
  await app.until(() => window.__vtStub.calls.some((c) => c.command === 'shot_domains'));
}

const domainOptions = (app) => app.run(() => [...document.getElementById('shot-domain').options].map((o) => [o.value, o.textContent]));

pageTest('the screenshot domain list: the default first, a stored domain kept, and the path preview', { clock: true }, async (app) => {
  await openGroup(app, 'set-shots');
  assert.deepEqual(await domainOptions(app), [['', 'по умолчанию: example.com'], ['example.com', 'example.com'], ['files.example.org', 'files.example.org']]);
  assert.equal(await text(app, 'shot-path'), '127.0.0.1:18750/example.com/img/screenshots/');

  await app.answer('app_info', { value: contractResult('app_info', { shot_domain: 'old.example.net', shot_subfolder: '' }) });
  await app.run(() => loadSettings());
  await app.until(() => document.getElementById('shot-domain').options.length === 4);
  assert.deepEqual((await domainOptions(app)).at(-1), ['old.example.net', 'old.example.net']);
  assert.equal(await app.run(() => document.getElementById('shot-domain').value), 'old.example.net');
  assert.equal(await text(app, 'shot-path'), '127.0.0.1:18750/old.example.net/img/');

  await app.page.fill('#shot-sub', ' /2026/май/ ');
  assert.equal(await text(app, 'shot-path'), '127.0.0.1:18750/old.example.net/img/2026/май/', 'written at every key');
  await app.page.press('#shot-sub', 'Tab');

  for (const answer of [{ value: [] }, { reject: 'нет входа' }]) {
    await app.answer('shot_domains', answer);
    await app.answer('app_info', { value: contractResult('app_info', { shot_domain: '', shot_subfolder: '' }) });
    await app.run(() => loadSettings());
    await app.until(() => document.getElementById('shot-domain').options.length === 1);
    assert.deepEqual(await domainOptions(app), [['', 'первый домен']]);
    assert.equal(await text(app, 'shot-path'), '127.0.0.1:18750/…/img/');
  }
});

pageTest('screenshot settings: the three values go together; a refused hotkey shows why and the stored values return', { clock: true }, async (app) => {
  await openGroup(app, 'set-shots');
  await app.page.selectOption('#shot-domain', 'files.example.org');
  await app.until(() => document.getElementById('shot-msg').textContent === 'Сохранено');
  assert.deepEqual(await calls(app, 'set_shot_settings'), [{ hotkey: 'Ctrl+Shift+S', domain: 'files.example.org', subfolder: 'screenshots' }]);
  assert.equal(await app.run(() => shotDomain), 'files.example.org');

  await app.page.fill('#shot-sub', ' /снимки/ ');
  await app.page.press('#shot-sub', 'Enter');
  await app.until(() => window.__vtStub.calls.filter((c) => c.command === 'set_shot_settings').length === 2);
  assert.deepEqual((await calls(app, 'set_shot_settings'))[1], { hotkey: 'Ctrl+Shift+S', domain: 'files.example.org', subfolder: ' /снимки/ ' });

  await app.answer('set_shot_settings', { hold: true });
  const before = (await app.calls('app_info')).length;
  await app.page.focus('#shot-key');
  await app.page.selectOption('#shot-key', 'Ctrl+Alt+S');
  await app.until(() => window.__vtStub.calls.filter((c) => c.command === 'set_shot_settings').length === 3);
  // Scrolled down while the program answers.
  await app.run(() => { document.getElementById('shell').scrollTop = 150; });
  assert.equal(await app.run(() => document.getElementById('shell').scrollTop), 150);
  assert.ok(await app.release('set_shot_settings', { reject: 'Не удалось назначить сочетание Ctrl+Alt+S: это сочетание уже занято другим действием' }));
  await app.until(() => !document.getElementById('shot-error').hidden);
  assert.equal(await text(app, 'shot-error'), 'Не удалось назначить сочетание Ctrl+Alt+S: это сочетание уже занято другим действием');
  await app.until((n) => window.__vtStub.calls.filter((c) => c.command === 'app_info').length > n, before);
  await app.until(() => document.getElementById('shot-key').value === 'Ctrl+Shift+S');
  // The list shows the stored combination again, with the reason beside it, and the page stays
  // where the user was, the error line in view.
  assert.equal(await app.run(() => document.activeElement.id), 'shot-key');
  assert.equal(await app.run(() => shotDomain), '', 'the reload brought back the stored domain');
  assert.ok(await app.run(() => document.getElementById('shell').scrollTop) > 0, 'not thrown back to the top');
  assert.ok(await app.run(() => {
    const line = document.getElementById('shot-error').getBoundingClientRect();
    const shell = document.getElementById('shell').getBoundingClientRect();
    return line.top >= shell.top && line.bottom <= shell.bottom;
  }), 'the error line is in view');

  await app.answer('set_shot_settings', { value: null });
  await app.page.selectOption('#shot-key', '');
  await app.until(() => document.getElementById('shot-error').hidden);
  assert.deepEqual((await calls(app, 'set_shot_settings')).at(-1).hotkey, '', '"выключена" sends an empty combination');
});

pageTest('clipboard settings and the quick actions of the group', { clock: true, dialogs: 'accept' }, async (app) => {
  await openGroup(app, 'set-shots');
  assert.equal(await text(app, 'clip-path'), 'img/ · docs/');
  await app.page.fill('#clip-sub', '/буфер/');
  assert.equal(await text(app, 'clip-path'), 'img/буфер/ · docs/буфер/');
  await app.page.press('#clip-sub', 'Tab');
  await app.until(() => window.__vtStub.calls.some((c) => c.command === 'set_clip_settings'));
  assert.deepEqual(await calls(app, 'set_clip_settings'), [{ hotkey: '', subfolder: '/буфер/' }]);
  await app.until(() => document.getElementById('shot-msg').textContent === 'Сохранено');

  await app.answer('set_clip_settings', { reject: 'Не удалось назначить сочетание Ctrl+Shift+V: занято' });
  await app.page.selectOption('#clip-key', 'Ctrl+Shift+V');
  await app.until(() => !document.getElementById('clip-error').hidden);
  assert.equal(await text(app, 'clip-error'), 'Не удалось назначить сочетание Ctrl+Shift+V: занято');
  assert.deepEqual((await calls(app, 'set_clip_settings')).at(-1), { hotkey: 'Ctrl+Shift+V', subfolder: '/буфер/' });

  await app.page.click('label:has(#shot-quick)');
  assert.deepEqual(await calls(app, 'set_shot_quick'), [{ on: true }]);
  await app.answer('set_shot_quick', { reject: 'Не удалось записать настройки' });
  await app.page.click('label:has(#shot-quick)');
  assert.deepEqual(await dialogMessages(app, 1), ['Не удалось записать настройки']);
  assert.equal(await app.run(() => document.getElementById('shot-quick').checked), false, 'the switch keeps its new position');

  await app.page.click('#shot-now');
  await app.page.click('#clip-now');
  assert.equal((await app.calls('take_screenshot')).length, 1);
  assert.equal((await app.calls('upload_clipboard')).length, 1);
  await app.answer('take_screenshot', { reject: 'Скриншот не получился' });
  await app.answer('upload_clipboard', { reject: 'Нечего загружать' });
  await app.page.click('#shot-now');
  await app.page.click('#clip-now');
  assert.deepEqual((await dialogMessages(app, 3)).slice(1), ['Скриншот не получился', 'Нечего загружать']);
});

pageTest('language: the choice goes to the program and the page starts again in it; a refusal keeps the page', {
  answers: { set_language: { reject: 'Не удалось записать настройки' } },
}, async (app) => {
  await openGroup(app, 'set-app');
  assert.deepEqual(await app.run(() => [...document.getElementById('set-lang').options].map((o) => o.value)), ['', 'ru', 'en', 'uk', 'be', 'kk', 'de', 'es']);
  assert.equal(await app.run(() => document.getElementById('set-lang').value), '');
  await app.page.selectOption('#set-lang', 'kk');
  await app.until(() => !document.getElementById('set-lang').disabled);
  assert.deepEqual(await calls(app, 'set_language'), [{ language: 'kk' }]);
  assert.equal(await app.run(() => document.getElementById('set-lang').value), 'kk');

  await app.answer('set_language', { value: null });
  await app.run(() => { window.__before = true; });
  const reloaded = app.page.waitForEvent('load');
  await app.page.selectOption('#set-lang', 'en');
  await reloaded;
  assert.equal(await app.run(() => window.__before), undefined, 'the page was loaded again');
});

pageTest('autostart: the switch shows the state in force, waits for the answer, and explains a refusal', {
  clock: true, answers: { set_autostart: { hold: true } },
}, async (app) => {
  await openGroup(app, 'set-app');
  const toggle = () => app.run(() => [document.getElementById('set-autostart').checked, document.getElementById('set-autostart').disabled]);
  await app.page.click('label:has(#set-autostart)');
  assert.deepEqual(await toggle(), [true, true]);
  await app.release('set_autostart', { value: false });
  await app.until(() => !document.getElementById('set-autostart').disabled);
  assert.deepEqual(await toggle(), [false, false], 'answered off: off, without an error');
  assert.equal(await visible(app, 'autostart-error'), false);

  await app.page.click('label:has(#set-autostart)');
  await app.release('set_autostart', { reject: 'Не удалось изменить автозапуск: нет доступа' });
  await app.until(() => !document.getElementById('autostart-error').hidden);
  assert.equal(await text(app, 'autostart-error'), 'Не удалось изменить автозапуск: нет доступа');
  assert.deepEqual(await toggle(), [false, false]);
  await app.page.click('label:has(#set-autostart)');
  assert.equal(await visible(app, 'autostart-error'), false, 'hidden again on the next try');
  await app.release('set_autostart', { value: true });
  await app.until(() => !document.getElementById('set-autostart').disabled);
  assert.deepEqual(await toggle(), [true, false]);
  assert.deepEqual(await calls(app, 'set_autostart'), [{ enabled: true }, { enabled: true }, { enabled: true }]);
});

pageTest('notifications, the test notification and automatic updates', { clock: true }, async (app) => {
  await openGroup(app, 'set-app');
  assert.equal(await app.run(() => document.getElementById('notify-test').disabled), false);
  await app.page.click('#notify-test');
  await app.until(() => document.getElementById('notify-msg').textContent !== '');
  assert.equal(await text(app, 'notify-msg'), 'Отправлено. Если ничего не появилось, проверьте «Параметры Windows» → «Уведомления».');
  await app.page.click('label:has(#set-notify)');
  await app.until(() => document.getElementById('notify-test').disabled);
  assert.equal(await text(app, 'notify-msg'), '');
  assert.deepEqual(await calls(app, 'set_notifications'), [{ enabled: false }]);
  await app.page.click('label:has(#set-notify)');
  await app.until(() => !document.getElementById('notify-test').disabled);

  await app.answer('test_notification', { reject: 'Windows не показала уведомление: сервис недоступен' });
  await app.page.click('#notify-test');
  await app.until(() => document.getElementById('notify-msg').textContent === 'Windows не показала уведомление: сервис недоступен');
  await app.answer('set_notifications', { reject: 'сбой' });
  await app.page.click('label:has(#set-notify)');
  await app.until(() => window.__vtStub.calls.filter((c) => c.command === 'set_notifications').length === 3);
  assert.deepEqual(await app.run(() => [document.getElementById('set-notify').checked, document.getElementById('notify-test').disabled]), [true, false]);

  await app.run(() => showSet('set-updates'));
  await app.page.click('label:has(#set-autoupdate)');
  assert.deepEqual(await calls(app, 'set_auto_update'), [{ enabled: false }]);
  await app.answer('set_auto_update', { reject: 'сбой' });
  await app.page.click('label:has(#set-autoupdate)');
  await app.until(() => window.__vtStub.calls.filter((c) => c.command === 'set_auto_update').length === 2);
  assert.equal(await app.run(() => document.getElementById('set-autoupdate').checked), false);
});

const ACCOUNTS = [
  { id: 'default', name: 'Рабочий ноутбук', server: 'http://127.0.0.1:18750', folder: '/home/user/Varnotek CDN', active: true, signed_in: true },
  { id: 'a1', name: '', server: 'http://127.0.0.1:18750', folder: '/home/user/Varnotek CDN 2', active: false, signed_in: false },
  { id: 'b2', name: '<i>Личный</i>', server: 'http://127.0.0.1:18750', folder: '/home/user/Varnotek CDN 3', active: false, signed_in: true },
];

pageTest('accounts: the other accounts with a switch and a remove button each', {
  clock: true, dialogs: 'dismiss', answers: { accounts_list: { value: ACCOUNTS }, account_switch: { hold: true } },
}, async (app) => {
  await openGroup(app, 'set-account');
  await app.until(() => document.querySelectorAll('.acc-row').length === 2);
  const rows = await app.run(() => [...document.querySelectorAll('.acc-row')].map((r) => [r.querySelector('b').textContent, r.querySelector('.acc-tag')?.textContent ?? null, r.querySelector('.muted').textContent]));
  assert.deepEqual(rows, [['Аккаунт без входанужен вход', 'нужен вход', '/home/user/Varnotek CDN 2'], ['<i>Личный</i>', null, '/home/user/Varnotek CDN 3']]);
  assert.equal(await app.run(() => document.querySelectorAll('.acc-row i').length), 0);

  await app.page.click('.acc-row:nth-child(1) .icon-btn');
  assert.equal((await dialogMessages(app, 1))[0], 'Убрать аккаунт «/home/user/Varnotek CDN 2» из приложения? Его папка останется на диске, вход в приложение для него завершится.');
  assert.equal((await app.calls('account_remove')).length, 0);
  app.confirmReply = true;
  await app.answer('accounts_list', { value: [ACCOUNTS[0], ACCOUNTS[2]] });
  await app.page.click('.acc-row:nth-child(1) .icon-btn');
  await app.until(() => document.querySelectorAll('.acc-row').length === 1);
  assert.deepEqual(await calls(app, 'account_remove'), [{ id: 'a1' }]);
  app.confirmReply = false;
  await app.page.click('.acc-row:nth-child(1) .icon-btn');
  assert.equal((await dialogMessages(app, 3))[2], 'Убрать аккаунт «<i>Личный</i>» из приложения? Его папка останется на диске, вход в приложение для него завершится.');

  const switchButton = '.acc-row .btn';
  await app.answer('accounts_list', { value: [ACCOUNTS[0], ACCOUNTS[2]] });
  await app.page.click(switchButton);
  assert.equal(await app.run((s) => document.querySelector(s).disabled, switchButton), true);
  await app.release('account_switch', { reject: 'Аккаунт не найден' });
  assert.equal((await dialogMessages(app, 4))[3], 'Аккаунт не найден');
  await app.until((s) => !document.querySelector(s).disabled, switchButton);
  const statuses = (await app.calls('status')).length;
  await app.page.click(switchButton);
  await app.release('account_switch', { value: null });
  await app.until((n) => window.__vtStub.calls.filter((c) => c.command === 'status').length > n, statuses);
  assert.deepEqual(await calls(app, 'account_switch'), [{ id: 'b2' }, { id: 'b2' }]);

  await app.answer('accounts_list', { reject: 'Не удалось прочитать настройки' });
  await app.run(() => loadAccounts());
  assert.equal(await app.run(() => document.querySelectorAll('.acc-row').length), 0);
});

pageTest('adding an account asks first, then shows the sign-in for the new one with the way back', { clock: true, dialogs: 'dismiss' }, async (app) => {
  await openGroup(app, 'set-account');
  await app.until(() => document.querySelectorAll('.acc-row').length === 1);
  await app.page.click('#acc-add');
  assert.equal((await dialogMessages(app, 1))[0], 'Добавить ещё один аккаунт? Текущий аккаунт остановится до обратного переключения, его папка останется на месте.');
  assert.equal((await app.calls('account_add')).length, 0);

  app.confirmReply = true;
  await app.answer('account_add', { reject: 'Не удалось записать настройки' });
  await app.page.click('#acc-add');
  assert.equal((await dialogMessages(app, 3))[2], 'Не удалось записать настройки');

  await app.answer('account_add', { value: null });
  await app.answer('status', { value: { ...contractResult('status'), signed_in: false, key_name: null } });
  await app.answer('account_adding', { value: 'default' });
  await app.page.click('#acc-add');
  await app.until(() => !document.getElementById('add-back').hidden);
  assert.equal(await visible(app, 'view-login'), true);
});
