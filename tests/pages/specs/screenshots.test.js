// Screenshots to look at against the styles: the frame (signed in, and with a dialog open) and
// the component gallery, in both schemes at 1200, 960 and 800 px wide.
import assert from 'node:assert/strict';
import { pageTest } from '../harness/index.js';

const GALLERY = '__fixtures__/gallery.html';
const signedIn = (app) => app.page.waitForFunction(() => !document.getElementById('shell').hidden);

// Each also checks that the fonts of the page set were used and that the QR dialog opened.
for (const scheme of ['dark', 'light']) {
  for (const width of [1200, 960, 800]) {
    pageTest(`screenshots of the frame and the gallery: ${scheme}, ${width} px`, { viewport: { width, height: 720 }, colorScheme: scheme }, async (app) => {
      await signedIn(app);
      await app.screenshot('screenshots', `frame-${scheme}-${width}`);
      await app.run(() => { document.getElementById('eula').hidden = false; document.getElementById('eula-text').textContent = 'ЛИЦЕНЗИОННОЕ СОГЛАШЕНИЕ'; });
      await app.screenshot('screenshots', `frame-dialog-${scheme}-${width}`);

      await app.page.goto(`${app.server.origin}/${GALLERY}`);
      await app.page.evaluate(() => document.fonts.ready);
      const height = await app.run(() => document.documentElement.scrollHeight);
      for (let y = 0, part = 1; y < height; y += 720, part += 1) {
        await app.page.screenshot({ path: await app.screenshotPath('screenshots', `gallery-${scheme}-${width}-${part}`), fullPage: true, clip: { x: 0, y, width, height: Math.min(720, height - y) } });
      }
      await app.page.goto(`${app.server.origin}/${GALLERY}#qr`);
      assert.equal(await app.run(() => getComputedStyle(document.getElementById('g-qr')).display), 'flex');
      await app.screenshot('screenshots', `gallery-qr-${scheme}-${width}`);
      const loaded = await app.run(() => [...document.fonts].filter((f) => f.status === 'loaded').map((f) => f.family));
      assert.ok(loaded.includes('Onest') && loaded.includes('JetBrains Mono'), loaded.join());
    });
  }
}
