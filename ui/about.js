'use strict';
// The about page, the update notice (banner, rail dot and the settings rows of "Обновления"),
// the install button and the licence dialog.

let aboutText = '';

async function loadAbout() {
  loadSettings();
  let info;
  try {
    info = await invoke('about_info');
  } catch {
    return;
  }
  if (!info || typeof info !== 'object') return;
  $('ab-version').textContent = info.version ?? '—';
  $('ab-server').textContent = info.server ?? '—';
  $('ab-api').textContent = info.api_version ? info.api_version : t('нет связи');
  $('ab-shell').textContent = info.shell ?? '—';
  $('ab-webview').textContent = info.webview || '—';
  $('ab-arch').textContent = info.arch ?? '—';
  $('about-version').textContent = t('версия {version}', { version: info.version ?? '' });
  aboutText = [
    `Varnotek CDN ${info.version ?? ''}`,
    `API: ${info.server ?? ''} (${info.api_version || '—'})`,
    `webshell ${info.shell ?? ''}, WebKitGTK ${info.webview || '—'}, ${info.arch ?? ''}`,
  ].join('\n');
}

// The web clipboard, or the program's own where the web view refuses it.
async function copyAboutText() {
  const label = $('about-copy').querySelector('span');
  let copied = true;
  try {
    if (!navigator.clipboard) throw new Error('no clipboard');
    await navigator.clipboard.writeText(aboutText);
  } catch {
    copied = await invoke('copy_text', { text: aboutText }).then(() => true, () => false);
  }
  label.textContent = copied ? t('Скопировано') : t('Не удалось');
  setTimeout(() => { label.textContent = t('Скопировать сведения'); }, 1500);
}

function renderUpdate(u) {
  if (!u || typeof u !== 'object') return;
  const has = typeof u.available === 'string' && u.available !== '';
  const installing = u.installing === true;
  $('nav-update').hidden = !has;
  $('update-banner').hidden = !has;
  $('upd-install').hidden = !(has && !installing);
  $('upd-check').disabled = installing;
  $('update-banner-btn').disabled = installing;
  if (has) {
    $('update-banner-title').textContent = installing
      ? t('Устанавливаю версию {version}…', { version: u.available })
      : t('Доступна версия {version}', { version: u.available });
    $('upd-title').textContent = t('Доступна версия {version}', { version: u.available });
  } else {
    $('upd-title').textContent = t('Версия {version}', { version: u.current ?? '' });
  }
  const parts = [];
  if (has) parts.push(t('сейчас установлена {version}', { version: u.current ?? '' }));
  if (has && u.date) parts.push(t('выпущена {date}', { date: u.date }));
  if (!has && u.checked) parts.push(t('новых версий нет, проверено {time}', { time: u.checked }));
  if (!has && !u.checked) parts.push(t('ещё не проверялось'));
  $('upd-sub').textContent = parts.join(', ');

  const notes = $('upd-notes');
  notes.hidden = !(has && u.notes);
  notes.textContent = u.notes ?? '';

  const bar = $('upd-bar');
  bar.hidden = !installing;
  if (installing) {
    const total = Number(u.total) || 0;
    const done = Number(u.done) || 0;
    if (total > 0) {
      bar.classList.remove('indeterminate');
      bar.firstElementChild.style.width = `${Math.min(100, (done / total) * 100)}%`;
      $('upd-sub').textContent = t('Скачано {done} из {total}', { done: size(done), total: size(total) });
    } else {
      bar.classList.add('indeterminate');
      $('upd-sub').textContent = t('Скачиваю обновление…');
    }
  }
  const error = $('upd-error');
  error.hidden = !u.error;
  error.textContent = u.error ?? '';
  $('upd-extra').hidden = bar.hidden && notes.hidden && error.hidden;
}

let polledUpdate;  // the record the last poll showed, as JSON

// The record seldom changes between polls: showing it again would still make the web view
// repaint the settings rows every three seconds.
async function pollUpdate() {
  try {
    const record = await invoke('update_status');
    const key = JSON.stringify(record);
    if (key === polledUpdate) return;
    polledUpdate = key;
    renderUpdate(record);
  } catch {
    /* the next poll tries again */
  }
}

function showUpdateError(error) {
  polledUpdate = undefined;  // the next poll shows the record again, as it did before the error
  $('upd-error').textContent = String(error);
  $('upd-error').hidden = false;
  $('upd-extra').hidden = false;
}

async function checkUpdate() {
  const button = $('upd-check');
  button.disabled = true;
  $('upd-sub').textContent = t('Проверяю…');
  polledUpdate = undefined;
  try {
    renderUpdate(await invoke('check_update'));
  } catch (error) {
    showUpdateError(error);
  } finally {
    button.disabled = false;
  }
}

async function installUpdate() {
  $('upd-install').disabled = true;
  try {
    await invoke('install_update');
  } catch (error) {
    showUpdateError(error);
  } finally {
    $('upd-install').disabled = false;
    pollUpdate();
  }
}

async function openEula() {
  const text = $('eula-text');
  try {
    text.textContent = await invoke('eula_text', { lang });
  } catch (error) {
    text.textContent = String(error);
  }
  $('eula').hidden = false;
  text.scrollTop = 0;
  $('eula-close').focus();
}

function closeEula() {
  $('eula').hidden = true;
}

(function wireAbout() {
  $('about-copy').addEventListener('click', copyAboutText);
  $('about-updates').addEventListener('click', () => {
    go('settings');
    showSet('set-updates');
    $('upd-check').click();
  });
  $('upd-check').addEventListener('click', checkUpdate);
  $('upd-install').addEventListener('click', installUpdate);
  $('update-banner-btn').addEventListener('click', installUpdate);
  $('eula-open').addEventListener('click', openEula);
  $('eula-close').addEventListener('click', closeEula);
  $('eula').addEventListener('click', (event) => {
    if (event.target === $('eula')) closeEula();
  });
  document.addEventListener('keydown', (event) => {
    if (event.key === 'Escape' && !$('eula').hidden) closeEula();
  });
})();
