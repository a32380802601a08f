// The setup program's page against the stub shell: page modes by version, locked installations,
// the scope switch, languages, the licence, the install run with its progress, outcomes and
// update mode on the harness clock, Escape, window operations, the look in both schemes.
import assert from 'node:assert/strict';
import { pageTest, setupContractAnswers } from '../harness/index.js';
import { text, visible } from '../harness/helpers.js';

const PAGE = 'setup/index.html';
const VIEWPORT = { width: 620, height: 460 };
const INFO = setupContractAnswers().info.value;
const USER_DIR = INFO.user_dir;
const MACHINE_DIR = INFO.machine_dir;
const PROGRAM = setupContractAnswers().install.value;

const info = (changes = {}) => ({ value: { ...INFO, ...changes } });
const setup = (options = {}) => ({ page: PAGE, viewport: VIEWPORT, ...options });
const ready = (app) => app.until(() => document.getElementById('version-pill').textContent !== 'версия');
const screen = (app) => app.run(() => document.querySelector('.screen:not([hidden])').id);
const installArgs = async (app) => (await app.calls('install')).map((c) => c.args);
const click = (app, id) => app.page.click(`#${id}`);

async function acceptAndInstall(app) {
  await app.page.check('#accept');
  await click(app, 'install');
}

pageTest('page modes follow the installed version against the setup\'s', setup({ answers: { info: { hold: true } } }), async (app) => {
  const rows = [
    { installed: null, locked: false, pill: 'версия 0.37.0', button: 'Установить', change: true, hint: 'Только для вашей учётной записи, права администратора не нужны.' },
    { installed: '0.36.2', locked: true, pill: '0.36.2 → 0.37.0', button: 'Обновить', change: false, hint: 'Приложение уже установлено, обновление ставится в ту же папку.' },
    { installed: '0.37.0', locked: true, pill: 'установлена версия 0.37.0', button: 'Переустановить', change: false },
    { installed: '1.0.0', locked: true, pill: 'установлена версия 1.0.0', button: 'Переустановить', change: false },
    { installed: '0.37.0-beta', locked: true, pill: 'установлена версия 0.37.0-beta', button: 'Переустановить', change: false },
    { installed: '0.37', locked: true, pill: '0.37 → 0.37.0', button: 'Переустановить', change: false, note: 'a missing part counts as 0' },
    { installed: '0.9.10', locked: true, pill: '0.9.10 → 0.37.0', button: 'Обновить', change: false, note: 'parts compare as numbers' },
    { installed: null, locked: true, pill: 'версия 0.37.0', button: 'Установить', change: false, note: 'an installation without a version' },
  ];
  assert.equal(await app.heldCount('info'), 1);
  await app.release('info', info());
  await ready(app);
  for (const row of rows) {
    await app.run((r) => { info = { ...info, installed: r.installed, locked: r.locked, dir: '/opt/Varnotek CDN' }; render(); }, row);
    const pill = await text(app, 'version-pill');
    if (row.note) {
      assert.equal(await text(app, 'install'), row.button, row.note);
      continue;
    }
    assert.equal(pill, row.pill, JSON.stringify(row));
    assert.equal(await text(app, 'install'), row.button, row.installed);
    assert.equal(await app.run(() => !document.getElementById('change-dir').hidden), row.change, row.installed);
    if (row.hint) assert.equal(await text(app, 'dir-hint'), row.hint);
  }
  // The update pill names the new version emphasised.
  await app.run(() => { info.installed = '0.36.2'; render(); });
  assert.equal(await app.run(() => document.querySelector('#version-pill em').textContent), '0.37.0');
});

pageTest('a fresh install shows the user folder, the scope row and the change button; the box enables the button', setup(), async (app) => {
  await ready(app);
  assert.equal(await text(app, 'version-pill'), 'версия 0.37.0');
  assert.equal(await app.run(() => document.getElementById('install').disabled), true);
  await app.page.check('#accept');
  assert.equal(await app.run(() => document.getElementById('install').disabled), false);
  await click(app, 'open-options');
  assert.equal(await screen(app), 's-options');
  assert.equal(await text(app, 'dir'), USER_DIR);
  assert.equal(await app.run(() => document.getElementById('dir').title), USER_DIR);
  assert.equal(await visible(app, 'machine-row'), true);
  assert.equal(await visible(app, 'change-dir'), true);
  assert.equal(await app.run(() => document.getElementById('autostart').checked), true);
  // A click anywhere on a switch row flips its switch.
  await app.page.click('#autostart-row b');
  assert.equal(await app.run(() => document.getElementById('autostart').checked), false);
  await click(app, 'options-done');
  await click(app, 'install');
  assert.deepEqual(await installArgs(app), [{ dir: USER_DIR, autostart: false, machine: false }]);
});

pageTest('a locked installation fixes scope and folder and installs without a folder', setup({
  answers: { info: info({ installed: '0.36.2', locked: true, machine: false, dir: '/home/user/Apps/Varnotek CDN' }) },
}), async (app) => {
  await ready(app);
  await click(app, 'open-options');
  assert.deepEqual(await app.run(() => [document.getElementById('machine').disabled, document.getElementById('machine').checked]), [true, false]);
  assert.equal(await text(app, 'machine-hint'), 'Уже установлено только для вашей учётной записи. Чтобы поставить для всех, сначала удалите приложение в «Параметрах Windows».');
  assert.equal(await visible(app, 'change-dir'), false);
  assert.equal(await text(app, 'dir'), '/home/user/Apps/Varnotek CDN');
  await app.page.click('#machine-row b', { force: true });
  assert.equal(await app.run(() => document.getElementById('machine').checked), false, 'a disabled switch stays');
  await click(app, 'options-back');
  await acceptAndInstall(app);
  assert.deepEqual(await installArgs(app), [{ dir: null, autostart: true, machine: false }]);
  assert.equal(await text(app, 'progress-title'), 'Обновляю Varnotek CDN');
});

pageTest('a locked per-machine installation keeps the switch on with the ordinary hint', setup({
  answers: { info: info({ installed: '0.37.0', locked: true, machine: true, dir: '/opt/Varnotek CDN' }) },
}), async (app) => {
  await ready(app);
  assert.deepEqual(await app.run(() => [document.getElementById('machine').disabled, document.getElementById('machine').checked]), [true, true]);
  assert.equal(await text(app, 'machine-hint'), 'Установка в Program Files. Windows попросит права администратора — сейчас и при каждом обновлении.');
  assert.equal(await text(app, 'version-pill'), 'установлена версия 0.37.0', 'no scope suffix outside page mode install');
  await acceptAndInstall(app);
  assert.deepEqual(await installArgs(app), [{ dir: null, autostart: true, machine: true }]);
});

pageTest('the scope switch swaps the default folders, replacing a picked one, and marks the pill', setup({
  answers: { pick_dir: { sequence: [{ value: '/srv/Программы/Varnotek CDN' }, { value: null }, { reject: 'нет дисплея' }, { value: '' }] } },
}), async (app) => {
  await ready(app);
  await click(app, 'open-options');
  await click(app, 'change-dir');
  await app.until(() => document.getElementById('dir').textContent === '/srv/Программы/Varnotek CDN');
  assert.deepEqual((await app.calls('pick_dir')).map((c) => c.args), [{ current: USER_DIR }]);
  for (let i = 0; i < 3; i += 1) await click(app, 'change-dir');
  await app.until(() => window.__vtStub.calls.filter((c) => c.command === 'pick_dir').length === 4);
  assert.equal(await text(app, 'dir'), '/srv/Программы/Varnotek CDN', 'null, a rejection and an empty text change nothing');

  await app.page.click('#machine-row b');
  assert.equal(await text(app, 'dir'), MACHINE_DIR);
  assert.equal(await visible(app, 'dir-hint'), false);
  assert.equal(await text(app, 'version-pill'), 'версия 0.37.0 · для всех пользователей');
  await app.page.click('#machine-row b');
  assert.equal(await text(app, 'dir'), USER_DIR);
  assert.equal(await visible(app, 'dir-hint'), true);
  assert.equal(await text(app, 'version-pill'), 'версия 0.37.0');
});

for (const [language, code, title] of [
  ['ru-RU', 'ru', 'Установка Varnotek CDN'],
  ['be-BY', 'be', 'Усталяванне Varnotek CDN'],
  ['pt-BR', 'en', 'Varnotek CDN Setup'],
  ['fr', 'en', 'Varnotek CDN Setup'],
  ['', 'en', 'Varnotek CDN Setup'],
  ['KK-kz', 'kk', 'Varnotek CDN орнату'],
]) {
  pageTest(`the web view's language ${JSON.stringify(language)} gives ${code}`, setup({ language }), async (app) => {
    await ready(app);
    assert.equal(await app.run(() => document.documentElement.lang), code);
    assert.equal(await app.run(() => document.title), title);
    assert.equal(await text(app, 'tb-title'), title);
    await click(app, 'open-eula');
    await app.until(() => document.getElementById('eula-text').textContent !== '');
    assert.deepEqual((await app.calls('eula')).map((c) => c.args), [{ lang: code }]);
  });
}

pageTest('every language carries every key with the Russian placeholders, the licence link last', setup(), async (app) => {
  await ready(app);
  const table = await app.run(() => L);
  assert.deepEqual(Object.keys(table).sort(), ['be', 'de', 'en', 'es', 'kk', 'ru', 'uk']);
  const keys = Object.keys(table.ru);
  assert.equal(keys.length, 49);
  const placeholders = (s) => [...s.matchAll(/\{[a-z]+\}/g)].map((m) => m[0]).sort();
  for (const [code, texts] of Object.entries(table)) {
    assert.deepEqual(Object.keys(texts).sort(), [...keys].sort(), code);
    for (const key of keys) {
      assert.ok(typeof texts[key] === 'string' && texts[key].trim() !== '', `${code}.${key}`);
      assert.deepEqual(placeholders(texts[key]), placeholders(table.ru[key]), `${code}.${key}`);
    }
  }
  assert.equal(table.en.errCode, 'The installer exited with code {code}. Close Varnotek CDN if it is open and try again.');
  assert.equal(table.en.errOther, 'Error: {text}');
  // The acceptance label: the box's text, a space, and the link.
  assert.equal(await app.run(() => document.querySelector('label[for=accept]').textContent), 'Я принимаю лицензионное соглашение');
  assert.equal(await app.run(() => document.querySelector('label[for=accept]').lastElementChild.id), 'open-eula');
  assert.match(table.kk.eula, /қабылдаймын$/, 'in Kazakh the verb goes into the link');
});

pageTest('failure codes become their texts', setup(), async (app) => {
  await ready(app);
  const rows = [
    ['code:1603', 'Установщик завершился с кодом 1603. Закройте Varnotek CDN, если оно открыто, и повторите.'],
    ['code:4294967295', 'Установщик завершился с кодом 4294967295. Закройте Varnotek CDN, если оно открыто, и повторите.'],
    ['missing', 'Установка прошла, но файл приложения не найден. Попробуйте ещё раз.'],
    ['missing:x', 'Ошибка: x'],
    ['locked:0.36.2', 'Файлы приложения не заменились: Varnotek CDN ещё работает (установлена версия 0.36.2). Закройте приложение в трее или перезагрузите компьютер и запустите установку снова.'],
    ['uac', 'Установка для всех пользователей требует прав администратора, а запрос был отклонён.'],
    ['uac ', 'Ошибка: uac '],
    ['start:no process', 'Ошибка: no process'],
    ['unpack:No space left on device (os error 28)', 'Ошибка: No space left on device (os error 28)'],
    ['wait:', 'Ошибка: '],
    ['Start:x', 'Ошибка: Start:x'],
    ['busy', 'Ошибка: busy'],
  ];
  for (const [code, expected] of rows) assert.equal(await app.run((c) => failureText(c), code), expected, code);
});

pageTest('a failed install shows its text and retry runs it again with the same switches and folder', setup({
  answers: { install: { sequence: [{ reject: 'code:2' }, { value: PROGRAM }] } },
}), async (app) => {
  await ready(app);
  await click(app, 'open-options');
  await app.page.click('#autostart-row b');
  await click(app, 'options-done');
  await acceptAndInstall(app);
  await app.until(() => !document.getElementById('s-error').hidden);
  assert.equal(await text(app, 'error-text'), 'Установщик завершился с кодом 2. Закройте Varnotek CDN, если оно открыто, и повторите.');
  assert.equal(await app.run(() => document.activeElement.id), 'retry', 'the keyboard goes on from the new screen');
  await click(app, 'retry');
  await app.until(() => !document.getElementById('s-done').hidden);
  assert.deepEqual(await installArgs(app), [
    { dir: USER_DIR, autostart: false, machine: false },
    { dir: USER_DIR, autostart: false, machine: false },
  ]);
  assert.equal(await text(app, 'done-title'), 'Varnotek CDN установлен');
  assert.equal(await visible(app, 'launch'), true);
  assert.equal(await app.run(() => document.activeElement.id), 'launch');
  await click(app, 'launch');
  assert.deepEqual((await app.calls('launch')).map((c) => c.args), [{ exe: PROGRAM }]);
});

pageTest('progress reports are clamped, the label rounded, and unknown stages read as installing', setup({ answers: { install: { hold: true } } }), async (app) => {
  await ready(app);
  await acceptAndInstall(app);
  assert.equal(await text(app, 'progress-stage'), 'Распаковка файлов…');
  assert.equal(await text(app, 'percent'), '0%');
  const rows = [
    [{ stage: 'unpack', percent: 4 }, '4%', '4%', 'Распаковка файлов…'],
    [{ stage: 'install', percent: 12.6 }, '12.6%', '13%', 'Копирование и регистрация в Windows…'],
    [{ stage: 'finish', percent: -3 }, '0%', '0%', 'Последние штрихи…'],
    [{ stage: 'done', percent: 140 }, '100%', '100%', 'Готово'],
    [{ stage: 'mystery', percent: 50 }, '50%', '50%', 'Копирование и регистрация в Windows…'],
    [{ percent: 'x' }, '0%', '0%', 'Копирование и регистрация в Windows…'],
    [null, '0%', '0%', 'Копирование и регистрация в Windows…'],
    [{ stage: 'toString', percent: 20 }, '20%', '20%', 'Копирование и регистрация в Windows…'],
  ];
  for (const [payload, width, label, stage] of rows) {
    await app.emit('progress', payload);
    assert.equal(await app.run(() => document.getElementById('bar').style.width), width, JSON.stringify(payload));
    assert.equal(await text(app, 'percent'), label, JSON.stringify(payload));
    assert.equal(await text(app, 'progress-stage'), stage, JSON.stringify(payload));
  }
});

pageTest('update mode installs at once with the installed scope and launches 450 + 900 ms after', setup({
  clock: true,
  answers: {
    mode: { value: 'update' },
    info: info({ installed: '0.36.2', locked: true, machine: true, dir: '/opt/Varnotek CDN' }),
    install: { hold: true },
    launch: { reject: 'No such file or directory (os error 2)' },
  },
}), async (app) => {
  await app.until(() => window.__vtStub.calls.some((c) => c.command === 'install'));
  assert.deepEqual(await installArgs(app), [{ dir: null, autostart: true, machine: true }]);
  assert.deepEqual((await app.calls('eula')), [], 'the licence is never shown');
  assert.equal(await app.run(() => document.getElementById('accept').checked), true);
  assert.equal(await text(app, 'tb-title'), 'Обновление Varnotek CDN');
  assert.equal(await app.run(() => document.title), 'Обновление Varnotek CDN');
  assert.equal(await text(app, 'progress-title'), 'Обновляю Varnotek CDN');

  await app.release('install', { value: PROGRAM });
  await app.until(() => document.getElementById('percent').textContent === '100%');
  assert.equal(await text(app, 'progress-stage'), 'Готово');
  await app.clock.runFor(449);
  assert.equal(await screen(app), 's-progress');
  await app.clock.runFor(1);
  assert.equal(await screen(app), 's-done');
  assert.equal(await text(app, 'done-title'), 'Varnotek CDN обновлён');
  assert.equal(await text(app, 'done-text'), 'Запускаю Varnotek CDN…');
  assert.equal(await visible(app, 'close'), false);
  assert.equal(await visible(app, 'launch'), false);
  await app.clock.runFor(899);
  assert.deepEqual(await app.calls('launch'), []);
  await app.clock.runFor(1);
  assert.deepEqual((await app.calls('launch')).map((c) => c.args), [{ exe: PROGRAM }]);
  await app.until(() => window.__vtStub.windowOps.includes('close'));
  assert.deepEqual(await app.windowOps(), ['close'], 'a launch that failed closes the window');
});

pageTest('the licence is asked again after a rejection, and its link leaves the box alone', setup({
  answers: { eula: { sequence: [{ reject: 'Лицензия не найдена' }, { value: 'ЛИЦЕНЗИЯ\n'.repeat(200) }] } },
}), async (app) => {
  await ready(app);
  await click(app, 'open-eula');
  await app.until(() => document.getElementById('eula-text').textContent === 'Лицензия не найдена');
  assert.equal(await app.run(() => document.getElementById('accept').checked), false);
  await click(app, 'eula-back');
  assert.equal(await screen(app), 's-welcome');
  await click(app, 'open-eula');
  await app.until(() => document.getElementById('eula-text').textContent.startsWith('ЛИЦЕНЗИЯ'));
  await app.run(() => { document.getElementById('eula-text').scrollTop = 500; });
  await click(app, 'eula-back');
  await click(app, 'open-eula');
  assert.equal(await app.run(() => document.getElementById('eula-text').scrollTop), 0);
  assert.equal((await app.calls('eula')).length, 2, 'a loaded text is not asked for again');
  await click(app, 'eula-accept');
  assert.equal(await screen(app), 's-welcome');
  assert.deepEqual(await app.run(() => [document.getElementById('accept').checked, document.getElementById('install').disabled]), [true, false]);
});

pageTest('Escape leaves options and licence, and nothing else', setup({ answers: { install: { sequence: [{ hold: true }, { value: PROGRAM }] } } }), async (app) => {
  await ready(app);
  const escapeFrom = async (open) => {
    await open();
    const before = await screen(app);
    await app.page.keyboard.press('Escape');
    return [before, await screen(app)];
  };
  assert.deepEqual(await escapeFrom(async () => {}), ['s-welcome', 's-welcome']);
  assert.deepEqual(await escapeFrom(() => click(app, 'open-options')), ['s-options', 's-welcome']);
  assert.deepEqual(await escapeFrom(() => click(app, 'open-eula')), ['s-eula', 's-welcome']);
  assert.equal(await app.run(() => document.getElementById('accept').checked), false, 'Escape accepts nothing');
  assert.deepEqual(await escapeFrom(() => acceptAndInstall(app)), ['s-progress', 's-progress']);
  await app.release('install', { reject: 'uac' });
  await app.until(() => !document.getElementById('s-error').hidden);
  assert.deepEqual(await escapeFrom(async () => {}), ['s-error', 's-error']);
  await click(app, 'retry');
  await app.release('install', { value: PROGRAM });
  await app.until(() => !document.getElementById('s-done').hidden);
  assert.deepEqual(await escapeFrom(async () => {}), ['s-done', 's-done']);
});

pageTest('without info the page keeps its defaults; a failed mode is an interactive install', setup({
  answers: { info: { reject: 'registry unreadable' }, mode: { reject: 'no' } },
}), async (app) => {
  await app.until(() => document.getElementById('version-pill').textContent === 'версия ');
  assert.equal(await text(app, 'install'), 'Установить');
  assert.equal(await visible(app, 'machine-row'), false);
  assert.equal(await screen(app), 's-welcome');
  await acceptAndInstall(app);
  assert.deepEqual(await installArgs(app), [{ dir: '', autostart: true, machine: false }]);
});

pageTest('title-bar buttons, close buttons and the drag regions reach the window', setup({ answers: { install: { reject: 'uac' } } }), async (app) => {
  await ready(app);
  assert.deepEqual(await app.run(() => [...document.querySelectorAll('[data-vt-drag-region]')].map((e) => e.id)), ['titlebar', 'tb-title', 'welcome-head']);
  await click(app, 'tb-min');
  await app.page.mouse.move(300, 18);
  await app.page.mouse.down();
  await app.page.mouse.up();
  await app.page.click('#welcome-head', { position: { x: 300, y: 8 } });
  await app.page.click('#welcome-head h1');
  await click(app, 'tb-close');
  assert.deepEqual(await app.windowOps(), ['minimize', 'startDragging', 'startDragging', 'close']);
  await acceptAndInstall(app);
  await app.until(() => !document.getElementById('s-error').hidden);
  await click(app, 'error-close');
  assert.deepEqual((await app.windowOps()).slice(-1), ['close']);
});

pageTest('only the folder and the licence can be selected, and no screen scrolls or overflows', setup({ language: 'de', answers: { eula: { value: 'Lizenz '.repeat(2000) }, info: info({ dir: `/home/${'sehr-langer-name/'.repeat(12)}Varnotek CDN` }) } }), async (app) => {
  await ready(app);
  const select = await app.run(() => Object.fromEntries(['dir', 'eula-text', 'install', 'tb-title', 'version-pill', 'error-text'].map((id) => [id, ((cs) => cs.getPropertyValue('user-select') || cs.getPropertyValue('-webkit-user-select'))(getComputedStyle(document.getElementById(id)))])));
  assert.deepEqual(select, { dir: 'text', 'eula-text': 'text', install: 'none', 'tb-title': 'none', 'version-pill': 'none', 'error-text': 'none' });
  for (const id of ['s-welcome', 's-options', 's-eula', 's-progress', 's-done', 's-error']) {
    const sizes = await app.run((s) => {
      show(s);
      document.getElementById('error-text').textContent = failureText('locked:0.36.2');
      const win = document.querySelector('.win');
      const el = document.getElementById(s);
      return { page: document.scrollingElement.scrollHeight, win: win.scrollHeight, screen: [el.scrollHeight, el.clientHeight], overflow: getComputedStyle(document.body).overflow };
    }, id);
    assert.ok(sizes.page <= VIEWPORT.height && sizes.win <= VIEWPORT.height, `${id}: ${JSON.stringify(sizes)}`);
    assert.ok(sizes.screen[0] <= sizes.screen[1], `${id} overflows: ${JSON.stringify(sizes)}`);
    assert.equal(sizes.overflow, 'hidden');
  }
  await app.run(() => show('s-options'));
  assert.equal(await app.run(() => document.getElementById('dir').scrollWidth > document.getElementById('dir').clientWidth), true, 'a long folder is cut, not wrapped');
});

// Each screen in Russian and English, dark and light, to look at; also checks the fonts and the
// accent colour of each scheme.
for (const scheme of ['dark', 'light']) {
  for (const language of ['ru-RU', 'en-US']) {
    pageTest(`screenshots of every screen: ${language}, ${scheme}`, setup({ colorScheme: scheme, language, answers: { eula: { value: 'LICENCE AGREEMENT\n\n1. Subject.\nThe licensor grants the user a licence.\n'.repeat(6) } } }), async (app) => {
      await ready(app);
      const name = (screenName) => `setup-${screenName}-${language.slice(0, 2)}-${scheme}`;
      await app.page.check('#accept');
      await app.screenshot('setup', name('welcome'));
      await click(app, 'open-options');
      await app.screenshot('setup', name('options'));
      await app.page.click('#machine-row b');
      await app.screenshot('setup', name('options-machine'));
      await click(app, 'options-back');
      await click(app, 'open-eula');
      await app.until(() => document.getElementById('eula-text').textContent !== '');
      await app.screenshot('setup', name('eula'));
      await app.run(() => { show('s-progress'); showProgress({ stage: 'install', percent: 57.4 }); });
      await app.screenshot('setup', name('progress'));
      await app.run(() => show('s-done'));
      await app.screenshot('setup', name('done'));
      await app.run(() => { document.getElementById('error-text').textContent = failureText('locked:0.36.2'); show('s-error'); });
      await app.screenshot('setup', name('error'));
      const loaded = await app.run(() => [...document.fonts].filter((f) => f.status === 'loaded').map((f) => f.family));
      assert.ok(loaded.includes('Onest') && loaded.includes('JetBrains Mono'), loaded.join());
      const accent = await app.run(() => getComputedStyle(document.getElementById('retry')).backgroundColor);
      assert.equal(accent, scheme === 'dark' ? 'rgb(109, 140, 255)' : 'rgb(59, 91, 219)');
    });
  }
}
