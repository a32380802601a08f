'use strict';
// The QR-code dialog that the main and the send windows share: built once at its first use,
// filled with the code the program draws for a link.
var vtQr = (() => {  // var: a property of the window, which a test may stand in for
  let dialog = null;
  let nameLine = null;
  let image = null;
  let address = null;

  function el(tagName, cls, text) {
    const element = document.createElement(tagName);
    if (cls) element.className = cls;
    if (text !== undefined) element.textContent = text === null ? '' : String(text);
    return element;
  }

  function icon(id) {
    const svg = document.createElementNS('http://www.w3.org/2000/svg', 'svg');
    svg.setAttribute('class', 'ic');
    svg.setAttribute('aria-hidden', 'true');
    const use = document.createElementNS('http://www.w3.org/2000/svg', 'use');
    use.setAttribute('href', `#${id}`);
    svg.append(use);
    return svg;
  }

  function close() {
    if (dialog) dialog.hidden = true;
  }

  function build(tr) {
    const say = typeof tr === 'function' ? tr : (text) => text;
    dialog = el('div', 'modal qr-modal');
    dialog.hidden = true;
    const box = el('div', 'modal-box qr-box');
    box.setAttribute('role', 'dialog');
    box.setAttribute('aria-modal', 'true');
    const head = el('div', 'modal-head');
    const closeButton = el('button', 'icon-btn');
    closeButton.type = 'button';
    closeButton.title = say('Закрыть');
    closeButton.setAttribute('aria-label', say('Закрыть'));
    closeButton.append(icon('i-close'));
    closeButton.addEventListener('click', close);
    head.append(el('h2', '', say('QR-код')), closeButton);
    const body = el('div', 'qr-body');
    nameLine = el('div', 'qr-name');
    image = el('div', 'qr-img');
    address = el('div', 'qr-url');
    const copy = el('button', 'btn');
    copy.type = 'button';
    const label = el('span', '', say('Копировать ссылку'));
    copy.append(icon('i-copy'), label);
    copy.addEventListener('click', async () => {
      try {
        await window.vtShell.invoke('copy_text', { text: address.textContent });
        label.textContent = say('Скопировано');
        setTimeout(() => { label.textContent = say('Копировать ссылку'); }, 1500);
      } catch (error) {
        alert(String(error));
      }
    });
    body.append(nameLine, image, address, el('p', 'muted qr-hint', say('Наведите камеру телефона, чтобы открыть ссылку.')), copy);
    box.append(head, body);
    dialog.append(box);
    dialog.addEventListener('click', (event) => {
      if (event.target === dialog) close();
    });
    document.addEventListener('keydown', (event) => {
      if (event.key === 'Escape' && dialog && !dialog.hidden) close();
    });
    document.body.append(dialog);
  }

  async function show(link, name, tr) {
    if (!dialog) build(tr);
    const svg = await window.vtShell.invoke('qr_svg', { text: link });
    nameLine.textContent = name ?? '';
    nameLine.hidden = !name;
    // The program draws the code itself: markup of its own, never the page's input.
    image.innerHTML = String(svg);
    address.textContent = link;
    dialog.hidden = false;
  }

  return { show, close };
})();
