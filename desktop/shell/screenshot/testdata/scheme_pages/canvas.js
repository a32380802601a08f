'use strict';
// Loads the stored screenshot as the overlay's page does (anonymous mode, so that the canvas
// holding it may be exported), draws it on a canvas and hands the exported PNG back, or
// reports that the picture did not load.
(function () {
  const bridge = window.vtShell;
  const img = new Image();
  img.crossOrigin = 'anonymous';
  img.addEventListener('load', () => {
    const canvas = document.createElement('canvas');
    canvas.width = img.naturalWidth;
    canvas.height = img.naturalHeight;
    canvas.getContext('2d').drawImage(img, 0, 0);
    try {
      canvas.toBlob((blob) => {
        if (!blob) return bridge.invoke('outcome', { what: 'no blob' });
        blob.arrayBuffer().then((buffer) => bridge.invoke('exported', new Uint8Array(buffer)));
      }, 'image/png');
    } catch (error) {
      bridge.invoke('outcome', { what: `export refused: ${error?.name ?? error}` });
    }
  });
  img.addEventListener('error', () => bridge.invoke('outcome', { what: 'load error' }));
  img.src = `${bridge.convertSrc('current', 'shot')}?${Date.now()}`;
})();
