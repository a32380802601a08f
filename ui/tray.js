'use strict';
// The tray popup: one model from the program (tray_info) drawn as a menu, every click sent back
// as one command (tray_do). The program creates, places, shows and hides the window; the page
// measures its menu and asks to be fitted (tray_fit). Its texts come translated in the model.

const bridge = window.vtShell ?? null;

// Opened outside the program every call resolves with nothing and the page stays empty.
function invoke(command, args) {
  if (!bridge) return Promise.resolve(undefined);
  return bridge.invoke(command, args ?? {});
}

function listen(event, handler) {
  if (!bridge) return;
  bridge.listen(event, () => handler()).catch(() => {});
}

// A refused tray_fit, tray_hide or tray_do leaves nothing to show: the popup stays as it is.
function ignore() {}

const SVG = 'http://www.w3.org/2000/svg';
const menu = document.getElementById('menu');
let timer = null;

function itemButton(item) {
  const button = document.createElement('button');
  button.type = 'button';
  button.className = item.current ? 'item current' : 'item';
  button.setAttribute('role', 'menuitem');
  button.dataset.id = item.id;
  const svg = document.createElementNS(SVG, 'svg');
  svg.setAttribute('class', 'icon');
  svg.setAttribute('aria-hidden', 'true');
  const use = document.createElementNS(SVG, 'use');
  use.setAttribute('href', '#i-' + item.icon);
  svg.append(use);
  const label = document.createElement('span');
  label.textContent = item.label;
  button.append(svg, label);
  if (item.current) {
    button.tabIndex = -1;
  } else {
    button.tabIndex = 0;
    button.addEventListener('click', () => invoke('tray_do', { id: item.id }).catch(ignore));
  }
  return button;
}

function fillGroup(id, items) {
  const group = document.getElementById(id);
  const list = Array.isArray(items) ? items : [];
  group.replaceChildren(...list.map(itemButton));
  group.hidden = list.length === 0;
}

async function render() {
  let model;
  try {
    model = await invoke('tray_info');
  } catch {
    return;
  }
  if (!model) return;
  const account = document.getElementById('account');
  account.textContent = model.account ?? '';
  account.hidden = !account.textContent;
  document.getElementById('status').textContent = model.status ?? '';
  document.getElementById('state').dataset.kind = model.kind ?? '';
  // The re-render replaces every button: the keyboard's place must survive it.
  const focusedId = document.activeElement?.dataset?.id;
  fillGroup('actions', model.actions);
  fillGroup('accounts', model.accounts);
  fillGroup('footer', model.footer);
  if (focusedId !== undefined) {
    const again = [...menu.querySelectorAll('button.item')].find((b) => b.dataset.id === focusedId);
    again?.focus();
  }
}

async function open() {
  await render();
  await invoke('tray_fit', { width: menu.offsetWidth, height: menu.offsetHeight });
  clearInterval(timer);
  timer = setInterval(render, 1500);
}

function moveFocus(step) {
  const items = [...menu.querySelectorAll('button.item')].filter((b) => b.tabIndex === 0 && !b.closest('[hidden]'));
  if (items.length === 0) return;
  const at = items.indexOf(document.activeElement);
  let next;
  if (at < 0) next = step > 0 ? 0 : items.length - 1;
  else next = (at + step + items.length) % items.length;
  items[next].focus();
}

document.addEventListener('keydown', (event) => {
  if (event.key === 'Escape') {
    invoke('tray_hide').catch(ignore);
  } else if (event.key === 'ArrowDown' || event.key === 'ArrowUp') {
    event.preventDefault();
    moveFocus(event.key === 'ArrowDown' ? 1 : -1);
  }
});
document.addEventListener('contextmenu', (event) => event.preventDefault());
window.addEventListener('blur', () => {
  clearInterval(timer);
  timer = null;
});

listen('tray-open', () => open().catch(ignore));
listen('tray-refresh', () => {
  if (timer !== null) render();
});
open().catch(ignore);
