'use strict';
// Shares page of the main window: every share link of the account, or the links of the one file
// handed over by openFile (shareFile, app.js) with a card that creates a new one. The service
// keeps the shares; the page reads them afresh on every entry and after every change.

async function loadShares() {
  const oneFile = shareFile !== null && shareFile !== undefined;
  $('share-new').hidden = !oneFile;
  $('share-all').hidden = !oneFile;
  $('shares-hint').hidden = oneFile;
  if (oneFile) {
    $('share-file-name').textContent = String(shareFile.name ?? '');
    $('share-file-url').textContent = String(shareFile.link ?? '');
  }
  let shares = [];
  try {
    const reply = await invoke('shares_list');
    shares = Array.isArray(reply?.shares) ? reply.shares : [];
    $('share-error').hidden = true;
  } catch (error) {
    showError('share-error', error);
  }
  // The service knows a file by its plain address, byte for byte: a link that differs only in
  // its escapes is another file's as far as the page can tell.
  if (oneFile) shares = shares.filter((s) => s?.file_url === shareFile.url);
  $('share-empty').hidden = shares.length > 0;
  $('share-empty').textContent = oneFile ? t('На этот файл ссылок пока нет.') : t('Ссылок пока нет.');
  $('share-list').replaceChildren(...shares.map(shareRow));
}

function shareTags(box, s) {
  if (s.name) tag(box, s.filename ?? '');
  if (!s.enabled) tag(box, t('выключена'), 'bad');
  if (s.has_password) tag(box, t('с паролем'), '', 'i-lock');
  if (s.expires_at) {
    if (new Date(s.expires_at).getTime() < Date.now()) tag(box, t('срок истёк'), 'bad');
    else tag(box, t('до {date}', { date: when(s.expires_at) }));
  }
  const max = Number(s.max_downloads) || 0;
  const done = Number(s.downloads) || 0;
  if (max) tag(box, t('скачиваний: {done} из {max}', { done: num(done), max: num(max) }), done >= max ? 'bad' : '');
  else tag(box, t('скачиваний: {count}', { count: num(done) }));
}

function shareRow(s) {
  const url = String(s?.url ?? '');
  const title = String(s?.name || s?.filename || '');
  const row = el('li', s?.enabled ? 'recent' : 'recent off');
  const main = el('div', 'recent-main');
  const tags = el('div', 'tags');
  shareTags(tags, s ?? {});
  main.append(el('span', 'recent-name', title), el('span', 'recent-url', url), tags);

  const power = iconButton('i-power', s?.enabled ? t('Выключить ссылку') : t('Включить ссылку'), async () => {
    power.disabled = true;
    await invoke('share_update', { id: s.id, patch: { enabled: !s.enabled } }).catch(alertError);
    loadShares();
  });
  const remove = iconButton('i-trash', t('Удалить ссылку'), async () => {
    if (!confirm(t('Удалить ссылку? Она сразу перестанет открываться, файл на CDN останется.'))) return;
    remove.disabled = true;
    await invoke('share_remove', { id: s.id }).catch(alertError);
    loadShares();
  });
  row.append(
    main,
    copyButton('i-copy', t('Копировать ссылку'), 'copy_text', { text: url }),
    iconButton('i-qr', t('QR-код'), () => showQr(url, title)),
    iconButton('i-external', t('Открыть в браузере'), () => invoke('open_url', { url }).catch(alertError)),
    power,
    remove,
  );
  return row;
}

// The checks come before anything is sent, in this order, and stop at the first that fails.
// An entry the number field cannot read arrives as empty text and counts as no limit.
function shareRequest() {
  const password = $('share-pass').value;
  const limit = $('share-max').value.trim();
  const ttl = $('share-ttl').value;
  const name = $('share-name').value.trim();
  if (password !== '' && [...password].length < 4) return { error: t('Пароль: не короче 4 символов') };
  const max = Number(limit);
  if (limit !== '' && !(max >= 1)) return { error: t('Лимит скачиваний: целое число от 1') };
  return {
    args: {
      url: shareFile.url,
      ttl: ttl === '' ? null : Number(ttl),
      password: password === '' ? null : password,
      maxDownloads: limit === '' ? null : Math.floor(max),
      name: name === '' ? null : name,
    },
  };
}

async function createShare() {
  if (!shareFile) return;
  const request = shareRequest();
  if (request.error) {
    $('share-msg').textContent = request.error;
    return;
  }
  const button = $('share-create');
  button.disabled = true;
  $('share-msg').textContent = '';
  try {
    const reply = await invoke('share_create', request.args);
    $('share-msg').textContent = t('Ссылка создана и скопирована: {url}', { url: String(reply?.share?.url ?? '') });
    $('share-pass').value = '';
    loadShares();
  } catch (error) {
    $('share-msg').textContent = errorText(error);
  } finally {
    button.disabled = false;
  }
}

function wireShares() {
  $('shares-refresh').addEventListener('click', () => loadShares());
  $('share-all').addEventListener('click', () => {
    shareFile = null;
    $('share-msg').textContent = '';
    loadShares();
  });
  $('share-create').addEventListener('click', createShare);
}

wireShares();
