// The page of the window-manager tests: tells the test which presses and keys reach the page,
// and asks what the test sends it to ask ("ask": alert or confirm) and reports the answer.
const report = (name, value) => window.vtShell.invoke('report', { name, value });
let presses = 0;
document.addEventListener('mousedown', (e) => {
  presses += 1;
  report('press', { n: presses, x: e.clientX, y: e.clientY, detail: e.detail });
});
document.addEventListener('keydown', (e) => {
  if (e.ctrlKey) report('key', e.code);
});
window.vtShell.listen('ask', (e) => {
  const { kind, text } = e.payload;
  if (kind === 'confirm') {
    report('answer', confirm(text));
  } else {
    alert(text);
    report('answer', 'closed');
  }
}).then(() => {
  requestAnimationFrame(() => requestAnimationFrame(() => report('painted', true)));
});
