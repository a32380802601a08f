// Tells the test when the page has been laid out and painted.
window.addEventListener('load', () => {
  requestAnimationFrame(() => requestAnimationFrame(() => {
    window.vtShell.invoke('report', { name: 'painted', value: true });
  }));
});
