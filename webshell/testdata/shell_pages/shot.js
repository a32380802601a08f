// Loads an image from the program's own scheme and one the scheme does not have.
(function () {
  const results = {};
  const done = () => {
    if (Object.keys(results).length === 2) window.vtShell.invoke('report', { name: 'shot', value: results });
  };
  const load = (name, path) => {
    const img = new Image();
    img.onload = () => { results[name] = img.naturalWidth + 'x' + img.naturalHeight; done(); };
    img.onerror = () => { results[name] = 'error'; done(); };
    img.src = window.vtShell.convertSrc(path, 'shot');
  };
  load('last', '/last.png');
  load('missing', '/missing.png');
})();
