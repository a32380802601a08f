// Small readers the page tests share: what an element shows, whether it is visible, and the
// records the stub answers with, built from the contracts so that a test names only what differs.
import { contracts } from './index.js';

const all = contracts();

// A contract's result with some members replaced.
export function contractResult(command, changes = {}) {
  const result = structuredClone(all[command].result);
  return Array.isArray(result) ? result : { ...result, ...changes };
}

export const SIGNED_OUT = { value: { ...contractResult('status'), signed_in: false, key_name: null, is_admin: false, via_app: false } };

// A quiet snapshot: idle, nothing running, nothing held, no quota alert; changes on top.
export function snapshot(changes = {}) {
  return { ...contractResult('sync_status'), activities: [], log: [], recent: [], quota: [], uploaded: 0, ...changes };
}

export const text = (app, id) => app.run((i) => document.getElementById(i).textContent, id);
export const visible = (app, id) => app.run((i) => { const e = document.getElementById(i); return !!e && !e.closest('[hidden]'); }, id);
export const signedIn = (app) => app.until(() => !document.getElementById('shell').hidden);
export const calls = async (app, command) => (await app.calls(command)).map((c) => c.args);

// The messages of the dialogs the page showed, once there are at least `n` of them.
export async function dialogMessages(app, n) {
  const end = Date.now() + 5000;
  while (app.dialogs.length < n && Date.now() < end) await new Promise((resolve) => setTimeout(resolve, 20));
  return app.dialogs.map((d) => d.message);
}

// Waits until a condition on the test's side (the dialogs the page showed, say) holds.
export async function untilTrue(condition, timeout = 5000) {
  const end = Date.now() + timeout;
  while (!condition()) {
    if (Date.now() > end) throw new Error('the condition did not come true');
    await new Promise((resolve) => setTimeout(resolve, 20));
  }
}
