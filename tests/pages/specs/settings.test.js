// The settings page, first half: the loader that fills every control from app_info, and the
// sync, domains, upload, auto-pause and photo groups with their commands, refusals and the
// controls they disable while a command runs.
import assert from 'node:assert/strict';
import { pageTest } from '../harness/index.js';
import { calls, contractResult, dialogMessages, signedIn, text, visible } from '../harness/helpers.js';

async function openSettings(app, group = 'set-sync') {
  await signedIn(app);
  await app.run((g) => { go('settings'); showSet(g); }, group);
  await app.until(() => window.__vtStub.calls.some((c) => c.command === 'sync_domains'));
}

const infoCalls = async (app) => (await app.calls('app_info')).length;
const controls = (app) => app.run(() => {
  const value = (id) => {
    const e = document.getElementById(id);
    if (e.type === 'checkbox') return e.checked;
    if (e.tagName === 'SELECT') return e.selectedIndex < 0 ? null : e.value;
    return e.value ?? e.textContent;
  };
  const ids = ['set-autostart', 'set-autoupdate', 'set-notify', 'set-copyafter', 'set-guard', 'set-limit', 'set-dlimit', 'set-ttl', 'set-free',
    'sched-on', 'sched-from', 'sched-to', 'sched-up', 'sched-down', 'shot-key', 'shot-sub', 'shot-quick', 'strip-meta', 'pause-metered',
    'direct-upload', 'pause-battery', 'clip-key', 'clip-sub', 'set-exclude', 'set-paused'];
  return Object.fromEntries([...ids.map((id) => [id, value(id)]),
    ['notify-test', document.getElementById('notify-test').disabled ? 'disabled' : 'enabled'],
    ['sched-box', document.getElementById('sched-box').hidden ? 'hidden' : 'shown'],
    ['sched-now', document.getElementById('sched-now').textContent],
    ['route-note', document.getElementById('route-note').textContent],
    ['folder', document.getElementById('folder').textContent],
    ['hero-folder', document.getElementById('hero-folder').textContent],
    ['q-shot-key', document.getElementById('q-shot-key').textContent]]);
});

pageTest('the loader shows every stored value, takes the fallbacks for missing ones, and leaves an unknown choice unchosen', { clock: true }, async (app) => {
  await openSettings(app);
  const full = contractResult('app_info', {
    autostart: true, auto_update: false, notifications: false, copy_after_upload: true, exclude: ['*.psd', 'node_modules'], delete_guard: 0,
    upload_limit_kbps: 5120, download_limit_kbps: 3000, signed_ttl: 3600, free_after_days: 90, paused: true, sync_folder: '/mnt/data/Облако',
    schedule_on: true, schedule_from: 22, schedule_to: 6, schedule_upload_kbps: 512, schedule_download_kbps: 0, schedule_active: true,
    shot_hotkey: 'Ctrl+Alt+S', shot_subfolder: 'shots/2026', shot_quick: true, strip_meta: false, pause_metered: false, direct_upload: false,
    upload_route: 'fallback', pause_battery: true, clip_hotkey: 'Alt+Shift+V', clip_sub: 'clip',
  });
  await app.answer('app_info', { value: full });
  await app.run(() => loadSettings());
  assert.deepEqual(await controls(app), {
    'set-autostart': true, 'set-autoupdate': false, 'set-notify': false, 'set-copyafter': true, 'set-guard': '0', 'set-limit': '5120', 'set-dlimit': null,
    'set-ttl': '3600', 'set-free': '90', 'sched-on': true, 'sched-from': '22', 'sched-to': '6', 'sched-up': '512', 'sched-down': '0',
    'shot-key': 'Ctrl+Alt+S', 'shot-sub': 'shots/2026', 'shot-quick': true, 'strip-meta': false, 'pause-metered': false, 'direct-upload': false,
    'pause-battery': true, 'clip-key': 'Alt+Shift+V', 'clip-sub': 'clip', 'set-exclude': '*.psd\nnode_modules', 'set-paused': true,
    'notify-test': 'disabled', 'sched-box': 'shown', 'sched-now': 'Сейчас действует расписание.', 'route-note': 'Прямой адрес сейчас недоступен, файлы идут через Cloudflare.',
    folder: '/mnt/data/Облако', 'hero-folder': '/mnt/data/Облако', 'q-shot-key': 'Ctrl+Alt+S',
  });

  // Missing and null values: the fallbacks, switches by their own rule.
  const bare = { version: '0.37.0', delete_guard: null, schedule_from: null };
  await app.answer('app_info', { value: bare });
  await app.run(() => loadSettings());
  const got = await controls(app);
  assert.deepEqual(got, {
    ...got,
    'set-autostart': false, 'set-notify': false, 'set-guard': '20', 'set-limit': '0', 'set-dlimit': '0', 'set-ttl': '604800', 'set-free': '0',
    'sched-on': false, 'sched-from': '9', 'sched-to': '23', 'sched-up': '1024', 'sched-down': '2048', 'sched-box': 'hidden', 'sched-now': '',
    'shot-key': '', 'shot-sub': '', 'strip-meta': true, 'pause-metered': true, 'direct-upload': true, 'pause-battery': false,
    'route-note': 'Сейчас файлы загружаются через Cloudflare.', 'set-exclude': '', 'q-shot-key': 'Ctrl+Alt+S',
  });
  const notes = [['direct', 'Сейчас файлы загружаются напрямую.'], ['api', 'Сейчас файлы загружаются через Cloudflare.'], ['fallback', 'Прямой адрес сейчас недоступен, файлы идут через Cloudflare.']];
  for (const [route, note] of notes) {
    await app.answer('app_info', { value: { upload_route: route, schedule_on: true, schedule_active: false } });
    await app.run(() => loadSettings());
    assert.equal(await text(app, 'route-note'), note, route);
    assert.equal(await text(app, 'sched-now'), 'Сейчас действуют обычные ограничения.');
  }
});

pageTest('a control that holds the focus keeps what the user types when the settings load again', { clock: true }, async (app) => {
  await openSettings(app);
  await app.page.fill('#set-exclude', '*.tmp');
  await app.run(() => loadSettings());
  assert.equal(await app.page.inputValue('#set-exclude'), '*.tmp');
  await app.page.focus('#set-limit');
  await app.run(() => loadSettings());
  assert.equal(await app.page.inputValue('#set-exclude'), '*.psd\nnode_modules', 'written again once it lost the focus');
});

pageTest('a refused app_info changes nothing; the store build hides what it does not offer', {
  clock: true, answers: { app_info: { reject: 'Не удалось прочитать настройки' } },
}, async (app) => {
  await openSettings(app);
  assert.equal(await app.run(() => document.getElementById('set-limit').value), '0');
  assert.equal(await text(app, 'folder'), '/home/user/Varnotek CDN', 'the status wrote the folder');
  await app.answer('app_info', { value: contractResult('app_info', { store: true }) });
  await app.run(() => loadSettings());
  assert.deepEqual(await app.run(() => [...document.querySelectorAll('[data-nostore]')].map((e) => getComputedStyle(e).display)), ['none', 'none', 'none']);
});

pageTest('each select sends its number, and a refusal puts the stored value back', { clock: true }, async (app) => {
  await openSettings(app);
  const rows = [
    ['set-limit', '1024', 'set_upload_limit', { kbps: 1024 }, '512'],
    ['set-dlimit', '10240', 'set_download_limit', { kbps: 10240 }, '512'],
    ['set-free', '30', 'set_free_after', { days: 30 }, '7'],
    ['set-ttl', '2592000', 'set_signed_ttl', { seconds: 2592000 }, '86400'],
    ['set-guard', '0', 'set_delete_guard', { limit: 0 }, '50'],
  ];
  for (const [id, value, command, args] of rows) {
    await app.page.selectOption(`#${id}`, value);
    await app.until((c) => window.__vtStub.calls.some((call) => call.command === c), command);
    assert.deepEqual(await calls(app, command), [args], id);
  }
  for (const [id, , command, , refused] of rows) {
    await app.answer(command, { reject: 'Не удалось записать настройки' });
    const before = await infoCalls(app);
    await app.page.selectOption(`#${id}`, refused);
    await app.until((n) => window.__vtStub.calls.filter((c) => c.command === 'app_info').length > n, before);
    await app.until(([i, v]) => document.getElementById(i).value !== v, [id, refused]);
  }
  assert.deepEqual(await app.run(() => ['set-limit', 'set-dlimit', 'set-free', 'set-ttl', 'set-guard'].map((i) => document.getElementById(i).value)), ['0', '0', '0', '604800', '20']);
});

pageTest('switches of the sync, upload, auto-pause and photo groups send their state', { clock: true, dialogs: 'accept' }, async (app) => {
  await openSettings(app);
  await app.page.click('label:has(#set-copyafter)');
  assert.deepEqual(await calls(app, 'set_copy_after'), [{ enabled: true }]);
  await app.answer('set_copy_after', { reject: 'сбой' });
  await app.page.click('label:has(#set-copyafter)');
  await app.until(() => document.getElementById('set-copyafter').checked === true);
  assert.deepEqual(await dialogMessages(app, 0), [], 'no message');

  await app.run(() => showSet('set-upload'));
  let before = await infoCalls(app);
  await app.page.click('label:has(#direct-upload)');
  await app.until((n) => window.__vtStub.calls.filter((c) => c.command === 'app_info').length > n, before);
  assert.deepEqual(await calls(app, 'set_direct_upload'), [{ on: false }]);

  await app.run(() => showSet('set-photo'));
  await app.answer('set_strip_meta', { reject: 'Не удалось записать настройки' });
  before = await infoCalls(app);
  await app.page.click('label:has(#strip-meta)');
  assert.deepEqual(await dialogMessages(app, 1), ['Не удалось записать настройки']);
  await app.until((n) => window.__vtStub.calls.filter((c) => c.command === 'app_info').length > n, before);
  await app.until(() => document.getElementById('strip-meta').checked === true);
  assert.deepEqual(await calls(app, 'set_strip_meta'), [{ on: false }]);

  await app.run(() => showSet('set-pause'));
  const statuses = (await app.calls('status')).length;
  await app.page.click('label:has(#pause-battery)');
  assert.deepEqual(await calls(app, 'set_auto_pause_settings'), [{ metered: true, battery: true }]);
  await app.clock.runFor(799);
  assert.equal((await app.calls('status')).length, statuses);
  await app.clock.runFor(1);
  await app.until((n) => window.__vtStub.calls.filter((c) => c.command === 'status').length > n, statuses);
  await app.run(() => showSet('set-pause'));
  await app.answer('set_auto_pause_settings', { reject: 'Не удалось записать настройки' });
  await app.page.click('label:has(#pause-metered)');
  assert.deepEqual((await calls(app, 'set_auto_pause_settings')).at(-1), { metered: false, battery: false }, 'the reload after the refresh showed battery off again');
  assert.deepEqual((await dialogMessages(app, 2))[1], 'Не удалось записать настройки');
  await app.until(() => document.getElementById('pause-metered').checked === true);
});

pageTest('exclusions: the lines go as a list, the saved list comes back, the button waits for the answer', {
  clock: true, answers: { set_exclude: { hold: true } },
}, async (app) => {
  await openSettings(app);
  await app.run(() => { document.getElementById('set-exclude').value = '  *.psd  \r\n\r\nnode_modules\n'; });
  await app.page.click('#exclude-save');
  assert.equal(await app.run(() => document.getElementById('exclude-save').disabled), true);
  assert.deepEqual(await calls(app, 'set_exclude'), [{ patterns: ['  *.psd  ', '', 'node_modules', ''] }]);
  await app.release('set_exclude', { value: ['*.psd', 'node_modules'] });
  await app.until(() => document.getElementById('exclude-msg').textContent === 'Сохранено');
  assert.equal(await app.page.inputValue('#set-exclude'), '*.psd\nnode_modules');
  assert.equal(await app.run(() => document.getElementById('exclude-save').disabled), false);

  await app.answer('set_exclude', { reject: 'Не удалось записать настройки' });
  await app.page.fill('#set-exclude', 'мой/шаблон');
  await app.page.click('#exclude-save');
  await app.until(() => document.getElementById('exclude-msg').textContent === 'Не удалось записать настройки');
  assert.equal(await app.page.inputValue('#set-exclude'), 'мой/шаблон');
});

pageTest('the schedule: every change sends all five values, the note follows the answer, across midnight too', { clock: true }, async (app) => {
  await openSettings(app);
  assert.deepEqual(await app.run(() => [...document.getElementById('sched-from').options].map((o) => `${o.value}=${o.textContent}`)),
    Array.from({ length: 24 }, (_, h) => `${h}=${String(h).padStart(2, '0')}:00`));
  await app.answer('set_schedule', { value: true });
  await app.page.click('label:has(#sched-on)');
  await app.until(() => document.getElementById('sched-now').textContent === 'Сейчас действует расписание.');
  assert.equal(await visible(app, 'sched-box'), true);
  assert.deepEqual(await calls(app, 'set_schedule'), [{ on: true, from: 9, to: 23, uploadKbps: 1024, downloadKbps: 2048 }]);

  // A window from 22 to 6 runs over midnight; the program decides, the page shows its answer.
  await app.page.selectOption('#sched-from', '22');
  await app.answer('set_schedule', { value: false });
  await app.page.selectOption('#sched-to', '6');
  await app.until(() => document.getElementById('sched-now').textContent === 'Сейчас действуют обычные ограничения.');
  await app.page.selectOption('#sched-up', '512');
  await app.answer('set_schedule', { value: true });
  await app.page.selectOption('#sched-down', '0');
  await app.until(() => document.getElementById('sched-now').textContent === 'Сейчас действует расписание.');
  assert.deepEqual((await calls(app, 'set_schedule')).slice(1), [
    { on: true, from: 22, to: 23, uploadKbps: 1024, downloadKbps: 2048 },
    { on: true, from: 22, to: 6, uploadKbps: 1024, downloadKbps: 2048 },
    { on: true, from: 22, to: 6, uploadKbps: 512, downloadKbps: 2048 },
    { on: true, from: 22, to: 6, uploadKbps: 512, downloadKbps: 0 },
  ]);

  await app.page.click('label:has(#sched-on)');
  await app.until(() => document.getElementById('sched-now').textContent === '');
  assert.equal(await visible(app, 'sched-box'), false);
  assert.deepEqual((await calls(app, 'set_schedule')).at(-1), { on: false, from: 22, to: 6, uploadKbps: 512, downloadKbps: 0 });

  await app.answer('set_schedule', { reject: 'Не удалось записать настройки' });
  await app.page.click('label:has(#sched-on)');
  await app.until(() => document.getElementById('sched-from').value === '9');
  assert.deepEqual(await app.run(() => [document.getElementById('sched-on').checked, document.getElementById('sched-box').hidden]), [false, true], 'the stored schedule again');
});

pageTest('moving the folder: the picker, the question, the answer with both counts, and the refusals', {
  clock: true, dialogs: 'dismiss', answers: { set_sync_folder: { hold: true } },
}, async (app) => {
  await openSettings(app);
  await app.answer('pick_folder', { value: null });
  await app.page.click('#change-folder');
  await app.until(() => window.__vtStub.calls.some((c) => c.command === 'pick_folder'));
  assert.equal(app.dialogs.length, 0, 'a cancelled picker asks nothing');

  await app.answer('pick_folder', { reject: 'Окно выбора папки не открылось' });
  await app.page.click('#change-folder');
  await app.until(() => !document.getElementById('folder-error').hidden);
  assert.equal(await text(app, 'folder-error'), 'Окно выбора папки не открылось');

  await app.answer('pick_folder', { value: '/home/user/Новая папка' });
  await app.page.click('#change-folder');
  assert.equal((await dialogMessages(app, 1))[0], 'Перенести папку синхронизации в «/home/user/Новая папка»? Файлы снова появятся в новой папке. Из старой будут убраны нескачанные файлы, скачанные останутся на месте.');
  assert.equal(await visible(app, 'folder-error'), false, 'the next click hides the last error');
  assert.equal((await app.calls('set_sync_folder')).length, 0, 'a cancelled question sends nothing');

  // The status poll after a move is refused here, so the folder shown is the move's answer.
  await app.answer('sync_status', { reject: 'сбой' });
  app.confirmReply = true;
  const kept = 'Папка перенесена. В старой папке остались скачанные файлы: {count}, их можно удалить вручную.';
  const only = 'Из них нет на CDN или не загружены последние изменения: {count}. Это единственные копии, не удаляйте их.';
  const rows = [
    [{ folder: '/home/user/Новая папка', removed: 40, kept: 0, local_only: 0 }, null],
    [{ folder: '/home/user/Новая папка', removed: 40, kept: 3, local_only: 0 }, kept.replace('{count}', 3)],
    [{ folder: '/home/user/Новая папка', removed: 40, kept: 5, local_only: 2 }, `${kept.replace('{count}', 5)}\n${only.replace('{count}', 2)}`],
    [{ folder: '/home/user/Новая папка', removed: 40, kept: 5 }, kept.replace('{count}', 5)],
  ];
  for (const [reply, message] of rows) {
    const before = app.dialogs.length;
    const polls = (await app.calls('sync_status')).length;
    await app.page.click('#change-folder');
    await app.until(() => window.__vtStub.heldCount('set_sync_folder') === 1);
    assert.equal(await app.run(() => document.getElementById('change-folder').disabled), true);
    assert.deepEqual((await calls(app, 'set_sync_folder')).at(-1), { folder: '/home/user/Новая папка' });
    await app.release('set_sync_folder', { value: reply });
    await app.until(() => !document.getElementById('change-folder').disabled);
    await app.until((n) => window.__vtStub.calls.filter((c) => c.command === 'sync_status').length > n, polls);
    const shown = (await dialogMessages(app, before + (message ? 2 : 1))).slice(before + 1);
    assert.deepEqual(shown, message ? [message] : [], JSON.stringify(reply));
    assert.equal(await text(app, 'folder'), '/home/user/Новая папка');
    assert.equal(await text(app, 'hero-folder'), '/home/user/Новая папка');
  }

  await app.page.click('#change-folder');
  await app.until(() => window.__vtStub.heldCount('set_sync_folder') === 1);
  await app.release('set_sync_folder', { reject: 'Папка должна быть пустой или ещё не существовать' });
  await app.until(() => !document.getElementById('folder-error').hidden);
  assert.equal(await text(app, 'folder-error'), 'Папка должна быть пустой или ещё не существовать');
  assert.equal(await app.run(() => document.getElementById('change-folder').disabled), false);
});

pageTest('domains: one switch each, hiding asks first, the switch waits for the answer and flips back on a refusal', {
  clock: true, dialogs: 'dismiss',
  answers: { sync_domains: { value: [{ name: 'Example.com', hidden: false }, { name: '<b>x</b>.org', hidden: true }] }, set_domain_hidden: { hold: true } },
}, async (app) => {
  await openSettings(app, 'set-domains');
  await app.until(() => document.querySelectorAll('.domain-row').length === 2);
  const rows = () => app.run(() => [...document.querySelectorAll('.domain-row')].map((r) => [r.querySelector('span').textContent, r.querySelector('input').checked]));
  assert.deepEqual(await rows(), [['Example.com', true], ['<b>x</b>.org', false]]);
  assert.equal(await app.run(() => document.querySelectorAll('#domain-list b').length), 0);
  assert.equal(await visible(app, 'domain-empty'), false);

  const first = '.domain-row:nth-child(1) input';
  await app.page.click(first);
  assert.equal((await dialogMessages(app, 1))[0], 'Скрыть домен Example.com из папки? Его файлы останутся на CDN, а в папке будут убраны.');
  assert.deepEqual(await rows(), [['Example.com', true], ['<b>x</b>.org', false]]);
  assert.equal((await app.calls('set_domain_hidden')).length, 0);

  app.confirmReply = true;
  await app.page.click(first);
  await app.until(() => window.__vtStub.heldCount('set_domain_hidden') === 1);
  assert.equal(await app.run((s) => document.querySelector(s).disabled, first), true);
  await app.release('set_domain_hidden', { reject: 'Не удалось записать настройки' });
  assert.equal((await dialogMessages(app, 3))[2], 'Не удалось записать настройки');
  await app.until((s) => !document.querySelector(s).disabled, first);
  assert.deepEqual(await rows(), [['Example.com', true], ['<b>x</b>.org', false]]);

  await app.page.click('.domain-row:nth-child(2) input');
  await app.until(() => window.__vtStub.heldCount('set_domain_hidden') === 1);
  assert.equal(app.dialogs.length, 3, 'showing a domain asks nothing');
  await app.release('set_domain_hidden', { value: null });
  assert.deepEqual(await calls(app, 'set_domain_hidden'), [{ domain: 'Example.com', hidden: true }, { domain: '<b>x</b>.org', hidden: false }]);
  assert.deepEqual(await rows(), [['Example.com', true], ['<b>x</b>.org', true]]);

  for (const answer of [{ value: [] }, { reject: 'Не удалось прочитать настройки' }]) {
    await app.answer('sync_domains', answer);
    await app.run(() => loadDomains());
    assert.equal(await app.run(() => document.querySelectorAll('.domain-row').length), 0);
    assert.equal(await visible(app, 'domain-empty'), true);
  }
});
