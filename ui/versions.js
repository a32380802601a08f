'use strict';
// Versions page of the main window: the earlier versions the service keeps of the one file
// handed over by openFile (verFile, app.js). A version can be saved as a file of its own or put
// back in place of the current one; the sync engine then brings the folder's copy up to date.

function versionSource(source) {
  if (source === 'restore') return t('до восстановления другой версии');
  if (source === 'editor') return t('до правки в редакторе панели');
  return t('до перезаписи');
}

function twoDigits(n) {
  return String(n).padStart(2, '0');
}

// The name offered in the save dialog: the file's own name with the version's local time
// before the extension, so that saved versions sort by time beside each other. A name that
// starts with its only dot (".env") has no extension.
function versionFileName(created) {
  const name = String(verFile?.name ?? '');
  const base = name.slice(Math.max(name.lastIndexOf('/'), name.lastIndexOf('\\')) + 1) || 'file';
  const date = new Date(created);
  const stamp = Number.isNaN(date.getTime())
    ? ''
    : `${date.getFullYear()}-${twoDigits(date.getMonth() + 1)}-${twoDigits(date.getDate())} ${twoDigits(date.getHours())}-${twoDigits(date.getMinutes())}`;
  const dot = base.lastIndexOf('.');
  if (dot > 0) return `${base.slice(0, dot)} (${stamp})${base.slice(dot)}`;
  return `${base} (${stamp})`;
}

async function loadVersions() {
  if (!verFile) return;
  $('ver-name').textContent = String(verFile.name ?? '');
  $('ver-url').textContent = String(verFile.link ?? '');
  let reply;
  try {
    reply = await invoke('file_versions', { url: verFile.url });
  } catch (error) {
    $('ver-hint').textContent = errorText(error);
    $('ver-list').replaceChildren();
    $('ver-empty').hidden = true;
    return;
  }
  const days = Number(reply?.days) || 0;
  $('ver-hint').textContent = t('Сервер хранит до {count} прежних версий файла, каждую — {days}.', {
    count: num(reply?.keep),
    days: `${num(days)} ${plural(days, 'день|дня|дней')}`,
  });
  const versions = Array.isArray(reply?.versions) ? reply.versions : [];
  $('ver-empty').hidden = versions.length > 0;
  $('ver-list').replaceChildren(...versions.map(versionRow));
}

function versionRow(v) {
  // A row acts on the file it was built for, even if another file is handed over meanwhile.
  const url = verFile.url;
  const row = el('li', 'recent');
  const main = el('div', 'recent-main');
  const tags = el('div', 'tags');
  tag(tags, versionSource(v?.source));
  if (v?.expires_at) tag(tags, t('хранится до {date}', { date: when(v.expires_at) }));
  main.append(el('span', 'recent-name', v?.created_at ? when(v.created_at) : ''), tags);

  const save = iconButton('i-download', t('Сохранить копию…'), async () => {
    save.disabled = true;
    try {
      const saved = await invoke('save_version', { id: v.id, name: versionFileName(v.created_at) });
      if (saved !== null && saved !== undefined) $('ver-msg').textContent = t('Сохранено: {path}', { path: String(saved) });
    } catch (error) {
      alertError(error);
    } finally {
      save.disabled = false;
    }
  });
  const restore = el('button', 'btn ghost', t('Восстановить'));
  restore.type = 'button';
  restore.addEventListener('click', async () => {
    if (!confirm(t('Вернуть эту версию? Текущая версия файла тоже сохранится в списке версий.'))) return;
    restore.disabled = true;
    try {
      await invoke('restore_version', { url, id: v.id });
      $('ver-msg').textContent = t('Версия восстановлена. Файл в папке обновится в течение нескольких секунд.');
    } catch (error) {
      alertError(error);
    }
    loadVersions();
  });
  row.append(main, el('span', 'recent-meta', size(v?.size)), save, restore);
  return row;
}

function wireVersions() {
  $('ver-refresh').addEventListener('click', () => {
    $('ver-msg').textContent = '';
    loadVersions();
  });
}

wireVersions();
