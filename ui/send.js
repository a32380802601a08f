'use strict';
// Script of the send window. Like every page it carries its own copy of the few runtime pieces
// it needs; they behave as the main window's, except translateDom (see there).

/* ---------- Native bridge ---------- */

const bridge = window.vtShell ?? null;

function invoke(command, args) {
  if (!bridge) return Promise.reject(new Error('Нет связи с приложением'));
  return bridge.invoke(command, args ?? {});
}

function errorText(error) {
  return String(error);
}

/* ---------- Language and text helpers ---------- */

let lang = 'ru';
let dict = {};

function $(id) {
  return document.getElementById(id);
}

function lookup(text) {
  if (lang === 'ru' || !Object.hasOwn(dict, text)) return null;
  const entry = dict[text];
  return typeof entry === 'string' && entry !== '' ? entry : null;
}

// One pass over the template: an inserted value is never read as a placeholder again.
function t(text, vars) {
  const template = lookup(text) ?? text;
  if (!vars) return template;
  return template.replace(/\{([^{}]*)\}/g, (whole, name) => (Object.hasOwn(vars, name) ? String(vars[name]) : whole));
}

// This page's copy leaves the texts inside translate="no" alone (paths, domains, key
// combinations); attributes are translated wherever they are.
function translateDom(root) {
  if (lang === 'ru') return;
  const walker = document.createTreeWalker(root, NodeFilter.SHOW_TEXT, {
    acceptNode: (node) => (node.parentElement?.closest('[translate="no"]') ? NodeFilter.FILTER_REJECT : NodeFilter.FILTER_ACCEPT),
  });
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

/* ---------- Element builders ---------- */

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

/* ---------- Page state ---------- */

let files = [];
let busy = false;
let finished = false;
let subTouched = false;

const cdnHost = document.body.dataset.cdnHost || '';

function readyEntries() {
  return files.filter((f) => !f.bad && f.state !== 'ok');
}

function todoEntries() {
  return readyEntries().filter((f) => f.state !== 'error');
}

function alertError(error) {
  alert(errorText(error));
}

/* ---------- Link forms ---------- */

const PICTURE = /\.(jpe?g|jfif|png|apng|webp|avif|gif|svg|bmp|ico|jxl)$/i;

function nameOf(link) {
  const part = String(link).split('?')[0];
  const segment = part.slice(part.lastIndexOf('/') + 1);
  if (!segment) return String(link);
  try {
    return decodeURIComponent(segment);
  } catch {
    return segment;
  }
}

function htmlEscape(text) {
  return String(text).replace(/&/g, '&amp;').replace(/</g, '&lt;').replace(/>/g, '&gt;').replace(/"/g, '&quot;');
}

function markdownEscape(text) {
  return String(text).replace(/[\\[\]]/g, (c) => `\\${c}`);
}

function formatLink(link, name, format) {
  const picture = PICTURE.test(name);
  const dot = name.lastIndexOf('.');
  const stem = dot > 0 ? name.slice(0, dot) : name;
  switch (format) {
    case 'md': {
      // Readers end a destination at its first (or an unbalanced) ")".
      const target = String(link).replace(/\(/g, '%28').replace(/\)/g, '%29');
      return picture ? `![${markdownEscape(stem)}](${target})` : `[${markdownEscape(name)}](${target})`;
    }
    case 'html':
      return picture
        ? `<img src="${htmlEscape(link)}" alt="${htmlEscape(stem)}">`
        : `<a href="${htmlEscape(link)}">${htmlEscape(name)}</a>`;
    case 'bb':
      return picture ? `[img]${link}[/img]` : `[url=${link}]${name.replace(/\[/g, '(').replace(/\]/g, ')')}[/url]`;
    default:
      return link;
  }
}

function linkText(entry) {
  return formatLink(entry.url, nameOf(entry.url), $('format').value);
}

/* ---------- Rendering ---------- */

function two(n) {
  return String(n).padStart(2, '0');
}

function expiryText(date) {
  return `${two(date.getDate())}.${two(date.getMonth() + 1)} ${two(date.getHours())}:${two(date.getMinutes())}`;
}

function cleanSub(text) {
  return String(text).replace(/\s+/g, '').replace(/^\/+|\/+$/g, '');
}

function updatePreview() {
  const ready = readyEntries();
  const folders = new Set(ready.map((f) => f.folder));
  const folder = folders.size === 1 ? [...folders][0] : t('папка по типу файла');
  const sub = cleanSub($('sub').value);
  const domain = $('domain').value || '…';
  $('path').textContent = `${cdnHost}/${domain}/${folder}/${sub ? `${sub}/` : ''}`;
}

async function copyEntry(entry, button) {
  try {
    await invoke('copy_text', { text: linkText(entry) });
  } catch (error) {
    alertError(error);
    return;
  }
  button.replaceChildren(icon('i-check'));
  button.classList.add('done');
  setTimeout(() => {
    button.replaceChildren(icon('i-copy'));
    button.classList.remove('done');
  }, 1500);
}

async function showQr(entry) {
  try {
    await vtQr.show(entry.url, entry.name, t);
  } catch (error) {
    alertError(error);
  }
}

function fileRow(entry) {
  const row = el('div', 'recent');
  row.dataset.state = entry.bad ? 'bad' : entry.state ?? 'wait';
  const stateIcon = entry.state === 'busy' ? 'i-refresh' : entry.state === 'ok' ? 'i-check'
    : entry.state === 'error' || entry.bad ? 'i-alert' : 'i-files';
  const tile = el('span', 'file-ic');
  tile.append(icon(stateIcon));
  const main = el('div', 'recent-main');
  main.append(el('span', 'recent-name', entry.name));
  if (entry.url) {
    main.append(el('span', 'recent-url', entry.url));
    if (entry.expires) main.append(el('span', 'file-exp', t('удалится {date}', { date: entry.expires })));
  } else if (entry.error) {
    main.append(el('span', 'file-err', entry.error));
  } else {
    main.append(el('span', 'recent-url', `${entry.folder}/`));
  }
  row.append(tile, main, el('span', 'recent-meta', entry.bad ? '' : size(entry.size)));
  if (entry.url) {
    const copy = iconButton('i-copy', t('Копировать ссылку'));
    copy.addEventListener('click', () => copyEntry(entry, copy));
    row.append(copy, iconButton('i-qr', t('QR-код'), () => showQr(entry)),
      iconButton('i-external', t('Открыть в браузере'), () => invoke('open_url', { url: entry.url }).catch(alertError)));
  } else if (!entry.state && !busy) {
    row.append(iconButton('i-close', t('Убрать из списка'), () => {
      files = files.filter((f) => f !== entry);
      render();
    }));
  }
  return row;
}

function render() {
  const list = $('files');
  list.replaceChildren(...files.map(fileRow));
  list.hidden = files.length === 0;
  $('empty').hidden = files.length !== 0;

  const ready = readyEntries();
  const ok = files.filter((f) => f.state === 'ok').length;
  const failed = files.filter((f) => f.state === 'error').length;
  let summary = '';
  if (busy) {
    summary = t('Загружено {done} из {total}', { done: ok, total: files.filter((f) => !f.bad).length });
  } else if (finished) {
    summary = failed ? t('Загружено: {ok}, с ошибкой: {failed}', { ok, failed }) : t('Готово, ссылки скопированы');
  } else {
    const todo = todoEntries();
    if (todo.length) summary = t('Файлов: {count}, {size}', { count: todo.length, size: size(todo.reduce((n, f) => n + Number(f.size || 0), 0)) });
  }
  $('summary').textContent = summary;

  const go = $('go');
  go.disabled = busy || ready.length === 0 || !$('domain').value;
  go.hidden = finished && ready.length === 0;
  $('go-label').textContent = finished && failed ? t('Повторить') : t('Загрузить');
  $('done').hidden = !(finished && ready.length === 0);
  $('copy-all').hidden = !(ok >= 2 && !busy);
  $('pick').disabled = busy;
  $('pick').hidden = finished;
  $('opts').classList.toggle('locked', busy);
  updatePreview();
}

/* ---------- Taking files ---------- */

function merge(list) {
  if (finished && !busy) {
    files = files.filter((f) => f.state !== 'ok');
    finished = false;
  }
  for (const file of Array.isArray(list) ? list : []) {
    if (files.some((f) => f.path === file.path)) continue;
    files.push({ ...file, bad: Boolean(file.error), state: null, url: null, expires: null });
  }
  render();
}

async function take() {
  let request;
  try {
    request = await invoke('send_take');
  } catch {
    return;
  }
  const domains = Array.isArray(request?.domains) ? request.domains : [];
  const select = $('domain');
  if (select.options.length === 0 || select.options.length !== domains.length) {
    const keep = select.value || request?.domain || '';
    select.replaceChildren(...domains.map((name) => {
      const option = el('option', null, name);
      option.value = name;
      return option;
    }));
    select.value = domains.includes(keep) ? keep : request?.domain ?? '';
    if (select.options.length === 0) {
      $('error').textContent = t('Нет доменов: войдите в приложение и дождитесь синхронизации');
      $('error').hidden = false;
    }
  }
  if (!subTouched) $('sub').value = request?.sub ?? '';
  $('overwrite').checked = Boolean(request?.overwrite);
  $('webp').checked = Boolean(request?.webp);
  if (request?.format) $('format').value = request.format;
  $('strip-note').hidden = request?.strip !== true;
  merge(request?.files);
}

/* ---------- The run ---------- */

async function go() {
  const ready = readyEntries();
  if (!ready.length || busy) return;
  $('error').hidden = true;
  busy = true;
  finished = false;
  for (const entry of ready) {
    entry.state = null;
    entry.error = null;
  }
  render();
  const ttl = $('ttl').value;
  try {
    await invoke('send_run', {
      paths: ready.map((f) => f.path),
      domain: $('domain').value,
      sub: $('sub').value,
      overwrite: $('overwrite').checked,
      webp: $('webp').checked,
      ttl: ttl === '' ? null : Number(ttl),
      format: $('format').value,
    });
  } catch (error) {
    busy = false;
    $('error').textContent = errorText(error);
    $('error').hidden = false;
    render();
  }
}

function onProgress(payload) {
  const entry = files.find((f) => f.path === payload?.path);
  if (!entry) return;
  entry.state = payload.state;
  if (payload.url) {
    entry.url = payload.url;
    const ttl = $('ttl').value;
    if (ttl !== '') entry.expires = expiryText(new Date(Date.now() + Number(ttl) * 1000));
  }
  if (payload.error) entry.error = payload.error;
  render();
}

function onDone() {
  busy = false;
  finished = true;
  render();
}

async function copyAll() {
  const links = files.filter((f) => f.url).map(linkText);
  try {
    await invoke('copy_text', { text: links.join('\n') });
  } catch (error) {
    alertError(error);
    return;
  }
  // Until the next render.
  $('summary').textContent = t('Скопировано ссылок: {count}', { count: links.length });
}

/* ---------- Window ---------- */

function closeWindow() {
  bridge?.window.getCurrentWindow().close().catch(() => {});
}

function qrOpen() {
  return [...document.querySelectorAll('.qr-modal')].some((m) => !m.hidden);
}

async function onDrag(message) {
  const payload = message?.payload ?? {};
  const drop = $('drop');
  drop.classList.toggle('over', payload.type === 'enter' || payload.type === 'over');
  if (payload.type !== 'drop' || busy) return;
  const paths = Array.isArray(payload.paths) ? payload.paths : [];
  if (!paths.length) return;
  try {
    merge(await invoke('send_describe', { paths }));
  } catch (error) {
    alertError(error);
  }
}

function wire() {
  $('tb-close').addEventListener('click', closeWindow);
  $('done').addEventListener('click', closeWindow);
  $('go').addEventListener('click', go);
  $('copy-all').addEventListener('click', copyAll);
  $('pick').addEventListener('click', () => invoke('send_pick').catch(alertError));
  $('domain').addEventListener('change', render);
  $('sub').addEventListener('input', () => {
    subTouched = true;
    updatePreview();
  });
  document.addEventListener('keydown', (event) => {
    if (event.key !== 'Escape' || busy || qrOpen()) return;
    closeWindow();
  });
  document.addEventListener('contextmenu', (event) => {
    if (!event.target.closest('input, textarea')) event.preventDefault();
  });
  if (!bridge) return;
  bridge.listen('send-files', () => take());
  bridge.listen('send-progress', (event) => onProgress(event?.payload));
  bridge.listen('send-done', () => onDone());
  bridge.window.getCurrentWindow().onDragDrop(onDrag);
}

/* ---------- Start ---------- */

async function loadI18n() {
  try {
    const info = await invoke('i18n_info');
    lang = info?.lang || 'ru';
    dict = info?.dict && typeof info.dict === 'object' ? info.dict : {};
  } catch {
    lang = 'ru';
    dict = {};
  }
  document.documentElement.lang = lang;
  translateDom(document.body);
}

async function start() {
  await loadI18n();
  if (!$('files')) return;  // a page that carries only the runtime
  wire();
  render();
  await take();
}

start();
