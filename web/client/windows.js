// Forms and overlays: the main page that fills the browser, modal windows over a
// dimming mask, message boxes, and the layout that places controls in them.
import { ev, eventOf, field, kind, prop, align, border, dataset } from './wire.js';
import { controls, forms, layers, state, withDefaults } from './state.js';
import { el, textEl, px } from './dom.js';
import { buildControl, applyFont, activeIndex, linkLabel, focusFirstField } from './controls.js';
import { fillFrames, forgetFrame } from './frames.js';
import { sendEvent } from './transport.js';
import { offerDraft } from './drafts.js';

const captionBarHeight = 28;
const tabStripHeight = 26;
let zCounter = 10;

// ---- forms -------------------------------------------------------------------------------

export function openForm(tree) {
  const name = tree[field.id];
  if (forms.has(name)) closeForm(name);
  const props = withDefaults(tree[field.props]);
  const form = {
    id: name, name, kind: kind.form, props, kids: [], parent: null, w: 0, h: 0,
  };
  form.form = form;
  form.api = { id: name, form };
  controls.set(name, form);
  forms.set(name, form);

  if (props[prop.modal]) buildWindow(form); else buildPage(form);
  form.el.dataset[dataset.form] = name;
  applyFormLook(form);
  for (const child of tree[field.children] || []) buildControl(child, form, form);
  forEachControl(form, linkLabel);
  window[name] = form.api;
  form.api.el = form.el;
  layoutForm(form);
  if (form.mask) {
    focusFirstField(form);
    offerDraft(form);
  }
  return fillFrames(form);
}

function buildPage(form) {
  form.el = el('div', 'q-page');
  form.box = form.el;
  if (state.mainForm) state.mainForm.el.remove();
  state.mainForm = form;
  state.root.prepend(form.el);
}

function buildWindow(form) {
  form.mask = el('div', 'q-mask');
  form.el = el('div', 'q-window');
  form.el.setAttribute('role', 'dialog');
  form.el.setAttribute('aria-modal', 'true');
  const bar = el('div', 'q-window-bar');
  form.captionEl = el('div', 'q-window-caption');
  form.captionEl.id = `q-caption-${form.name}`;
  form.el.setAttribute('aria-labelledby', form.captionEl.id);
  const close = el('button', 'q-window-close');
  close.type = 'button';
  close.dataset.close = '';
  close.title = 'Close';
  close.textContent = '\u00d7';
  const closeByControl = () => sendEvent(eventOf(form.name, ev.close, {}));
  close.addEventListener('click', closeByControl);
  bar.append(form.captionEl, close);
  form.box = el('div', 'q-window-client');
  form.el.append(bar, form.box);
  pushLayer(form.mask, form.el, closeByControl);
}

export function applyFormLook(form) {
  const p = form.props;
  if (form.captionEl) form.captionEl.textContent = p[prop.caption] || '';
  form.box.style.backgroundColor = p[prop.color] || '';
  applyFont(form.box, p[prop.font]);
}

export function closeForm(name) {
  const form = forms.get(name);
  if (!form) return;
  forEachControl(form, (c) => {
    controls.delete(c.id);
    forgetFrame(c);
  });
  forms.delete(name);
  if (window[name] === form.api) delete window[name];
  if (form.mask) popLayer(form.mask, form.el);
  else form.el.remove();
  if (state.mainForm === form) state.mainForm = null;
}

export function forEachControl(c, fn) {
  fn(c);
  for (const k of c.kids) forEachControl(k, fn);
}

// ---- overlays ----------------------------------------------------------------------------

// Each overlay has its own mask; only the top one dims, and everything under it is
// inert so neither pointer nor keyboard reaches it. Esc does to the top one what
// `dismiss` does (a window's close control, a dialog's last button); when it goes, the
// focus returns to where it was before it came.
export function pushLayer(mask, box, dismiss) {
  listenForEscape();
  mask.style.zIndex = String(++zCounter);
  box.style.zIndex = String(++zCounter);
  state.root.append(mask, box);
  layers.push({ mask, box, dismiss, returnFocus: document.activeElement });
  updateLayers();
}

export function popLayer(mask, box) {
  const i = layers.findIndex((l) => l.box === box);
  const layer = i >= 0 ? layers.splice(i, 1)[0] : null;
  mask.remove();
  box.remove();
  updateLayers();
  const back = layer && layer.returnFocus;
  if (i === layers.length && back && back.isConnected && !back.closest('[inert]')) back.focus();
}

let escapeListening = false;

function listenForEscape() {
  if (escapeListening) return;
  escapeListening = true;
  document.addEventListener('keydown', (e) => {
    if (e.key !== 'Escape' || e.defaultPrevented) return;
    const top = layers[layers.length - 1];
    if (!top || !top.dismiss) return;
    e.preventDefault();
    top.dismiss();
  });
}

function updateLayers() {
  const top = layers[layers.length - 1];
  if (state.mainForm) state.mainForm.el.inert = !!top;
  layers.forEach((l) => {
    const isTop = l === top;
    l.box.inert = !isTop;
    l.mask.classList.toggle('q-mask-dim', isTop);
  });
}

function centre(box, width, height) {
  box.style.width = px(width);
  box.style.height = px(height);
  box.style.left = px(Math.max(0, Math.round((window.innerWidth - width) / 2)));
  box.style.top = px(Math.max(0, Math.round((window.innerHeight - height) / 2)));
}

export function placeDialog(box) {
  const r = box.getBoundingClientRect();
  box.style.left = px(Math.max(0, (window.innerWidth - r.width) / 2));
  box.style.top = px(Math.max(0, (window.innerHeight - r.height) / 3));
}

// After the browser window changed size: every form laid out again, and the dialogs
// that are no form (message boxes, the upload dialog) placed again.
export function relayoutAll() {
  for (const form of forms.values()) layoutForm(form);
  for (const l of layers) if (!controls.has(l.box.dataset[dataset.form] || '')) placeDialog(l.box);
}

// ---- message boxes -----------------------------------------------------------------------

export function showMessageBox(text, isError) {
  const mask = el('div', 'q-mask');
  const box = el('div', isError ? 'q-dialog q-msgbox q-msgbox-error' : 'q-dialog q-msgbox');
  box.setAttribute('role', isError ? 'alertdialog' : 'dialog');
  const title = textEl('div', 'q-dialog-title', isError ? 'Error' : (document.title || ''));
  const body = textEl('div', 'q-msgbox-text', text == null ? '' : String(text));
  nameDialog(box, title, body);
  const ok = textEl('button', 'q-dialog-button', 'OK');
  ok.type = 'button';
  const close = () => popLayer(mask, box);
  ok.addEventListener('click', close);
  const buttons = el('div', 'q-dialog-buttons');
  buttons.appendChild(ok);
  box.append(title, body, buttons);
  pushLayer(mask, box, close);
  placeDialog(box);
  ok.focus();
}

// A question with two buttons; `chosen` gets 0 or 1 for the button taken. Esc takes the
// second, which also has the focus at first, so that a stray Enter does not take the first.
export function showConfirm(text, captions, chosen) {
  const mask = el('div', 'q-mask');
  const box = el('div', 'q-dialog q-msgbox q-confirm');
  box.setAttribute('role', 'alertdialog');
  const title = textEl('div', 'q-dialog-title', document.title || '');
  const body = textEl('div', 'q-msgbox-text', text == null ? '' : String(text));
  nameDialog(box, title, body);
  const buttons = el('div', 'q-dialog-buttons');
  let answered = false;
  const answer = (choice) => {
    if (answered) return;
    answered = true;
    popLayer(mask, box);
    chosen(choice);
  };
  const list = [0, 1].map((choice) => {
    const b = textEl('button', 'q-dialog-button', String((captions || [])[choice] ?? ''));
    b.type = 'button';
    b.addEventListener('click', () => answer(choice));
    buttons.appendChild(b);
    return b;
  });
  box.append(title, body, buttons);
  pushLayer(mask, box, () => answer(1));
  placeDialog(box);
  list[1].focus();
}

let dialogCount = 0;

// A dialog's name is its title, its description the text.
function nameDialog(box, title, body) {
  dialogCount += 1;
  title.id = `q-dialog-title-${dialogCount}`;
  body.id = `q-dialog-text-${dialogCount}`;
  box.setAttribute('aria-labelledby', title.id);
  box.setAttribute('aria-describedby', body.id);
}

// ---- layout ------------------------------------------------------------------------------

export function layoutForm(form) {
  const p = form.props;
  if (form === state.mainForm) {
    form.w = window.innerWidth;
    form.h = window.innerHeight;
    form.el.style.width = px(form.w);
    form.el.style.height = px(form.h);
  } else {
    const clientWidth = p[prop.clientWidth];
    const clientHeight = p[prop.clientHeight];
    form.w = Math.max(0, clientWidth !== undefined ? clientWidth : (p[prop.width] || 400) - 2);
    form.h = Math.max(0, clientHeight !== undefined ? clientHeight : (p[prop.height] || 300) - captionBarHeight - 2);
    form.box.style.width = px(form.w);
    form.box.style.height = px(form.h);
    // A window larger than the browser gets the browser's size and scrolls within it.
    centre(form.el, Math.min(form.w + 2, window.innerWidth), Math.min(form.h + captionBarHeight + 2, window.innerHeight));
  }
  layoutChildren(form);
}

export function layoutControl(c) {
  if (!c) return;
  if (c.kind === kind.form) layoutForm(c); else layoutChildren(c);
}

function clientSize(c) {
  if (c.kind === kind.form) return { w: c.w, h: c.h };
  const b = c.props[prop.border] === border.single ? 2 : 0;
  if (c.kind === kind.pagecontrol) return { w: Math.max(0, c.w - 2), h: Math.max(0, c.h - tabStripHeight - 2) };
  return { w: Math.max(0, c.w - b), h: Math.max(0, c.h - b) };
}

// Stacks children as a desktop toolkit does: top ones from the top in child order,
// bottom ones from the bottom, then left and right at the sides of what is left, and
// client ones fill the rest. Invisible children take no space.
export function layoutChildren(c) {
  const { w, h } = clientSize(c);
  const rest = { l: 0, t: 0, r: w, b: h };
  const placed = new Map();
  const shown = c.kids.filter((k) => isShown(k));
  for (const k of c.kids) {
    k.el.style.display = shown.includes(k) ? '' : 'none';
    if (k.counter) k.counter.style.display = k.el.style.display;
  }
  for (const k of shown) {
    if (k.kind === kind.tabsheet && c.kind === kind.pagecontrol) placed.set(k, { x: 0, y: 0, w, h });
  }
  const order = [align.top, align.bottom, align.left, align.right, align.client];
  for (const side of order) {
    for (const k of shown) {
      if (placed.has(k) || k.props[prop.align] !== side) continue;
      placed.set(k, stack(rest, side, k.props[prop.width], k.props[prop.height]));
    }
  }
  for (const k of shown) {
    const p = k.props;
    const box = placed.get(k) || { x: p[prop.left], y: p[prop.top], w: p[prop.width], h: p[prop.height] };
    k.w = Math.max(0, box.w);
    k.h = Math.max(0, box.h);
    const s = k.el.style;
    s.left = px(box.x);
    s.top = px(box.y);
    s.width = px(k.w);
    s.height = px(k.h);
    if (k.counter) placeCounter(k, box.x, box.y);
    if (k.kids.length) layoutChildren(k);
  }
}

// The count of characters left sits in the bottom right corner of its field.
function placeCounter(k, x, y) {
  k.counter.style.left = px(x + k.w - 3);
  k.counter.style.top = px(y + k.h - 2);
}

// The box of a control aligned to one side of what is left, which it then takes away.
function stack(rest, side, kw, kh) {
  let box;
  if (side === align.top) { box = { x: rest.l, y: rest.t, w: rest.r - rest.l, h: kh }; rest.t += kh; }
  else if (side === align.bottom) { box = { x: rest.l, y: rest.b - kh, w: rest.r - rest.l, h: kh }; rest.b -= kh; }
  else if (side === align.left) { box = { x: rest.l, y: rest.t, w: kw, h: rest.b - rest.t }; rest.l += kw; }
  else if (side === align.right) { box = { x: rest.r - kw, y: rest.t, w: kw, h: rest.b - rest.t }; rest.r -= kw; }
  else box = { x: rest.l, y: rest.t, w: rest.r - rest.l, h: rest.b - rest.t };
  return box;
}

function isShown(k) {
  if (k.kind === kind.upload) return false;
  if (k.props[prop.visible] === false) return false;
  if (k.kind === kind.tabsheet && k.parent.kind === kind.pagecontrol) {
    return k.parent.kids.indexOf(k) === activeIndex(k.parent);
  }
  return true;
}
