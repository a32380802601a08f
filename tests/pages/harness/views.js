// Screenshots of every view of the main window built so far, in one scheme at the widths the
// layout changes at: the gate's three views, the overview with its banners and lists, search,
// recent uploads, the log, shares (all links and one file), versions, trash, conflicts and each
// settings group, each at its full height. A test file per scheme calls viewTests, so that the
// two run side by side.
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
// The pages count days from the real clock here, so the dates lie around the time of the run.
const purge = (days) => new Date(Date.now() + days * 86_400_000).toISOString();
const SHARED = { name: 'example.com/img/logo.png', url: `${URL}/img/logo.png`, link: `${URL}/img/logo.png`, path: '' };
const SHARES = { shares: [
  { id: 1, name: 'Для команды', filename: 'logo.png', url: 'http://127.0.0.1:18750/s/q8Hk2mZt', file_url: SHARED.url, enabled: true, has_password: true, expires_at: purge(18), max_downloads: 10, downloads: 3 },
  { id: 2, name: '', filename: 'logo.png', url: 'http://127.0.0.1:18750/s/Zx81pQ0a', file_url: SHARED.url, enabled: false, has_password: false, expires_at: '2026-03-01T12:00:00Z', max_downloads: 5, downloads: 5 },
  { id: 3, name: '', filename: 'Прайс-лист 2026.pdf', url: 'http://127.0.0.1:18750/s/Lm4Tr7Ws', file_url: `${URL}/docs/Прайс-лист 2026.pdf`, enabled: true, has_password: false, expires_at: null, max_downloads: null, downloads: 1280 },
] };
const VERSIONS = { keep: 10, days: 30, versions: [
  { id: 41, created_at: '2026-03-12T09:12:00Z', source: 'restore', expires_at: '2026-04-11T09:12:00Z', size: 47_100 },
  { id: 40, created_at: '2026-03-10T17:40:00Z', source: 'editor', expires_at: '2026-04-09T17:40:00Z', size: 46_020 },
  { id: 39, created_at: '2026-03-02T08:03:00Z', source: 'upload', expires_at: null, size: 12_400 },
] };
const TRASH = { count: 3, bytes: 2_512_118, retention_days: 30, items: [
  { id: 1, filename: 'old notes.txt', domain: 'example.com', folder: 'docs', size: 20, deleted_at: '2026-02-15T10:00:00Z', purge_at: purge(2.5) },
  { id: 2, filename: 'banner-2025.png', domain: 'example.com', folder: 'img', size: 2_411_724, deleted_at: '2026-03-10T08:30:00Z', purge_at: purge(26) },
  { id: 3, filename: 'site.css', domain: 'site.org', folder: 'css', size: 100_374, deleted_at: '2026-03-13T21:05:00Z', purge_at: purge(29.5) },
] };
const CONFLICTS = [
  { ...contractResult('conflicts_list')[0] },
  { ...contractResult('conflicts_list')[0], id: 3, name: 'example.com/css/site.css', copy_name: 'example.com/css/site (конфликт OFFICE-PC 2026-03-13 18-20).css', time: '2026-03-13 18:20', gone: true, mine_size: 9_420 },
];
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
        shares_list: { value: SHARES }, file_versions: { value: VERSIONS }, trash_items: { value: TRASH }, conflicts_list: { value: CONFLICTS },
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

      await app.run(() => go('shares'));
      await app.until(() => document.querySelectorAll('#share-list li').length === 3);
      await fullShot(app, `shares-${tag}`, width);
      await app.run((file) => openFile('shares', file), SHARED);
      await app.until(() => document.querySelectorAll('#share-list li').length === 2);
      await app.run(() => { document.getElementById('share-msg').textContent = t('Ссылка создана и скопирована: {url}', { url: 'http://127.0.0.1:18750/s/q8Hk2mZt' }); });
      await fullShot(app, `shares-file-${tag}`, width);
      await app.run((file) => openFile('versions', file), SHARED);
      await app.until(() => document.querySelectorAll('#ver-list li').length === 3);
      await fullShot(app, `versions-${tag}`, width);
      await app.run(() => go('trash'));
      await app.until(() => document.querySelectorAll('#trash-list li').length === 3);
      await fullShot(app, `trash-${tag}`, width);
      await app.run(() => go('conflicts'));
      await app.until(() => document.querySelectorAll('#conflict-list li').length === 2);
      await fullShot(app, `conflicts-${tag}`, width);
      await app.run(() => { shareFile = null; });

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
