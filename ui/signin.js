'use strict';
// Sign-in view of the main window's gate: the device code confirmed in the browser, the API-key
// form, and the way back to the previous account while a new one is being added.

let deviceTimer = null;
let deviceUrl = '';
let deviceInterval = 3;
// Counts device sign-ins on the page, so that a poll answering after its sign-in was cancelled
// or replaced does not act on the one that runs now.
let deviceRun = 0;

function deviceReset() {
  deviceRun += 1;
  clearTimeout(deviceTimer);
  deviceTimer = null;
  $('device-box').hidden = true;
  $('device-btn').hidden = false;
}

function deviceSchedule(run) {
  clearTimeout(deviceTimer);
  deviceTimer = setTimeout(() => deviceTick(run), deviceInterval * 1000);
}

async function deviceStart() {
  $('device-btn').disabled = true;
  $('device-error').hidden = true;
  $('login-notice').hidden = true;
  try {
    const reply = await invoke('device_login_start', { server: $('server').value });
    deviceReset();
    deviceUrl = String(reply?.url ?? '');
    deviceInterval = Number(reply?.interval) > 0 ? Number(reply.interval) : 3;
    $('device-code').textContent = String(reply?.user_code ?? '');
    $('device-status').textContent = t('Ждём подтверждения…');
    $('device-box').hidden = false;
    $('device-btn').hidden = true;
    deviceSchedule(deviceRun);
  } catch (error) {
    showError('device-error', error);
  }
  $('device-btn').disabled = false;
}

async function deviceTick(run) {
  deviceTimer = null;
  if ($('device-box').hidden || run !== deviceRun) return;
  let status;
  try {
    status = await invoke('device_login_poll');
  } catch {
    if (run !== deviceRun) return;
    $('device-status').textContent = t('Нет связи с сервером, пробую ещё раз…');
    deviceSchedule(run);
    return;
  }
  if (status === 'approved') {
    // The account is signed in whatever the page did meanwhile.
    deviceReset();
    refresh();
    return;
  }
  if (run !== deviceRun) return;
  if (status === 'pending') {
    $('device-status').textContent = t('Ждём подтверждения…');
    deviceSchedule(run);
  } else if (status === 'cancelled') {
    // Cancelled elsewhere: the code stays shown until the user presses "Отмена".
  } else if (status === 'denied') {
    deviceFail(t('Вход отклонён в кабинете.'));
  } else if (status === 'expired') {
    deviceFail(t('Код устарел. Нажмите «Войти через браузер», чтобы получить новый.'));
  } else {
    deviceFail(t('Этот код уже использован. Начните вход заново.'));
  }
}

function deviceFail(text) {
  deviceReset();
  invoke('device_login_cancel').catch(() => {});
  $('device-error').textContent = text;
  $('device-error').hidden = false;
}

function deviceCancel() {
  deviceReset();
  invoke('device_login_cancel').catch(() => {});
}

async function deviceCopy() {
  try {
    await invoke('copy_text', { text: $('device-code').textContent });
    $('device-status').textContent = t('Код скопирован');
  } catch (error) {
    alertError(error);
  }
}

async function signInWithKey(event) {
  event.preventDefault();
  $('login-btn').disabled = true;
  $('login-error').hidden = true;
  try {
    await invoke('sign_in', { server: $('server').value, key: $('key').value });
    $('key').value = '';
    refresh();
  } catch (error) {
    showError('login-error', error);
  }
  $('login-btn').disabled = false;
}

async function cancelAdding() {
  try {
    await invoke('account_cancel_add');
  } catch (error) {
    alertError(error);
    return;
  }
  refresh();
}

function wireSignIn() {
  $('device-btn').addEventListener('click', deviceStart);
  $('device-open').addEventListener('click', () => {
    if (deviceUrl) invoke('open_url', { url: deviceUrl }).catch(alertError);
  });
  $('device-copy').addEventListener('click', deviceCopy);
  $('device-cancel').addEventListener('click', deviceCancel);
  $('login-form').addEventListener('submit', signInWithKey);
  $('add-back').addEventListener('click', cancelAdding);
}

wireSignIn();
