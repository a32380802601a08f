// Tries to leave the app's origin and to open a window, then reports where it still is.
(function () {
  const opened = window.open('https://example.invalid/', '_blank');
  window.location.href = 'https://example.invalid/';
  setTimeout(() => { window.location.href = 'file:///etc/hostname'; }, 50);
  setTimeout(() => {
    window.vtShell.invoke('report', {
      name: 'nav',
      value: { href: window.location.href, opened: opened !== null },
    });
  }, 400);
})();
