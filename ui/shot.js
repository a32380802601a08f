'use strict';
// Script of the screenshot overlay: the captured picture over the whole monitor, the selection,
// and the editor that marks the selection up before it is copied or uploaded. The native side
// destroys the window after every final command.

const bridge = window.vtShell ?? null;

function invoke(command, args) {
  if (!bridge) return Promise.reject(new Error('Нет связи с приложением'));
  return bridge.invoke(command, args ?? {});
}

const $ = (id) => document.getElementById(id);

let lang = 'ru';
let dict = {};
let quick = false;
let start = null;
let rect = null;
let done = false;
let editing = false;
let k = 1;
let tool = 'arrow';
let color = 'red';
let width = 2;
let shapes = [];
let draft = null;
let textAt = null;
let src = null;

const COLORS = [
  ['red', '#ef4444'], ['yellow', '#facc15'], ['green', '#22c55e'], ['teal', '#2dd4bf'],
  ['blue', '#3b82f6'], ['white', '#ffffff'], ['black', '#111113'],
];
const KEYS = { a: 'arrow', r: 'rect', h: 'mark', p: 'pen', t: 'text', b: 'blur' };
const LINE = { 1: 3, 2: 5, 3: 9 };
const FONT = { 1: 18, 2: 26, 3: 38 };

const img = $('shot');
const canvas = $('canvas');
const ctx = canvas.getContext('2d');
const input = $('text-input');

function t(s) {
  if (lang === 'ru' || !Object.hasOwn(dict, s)) return s;
  const entry = dict[s];
  return typeof entry === 'string' && entry !== '' ? entry : s;
}

function translate() {
  if (lang === 'ru') return;
  $('hint-text').textContent = t($('hint-text').textContent);
  for (const element of document.querySelectorAll('[title]')) element.title = t(element.title);
  for (const label of document.querySelectorAll('#bar span')) label.textContent = t(label.textContent);
}

const hex = (name) => (COLORS.find((c) => c[0] === name) ?? COLORS[0])[1];
const lineWidth = () => LINE[width] * k;
const ignore = () => {};

/* ---------- Scale ---------- */

function factor(natural, shown) {
  const f = natural / shown;
  return Number.isFinite(f) && f > 0 ? f : 1;
}

function scale() {
  return factor(img.naturalWidth, window.innerWidth);
}

function area(r) {
  const kx = factor(img.naturalWidth, window.innerWidth);
  const ky = factor(img.naturalHeight, window.innerHeight);
  if (!r || r.w < 4 || r.h < 4) return { x: 0, y: 0, w: img.naturalWidth, h: img.naturalHeight };
  return {
    x: Math.round(r.x * kx), y: Math.round(r.y * ky),
    w: Math.max(1, Math.round(r.w * kx)), h: Math.max(1, Math.round(r.h * ky)),
  };
}

function norm(a, b) {
  return { x: Math.min(a.x, b.x), y: Math.min(a.y, b.y), w: Math.abs(b.x - a.x), h: Math.abs(b.y - a.y) };
}

/* ---------- Selection ---------- */

function drawSel() {
  const sel = $('sel');
  if (!rect) {
    sel.hidden = true;
    return;
  }
  sel.hidden = false;
  Object.assign(sel.style, { left: `${rect.x}px`, top: `${rect.y}px`, width: `${rect.w}px`, height: `${rect.h}px` });
  const s = scale();
  $('size').textContent = `${Math.round(rect.w * s)} × ${Math.round(rect.h * s)}`;
  sel.classList.toggle('inside', rect.y < 30);
}

function finishQuick(r) {
  if (done) return;
  done = true;
  invoke('shot_finish', area(r)).catch(ignore);
}

function choose(r) {
  if (quick) finishQuick(r);
  else edit(r);
}

/* ---------- Editor ---------- */

function edit(r) {
  if (done) return;
  if (!r || r.w < 4 || r.h < 4) r = { x: 0, y: 0, w: window.innerWidth, h: window.innerHeight };
  rect = r;
  k = scale();
  src = area(rect);
  editing = true;
  drawSel();
  canvas.width = src.w;
  canvas.height = src.h;
  Object.assign(canvas.style, { left: `${rect.x}px`, top: `${rect.y}px`, width: `${rect.w}px`, height: `${rect.h}px` });
  canvas.hidden = false;
  document.body.classList.remove('selecting');
  document.body.classList.add('editing');
  $('bar').hidden = false;
  render();
  placeBar();
}

function placeBar() {
  const bar = $('bar');
  const W = window.innerWidth;
  const H = window.innerHeight;
  const bw = bar.offsetWidth;
  const bh = bar.offsetHeight;
  const x = Math.min(Math.max(rect.x + rect.w - bw, 8), W - bw - 8);
  let y = rect.y + rect.h + 10;
  if (H - (y + bh) < 8) {
    y = rect.y - bh - 10;
    if (y < 8) y = Math.min(H - bh - 8, rect.y + rect.h - bh - 10);
  }
  bar.style.left = `${x}px`;
  bar.style.top = `${Math.max(8, y)}px`;
}

function drawArrow(s) {
  const len = Math.hypot(s.b.x - s.a.x, s.b.y - s.a.y);
  if (len < 2) return;
  const head = Math.min(0.6 * len, 4 * s.w + 10 * k);
  const angle = Math.atan2(s.b.y - s.a.y, s.b.x - s.a.x);
  ctx.lineWidth = s.w;
  ctx.beginPath();
  ctx.moveTo(s.a.x, s.a.y);
  ctx.lineTo(s.b.x - Math.cos(angle) * head * 0.6, s.b.y - Math.sin(angle) * head * 0.6);
  ctx.stroke();
  ctx.beginPath();
  ctx.moveTo(s.b.x, s.b.y);
  ctx.lineTo(s.b.x - head * Math.cos(angle - 0.45), s.b.y - head * Math.sin(angle - 0.45));
  ctx.lineTo(s.b.x - head * Math.cos(angle + 0.45), s.b.y - head * Math.sin(angle + 0.45));
  ctx.closePath();
  ctx.fill();
}

// The blur reads the untouched capture, so what lies under it is covered, not blurred.
function pixelate(s) {
  const r = norm(s.a, s.b);
  if (r.w < 2 || r.h < 2) return;
  const cell = Math.max(6, Math.round(12 * k));
  const small = document.createElement('canvas');
  small.width = Math.max(1, Math.ceil(r.w / cell));
  small.height = Math.max(1, Math.ceil(r.h / cell));
  const sctx = small.getContext('2d');
  sctx.imageSmoothingEnabled = true;
  sctx.drawImage(img, src.x + r.x, src.y + r.y, r.w, r.h, 0, 0, small.width, small.height);
  ctx.imageSmoothingEnabled = false;
  ctx.drawImage(small, 0, 0, small.width, small.height, r.x, r.y, r.w, r.h);
  ctx.imageSmoothingEnabled = true;
}

function drawText(s) {
  ctx.font = `600 ${s.size}px Onest, "Segoe UI", sans-serif`;
  ctx.textBaseline = 'top';
  ctx.lineWidth = Math.max(2, s.size / 7);
  ctx.strokeStyle = s.color === '#111113' ? 'rgba(255,255,255,.85)' : 'rgba(0,0,0,.65)';
  s.text.split('\n').forEach((line, i) => {
    const y = s.y + i * 1.2 * s.size;
    ctx.strokeText(line, s.x, y);
    ctx.fillText(line, s.x, y);
  });
}

function drawShape(s) {
  ctx.save();
  ctx.strokeStyle = s.color;
  ctx.fillStyle = s.color;
  ctx.lineCap = 'round';
  ctx.lineJoin = 'round';
  if (s.t === 'arrow') drawArrow(s);
  else if (s.t === 'rect') {
    const r = norm(s.a, s.b);
    ctx.lineWidth = s.w;
    ctx.strokeRect(r.x, r.y, r.w, r.h);
  } else if (s.t === 'mark') {
    const r = norm(s.a, s.b);
    ctx.globalAlpha = 0.35;
    ctx.fillRect(r.x, r.y, r.w, r.h);
  } else if (s.t === 'pen') {
    ctx.lineWidth = s.w;
    ctx.beginPath();
    ctx.moveTo(s.pts[0].x, s.pts[0].y);
    if (s.pts.length === 1) ctx.lineTo(s.pts[0].x + 0.1, s.pts[0].y);
    for (const p of s.pts.slice(1)) ctx.lineTo(p.x, p.y);
    ctx.stroke();
  } else if (s.t === 'blur') pixelate(s);
  else if (s.t === 'text') drawText(s);
  ctx.restore();
}

function render() {
  ctx.clearRect(0, 0, canvas.width, canvas.height);
  ctx.drawImage(img, src.x, src.y, src.w, src.h, 0, 0, src.w, src.h);
  for (const s of shapes) drawShape(s);
  if (draft) drawShape(draft);
  $('undo').disabled = shapes.length === 0;
}

function point(ev) {
  return { x: (ev.clientX - rect.x) * k, y: (ev.clientY - rect.y) * k };
}

function inside(ev) {
  return ev.clientX >= rect.x && ev.clientX <= rect.x + rect.w && ev.clientY >= rect.y && ev.clientY <= rect.y + rect.h;
}

function undo() {
  shapes.pop();
  render();
}

/* ---------- Text ---------- */

function openText(ev) {
  commitText();
  const size = FONT[width];
  textAt = { p: point(ev), size: size * k };
  input.value = '';
  Object.assign(input.style, {
    left: `${ev.clientX - 2}px`, top: `${ev.clientY - 0.6 * size}px`, fontSize: `${size}px`,
    color: hex(color), width: '60px', height: `${1.3 * size}px`,
  });
  input.hidden = false;
  input.focus();
  setTimeout(() => input.focus(), 30);
}

function fitText() {
  const size = parseFloat(input.style.fontSize) || 20;
  const lines = input.value.split('\n');
  const longest = Math.max(...lines.map((l) => l.length));
  input.style.width = `${Math.max(60, longest * size * 0.62 + 12)}px`;
  input.style.height = `${lines.length * size * 1.2 + 6}px`;
}

function closeText() {
  input.hidden = true;
  input.value = '';
  textAt = null;
}

function commitText() {
  if (!textAt) return;
  const value = input.value.replace(/\s+$/, '');
  if (value) {
    shapes.push({ t: 'text', x: textAt.p.x, y: textAt.p.y - 0.6 * textAt.size, size: textAt.size, color: hex(color), text: value });
  }
  closeText();
  render();
}

/* ---------- Output ---------- */

function exportPng() {
  commitText();
  draft = null;
  render();
  return new Promise((resolve, reject) => {
    try {
      canvas.toBlob((blob) => {
        if (!blob) return reject(new Error('toBlob'));
        blob.arrayBuffer().then((buffer) => resolve(new Uint8Array(buffer)), reject);
      }, 'image/png');
    } catch (error) {
      reject(error);
    }
  });
}

async function send(cmd) {
  if (done) return;
  done = true;
  let bytes;
  try {
    bytes = await exportPng();
  } catch (error) {
    if (cmd === 'shot_upload' && shapes.length === 0) {
      invoke('shot_finish', src).catch(ignore);
      return;
    }
    done = false;
    window.alert(String(error?.message ?? error));
    return;
  }
  try {
    await invoke(cmd, bytes);
  } catch (error) {
    done = false;
    window.alert(String(error?.message ?? error));
  }
}

const cancel = () => invoke('shot_cancel').catch(ignore);

/* ---------- Controls ---------- */

function setTool(name) {
  commitText();
  tool = name;
  document.body.classList.toggle('tool-text', tool === 'text');
  for (const b of document.querySelectorAll('[data-tool]')) b.classList.toggle('on', b.dataset.tool === tool);
}

function setColor(name) {
  color = name;
  for (const b of document.querySelectorAll('.swatch')) b.classList.toggle('on', b.dataset.color === color);
  if (textAt) input.style.color = hex(color);
}

function setWidth(step) {
  width = step;
  for (const b of document.querySelectorAll('[data-width]')) b.classList.toggle('on', Number(b.dataset.width) === width);
}

function buildControls() {
  for (const [name] of COLORS) {
    const b = document.createElement('button');
    b.type = 'button';
    b.className = `swatch c-${name}`;
    b.dataset.color = name;
    b.append(document.createElement('i'));
    b.addEventListener('click', () => setColor(name));
    $('colors').append(b);
  }
  for (const b of document.querySelectorAll('[data-tool]')) b.addEventListener('click', () => setTool(b.dataset.tool));
  for (const b of document.querySelectorAll('[data-width]')) b.addEventListener('click', () => setWidth(Number(b.dataset.width)));
  $('undo').addEventListener('click', undo);
  $('cancel').addEventListener('click', cancel);
  $('copy').addEventListener('click', () => send('shot_copy'));
  $('upload').addEventListener('click', () => send('shot_upload'));
  // The toolbar swallows presses, so they never start a shape.
  $('bar').addEventListener('mousedown', (ev) => ev.stopPropagation());
  setTool('arrow');
  setColor('red');
  setWidth(2);
}

/* ---------- Pointer and keys ---------- */

window.addEventListener('mousedown', (ev) => {
  if (!editing) {
    if (ev.button !== 0) {
      cancel();
      return;
    }
    start = { x: ev.clientX, y: ev.clientY };
    rect = { x: start.x, y: start.y, w: 0, h: 0 };
    document.body.classList.add('selecting');
    drawSel();
    return;
  }
  if (ev.button !== 0 || ev.target === input) return;
  if (!inside(ev)) {
    commitText();
    return;
  }
  if (tool === 'text') {
    ev.preventDefault();
    openText(ev);
    return;
  }
  commitText();
  const p = point(ev);
  draft = tool === 'pen'
    ? { t: 'pen', pts: [p], w: lineWidth(), color: hex(color) }
    : { t: tool, a: p, b: p, w: lineWidth(), color: hex(color) };
});

window.addEventListener('mousemove', (ev) => {
  if (!editing) {
    if (!start) return;
    rect = norm(start, { x: ev.clientX, y: ev.clientY });
    drawSel();
    return;
  }
  if (!draft) return;
  if (draft.t === 'pen') draft.pts.push(point(ev));
  else draft.b = point(ev);
  render();
});

window.addEventListener('mouseup', (ev) => {
  if (!editing) {
    if (!start || ev.button !== 0) return;
    rect = norm(start, { x: ev.clientX, y: ev.clientY });
    start = null;
    choose(rect);
    return;
  }
  if (!draft) return;
  const finished = draft;
  draft = null;
  if (finished.t === 'pen' || Math.hypot(finished.b.x - finished.a.x, finished.b.y - finished.a.y) > 3 * k) {
    shapes.push(finished);
  }
  render();
});

window.addEventListener('click', () => {
  if (textAt && document.activeElement !== input) input.focus();
});

input.addEventListener('input', fitText);
input.addEventListener('keydown', (ev) => {
  ev.stopPropagation();
  if (ev.key === 'Enter' && !ev.shiftKey) {
    ev.preventDefault();
    commitText();
  } else if (ev.key === 'Escape') {
    ev.preventDefault();
    closeText();
  }
});

window.addEventListener('keydown', (ev) => {
  if (ev.key === 'Escape') {
    cancel();
    return;
  }
  if (!editing) {
    if (ev.key === 'Enter') choose(rect);
    return;
  }
  const ctrl = ev.ctrlKey || ev.metaKey;
  if (ev.key === 'Enter') {
    ev.preventDefault();
    send('shot_upload');
    return;
  }
  if (ctrl && ev.code === 'KeyZ') {
    ev.preventDefault();
    undo();
    return;
  }
  if (ctrl && ev.code === 'KeyC') {
    ev.preventDefault();
    send('shot_copy');
    return;
  }
  if (ctrl || ev.altKey) return;
  const typed = ev.key.length === 1 ? ev.key.toLowerCase() : '';
  const physical = /^Key[A-Z]$/.test(ev.code) ? ev.code.slice(3).toLowerCase() : '';
  const chosen = KEYS[typed] ?? KEYS[physical];
  if (chosen) setTool(chosen);
  else if (['1', '2', '3'].includes(ev.key)) setWidth(Number(ev.key));
});

window.addEventListener('contextmenu', (ev) => ev.preventDefault());
window.addEventListener('blur', () => {
  if (!done && !editing) cancel();
});

/* ---------- Start ---------- */

invoke('shot_info').then((info) => {
  lang = info?.lang || 'ru';
  dict = info?.dict || {};
  quick = Boolean(info?.quick);
  translate();
}, ignore);

img.crossOrigin = 'anonymous';
img.addEventListener('load', () => invoke('shot_show').catch(ignore));
img.addEventListener('error', () => cancel());
img.src = `${bridge ? bridge.convertSrc('current', 'shot') : 'shot://localhost/current'}?${Date.now()}`;

buildControls();
