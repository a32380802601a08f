'use strict';
// Overview page of the main window: the engine's state, storage, banners, running operations,
// problems, recent uploads and the log preview. The sync status poll that fills it also drives
// the title bar, the rail badges, and the recent and log pages (lists.js).

let paused = false;
let lastLog = [];
let syncKey;  // the last snapshot shown, as JSON
let quotaKey;  // the last quota reply shown, as JSON
let problemsKey = '';
let nowKey = '';
let feedKey = '';
let recentKey = '';
let conflictCount = -1;

const STATE_ICONS = { ok: 'i-check', busy: 'i-refresh', warn: 'i-alert', bad: 'i-offline', paused: 'i-pause', '': 'i-refresh' };

const KINDS = {
  download: 'Скачивается',
  upload: 'Загружается на CDN',
  update: 'Обновляется на сервере',
  delete: 'Удаляется в корзину CDN',
  rename: 'Переименовывается',
  check: 'Проверка изменений',
  connect: 'Подключение папки',
};

const FEED_ICONS = { ok: ['c4', 'i-check'], warn: ['c5', 'i-alert'], error: ['c6', 'i-alert'] };
const FEED_OTHER = ['c1', 'i-refresh'];

const QUOTA_KINDS = {
  bytes: 'Место на CDN',
  files: 'Число файлов на CDN',
  month_bytes: 'Загрузка за месяц',
  month_files: 'Число загрузок за месяц',
};

const EXT_GROUPS = [
  ['img', ['png', 'jpg', 'jpeg', 'gif', 'webp', 'avif', 'svg', 'ico', 'bmp', 'heic']],
  ['vid', ['mp4', 'webm', 'mov', 'mkv', 'avi', 'mp3', 'ogg', 'wav', 'flac', 'm4a']],
  ['doc', ['pdf', 'doc', 'docx', 'xls', 'xlsx', 'ppt', 'pptx', 'txt', 'md', 'rtf', 'odt', 'csv']],
  ['code', ['js', 'mjs', 'css', 'html', 'htm', 'json', 'xml', 'ts', 'py', 'rs', 'php', 'wasm', 'map']],
  ['arc', ['zip', 'rar', '7z', 'gz', 'tar', 'exe', 'msi', 'apk', 'dmg']],
];
const EXT_COLORS = { img: 'c1', vid: 'c2', doc: 'c3', code: 'c4', arc: 'c5', other: 'c3' };

// The donut's circle of radius 36 is this long; its dash offset hides the unused part.
const DONUT_LENGTH = 226.2;

// Members of the snapshot that are missing or null count as 0, false or an empty list.
function listOf(value) {
  return Array.isArray(value) ? value : [];
}

function numberOf(value) {
  const n = Number(value);
  return Number.isFinite(n) ? n : 0;
}

function extKind(ext) {
  for (const [group, list] of EXT_GROUPS) if (list.includes(ext)) return group;
  return 'other';
}

function useIcon(owner, iconId) {
  owner.querySelector('use').setAttribute('href', `#${iconId}`);
}

// A copy button that shows the check mark for 1500 ms after the command answered; each click
// starts its own timer.
function copyButton(iconId, title, command, args) {
  const button = iconButton(iconId, title, async () => {
    try {
      await invoke(command, args);
    } catch (error) {
      alertError(error);
      return;
    }
    button.classList.add('done');
    useIcon(button, 'i-check');
    setTimeout(() => {
      button.classList.remove('done');
      button.querySelector('use').setAttribute('href', button.dataset.icon);
    }, 1500);
  });
  button.dataset.icon = `#${iconId}`;
  return button;
}

/* ---------- Sync status ---------- */

async function pollSync() {
  let snap;
  try {
    snap = await invoke('sync_status');
  } catch {
    return;
  }
  // An idle engine answers the same snapshot every second: leaving the page untouched then
  // keeps the web view from painting, and a selection on the log page where it is. The
  // engine's periodic server check is not shown, so it does not count as a change.
  const shown = snap !== null && typeof snap === 'object'
    ? { ...snap, activities: listOf(snap.activities).filter((a) => a?.kind !== 'check') }
    : snap;
  const key = `${page}\n${JSON.stringify(shown)}`;
  if (key === syncKey) return;
  syncKey = key;
  if (snap === null || typeof snap !== 'object') {
    setState('', t('Синхронизация не запущена'), '', t('Не запущена'));
    $('sync-error').hidden = true;
    return;
  }
  const folder = String(snap.folder ?? '');
  setText('hero-folder', folder);
  setText('folder', folder);
  setPausedUi(Boolean(snap.paused));
  const activities = listOf(snap.activities);
  renderNow(activities.filter((a) => a?.kind !== 'check'));
  lastLog = listOf(snap.log);
  if (page === 'log') renderLog(lastLog);
  renderFeed(lastLog);
  renderRecent(listOf(snap.recent));
  const held = numberOf(snap.held);
  renderHeld(held, listOf(snap.held_sample));
  renderQuota(listOf(snap.quota));
  renderConflictCount(numberOf(snap.conflicts));

  const problems = listOf(snap.problems);
  const problemsNow = JSON.stringify(problems);
  if (problemsNow !== problemsKey) {
    problemsKey = problemsNow;
    $('problem-list').replaceChildren(...problems.map((text) => el('li', '', text)));
  }
  $('problems').hidden = problems.length === 0;
  $('nav-problems').hidden = problems.length === 0;
  setText('nav-problems', String(problems.length));

  const count = numberOf(snap.files);
  const parts = [t('{files} в папке', { files: files(count) })];
  if (snap.last_sync) parts.push(t('проверено в {time}', { time: snap.last_sync }));
  if (numberOf(snap.uploaded) > 0) parts.push(t('загружено за сеанс: {count}', { count: numberOf(snap.uploaded) }));
  const sub = parts.join(' · ');
  $('sync-error').hidden = true;

  const uploads = activities.filter((a) => a?.kind === 'upload' || a?.kind === 'update').length;
  if (snap.state === 'error') {
    setState('bad', t('Нет связи с сервером'), sub, t('Нет связи'));
    setText('sync-error', String(snap.error ?? ''));
    $('sync-error').hidden = !snap.error;
  } else if (held > 0) {
    setState('warn', t('Ждёт подтверждения удаления на CDN: {count}', { count: held }), t('Подтвердите удаление или верните файлы — кнопки ниже.'), t('Ждёт подтверждения'));
  } else if (snap.auto_pause && !snap.paused) {
    setState('warn', t('Синхронизация на паузе: {reason}', { reason: snap.auto_pause }), t('Продолжится сама, когда условие пройдёт. Отключить автопаузу можно в настройках.'), t('На паузе'), 'paused');
  } else if (snap.paused || snap.state === 'paused') {
    setState('warn', t('Синхронизация на паузе'), t('Файлы открываются, но изменения не загружаются и не проверяются.'), t('На паузе'), 'paused');
  } else if (snap.state === 'starting') {
    setState('busy', t('Подключаю папку к Проводнику…'), '', t('Подключение'));
  } else if (snap.state === 'syncing') {
    setState('busy', t('Получаю список файлов…'), count > 0 ? t('{files} в папке', { files: files(count) }) : '', t('Получаю список'));
  } else if (uploads > 0) {
    setState('busy', t('Загружаю на CDN: {count}', { count: uploads }), sub, t('Загружаю'));
  } else if (numberOf(snap.downloading) > 0) {
    setState('busy', t('Скачиваю: {count}', { count: numberOf(snap.downloading) }), sub, t('Скачиваю'));
  } else if (problems.length > 0) {
    setState('warn', t('Всё синхронизировано, кроме файлов: {count}', { count: problems.length }), sub, t('Есть проблемы'));
  } else {
    setState('ok', t('Всё синхронизировано'), sub, t('Синхронизировано'));
  }
}

function setState(dotClass, title, sub, navText, iconName) {
  const key = iconName ?? dotClass;
  const symbol = Object.hasOwn(STATE_ICONS, key) ? STATE_ICONS[key] : 'i-refresh';
  setClass('sync-icon', `state-icon ${dotClass}`);
  if ($('sync-icon').querySelector('use').getAttribute('href') !== `#${symbol}`) useIcon($('sync-icon'), symbol);
  const withState = (base) => (dotClass ? `${base} ${dotClass}` : base);
  setClass('nav-dot', withState('dot'));
  setClass('rail-dot', withState('rail-me-dot'));
  setClass('sync-ring', withState('ring'));
  setText('sync-title', title);
  setText('sync-sub', sub);
  setText('nav-state', navText || title);
}

// Writes that leave an unchanged element alone: a write of the same text or class still makes
// the web view lay out and paint that part again.
function setText(id, text) {
  const element = $(id);
  if (element.textContent !== text) element.textContent = text;
}

function setClass(id, cls) {
  const element = $(id);
  if (element.getAttribute('class') !== cls) element.setAttribute('class', cls);
}

function renderNow(acts) {
  $('now').hidden = acts.length === 0;
  const key = JSON.stringify(acts);
  if (key === nowKey) return;
  nowKey = key;
  $('now-list').replaceChildren(...acts.map((act) => {
    const kind = String(act?.kind ?? '');
    const line = el('div', 'act-line');
    line.append(el('span', 'act-kind', Object.hasOwn(KINDS, kind) ? t(KINDS[kind]) : kind));
    if (kind !== 'check' && kind !== 'connect') line.append(el('span', 'act-name', act?.name ?? ''));
    const done = numberOf(act?.done);
    const total = numberOf(act?.total);
    if (total > 0) line.append(el('span', 'act-num', done > 0 ? t('{done} из {total}', { done: size(done), total: size(total) }) : size(total)));
    const bar = el('div', 'bar');
    const fill = el('span');
    bar.append(fill);
    if (total > 0 && done > 0) fill.style.width = `${Math.min(100, (done / total) * 100)}%`;
    else bar.classList.add('indeterminate');
    const item = el('div', 'act');
    item.append(line, bar);
    return item;
  }));
}

function renderFeed(lines) {
  const newest = lines.slice(0, 6);
  const key = newest.map((line) => `${line?.time ?? ''}${line?.text ?? ''}`).join('|');
  if (key === feedKey) return;
  feedKey = key;
  $('ov-feed-empty').hidden = newest.length > 0;
  $('ov-feed').replaceChildren(...newest.map((line) => {
    const [color, symbol] = FEED_ICONS[line?.level] ?? FEED_OTHER;
    const marker = el('i', `feed-ic ${color}`);
    marker.append(icon(symbol));
    const text = el('div', 'feed-text', line?.text ?? '');
    text.title = String(line?.text ?? '');
    const block = el('div');
    block.append(text, el('time', '', line?.time ?? ''));
    const item = el('div');
    item.append(marker, block);
    return item;
  }));
}

// Fills both the overview's preview and the recent page, only when the list changed.
function renderRecent(items) {
  const key = items.map((r) => `${r?.url ?? ''}${r?.time ?? ''}`).join('|');
  if (key === recentKey) return;
  recentKey = key;
  $('ov-recent-empty').hidden = items.length > 0;
  $('ov-recent').replaceChildren(...items.slice(0, 5).map(miniRow));
  $('recent-empty').hidden = items.length > 0;
  $('recent-list').replaceChildren(...items.map((r) => fileRow(r, `${size(r?.size)} · ${r?.time ?? ''}`)));
}

function miniRow(r) {
  const name = String(r?.name ?? '');
  const match = /\.([A-Za-z0-9]{1,5})$/.exec(name);
  const ext = match ? match[1].toLowerCase() : '';
  const item = el('div');
  const main = el('div', 'recent-main');
  main.append(el('span', 'recent-name', name.split(/[\\/]/).pop()), el('span', 'recent-url', r?.url ?? ''));
  item.append(
    el('span', `ext ${EXT_COLORS[extKind(ext)]}`, ext ? ext.slice(0, 4) : '·'),
    main,
    el('span', 'recent-meta', `${size(r?.size)} · ${String(r?.time ?? '').slice(0, 5)}`),
    copyButton('i-copy', t('Копировать ссылку'), 'copy_text', { text: String(r?.url ?? '') }),
  );
  return item;
}

function renderHeld(count, sample) {
  $('held-banner').hidden = count === 0;
  if (count === 0) return;
  $('held-title').textContent = t('Удаление на CDN приостановлено: {files}', { files: files(count) });
  let text = sample.map(String).join('\n');
  if (count > sample.length) text += `\n${t('и ещё {count}', { count: count - sample.length })}`;
  $('held-list').textContent = text;
}

async function heldAction(command) {
  const buttons = [$('held-confirm'), $('held-restore')];
  for (const button of buttons) button.disabled = true;
  try {
    await invoke(command);
  } catch (error) {
    alertError(error);
  }
  for (const button of buttons) button.disabled = false;
  pollSync();
}

function renderQuota(alerts) {
  $('quota-banner').hidden = alerts.length === 0;
  if (alerts.length === 0) return;
  const blocked = alerts.some((a) => a?.blocked === true);
  $('quota-title').textContent = blocked ? t('Загрузка на CDN приостановлена: лимит исчерпан') : t('Лимит CDN почти исчерпан');
  const phrases = alerts.map((a) => {
    const kind = String(a?.kind ?? '');
    const what = Object.hasOwn(QUOTA_KINDS, kind) ? t(QUOTA_KINDS[kind]) : kind;
    return a?.blocked === true ? t('{what}: лимит исчерпан', { what }) : t('{what}: занято {percent}%', { what, percent: a?.percent ?? 0 });
  });
  const tail = blocked
    ? t('Новые файлы загрузятся сами, когда освободится место или вырастет лимит. Место освобождает и очистка корзины CDN.')
    : t('Освободите место или увеличьте лимит, иначе загрузка новых файлов остановится.');
  $('quota-text').textContent = `${phrases.join(' · ')}. ${tail}`;
}

function renderConflictCount(n) {
  $('nav-conflicts-item').hidden = n === 0 && page !== 'conflicts';
  $('nav-conflicts').textContent = String(n);
  $('conflict-banner').hidden = n === 0;
  $('conflict-title').textContent = t('Конфликты файлов: {count}', { count: n });
  if (n !== conflictCount) {
    conflictCount = n;
    if (page === 'conflicts') callPage('loadConflicts');
  }
}

/* ---------- Quota ---------- */

function limitOf(value) {
  const n = Number(value);
  return Number.isFinite(n) && n > 0 ? n : 0;
}

async function loadQuota() {
  let reply;
  try {
    reply = await invoke('quota');
  } catch {
    return;
  }
  const key = JSON.stringify(reply);
  if (key === quotaKey) return;
  quotaKey = key;
  const usage = reply?.usage && typeof reply.usage === 'object' ? reply.usage : {};
  const quota = reply?.quota && typeof reply.quota === 'object' ? reply.quota : {};
  const totalFiles = numberOf(usage.total_files);
  const totalBytes = numberOf(usage.total_bytes);
  const monthBytes = numberOf(usage.monthly_uploaded_bytes);
  const maxFiles = limitOf(quota.max_total_files);
  const maxBytes = limitOf(quota.max_total_bytes);
  const maxMonth = limitOf(quota.max_monthly_upload_bytes);

  $('q-files').textContent = num(totalFiles);
  $('q-files-sub').textContent = maxFiles ? t('из {limit}', { limit: num(maxFiles) }) : t('без ограничения');
  $('q-bytes').textContent = size(totalBytes);
  $('q-bytes-sub').textContent = maxBytes ? t('из {limit}', { limit: size(maxBytes) }) : t('без ограничения');
  setBar('q-bytes-bar', totalBytes, maxBytes);
  setBar('q-files-bar', totalFiles, maxFiles);

  const p = maxBytes ? Math.min(100, (totalBytes / maxBytes) * 100) : 0;
  $('q-donut-fg').style.strokeDashoffset = String(DONUT_LENGTH * (1 - p / 100));
  let pct = '∞';
  if (maxBytes) pct = p > 0 && p < 1 ? '<1%' : `${Math.round(p)}%`;
  $('q-donut-pct').textContent = pct;
  $('q-donut').classList.toggle('warn', p >= 80 && p < 95);
  $('q-donut').classList.toggle('bad', p >= 95);

  $('q-month').textContent = size(monthBytes);
  const monthFiles = files(numberOf(usage.monthly_uploaded_files));
  $('q-month-sub').textContent = maxMonth ? t('{files} · лимит {limit}', { files: monthFiles, limit: size(maxMonth) }) : monthFiles;
  setBar('q-month-bar', monthBytes, maxMonth);
}

function setBar(id, used, limit) {
  const bar = $(id);
  bar.hidden = !limit;
  if (!limit) return;
  const p = Math.min(100, (used / limit) * 100);
  bar.classList.toggle('warn', p >= 80 && p < 95);
  bar.classList.toggle('bad', p >= 95);
  bar.firstElementChild.style.width = `${p}%`;
}

/* ---------- Pause, check now, folder ---------- */

function setPausedUi(p) {
  paused = p;
  useIcon($('pause-btn'), p ? 'i-play' : 'i-pause');
  $('pause-btn').lastElementChild.textContent = p ? t('Продолжить') : t('Пауза');
  $('set-paused').checked = p;
}

async function togglePause(p) {
  try {
    await invoke('set_paused', { paused: p });
  } catch {
    setPausedUi(!p);
    return;
  }
  setPausedUi(p);
  pollSync();
}

async function syncNow() {
  const button = $('sync-now');
  button.disabled = true;
  await invoke('sync_now').catch(() => {});
  loadQuota();
  setTimeout(() => { button.disabled = false; }, 1500);
}

function openFolder() {
  invoke('open_sync_folder').catch(alertError);
}

function wireOverview() {
  $('open-folder').addEventListener('click', openFolder);
  $('pause-btn').addEventListener('click', () => togglePause(!paused));
  $('sync-now').addEventListener('click', syncNow);
  $('quota-trash').addEventListener('click', () => go('trash'));
  $('conflict-open').addEventListener('click', () => go('conflicts'));
  $('held-restore').addEventListener('click', () => heldAction('restore_deleted'));
  $('held-confirm').addEventListener('click', () => {
    if (confirm(t('Удалить эти файлы на CDN? Они попадут в корзину CDN, откуда их можно восстановить в панели.'))) heldAction('confirm_delete');
  });
  $('q-upload').addEventListener('click', () => invoke('upload_files').catch(alertError));
  $('q-shot').addEventListener('click', () => invoke('take_screenshot').catch(alertError));
  $('q-search').addEventListener('click', () => go('search'));
  $('q-shares').addEventListener('click', () => go('shares'));
}

wireOverview();
