// The gate's sign-in view against the stub shell: the device code confirmed in the browser with
// its poll timers on the page clock, the key form, the way back while an account is added, and
// signing out.
import assert from 'node:assert/strict';
import { pageTest } from '../harness/index.js';
import { calls, contractResult, dialogMessages, SIGNED_OUT, signedIn, text, visible } from '../harness/helpers.js';

const loginShown = (app) => app.until(() => !document.getElementById('view-login').hidden);
const polls = async (app) => (await app.calls('device_login_poll')).length;

async function startDevice(app, reply) {
  if (reply !== undefined) await app.answer('device_login_start', { value: reply });
  await app.page.click('#device-btn');
  await app.until(() => !document.getElementById('device-box').hidden || !document.getElementById('device-error').hidden);
}

pageTest('device sign-in shows the code, polls at the given interval without overlapping, and signs in on approval', {
  clock: true, answers: { status: SIGNED_OUT, device_login_poll: { hold: true } },
}, async (app) => {
  await loginShown(app);
  await app.page.click('#key-details summary');
  await app.page.click('.key-server summary');
  await app.page.fill('#server', 'https://api.example.net');
  await startDevice(app);
  assert.deepEqual(await calls(app, 'device_login_start'), [{ server: 'https://api.example.net' }]);
  assert.equal(await text(app, 'device-code'), 'WDJB-MJHT');
  assert.equal(await text(app, 'device-status'), 'Ждём подтверждения…');
  assert.equal(await visible(app, 'device-btn'), false);
  assert.equal(await app.run(() => document.getElementById('device-btn').disabled), false);
  assert.equal((await app.calls('open_url')).length, 0, 'the program opens the confirmation page itself');

  await app.clock.runFor(4999);
  assert.equal(await polls(app), 0);
  await app.clock.runFor(1);
  assert.equal(await polls(app), 1);
  // While the poll is unanswered no second one starts, however long it takes.
  await app.clock.runFor(30_000);
  assert.equal(await polls(app), 1);

  await app.release('device_login_poll', { reject: 'Нет связи с сервером: timeout' });
  await app.until(() => document.getElementById('device-status').textContent === 'Нет связи с сервером, пробую ещё раз…');
  assert.equal(await visible(app, 'device-box'), true, 'a failed poll does not end the sign-in');
  await app.clock.runFor(5000);
  assert.equal(await polls(app), 2);
  await app.release('device_login_poll', { value: 'pending' });
  await app.until(() => document.getElementById('device-status').textContent === 'Ждём подтверждения…');
  await app.clock.runFor(5000);
  assert.equal(await polls(app), 3);

  await app.answer('status', { value: contractResult('status') });
  await app.release('device_login_poll', { value: 'approved' });
  await signedIn(app);
  assert.equal(await visible(app, 'device-box'), false);
  await app.clock.runFor(20_000);
  assert.equal(await polls(app), 3, 'no poll after the approval');
});

pageTest('the poll interval is the reply\'s, or 3 s when it is missing or 0', { clock: true, answers: { status: SIGNED_OUT } }, async (app) => {
  await loginShown(app);
  const rows = [[0, 3000], [undefined, 3000], [5, 5000], [2, 2000]];
  for (const [interval, period] of rows) {
    const reply = { ...contractResult('device_login_start'), interval };
    if (interval === undefined) delete reply.interval;
    await startDevice(app, reply);
    const before = await polls(app);
    await app.clock.runFor(period - 1);
    assert.equal(await polls(app), before, `interval ${interval}: too early`);
    await app.clock.runFor(1);
    assert.equal(await polls(app), before + 1, `interval ${interval}`);
    await app.page.click('#device-cancel');
  }
});

pageTest('denied, expired and unknown poll answers end the sign-in with their message; cancelled stops silently', {
  clock: true, answers: { status: SIGNED_OUT },
}, async (app) => {
  await loginShown(app);
  const rows = [
    ['denied', 'Вход отклонён в кабинете.'],
    ['expired', 'Код устарел. Нажмите «Войти через браузер», чтобы получить новый.'],
    ['used', 'Этот код уже использован. Начните вход заново.'],
    ['Pending', 'Этот код уже использован. Начните вход заново.'],
  ];
  for (const [status, message] of rows) {
    await app.answer('device_login_poll', { value: status });
    const cancels = (await app.calls('device_login_cancel')).length;
    await startDevice(app);
    await app.clock.runFor(5000);
    await app.until(() => !document.getElementById('device-error').hidden);
    assert.equal(await text(app, 'device-error'), message, status);
    assert.equal(await visible(app, 'device-box'), false);
    assert.equal(await visible(app, 'device-btn'), true);
    assert.equal((await app.calls('device_login_cancel')).length, cancels + 1, status);
  }

  await app.answer('device_login_poll', { value: 'cancelled' });
  await startDevice(app);
  assert.equal(await visible(app, 'device-error'), false, 'a new start hides the last error');
  const cancels = (await app.calls('device_login_cancel')).length;
  await app.clock.runFor(5000);
  const after = await polls(app);
  await app.clock.runFor(60_000);
  assert.equal(await polls(app), after, 'no poll after "cancelled"');
  assert.equal(await visible(app, 'device-box'), true, 'the code stays until the user cancels');
  assert.equal((await app.calls('device_login_cancel')).length, cancels);
  assert.equal(await visible(app, 'device-error'), false);
});

pageTest('cancel, copy and open: the code box goes, the code is copied, the page is opened', {
  clock: true, dialogs: 'accept', answers: { status: SIGNED_OUT },
}, async (app) => {
  await loginShown(app);
  await startDevice(app);
  await app.page.click('#device-copy');
  await app.until(() => document.getElementById('device-status').textContent === 'Код скопирован');
  assert.deepEqual(await calls(app, 'copy_text'), [{ text: 'WDJB-MJHT' }]);
  await app.page.click('#device-open');
  assert.deepEqual(await calls(app, 'open_url'), [{ url: 'https://127.0.0.1:18753/account/device?code=WDJB-MJHT' }]);

  await app.answer('copy_text', { reject: 'Не удалось скопировать: буфер занят' });
  await app.answer('open_url', { reject: 'Можно открывать только страницы Varnotek CDN' });
  await app.page.click('#device-copy');
  await app.page.click('#device-open');
  assert.deepEqual(await dialogMessages(app, 2), ['Не удалось скопировать: буфер занят', 'Можно открывать только страницы Varnotek CDN']);

  await app.page.click('#device-cancel');
  assert.equal(await visible(app, 'device-box'), false);
  assert.equal(await visible(app, 'device-btn'), true);
  assert.equal((await app.calls('device_login_cancel')).length, 1);
  await app.clock.runFor(60_000);
  assert.equal(await polls(app), 0);
});

pageTest('a start that fails shows its text; a poll that answers after its sign-in was cancelled changes nothing', {
  clock: true, answers: { status: { value: { ...SIGNED_OUT.value, notice: 'Вход в приложение завершён на сайте. Войдите снова.' } } },
}, async (app) => {
  await loginShown(app);
  assert.equal(await visible(app, 'login-notice'), true);
  await app.answer('device_login_start', { reject: 'Сервер ответил кодом 401' });
  await startDevice(app);
  assert.equal(await text(app, 'device-error'), 'Сервер ответил кодом 401');
  assert.equal(await visible(app, 'login-notice'), false, 'starting a device sign-in hides the notice');
  assert.equal(await app.run(() => document.getElementById('device-btn').disabled), false);

  await app.answer('device_login_start', { value: contractResult('device_login_start') });
  await app.answer('device_login_poll', { hold: true });
  await startDevice(app);
  await app.clock.runFor(5000);
  await app.page.click('#device-cancel');
  await app.release('device_login_poll', { value: 'denied' });
  await app.clock.runFor(10_000);
  assert.equal(await visible(app, 'device-error'), false);
  assert.equal(await polls(app), 1);
});

pageTest('the error view ends a device sign-in that runs on the page', { clock: true, answers: { status: SIGNED_OUT } }, async (app) => {
  await loginShown(app);
  await startDevice(app);
  await app.answer('status', { value: { ...SIGNED_OUT.value, error: 'Нет связи с сервером: timeout' } });
  await app.run(() => refresh());
  assert.equal(await visible(app, 'view-error'), true);
  assert.equal(await visible(app, 'device-box'), false);
  await app.clock.runFor(60_000);
  assert.equal(await polls(app), 0);
});

pageTest('while an account is added the way back cancels it and shows the previous account', {
  dialogs: 'accept', answers: { status: SIGNED_OUT, account_adding: { value: 'default' } },
}, async (app) => {
  await app.until(() => !document.getElementById('add-back').hidden);
  await app.answer('account_cancel_add', { reject: 'Аккаунт не найден' });
  const before = (await app.calls('status')).length;
  await app.page.click('#add-back');
  assert.deepEqual(await dialogMessages(app, 1), ['Аккаунт не найден']);
  assert.equal((await app.calls('status')).length, before, 'no refresh after a refusal');

  await app.answer('account_cancel_add', { value: null });
  await app.answer('status', { value: contractResult('status') });
  await app.page.click('#add-back');
  await signedIn(app);
  const order = (await app.calls()).map((c) => c.command).filter((c) => c === 'account_cancel_add' || c === 'status');
  assert.deepEqual(order.slice(-2), ['account_cancel_add', 'status']);
});

pageTest('account_adding: no addition or a refusal keeps the way back hidden', { answers: { status: SIGNED_OUT, account_adding: { reject: 'сбой' } } }, async (app) => {
  await loginShown(app);
  await app.until(() => window.__vtStub.calls.some((c) => c.command === 'account_adding'));
  assert.equal(await visible(app, 'add-back'), false);
  await app.answer('account_adding', { value: null });
  await app.run(() => refresh());
  assert.equal(await visible(app, 'add-back'), false);
});

pageTest('sign-out asks first in the settings and not on the error view, and always reads the status again', {
  dialogs: 'dismiss',
}, async (app) => {
  await signedIn(app);
  await app.run(() => { go('settings'); showSet('set-account'); });
  await app.page.click('#logout');
  assert.deepEqual(app.dialogs.map((d) => d.message), ['Выйти из аккаунта? Папка отключится от Проводника, файлы в ней останутся.']);
  assert.equal((await app.calls('sign_out')).length, 0);

  app.confirmReply = true;
  await app.answer('sign_out', { reject: 'сбой выхода' });
  await app.answer('status', SIGNED_OUT);
  await app.page.click('#logout');
  await loginShown(app);
  assert.equal((await app.calls('sign_out')).length, 1);
  assert.equal(app.dialogs.length, 2, 'a failed sign-out is not shown');

  await app.answer('status', { value: { ...SIGNED_OUT.value, error: 'Ключ не подошёл' } });
  await app.run(() => refresh());
  await app.answer('status', SIGNED_OUT);
  await app.page.click('#logout2');
  await loginShown(app);
  assert.equal((await app.calls('sign_out')).length, 2);
  assert.equal(app.dialogs.length, 2, 'no question on the error view');
});

pageTest('the retry button reads the status again', { answers: { status: { value: { ...SIGNED_OUT.value, error: 'Ключ не подошёл' } } } }, async (app) => {
  await app.until(() => !document.getElementById('view-error').hidden);
  await app.answer('status', { value: contractResult('status') });
  await app.page.click('#retry');
  await signedIn(app);
});

pageTest('a refused key\'s error line is scrolled into view in a small window', {
  answers: { status: SIGNED_OUT, sign_in: { reject: 'Ключ не подошёл' } },
}, async (app) => {
  await app.page.setViewportSize({ width: 960, height: 480 });
  await loginShown(app);
  await app.page.click('#key-details summary');
  await app.page.fill('#key', 'wrong');
  await app.run(() => { document.getElementById('server').value = 'https://api.example.net'; document.getElementById('gate').scrollTop = 0; });
  await app.run(() => document.getElementById('login-btn').click());
  await app.until(() => !document.getElementById('login-error').hidden);
  assert.equal(await text(app, 'login-error'), 'Ключ не подошёл');
  await app.until(() => {
    const line = document.getElementById('login-error').getBoundingClientRect();
    const gate = document.getElementById('gate').getBoundingClientRect();
    return line.top >= gate.top && line.bottom <= gate.bottom + 1;  // sub-pixel rounding
  });
  await app.page.setViewportSize({ width: 960, height: 640 });
});
