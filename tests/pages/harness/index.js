// Page-test harness: Debian's Chromium through playwright-core, the pages of ui/ served with
// the real policy, and a stub of the shell's global object that a test scripts.
//
//   pageTest('name', { page: 'index.html', answers: {...}, bridge: true, clock: true,
//                      viewport: {width, height}, colorScheme: 'dark'|'light',
//                      dialogs: 'accept'|'dismiss', language: 'be-BY' }, async (app) => {...})
//
// Every command answers from its contract file (contracts/<command>.json, its "result") unless
// the test scripts it; take_open and take_qr answer null (contracts/README.md). A test fails when the page logged a console error, threw, broke the
// policy, or called a command that has neither a contract nor a scripted answer.
import { after, test } from 'node:test';
import { mkdirSync, readdirSync, readFileSync } from 'node:fs';
import path from 'node:path';
import { chromium } from 'playwright-core';
import { installStub } from './bridge-stub.js';
import { SETUP_PAGE } from './csp.js';
import { PAGES_DIR, startServer } from './server.js';

export const CHROMIUM = process.env.VT_CHROMIUM ?? '/usr/bin/chromium';
const CHROMIUM_ARGS = [
  '--headless', '--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
  '--disable-background-networking', '--disable-component-update', '--disable-sync',
  '--font-render-hinting=none', '--lang=ru-RU',
];
export const SCREENSHOTS_DIR = process.env.VT_SCREENSHOTS_DIR ?? path.join(PAGES_DIR, 'screenshots');

export function contracts(folder = 'contracts') {
  const dir = path.join(PAGES_DIR, folder);
  const all = {};
  for (const name of readdirSync(dir).filter((n) => n.endsWith('.json'))) {
    const contract = JSON.parse(readFileSync(path.join(dir, name), 'utf8'));
    all[contract.command] = contract;
  }
  return all;
}

// Requests that wait for the page: their contracts show one waiting, the stub says none waits.
const NOTHING_WAITING = ['take_open', 'take_qr'];

export function contractAnswers() {
  const answers = {};
  for (const [command, contract] of Object.entries(contracts())) {
    answers[command] = { value: NOTHING_WAITING.includes(command) ? null : contract.result };
  }
  return answers;
}

// The setup program's page talks to a handler of its own, whose contracts live in a folder
// of their own.
export function setupContractAnswers() {
  const answers = {};
  for (const [command, contract] of Object.entries(contracts('contracts/setup'))) answers[command] = { value: contract.result };
  return answers;
}

let shared = null;
async function environment() {
  if (!shared) {
    shared = (async () => {
      // Playwright gives each launch a fresh profile folder of its own and removes it on close.
      const browser = await chromium.launch({ executablePath: CHROMIUM, args: CHROMIUM_ARGS, headless: true });
      const server = await startServer();
      return { browser, server };
    })();
  }
  return shared;
}

// Registered when a test file imports the harness, so that it belongs to the file's root and
// runs once, after the file's last test.
after(async () => {
  if (!shared) return;
  const { browser, server } = await shared;
  await browser.close();
  await server.close();
});

// Every test gets a page of its own state: its own document, storage, scripted answers, clock,
// time zone, viewport and colour scheme. Building a browser context and its renderer process for
// each test cost more than most tests themselves, so one context and page are kept per test file
// and reset between tests: back to a blank page, cache, cookies and storage of every visited
// origin cleared, the clock, init scripts, routes, bindings and dialog handlers taken away, and
// the emulated media and viewport set afresh. That reset is playwright-core's own (the one its
// test runner uses to reuse contexts), pinned with the package; reuse.test.js proves it clean.
// Options that cannot change on a live context (locale, time zone) key it: a test that needs
// others gets the context rebuilt. A second page opened while the kept one is in use gets a
// context of its own, as before.
let reusedInUse = false;

async function takeContext(browser, contextOptions) {
  if (!reusedInUse) {
    reusedInUse = true;
    try {
      const context = await browser._newContextForReuse(contextOptions);
      const page = context.pages()[0] ?? await context.newPage();
      // A clock left paused is resumed by the library as the test lets go of the context, after
      // the next reset has taken the clock away; its init script would then run on every later
      // page. Resumed here first, the reset takes it away with the rest.
      const release = async (clockUsed) => {
        try {
          if (clockUsed) await page.clock.resume().catch(() => {});
          await browser._disconnectFromReusedContext('the test is over');
        } finally {
          reusedInUse = false;
        }
      };
      return { context, page, release };
    } catch (error) {
      reusedInUse = false;
      throw error;
    }
  }
  const context = await browser.newContext(contextOptions);
  const page = await context.newPage();
  return { context, page, release: () => context.close() };
}

// What the screenshot overlay's picture scheme serves in the harness.
const SHOT_SCHEMES = { shot: '/__fixtures__/shot.png' };

export async function openPage(pagePath, options = {}) {
  const { browser, server } = await environment();
  const { context, page, release } = await takeContext(browser, {
    viewport: options.viewport ?? { width: 960, height: 640 },
    colorScheme: options.colorScheme ?? 'dark',
    reducedMotion: options.reducedMotion ?? 'reduce',
    locale: 'ru-RU',
    timezoneId: options.timezoneId ?? 'Europe/Moscow',
  });
  const problems = [];
  page.on('console', (message) => {
    if (message.type() === 'error') problems.push(`console error: ${message.text()}`);
  });
  page.on('pageerror', (error) => problems.push(`page error: ${error.message}`));
  page.on('requestfailed', (request) => problems.push(`request failed: ${request.url()}`));

  const app = new App(page, context, problems, server, release);
  try {
    if (options.clock) {
      // A paused clock: page timers move only when the test runs the clock. It is installed an
      // hour early because it runs while installed, and pausing cannot go back in time; no page
      // has loaded yet, so jumping that hour fires nothing.
      const time = options.clockTime ?? new Date('2026-03-14T09:26:53Z');
      await app.clock.install({ time: new Date(time.getTime() - 3600_000) });
      await app.clock.pauseAt(time);
    }
    if (options.dialogs) app.recordDialogs(options.dialogs === 'accept');
    // The web view's language as the page reads it (the context's locale is fixed per file).
    if (options.language !== undefined) {
      await page.addInitScript((language) => {
        Object.defineProperty(Navigator.prototype, 'language', { get: () => language, configurable: true });
      }, options.language);
    }
    const own = pagePath.replace(/^\//, '') === SETUP_PAGE ? setupContractAnswers() : contractAnswers();
    const answers = { ...own, ...(options.answers ?? {}) };
    await page.addInitScript(installStub, { answers, label: options.label ?? 'main', bridge: options.bridge ?? true, schemes: options.schemes ?? (pagePath.replace(/^\//, '') === 'shot.html' ? SHOT_SCHEMES : undefined) });
    await page.goto(`${server.origin}/${pagePath.replace(/^\//, '')}`, { waitUntil: 'load' });
  } catch (error) {
    // The kept page must go back even when the test never got it.
    await app.giveBack().catch(() => {});
    throw error;
  }
  return app;
}

export class App {
  constructor(page, context, problems, server, release) {
    this.page = page;
    this.context = context;
    this.server = server;
    this.problems = problems;
    this.releaseContext = release;
    this.clockUsed = false;
  }

  get clock() {
    this.clockUsed = true;
    return this.page.clock;
  }

  // Gives the page back to the harness (a fresh context is closed, the kept one reset later).
  giveBack() { return this.releaseContext(this.clockUsed); }

  // Records every alert and confirmation the page shows; a confirmation is answered with OK
  // while `confirmReply` is true. Alerts are accepted.
  recordDialogs(confirmReply) {
    this.dialogs = [];
    this.confirmReply = confirmReply;
    this.page.on('dialog', (dialog) => {
      this.dialogs.push({ type: dialog.type(), message: dialog.message() });
      if (dialog.type() === 'confirm' && !this.confirmReply) dialog.dismiss().catch(() => {});
      else dialog.accept().catch(() => {});
    });
  }

  // Waits until the page function returns a true value.
  until(fn, arg) { return this.page.waitForFunction(fn, arg, { timeout: 10_000 }); }

  answer(command, spec) { return this.page.evaluate(([c, s]) => window.__vtStub.answer(c, s), [command, spec]); }
  release(command, outcome) { return this.page.evaluate(([c, o]) => window.__vtStub.release(c, o), [command, outcome]); }
  heldCount(command) { return this.page.evaluate((c) => window.__vtStub.heldCount(c), command); }
  emit(event, payload) { return this.page.evaluate(([e, p]) => window.__vtStub.emit(e, p), [event, payload]); }
  drop(paths, type) { return this.page.evaluate(([p, k]) => window.__vtStub.drop(p, k), [paths, type]); }
  windowOps() { return this.page.evaluate(() => [...window.__vtStub.windowOps]); }
  async calls(command) {
    const all = await this.page.evaluate(() => window.__vtStub.calls.map((c) => ({ ...c })));
    return command ? all.filter((c) => c.command === command) : all;
  }

  // Runs a function of the page (its helpers are globals of its script) and returns the result.
  run(fn, arg) { return this.page.evaluate(fn, arg); }

  // Screenshots land in SCREENSHOTS_DIR/<folder>/<name>.png.
  async screenshotPath(folder, name) {
    const dir = path.join(SCREENSHOTS_DIR, folder);
    mkdirSync(dir, { recursive: true });
    return path.join(dir, `${name}.png`);
  }

  async screenshot(folder, name) {
    const file = await this.screenshotPath(folder, name);
    await this.page.evaluate(() => document.fonts.ready);
    await this.page.screenshot({ path: file, animations: 'disabled' });
    return file;
  }

  // Everything that went wrong in the page: console errors, uncaught errors, failed requests,
  // policy violations and commands nobody answered.
  async collectProblems() {
    const stub = await this.page.evaluate(() => ({
      violations: [...window.__vtStub.violations],
      unanswered: [...window.__vtStub.unanswered],
    })).catch(() => ({ violations: [], unanswered: [] }));
    return [
      ...this.problems,
      ...stub.violations.map((v) => `policy violation: ${v}`),
      ...stub.unanswered.map((c) => `unanswered command: ${c}`),
    ];
  }

  async close({ check = true } = {}) {
    const problems = check ? await this.collectProblems() : [];
    await this.giveBack();
    if (problems.length) throw new Error(`the page had problems:\n  ${problems.join('\n  ')}`);
  }
}

export function pageTest(name, options, body) {
  test(name, { todo: options.todo }, async (t) => {
    const app = await openPage(options.page ?? 'index.html', options);
    try {
      await body(app, t);
    } catch (error) {
      await app.close({ check: false });
      throw error;
    }
    await app.close();
  });
}
