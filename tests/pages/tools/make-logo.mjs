// Draws ui/logo.png (96 x 96, RGBA) from the vector below in Debian's Chromium.
// Run by hand when the artwork changes: node tools/make-logo.mjs
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { chromium } from 'playwright-core';

const here = path.dirname(fileURLToPath(import.meta.url));
const svg = `<svg xmlns="http://www.w3.org/2000/svg" width="96" height="96" viewBox="0 0 96 96">
  <defs>
    <linearGradient id="g" x1="0" y1="0" x2="1" y2="1">
      <stop offset="0" stop-color="#6d8cff"/><stop offset=".6" stop-color="#7f7cf8"/><stop offset="1" stop-color="#a78bfa"/>
    </linearGradient>
    <linearGradient id="s" x1="0" y1="0" x2="0" y2="1">
      <stop offset="0" stop-color="#ffffff" stop-opacity=".28"/><stop offset=".5" stop-color="#ffffff" stop-opacity="0"/>
    </linearGradient>
  </defs>
  <rect x="2" y="2" width="92" height="92" rx="24" fill="url(#g)"/>
  <rect x="2" y="2" width="92" height="92" rx="24" fill="url(#s)"/>
  <path d="M30 66h36a13 13 0 0 0 2.5-25.8A19 19 0 0 0 32 37.5 14.5 14.5 0 0 0 30 66z" fill="#ffffff"/>
  <path d="M48 60V45M41.5 51.5 48 45l6.5 6.5" fill="none" stroke="#6d7ff6" stroke-width="5" stroke-linecap="round" stroke-linejoin="round"/>
</svg>`;

const browser = await chromium.launch({ executablePath: '/usr/bin/chromium', args: ['--headless', '--no-sandbox', '--disable-gpu'] });
const page = await browser.newPage({ viewport: { width: 96, height: 96 } });
await page.setContent(`<html><body style="margin:0;background:transparent">${svg}</body></html>`);
await page.locator('svg').screenshot({ path: path.resolve(here, '../../../ui/logo.png'), omitBackground: true });
await browser.close();
