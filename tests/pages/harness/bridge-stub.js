// The page side of the stub shell. It is installed before any page script runs and gives the
// page the global object that the shell injects (webshell/bridge.js), member for member:
//
//   vtShell.invoke(command, args)      Promise of the command's JSON result; rejects with the
//                                      native side's message text (a string). `args` is an
//                                      object, or a Uint8Array/ArrayBuffer sent as a raw body.
//   vtShell.listen(event, handler)     Promise of an unlisten function; handler({event, payload})
//   vtShell.event.emit / emitTo        events to every window / to one window's listeners
//   vtShell.window.getCurrentWindow()  minimize, toggleMaximize, close, startDragging, queries,
//                                      onDragDrop(handler); other members exist and reject
//   vtShell.app                        getName, getVersion, getIdentifier
//   vtShell.convertSrc(path, scheme)   "<scheme>://localhost/<path>", or the address that the
//                                      test's `schemes` option gives that scheme
//   data-vt-drag-region                attribute: a press on that element itself moves the
//                                      window, a double press toggles maximise
//   clipboard, dialog, notification, updater, autostart, globalShortcut, opener: present and
//                                      always reject
//
// The test drives the stub through window.__vtStub (see harness/index.js): scripted answers per
// command, held calls, events, drag notices, and the logs of calls and window operations.
export function installStub(config) {
  const answers = new Map(Object.entries(config.answers));
  const sequences = new Map();
  const calls = [];
  const windowOps = [];
  const unanswered = [];
  const held = [];
  const listeners = new Map();  // event name -> Set of handlers
  const violations = [];
  const label = config.label ?? 'main';
  const scheme = config.scheme ?? 'app';
  const clone = (value) => (value === undefined ? undefined : JSON.parse(JSON.stringify(value)));

  document.addEventListener('securitypolicyviolation', (event) => {
    violations.push(`${event.violatedDirective} blocked ${event.blockedURI || 'inline'} (${event.sourceFile || ''}:${event.lineNumber || 0})`);
  }, true);

  // Delivers an event as the shell does: each handler gets {event, payload}, and one that throws
  // neither stops the others nor goes unreported.
  function dispatch(event, payload) {
    const handlers = [...(listeners.get(event) ?? [])];
    for (const handler of handlers) {
      try {
        handler({ event, payload: clone(payload) ?? null });
      } catch (error) {
        queueMicrotask(() => { throw error; });
      }
    }
    return handlers.length;
  }

  // The native side's drag notices carry what the platform knows at that moment: no paths
  // before the drop, and nothing at all when the drag leaves.
  function dragPayload(type, paths) {
    const position = { x: 0, y: 0 };
    if (type === 'enter' || type === 'drop') return { paths: clone(paths) ?? [], position };
    if (type === 'over') return { position };
    return {};
  }

  const stub = {
    calls, windowOps, unanswered, violations,
    answer(command, spec) { answers.set(command, spec); sequences.delete(command); },
    release(command, outcome) {
      const index = held.findIndex((h) => h.command === command);
      if (index < 0) return false;
      const [call] = held.splice(index, 1);
      if ('reject' in outcome) call.reject(String(outcome.reject));
      else call.resolve(clone(outcome.value));
      return true;
    },
    heldCount(command) { return held.filter((h) => h.command === command).length; },
    emit: dispatch,
    drop(paths, type) {
      const kind = type ?? 'drop';
      return dispatch(`drag-${kind}`, dragPayload(kind, paths));
    },
  };
  Object.defineProperty(window, '__vtStub', { value: stub });

  function pick(command) {
    const spec = answers.get(command);
    if (!spec || !Array.isArray(spec.sequence)) return spec;
    const step = sequences.get(command) ?? 0;
    sequences.set(command, step + 1);
    return spec.sequence[Math.min(step, spec.sequence.length - 1)];
  }

  function invoke(command, args) {
    let logged;
    if (args instanceof ArrayBuffer || ArrayBuffer.isView(args)) {
      const bytes = args instanceof ArrayBuffer ? new Uint8Array(args) : new Uint8Array(args.buffer, args.byteOffset, args.byteLength);
      logged = { rawLength: args.byteLength, raw: Array.from(bytes) };
    } else logged = clone(args ?? {});
    calls.push({ command, args: logged, at: Date.now() });
    const spec = pick(command);
    if (!spec) {
      unanswered.push(command);
      return Promise.reject(`stub: no answer scripted for "${command}"`);
    }
    return new Promise((resolve, reject) => {
      const settle = () => {
        if (spec.hold) held.push({ command, resolve, reject });
        else if ('reject' in spec) reject(String(spec.reject));
        else resolve(clone(spec.value));
      };
      if (spec.delay) setTimeout(settle, spec.delay);
      else settle();
    });
  }

  const refused = (operation) => () => Promise.reject(`Операция ${operation} не разрешена окну ${label}`);

  const validEvent = (name) => /^[A-Za-z0-9:_\/.-]{1,200}$/.test(name);
  const badEvent = (name) => Promise.reject(`Недопустимое имя события: ${name}`);

  function listen(event, handler) {
    const name = String(event);
    if (!validEvent(name)) return badEvent(name);
    return Promise.resolve().then(() => {
      if (!listeners.has(name)) listeners.set(name, new Set());
      // A handler listened twice gets the event twice, as in the shell.
      const entry = (e) => handler(e);
      listeners.get(name).add(entry);
      let done = false;
      return function unlisten() {
        if (done) return;
        done = true;
        listeners.get(name)?.delete(entry);
      };
    });
  }

  // Events emitted by the page reach this window's own listeners after the call returns, the
  // way the shell posts them.
  function emitEvent(target, event, payload) {
    const name = String(event);
    if (!validEvent(name)) return badEvent(name);
    if (target === null || target === label) queueMicrotask(() => dispatch(name, payload));
    return Promise.resolve(null);
  }

  const state = { maximized: false, minimized: false };
  const action = (name, change) => () => {
    windowOps.push(name);
    if (change) change();
    return Promise.resolve(null);
  };
  const query = (read) => () => Promise.resolve(clone(read()));
  const monitor = () => ({
    name: 'stub', position: { x: 0, y: 0 }, size: { width: screen.width, height: screen.height },
    workArea: { position: { x: 0, y: 0 }, size: { width: screen.width, height: screen.height } },
    scaleFactor: devicePixelRatio,
  });

  const currentWindow = {
    minimize: action('minimize', () => { state.minimized = true; }),
    toggleMaximize: action('toggleMaximize', () => { state.maximized = !state.maximized; }),
    close: action('close'),
    startDragging: action('startDragging'),
    painted: action('painted'),
    scaleFactor: query(() => devicePixelRatio),
    innerPosition: query(() => ({ x: screenX, y: screenY })),
    outerPosition: query(() => ({ x: screenX, y: screenY })),
    innerSize: query(() => ({ width: innerWidth, height: innerHeight })),
    outerSize: query(() => ({ width: outerWidth, height: outerHeight })),
    isMaximized: query(() => state.maximized),
    isMinimized: query(() => state.minimized),
    isFocused: query(() => document.hasFocus()),
    isDecorated: query(() => false),
    isResizable: query(() => true),
    isVisible: query(() => !state.minimized),
    isAlwaysOnTop: query(() => false),
    title: query(() => document.title),
    currentMonitor: query(monitor),
    primaryMonitor: query(monitor),
    availableMonitors: query(() => [monitor()]),
    cursorPosition: query(() => ({ x: 0, y: 0 })),
    show: refused('window:show'),
    hide: refused('window:hide'),
    setFocus: refused('window:set_focus'),
    unminimize: refused('window:unminimize'),
    maximize: refused('window:maximize'),
    setSize: refused('window:set_size'),
    setPosition: refused('window:set_position'),
    setTitle: refused('window:set_title'),
    destroy: refused('window:destroy'),
    onDragDrop(handler) {
      const names = ['drag-enter', 'drag-over', 'drag-drop', 'drag-leave'];
      return Promise.all(names.map((name) => listen(name, (e) => {
        handler({ payload: Object.assign({ type: name.slice(5) }, e.payload) });
      }))).then((stops) => () => stops.forEach((stop) => stop()));
    },
  };

  if (config.bridge) {
    // Only an element that carries the attribute itself moves the window, so the controls inside
    // a title bar keep their clicks.
    document.addEventListener('mousedown', (event) => {
      if (event.button !== 0 || !(event.target instanceof Element)) return;
      if (!event.target.hasAttribute('data-vt-drag-region')) return;
      event.preventDefault();
      if (event.detail === 2) currentWindow.toggleMaximize();
      else currentWindow.startDragging();
    }, true);

    const shell = {
      invoke,
      listen,
      event: {
        listen,
        emit: (event, payload) => emitEvent(null, event, payload),
        emitTo: (target, event, payload) => emitEvent(String(target), event, payload),
      },
      window: { getCurrentWindow: () => currentWindow },
      app: {
        getName: query(() => config.appName ?? 'Varnotek CDN'),
        getVersion: query(() => config.appVersion ?? '0.0.0'),
        getIdentifier: query(() => config.appIdentifier ?? 'stub'),
      },
      clipboard: { readText: refused('clipboard:read_text'), writeText: refused('clipboard:write_text') },
      dialog: { open: refused('dialog:open'), save: refused('dialog:save'), message: refused('dialog:message') },
      notification: { sendNotification: refused('notification:notify') },
      updater: { check: refused('updater:check') },
      autostart: {
        enable: refused('autostart:enable'),
        disable: refused('autostart:disable'),
        isEnabled: refused('autostart:is_enabled'),
      },
      globalShortcut: { register: refused('global_shortcut:register'), unregister: refused('global_shortcut:unregister') },
      opener: { openPath: refused('opener:open_path') },
      convertSrc(path, schemeName) {
        // A program's own scheme (the screenshot's picture) served by the harness instead.
        const served = config.schemes?.[schemeName];
        if (served) return served;
        const rest = String(path).split('/').map(encodeURIComponent).join('/');
        return `${schemeName || scheme}://localhost${rest.charAt(0) === '/' ? '' : '/'}${rest}`;
      },
    };
    Object.defineProperty(window, 'vtShell', { value: Object.freeze(shell), enumerable: true });
  }
}
