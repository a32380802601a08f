// The harness keeps one page per test file and resets it between tests. These tests run in
// order: the first leaves behind everything a test can leave, the ones after it check that none
// of it reaches them, with the clock installed and without it.
import assert from 'node:assert/strict';
import { pageTest } from '../harness/index.js';
import { contractResult } from '../harness/helpers.js';

const LEFT_STATUS = { value: { ...contractResult('status'), key_name: 'left behind' } };

// What a page sees of its own surroundings.
function surroundings(app) {
  return app.run(async () => ({
    global: window.leftBehind ?? null,
    initScript: window.fromInitScript ?? null,
    local: Object.keys(localStorage).filter((k) => k === 'left' || k === 'timer'),
    session: Object.keys(sessionStorage).filter((k) => k === 'left' || k === 'timer'),
    cookie: document.cookie,
    databases: (await indexedDB.databases()).map((d) => d.name),
    routed: getComputedStyle(document.body).getPropertyValue('--left').trim(),
    status: await vtShell.invoke('status'),
    viewport: [innerWidth, innerHeight],
    light: matchMedia('(prefers-color-scheme: light)').matches,
    zone: Intl.DateTimeFormat().resolvedOptions().timeZone,
    fakeDate: Date.isFake === true,
    now: Date.now(),
  }));
}

async function leaveEverythingBehind(app) {
  await app.page.addInitScript(() => { window.fromInitScript = 'left behind'; });
  await app.page.route('**/app.css', (route) => route.fulfill({ body: 'body { --left: behind; }', contentType: 'text/css' }));
  await app.page.reload({ waitUntil: 'load' });
  await app.page.setViewportSize({ width: 700, height: 500 });
  await app.page.emulateMedia({ colorScheme: 'light' });
  await app.run(async () => {
    window.leftBehind = 'left behind';
    localStorage.setItem('left', 'behind');
    sessionStorage.setItem('left', 'behind');
    document.cookie = 'left=behind; max-age=3600';
    await new Promise((resolve) => { indexedDB.open('left-behind').onsuccess = resolve; });
    // A timer that would mark the storage if it ever fired on a later page.
    setTimeout(() => { sessionStorage.setItem('timer', 'fired'); localStorage.setItem('timer', 'fired'); }, 1500);
    window.addEventListener('focus', () => { throw new Error('a listener of an earlier test ran'); });
  });
  const seen = await surroundings(app);
  // Each change took, so the checks after this test cannot pass for want of it.
  assert.equal(seen.global, 'left behind');
  assert.equal(seen.routed, 'behind');
  assert.equal(seen.initScript, 'left behind');
  assert.deepEqual(seen.viewport, [700, 500]);
  assert.equal(seen.light, true);
  assert.deepEqual(seen.local, ['left']);
  assert.deepEqual(seen.session, ['left']);
  assert.match(seen.cookie, /left=behind/);
  assert.deepEqual(seen.databases, ['left-behind']);
}

function assertClean(seen) {
  assert.equal(seen.global, null, 'a global of an earlier test');
  assert.equal(seen.initScript, null, 'an init script of an earlier test');
  assert.deepEqual(seen.local, [], 'local storage of an earlier test');
  assert.deepEqual(seen.session, [], 'session storage of an earlier test');
  assert.equal(seen.cookie, '', 'a cookie of an earlier test');
  assert.deepEqual(seen.databases, [], 'a database of an earlier test');
  assert.equal(seen.routed, '', 'a route of an earlier test');
  assert.deepEqual(seen.status, contractResult('status'), 'a scripted answer of an earlier test');
  assert.deepEqual(seen.viewport, [960, 640], 'the viewport of an earlier test');
  assert.equal(seen.light, false, 'the colour scheme of an earlier test');
  assert.equal(seen.zone, 'Europe/Moscow', 'the time zone of an earlier test');
}

const START = new Date('2026-03-14T09:26:53Z');

pageTest('a test leaves its page changed in every way it can, clock and time zone too', {
  clock: true, clockTime: new Date('2030-01-01T00:00:00Z'), timezoneId: 'Asia/Tokyo', answers: { status: LEFT_STATUS },
}, async (app) => {
  await leaveEverythingBehind(app);
  const seen = await surroundings(app);
  assert.equal(seen.zone, 'Asia/Tokyo');
  assert.equal(seen.status.key_name, 'left behind');
  await app.clock.runFor(1000);
  assert.equal(await app.run(() => Date.now()), Date.parse('2030-01-01T00:00:01Z'));
});

// The first runs on a context built anew for its time zone, the second on the same one reset.
for (const which of ['first', 'second']) {
  pageTest(`the ${which} test with a clock after that starts from its own time, with nothing left behind`, { clock: true }, async (app) => {
    const seen = await surroundings(app);
    assertClean(seen);
    assert.equal(seen.now, START.getTime(), 'the clock of an earlier test');
    assert.ok(await app.run(() => performance.now()) < 60_000, 'the clock ticks of an earlier test');
    // Long past the earlier test's timer, which must not fire here.
    await app.clock.runFor(5000);
    const timer = await surroundings(app);
    assert.deepEqual([...timer.local, ...timer.session], [], 'a timer of an earlier test fired');
    await app.run(() => window.dispatchEvent(new Event('focus')));
    // And it leaves a clock moved on, for the next test.
    await app.clock.runFor(3_600_000);
    await leaveEverythingBehind(app);
  });
}

pageTest('a test without a clock after one with it has the real clock', {}, async (app) => {
  const before = Date.now();
  const seen = await surroundings(app);
  assertClean(seen);
  assert.equal(seen.fakeDate, false, 'a clock of an earlier test');
  assert.ok(seen.now >= before && seen.now <= Date.now(), `${new Date(seen.now).toISOString()} is not now`);
  await leaveEverythingBehind(app);
});

pageTest('a test without a clock after one without it starts clean too', {}, async (app) => {
  assertClean(await surroundings(app));
});
