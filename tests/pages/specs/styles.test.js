// The main window's styles: computed checks of the rules scripts rely on, and screenshots of
// the frame and the component gallery in both schemes at the three widths the layout changes at.
import assert from 'node:assert/strict';
import { pageTest } from '../harness/index.js';

const GALLERY = '__fixtures__/gallery.html';
const signedIn = (app) => app.page.waitForFunction(() => !document.getElementById('shell').hidden);
const style = (app, selector, property) => app.run(([s, p]) => getComputedStyle(document.querySelector(s)).getPropertyValue(p), [selector, property]);

pageTest('the hidden attribute wins over every class that sets a display', { page: GALLERY }, async (app) => {
  const classes = ['btn', 'btn primary wide', 'card', 'card list', 'row', 'nav', 'banner', 'modal', 'tb-state', 'dot',
    'quick', 'ov-grid', 'set-layout', 'subnav', 'item', 'recent', 'gate', 'page', 'device-box', 'icon-btn', 'seg', 'searchbox'];
  const displays = await app.run((list) => list.map((cls) => {
    const element = document.createElement('div');
    element.className = cls;
    element.hidden = true;
    document.body.append(element);
    return [cls, getComputedStyle(element).display];
  }), classes);
  for (const [cls, display] of displays) assert.equal(display, 'none', cls);
});

pageTest('the frame keeps its metrics and the window buttons end at the right edge', { viewport: { width: 1200, height: 760 } }, async (app) => {
  await signedIn(app);
  const m = await app.run(() => {
    const box = (s) => document.querySelector(s).getBoundingClientRect();
    return { nav: box('.nav').width, titlebar: box('.titlebar').height, titleTop: box('.titlebar').top, buttonsRight: box('.tb-buttons').right, buttonsTop: box('.tb-buttons').top, width: innerWidth };
  });
  assert.deepEqual(m, { nav: 92, titlebar: 62, titleTop: 0, buttonsRight: m.width, buttonsTop: 10, width: 1200 });
});

pageTest('with the search button hidden the window buttons still sit at the right end', { bridge: false }, async (app) => {
  await app.page.waitForFunction(() => !document.getElementById('view-error').hidden);
  assert.equal(await app.run(() => document.getElementById('tb-search').hidden), true);
  assert.equal(await app.run(() => document.querySelector('.tb-buttons').getBoundingClientRect().right), 960);
});

for (const [height, labels, ic] of [[640, 'none', '50x38'], [641, 'block', '48x32']]) {
  pageTest(`at ${height} px high the rail ${labels === 'none' ? 'shows icons only' : 'shows its labels'}`, { viewport: { width: 960, height } }, async (app) => {
    await signedIn(app);
    assert.equal(await style(app, '.rail-label', 'display'), labels);
    const box = await app.run(() => { const r = document.querySelector('.rail-ic').getBoundingClientRect(); return `${r.width}x${r.height}`; });
    assert.equal(box, ic);
    // Whatever the height, the rail never shows a scrollbar: it scrolls with it hidden.
    assert.equal(await app.run(() => { const n = document.getElementById('nav'); return n.offsetWidth - n.clientWidth - 2; }), 0);
  });
}

pageTest('a page head holding only its heading takes no space', {}, async (app) => {
  await signedIn(app);
  // The settings page's head holds only its heading; the recent page's holds a button too.
  await app.run(() => go('settings'));
  assert.equal(await style(app, '#page-settings .page-head', 'display'), 'none');
  const withButton = await app.run(() => {
    const head = document.querySelector('#page-recent .page-head');
    go('recent');
    return { display: getComputedStyle(head).display, heading: getComputedStyle(head.querySelector('h1')).display };
  });
  assert.deepEqual(withButton, { display: 'flex', heading: 'none' });
});

const WIDTH_RULES = [
  // width, tb-state shown, settings layout columns, subnav position, quick columns, kv label column
  { width: 1200, state: 'inline-flex', subnav: 'sticky', quick: 4, kv: '170px', share: 2 },
  { width: 961, state: 'inline-flex', subnav: 'sticky', quick: 4, kv: '170px', share: 2 },
  { width: 960, state: 'inline-flex', subnav: 'static', quick: 2, kv: '170px', share: 2 },
  { width: 880, state: 'inline-flex', subnav: 'static', quick: 2, kv: '130px', share: 1 },
  { width: 800, state: 'none', subnav: 'static', quick: 2, kv: '130px', share: 1 },
];
for (const row of WIDTH_RULES) {
  pageTest(`breakpoints hold at ${row.width} px wide`, { page: GALLERY, viewport: { width: row.width, height: 800 } }, async (app) => {
    const got = await app.run(() => {
      const tbState = document.createElement('div');
      tbState.className = 'tb-state';
      const share = document.createElement('div');
      share.className = 'share-grid';
      document.body.append(tbState, share);
      const cols = (e) => getComputedStyle(e).gridTemplateColumns.split(' ').length;
      return {
        state: getComputedStyle(tbState).display,
        subnav: getComputedStyle(document.querySelector('.subnav')).position,
        quick: cols(document.querySelector('.quick')),
        kv: getComputedStyle(document.querySelector('.kv')).gridTemplateColumns.split(' ')[0],
        share: cols(share),
      };
    });
    assert.deepEqual(got, { state: row.state, subnav: row.subnav, quick: row.quick, kv: row.kv, share: row.share });
  });
}

for (const scheme of ['dark', 'light']) {
  pageTest(`the ${scheme} scheme takes its own colours and keeps radii and fonts`, { page: GALLERY, colorScheme: scheme }, async (app) => {
    const got = await app.run(() => {
      const root = getComputedStyle(document.documentElement);
      return {
        bg: getComputedStyle(document.body).backgroundColor,
        text: getComputedStyle(document.body).color,
        primary: root.getPropertyValue('--primary').trim(),
        scheme: root.colorScheme,
        radius: root.getPropertyValue('--radius-xl').trim(),
        font: getComputedStyle(document.body).fontFamily,
        bodyFont: document.fonts.check('14px Onest', 'Синхронизация'),
        monoFont: document.fonts.check('12px "JetBrains Mono"', 'site/img'),
      };
    });
    const want = scheme === 'dark'
      ? { bg: 'rgb(7, 10, 20)', text: 'rgb(232, 236, 248)', primary: '#6d8cff', scheme: 'dark' }
      : { bg: 'rgb(238, 241, 249)', text: 'rgb(18, 24, 48)', primary: '#3b5bdb', scheme: 'light' };
    assert.deepEqual(got, { ...want, radius: '22px', font: 'Onest, "Segoe UI Variable Text", "Segoe UI", sans-serif', bodyFont: true, monoFont: true });
  });
}
