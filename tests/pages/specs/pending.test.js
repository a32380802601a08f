// Routines of the main window that later page scripts bring (shares, trash and conflicts,
// versions, the about page with the update notice, the QR dialog). Until they land the frame
// skips them and their sections show only a heading; this test lists what is still missing, as a
// to-do that the run reports, and passes once every routine is there.
import assert from 'node:assert/strict';
import { pageTest } from '../harness/index.js';
import { signedIn } from '../harness/helpers.js';

const LATER = ['loadShares', 'loadTrash', 'loadConflicts', 'loadVersions', 'loadAbout', 'pollUpdate', 'vtQr'];

pageTest('the routines of the later main-window pages exist', { todo: 'shares, trash, conflicts, versions, about, update notice and QR dialog come with their own page scripts' }, async (app) => {
  await signedIn(app);
  const missing = await app.run((names) => names.filter((name) => window[name] === undefined), LATER);
  assert.deepEqual(missing, []);
});
