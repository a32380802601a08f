// The page side of the stub shell. It is installed before any page script runs and gives the
// page the same global object that the shell injects:
//
//   window.vtShell = {
//     invoke(command, args) -> Promise   // args: an object, or raw bytes (Uint8Array/ArrayBuffer);
//                                        // resolves with the JSON result, rejects with the
//                                        // native side's message text (a string)
//     listen(event, handler) -> unlisten // handler(payload); payload is a JSON value
//     window: {                          // the calling window
//       label,
//       minimize(), toggleMaximize(), maximize(), unmaximize(), close(), hide(), show(),
//       setFocus(), startDragging()      // -> Promise
//       onDrop(handler) -> unlisten      // handler({type: "enter"|"over"|"drop"|"leave", paths})
//     },
//     schemeUrl(scheme, path) -> text    // address of a custom-scheme resource: "shot://localhost/current"
//   }
//
// A press of the main mouse button on an element with the attribute data-drag-region (or inside
// one) starts dragging the window, as the shell does; a press on a control inside the region
// (button, link, field, summary, label) does not, so the title bar's window buttons stay buttons.
//
// The test drives the stub through window.__vtStub (see harness/index.js): scripted answers per
// command, held calls, events, drops, and the logs of calls and window operations.
export function installStub(config) {
  const answers = new Map(Object.entries(config.answers));
  const sequences = new Map();
  const calls = [];
  const windowOps = [];
  const unanswered = [];
  const held = [];
  const listeners = new Map();
  const dropHandlers = new Set();
  const violations = [];
  const clone = (value) => (value === undefined ? undefined : JSON.parse(JSON.stringify(value)));

  document.addEventListener('securitypolicyviolation', (event) => {
    violations.push(`${event.violatedDirective} blocked ${event.blockedURI || 'inline'} (${event.sourceFile || ''}:${event.lineNumber || 0})`);
  }, true);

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
    emit(event, payload) {
      const handlers = [...(listeners.get(event) ?? [])];
      for (const handler of handlers) handler(clone(payload));
      return handlers.length;
    },
    drop(paths, type) {
      const handlers = [...dropHandlers];
      for (const handler of handlers) handler({ type: type ?? 'drop', paths: clone(paths) });
      return handlers.length;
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
    if (args instanceof ArrayBuffer || ArrayBuffer.isView(args)) logged = { rawLength: args.byteLength };
    else logged = clone(args ?? {});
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

  function listen(event, handler) {
    if (!listeners.has(event)) listeners.set(event, new Set());
    listeners.get(event).add(handler);
    return () => listeners.get(event)?.delete(handler);
  }

  const op = (name) => () => { windowOps.push(name); return Promise.resolve(); };
  const win = {
    label: config.label,
    onDrop(handler) { dropHandlers.add(handler); return () => dropHandlers.delete(handler); },
  };
  for (const name of ['minimize', 'toggleMaximize', 'maximize', 'unmaximize', 'close', 'hide', 'show', 'setFocus', 'startDragging']) {
    win[name] = op(name);
  }

  document.addEventListener('mousedown', (event) => {
    const target = event.target instanceof Element ? event.target : null;
    if (event.button !== 0 || !target?.closest('[data-drag-region]')) return;
    if (target.closest('button, a, input, select, textarea, summary, label')) return;
    win.startDragging();
  }, true);

  if (config.bridge) {
    Object.defineProperty(window, 'vtShell', {
      value: Object.freeze({
        invoke,
        listen,
        window: Object.freeze(win),
        schemeUrl: (scheme, path) => `${scheme}://localhost/${String(path).replace(/^\/+/, '')}`,
      }),
    });
  }
}
