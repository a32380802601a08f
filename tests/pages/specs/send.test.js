// The send window's page against the stub: taking files, the options, the run with its
// progress and end, retrying, copying links in each form, drops, and closing.
import assert from 'node:assert/strict';
import { pageTest } from '../harness/index.js';
import { calls, text, visible } from '../harness/helpers.js';

const CDN = 'http://127.0.0.1:18750/cdn/example.com';
const file = (name, changes = {}) => ({ path: `/home/user/${name}`, name, size: 2048, folder: name.endsWith('.pdf') ? 'docs' : 'img', error: null, ...changes });
const request = (files, changes = {}) => ({
  value: { files, domains: ['example.com', 'other.org'], domain: 'example.com', sub: '', overwrite: false, webp: false, strip: true, format: 'url', busy: false, ...changes },
});
const SEND = (files, changes, extra = {}) => ({ page: 'send.html', label: 'send', answers: { send_take: request(files, changes), ...extra } });
const rows = (app) => app.run(() => [...document.querySelectorAll('#files > *')].map((r) => ({ state: r.dataset.state, text: r.querySelector('.recent-main').textContent })));
const ready = (app) => app.until(() => document.querySelectorAll('#files > *').length > 0 || !document.getElementById('error').hidden);

pageTest('the taken files, domains and stored choices fill the page', SEND([file('a.png'), file('b.png')], { sub: 'shots', overwrite: true, webp: true, format: 'md', strip: false }), async (app) => {
  await ready(app);
  assert.deepEqual(await rows(app), [{ state: 'wait', text: 'a.pngimg/' }, { state: 'wait', text: 'b.pngimg/' }]);
  assert.deepEqual(await app.run(() => [...document.getElementById('domain').options].map((o) => o.value)), ['example.com', 'other.org']);
  assert.equal(await app.run(() => document.getElementById('domain').value), 'example.com');
  assert.equal(await app.run(() => document.getElementById('sub').value), 'shots');
  assert.equal(await app.run(() => document.getElementById('overwrite').checked && document.getElementById('webp').checked), true);
  assert.equal(await app.run(() => document.getElementById('format').value), 'md');
  assert.equal(await visible(app, 'strip-note'), false);
  assert.equal(await text(app, 'summary'), 'Файлов: 2, 4.0 КБ');
  assert.equal(await text(app, 'path'), '127.0.0.1:18750/example.com/img/shots/');
  assert.equal(await app.run(() => document.getElementById('go').disabled), false);
});

pageTest('without domains the page says so and cannot start', SEND([file('a.png')], { domains: [], domain: '' }), async (app) => {
  await ready(app);
  assert.equal(await text(app, 'error'), 'Нет доменов: войдите в приложение и дождитесь синхронизации');
  assert.equal(await app.run(() => document.getElementById('go').disabled), true);
  assert.equal(await text(app, 'path'), '127.0.0.1:18750/…/img/');
});

pageTest('a path is listed once; a folder shows its reason, no size, and cannot be sent', SEND([file('dir', { size: 0, folder: 'files', error: 'Это папка: выберите файлы внутри неё' })]), async (app) => {
  await ready(app);
  assert.deepEqual(await rows(app), [{ state: 'bad', text: 'dirЭто папка: выберите файлы внутри неё' }]);
  assert.equal(await app.run(() => document.querySelector('#files .recent-meta').textContent), '');
  assert.equal(await app.run(() => document.getElementById('go').disabled), true);
  await app.answer('send_take', request([file('dir'), file('x.png'), file('x.png', { path: '/tmp/x.png' })]));
  await app.emit('send-files', null);
  await app.until(() => document.querySelectorAll('#files > *').length === 3);
  assert.equal(await text(app, 'path'), '127.0.0.1:18750/example.com/img/', 'the ready entries share their folder');
});

pageTest('a run: progress, a failure, the summary, and a retry of only the failed file', SEND([file('a.png'), file('b.png'), file('c.pdf')]), async (app) => {
  await ready(app);
  await app.page.selectOption('#ttl', '3600');
  await app.page.fill('#sub', ' my/sub ');
  await app.page.click('#go');
  await app.until(() => document.getElementById('opts').classList.contains('locked'));
  assert.deepEqual((await calls(app, 'send_run'))[0], {
    paths: ['/home/user/a.png', '/home/user/b.png', '/home/user/c.pdf'], domain: 'example.com', sub: ' my/sub ', overwrite: false, webp: false, ttl: 3600, format: 'url',
  });
  assert.equal(await text(app, 'summary'), 'Загружено 0 из 3');
  assert.equal(await app.run(() => document.getElementById('pick').disabled), true);
  await app.emit('send-progress', { path: '/home/user/a.png', state: 'busy', url: null, error: null });
  await app.emit('send-progress', { path: '/home/user/a.png', state: 'ok', url: `${CDN}/img/a.png`, error: null });
  await app.emit('send-progress', { path: '/home/user/b.png', state: 'error', url: null, error: 'нет входа' });
  await app.emit('send-progress', { path: '/home/user/elsewhere.png', state: 'ok', url: 'x', error: null });
  await app.emit('send-progress', { path: '/home/user/c.pdf', state: 'ok', url: `${CDN}/docs/c.pdf`, error: null });
  assert.equal(await text(app, 'summary'), 'Загружено 2 из 3');
  await app.emit('send-done', { ok: 2, failed: 1, copied: true });
  assert.equal(await text(app, 'summary'), 'Загружено: 2, с ошибкой: 1');
  assert.equal(await text(app, 'go-label'), 'Повторить');
  assert.equal(await visible(app, 'pick'), false);
  const shown = await rows(app);
  assert.equal(shown[0].state, 'ok');
  assert.match(shown[0].text, /удалится \d\d\.\d\d \d\d:\d\d/);
  assert.deepEqual(shown[1], { state: 'error', text: 'b.pngнет входа' });
  assert.equal(await app.run(() => document.querySelectorAll('#files > *')[1].querySelectorAll('button').length), 0, 'no remove button for a failed entry');
  await app.page.click('#go');
  assert.deepEqual((await calls(app, 'send_run'))[1].paths, ['/home/user/b.png']);
});

pageTest('a refused run shows why and leaves the entries waiting', SEND([file('a.png')], {}, { send_run: { reject: 'Загрузка уже идёт' } }), async (app) => {
  await ready(app);
  await app.page.click('#go');
  await app.until(() => !document.getElementById('error').hidden);
  assert.equal(await text(app, 'error'), 'Загрузка уже идёт');
  assert.deepEqual(await rows(app), [{ state: 'wait', text: 'a.pngimg/' }]);
  assert.equal(await app.run(() => document.getElementById('go').disabled), false);
});

pageTest('links are copied in the form chosen now; parentheses stay inside Markdown links', SEND([file('photo (1).png'), file('report.pdf')]), async (app) => {
  await ready(app);
  await app.page.click('#go');
  await app.emit('send-progress', { path: '/home/user/photo (1).png', state: 'ok', url: `${CDN}/img/photo%20(1).png`, error: null });
  await app.emit('send-progress', { path: '/home/user/report.pdf', state: 'ok', url: `${CDN}/docs/%D0%BE%D1%82%D1%87%D1%91%D1%82.pdf`, error: null });
  await app.emit('send-done', {});
  assert.equal(await visible(app, 'copy-all'), true);
  assert.equal(await visible(app, 'done'), true);
  assert.equal(await visible(app, 'go'), false);
  assert.equal(await text(app, 'summary'), 'Готово, ссылки скопированы');
  await app.page.selectOption('#format', 'md');
  await app.page.click('#copy-all');
  await app.until(() => document.getElementById('summary').textContent.startsWith('Скопировано'));
  assert.equal((await calls(app, 'copy_text'))[0].text, `![photo (1)](${CDN}/img/photo%20%281%29.png)\n[отчёт.pdf](${CDN}/docs/%D0%BE%D1%82%D1%87%D1%91%D1%82.pdf)`);
  await app.page.selectOption('#format', 'html');
  await app.page.click('#files > *:first-child button');
  assert.equal((await calls(app, 'copy_text'))[1].text, `<img src="${CDN}/img/photo%20(1).png" alt="photo (1)">`);
  await app.until(() => document.querySelector('#files .icon-btn.done'));
});

pageTest('typed subfolders stay; switches and the form follow every send-files', SEND([file('a.png')], { sub: 'one' }), async (app) => {
  await ready(app);
  await app.page.fill('#sub', 'mine');
  await app.page.click('#webp');
  await app.answer('send_take', request([file('b.png')], { sub: 'two', webp: false, format: 'bb' }));
  await app.emit('send-files', null);
  await app.until(() => document.querySelectorAll('#files > *').length === 2);
  assert.equal(await app.run(() => document.getElementById('sub').value), 'mine');
  assert.equal(await app.run(() => document.getElementById('webp').checked), false);
  assert.equal(await app.run(() => document.getElementById('format').value), 'bb');
});

pageTest('new files after a run that all went up replace the uploaded rows', SEND([file('a.png')]), async (app) => {
  await ready(app);
  await app.page.click('#go');
  await app.emit('send-progress', { path: '/home/user/a.png', state: 'ok', url: `${CDN}/img/a.png`, error: null });
  await app.emit('send-done', {});
  await app.answer('send_take', request([file('b.png')]));
  await app.emit('send-files', null);
  await app.until(() => document.querySelector('#files .recent-name')?.textContent === 'b.png');
  assert.deepEqual(await rows(app), [{ state: 'wait', text: 'b.pngimg/' }]);
  assert.equal(await text(app, 'go-label'), 'Загрузить');
  assert.equal(await visible(app, 'go'), true);
});

pageTest('drops: the card lights up, dropped paths are described, a drop during a run is ignored', SEND([], {}, { send_describe: { value: [file('d.png')] } }), async (app) => {
  await app.until(() => !document.getElementById('empty').hidden);
  await app.drop(['/home/user/d.png'], 'enter');
  assert.equal(await app.run(() => document.getElementById('drop').classList.contains('over')), true);
  await app.drop(['/home/user/d.png'], 'drop');
  await app.until(() => document.querySelectorAll('#files > *').length === 1);
  assert.equal(await app.run(() => document.getElementById('drop').classList.contains('over')), false);
  assert.deepEqual((await calls(app, 'send_describe'))[0], { paths: ['/home/user/d.png'] });
  await app.page.click('#go');
  await app.drop(['/home/user/e.png'], 'drop');
  assert.equal((await calls(app, 'send_describe')).length, 1);
});

pageTest('Escape closes unless a run goes on or a QR dialog is open; the close button always closes', SEND([file('a.png')]), async (app) => {
  await ready(app);
  await app.page.click('#go');
  await app.page.keyboard.press('Escape');
  assert.deepEqual(await app.windowOps(), []);
  await app.page.click('#tb-close');
  assert.deepEqual(await app.windowOps(), ['close']);
  await app.emit('send-done', {});
  await app.run(() => { const m = document.createElement('div'); m.className = 'qr-modal'; document.body.append(m); });
  await app.page.keyboard.press('Escape');
  assert.deepEqual(await app.windowOps(), ['close']);
  await app.run(() => document.querySelector('.qr-modal').remove());
  await app.page.keyboard.press('Escape');
  assert.deepEqual(await app.windowOps(), ['close', 'close']);
});
