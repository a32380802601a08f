'use strict';
// Trash and conflicts pages of the main window. The trash page lists the service's trash and
// filters the last list it read without asking again; the conflicts page lists the files changed
// on both sides and settles each one. Both rebuild their rows after every action, so a button
// disabled for its call is never enabled again by hand.

const TRASH_HINT = 'Файлы, удалённые на CDN. Восстановленный файл вернётся по прежнему адресу и снова появится в папке.';
const DAY_MS = 86_400_000;

let trashItems = [];

/* ---------- Trash ---------- */

async function loadTrash() {
  let reply = null;
  try {
    reply = await invoke('trash_items');
    $('trash-error').hidden = true;
  } catch (error) {
    showError('trash-error', error);
  }
  trashItems = Array.isArray(reply?.items) ? reply.items : [];
  $('trash-clear').disabled = trashItems.length === 0;
  const count = Number(reply?.count) || 0;
  if (reply && count !== 0) {
    const days = Number(reply.retention_days) || 0;
    $('trash-hint').textContent = t('В корзине {files}, {size}. Файлы хранятся {days}, потом удаляются навсегда. Восстановленный файл вернётся по прежнему адресу и снова появится в папке.', {
      files: files(count),
      size: size(reply.bytes),
      days: `${num(days)} ${plural(days, 'день|дня|дней')}`,
    });
  } else {
    $('trash-hint').textContent = t(TRASH_HINT);
  }
  renderTrash();
}

function trashPlace(r) {
  return `${r?.domain ?? ''}/${r?.folder ?? ''}/${r?.filename ?? ''}`;
}

function renderTrash() {
  const words = $('trash-filter').value.trim().toLowerCase().split(/\s+/).filter(Boolean);
  const shown = trashItems.filter((r) => {
    const place = trashPlace(r).toLowerCase();
    return words.every((word) => place.includes(word));
  });
  $('trash-empty').hidden = shown.length > 0;
  $('trash-empty').textContent = trashItems.length > 0 ? t('Ничего не найдено') : t('Корзина пуста.');
  $('trash-list').replaceChildren(...shown.map(trashRow));
}

// Whole days until the service purges the item, counting a started day as one; 0 once passed.
function daysLeft(purgeAt) {
  const left = Math.ceil((new Date(purgeAt).getTime() - Date.now()) / DAY_MS);
  return Number.isFinite(left) && left > 0 ? left : 0;
}

function trashRow(r) {
  const name = String(r?.filename ?? '');
  const row = el('li', 'recent');
  const main = el('div', 'recent-main');
  const tags = el('div', 'tags');
  if (r?.deleted_at) tag(tags, t('удалён {date}', { date: when(r.deleted_at) }));
  if (r?.purge_at) {
    const days = daysLeft(r.purge_at);
    tag(tags, t('удалится навсегда через {days}', { days: `${num(days)} ${plural(days, 'день|дня|дней')}` }), days <= 3 ? 'bad' : '');
  }
  main.append(el('span', 'recent-name', name), el('span', 'recent-url', trashPlace(r)), tags);

  const restore = el('button', 'btn ghost', t('Восстановить'));
  restore.type = 'button';
  restore.addEventListener('click', async () => {
    restore.disabled = true;
    try {
      const reply = await invoke('trash_restore', { ids: [r.id] });
      const failed = Array.isArray(reply?.failed) ? reply.failed[0] : undefined;
      if (failed !== undefined) alert(failed?.error ? String(failed.error) : t('Не удалось восстановить'));
    } catch (error) {
      alertError(error);
    }
    loadTrash();
  });
  const purge = iconButton('i-trash', t('Удалить навсегда'), async () => {
    if (!confirm(t('Удалить «{name}» навсегда? Восстановить его будет нельзя.', { name }))) return;
    purge.disabled = true;
    await invoke('trash_purge', { ids: [r.id], all: false }).catch(alertError);
    loadTrash();
  });
  row.append(main, el('span', 'recent-meta', size(r?.size)), restore, purge);
  return row;
}

async function clearTrash() {
  if (!confirm(t('Удалить навсегда все файлы из корзины CDN? Восстановить их будет нельзя.'))) return;
  $('trash-clear').disabled = true;
  await invoke('trash_purge', { ids: [], all: true }).catch(alertError);
  loadTrash();
}

/* ---------- Conflicts ---------- */

// A rejection counts as no conflicts: the overview's count and banner say what the engine knows.
async function loadConflicts() {
  let list;
  try {
    list = await invoke('conflicts_list');
  } catch {
    list = [];
  }
  if (!Array.isArray(list)) list = [];
  $('conflict-empty').hidden = list.length > 0;
  $('conflict-list').replaceChildren(...list.map(conflictRow));
}

function conflictRow(c) {
  const gone = c?.gone === true;
  const row = el('li', 'recent');
  const main = el('div', 'recent-main');
  const tags = el('div', 'tags');
  tag(tags, c?.time ?? '');
  if (gone) tag(tags, t('удалён или перенесён на сервере'), 'bad');
  tag(tags, t('ваша версия: {size}', { size: size(c?.mine_size) }));
  main.append(el('span', 'recent-name', c?.name ?? ''), el('span', 'recent-url', t('Ваша версия: {name}', { name: String(c?.copy_name ?? '') })), tags);

  const actions = [
    [gone ? t('Удалить мою') : t('Оставить с сервера'), 'btn ghost', 'server', t('Удалить копию с вашей версией? Она попадёт в корзину CDN, если уже успела загрузиться.')],
    [t('Оставить обе'), 'btn ghost', 'both', null],
    [t('Оставить мою'), 'btn primary', 'mine', gone ? null : t('Загрузить вашу версию поверх версии с сервера? Версия с сервера останется в «Версиях на CDN…».')],
  ];
  const buttons = actions.map(([label, cls, action, question]) => {
    const button = el('button', cls, label);
    button.type = 'button';
    button.addEventListener('click', async () => {
      if (question && !confirm(question)) return;
      for (const other of row.querySelectorAll('button')) other.disabled = true;
      await invoke('conflict_resolve', { id: c.id, action }).catch(alertError);
      loadConflicts();
      pollSync();
    });
    return button;
  });
  const reveal = iconButton('i-folder', t('Показать в папке'), () => invoke('reveal', { path: String(c?.copy ?? '') }).catch(alertError));
  row.append(main, reveal, ...buttons);
  return row;
}

function wireTrash() {
  $('trash-filter').addEventListener('input', renderTrash);
  $('trash-refresh').addEventListener('click', () => loadTrash());
  $('trash-clear').addEventListener('click', clearTrash);
}

wireTrash();
