// The about page, the update notice with its check and install buttons, the licence dialog and
// the QR dialog, against the stub shell.
import assert from 'node:assert/strict';
import { pageTest } from '../harness/index.js';
import { calls, contractResult, dialogMessages, signedIn, text, visible } from '../harness/helpers.js';

const status = (changes) => contractResult('update_status', changes);
const render = (app, u) => app.run((record) => renderUpdate(record), u);

pageTest('the update notice in each state of the record', {}, async (app) => {
  await signedIn(app);
  await app.run(() => { go('settings'); showSet('set-updates'); });
  const rows = [
    [status({}), { banner: false, dot: false, install: false, title: 'Версия 0.37.0', sub: 'ещё не проверялось', extra: false }],
    [status({ checked: '14.03 09:05' }), { banner: false, dot: false, install: false, title: 'Версия 0.37.0', sub: 'новых версий нет, проверено 14.03 09:05', extra: false }],
    [status({ available: '0.38.0', date: '05.03.2026', notes: '• faster' }),
      { banner: true, dot: true, install: true, title: 'Доступна версия 0.38.0', sub: 'сейчас установлена 0.37.0, выпущена 05.03.2026', extra: true, bannerTitle: 'Доступна версия 0.38.0' }],
    [status({ available: '0.38.0', installing: true, done: 1048576, total: 4194304 }),
      { banner: true, dot: true, install: false, title: 'Доступна версия 0.38.0', sub: 'Скачано 1.0 МБ из 4.0 МБ', extra: true, bannerTitle: 'Устанавливаю версию 0.38.0…', width: '25%' }],
    [status({ available: '0.38.0', installing: true, done: 500, total: 0 }),
      { banner: true, dot: true, install: false, title: 'Доступна версия 0.38.0', sub: 'Скачиваю обновление…', extra: true, indeterminate: true }],
    [status({ available: '0.38.0', error: 'Не удалось установить обновление: boom' }),
      { banner: true, dot: true, install: true, title: 'Доступна версия 0.38.0', sub: 'сейчас установлена 0.37.0', extra: true, error: 'Не удалось установить обновление: boom' }],
  ];
  for (const [record, want] of rows) {
    // The page's own 3 s poll may render in between: it reads the same record.
    await app.answer('update_status', { value: record });
    await render(app, record);
    const label = JSON.stringify(record);
    assert.equal(await visible(app, 'update-banner'), false, 'the banner lives on the overview');
    assert.equal(await app.run(() => !document.getElementById('update-banner').hidden), want.banner, label);
    assert.equal(await app.run(() => !document.getElementById('nav-update').hidden), want.dot, label);
    assert.equal(await visible(app, 'upd-install'), want.install, label);
    assert.equal(await text(app, 'upd-title'), want.title, label);
    assert.equal(await text(app, 'upd-sub'), want.sub.replaceAll('.0 МБ', await app.run(() => size(1048576).slice(1))), label);
    assert.equal(await visible(app, 'upd-extra'), want.extra, label);
    assert.equal(await app.run(() => document.getElementById('upd-check').disabled), record.installing === true, label);
    if (want.bannerTitle) assert.equal(await text(app, 'update-banner-title'), want.bannerTitle, label);
    if (want.width) assert.equal(await app.run(() => document.querySelector('#upd-bar > span').style.width), want.width);
    if (want.indeterminate) assert.ok(await app.run(() => document.getElementById('upd-bar').classList.contains('indeterminate')));
    if (want.error) assert.equal(await text(app, 'upd-error'), want.error);
  }
});

pageTest('"Проверить" disables itself while it checks and shows the record; a refusal is shown as the error', {
  answers: { check_update: { hold: true } },
}, async (app) => {
  await signedIn(app);
  await app.run(() => { go('settings'); showSet('set-updates'); });
  await app.page.click('#upd-check');
  assert.equal(await text(app, 'upd-sub'), 'Проверяю…');
  assert.equal(await app.run(() => document.getElementById('upd-check').disabled), true);
  await app.release('check_update', { value: status({ available: '0.38.0' }) });
  await app.until(() => !document.getElementById('upd-install').hidden);
  assert.equal(await app.run(() => document.getElementById('upd-check').disabled), false);

  // As the program does: a failed check is in the record the three-second poll reads, so a
  // poll landing after the click must not clear the error.
  await app.answer('check_update', { reject: 'boom' });
  await app.answer('update_status', { value: status({ available: '0.38.0', error: 'boom' }) });
  await app.page.click('#upd-check');
  await app.until(() => document.getElementById('upd-error').textContent === 'boom');
  assert.equal(await visible(app, 'upd-extra'), true);
});

pageTest('"Установить" and the banner button install; a refusal shows its text and the status is read again', {
  answers: { install_update: { reject: 'Не удалось установить обновление: the signature does not match the update' }, update_status: { value: status({ available: '0.38.0' }) } },
}, async (app) => {
  await signedIn(app);
  await app.run(() => pollUpdate());
  await app.until(() => !document.getElementById('update-banner').hidden);
  const polls = (await app.calls('update_status')).length;
  // As the program does: the failed install is in the record the next poll reads.
  await app.answer('update_status', { value: status({ available: '0.38.0', error: 'Не удалось установить обновление: the signature does not match the update' }) });
  await app.page.click('#update-banner-btn');
  await app.until(() => document.getElementById('upd-error').textContent.includes('signature'));
  assert.equal((await app.calls('install_update')).length, 1);
  await app.until((n) => window.__vtStub.calls.filter((c) => c.command === 'update_status').length > n, polls);
  assert.equal(await app.run(() => document.getElementById('upd-install').disabled), false);
});

pageTest('the about page fills its rows, copies its details through the program where the page may not', {
  answers: { about_info: { value: contractResult('about_info', { api_version: null, webview: null }) } },
}, async (app) => {
  await signedIn(app);
  await app.run(() => go('about'));
  await app.until(() => document.getElementById('ab-version').textContent === '0.37.0');
  assert.equal(await text(app, 'ab-api'), 'нет связи');
  assert.equal(await text(app, 'ab-webview'), '—');
  assert.equal(await text(app, 'about-version'), 'версия 0.37.0');
  await app.run(() => Object.defineProperty(navigator, 'clipboard', { value: undefined, configurable: true }));
  await app.page.click('#about-copy');
  await app.until(() => document.querySelector('#about-copy span').textContent === 'Скопировано');
  assert.deepEqual(await calls(app, 'copy_text'), [{ text: 'Varnotek CDN 0.37.0\nAPI: http://127.0.0.1:18750 (—)\nwebshell 0.37.0, WebKitGTK —, x86_64' }]);
});

pageTest('the licence dialog asks for the text at each opening and closes by button, overlay and Escape', {
  answers: { eula_text: { sequence: [{ value: 'Соглашение' }, { reject: 'нет текста' }] } },
}, async (app) => {
  await signedIn(app);
  await app.run(() => go('about'));
  await app.page.click('#eula-open');
  await app.until(() => !document.getElementById('eula').hidden);
  assert.equal(await text(app, 'eula-text'), 'Соглашение');
  assert.equal(await app.run(() => document.activeElement.id), 'eula-close');
  await app.page.keyboard.press('Escape');
  assert.equal(await visible(app, 'eula'), false);
  await app.page.click('#eula-open');
  await app.until(() => document.getElementById('eula-text').textContent === 'нет текста');
  await app.page.mouse.click(5, 5);
  assert.equal(await visible(app, 'eula'), false);
  assert.deepEqual(await calls(app, 'eula_text'), [{ lang: 'ru' }, { lang: 'ru' }]);
});

pageTest('the QR dialog: built once, a failure to draw leaves it hidden, copy through the program, Escape closes', {
  dialogs: 'accept', answers: { qr_svg: { sequence: [{ reject: 'текст не помещается в QR-код' }, { value: '<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 21 21"><path d="M0 0h7v7H0z"/></svg>' }] } },
}, async (app) => {
  await signedIn(app);
  const failed = await app.run(() => vtQr.show('https://x', 'a.png', t).then(() => 'shown', (e) => String(e)));
  assert.equal(failed, 'текст не помещается в QR-код');
  assert.equal(await app.run(() => document.querySelector('.qr-modal').hidden), true);
  await app.run(() => vtQr.show('https://cdn/a.png', '', t));
  assert.equal(await app.run(() => document.querySelector('.qr-name').hidden), true);
  assert.equal(await app.run(() => !!document.querySelector('.qr-img svg')), true);
  await app.page.click('.qr-body .btn');
  await app.until(() => document.querySelector('.qr-body .btn span').textContent === 'Скопировано');
  assert.deepEqual(await calls(app, 'copy_text'), [{ text: 'https://cdn/a.png' }]);
  await app.page.keyboard.press('Escape');
  assert.equal(await app.run(() => document.querySelector('.qr-modal').hidden), true);
  assert.equal(await app.run(() => document.querySelectorAll('.qr-modal').length), 1);
  assert.deepEqual(await dialogMessages(app, 0), []);
});

for (const scheme of ['dark', 'light']) {
  pageTest(`screenshots of the about page and the update rows (${scheme})`, {
    colorScheme: scheme,
    answers: { update_status: { value: status({ available: '0.38.0', installing: true, done: 1048576, total: 4194304 }) } },
  }, async (app) => {
    await signedIn(app);
    await app.run(() => go('about'));
    await app.until(() => document.getElementById('ab-version').textContent === '0.37.0');
    await app.screenshot('about', `about-${scheme}`);
    await app.run(() => { go('settings'); showSet('set-updates'); });
    await app.until(() => !document.getElementById('upd-bar').hidden);
    await app.screenshot('about', `updates-${scheme}`);
  });
}
