'use strict';
// Settings page, second half: the screenshot and clipboard group, the application group, the
// automatic-update switch and the account group. loadSettings (settings.js) fills their
// controls; the account list is read each time the page opens.

let shotDomain = '';
let firstShotDomain = '';

/* ---------- Screenshots and clipboard ---------- */

function folderPart(id) {
  return $(id).value.trim().replace(/^\/+|\/+$/g, '');
}

function shotPath() {
  const domain = $('shot-domain').value || firstShotDomain || '…';
  const folder = folderPart('shot-sub');
  $('shot-path').textContent = `${document.body.dataset.cdnHost}/${domain}/img/${folder ? `${folder}/` : ''}`;
}

function clipPath() {
  const folder = folderPart('clip-sub');
  const sub = folder ? `${folder}/` : '';
  $('clip-path').textContent = `img/${sub} · docs/${sub}`;
}

async function loadShotDomains() {
  let domains;
  try {
    domains = await invoke('shot_domains');
  } catch {
    domains = [];
  }
  domains = Array.isArray(domains) ? domains.map(String) : [];
  const first = el('option', '', domains.length ? t('по умолчанию: {domain}', { domain: domains[0] }) : t('первый домен'));
  first.value = '';
  const names = [...domains];
  // A stored domain that is hidden or gone still shows as the choice.
  if (shotDomain && !names.includes(shotDomain)) names.push(shotDomain);
  const options = names.map((name) => {
    const option = el('option', '', name);
    option.value = name;
    return option;
  });
  $('shot-domain').replaceChildren(first, ...options);
  $('shot-domain').value = shotDomain;
  firstShotDomain = domains[0] ?? '';
  shotPath();
}

async function saveShot() {
  $('shot-error').hidden = true;
  const domain = $('shot-domain').value;
  try {
    await invoke('set_shot_settings', { hotkey: $('shot-key').value, domain, subfolder: $('shot-sub').value });
    shotDomain = domain;
    $('shot-msg').textContent = t('Сохранено');
  } catch (error) {
    showError('shot-error', error);
    loadSettings();
  }
  shotPath();
}

async function saveClip() {
  $('clip-error').hidden = true;
  try {
    await invoke('set_clip_settings', { hotkey: $('clip-key').value, subfolder: $('clip-sub').value });
    $('shot-msg').textContent = t('Сохранено');
  } catch (error) {
    showError('clip-error', error);
    loadSettings();
  }
  clipPath();
}

async function saveShotQuick() {
  try {
    await invoke('set_shot_quick', { on: $('shot-quick').checked });
    $('shot-msg').textContent = t('Сохранено');
  } catch (error) {
    alertError(error);
  }
}

/* ---------- Application ---------- */

async function changeLanguage() {
  const select = $('set-lang');
  select.disabled = true;
  try {
    await invoke('set_language', { language: select.value });
  } catch {
    select.disabled = false;
    return;
  }
  // The whole window starts again in the new language; the program has switched already.
  location.reload();
}

async function changeAutostart() {
  const toggle = $('set-autostart');
  const wanted = toggle.checked;
  toggle.disabled = true;
  $('autostart-error').hidden = true;
  try {
    toggle.checked = (await invoke('set_autostart', { enabled: wanted })) === true;
  } catch (error) {
    toggle.checked = !wanted;
    showError('autostart-error', error);
  }
  toggle.disabled = false;
}

async function changeNotifications() {
  const toggle = $('set-notify');
  const wanted = toggle.checked;
  try {
    await invoke('set_notifications', { enabled: wanted });
  } catch {
    toggle.checked = !wanted;
    return;
  }
  $('notify-test').disabled = !wanted;
  $('notify-msg').textContent = '';
}

async function testNotification() {
  try {
    await invoke('test_notification');
    $('notify-msg').textContent = t('Отправлено. Если ничего не появилось, проверьте «Параметры Windows» → «Уведомления».');
  } catch (error) {
    $('notify-msg').textContent = errorText(error);
  }
}

/* ---------- Accounts ---------- */

async function loadAccounts() {
  let accounts;
  try {
    accounts = await invoke('accounts_list');
  } catch {
    accounts = [];
  }
  const others = (Array.isArray(accounts) ? accounts : []).filter((entry) => entry && entry.active === false);
  $('acc-others').replaceChildren(...others.map(accountRow));
}

function accountRow(entry) {
  const id = String(entry.id ?? '');
  const name = String(entry.name ?? '');
  const folder = String(entry.folder ?? '');
  const text = el('span', 'item-text');
  const title = el('b', '', name || t('Аккаунт без входа'));
  if (entry.signed_in === false) title.append(el('span', 'acc-tag', t('нужен вход')));
  text.append(title, el('span', 'muted mono-inline', folder));
  const switchButton = el('button', 'btn ghost', t('Переключиться'));
  switchButton.type = 'button';
  switchButton.addEventListener('click', async () => {
    switchButton.disabled = true;
    try {
      await invoke('account_switch', { id });
    } catch (error) {
      alertError(error);
      switchButton.disabled = false;
      return;
    }
    refresh();
  });
  const remove = iconButton('i-trash', t('Убрать аккаунт'), async () => {
    if (!confirm(t('Убрать аккаунт «{name}» из приложения? Его папка останется на диске, вход в приложение для него завершится.', { name: name || folder }))) return;
    try {
      await invoke('account_remove', { id });
    } catch (error) {
      alertError(error);
      return;
    }
    loadAccounts();
  });
  const row = el('div', 'acc-row');
  row.append(text, switchButton, remove);
  return row;
}

async function addAccount() {
  if (!confirm(t('Добавить ещё один аккаунт? Текущий аккаунт остановится до обратного переключения, его папка останется на месте.'))) return;
  try {
    await invoke('account_add');
  } catch (error) {
    alertError(error);
    return;
  }
  refresh();
}

function wireSettingsMore() {
  $('shot-key').addEventListener('change', saveShot);
  $('shot-domain').addEventListener('change', saveShot);
  // "change" on a text field: it lost the focus after an edit, or Enter was pressed.
  $('shot-sub').addEventListener('change', saveShot);
  $('shot-sub').addEventListener('input', shotPath);
  $('shot-quick').addEventListener('change', saveShotQuick);
  $('shot-now').addEventListener('click', () => invoke('take_screenshot').catch(alertError));
  $('clip-key').addEventListener('change', saveClip);
  $('clip-sub').addEventListener('change', saveClip);
  $('clip-sub').addEventListener('input', clipPath);
  $('clip-now').addEventListener('click', () => invoke('upload_clipboard').catch(alertError));
  $('set-lang').addEventListener('change', changeLanguage);
  $('set-autostart').addEventListener('change', changeAutostart);
  $('set-notify').addEventListener('change', changeNotifications);
  $('notify-test').addEventListener('click', testNotification);
  wireSwitch('set-autoupdate', 'set_auto_update', 'enabled');
  $('acc-add').addEventListener('click', addAccount);
}

wireSettingsMore();
