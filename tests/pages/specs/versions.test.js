// The versions page against the stub: the keep rule, the rows with their source and keep tags,
// the suggested file name in local time, saving (also cancelled) and restoring with its question.
import assert from 'node:assert/strict';
import { pageTest } from '../harness/index.js';
import { calls, contractResult, signedIn, text, untilTrue, visible } from '../harness/helpers.js';

const FILE = contractResult('take_open').file;
const VERSIONS = contractResult('file_versions');

const rows = (app) => app.run(() => [...document.querySelectorAll('#ver-list li')].map((li) => ({
  title: li.querySelector('.recent-name').textContent,
  tags: [...li.querySelectorAll('.recent-tag')].map((s) => [s.textContent, s.className]),
  size: li.querySelector('.recent-meta').textContent,
  buttons: [...li.querySelectorAll('button')].map((b) => b.title || b.textContent),
})));

async function openVersions(app, file = FILE) {
  await signedIn(app);
  await app.run((f) => openFile('versions', f), file);
  await app.until(() => window.__vtStub.calls.some((c) => c.command === 'file_versions'));
}

pageTest('the page needs a handed-over file; the keep rule and the rows follow the reply', { answers: { file_versions: { value: { ...VERSIONS, versions: [
  { id: 1, created_at: '2026-03-05T06:07:00Z', source: 'restore', expires_at: '2026-04-04T06:07:00Z', size: 1536 },
  { id: 2, created_at: '2026-03-01T21:30:00Z', source: 'editor', expires_at: null, size: 20 },
  { id: 3, created_at: '2026-02-28T10:00:00Z', size: 47_100 },
] } } } }, async (app) => {
  await signedIn(app);
  await app.run(() => go('versions'));
  assert.equal(await app.run(() => page), 'overview', 'nothing handed over yet');
  assert.deepEqual(await calls(app, 'file_versions'), []);

  await openVersions(app);
  await app.until(() => document.querySelectorAll('#ver-list li').length === 3);
  assert.deepEqual(await calls(app, 'file_versions'), [{ url: FILE.url }]);
  assert.deepEqual([await text(app, 'ver-name'), await text(app, 'ver-url'), await app.run(() => document.getElementById('tb-title').textContent)], [FILE.name, FILE.link, 'Версии файла']);
  assert.equal(await text(app, 'ver-hint'), 'Сервер хранит до 10 прежних версий файла, каждую — 30 дней.');
  assert.equal(await visible(app, 'ver-empty'), false);
  assert.deepEqual(await rows(app), [
    { title: '5 мар. 2026 г., 09:07', tags: [['до восстановления другой версии', 'recent-tag'], ['хранится до 4 апр. 2026 г., 09:07', 'recent-tag']], size: '1.5 КБ', buttons: ['Сохранить копию…', 'Восстановить'] },
    { title: '2 мар. 2026 г., 00:30', tags: [['до правки в редакторе панели', 'recent-tag']], size: '20 Б', buttons: ['Сохранить копию…', 'Восстановить'] },
    { title: '28 февр. 2026 г., 13:00', tags: [['до перезаписи', 'recent-tag']], size: '46 КБ', buttons: ['Сохранить копию…', 'Восстановить'] },
  ]);
});

pageTest('the keep rule takes the plural of its days; no versions shows the empty text; a refusal shows only its text', {}, async (app) => {
  await openVersions(app);
  const rules = [
    [{ keep: 10, days: 30 }, 'Сервер хранит до 10 прежних версий файла, каждую — 30 дней.'],
    [{ keep: 5, days: 1 }, 'Сервер хранит до 5 прежних версий файла, каждую — 1 день.'],
    [{ keep: 3, days: 22 }, 'Сервер хранит до 3 прежних версий файла, каждую — 22 дня.'],
  ];
  for (const [reply, hint] of rules) {
    await app.answer('file_versions', { value: { ...reply, versions: [] } });
    await app.run(() => loadVersions());
    assert.equal(await text(app, 'ver-hint'), hint);
    assert.equal(await visible(app, 'ver-empty'), true);
  }
  await app.answer('file_versions', { value: { keep: 10, days: 30 } });
  await app.run(() => loadVersions());
  assert.equal(await visible(app, 'ver-empty'), true, 'missing versions count as none');

  await app.answer('file_versions', { value: VERSIONS });
  await app.run(() => loadVersions());
  await app.answer('file_versions', { reject: 'сервер ответил кодом 404 Not Found' });
  await app.run(() => loadVersions());
  assert.equal(await text(app, 'ver-hint'), 'сервер ответил кодом 404 Not Found');
  assert.equal(await app.run(() => document.querySelectorAll('#ver-list li').length), 0);
  assert.equal(await visible(app, 'ver-empty'), false);
  assert.equal(await text(app, 'ver-name'), FILE.name);
});

pageTest('the keep rule in English', { answers: { i18n_info: { value: { ...contractResult('i18n_info'), lang: 'en', dict: { 'Сервер хранит до {count} прежних версий файла, каждую — {days}.': 'The server keeps up to {count} previous versions of a file, each for {days}.', 'день|дня|дней': 'day|days' } } } } }, async (app) => {
  await openVersions(app);
  for (const [days, want] of [[30, '30 days'], [1, '1 day']]) {
    await app.answer('file_versions', { value: { keep: 1000, days, versions: [] } });
    await app.run(() => loadVersions());
    assert.equal(await text(app, 'ver-hint'), `The server keeps up to 1,000 previous versions of a file, each for ${want}.`);
  }
});

pageTest('the suggested name: the local time before the extension; a leading dot is no extension', { timezoneId: 'Asia/Yekaterinburg' }, async (app) => {
  await signedIn(app);
  // 04:07 UTC is 09:07 in Yekaterinburg (UTC+5): the stamp is the local time, not the service's.
  const cases = [['img\\report.pdf', 'report (2026-03-05 09-07).pdf'], ['notes', 'notes (2026-03-05 09-07)'], ['.env', '.env (2026-03-05 09-07)'],
    ['example.com/docs/a.b.tar.gz', 'a.b.tar (2026-03-05 09-07).gz'], ['example.com/img/', 'file (2026-03-05 09-07)']];
  for (const [name, want] of cases) {
    assert.equal(await app.run((n) => { verFile = { name: n, url: '', link: '', path: '' }; return versionFileName('2026-03-05T04:07:00Z'); }, name), want, name);
  }
});

pageTest('saving: the button waits, a path is reported, a cancel changes nothing, a refusal is an alert', { dialogs: 'accept', answers: { save_version: { hold: true } } }, async (app) => {
  await openVersions(app);
  await app.until(() => document.querySelectorAll('#ver-list li').length === 1);
  const save = '#ver-list li .icon-btn[title="Сохранить копию…"]';
  await app.run(() => { document.getElementById('ver-msg').textContent = 'прежнее'; });
  await app.page.click(save);
  assert.equal(await app.run((s) => document.querySelector(s).disabled, save), true);
  const [created] = VERSIONS.versions.map((v) => v.created_at);
  const name = await app.run((c) => versionFileName(c), created);
  assert.deepEqual(await calls(app, 'save_version'), [{ id: 41, name }]);
  await app.release('save_version', { value: null });
  await app.until((s) => !document.querySelector(s).disabled, save);
  assert.equal(await text(app, 'ver-msg'), 'прежнее', 'a cancelled dialog says nothing');

  await app.page.click(save);
  await app.release('save_version', { value: '/home/user/Downloads/<b>logo</b> (2025-02-27 12-12).png' });
  await app.until((s) => !document.querySelector(s).disabled, save);
  assert.equal(await text(app, 'ver-msg'), 'Сохранено: /home/user/Downloads/<b>logo</b> (2025-02-27 12-12).png');
  assert.equal(await app.run(() => document.querySelectorAll('#ver-msg b').length), 0);

  await app.page.click(save);
  await app.release('save_version', { reject: 'Не удалось записать файл: нет места на диске' });
  await app.until((s) => !document.querySelector(s).disabled, save);
  assert.deepEqual(app.dialogs.map((d) => d.message), ['Не удалось записать файл: нет места на диске']);
  assert.equal(await text(app, 'ver-msg'), 'Сохранено: /home/user/Downloads/<b>logo</b> (2025-02-27 12-12).png');
});

pageTest('restoring asks first, reports, reloads either way; only "Обновить" empties the message', { dialogs: 'accept' }, async (app) => {
  await openVersions(app);
  await app.until(() => document.querySelectorAll('#ver-list li').length === 1);
  const restore = '#ver-list li .btn';
  const loads = async () => (await calls(app, 'file_versions')).length;

  app.confirmReply = false;
  await app.page.click(restore);
  assert.deepEqual(await calls(app, 'restore_version'), [], 'cancelled');
  app.confirmReply = true;

  let before = await loads();
  await app.page.click(restore);
  await app.until((n) => window.__vtStub.calls.filter((c) => c.command === 'file_versions').length > n, before);
  assert.deepEqual(await calls(app, 'restore_version'), [{ url: FILE.url, id: 41 }]);
  assert.equal(await text(app, 'ver-msg'), 'Версия восстановлена. Файл в папке обновится в течение нескольких секунд.');
  assert.equal(app.dialogs.at(-1).message, 'Вернуть эту версию? Текущая версия файла тоже сохранится в списке версий.');

  await app.answer('restore_version', { reject: 'Файл изменён и ещё не загружен на CDN' });
  before = await loads();
  await app.page.click(restore);
  await app.until((n) => window.__vtStub.calls.filter((c) => c.command === 'file_versions').length > n, before);
  await untilTrue(() => app.dialogs.at(-1).type === 'alert');
  assert.equal(app.dialogs.at(-1).message, 'Файл изменён и ещё не загружен на CDN');
  assert.equal(await text(app, 'ver-msg'), 'Версия восстановлена. Файл в папке обновится в течение нескольких секунд.', 'a reload keeps the message');

  await app.run((f) => openFile('versions', f), FILE);
  assert.notEqual(await text(app, 'ver-msg'), '', 'a new hand-over keeps it too');
  await app.page.click('#ver-refresh');
  assert.equal(await text(app, 'ver-msg'), '');
});
