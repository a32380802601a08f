'use strict';
// Script of the send window. Like every page it carries its own copy of the few runtime pieces
// it needs; they behave as the main window's, except translateDom (see there).

/* ---------- Native bridge ---------- */

const bridge = window.vtShell ?? null;

function invoke(command, args) {
  if (!bridge) return Promise.reject(new Error('Нет связи с приложением'));
  return bridge.invoke(command, args ?? {});
}

function errorText(error) {
  return String(error);
}

/* ---------- Language and text helpers ---------- */

let lang = 'ru';
let dict = {};

function $(id) {
  return document.getElementById(id);
}

function lookup(text) {
  if (lang === 'ru' || !Object.hasOwn(dict, text)) return null;
  const entry = dict[text];
  return typeof entry === 'string' && entry !== '' ? entry : null;
}

// One pass over the template: an inserted value is never read as a placeholder again.
function t(text, vars) {
  const template = lookup(text) ?? text;
  if (!vars) return template;
  return template.replace(/\{([^{}]*)\}/g, (whole, name) => (Object.hasOwn(vars, name) ? String(vars[name]) : whole));
}

// This page's copy leaves the texts inside translate="no" alone (paths, domains, key
// combinations); attributes are translated wherever they are.
function translateDom(root) {
  if (lang === 'ru') return;
  const walker = document.createTreeWalker(root, NodeFilter.SHOW_TEXT, {
    acceptNode: (node) => (node.parentElement?.closest('[translate="no"]') ? NodeFilter.FILTER_REJECT : NodeFilter.FILTER_ACCEPT),
  });
  const nodes = [];
  while (walker.nextNode()) nodes.push(walker.currentNode);
  for (const node of nodes) {
    const key = node.nodeValue.trim();
    const translated = key ? lookup(key) : null;
    if (translated) node.nodeValue = node.nodeValue.replace(key, () => translated);
  }
  for (const element of root.querySelectorAll('[title], [aria-label], [placeholder]')) {
    for (const name of ['title', 'aria-label', 'placeholder']) {
      const value = element.getAttribute(name);
      const translated = value === null ? null : lookup(value);
      if (translated) element.setAttribute(name, translated);
    }
  }
}

function size(n) {
  const units = ['Б', 'КБ', 'МБ', 'ГБ', 'ТБ'].map((unit) => t(unit));
  let value = Number(n);
  if (!Number.isFinite(value)) value = 0;
  let unit = 0;
  while (value >= 1024 && unit < units.length - 1) {
    value /= 1024;
    unit += 1;
  }
  if (unit === 0) return `${value} ${units[0]}`;
  return `${value < 10 ? value.toFixed(1) : Math.round(value)} ${units[unit]}`;
}

/* ---------- Element builders ---------- */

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

function iconButton(iconId, title, onClick) {
  const button = el('button', 'icon-btn');
  button.type = 'button';
  button.title = title;
  button.setAttribute('aria-label', title);
  button.append(icon(iconId));
  if (onClick) button.addEventListener('click', onClick);
  return button;
}

/* ---------- Start ---------- */

async function loadI18n() {
  try {
    const info = await invoke('i18n_info');
    lang = info?.lang || 'ru';
    dict = info?.dict && typeof info.dict === 'object' ? info.dict : {};
  } catch {
    lang = 'ru';
    dict = {};
  }
  document.documentElement.lang = lang;
  translateDom(document.body);
}

loadI18n();
