'use strict';
// Settings page of the main window: the loader that fills every group from app_info, and the
// sync, domains, upload, auto-pause and photo groups. Each control sends its own command the
// moment it changes; there is no page-wide save. The other four groups are settings-more.js.

const ROUTE_NOTES = {
  direct: 'Сейчас файлы загружаются напрямую.',
  fallback: 'Прямой адрес сейчас недоступен, файлы идут через Cloudflare.',
};
const ROUTE_OTHER = 'Сейчас файлы загружаются через Cloudflare.';

function fillHours() {
  for (const id of ['sched-from', 'sched-to']) {
    for (let hour = 0; hour < 24; hour += 1) {
      const option = el('option', '', `${String(hour).padStart(2, '0')}:00`);
      option.value = String(hour);
      $(id).append(option);
    }
  }
}

// A value that matches none of the options leaves the list without a chosen one.
function setSelect(id, value, fallback) {
  const v = value ?? fallback;
  $(id).value = v === undefined ? '' : String(v);
}

// Text fields keep what the user is typing when a reload comes in. A list is never being typed
// into: it shows the stored value even while it holds the focus (after a refused choice).
function setUnlessFocused(id, value) {
  if (document.activeElement !== $(id) || $(id).tagName === 'SELECT') $(id).value = value;
}

function scheduleNote(on, active) {
  if (!on) return '';
  return active ? t('Сейчас действует расписание.') : t('Сейчас действуют обычные ограничения.');
}

async function loadSettings() {
  let info;
  try {
    info = await invoke('app_info');
  } catch {
    return;
  }
  if (!info || typeof info !== 'object') return;
  // The about page's version pill comes with that page.
  const about = $('about-version');
  if (about) about.textContent = t('версия {version}', { version: info.version ?? '' });
  if (info.store === true) {
    for (const element of document.querySelectorAll('[data-nostore]')) element.style.display = 'none';
  }
  // A reload after a refused change keeps the page where the user is, with the error line in view.
  if (page === 'settings') {
    const top = $('shell').scrollTop;
    showSet(setGroup);
    $('shell').scrollTop = top;
  }

  $('set-autostart').checked = info.autostart === true;
  $('set-autoupdate').checked = info.auto_update === true;
  $('set-notify').checked = info.notifications === true;
  $('notify-test').disabled = info.notifications !== true;
  $('set-copyafter').checked = info.copy_after_upload === true;
  setSelect('set-guard', info.delete_guard, 20);
  setSelect('set-limit', info.upload_limit_kbps, 0);
  setSelect('set-dlimit', info.download_limit_kbps, 0);
  setSelect('set-ttl', info.signed_ttl, 604800);
  setSelect('set-free', info.free_after_days, 0);
  $('sched-on').checked = info.schedule_on === true;
  $('sched-box').hidden = info.schedule_on !== true;
  setSelect('sched-from', info.schedule_from, 9);
  setSelect('sched-to', info.schedule_to, 23);
  setSelect('sched-up', info.schedule_upload_kbps, 1024);
  setSelect('sched-down', info.schedule_download_kbps, 2048);
  $('sched-now').textContent = scheduleNote(info.schedule_on === true, info.schedule_active === true);
  const shotKey = String(info.shot_hotkey ?? '');
  setUnlessFocused('shot-key', shotKey);
  if (shotKey) $('q-shot-key').textContent = shotKey;
  shotDomain = String(info.shot_domain ?? '');
  setUnlessFocused('shot-sub', String(info.shot_subfolder ?? ''));
  $('shot-quick').checked = info.shot_quick === true;
  $('strip-meta').checked = info.strip_meta !== false;
  $('pause-metered').checked = info.pause_metered !== false;
  $('direct-upload').checked = info.direct_upload !== false;
  $('route-note').textContent = t(ROUTE_NOTES[info.upload_route] ?? ROUTE_OTHER);
  $('pause-battery').checked = info.pause_battery === true;
  setUnlessFocused('clip-key', String(info.clip_hotkey ?? ''));
  setUnlessFocused('clip-sub', String(info.clip_sub ?? ''));
  setUnlessFocused('set-exclude', Array.isArray(info.exclude) ? info.exclude.map(String).join('\n') : '');
  const folder = String(info.sync_folder ?? '');
  $('folder').textContent = folder;
  $('hero-folder').textContent = folder;
  setPausedUi(info.paused === true);
  clipPath();
  loadShotDomains();
}

/* ---------- Sync group ---------- */

// A select that sends its number; a refusal puts the stored value back.
function wireNumberSetter(id, command, name) {
  $(id).addEventListener('change', () => {
    invoke(command, { [name]: Number($(id).value) }).catch(() => loadSettings());
  });
}

// A switch that sends its state and flips back, without a message, when refused.
function wireSwitch(id, command, name) {
  $(id).addEventListener('change', async () => {
    const wanted = $(id).checked;
    try {
      await invoke(command, { [name]: wanted });
    } catch {
      $(id).checked = !wanted;
    }
  });
}

async function saveExclude() {
  $('exclude-save').disabled = true;
  try {
    const saved = await invoke('set_exclude', { patterns: $('set-exclude').value.split(/\r?\n/) });
    $('set-exclude').value = Array.isArray(saved) ? saved.map(String).join('\n') : '';
    $('exclude-msg').textContent = t('Сохранено');
  } catch (error) {
    $('exclude-msg').textContent = errorText(error);
  }
  $('exclude-save').disabled = false;
}

async function saveSchedule() {
  const on = $('sched-on').checked;
  $('sched-box').hidden = !on;
  try {
    const active = await invoke('set_schedule', {
      on,
      from: Number($('sched-from').value),
      to: Number($('sched-to').value),
      uploadKbps: Number($('sched-up').value),
      downloadKbps: Number($('sched-down').value),
    });
    $('sched-now').textContent = scheduleNote(on, active === true);
  } catch {
    loadSettings();
  }
}

async function changeFolder() {
  $('folder-error').hidden = true;
  let path;
  try {
    path = await invoke('pick_folder');
  } catch (error) {
    showError('folder-error', error);
    return;
  }
  if (path === null || path === undefined) return;
  if (!confirm(t('Перенести папку синхронизации в «{path}»? Файлы снова появятся в новой папке. Из старой будут убраны нескачанные файлы, скачанные останутся на месте.', { path }))) return;
  $('change-folder').disabled = true;
  try {
    const moved = await invoke('set_sync_folder', { folder: path });
    const folder = String(moved?.folder ?? '');
    $('folder').textContent = folder;
    $('hero-folder').textContent = folder;
    const kept = Number(moved?.kept) || 0;
    const localOnly = Number(moved?.local_only) || 0;
    if (kept > 0) {
      let text = t('Папка перенесена. В старой папке остались скачанные файлы: {count}, их можно удалить вручную.', { count: kept });
      // Files that were never uploaded, or changed after their upload, have no other copy.
      if (localOnly > 0) text += `\n${t('Из них нет на CDN или не загружены последние изменения: {count}. Это единственные копии, не удаляйте их.', { count: localOnly })}`;
      alert(text);
    }
  } catch (error) {
    showError('folder-error', error);
  }
  $('change-folder').disabled = false;
  pollSync();
}

/* ---------- Domains group ---------- */

async function loadDomains() {
  let domains;
  try {
    domains = await invoke('sync_domains');
  } catch {
    domains = [];
  }
  if (!Array.isArray(domains)) domains = [];
  $('domain-empty').hidden = domains.length > 0;
  $('domain-list').replaceChildren(...domains.map((entry) => {
    const name = String(entry?.name ?? '');
    const row = el('label', 'domain-row');
    const label = el('span', '', name);
    label.translate = false;
    const toggle = el('input', 'switch');
    toggle.type = 'checkbox';
    toggle.checked = entry?.hidden !== true;
    toggle.addEventListener('change', () => changeDomain(name, toggle));
    row.append(label, toggle);
    return row;
  }));
}

async function changeDomain(domain, toggle) {
  const hidden = !toggle.checked;
  if (hidden && !confirm(t('Скрыть домен {domain} из папки? Его файлы останутся на CDN, а в папке будут убраны.', { domain }))) {
    toggle.checked = true;
    return;
  }
  toggle.disabled = true;
  try {
    await invoke('set_domain_hidden', { domain, hidden });
  } catch (error) {
    toggle.checked = hidden;
    alertError(error);
  }
  toggle.disabled = false;
}

/* ---------- Upload, auto-pause and photo groups ---------- */

// A switch whose refusal is told in an alert; the reload shows the stored state again.
async function sendAndReload(command, args) {
  try {
    await invoke(command, args);
    return true;
  } catch (error) {
    alertError(error);
    loadSettings();
    return false;
  }
}

async function saveAutoPause() {
  const done = await sendAndReload('set_auto_pause_settings', { metered: $('pause-metered').checked, battery: $('pause-battery').checked });
  // The native re-check of the automatic pause runs on its own; the status after it shows it.
  if (done) setTimeout(refresh, 800);
}

function wireSettings() {
  fillHours();
  $('open-folder2').addEventListener('click', openFolder);
  $('change-folder').addEventListener('click', changeFolder);
  wireSwitch('set-copyafter', 'set_copy_after', 'enabled');
  $('exclude-save').addEventListener('click', saveExclude);
  wireNumberSetter('set-limit', 'set_upload_limit', 'kbps');
  wireNumberSetter('set-free', 'set_free_after', 'days');
  wireNumberSetter('set-dlimit', 'set_download_limit', 'kbps');
  wireNumberSetter('set-ttl', 'set_signed_ttl', 'seconds');
  wireNumberSetter('set-guard', 'set_delete_guard', 'limit');
  for (const id of ['sched-on', 'sched-from', 'sched-to', 'sched-up', 'sched-down']) $(id).addEventListener('change', saveSchedule);
  $('set-paused').addEventListener('change', () => togglePause($('set-paused').checked));
  $('direct-upload').addEventListener('change', async () => {
    if (await sendAndReload('set_direct_upload', { on: $('direct-upload').checked })) loadSettings();
  });
  $('pause-metered').addEventListener('change', saveAutoPause);
  $('pause-battery').addEventListener('change', saveAutoPause);
  $('strip-meta').addEventListener('change', () => sendAndReload('set_strip_meta', { on: $('strip-meta').checked }));
}

wireSettings();
