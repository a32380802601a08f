// Routines of the main window that the page scripts after app.js bring (shares, trash and
// conflicts, versions, the about page with the update notice, the QR dialog). The frame calls
// them by name through callPage and skips a missing one quietly, so their presence is checked here.
import assert from 'node:assert/strict';
import { pageTest } from '../harness/index.js';
import { signedIn } from '../harness/helpers.js';

const LATER = ['loadShares', 'loadTrash', 'loadConflicts', 'loadVersions', 'loadAbout', 'pollUpdate', 'vtQr'];

pageTest('the routines of the later main-window pages exist', {}, async (app) => {
  await signedIn(app);
  const missing = await app.run((names) => names.filter((name) => window[name] === undefined), LATER);
  assert.deepEqual(missing, []);
});
