// Screenshots of every view of the main window built so far, in one scheme at the widths the
// layout changes at: the gate's three views, the overview with its banners and lists, search,
// recent uploads, the log and each settings group, each at its full height. A test file per
// scheme calls viewTests, so that the two run side by side.
import assert from 'node:assert/strict';
import { pageTest } from './index.js';
import { contractResult, SIGNED_OUT, signedIn, snapshot } from './helpers.js';

const URL = 'http://127.0.0.1:18750/cdn/example.com';
const RICH = snapshot({
  files: 1240, uploaded: 3, held: 25, conflicts: 2,
  held_sample: ['example.com/img/a.png', 'example.com/img/b.png', 'example.com/css/site.css', 'example.com/js/app.js', 'example.com/index.html'],
  problems: ['example.com/video/big.iso: Файл слишком большой'],
  quota: [{ kind: 'bytes', percent: 86, blocked: false }, { kind: 'month_files', percent: 100, blocked: true }],
  activities: [
    { id: 1, kind: 'upload', name: 'example.com/video/intro-final-2026-with-a-long-name.mp4', done: 12_582_912, total: 50_331_648 },
    { id: 2, kind: 'rename', name: 'example.com/img/old.png', done: 0, total: 0 },
  ],
  log: [
    { time: '12:27:15', level: 'info', text: 'Проверка изменений' },
    { time: '12:27:09', level: 'error', text: 'Не загружен big.iso: Файл слишком большой для загрузки на CDN, разрешено не больше 500 МБ на один файл' },
    { time: '12:27:01', level: 'warn', text: 'Синхронизация приостановлена: лимитное подключение' },
    { time: '12:26:53', level: 'ok', text: `Загружено на CDN: ${URL}/img/logo.png` },
  ],
  recent: [
    { time: '12:26:53', name: 'example.com/img/logo.png', url: `${URL}/img/logo.png`, size: 48_213, updated: true },
    { time: '12:25:10', name: 'example.com/css/site.css', url: `${URL}/css/site.css`, size: 9_420, updated: false },
    { time: '12:20:41', name: 'example.com/docs/Прайс-лист 2026.pdf', url: `${URL}/docs/%D0%9F%D1%80%D0%B0%D0%B9%D1%81.pdf`, size: 2_411_724, updated: false },
    { time: '12:02:00', name: 'example.com/archive/backup.tar.gz', url: `${URL}/archive/backup.tar.gz`, size: 734_003_200, updated: false },
  ],
});
const HITS = ['img/logo.png', 'img/icons/vk.png', 'img/photo 1.JPEG', 'css/site.css', 'video/intro.mp4'].map((name, i) => ({
  name: `example.com/${name}`, url: `${URL}/${name.replaceAll(' ', '%20')}`, size: 1024 * (i + 1) ** 4, path: `/home/user/Varnotek CDN/example.com/${name}`,
}));
const GROUPS = ['set-sync', 'set-domains', 'set-upload', 'set-pause', 'set-photo', 'set-shots', 'set-app', 'set-updates', 'set-account'];

// The content area scrolls inside the window; the viewport grows to show all of it at once.
async function fullShot(app, name, width) {
  const height = await app.run(() => {
    const content = document.getElementById('shell').hidden ? document.getElementById('gate') : document.getElementById('shell');
    return Math.max(720, Math.ceil(content.scrollHeight + 70));
  });
  await app.page.setViewportSize({ width, height });
  // Two frames: the sprite icons inside a control follow a change of its visibility a frame late.
  await app.page.evaluate(() => new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve))));
  const file = await app.screenshot('views', name);
  await app.page.setViewportSize({ width, height: 720 });
  return file;
}

export function viewTests(scheme) {
  for (const width of [1200, 960, 800]) {
    pageTest(`views of the main window: ${scheme}, ${width} px`, {
      viewport: { width, height: 720 }, colorScheme: scheme,
      answers: {
        status: SIGNED_OUT, account_adding: { value: 'default' }, sync_status: { value: RICH }, search_files: { value: HITS },
        app_info: { value: contractResult('app_info', { schedule_on: true, schedule_from: 22, schedule_to: 6, schedule_active: true, shot_domain: 'old.example.net' }) },
        accounts_list: { value: [...contractResult('accounts_list'), { id: 'c3', name: '', server: 'http://127.0.0.1:18750', folder: '/home/user/Varnotek CDN 3', active: false, signed_in: false }] },
      },
    }, async (app) => {
      const tag = `${scheme}-${width}`;
      await app.until(() => !document.getElementById('view-login').hidden);
      await fullShot(app, `gate-login-${tag}`, width);
      await app.page.click('#device-btn');
      await app.until(() => !document.getElementById('device-box').hidden);
      await app.page.click('#key-details summary');
      await fullShot(app, `gate-device-${tag}`, width);
      await app.answer('status', { value: { ...SIGNED_OUT.value, error: 'Нет связи с сервером: error sending request for url (http://127.0.0.1:18750/api-key/me)' } });
      await app.run(() => refresh());
      await fullShot(app, `gate-error-${tag}`, width);

      await app.answer('status', { value: contractResult('status') });
      await app.run(() => refresh());
      await signedIn(app);
      await app.run(() => { go('overview'); loadQuota(); return pollSync(); });
      await app.run(() => { document.querySelector('.howto-card').open = true; });
      await fullShot(app, `overview-${tag}`, width);

      await app.run(() => go('search'));
      await app.page.fill('#search-input', 'img png');
      await app.run(() => runSearch());
      await fullShot(app, `search-${tag}`, width);
      await app.run(() => go('recent'));
      await fullShot(app, `recent-${tag}`, width);
      await app.run(() => go('log'));
      await fullShot(app, `log-${tag}`, width);

      await app.run(() => go('settings'));
      await app.until(() => document.querySelectorAll('.domain-row').length > 0 && document.querySelectorAll('.acc-row').length > 0);
      for (const group of GROUPS) {
        await app.run((g) => showSet(g), group);
        await fullShot(app, `${group}-${tag}`, width);
      }
      const loaded = await app.run(() => [...document.fonts].filter((f) => f.status === 'loaded').map((f) => f.family));
      assert.ok(loaded.includes('Onest') && loaded.includes('JetBrains Mono'), loaded.join());
    });
  }
}
