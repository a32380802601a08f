// The screenshot overlay against the stub, with a 1920×1280 picture (four coloured quarters)
// shown in a 960×640 window: two picture pixels to a window pixel, as on a display scaled to 200 %.
import assert from 'node:assert/strict';
import { pageTest } from '../harness/index.js';
import { calls, text, visible } from '../harness/helpers.js';

const PICTURE = '/__fixtures__/shot.png';
const info = (quick, changes = {}) => ({ value: { lang: 'ru', quick, dict: {}, ...changes } });
const SHOT = (quick, answers = {}, more = {}) => ({
  page: 'shot.html',
  label: 'shot',
  schemes: { shot: PICTURE },
  dialogs: 'accept',
  answers: {
    shot_info: info(quick), shot_show: { value: null }, shot_cancel: { value: null }, shot_finish: { value: null },
    shot_copy: { value: null }, shot_upload: { value: null }, ...answers,
  },
  ...more,
});
const shown = (app) => app.until(() => window.__vtStub.calls.some((c) => c.command === 'shot_show'));
const editorOpen = (app) => app.until(() => document.body.classList.contains('editing'));
async function drag(app, from, to, steps = 4) {
  await app.page.mouse.move(from[0], from[1]);
  await app.page.mouse.down();
  await app.page.mouse.move(to[0], to[1], { steps });
  await app.page.mouse.up();
}
// The size and a few pixels of a PNG the page sent, decoded by the browser.
function decodeSent(app, command, points) {
  return app.run(async ([c, pts]) => {
    const call = window.__vtStub.calls.filter((x) => x.command === c).at(-1);
    const bitmap = await createImageBitmap(new Blob([new Uint8Array(call.args.raw)], { type: 'image/png' }));
    const canvas = new OffscreenCanvas(bitmap.width, bitmap.height);
    const ctx = canvas.getContext('2d');
    ctx.drawImage(bitmap, 0, 0);
    const pixels = pts.map(([x, y]) => [...ctx.getImageData(x, y, 1, 1).data]);
    return { width: bitmap.width, height: bitmap.height, pixels };
  }, [command, points]);
}

pageTest('the window shows itself once the picture has loaded in anonymous mode', SHOT(false), async (app) => {
  await shown(app);
  assert.equal((await calls(app, 'shot_info')).length, 1);
  assert.equal(await visible(app, 'hint'), true);
  assert.equal(await visible(app, 'bar'), false);
  assert.equal(await app.run(() => document.getElementById('shot').crossOrigin), 'anonymous');
  assert.equal((await calls(app, 'shot_cancel')).length, 0);
});

pageTest('an empty store: the picture fails to load and the overlay cancels unseen', SHOT(false, {}, { schemes: { shot: '/__fixtures__/none.png' } }), async (app) => {
  await app.until(() => window.__vtStub.calls.some((c) => c.command === 'shot_cancel'));
  assert.equal((await calls(app, 'shot_show')).length, 0);
  app.problems.length = 0;  // the failed picture is the case itself
});

pageTest('quick mode sends the area in picture pixels, the whole picture for a click, and only once', SHOT(true), async (app) => {
  await shown(app);
  await drag(app, [100, 50], [300, 150]);
  await app.until(() => window.__vtStub.calls.some((c) => c.command === 'shot_finish'));
  assert.deepEqual(await calls(app, 'shot_finish'), [{ x: 200, y: 100, w: 400, h: 200 }]);
  await app.page.keyboard.press('Enter');
  await app.page.mouse.click(10, 10);
  assert.equal((await calls(app, 'shot_finish')).length, 1, 'done blocks every further finish');
});

for (const [name, act] of [
  ['a click without dragging', (app) => app.page.mouse.click(400, 300)],
  ['a selection under 4 pixels', (app) => drag(app, [400, 300], [403, 350])],
  ['Enter before any selection', (app) => app.page.keyboard.press('Enter')],
]) {
  pageTest(`quick mode: ${name} is the whole screen`, SHOT(true), async (app) => {
    await shown(app);
    await act(app);
    await app.until(() => window.__vtStub.calls.some((c) => c.command === 'shot_finish'));
    assert.deepEqual(await calls(app, 'shot_finish'), [{ x: 0, y: 0, w: 1920, h: 1280 }]);
  });
}

pageTest('the size label reads picture pixels and moves inside near the top', SHOT(false), async (app) => {
  await shown(app);
  await app.page.mouse.move(100, 100);
  await app.page.mouse.down();
  await app.page.mouse.move(300, 200, { steps: 3 });
  assert.equal(await text(app, 'size'), '400 × 200');
  assert.equal(await app.run(() => document.getElementById('sel').classList.contains('inside')), false);
  await app.page.mouse.up();
  await editorOpen(app);
  await app.run(() => { window.location.reload(); });
  await shown(app);
  await app.page.mouse.move(100, 20);
  await app.page.mouse.down();
  await app.page.mouse.move(200, 120, { steps: 3 });
  assert.equal(await app.run(() => document.getElementById('sel').classList.contains('inside')), true);
  await app.page.mouse.up();
});

pageTest('the editor: marks reach the exported picture at full resolution, copy is sent once', SHOT(false), async (app) => {
  await shown(app);
  await drag(app, [380, 220], [580, 420]);  // across the four quarters' meeting point
  await editorOpen(app);
  assert.equal(await app.run(() => document.getElementById('undo').disabled), true);
  // A frame in white, thick, from (10, 10) to (100, 100) window pixels inside the selection.
  await app.page.click('.swatch.c-white');
  await app.page.keyboard.press('3');
  await app.page.keyboard.press('r');
  await drag(app, [390, 230], [480, 320]);
  assert.equal(await app.run(() => document.getElementById('undo').disabled), false);
  // A drag of 3 pixels is dropped.
  await drag(app, [500, 300], [503, 300]);
  assert.equal(await app.run(() => shapes.length), 1);
  await app.page.keyboard.press('Control+c');
  await app.page.keyboard.press('Control+c');
  await app.until(() => window.__vtStub.calls.some((c) => c.command === 'shot_copy'));
  assert.equal((await calls(app, 'shot_copy')).length, 1);
  const sent = await decodeSent(app, 'shot_copy', [[20, 20], [20, 100], [300, 300], [100, 5]]);
  assert.equal(sent.width, 400);
  assert.equal(sent.height, 400);
  assert.deepEqual(sent.pixels[0], [255, 255, 255, 255], 'the frame\'s corner');
  assert.deepEqual(sent.pixels[2], [20, 180, 90, 255], 'the untouched lower right quarter');
  assert.deepEqual(sent.pixels[3], [200, 30, 90, 255], 'the untouched upper left quarter');
});

pageTest('a refused upload shows why and leaves the editor to try again', SHOT(false, { shot_upload: { reject: 'Скриншот не получился' } }), async (app) => {
  await shown(app);
  await drag(app, [100, 100], [300, 200]);
  await editorOpen(app);
  await app.page.keyboard.press('Enter');
  await app.until(() => window.__vtStub.calls.some((c) => c.command === 'shot_upload') && !done);
  await app.page.keyboard.press('Enter');
  await app.page.waitForFunction(() => window.__vtStub.calls.filter((c) => c.command === 'shot_upload').length === 2);
  assert.deepEqual(app.dialogs.map((d) => d.message), ['Скриншот не получился', 'Скриншот не получился']);
  assert.equal(await visible(app, 'bar'), true);
});

pageTest('text: typed lines become one shape, blanks add nothing, Escape in the box keeps the editor', SHOT(false), async (app) => {
  await shown(app);
  await drag(app, [100, 100], [700, 500]);
  await editorOpen(app);
  await app.page.keyboard.press('t');
  await app.page.mouse.click(200, 200);
  await app.page.keyboard.type('  ');
  await app.page.keyboard.press('Enter');
  assert.equal(await app.run(() => shapes.length), 0, 'blanks only');
  await app.page.mouse.click(200, 200);
  await app.page.keyboard.type('раз');
  await app.page.keyboard.press('Shift+Enter');
  await app.page.keyboard.type('два  ');
  await app.page.keyboard.press('Enter');
  assert.deepEqual(await app.run(() => shapes.map((s) => [s.t, s.text, s.size])), [['text', 'раз\nдва', 52]]);
  await app.page.mouse.click(300, 300);
  await app.page.keyboard.type('x');
  await app.page.keyboard.press('Escape');
  assert.equal(await app.run(() => shapes.length), 1);
  assert.equal((await calls(app, 'shot_cancel')).length, 0, 'Escape in the box discards only the text');
  await app.page.keyboard.press('Escape');
  await app.until(() => window.__vtStub.calls.some((c) => c.command === 'shot_cancel'));
});

pageTest('keys work by physical key, undo empties, a right press cancels only before the editor', SHOT(false), async (app) => {
  await shown(app);
  await drag(app, [100, 100], [700, 500]);
  await editorOpen(app);
  await app.page.mouse.click(300, 300, { button: 'right' });
  assert.equal((await calls(app, 'shot_cancel')).length, 0);
  // The Russian layout's letters in the places of A and B.
  await app.page.evaluate(() => window.dispatchEvent(new KeyboardEvent('keydown', { key: 'ф', code: 'KeyA' })));
  assert.equal(await app.run(() => tool), 'arrow');
  await app.page.evaluate(() => window.dispatchEvent(new KeyboardEvent('keydown', { key: 'и', code: 'KeyB' })));
  assert.equal(await app.run(() => tool), 'blur');
  await drag(app, [150, 150], [300, 300]);
  await app.page.keyboard.press('Control+z');
  await app.page.keyboard.press('Control+z');
  assert.equal(await app.run(() => shapes.length), 0);
  await app.page.evaluate(() => window.dispatchEvent(new Event('blur')));
  assert.equal((await calls(app, 'shot_cancel')).length, 0, 'losing the focus in the editor keeps it');
});

pageTest('before the editor a right press and losing the focus cancel', SHOT(false), async (app) => {
  await shown(app);
  await app.page.evaluate(() => window.dispatchEvent(new Event('blur')));
  await app.until(() => window.__vtStub.calls.some((c) => c.command === 'shot_cancel'));
  await app.page.mouse.click(300, 300, { button: 'right' });
  await app.until(() => window.__vtStub.calls.filter((c) => c.command === 'shot_cancel').length === 2);
});

pageTest('for a whole-screen selection the toolbar sits inside it at the bottom right', SHOT(false), async (app) => {
  await shown(app);
  await app.page.keyboard.press('Enter');
  await editorOpen(app);
  const bar = await app.run(() => { const r = document.getElementById('bar').getBoundingClientRect(); return { right: r.right, bottom: r.bottom }; });
  assert.ok(bar.bottom <= 640 - 8 && bar.right <= 960 - 8, JSON.stringify(bar));
  assert.ok(bar.bottom >= 640 - 80, 'at the bottom, inside the selection');
});

pageTest('translated texts with another language', SHOT(false, { shot_info: info(false, { lang: 'en', dict: { 'Стрелка (A)': 'Arrow (A)', 'Загрузить': 'Upload' } }) }), async (app) => {
  await shown(app);
  await app.until(() => document.querySelector('[data-tool="arrow"]').title === 'Arrow (A)');
  assert.equal(await app.run(() => document.querySelector('#upload span').textContent), 'Upload');
});
