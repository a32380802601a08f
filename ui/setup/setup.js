// The setup program's page: welcome, options, licence, progress, done and error screens, one at
// a time, in the web view's language. It talks to the native side only through the shell's
// global object: the commands info, mode, eula, pick_dir, install and launch, the event
// "progress", and minimising, closing and dragging its own window.
'use strict';

const L = {
  ru: {
    title: 'Установка Varnotek CDN',
    titleUpdate: 'Обновление Varnotek CDN',
    tagline: 'Папка в Проводнике, которая синхронизируется с CDN',
    f1: 'Файлы CDN прямо в Проводнике',
    f1s: 'Скачиваются, только когда вы их открываете',
    f2: 'Ссылки в один клик',
    f2s: 'Обычные, временные и с паролем',
    f3: 'Версии и корзина',
    f3s: 'Любую правку можно откатить',
    accept: 'Я принимаю',
    eula: 'лицензионное соглашение',
    options: 'Параметры',
    install: 'Установить',
    update: 'Обновить',
    reinstall: 'Переустановить',
    version: 'версия {v}',
    same: 'установлена версия {v}',
    machineChip: 'для всех пользователей',
    folder: 'Папка установки',
    change: 'Изменить…',
    dirHint: 'Только для вашей учётной записи, права администратора не нужны.',
    dirLocked: 'Приложение уже установлено, обновление ставится в ту же папку.',
    machine: 'Для всех пользователей компьютера',
    machineHint: 'Установка в Program Files. Windows попросит права администратора — сейчас и при каждом обновлении.',
    machineLocked: 'Уже установлено только для вашей учётной записи. Чтобы поставить для всех, сначала удалите приложение в «Параметрах Windows».',
    autostart: 'Запускать вместе с Windows',
    autostartHint: 'Приложение будет работать в трее и держать папку в актуальном состоянии.',
    done: 'Готово',
    eulaTitle: 'Лицензионное соглашение',
    eulaAccept: 'Принимаю',
    installing: 'Устанавливаю Varnotek CDN',
    updating: 'Обновляю Varnotek CDN',
    unpack: 'Распаковка файлов…',
    stageInstall: 'Копирование и регистрация в Windows…',
    finish: 'Последние штрихи…',
    stageDone: 'Готово',
    doneTitle: 'Varnotek CDN установлен',
    updatedTitle: 'Varnotek CDN обновлён',
    doneText: 'После входа по API-ключу файлы CDN появятся в папке «Varnotek CDN» в Проводнике.',
    relaunch: 'Запускаю Varnotek CDN…',
    close: 'Закрыть',
    launch: 'Открыть Varnotek CDN',
    errorTitle: 'Не удалось установить',
    retry: 'Повторить',
    errCode: 'Установщик завершился с кодом {code}. Закройте Varnotek CDN, если оно открыто, и повторите.',
    errMissing: 'Установка прошла, но файл приложения не найден. Попробуйте ещё раз.',
    errLocked: 'Файлы приложения не заменились: Varnotek CDN ещё работает (установлена версия {version}). Закройте приложение в трее или перезагрузите компьютер и запустите установку снова.',
    errUac: 'Установка для всех пользователей требует прав администратора, а запрос был отклонён.',
    errOther: 'Ошибка: {text}',
  },
  en: {
    title: 'Varnotek CDN Setup',
    titleUpdate: 'Varnotek CDN Update',
    tagline: 'A folder in Explorer that syncs with the CDN',
    f1: 'CDN files right in Explorer',
    f1s: 'Downloaded only when you open them',
    f2: 'Links in one click',
    f2s: 'Regular, temporary and password-protected',
    f3: 'Versions and trash',
    f3s: 'Any edit can be rolled back',
    accept: 'I accept the',
    eula: 'licence agreement',
    options: 'Options',
    install: 'Install',
    update: 'Update',
    reinstall: 'Reinstall',
    version: 'version {v}',
    same: 'version {v} is installed',
    machineChip: 'for all users',
    folder: 'Install folder',
    change: 'Change…',
    dirHint: 'For your account only, no administrator rights needed.',
    dirLocked: 'The app is already installed; the update goes into the same folder.',
    machine: 'For all users of this computer',
    machineHint: 'Installs into Program Files. Windows will ask for administrator rights — now and on every update.',
    machineLocked: 'Already installed for your account only. To install it for everyone, first uninstall the app in Windows “Settings”.',
    autostart: 'Start with Windows',
    autostartHint: 'The app will run in the tray and keep the folder up to date.',
    done: 'Done',
    eulaTitle: 'Licence agreement',
    eulaAccept: 'Accept',
    installing: 'Installing Varnotek CDN',
    updating: 'Updating Varnotek CDN',
    unpack: 'Unpacking files…',
    stageInstall: 'Copying and registering with Windows…',
    finish: 'Finishing touches…',
    stageDone: 'Done',
    doneTitle: 'Varnotek CDN is installed',
    updatedTitle: 'Varnotek CDN is updated',
    doneText: 'After you sign in with an API key, your CDN files will appear in the “Varnotek CDN” folder in Explorer.',
    relaunch: 'Starting Varnotek CDN…',
    close: 'Close',
    launch: 'Open Varnotek CDN',
    errorTitle: 'Installation failed',
    retry: 'Try again',
    errCode: 'The installer exited with code {code}. Close Varnotek CDN if it is open and try again.',
    errMissing: 'Installation finished, but the app file was not found. Try again.',
    errLocked: 'The app files were not replaced: Varnotek CDN is still running (version {version} is installed). Quit the app from the tray or restart the computer and run the installer again.',
    errUac: 'Installing for all users needs administrator rights, and the request was declined.',
    errOther: 'Error: {text}',
  },
  uk: {
    title: 'Встановлення Varnotek CDN',
    titleUpdate: 'Оновлення Varnotek CDN',
    tagline: 'Папка в Провіднику, яка синхронізується з CDN',
    f1: 'Файли CDN просто в Провіднику',
    f1s: 'Завантажуються, лише коли ви їх відкриваєте',
    f2: 'Посилання в один клік',
    f2s: 'Звичайні, тимчасові та з паролем',
    f3: 'Версії та кошик',
    f3s: 'Будь-яку правку можна відкотити',
    accept: 'Я приймаю',
    eula: 'ліцензійну угоду',
    options: 'Параметри',
    install: 'Встановити',
    update: 'Оновити',
    reinstall: 'Перевстановити',
    version: 'версія {v}',
    same: 'встановлено версію {v}',
    machineChip: 'для всіх користувачів',
    folder: 'Папка встановлення',
    change: 'Змінити…',
    dirHint: 'Лише для вашого облікового запису, права адміністратора не потрібні.',
    dirLocked: 'Застосунок уже встановлено, оновлення ставиться в ту саму папку.',
    machine: 'Для всіх користувачів комп’ютера',
    machineHint: 'Встановлення в Program Files. Windows попросить права адміністратора — зараз і під час кожного оновлення.',
    machineLocked: 'Уже встановлено лише для вашого облікового запису. Щоб поставити для всіх, спершу видаліть застосунок у «Параметрах Windows».',
    autostart: 'Запускати разом з Windows',
    autostartHint: 'Застосунок працюватиме в треї й підтримуватиме папку в актуальному стані.',
    done: 'Готово',
    eulaTitle: 'Ліцензійна угода',
    eulaAccept: 'Приймаю',
    installing: 'Встановлюю Varnotek CDN',
    updating: 'Оновлюю Varnotek CDN',
    unpack: 'Розпакування файлів…',
    stageInstall: 'Копіювання та реєстрація у Windows…',
    finish: 'Останні штрихи…',
    stageDone: 'Готово',
    doneTitle: 'Varnotek CDN встановлено',
    updatedTitle: 'Varnotek CDN оновлено',
    doneText: 'Після входу за API-ключем файли CDN з’являться в папці «Varnotek CDN» у Провіднику.',
    relaunch: 'Запускаю Varnotek CDN…',
    close: 'Закрити',
    launch: 'Відкрити Varnotek CDN',
    errorTitle: 'Не вдалося встановити',
    retry: 'Повторити',
    errCode: 'Інсталятор завершився з кодом {code}. Закрийте Varnotek CDN, якщо він відкритий, і повторіть.',
    errMissing: 'Встановлення пройшло, але файл застосунку не знайдено. Спробуйте ще раз.',
    errLocked: 'Файли застосунку не замінилися: Varnotek CDN ще працює (встановлено версію {version}). Закрийте застосунок у треї або перезавантажте комп’ютер і запустіть встановлення знову.',
    errUac: 'Встановлення для всіх користувачів потребує прав адміністратора, а запит було відхилено.',
    errOther: 'Помилка: {text}',
  },
  be: {
    title: 'Усталяванне Varnotek CDN',
    titleUpdate: 'Абнаўленне Varnotek CDN',
    tagline: 'Папка ў Правадніку, якая сінхранізуецца з CDN',
    f1: 'Файлы CDN проста ў Правадніку',
    f1s: 'Спампоўваюцца, толькі калі вы іх адкрываеце',
    f2: 'Спасылкі ў адзін клік',
    f2s: 'Звычайныя, часовыя і з паролем',
    f3: 'Версіі і сметніца',
    f3s: 'Любую праўку можна адкаціць',
    accept: 'Я прымаю',
    eula: 'ліцэнзійнае пагадненне',
    options: 'Параметры',
    install: 'Усталяваць',
    update: 'Абнавіць',
    reinstall: 'Пераўсталяваць',
    version: 'версія {v}',
    same: 'усталявана версія {v}',
    machineChip: 'для ўсіх карыстальнікаў',
    folder: 'Папка ўсталявання',
    change: 'Змяніць…',
    dirHint: 'Толькі для вашага ўліковага запісу, правы адміністратара не патрэбныя.',
    dirLocked: 'Праграма ўжо ўсталявана, абнаўленне ставіцца ў тую ж папку.',
    machine: 'Для ўсіх карыстальнікаў камп’ютара',
    machineHint: 'Усталяванне ў Program Files. Windows папросіць правы адміністратара — зараз і пры кожным абнаўленні.',
    machineLocked: 'Ужо ўсталявана толькі для вашага ўліковага запісу. Каб паставіць для ўсіх, спачатку выдаліце праграму ў «Параметрах Windows».',
    autostart: 'Запускаць разам з Windows',
    autostartHint: 'Праграма будзе працаваць у трэі і трымаць папку ў актуальным стане.',
    done: 'Гатова',
    eulaTitle: 'Ліцэнзійнае пагадненне',
    eulaAccept: 'Прымаю',
    installing: 'Усталёўваю Varnotek CDN',
    updating: 'Абнаўляю Varnotek CDN',
    unpack: 'Распакоўка файлаў…',
    stageInstall: 'Капіраванне і рэгістрацыя ў Windows…',
    finish: 'Апошнія штрыхі…',
    stageDone: 'Гатова',
    doneTitle: 'Varnotek CDN усталяваны',
    updatedTitle: 'Varnotek CDN абноўлены',
    doneText: 'Пасля ўваходу па API-ключы файлы CDN з’явяцца ў папцы «Varnotek CDN» у Правадніку.',
    relaunch: 'Запускаю Varnotek CDN…',
    close: 'Закрыць',
    launch: 'Адкрыць Varnotek CDN',
    errorTitle: 'Не ўдалося ўсталяваць',
    retry: 'Паўтарыць',
    errCode: 'Усталёўшчык завяршыўся з кодам {code}. Закрыйце Varnotek CDN, калі яно адкрыта, і паўтарыце.',
    errMissing: 'Усталяванне прайшло, але файл праграмы не знойдзены. Паспрабуйце яшчэ раз.',
    errLocked: 'Файлы праграмы не замяніліся: Varnotek CDN яшчэ працуе (усталявана версія {version}). Закрыйце праграму ў трэі або перазагрузіце камп’ютар і запусціце ўсталяванне зноў.',
    errUac: 'Усталяванне для ўсіх карыстальнікаў патрабуе правоў адміністратара, а запыт быў адхілены.',
    errOther: 'Памылка: {text}',
  },
  kk: {
    title: 'Varnotek CDN орнату',
    titleUpdate: 'Varnotek CDN жаңарту',
    tagline: 'Explorer ішіндегі CDN-мен синхрондалатын қалта',
    f1: 'CDN файлдары тікелей Explorer-де',
    f1s: 'Тек ашқан кезде ғана жүктеледі',
    f2: 'Бір басумен сілтемелер',
    f2s: 'Қарапайым, уақытша және құпиясөзбен',
    f3: 'Нұсқалар мен себет',
    f3s: 'Кез келген өзгерісті кері қайтаруға болады',
    accept: 'Мен',
    eula: 'лицензиялық келісімді қабылдаймын',
    options: 'Параметрлер',
    install: 'Орнату',
    update: 'Жаңарту',
    reinstall: 'Қайта орнату',
    version: 'нұсқа {v}',
    same: '{v} нұсқасы орнатылған',
    machineChip: 'барлық пайдаланушылар үшін',
    folder: 'Орнату қалтасы',
    change: 'Өзгерту…',
    dirHint: 'Тек сіздің тіркелгіңіз үшін, әкімші құқықтары қажет емес.',
    dirLocked: 'Қолданба орнатылып қойған, жаңарту сол қалтаға орнатылады.',
    machine: 'Компьютердің барлық пайдаланушылары үшін',
    machineHint: 'Program Files ішіне орнату. Windows әкімші құқықтарын сұрайды — қазір және әр жаңарту кезінде.',
    machineLocked: 'Тек сіздің тіркелгіңіз үшін орнатылған. Барлығына орнату үшін алдымен қолданбаны «Windows параметрлерінде» жойыңыз.',
    autostart: 'Windows-пен бірге іске қосу',
    autostartHint: 'Қолданба трейде жұмыс істеп, қалтаны өзекті күйде ұстайды.',
    done: 'Дайын',
    eulaTitle: 'Лицензиялық келісім',
    eulaAccept: 'Қабылдаймын',
    installing: 'Varnotek CDN орнатылуда',
    updating: 'Varnotek CDN жаңартылуда',
    unpack: 'Файлдарды шығару…',
    stageInstall: 'Көшіру және Windows-те тіркеу…',
    finish: 'Соңғы әрлеу…',
    stageDone: 'Дайын',
    doneTitle: 'Varnotek CDN орнатылды',
    updatedTitle: 'Varnotek CDN жаңартылды',
    doneText: 'API кілтімен кіргеннен кейін CDN файлдары Explorer-дегі «Varnotek CDN» қалтасында пайда болады.',
    relaunch: 'Varnotek CDN іске қосылуда…',
    close: 'Жабу',
    launch: 'Varnotek CDN ашу',
    errorTitle: 'Орнату мүмкін болмады',
    retry: 'Қайталау',
    errCode: 'Орнатқыш {code} кодымен аяқталды. Varnotek CDN ашық болса, жабыңыз да, қайталаңыз.',
    errMissing: 'Орнату өтті, бірақ қолданба файлы табылмады. Қайтадан көріңіз.',
    errLocked: 'Қолданба файлдары ауыстырылмады: Varnotek CDN әлі жұмыс істеп тұр ({version} нұсқасы орнатылған). Қолданбаны трейден жабыңыз немесе компьютерді қайта іске қосып, орнатуды қайта бастаңыз.',
    errUac: 'Барлық пайдаланушылар үшін орнату әкімші құқықтарын қажет етеді, ал сұрау қабылданбады.',
    errOther: 'Қате: {text}',
  },
  de: {
    title: 'Varnotek CDN einrichten',
    titleUpdate: 'Varnotek CDN aktualisieren',
    tagline: 'Ein Ordner im Explorer, der sich mit dem CDN synchronisiert',
    f1: 'CDN-Dateien direkt im Explorer',
    f1s: 'Werden erst heruntergeladen, wenn Sie sie öffnen',
    f2: 'Links mit einem Klick',
    f2s: 'Normale, befristete und mit Passwort',
    f3: 'Versionen und Papierkorb',
    f3s: 'Jede Änderung lässt sich zurücknehmen',
    accept: 'Ich akzeptiere die',
    eula: 'Lizenzvereinbarung',
    options: 'Optionen',
    install: 'Installieren',
    update: 'Aktualisieren',
    reinstall: 'Neu installieren',
    version: 'Version {v}',
    same: 'Version {v} ist installiert',
    machineChip: 'für alle Benutzer',
    folder: 'Installationsordner',
    change: 'Ändern…',
    dirHint: 'Nur für Ihr Konto, keine Administratorrechte nötig.',
    dirLocked: 'Die App ist bereits installiert, das Update kommt in denselben Ordner.',
    machine: 'Für alle Benutzer dieses Computers',
    machineHint: 'Installation in Program Files. Windows fragt nach Administratorrechten – jetzt und bei jedem Update.',
    machineLocked: 'Bereits nur für Ihr Konto installiert. Um sie für alle zu installieren, deinstallieren Sie die App zuerst in den „Windows-Einstellungen“.',
    autostart: 'Mit Windows starten',
    autostartHint: 'Die App läuft im Infobereich und hält den Ordner aktuell.',
    done: 'Fertig',
    eulaTitle: 'Lizenzvereinbarung',
    eulaAccept: 'Akzeptieren',
    installing: 'Varnotek CDN wird installiert',
    updating: 'Varnotek CDN wird aktualisiert',
    unpack: 'Dateien werden entpackt…',
    stageInstall: 'Kopieren und Registrieren in Windows…',
    finish: 'Letzter Schliff…',
    stageDone: 'Fertig',
    doneTitle: 'Varnotek CDN ist installiert',
    updatedTitle: 'Varnotek CDN ist aktualisiert',
    doneText: 'Nach der Anmeldung mit einem API-Schlüssel erscheinen die CDN-Dateien im Ordner „Varnotek CDN“ im Explorer.',
    relaunch: 'Varnotek CDN wird gestartet…',
    close: 'Schließen',
    launch: 'Varnotek CDN öffnen',
    errorTitle: 'Installation fehlgeschlagen',
    retry: 'Wiederholen',
    errCode: 'Das Installationsprogramm wurde mit Code {code} beendet. Schließen Sie Varnotek CDN, falls es geöffnet ist, und versuchen Sie es erneut.',
    errMissing: 'Die Installation ist durchgelaufen, aber die App-Datei wurde nicht gefunden. Versuchen Sie es noch einmal.',
    errLocked: 'Die App-Dateien wurden nicht ersetzt: Varnotek CDN läuft noch (installiert ist Version {version}). Beenden Sie die App im Infobereich oder starten Sie den Computer neu und führen Sie die Installation erneut aus.',
    errUac: 'Die Installation für alle Benutzer erfordert Administratorrechte, und die Anfrage wurde abgelehnt.',
    errOther: 'Fehler: {text}',
  },
  es: {
    title: 'Instalación de Varnotek CDN',
    titleUpdate: 'Actualización de Varnotek CDN',
    tagline: 'Una carpeta en el Explorador que se sincroniza con la CDN',
    f1: 'Archivos de la CDN directamente en el Explorador',
    f1s: 'Se descargan solo cuando los abres',
    f2: 'Enlaces en un clic',
    f2s: 'Normales, temporales y con contraseña',
    f3: 'Versiones y papelera',
    f3s: 'Cualquier cambio se puede deshacer',
    accept: 'Acepto el',
    eula: 'acuerdo de licencia',
    options: 'Opciones',
    install: 'Instalar',
    update: 'Actualizar',
    reinstall: 'Reinstalar',
    version: 'versión {v}',
    same: 'versión {v} instalada',
    machineChip: 'para todos los usuarios',
    folder: 'Carpeta de instalación',
    change: 'Cambiar…',
    dirHint: 'Solo para tu cuenta, no se necesitan permisos de administrador.',
    dirLocked: 'La aplicación ya está instalada; la actualización va a la misma carpeta.',
    machine: 'Para todos los usuarios del equipo',
    machineHint: 'Instalación en Program Files. Windows pedirá permisos de administrador, ahora y en cada actualización.',
    machineLocked: 'Ya está instalada solo para tu cuenta. Para instalarla para todos, primero desinstala la aplicación en «Configuración de Windows».',
    autostart: 'Iniciar con Windows',
    autostartHint: 'La aplicación funcionará en la bandeja y mantendrá la carpeta al día.',
    done: 'Listo',
    eulaTitle: 'Acuerdo de licencia',
    eulaAccept: 'Acepto',
    installing: 'Instalando Varnotek CDN',
    updating: 'Actualizando Varnotek CDN',
    unpack: 'Descomprimiendo archivos…',
    stageInstall: 'Copiando y registrando en Windows…',
    finish: 'Últimos retoques…',
    stageDone: 'Listo',
    doneTitle: 'Varnotek CDN está instalado',
    updatedTitle: 'Varnotek CDN está actualizado',
    doneText: 'Después de iniciar sesión con una clave API, los archivos de la CDN aparecerán en la carpeta «Varnotek CDN» del Explorador.',
    relaunch: 'Iniciando Varnotek CDN…',
    close: 'Cerrar',
    launch: 'Abrir Varnotek CDN',
    errorTitle: 'No se pudo instalar',
    retry: 'Reintentar',
    errCode: 'El instalador terminó con el código {code}. Cierra Varnotek CDN si está abierto y vuelve a intentarlo.',
    errMissing: 'La instalación terminó, pero no se encontró el archivo de la aplicación. Inténtalo de nuevo.',
    errLocked: 'Los archivos de la aplicación no se reemplazaron: Varnotek CDN sigue en ejecución (versión {version} instalada). Cierra la aplicación desde la bandeja o reinicia el equipo y vuelve a ejecutar la instalación.',
    errUac: 'La instalación para todos los usuarios requiere permisos de administrador y la solicitud fue rechazada.',
    errOther: 'Error: {text}',
  },
};

// The stage of a progress report selects its line; any other stage reads as installing.
const STAGES = { unpack: 'unpack', install: 'stageInstall', finish: 'finish', done: 'stageDone' };

// What the page holds until `info` answers, and for good when it fails.
const DEFAULT_INFO = {
  version: '', installed: null, dir: '', locked: false, machine: false,
  machine_ready: false, user_dir: '', machine_dir: '',
};

// After a successful install the page shows "done" this long before the done screen, and in
// update mode starts the client this long after that.
const DONE_PAUSE_MS = 450;
const RELAUNCH_PAUSE_MS = 900;

let info = { ...DEFAULT_INFO };
let lang = 'en';
let installed = '';
let eulaLoaded = false;
let updateMode = false;

const $ = (id) => document.getElementById(id);
const has = (object, key) => Object.prototype.hasOwnProperty.call(object, key);

function pickLanguage(tag) {
  const code = String(tag || 'en').toLowerCase().split('-')[0];
  return has(L, code) ? code : 'en';
}

function t(key, vars) {
  let text = (L[lang] && L[lang][key]) || L.en[key];
  if (text === undefined || text === '') text = key;
  for (const [name, value] of Object.entries(vars || {})) text = text.split(`{${name}}`).join(String(value));
  return text;
}

function translate() {
  document.documentElement.lang = lang;
  for (const element of document.querySelectorAll('[data-t]')) element.textContent = t(element.dataset.t);
  for (const element of document.querySelectorAll('[data-t-title]')) element.title = t(element.dataset.tTitle);
  document.title = t('title');
}

// The first three dot-separated parts as numbers; a missing or non-numeric part counts as 0.
function versionParts(version) {
  const parts = String(version ?? '').split('.');
  return [0, 1, 2].map((i) => (/^\d+$/.test(parts[i] ?? '') ? Number(parts[i]) : 0));
}

function compareVersions(a, b) {
  const x = versionParts(a);
  const y = versionParts(b);
  for (let i = 0; i < 3; i += 1) {
    if (x[i] !== y[i]) return x[i] < y[i] ? -1 : 1;
  }
  return 0;
}

function pageMode() {
  if (info.installed === null || info.installed === undefined || info.installed === '') return 'install';
  return compareVersions(info.version, info.installed) > 0 ? 'update' : 'reinstall';
}

// A screen that replaces the one holding the focus takes it on its own control marked
// data-focus, so that the keyboard goes on from there.
function show(id) {
  for (const screen of document.querySelectorAll('.screen')) screen.hidden = screen.id !== id;
  const target = document.querySelector(`#${id} [data-focus]`);
  if (target && !target.hidden) target.focus();
}

function currentScreen() {
  const visible = document.querySelector('.screen:not([hidden])');
  return visible ? visible.id : '';
}

function renderPill(mode) {
  const pill = $('version-pill');
  pill.replaceChildren();
  if (mode === 'update') {
    const fresh = document.createElement('em');
    fresh.textContent = String(info.version);
    pill.append(`${info.installed} → `, fresh);
    return;
  }
  let text = mode === 'reinstall' ? t('same', { v: info.installed }) : t('version', { v: info.version });
  if (mode === 'install' && $('machine').checked) text += ` · ${t('machineChip')}`;
  pill.textContent = text;
}

function render() {
  const mode = pageMode();
  const machine = $('machine');
  if (info.locked) machine.checked = Boolean(info.machine);
  machine.disabled = Boolean(info.locked);
  $('machine-row').classList.toggle('disabled', Boolean(info.locked));
  $('machine-row').hidden = !(info.machine_ready || info.machine);
  $('machine-hint').textContent = t(info.locked && !info.machine ? 'machineLocked' : 'machineHint');

  renderPill(mode);
  const button = $('install');
  button.textContent = t(mode);
  button.disabled = !$('accept').checked;

  $('dir').textContent = String(info.dir ?? '');
  $('dir').title = String(info.dir ?? '');
  $('change-dir').hidden = Boolean(info.locked);
  $('dir-hint').textContent = t(info.locked ? 'dirLocked' : 'dirHint');
  $('dir-hint').hidden = !info.locked && machine.checked;
}

function showProgress(report) {
  const value = Number(report && report.percent);
  const percent = Number.isFinite(value) ? Math.min(100, Math.max(0, value)) : 0;
  $('bar').style.width = `${percent}%`;
  $('percent').textContent = `${Math.round(percent)}%`;
  const stage = report && typeof report.stage === 'string' && has(STAGES, report.stage) ? STAGES[report.stage] : 'stageInstall';
  $('progress-stage').textContent = t(stage);
}

function failureText(failure) {
  const text = String(failure);
  if (text.startsWith('code:')) return t('errCode', { code: text.slice(5) });
  if (text === 'missing') return t('errMissing');
  if (text.startsWith('locked:')) return t('errLocked', { version: text.slice(7) });
  if (text === 'uac') return t('errUac');
  return t('errOther', { text: text.replace(/^[a-z]+:/, '') });
}

const currentWindow = () => window.vtShell.window.getCurrentWindow();
const closeWindow = () => currentWindow().close();

function launch() {
  window.vtShell.invoke('launch', { exe: installed }).catch(closeWindow);
}

function runInstall() {
  const mode = updateMode ? 'update' : pageMode();
  $('progress-title').textContent = t(mode === 'install' ? 'installing' : 'updating');
  showProgress({ stage: 'unpack', percent: 0 });
  show('s-progress');
  const args = { dir: info.locked ? null : String(info.dir ?? ''), autostart: $('autostart').checked, machine: $('machine').checked };
  window.vtShell.invoke('install', args).then((path) => {
    installed = String(path);
    showProgress({ stage: 'done', percent: 100 });
    setTimeout(() => {
      $('done-title').textContent = t(mode === 'install' ? 'doneTitle' : 'updatedTitle');
      if (updateMode) {
        $('done-text').textContent = t('relaunch');
        $('close').hidden = true;
        $('launch').hidden = true;
        setTimeout(launch, RELAUNCH_PAUSE_MS);
      }
      show('s-done');
    }, DONE_PAUSE_MS);
  }, (failure) => {
    $('error-text').textContent = failureText(failure);
    show('s-error');
  });
}

function openEula() {
  show('s-eula');
  const box = $('eula-text');
  box.scrollTop = 0;
  if (eulaLoaded) return;
  window.vtShell.invoke('eula', { lang }).then((text) => {
    box.textContent = String(text);
    eulaLoaded = true;
  }, (failure) => {
    box.textContent = String(failure);
  }).finally(() => { box.scrollTop = 0; });
}

function wire() {
  $('tb-min').addEventListener('click', () => currentWindow().minimize());
  $('tb-close').addEventListener('click', closeWindow);
  $('accept').addEventListener('change', render);
  $('open-eula').addEventListener('click', (event) => {
    // The link sits in the box's label: opening the licence leaves the box as it was.
    event.preventDefault();
    openEula();
  });
  $('open-options').addEventListener('click', () => show('s-options'));
  for (const id of ['options-back', 'options-done', 'eula-back']) $(id).addEventListener('click', () => show('s-welcome'));
  $('machine').addEventListener('change', () => {
    if (!info.locked) info.dir = $('machine').checked ? info.machine_dir : info.user_dir;
    render();
  });
  $('change-dir').addEventListener('click', () => {
    window.vtShell.invoke('pick_dir', { current: String(info.dir ?? '') }).then((folder) => {
      if (typeof folder !== 'string' || folder === '') return;
      info.dir = folder;
      render();
    }, () => {});
  });
  $('eula-accept').addEventListener('click', () => {
    $('accept').checked = true;
    render();
    show('s-welcome');
  });
  $('install').addEventListener('click', runInstall);
  $('retry').addEventListener('click', runInstall);
  $('close').addEventListener('click', closeWindow);
  $('error-close').addEventListener('click', closeWindow);
  $('launch').addEventListener('click', launch);
  document.addEventListener('keydown', (event) => {
    if (event.key !== 'Escape') return;
    const screen = currentScreen();
    if (screen === 's-options' || screen === 's-eula') show('s-welcome');
  });
}

async function start() {
  lang = pickLanguage(navigator.language);
  wire();
  await window.vtShell.listen('progress', (event) => showProgress(event && event.payload ? event.payload : {}));
  translate();
  try {
    const reply = await window.vtShell.invoke('info', {});
    if (reply && typeof reply === 'object') info = { ...DEFAULT_INFO, ...reply };
  } catch {
    info = { ...DEFAULT_INFO };
  }
  render();
  const mode = await window.vtShell.invoke('mode', {}).catch(() => 'install');
  if (mode !== 'update') return;
  updateMode = true;
  $('tb-title').textContent = t('titleUpdate');
  document.title = t('titleUpdate');
  $('accept').checked = true;
  if (info.locked) $('machine').checked = Boolean(info.machine);
  render();
  runInstall();
}

start();
