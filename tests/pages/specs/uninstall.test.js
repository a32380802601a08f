// The uninstaller page against the stub shell: its language, the folder list and the warning
// about files only this computer holds, the run with its stages, and the done and error screens.
import assert from 'node:assert/strict';
import { pageTest } from '../harness/index.js';
import { calls, text, visible } from '../harness/helpers.js';

const PAGE = 'setup/uninstall.html';
const folder = (path, localOnly = 0, exists = true) => ({ path, name: 'Work', exists, local_only: localOnly });
const info = (folders) => ({ value: { folders, install_dir: '/home/u/.local/share/Varnotek CDN', machine: false, accounts: folders.length } });
const answers = (more = {}) => ({
  un_lang: { value: 'ru' },
  un_info: info([folder('/home/u/Varnotek CDN')]),
  un_run: { value: [] },
  un_close: { value: null },
  ...more,
});
const opts = (more = {}, extra = {}) => ({ page: PAGE, label: 'uninstall', viewport: { width: 620, height: 460 }, answers: answers(more), ...extra });
const ready = (app) => app.run(() => window.vtUninstall.ready);
const shown = (app, id) => app.until((i) => !document.getElementById(i).hidden, id);

pageTest('two folders: plural heading, a line each, a missing one marked', opts({
  un_info: info([folder('/home/u/Varnotek CDN'), folder('/mnt/old', 0, false)]),
}), async (app) => {
  await ready(app);
  assert.equal(await text(app, 'folders-head'), 'Удалить папки синхронизации');
  const lines = await app.run(() => [...document.querySelectorAll('#folders-list > *')].map((n) => n.textContent));
  assert.deepEqual(lines, ['/home/u/Varnotek CDN', '/mnt/old (папка не найдена)']);
});

pageTest('one folder gives the singular heading', opts(), async (app) => {
  await ready(app);
  assert.equal(await text(app, 'folders-head'), 'Удалить папку синхронизации');
});

pageTest('the warning sums the local-only files and follows the folder switch', opts({
  un_info: info([folder('/a', 5), folder('/b', 7)]),
}), async (app) => {
  await ready(app);
  assert.equal(await visible(app, 'folders-warn'), false, 'the switch starts off');
  await app.page.click('#del-folders');
  assert.equal(await visible(app, 'folders-warn'), true);
  assert.equal(await text(app, 'folders-warn'), 'Файлов, которых нет на CDN: 12. Они будут удалены безвозвратно.');
  await app.page.click('#del-folders');
  assert.equal(await visible(app, 'folders-warn'), false);
});

pageTest('with no local-only files the warning never shows, and a failed un_info lists nothing', opts({
  un_info: { reject: 'boom' },
}), async (app) => {
  await ready(app);
  assert.equal(await app.run(() => document.title), 'Удаление Varnotek CDN');
  await app.page.click('#del-folders');
  assert.equal(await visible(app, 'folders-warn'), false);
  assert.equal(await text(app, 'folders-head'), 'Удалить папку синхронизации');
  assert.equal(await app.run(() => document.getElementById('folders-list').childElementCount), 0);
});

for (const [code, title, head] of [
  ['de', 'Varnotek CDN deinstallieren', 'Synchronisierungsordner löschen'],
  ['pt', 'Uninstall Varnotek CDN', 'Delete the sync folder'],
  ['uk-UA', 'Видалення Varnotek CDN', 'Видалити папку синхронізації'],
  ['kk', 'Varnotek CDN жою', 'Синхрондау қалтасын жою'],
]) {
  pageTest(`un_lang "${code}" picks its table or English`, opts({ un_lang: { value: code } }), async (app) => {
    await app.until((t) => document.title === t, title);
    assert.equal(await text(app, 'folders-head'), head);
    assert.equal(await app.run(() => document.documentElement.lang), code === 'pt' ? 'en' : code.slice(0, 2));
  });
}

pageTest('every language has the same 26 keys with the same placeholders', opts(), async (app) => {
  await ready(app);
  const report = await app.run(() => {
    const out = {};
    for (const code of ['ru', 'en', 'uk', 'be', 'kk', 'de', 'es']) {
      const keys = ['title', 'head', 'lead', 'folders', 'foldersMany', 'localOnly', 'data', 'dataHint', 'cancel', 'remove', 'removing',
        'prepare', 'stageRemove', 'stageFolders', 'stageData', 'stageDone', 'doneTitle', 'doneText', 'doneFailed', 'close',
        'errorTitle', 'retry', 'errUac', 'errTimeout', 'errOther', 'none'];
      out[code] = keys.filter((k) => {
        const v = window.vtUninstall.tableText(code, k);
        const holes = (s) => (s.match(/\{[a-z]+\}/g) || []).join();
        return !v || holes(v) !== holes(window.vtUninstall.tableText('ru', k));
      });
    }
    return out;
  });
  for (const [code, bad] of Object.entries(report)) assert.deepEqual(bad, [], code);
});

pageTest('a run follows the stages, sends both switches and ends on the done screen', opts({ un_run: { hold: true } }, { clock: true }), async (app) => {
  await ready(app);
  await app.page.click('#del-data');
  await app.page.click('#remove');
  await shown(app, 's-progress');
  assert.equal(await visible(app, 's-confirm'), false);
  assert.deepEqual(await calls(app, 'un_run'), [{ deleteFolders: false, deleteData: true }]);
  const rows = [
    [{ stage: 'remove', percent: 48.66 }, 'Удаление приложения…', '49%', '48.66%'],
    [{ stage: 'data', percent: 130 }, 'Удаление настроек…', '100%', '100%'],
    [{}, 'Удаление приложения…', '0%', '0%'],
    [{ stage: 'weird', percent: 76 }, 'Удаление приложения…', '76%', '76%'],
  ];
  for (const [payload, stage, percent, width] of rows) {
    await app.emit('un-progress', payload);
    assert.equal(await text(app, 'progress-stage'), stage, JSON.stringify(payload));
    assert.equal(await text(app, 'percent'), percent);
    assert.equal(await app.run(() => document.getElementById('bar').style.width), width);
  }
  await app.release('un_run', { value: ['/home/u/Varnotek CDN'] });
  await app.until(() => document.getElementById('percent').textContent === '100%');
  assert.equal(await text(app, 'progress-stage'), 'Готово');
  assert.equal(await visible(app, 's-done'), false, 'done stays at 100 % for a moment');
  await app.clock.runFor(400);
  await shown(app, 's-done');
  assert.equal(await text(app, 'done-text'), 'Не все папки удалось удалить, удалите их вручную: /home/u/Varnotek CDN');
  await app.page.click('#close');
  assert.equal((await app.calls('un_close')).length, 1);
});

for (const [rejection, message] of [
  ['uac', 'Удаление для всех пользователей требует прав администратора, а запрос был отклонён.'],
  ['timeout', 'Удаление заняло слишком много времени. Закройте Varnotek CDN, если оно открыто, и повторите.'],
  ['dir', 'Ошибка: dir'],
  ['start:No such file or directory (os error 2)', 'Ошибка: No such file or directory (os error 2)'],
]) {
  pageTest(`the rejection "${rejection}" shows its text; retry runs again with the same switches`, opts({
    un_run: { sequence: [{ reject: rejection }, { value: [] }] },
  }, { clock: true }), async (app) => {
    await ready(app);
    await app.page.click('#del-folders');
    await app.page.click('#remove');
    await shown(app, 's-error');
    assert.equal(await text(app, 'error-text'), message);
    await app.page.click('#retry');
    await app.until(() => document.getElementById('percent').textContent === '100%');
    await app.clock.runFor(400);
    await shown(app, 's-done');
    assert.equal(await text(app, 'done-text'), 'Файлы на CDN остались на месте. Чтобы вернуть приложение, скачайте установщик с сайта.');
    assert.deepEqual(await calls(app, 'un_run'), [{ deleteFolders: true, deleteData: false }, { deleteFolders: true, deleteData: false }]);
  });
}

pageTest('the title-bar close button during a run calls un_close; a refused un_close closes the window', opts({
  un_run: { hold: true }, un_close: { reject: 'no' },
}), async (app) => {
  await ready(app);
  await app.page.click('#remove');
  await shown(app, 's-progress');
  await app.page.click('#tb-close');
  await app.until(() => window.__vtStub.windowOps.length > 0);
  assert.equal((await app.calls('un_close')).length, 1);
  assert.ok((await app.windowOps()).some((op) => String(op.op ?? op).includes('close')), JSON.stringify(await app.windowOps()));
  await app.page.click('#tb-min');
  assert.ok((await app.windowOps()).some((op) => String(op.op ?? op).includes('minimize')));
  await app.release('un_run', { value: [] });
});

for (const scheme of ['dark', 'light']) {
  pageTest(`screenshots of the confirm and done screens (${scheme})`, opts({
    un_info: info([folder('/home/u/Varnotek CDN', 3), folder('/mnt/gone', 0, false)]),
  }, { colorScheme: scheme, clock: true }), async (app) => {
    await ready(app);
    await app.page.click('#del-folders');
    await app.screenshot('uninstall', `confirm-${scheme}`);
    await app.page.click('#remove');
    await app.until(() => document.getElementById('percent').textContent === '100%');
    await app.clock.runFor(400);
    await shown(app, 's-done');
    await app.screenshot('uninstall', `done-${scheme}`);
  });
}
