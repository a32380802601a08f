// The page-side global object `vtShell`, injected into the top frame before any page script.
// It talks to the native side only through the message handler captured here, tagged with this
// window's token, so a frame without this script cannot reach program commands.
//
//   vtShell.invoke(command, args)      Promise of the command's JSON result; rejects with the
//                                      native side's message text (a string). `args` is an
//                                      object, or a Uint8Array/ArrayBuffer sent as a raw body.
//   vtShell.listen(event, handler)     Promise of an unlisten function; handler({event, payload})
//   vtShell.event.emit / emitTo        events to every window / to one window's listeners
//   vtShell.window.getCurrentWindow()  minimize, toggleMaximize, close, startDragging, queries,
//                                      onDragDrop(handler); other members exist and reject
//   vtShell.app                        getName, getVersion, getIdentifier
//   vtShell.convertSrc(path, scheme)   "<scheme>://localhost/<path>"
//   data-vt-drag-region                attribute: dragging from that element moves the window,
//                                      a double press toggles maximise
// Shell services the pages reach through program commands (clipboard, dialog, notification,
// updater, autostart, globalShortcut, opener) are present and always reject.
(function () {
  'use strict';
  const TOKEN = '__VT_TOKEN__';
  const SCHEME = '__VT_SCHEME__';
  const handlers = window.webkit && window.webkit.messageHandlers;
  const channel = handlers && handlers.vtshell;
  if (!channel || window.vtShell) return;
  const post = channel.postMessage.bind(channel);
  const parse = JSON.parse;
  const stringify = JSON.stringify;

  function send(kind, name, args, raw) {
    const message = { t: TOKEN, k: kind, n: String(name), a: stringify(args === undefined ? {} : args) };
    if (raw !== undefined) message.b = raw;
    return post(message).then(function (text) {
      const reply = parse(text);
      if (reply.ok) return reply.v;
      throw reply.e;
    });
  }

  // Script messages carry no binary values, so a raw body travels as Base64 text.
  function base64Of(value) {
    let bytes;
    if (value instanceof ArrayBuffer) bytes = new Uint8Array(value);
    else if (ArrayBuffer.isView(value)) bytes = new Uint8Array(value.buffer, value.byteOffset, value.byteLength);
    else return undefined;
    let text = '';
    for (let i = 0; i < bytes.length; i += 0x8000) {
      text += String.fromCharCode.apply(null, bytes.subarray(i, i + 0x8000));
    }
    return btoa(text);
  }

  function invoke(command, args) {
    const raw = base64Of(args);
    if (raw !== undefined) return send('invoke', command, {}, raw);
    return send('invoke', command, args);
  }

  const listeners = new Map();  // event name -> Set of handlers

  function listen(event, handler) {
    const name = String(event);
    return send('op', 'event:listen', { event: name }).then(function () {
      let set = listeners.get(name);
      if (!set) listeners.set(name, (set = new Set()));
      const entry = { handler: handler };
      set.add(entry);
      let done = false;
      return function unlisten() {
        if (done) return;
        done = true;
        set.delete(entry);
        send('op', 'event:unlisten', { event: name }).catch(function () {});
      };
    });
  }

  function dispatch(event, payloadText) {
    const set = listeners.get(event);
    if (!set) return;
    const payload = parse(payloadText);
    for (const entry of Array.from(set)) {
      try {
        entry.handler({ event: event, payload: payload });
      } catch (error) {
        setTimeout(function () { throw error; });
      }
    }
  }
  Object.defineProperty(window, '__vtDispatch', { value: dispatch });

  function op(name) {
    return function (args) { return send('op', name, args); };
  }

  const currentWindow = {
    minimize: op('window:minimize'),
    toggleMaximize: op('window:toggle_maximize'),
    close: op('window:close'),
    startDragging: op('window:start_dragging'),
    // What the page is for is on the screen: called once it has been painted.
    painted: op('window:painted'),
    scaleFactor: op('window:scale_factor'),
    innerPosition: op('window:inner_position'),
    outerPosition: op('window:outer_position'),
    innerSize: op('window:inner_size'),
    outerSize: op('window:outer_size'),
    isMaximized: op('window:is_maximized'),
    isMinimized: op('window:is_minimized'),
    isFocused: op('window:is_focused'),
    isDecorated: op('window:is_decorated'),
    isResizable: op('window:is_resizable'),
    isVisible: op('window:is_visible'),
    isAlwaysOnTop: op('window:is_always_on_top'),
    title: op('window:title'),
    currentMonitor: op('window:current_monitor'),
    primaryMonitor: op('window:primary_monitor'),
    availableMonitors: op('window:available_monitors'),
    cursorPosition: op('window:cursor_position'),
    // Present so that pages get a refusal rather than a missing member.
    show: op('window:show'),
    hide: op('window:hide'),
    setFocus: op('window:set_focus'),
    unminimize: op('window:unminimize'),
    maximize: op('window:maximize'),
    setSize: function (size) { return send('op', 'window:set_size', size); },
    setPosition: function (position) { return send('op', 'window:set_position', position); },
    setTitle: function (title) { return send('op', 'window:set_title', { title: title }); },
    destroy: op('window:destroy'),
    onDragDrop: function (handler) {
      const names = ['drag-enter', 'drag-over', 'drag-drop', 'drag-leave'];
      return Promise.all(names.map(function (name) {
        return listen(name, function (e) {
          handler({ payload: Object.assign({ type: name.slice(5) }, e.payload) });
        });
      })).then(function (stops) {
        return function () { stops.forEach(function (stop) { stop(); }); };
      });
    },
  };

  const shell = {
    invoke: invoke,
    listen: listen,
    event: {
      listen: listen,
      emit: function (event, payload) { return send('op', 'event:emit', { event: event, payload: payload }); },
      emitTo: function (target, event, payload) {
        return send('op', 'event:emit_to', { target: target, event: event, payload: payload });
      },
    },
    window: { getCurrentWindow: function () { return currentWindow; } },
    app: {
      getName: op('app:name'),
      getVersion: op('app:version'),
      getIdentifier: op('app:identifier'),
    },
    clipboard: { readText: op('clipboard:read_text'), writeText: op('clipboard:write_text') },
    dialog: { open: op('dialog:open'), save: op('dialog:save'), message: op('dialog:message') },
    notification: { sendNotification: op('notification:notify') },
    updater: { check: op('updater:check') },
    autostart: {
      enable: op('autostart:enable'),
      disable: op('autostart:disable'),
      isEnabled: op('autostart:is_enabled'),
    },
    globalShortcut: { register: op('global_shortcut:register'), unregister: op('global_shortcut:unregister') },
    opener: { openPath: op('opener:open_path') },
    // The address of a custom-scheme resource in this platform's form.
    convertSrc: function (path, scheme) {
      const rest = String(path).split('/').map(encodeURIComponent).join('/');
      return (scheme || SCHEME) + '://localhost' + (rest.charAt(0) === '/' ? '' : '/') + rest;
    },
  };
  Object.defineProperty(window, 'vtShell', { value: Object.freeze(shell), enumerable: true });

  // Drag regions: a press on an element carrying the attribute itself moves the window once the
  // pointer passes the drag threshold (the native side waits for it, so a second press still
  // reaches the page); a double press toggles maximise. Children (buttons in a title bar) keep
  // their clicks.
  document.addEventListener('mousedown', function (e) {
    if (e.button !== 0 || !(e.target instanceof Element)) return;
    if (!e.target.hasAttribute('data-vt-drag-region')) return;
    e.preventDefault();
    // Every second press of a run counts, so a double press right after one restores again.
    if (e.detail >= 2 && e.detail % 2 === 0) {
      send('op', 'window:toggle_maximize').catch(function () {});
    } else {
      send('op', 'window:start_dragging').catch(function () {});
    }
  }, true);
})();
