// The tray popup (tray.html): one model drawn as a menu, each click one command, the page's
// own measure handed to tray_fit, the model re-read every 1.5 s only while the popup has focus.
import assert from 'node:assert/strict';
import { pageTest } from '../harness/index.js';
import { calls, contractResult, text, visible } from '../harness/helpers.js';

const TRAY = { page: 'tray.html', label: 'traymenu' };
const model = (changes = {}) => ({ value: contractResult('tray_info', changes) });
const ONE_ACCOUNT = model({ accounts: [] });
const ids = (app, group) => app.run((g) => [...document.querySelectorAll(`#${g} button.item`)].map((b) => b.dataset.id), group);
const focusedId = (app) => app.run(() => document.activeElement?.dataset?.id ?? null);

pageTest('opening draws the model, then asks to be fitted to the menu and starts the timer', { ...TRAY, clock: true }, async (app) => {
  await app.until(() => window.__vtStub.calls.some((c) => c.command === 'tray_fit'));
  assert.equal(await text(app, 'status'), 'Всё синхронизировано');
  assert.equal(await app.run(() => document.getElementById('state').dataset.kind), 'ok');
  assert.equal(await text(app, 'account'), 'Работа');
  assert.deepEqual(await ids(app, 'actions'), ['open', 'folder', 'now', 'pause', 'shot', 'upload']);
  assert.deepEqual(await ids(app, 'footer'), ['about', 'quit']);
  const size = await app.run(() => ({ width: menu.offsetWidth, height: menu.offsetHeight }));
  assert.equal(size.width, 280);
  assert.deepEqual(await calls(app, 'tray_fit'), [size]);
  assert.equal((await app.calls('tray_info')).length, 1);
  await app.clock.runFor(1500);
  await app.until(() => window.__vtStub.calls.filter((c) => c.command === 'tray_info').length === 2);
});

pageTest('one account hides the group; with two the active one is marked, not clickable and skipped by the keys', TRAY, async (app) => {
  await app.until(() => window.__vtStub.calls.some((c) => c.command === 'tray_fit'));
  assert.equal(await visible(app, 'accounts'), true);
  assert.deepEqual(await ids(app, 'accounts'), ['acc:default', 'acc:b7']);
  const active = await app.run(() => {
    const b = document.querySelector('[data-id="acc:default"]');
    return { current: b.classList.contains('current'), tab: b.tabIndex, icon: b.querySelector('use').getAttribute('href'), color: getComputedStyle(b).color };
  });
  assert.deepEqual({ ...active, color: undefined }, { current: true, tab: -1, icon: '#i-check', color: undefined });
  assert.equal(active.color, 'rgb(109, 140, 255)', 'drawn in the primary colour');
  await app.page.click('[data-id="acc:default"]');
  await app.page.click('[data-id="acc:b7"]');
  assert.deepEqual(await calls(app, 'tray_do'), [{ id: 'acc:b7' }]);

  // Arrow keys walk the clickable items in page order and wrap, never stopping on the active one.
  await app.run(() => document.activeElement?.blur());
  await app.page.keyboard.press('ArrowUp');
  assert.equal(await focusedId(app), 'quit');
  await app.page.keyboard.press('ArrowDown');
  assert.equal(await focusedId(app), 'open');
  for (let i = 0; i < 6; ++i) await app.page.keyboard.press('ArrowDown');
  assert.equal(await focusedId(app), 'acc:b7');
  await app.page.keyboard.press('ArrowUp');
  assert.equal(await focusedId(app), 'upload');

  await app.answer('tray_info', ONE_ACCOUNT);
  await app.run(() => render());
  assert.equal(await visible(app, 'accounts'), false);
  await app.answer('tray_info', model({ account: '' }));
  await app.run(() => render());
  assert.equal(await visible(app, 'account'), false, 'an empty account line is hidden');
});

pageTest('focus stays on the same item across re-renders, and the pause item flips at the next one', { ...TRAY, clock: true }, async (app) => {
  await app.until(() => window.__vtStub.calls.some((c) => c.command === 'tray_fit'));
  await app.page.focus('[data-id="pause"]');
  const paused = contractResult('tray_info');
  paused.actions[3] = { id: 'pause', label: 'Продолжить синхронизацию', icon: 'play', current: false };
  await app.answer('tray_info', { value: paused });
  await app.clock.runFor(1500);
  await app.until(() => document.querySelector('[data-id="pause"] span').textContent === 'Продолжить синхронизацию');
  assert.equal(await app.run(() => document.querySelector('[data-id="pause"] use').getAttribute('href')), '#i-play');
  assert.equal(await focusedId(app), 'pause', 'a new button, the same place');
});

pageTest('Escape hides, a click acts, the context menu never opens', TRAY, async (app) => {
  await app.until(() => window.__vtStub.calls.some((c) => c.command === 'tray_fit'));
  await app.page.keyboard.press('Escape');
  assert.equal((await app.calls('tray_hide')).length, 1);
  await app.page.click('[data-id="now"]');
  await app.page.click('[data-id="quit"]');
  assert.deepEqual(await calls(app, 'tray_do'), [{ id: 'now' }, { id: 'quit' }]);
  assert.equal(await app.run(() => document.dispatchEvent(new MouseEvent('contextmenu', { cancelable: true }))), false);
});

pageTest('the dot: grey for off and paused, colours for ok, warn and error, busy pulses', TRAY, async (app) => {
  await app.until(() => window.__vtStub.calls.some((c) => c.command === 'tray_fit'));
  const dot = async (kind) => {
    await app.answer('tray_info', model({ kind }));
    await app.run(() => render());
    return app.run(() => {
      const style = getComputedStyle(document.querySelector('#state .dot'));
      return { color: style.backgroundColor, animation: style.animationName };
    });
  };
  const grey = 'rgb(100, 111, 144)';
  assert.deepEqual(await dot('off'), { color: grey, animation: 'none' });
  assert.deepEqual(await dot('paused'), { color: grey, animation: 'none' });
  assert.equal((await dot('ok')).color, 'rgb(52, 211, 153)');
  assert.equal((await dot('warn')).color, 'rgb(251, 191, 36)');
  assert.equal((await dot('error')).color, 'rgb(248, 113, 113)');
  assert.deepEqual(await dot('busy'), { color: 'rgb(109, 140, 255)', animation: 'pulse' });
});

pageTest('losing focus stops the timer: a later tray-refresh does nothing, the next opening renders', { ...TRAY, clock: true }, async (app) => {
  await app.until(() => window.__vtStub.calls.some((c) => c.command === 'tray_fit'));
  await app.emit('tray-refresh');
  await app.until(() => window.__vtStub.calls.filter((c) => c.command === 'tray_info').length === 2);
  await app.run(() => window.dispatchEvent(new Event('blur')));
  await app.emit('tray-refresh');
  await app.clock.runFor(3000);
  assert.equal((await app.calls('tray_info')).length, 2);
  await app.emit('tray-open');
  await app.until(() => window.__vtStub.calls.filter((c) => c.command === 'tray_fit').length === 2);
  assert.equal((await app.calls('tray_info')).length, 3);
});

pageTest('a refused model still fits the window; a refused fit starts no timer', { ...TRAY, clock: true, answers: { tray_info: { reject: 'нет' } } }, async (app) => {
  await app.until(() => window.__vtStub.calls.some((c) => c.command === 'tray_fit'));
  assert.equal(await text(app, 'status'), '');
  assert.deepEqual(await ids(app, 'actions'), []);
  await app.run(() => window.dispatchEvent(new Event('blur')));  // closed again
  await app.answer('tray_info', model());
  await app.answer('tray_fit', { reject: 'нет окна' });
  await app.emit('tray-open');
  await app.until(() => window.__vtStub.calls.filter((c) => c.command === 'tray_fit').length === 2);
  await app.clock.runFor(3000);
  assert.equal((await app.calls('tray_info')).length, 2, 'no re-reading after a refused fit');
  assert.equal(await app.run(() => timer), null);
});

pageTest('outside the program the page stays empty', { ...TRAY, bridge: false }, async (app) => {
  assert.equal(await text(app, 'status'), '');
  assert.equal(await app.run(() => document.querySelectorAll('button.item').length), 0);
});

for (const scheme of ['dark', 'light']) {
  pageTest(`screenshot, ${scheme}`, { ...TRAY, colorScheme: scheme, viewport: { width: 280, height: 470 } }, async (app) => {
    await app.until(() => window.__vtStub.calls.some((c) => c.command === 'tray_fit'));
    await app.page.focus('[data-id="folder"]');
    await app.screenshot('tray', scheme);
  });
}
