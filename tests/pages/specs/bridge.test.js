// The stub shell must offer the pages what the shell's own page-side script offers: the same
// members, the same event and drag-notice shapes, the same resource addresses. The shell's
// script runs here over a stand-in message channel, beside the stub, and both are probed alike.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { readFileSync } from 'node:fs';
import path from 'node:path';
import { openPage } from '../harness/index.js';
import { PAGES_DIR } from '../harness/server.js';

const SHELL_SCRIPT = readFileSync(path.resolve(PAGES_DIR, '../../webshell/bridge.js'), 'utf8')
  .replaceAll('__VT_TOKEN__', 'token')
  .replaceAll('__VT_SCHEME__', 'app');
const PAGE = '__fixtures__/send-runtime.html';

async function withShellScript() {
  const app = await openPage(PAGE, { bridge: false });
  await app.run(() => {
    const post = () => Promise.resolve(JSON.stringify({ ok: true, v: null }));
    window.webkit = { messageHandlers: { vtshell: { postMessage: post } } };
  });
  await app.page.evaluate(SHELL_SCRIPT);
  await app.run(() => { window.__fire = (event, payload) => window.__vtDispatch(event, JSON.stringify(payload)); });
  return app;
}

async function withStub() {
  const app = await openPage(PAGE);
  await app.run(() => { window.__fire = (event, payload) => window.__vtStub.emit(event, payload); });
  return app;
}

function shapeOf() {
  const walk = (value) => {
    if (typeof value === 'function') return 'function';
    if (value && typeof value === 'object') {
      return Object.fromEntries(Object.keys(value).sort().map((key) => [key, walk(value[key])]));
    }
    return typeof value;
  };
  return { ...walk(window.vtShell), currentWindow: walk(window.vtShell.window.getCurrentWindow()) };
}

async function probe() {
  const got = [];
  const stop = await window.vtShell.listen('navigate', (message) => got.push(message));
  const stopDrag = await window.vtShell.window.getCurrentWindow().onDragDrop((message) => got.push(message));
  window.__fire('navigate', 'about');
  window.__fire('drag-drop', { paths: ['/tmp/a b.txt'], position: { x: 1, y: 2 } });
  window.__fire('drag-leave', {});
  stop();
  stopDrag();
  window.__fire('navigate', 'log');
  window.__fire('drag-drop', { paths: ['/tmp/late.txt'], position: { x: 0, y: 0 } });
  const addresses = [
    window.vtShell.convertSrc('current', 'shot'),
    window.vtShell.convertSrc('/home/user/отпуск 1.jpg', 'asset'),
    window.vtShell.convertSrc('a#b?c'),
  ];
  return { got, addresses, frozen: Object.isFrozen(window.vtShell) };
}

test('the stub has the members of the shell\'s global object and behaves like it', async () => {
  const real = await withShellScript();
  const stub = await withStub();
  try {
    assert.deepEqual(await stub.run(shapeOf), await real.run(shapeOf));
    const want = await real.run(probe);
    assert.deepEqual(want.got, [
      { event: 'navigate', payload: 'about' },
      { payload: { type: 'drop', paths: ['/tmp/a b.txt'], position: { x: 1, y: 2 } } },
      { payload: { type: 'leave' } },
    ]);
    assert.deepEqual(want.addresses, ['shot://localhost/current', 'asset://localhost/home/user/%D0%BE%D1%82%D0%BF%D1%83%D1%81%D0%BA%201.jpg', 'app://localhost/a%23b%3Fc']);
    assert.deepEqual(await stub.run(probe), want);
  } finally {
    await real.close();
    await stub.close();
  }
});

test('the stub\'s drag notices carry what the shell sends for each kind', async () => {
  const stub = await withStub();
  try {
    const got = await stub.run(async () => {
      const seen = [];
      await window.vtShell.window.getCurrentWindow().onDragDrop((message) => seen.push(message.payload));
      for (const type of ['enter', 'over', 'drop', 'leave']) window.__vtStub.drop(['/tmp/a.txt'], type);
      return seen;
    });
    assert.deepEqual(got, [
      { type: 'enter', paths: ['/tmp/a.txt'], position: { x: 0, y: 0 } },
      { type: 'over', position: { x: 0, y: 0 } },
      { type: 'drop', paths: ['/tmp/a.txt'], position: { x: 0, y: 0 } },
      { type: 'leave' },
    ]);
  } finally {
    await stub.close();
  }
});
