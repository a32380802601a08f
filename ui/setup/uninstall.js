'use strict';
// The uninstaller page: asks what else goes, runs the removal, follows its stages and ends on
// a done or an error screen. It has its own small text table and talks to the uninstaller copy
// of the client through four commands and the event "un-progress".
(function () {
  const L = {
    ru: {
      title: 'Удаление Varnotek CDN',
      head: 'Удалить Varnotek CDN?',
      lead: 'Приложение будет удалено с компьютера. Файлы на CDN останутся нетронутыми.',
      folders: 'Удалить папку синхронизации',
      foldersMany: 'Удалить папки синхронизации',
      localOnly: 'Файлов, которых нет на CDN: {count}. Они будут удалены безвозвратно.',
      data: 'Удалить настройки и выйти из аккаунтов',
      dataHint: 'Вход приложения завершится и в «Сессиях» кабинета, сохранённые ключи будут удалены из Windows.',
      cancel: 'Отмена',
      remove: 'Удалить',
      removing: 'Удаляю Varnotek CDN',
      prepare: 'Подготовка…',
      stageRemove: 'Удаление приложения…',
      stageFolders: 'Удаление папок синхронизации…',
      stageData: 'Удаление настроек…',
      stageDone: 'Готово',
      doneTitle: 'Varnotek CDN удалён',
      doneText: 'Файлы на CDN остались на месте. Чтобы вернуть приложение, скачайте установщик с сайта.',
      doneFailed: 'Не все папки удалось удалить, удалите их вручную: {list}',
      close: 'Закрыть',
      errorTitle: 'Не удалось удалить',
      retry: 'Повторить',
      errUac: 'Удаление для всех пользователей требует прав администратора, а запрос был отклонён.',
      errTimeout: 'Удаление заняло слишком много времени. Закройте Varnotek CDN, если оно открыто, и повторите.',
      errOther: 'Ошибка: {text}',
      none: 'папка не найдена',
    },
    en: {
      title: 'Uninstall Varnotek CDN',
      head: 'Uninstall Varnotek CDN?',
      lead: 'The app will be removed from this computer. Files on the CDN stay untouched.',
      folders: 'Delete the sync folder',
      foldersMany: 'Delete the sync folders',
      localOnly: 'Files that are not on the CDN: {count}. They will be deleted permanently.',
      data: 'Delete settings and sign out of accounts',
      dataHint: 'The app sign-in also ends in the account “Sessions”, saved keys are removed from Windows.',
      cancel: 'Cancel',
      remove: 'Uninstall',
      removing: 'Uninstalling Varnotek CDN',
      prepare: 'Preparing…',
      stageRemove: 'Removing the app…',
      stageFolders: 'Deleting sync folders…',
      stageData: 'Deleting settings…',
      stageDone: 'Done',
      doneTitle: 'Varnotek CDN is uninstalled',
      doneText: 'Your files on the CDN are still there. To get the app back, download the installer from the website.',
      doneFailed: 'Some folders could not be deleted, delete them manually: {list}',
      close: 'Close',
      errorTitle: 'Uninstall failed',
      retry: 'Try again',
      errUac: 'Uninstalling for all users needs administrator rights, and the request was declined.',
      errTimeout: 'Uninstalling took too long. Close Varnotek CDN if it is open and try again.',
      errOther: 'Error: {text}',
      none: 'folder not found',
    },
    uk: {
      title: 'Видалення Varnotek CDN',
      head: 'Видалити Varnotek CDN?',
      lead: 'Застосунок буде видалено з комп’ютера. Файли на CDN залишаться недоторканими.',
      folders: 'Видалити папку синхронізації',
      foldersMany: 'Видалити папки синхронізації',
      localOnly: 'Файлів, яких немає на CDN: {count}. Їх буде видалено безповоротно.',
      data: 'Видалити налаштування й вийти з акаунтів',
      dataHint: 'Вхід застосунку завершиться й у «Сесіях» кабінету, збережені ключі буде видалено з Windows.',
      cancel: 'Скасувати',
      remove: 'Видалити',
      removing: 'Видаляю Varnotek CDN',
      prepare: 'Підготовка…',
      stageRemove: 'Видалення застосунку…',
      stageFolders: 'Видалення папок синхронізації…',
      stageData: 'Видалення налаштувань…',
      stageDone: 'Готово',
      doneTitle: 'Varnotek CDN видалено',
      doneText: 'Файли на CDN залишилися на місці. Щоб повернути застосунок, завантажте інсталятор із сайту.',
      doneFailed: 'Не всі папки вдалося видалити, видаліть їх вручну: {list}',
      close: 'Закрити',
      errorTitle: 'Не вдалося видалити',
      retry: 'Повторити',
      errUac: 'Видалення для всіх користувачів потребує прав адміністратора, а запит було відхилено.',
      errTimeout: 'Видалення тривало надто довго. Закрийте Varnotek CDN, якщо його відкрито, і повторіть.',
      errOther: 'Помилка: {text}',
      none: 'папку не знайдено',
    },
    be: {
      title: 'Выдаленне Varnotek CDN',
      head: 'Выдаліць Varnotek CDN?',
      lead: 'Праграма будзе выдалена з камп’ютара. Файлы на CDN застануцца некранутымі.',
      folders: 'Выдаліць папку сінхранізацыі',
      foldersMany: 'Выдаліць папкі сінхранізацыі',
      localOnly: 'Файлаў, якіх няма на CDN: {count}. Яны будуць выдалены беззваротна.',
      data: 'Выдаліць налады і выйсці з акаўнтаў',
      dataHint: 'Уваход праграмы завершыцца і ў «Сесіях» кабінета, захаваныя ключы будуць выдалены з Windows.',
      cancel: 'Скасаваць',
      remove: 'Выдаліць',
      removing: 'Выдаляю Varnotek CDN',
      prepare: 'Падрыхтоўка…',
      stageRemove: 'Выдаленне праграмы…',
      stageFolders: 'Выдаленне папак сінхранізацыі…',
      stageData: 'Выдаленне налад…',
      stageDone: 'Гатова',
      doneTitle: 'Varnotek CDN выдалены',
      doneText: 'Файлы на CDN засталіся на месцы. Каб вярнуць праграму, спампуйце ўсталёўшчык з сайта.',
      doneFailed: 'Не ўсе папкі ўдалося выдаліць, выдаліце іх уручную: {list}',
      close: 'Закрыць',
      errorTitle: 'Не ўдалося выдаліць',
      retry: 'Паўтарыць',
      errUac: 'Выдаленне для ўсіх карыстальнікаў патрабуе правоў адміністратара, а запыт быў адхілены.',
      errTimeout: 'Выдаленне заняло занадта шмат часу. Закрыйце Varnotek CDN, калі яно адкрыта, і паўтарыце.',
      errOther: 'Памылка: {text}',
      none: 'папка не знойдзена',
    },
    kk: {
      title: 'Varnotek CDN жою',
      head: 'Varnotek CDN жойылсын ба?',
      lead: 'Қолданба компьютерден жойылады. CDN-дегі файлдар өзгеріссіз қалады.',
      folders: 'Синхрондау қалтасын жою',
      foldersMany: 'Синхрондау қалталарын жою',
      localOnly: 'CDN-де жоқ файлдар: {count}. Олар біржола жойылады.',
      data: 'Баптауларды жою және аккаунттардан шығу',
      dataHint: 'Қолданбаның кіруі кабинеттің «Сеанстар» бөлімінде де аяқталады, сақталған кілттер Windows-тан жойылады.',
      cancel: 'Бас тарту',
      remove: 'Жою',
      removing: 'Varnotek CDN жойылуда',
      prepare: 'Дайындық…',
      stageRemove: 'Қолданба жойылуда…',
      stageFolders: 'Синхрондау қалталары жойылуда…',
      stageData: 'Баптаулар жойылуда…',
      stageDone: 'Дайын',
      doneTitle: 'Varnotek CDN жойылды',
      doneText: 'CDN-дегі файлдар орнында қалды. Қолданбаны қайтару үшін орнатқышты сайттан жүктеп алыңыз.',
      doneFailed: 'Кейбір қалталарды жою мүмкін болмады, оларды қолмен жойыңыз: {list}',
      close: 'Жабу',
      errorTitle: 'Жою мүмкін болмады',
      retry: 'Қайталау',
      errUac: 'Барлық пайдаланушылар үшін жою әкімші құқықтарын талап етеді, ал сұрау қабылданбады.',
      errTimeout: 'Жою тым ұзаққа созылды. Varnotek CDN ашық болса, оны жауып, қайталаңыз.',
      errOther: 'Қате: {text}',
      none: 'қалта табылмады',
    },
    de: {
      title: 'Varnotek CDN deinstallieren',
      head: 'Varnotek CDN deinstallieren?',
      lead: 'Die App wird von diesem Computer entfernt. Die Dateien im CDN bleiben unberührt.',
      folders: 'Synchronisierungsordner löschen',
      foldersMany: 'Synchronisierungsordner löschen',
      localOnly: 'Dateien, die nicht im CDN sind: {count}. Sie werden endgültig gelöscht.',
      data: 'Einstellungen löschen und von den Konten abmelden',
      dataHint: 'Die Anmeldung der App endet auch unter „Sitzungen“ im Konto, gespeicherte Schlüssel werden aus Windows entfernt.',
      cancel: 'Abbrechen',
      remove: 'Deinstallieren',
      removing: 'Varnotek CDN wird deinstalliert',
      prepare: 'Vorbereitung…',
      stageRemove: 'App wird entfernt…',
      stageFolders: 'Synchronisierungsordner werden gelöscht…',
      stageData: 'Einstellungen werden gelöscht…',
      stageDone: 'Fertig',
      doneTitle: 'Varnotek CDN ist deinstalliert',
      doneText: 'Ihre Dateien im CDN sind noch da. Um die App zurückzuholen, laden Sie das Installationsprogramm von der Website herunter.',
      doneFailed: 'Nicht alle Ordner konnten gelöscht werden, löschen Sie sie von Hand: {list}',
      close: 'Schließen',
      errorTitle: 'Deinstallation fehlgeschlagen',
      retry: 'Erneut versuchen',
      errUac: 'Die Deinstallation für alle Benutzer braucht Administratorrechte, und die Anfrage wurde abgelehnt.',
      errTimeout: 'Die Deinstallation hat zu lange gedauert. Schließen Sie Varnotek CDN, falls es geöffnet ist, und versuchen Sie es erneut.',
      errOther: 'Fehler: {text}',
      none: 'Ordner nicht gefunden',
    },
    es: {
      title: 'Desinstalar Varnotek CDN',
      head: '¿Desinstalar Varnotek CDN?',
      lead: 'La aplicación se quitará de este equipo. Los archivos del CDN quedan intactos.',
      folders: 'Eliminar la carpeta de sincronización',
      foldersMany: 'Eliminar las carpetas de sincronización',
      localOnly: 'Archivos que no están en el CDN: {count}. Se eliminarán para siempre.',
      data: 'Eliminar la configuración y cerrar sesión en las cuentas',
      dataHint: 'La sesión de la aplicación también termina en «Sesiones» de la cuenta, las claves guardadas se quitan de Windows.',
      cancel: 'Cancelar',
      remove: 'Desinstalar',
      removing: 'Desinstalando Varnotek CDN',
      prepare: 'Preparando…',
      stageRemove: 'Quitando la aplicación…',
      stageFolders: 'Eliminando las carpetas de sincronización…',
      stageData: 'Eliminando la configuración…',
      stageDone: 'Listo',
      doneTitle: 'Varnotek CDN se ha desinstalado',
      doneText: 'Tus archivos del CDN siguen ahí. Para recuperar la aplicación, descarga el instalador del sitio web.',
      doneFailed: 'No se pudieron eliminar todas las carpetas, elimínalas a mano: {list}',
      close: 'Cerrar',
      errorTitle: 'No se pudo desinstalar',
      retry: 'Reintentar',
      errUac: 'Desinstalar para todos los usuarios requiere permisos de administrador, y la solicitud fue rechazada.',
      errTimeout: 'La desinstalación tardó demasiado. Cierra Varnotek CDN si está abierto e inténtalo de nuevo.',
      errOther: 'Error: {text}',
      none: 'carpeta no encontrada',
    },
  };
  const STAGES = { prepare: 'prepare', remove: 'stageRemove', folders: 'stageFolders', data: 'stageData', done: 'stageDone' };

  let lang = 'ru';
  let info = { folders: [], machine: false };

  const $ = (id) => document.getElementById(id);
  const shell = () => window.vtShell;
  const invoke = (command, args) => shell().invoke(command, args || {});

  function t(key, vars) {
    const table = L[lang] || {};
    let text = key in table ? table[key] : key in L.en ? L.en[key] : key;
    for (const name of Object.keys(vars || {})) text = text.split('{' + name + '}').join(String(vars[name]));
    return text;
  }

  function pickLang(code) {
    const cut = String(code || '').toLowerCase().split('-')[0];
    return Object.prototype.hasOwnProperty.call(L, cut) ? cut : 'en';
  }

  function translate() {
    document.documentElement.lang = lang;
    for (const node of document.querySelectorAll('[data-t]')) node.textContent = t(node.dataset.t);
    document.title = t('title');
  }

  function show(id) {
    for (const screen of document.querySelectorAll('.screen')) screen.hidden = screen.id !== id;
  }

  function render() {
    const folders = Array.isArray(info.folders) ? info.folders : [];
    const list = $('folders-list');
    list.replaceChildren();
    for (const folder of folders) {
      const line = document.createElement('div');
      line.textContent = folder.exists ? folder.path : folder.path + ' (' + t('none') + ')';
      list.appendChild(line);
    }
    $('folders-head').textContent = t(folders.length >= 2 ? 'foldersMany' : 'folders');
    const count = folders.reduce((sum, f) => sum + (Number(f.local_only) || 0), 0);
    const warn = $('folders-warn');
    warn.textContent = t('localOnly', { count: count });
    warn.hidden = !(count > 0 && $('del-folders').checked);
  }

  function progress(p) {
    const payload = p || {};
    let v = Number(payload.percent);
    if (!Number.isFinite(v)) v = 0;
    v = Math.min(100, Math.max(0, v));
    $('bar').style.width = v + '%';
    $('percent').textContent = Math.round(v) + '%';
    const key = Object.prototype.hasOwnProperty.call(STAGES, payload.stage) ? STAGES[payload.stage] : 'stageRemove';
    $('progress-stage').textContent = t(key);
  }

  function errorText(error) {
    const s = String(error && error.message !== undefined ? error.message : error);
    if (s === 'uac') return t('errUac');
    if (s === 'timeout') return t('errTimeout');
    return t('errOther', { text: s.replace(/^[a-z]+:/, '') });
  }

  const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

  async function run() {
    progress({ stage: 'prepare', percent: 0 });
    show('s-progress');
    let left;
    try {
      left = await invoke('un_run', { deleteFolders: $('del-folders').checked, deleteData: $('del-data').checked });
    } catch (error) {
      $('error-text').textContent = errorText(error);
      show('s-error');
      return;
    }
    progress({ stage: 'done', percent: 100 });
    await sleep(400);
    const paths = Array.isArray(left) ? left : [];
    $('done-text').textContent = paths.length ? t('doneFailed', { list: paths.join(', ') }) : t('doneText');
    show('s-done');
  }

  async function quit() {
    try {
      await invoke('un_close');
    } catch (_) {
      shell().window.getCurrentWindow().close();
    }
  }

  async function start() {
    shell().listen('un-progress', (e) => progress((e && e.payload) || {})).catch(() => {});
    $('tb-min').addEventListener('click', () => shell().window.getCurrentWindow().minimize());
    for (const id of ['tb-close', 'cancel', 'close', 'error-close']) $(id).addEventListener('click', quit);
    for (const id of ['remove', 'retry']) $(id).addEventListener('click', run);
    $('del-folders').addEventListener('change', render);
    try {
      const code = await invoke('un_lang');
      lang = pickLang(code || navigator.language || 'ru');
    } catch (_) {
      lang = pickLang(navigator.language || 'en');
    }
    translate();
    try {
      info = (await invoke('un_info')) || info;
    } catch (_) {
      /* no folders to show; the removal can still start */
    }
    render();
  }

  // Tests wait for `ready` and read the tables through `tableText`.
  window.vtUninstall = {
    ready: start(),
    tableText: (code, key) => (L[code] || {})[key],
  };
})();
