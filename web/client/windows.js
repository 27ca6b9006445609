// Forms and overlays: the main page that fills the browser, modal windows over a
// dimming mask, message boxes and questions, and a window's draft offered back. Where the
// controls go is layout.js's.
import { ev, eventOf, field, kind, prop, dataset } from './wire.js';
import { controls, forms, layers, state, withDefaults } from './state.js';
import { el, textEl, px } from './dom.js';
import { forEachControl } from './tree.js';
import { layoutForm } from './layout.js';
import { buildControl, applyFormLook, linkLabel, focusFirstField, setValue } from './controls.js';
import { fillFrames, forgetFrame } from './frames.js';
import { sendEvent } from './transport.js';
import { draftToOffer, forgetDraft } from './drafts.js';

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

// ---- drafts ------------------------------------------------------------------------------

// A window that opens with a draft of other texts than it shows asks whether to take them
// back; what is taken goes to the server as typed values.
function offerDraft(form) {
  const offer = draftToOffer(form);
  if (!offer) return;
  showConfirm(offer.prompt, offer.captions, (choice) => {
    if (forms.get(form.name) !== form) return;
    if (choice === 0) {
      for (const [c, text] of offer.texts) {
        if (text === c.el.value) continue;
        c.el.value = text;
        setValue(c, text);
      }
    } else {
      forgetDraft(form);
    }
    focusFirstField(form);
  });
}
