'use strict';
// Search, recent uploads and log pages of the main window. The recent page is filled by
// renderRecent (overview.js) with the rows built here; the log page reads the last snapshot's log.

const SEARCH_HINT = 'Ищет по всем файлам CDN, которые видны в папке синхронизации. Можно ввести несколько слов, например «img png».';

let searchTimer = null;
let logFilter = 'all';

/* ---------- Search ---------- */

async function runSearch() {
  const query = $('search-input').value.trim();
  if (!query) {
    $('search-card').hidden = true;
    $('search-hint').textContent = t(SEARCH_HINT);
    return;
  }
  let results;
  try {
    results = await invoke('search_files', { query });
  } catch {
    results = [];
  }
  if (!Array.isArray(results)) results = [];
  $('search-card').hidden = results.length === 0;
  let hint = t('Ничего не найдено');
  if (results.length >= 200) hint = t('Показаны первые 200 файлов, уточните запрос');
  else if (results.length > 0) hint = t('Найдено: {files}', { files: files(results.length) });
  $('search-hint').textContent = hint;
  $('search-list').replaceChildren(...results.map((r) => fileRow(r, size(r?.size))));
}

/* ---------- File rows ---------- */

// One row of a search result or a recent upload with its link actions. Names, addresses and
// paths come from the service and the file system and go in as text.
function fileRow(r, extra) {
  const name = String(r?.name ?? '');
  const url = String(r?.url ?? '');
  const path = String(r?.path ?? '');
  const row = el('div', 'recent');
  const main = el('div', 'recent-main');
  const nameLine = el('span', 'recent-name', name);
  if (r?.updated === true) tag(nameLine, t('обновлён'));
  main.append(nameLine, el('span', 'recent-url', url));
  row.append(
    main,
    el('span', 'recent-meta', extra),
    copyButton('i-copy', t('Копировать ссылку'), 'copy_text', { text: url }),
    copyButton('i-timer', t('Копировать временную ссылку'), 'copy_signed', { url }),
    iconButton('i-share', t('Поделиться'), () => openFile('shares', { name, url: cdnUrl(url), link: url, path })),
    iconButton('i-qr', t('QR-код'), () => showQr(url, name)),
    iconButton('i-external', t('Открыть в браузере'), () => invoke('open_url', { url }).catch(alertError)),
  );
  if (path) row.append(iconButton('i-folder', t('Показать в папке'), () => invoke('reveal', { path }).catch(alertError)));
  return row;
}

/* ---------- Log ---------- */

let logKey;  // the filter and the lines on show

// Rebuilds the rows only when the lines or the filter changed, so that a selection in them stays.
function renderLog(lines) {
  const key = `${logFilter}\n${JSON.stringify(lines)}`;
  if (key === logKey) return;
  logKey = key;
  const important = logFilter === 'important';
  const shown = important ? lines.filter((line) => line?.level === 'warn' || line?.level === 'error') : lines;
  $('log-empty').hidden = shown.length > 0;
  $('log-empty').textContent = lines.length > 0 ? t('Предупреждений и ошибок нет.') : t('Пока ничего не произошло.');
  $('log-list').replaceChildren(...shown.map((line) => {
    const item = el('div');
    // The level names a colour class; set through the class list, it never becomes markup.
    item.append(el('time', '', line?.time ?? ''), el('span', String(line?.level ?? ''), line?.text ?? ''));
    return item;
  }));
}

// The web view's own clipboard first. WebKitGTK may refuse it on the program's own scheme; the
// program's clipboard then does the copy, and only a refusal of both reads "Не удалось".
async function copyLog() {
  const text = [...lastLog].reverse().map((line) => `${line?.time ?? ''}  ${line?.text ?? ''}`).join('\n');
  let copied = true;
  try {
    await navigator.clipboard.writeText(text);
  } catch {
    copied = await invoke('copy_text', { text }).then(() => true, () => false);
  }
  const label = $('log-copy').lastChild;
  label.textContent = copied ? t('Скопировано') : t('Не удалось');
  setTimeout(() => { label.textContent = t('Скопировать'); }, 1500);
}

async function clearLog() {
  await invoke('clear_log').catch(() => {});
  lastLog = [];
  renderLog(lastLog);
}

function wireLists() {
  $('search-input').addEventListener('input', () => {
    clearTimeout(searchTimer);
    searchTimer = setTimeout(runSearch, 200);
  });
  $('upload-open').addEventListener('click', () => invoke('upload_files').catch(alertError));
  for (const button of document.querySelectorAll('#page-log .seg-btn')) {
    button.addEventListener('click', () => {
      logFilter = button.dataset.filter;
      for (const other of document.querySelectorAll('#page-log .seg-btn')) other.classList.toggle('active', other === button);
      renderLog(lastLog);
    });
  }
  $('log-copy').addEventListener('click', copyLog);
  $('log-clear').addEventListener('click', clearLog);
}

wireLists();
