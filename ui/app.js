'use strict';
// Main window: the page runtime (bridge, texts, formats, element builders) and the frame (start,
// gate, navigation, timers, events). The pages' own scripts follow it in index.html. Texts are
// written in Russian and translated at run time; the page reaches the program only through the
// shell's global object.

/* ---------- Native bridge ---------- */

const bridge = window.vtShell ?? null;

// Resolves with the command's JSON result or rejects with the message the program has already
// translated. Opened outside the program the page has no bridge and every command fails alike.
function invoke(command, args) {
  if (!bridge) return Promise.reject(new Error('Нет связи с приложением'));
  return bridge.invoke(command, args ?? {});
}

// Hands the page's handler the event's payload. A subscription the shell refuses leaves the
// page without that event, which is no reason to stop the rest of the page.
function listen(event, handler) {
  if (!bridge) return Promise.resolve(() => {});
  return bridge.listen(event, (message) => handler(message?.payload ?? null)).catch(() => () => {});
}

// A rejection is shown as it comes: the program's text, or "Error: …" for the page's own.
function errorText(error) {
  return String(error);
}

/* ---------- Language and text helpers ---------- */

let lang = 'ru';
let dict = {};

const LOCALES = {
  ru: 'ru-RU',
  en: 'en-US',
  uk: 'uk-UA',
  be: 'be-BY',
  kk: 'kk-KZ',
  de: 'de-DE',
  es: 'es-ES',
};

function $(id) {
  return document.getElementById(id);
}

// The dictionary's entry for a source text, or null when Russian is shown or there is none.
// Only the dictionary's own entries count, so a text such as "constructor" is never taken
// from the object's prototype.
function lookup(text) {
  if (lang === 'ru' || !Object.hasOwn(dict, text)) return null;
  const entry = dict[text];
  return typeof entry === 'string' && entry !== '' ? entry : null;
}

// Fills the placeholders in one pass over the template: a value that itself holds "{name}"
// (a file called "{error}.txt") is inserted as it is and never read as a placeholder again.
function t(text, vars) {
  const template = lookup(text) ?? text;
  if (!vars) return template;
  return template.replace(/\{([^{}]*)\}/g, (whole, name) => (Object.hasOwn(vars, name) ? String(vars[name]) : whole));
}

// Translates the static texts below root in place. This page's copy also translates texts
// inside translate="no", which marks content for the web view's own translator only.
function translateDom(root) {
  if (lang === 'ru') return;
  const walker = document.createTreeWalker(root, NodeFilter.SHOW_TEXT);
  const nodes = [];
  while (walker.nextNode()) nodes.push(walker.currentNode);
  for (const node of nodes) {
    const key = node.nodeValue.trim();
    const translated = key ? lookup(key) : null;
    if (translated) node.nodeValue = node.nodeValue.replace(key, () => translated);
  }
  for (const element of root.querySelectorAll('[title], [aria-label], [placeholder]')) {
    for (const name of ['title', 'aria-label', 'placeholder']) {
      const value = element.getAttribute(name);
      const translated = value === null ? null : lookup(value);
      if (translated) element.setAttribute(name, translated);
    }
  }
}

function plural(n, forms) {
  const [f1, f2, f3] = t(forms).split('|');
  if (lang === 'kk') return f1;
  const count = Math.abs(Math.trunc(Number(n) || 0));
  if (lang === 'ru' || lang === 'uk' || lang === 'be') {
    const d = count % 10;
    const h = count % 100;
    if (d === 1 && h !== 11) return f1;
    if (d >= 2 && d <= 4 && (h < 12 || h > 14)) return f2 || f1;
    return f3 || f2 || f1;
  }
  return count === 1 ? f1 : f2 || f1;
}

function locale() {
  const tag = LOCALES[lang];
  // A runtime without data for a locale would silently use its own default; ask it first.
  return tag && Intl.NumberFormat.supportedLocalesOf(tag).length ? tag : 'en-US';
}

function size(n) {
  const units = ['Б', 'КБ', 'МБ', 'ГБ', 'ТБ'].map((unit) => t(unit));
  let value = Number(n);
  if (!Number.isFinite(value)) value = 0;
  let unit = 0;
  while (value >= 1024 && unit < units.length - 1) {
    value /= 1024;
    unit += 1;
  }
  if (unit === 0) return `${value} ${units[0]}`;
  return `${value < 10 ? value.toFixed(1) : Math.round(value)} ${units[unit]}`;
}

function num(n) {
  const value = Number(n);
  return (Number.isFinite(value) ? value : 0).toLocaleString(locale());
}

function files(n) {
  return `${num(n)} ${plural(Number(n) || 0, 'файл|файла|файлов')}`;
}

function when(iso) {
  const date = new Date(iso);
  if (Number.isNaN(date.getTime())) return String(iso ?? '');
  return date.toLocaleString(locale(), { day: 'numeric', month: 'short', year: 'numeric', hour: '2-digit', minute: '2-digit' });
}

function cdnUrl(link) {
  const text = String(link ?? '');
  try {
    return decodeURIComponent(text);
  } catch {
    return text;
  }
}

/* ---------- Element builders ---------- */

// Text always goes in as text: names and addresses come from the service and from files.
function el(tagName, cls, text) {
  const element = document.createElement(tagName);
  if (cls) element.className = cls;
  if (text !== undefined) element.textContent = text === null ? '' : String(text);
  return element;
}

function icon(id) {
  const svg = document.createElementNS('http://www.w3.org/2000/svg', 'svg');
  svg.setAttribute('class', 'ic');
  svg.setAttribute('aria-hidden', 'true');
  const use = document.createElementNS('http://www.w3.org/2000/svg', 'use');
  use.setAttribute('href', `#${id}`);
  svg.append(use);
  return svg;
}

function iconButton(iconId, title, onClick) {
  const button = el('button', 'icon-btn');
  button.type = 'button';
  button.title = title;
  button.setAttribute('aria-label', title);
  button.append(icon(iconId));
  if (onClick) button.addEventListener('click', onClick);
  return button;
}

function tag(box, text, cls, iconId) {
  const span = el('span', cls ? `recent-tag ${cls}` : 'recent-tag');
  if (iconId) span.append(icon(iconId));
  span.append(document.createTextNode(String(text ?? '')));
  box.append(span);
  return span;
}

/* ---------- Frame: state ---------- */

const PAGES = ['overview', 'search', 'recent', 'shares', 'trash', 'conflicts', 'versions', 'log', 'settings', 'about'];
let page = 'overview';
let syncTimer = null;
let quotaTimer = null;
let updateTimer = null;
let setGroup = remembered('setGroup');
let shareFile = null;
let verFile = null;

function remembered(key) {
  try {
    return localStorage.getItem(key) ?? '';
  } catch {
    return '';
  }
}

function remember(key, value) {
  try {
    localStorage.setItem(key, value);
  } catch {
    // A page without storage simply starts on the default next time.
  }
}

// Shows a rejection in a form's own line, scrolled into view: below the fold of a small window
// it would otherwise go unseen.
function showError(id, error) {
  $(id).textContent = errorText(error);
  $(id).hidden = false;
  $(id).scrollIntoView?.({ block: 'nearest' });
}

// One-off actions show a rejection in an alert.
function alertError(error) {
  alert(errorText(error));
}

// Pages whose scripts come later (shares, trash, conflicts, versions, about, the update notice)
// register their routines by these names; until they exist the frame skips them.
function callPage(name, ...args) {
  const routine = window[name];
  if (typeof routine === 'function') return routine(...args);
  return undefined;
}

/* ---------- Frame: start, gate and shell ---------- */

async function loadI18n() {
  try {
    const info = await invoke('i18n_info');
    lang = info?.lang || 'ru';
    dict = info?.dict && typeof info.dict === 'object' ? info.dict : {};
    const list = $('set-lang');
    if (Array.isArray(info?.langs)) {
      for (const pair of info.langs) {
        if (!Array.isArray(pair)) continue;
        const option = el('option', '', pair[1] ?? '');
        option.value = String(pair[0] ?? '');
        list.append(option);
      }
    }
    list.value = info?.setting ?? '';
    if (list.selectedIndex < 0) list.value = '';
  } catch {
    lang = 'ru';
    dict = {};
  }
  document.documentElement.lang = lang;
  translateDom(document.body);
}

function initialOf(name) {
  const first = [...String(name ?? '').trim()][0];
  return first ? first.toUpperCase() : '?';
}

let paintAnnounced = false;

// Tells the window once that what the user came for (the sign-in card, an error or the
// overview) is on the screen; the start-up is measured to this. The first frame callback runs
// before that frame is painted, the second after it. A hidden window paints no frames, so a
// start into the tray announces at the first show.
function announcePainted() {
  if (paintAnnounced) return;
  paintAnnounced = true;
  const win = bridge?.window?.getCurrentWindow?.();
  if (!win?.painted) return;
  requestAnimationFrame(() => requestAnimationFrame(() => win.painted().catch(() => {})));
}

async function refresh() {
  $('gate-sub').textContent = t('Проверяю подключение…');
  let status;
  try {
    status = await invoke('status');
  } catch (error) {
    $('status-error').textContent = errorText(error);
    showGate('error', t('Ошибка'));
    announcePainted();
    return;
  }
  $('server').value = status?.server ?? '';
  if (status?.signed_in) {
    const name = status.key_name ?? '';
    const role = status.is_admin ? t('администратор') : t('обычный ключ');
    const kind = status.via_app ? t('вход через приложение') : t('вход по API-ключу');
    $('key-name').textContent = name;
    $('acc-name').textContent = name;
    $('rail-me').title = name;
    $('rail-initial').textContent = initialOf(status.key_name);
    $('acc-server').textContent = status.server ?? '';
    $('acc-role').textContent = `${role} · ${kind}`;
    $('nav-role').textContent = role;
    $('folder').textContent = status.sync_folder ?? '';
    showShell();
    go(remembered('page') || 'overview');
    announcePainted();
    await takeOpen();
    await takeQr();
    return;
  }
  if (status?.error) {
    $('status-error').textContent = String(status.error);
    showGate('error', t('Нет связи'));
    announcePainted();
    return;
  }
  showGate('login', t('Не выполнен вход'));
  $('login-notice').textContent = status?.notice ?? '';
  $('login-notice').hidden = !status?.notice;
  announcePainted();
  try {
    $('add-back').hidden = !(await invoke('account_adding'));
  } catch {
    $('add-back').hidden = true;
  }
}

function showGate(view, line) {
  if (view !== 'login') deviceReset();
  for (const id of ['shell', 'nav', 'tb-search', 'tb-state']) $(id).hidden = true;
  $('tb-title').textContent = '';
  $('gate').hidden = false;
  $('gate-sub').textContent = line;
  $('view-login').hidden = view !== 'login';
  $('view-error').hidden = view !== 'error';
  stopTimers();
}

function stopTimers() {
  for (const timer of [syncTimer, quotaTimer, updateTimer]) clearInterval(timer);
  syncTimer = null;
  quotaTimer = null;
  updateTimer = null;
}

function showShell() {
  $('gate').hidden = true;
  for (const id of ['shell', 'nav', 'tb-search', 'tb-state']) $(id).hidden = false;
  startTimers();
  loadSettings();
}

// Fixed periods: a tick does not wait for the previous call to answer. A window in the tray
// polls nothing (the tray icon is fed by the program itself) and reads everything at once
// when it is shown again.
function startTimers() {
  if (document.hidden) return;
  syncTimer ??= setInterval(pollSync, 1000);
  quotaTimer ??= setInterval(loadQuota, 60000);
  updateTimer ??= setInterval(() => callPage('pollUpdate'), 3000);
  pollSync();
  loadQuota();
  callPage('pollUpdate');
}

document.addEventListener('visibilitychange', () => {
  if ($('shell').hidden) return;
  if (document.hidden) stopTimers();
  else startTimers();
});

/* ---------- Frame: pages ---------- */

function go(name) {
  let target = PAGES.includes(name) ? name : 'overview';
  if (target === 'versions' && !verFile) target = 'overview';
  page = target;
  for (const other of PAGES) $(`page-${other}`).hidden = other !== target;
  for (const button of document.querySelectorAll('.nav-item[data-page]')) {
    button.classList.toggle('active', button.dataset.page === target);
  }
  if (target !== 'versions') remember('page', target);
  if (target === 'shares') callPage('loadShares');
  else if (target === 'trash') callPage('loadTrash');
  else if (target === 'conflicts') callPage('loadConflicts');
  else if (target === 'versions') callPage('loadVersions', verFile);
  else if (target === 'log') renderLog(lastLog);
  else if (target === 'about') callPage('loadAbout');
  else if (target === 'search') setTimeout(() => $('search-input').focus(), 30);
  else if (target === 'settings') {
    loadSettings();
    callPage('pollUpdate');
    loadDomains();
    loadAccounts();
  }
  $('shell').scrollTop = 0;
  const heading = $(`page-${target}`).querySelector('.page-head h1');
  $('tb-title').textContent = target === 'overview' ? t('Обзор') : heading?.textContent ?? '';
  // The search button keeps its place in the title bar but is not offered on the search page.
  $('tb-search').style.visibility = target === 'search' ? 'hidden' : '';
  if (target === 'settings') showSet(setGroup);
}

function showSet(id) {
  // The store build switches some groups off with an inline display of none (loadSettings).
  const buttons = [...document.querySelectorAll('.subnav-btn')];
  const candidates = buttons.filter((button) => button.style.display !== 'none');
  if (candidates.length === 0) return;
  const group = candidates.some((button) => button.dataset.go === id) ? id : candidates[0].dataset.go;
  setGroup = group;
  remember('setGroup', group);
  for (const button of buttons) button.classList.toggle('active', button.dataset.go === group);
  for (const button of buttons) {
    const element = $(button.dataset.go);
    if (element) element.hidden = button.dataset.go !== group;
  }
  $('shell').scrollTop = 0;
}

function openFile(name, file) {
  if (name === 'versions') verFile = file;
  else shareFile = file;
  go(name);
}

async function takeOpen() {
  let reply;
  try {
    reply = await invoke('take_open');
  } catch {
    return;
  }
  if (!reply) return;
  if (!reply.file) {
    alert(reply.error ? String(reply.error) : t('Файл не найден'));
    return;
  }
  openFile(reply.page, reply.file);
}

async function takeQr() {
  let request;
  try {
    request = await invoke('take_qr');
  } catch {
    return;
  }
  if (request) await showQr(request.url, request.name);
}

// What a control says when the script or the command behind it is not in this build.
function notAvailable() {
  return t('Эта возможность недоступна в этой версии');
}

// The dialog itself comes with qr.js; until that script is there the alert says so.
async function showQr(url, name) {
  if (typeof vtQr === 'undefined' || typeof vtQr?.show !== 'function') {
    alert(notAvailable());
    return;
  }
  try {
    await vtQr.show(url, name, t);
  } catch (error) {
    alertError(error);
  }
}

async function logout() {
  if (!confirm(t('Выйти из аккаунта? Папка отключится от Проводника, файлы в ней останутся.'))) return;
  await invoke('sign_out').catch(() => {});
  refresh();
}

/* ---------- Frame: wiring ---------- */

function wireWindow() {
  const win = bridge?.window?.getCurrentWindow?.();
  if (win) {
    // A refused window operation changes nothing on screen, so there is nothing to tell.
    const ignore = () => {};
    $('tb-min').addEventListener('click', () => win.minimize().catch(ignore));
    $('tb-max').addEventListener('click', () => win.toggleMaximize().catch(ignore));
    $('tb-close').addEventListener('click', () => win.close().catch(ignore));
    // Files dropped on the window go to the send window, whether the gate or the frame is shown.
    win.onDragDrop((event) => {
      const drop = event?.payload;
      if (drop?.type !== 'drop' || !Array.isArray(drop.paths) || drop.paths.length === 0) return;
      const paths = [...drop.paths];
      setTimeout(() => invoke('send_add', { paths }).catch(alertError), 50);
    }).catch(ignore);
  }
  listen('account-changed', () => {
    if (!$('shell').hidden || !$('gate').hidden) refresh();
  });
  listen('navigate', (payload) => {
    if (!$('shell').hidden) go(payload ? String(payload) : 'overview');
  });
  listen('open-file', () => {
    if (!$('shell').hidden) takeOpen();
  });
  listen('show-qr', () => takeQr());
}

function wireFrame() {
  for (const button of document.querySelectorAll('.nav-item[data-page]')) {
    button.addEventListener('click', () => go(button.dataset.page));
  }
  for (const button of document.querySelectorAll('.subnav-btn')) {
    button.addEventListener('click', () => showSet(button.dataset.go));
  }
  for (const link of document.querySelectorAll('[data-goto]')) {
    link.addEventListener('click', () => go(link.dataset.goto));
  }
  document.addEventListener('click', (event) => {
    const target = event.target instanceof Element ? event.target.closest('[data-url]') : null;
    if (!target) return;
    invoke('open_url', { url: target.dataset.url }).catch(alertError);
  });
  // By the physical key: with a Cyrillic layout the key of K reports "л".
  document.addEventListener('keydown', (event) => {
    if (event.ctrlKey && !event.altKey && !event.shiftKey && event.code === 'KeyK' && !$('shell').hidden) {
      event.preventDefault();
      go('search');
    }
  });
  $('tb-search').addEventListener('click', () => go('search'));
  $('rail-me').addEventListener('click', () => {
    go('settings');
    showSet('set-account');
  });
  $('retry').addEventListener('click', () => refresh());
  $('logout').addEventListener('click', logout);
  $('logout2').addEventListener('click', async () => {
    await invoke('sign_out').catch(() => {});
    refresh();
  });
}

// The page scripts after this one wire their own controls as they load; the start waits until
// all of them have.
document.addEventListener('DOMContentLoaded', () => {
  wireWindow();
  wireFrame();
  loadI18n().then(refresh);
});
