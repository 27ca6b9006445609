// Controls: the element each kind is built from, the properties applied to it, the page
// control's tabs, and what the user does to a control (clicks, typed values, choices).
import { ev, eventOf, field, kind, prop, border, fontKey, valueProp, dataset, landmark, titleParam } from './wire.js';
import { controls, withDefaults } from './state.js';
import { el, textEl, px } from './dom.js';
import { isInteractive, activeIndex } from './tree.js';
import { layoutForm, layoutControl } from './layout.js';
import { buildGrid, applyGridProps } from './grid.js';
import { buildFrame, observeFrame, setFrameHtml, compileClientEvents } from './frames.js';
import { sendEvent, queueValue } from './transport.js';
import { keepDraft } from './drafts.js';
import { applyMark, notePause } from './marks.js';

export function buildControl(node, parent, form) {
  const id = node[field.id];
  const c = {
    id, name: id.slice(id.indexOf('.') + 1), kind: node[field.kind],
    props: withDefaults(), kids: [], parent, form, w: 0, h: 0,
  };
  const make = builders[c.kind] || builders[kind.panel];
  make(c);
  c.box = c.box || c.el;
  c.el.dataset[dataset.control] = c.id;
  c.el.classList.add('q-control');
  controls.set(c.id, c);
  parent.kids.push(c);
  containerOf(parent, c).appendChild(c.el);
  form.api[c.name] = c;
  applyProps(c, node[field.props] || {}, true);
  for (const child of node[field.children] || []) buildControl(child, c, form);
  if (c.kind === kind.pagecontrol) renderTabs(c);
  return c;
}

function containerOf(parent, child) {
  if (parent.kind === kind.pagecontrol && child.kind === kind.tabsheet) return parent.pages;
  return parent.box;
}

const builders = {
  [kind.panel](c) {
    c.el = el('div', 'q-panel');
    c.captionEl = el('div', 'q-caption');
    c.el.appendChild(c.captionEl);
  },
  [kind.label](c) {
    c.el = el('label', 'q-label');
  },
  [kind.button](c) {
    c.el = el('div', 'q-button');
    c.el.setAttribute('role', 'button');
    c.el.tabIndex = 0;
    c.captionEl = el('span', 'q-button-caption');
    c.el.appendChild(c.captionEl);
    c.el.addEventListener('keydown', (e) => {
      if (e.key === 'Enter' || e.key === ' ') {
        e.preventDefault();
        clickControl(c);
      }
    });
  },
  [kind.edit](c) {
    c.el = el('input', 'q-edit');
    c.el.type = 'text';
    c.el.autocomplete = 'off';
    c.el.addEventListener('input', () => setValue(c, c.el.value));
  },
  [kind.memo](c) {
    c.el = el('textarea', 'q-memo');
    c.el.spellcheck = false;
    c.el.addEventListener('input', () => {
      setValue(c, c.el.value);
      notePause(c);
    });
  },
  [kind.checkbox](c) {
    c.el = el('label', 'q-checkbox');
    c.input = el('input');
    c.input.type = 'checkbox';
    c.captionEl = el('span', 'q-checkbox-caption');
    c.el.append(c.input, c.captionEl);
    c.input.addEventListener('change', () => setValue(c, c.input.checked));
  },
  [kind.combobox](c) {
    c.el = el('select', 'q-combobox');
    c.el.addEventListener('change', () => setValue(c, c.el.selectedIndex));
  },
  [kind.pagecontrol](c) {
    c.el = el('div', 'q-pagecontrol');
    c.tabs = el('div', 'q-tabs');
    c.tabs.setAttribute('role', 'tablist');
    c.pages = el('div', 'q-pages');
    c.el.append(c.tabs, c.pages);
  },
  [kind.tabsheet](c) {
    c.el = el('div', 'q-tabsheet');
  },
  [kind.grid](c) {
    buildGrid(c, (index) => setValue(c, index),
      (column) => sendEvent(eventOf(c.id, ev.titleclick, { [titleParam.column]: column })));
  },
  [kind.image](c) {
    c.el = el('div', 'q-image');
    c.img = el('img');
    c.img.alt = '';
    c.el.appendChild(c.img);
  },
  [kind.htmlframe](c) {
    buildFrame(c);
  },
  [kind.upload](c) {
    c.el = el('div', 'q-upload');
  },
};

// ---- properties --------------------------------------------------------------------------

const layoutKeys = [prop.left, prop.top, prop.width, prop.height, prop.align, prop.visible, prop.border,
  prop.clientWidth, prop.clientHeight, prop.activePage];

export function setProps(id, props) {
  const c = controls.get(id);
  if (!c) {
    console.error('quorvel: no control', id);
    return null;
  }
  if (c.kind === kind.form) {
    Object.assign(c.props, props);
    applyFormLook(c);
    if (layoutKeys.some((k) => k in props)) layoutForm(c);
    return null;
  }
  applyProps(c, props, false);
  if (layoutKeys.some((k) => k in props)) layoutControl(c.parent);
  if (prop.html in props) return setFrameHtml(c, props[prop.html]);
  return null;
}

// Looks only, for the properties given; the ones left out keep the element as it was
// built, which is how each default looks. Frame HTML is set after the control is in
// place and laid out.
function applyProps(c, props, creating) {
  Object.assign(c.props, props);
  const p = c.props;
  if (prop.color in props) c.el.style.backgroundColor = props[prop.color] || '';
  if (prop.border in props) c.el.classList.toggle('q-border', props[prop.border] === border.single);
  if (prop.font in props) applyFont(c.el, props[prop.font]);
  if (prop.alignment in props) c.el.dataset.alignment = props[prop.alignment];
  if (prop.enabled in props || creating) applyEnabled(c);
  if (prop.landmark in props) applyLandmark(c);
  if (prop.accessible in props) applyEnabled(c);
  if (prop.caption in props || prop.captionHtml in props) applyCaption(c);
  switch (c.kind) {
    case kind.edit:
    case kind.memo:
      if (prop.text in props) c.el.value = textOf(props[prop.text]);
      if (prop.password in props) c.el.type = props[prop.password] ? 'password' : 'text';
      if (prop.maxLength in props) applyMaxLength(c);
      if (c.counter && (prop.text in props || prop.maxLength in props)) showCount(c);
      break;
    case kind.label:
      if (prop.focusControl in props && !creating) linkLabel(c);
      break;
    case kind.checkbox:
      if (prop.checked in props) c.input.checked = !!props[prop.checked];
      break;
    case kind.combobox:
      if (prop.items in props) {
        c.el.replaceChildren(...(props[prop.items] || []).map((item) => textEl('option', '', item)));
      }
      if (prop.items in props || prop.itemIndex in props) {
        c.el.selectedIndex = p[prop.itemIndex] === undefined ? -1 : p[prop.itemIndex];
      }
      break;
    case kind.image:
      if (prop.src in props) {
        const src = props[prop.src];
        if (src) c.img.src = src; else c.img.removeAttribute('src');
        c.el.classList.toggle('q-image-empty', !src);
      }
      break;
    case kind.grid:
      applyGridProps(c, props);
      break;
    case kind.htmlframe:
      if (prop.clientEvents in props) c.handlers = compileClientEvents(props[prop.clientEvents] || []);
      observeFrame(c);
      break;
    case kind.pagecontrol:
      renderTabs(c);
      break;
    case kind.tabsheet:
      if (c.parent.kind === kind.pagecontrol && !creating) renderTabs(c.parent);
      break;
    default:
      break;
  }
}

// A field with a most length refuses more characters and shows how many are left.
function applyMaxLength(c) {
  const most = Number(c.props[prop.maxLength]) || 0;
  if (most > 0) {
    c.el.maxLength = most;
    if (!c.counter) {
      c.counter = el('span', 'q-count');
      c.counter.id = `q-count-${c.id}`;
      c.counter.setAttribute('aria-live', 'polite');
      c.el.after(c.counter);
      c.el.setAttribute('aria-describedby', c.counter.id);
    }
  } else {
    c.el.removeAttribute('maxlength');
    if (c.counter) {
      c.counter.remove();
      c.counter = null;
      c.el.removeAttribute('aria-describedby');
    }
  }
}

function showCount(c) {
  const left = Math.max(0, (Number(c.props[prop.maxLength]) || 0) - c.el.value.length);
  c.counter.textContent = String(left);
  c.counter.classList.toggle('q-count-none', left === 0);
}

// The element a control's name belongs to: the input of a check box, else its element.
function inputOf(c) {
  return c.input || c.el;
}

// A label with a focus control is that control's caption: label-for on its input.
export function linkLabel(c) {
  if (c.kind !== kind.label) return;
  const target = c.props[prop.focusControl] ? controls.get(c.props[prop.focusControl]) : null;
  if (!target) {
    c.el.removeAttribute('for');
    return;
  }
  const input = inputOf(target);
  if (!input.id) input.id = `q-input-${target.id}`;
  c.el.htmlFor = input.id;
}

const fieldKinds = [kind.edit, kind.memo, kind.combobox, kind.checkbox];

// When a window opens, the focus goes to its first field the user can reach (in the order
// of the controls), else to its first grid or button.
export function focusFirstField(form) {
  const reachable = [];
  const walk = (c) => {
    for (const k of c.kids) {
      if (!isInteractive(k) || k.el.style.display === 'none') continue;
      reachable.push(k);
      walk(k);
    }
  };
  walk(form);
  const first = reachable.find((k) => fieldKinds.includes(k.kind))
    || reachable.find((k) => k.kind === kind.grid)
    || reachable.find((k) => k.kind === kind.button);
  // The window stays scrolled to its top left corner.
  if (first) inputOf(first).focus({ preventScroll: true });
}

function textOf(value) {
  return value == null ? '' : String(value);
}

function applyCaption(c) {
  const p = c.props;
  const caption = textOf(p[prop.caption]);
  if (c.kind === kind.label) {
    c.el.textContent = caption;
  } else if (c.kind === kind.panel && p[prop.captionHtml]) {
    c.captionEl.innerHTML = caption;
  } else if (c.captionEl) {
    c.captionEl.textContent = caption;
  }
}

function applyEnabled(c) {
  const enabled = c.props[prop.enabled] !== false;
  c.el.classList.toggle('q-disabled', !enabled);
  c.el.setAttribute('aria-disabled', String(!enabled));
  if (c.kind === kind.edit || c.kind === kind.memo || c.kind === kind.combobox) c.el.disabled = !enabled;
  if (c.kind === kind.checkbox) c.input.disabled = !enabled;
  // A control drawn for the eye only is hidden from assistive technology and the keyboard.
  const accessible = c.props[prop.accessible] !== false;
  if (accessible) c.el.removeAttribute('aria-hidden'); else c.el.setAttribute('aria-hidden', 'true');
  const keyed = c.kind === kind.checkbox ? c.input : c.el;
  if (c.kind === kind.button) keyed.tabIndex = enabled && accessible ? 0 : -1;
  else if (c.kind === kind.grid) keyed.tabIndex = accessible ? 0 : -1;
  else if (accessible) keyed.removeAttribute('tabindex');
  else keyed.tabIndex = -1;
}

function applyLandmark(c) {
  const role = c.props[prop.landmark];
  if (c.kind !== kind.button && Object.hasOwn(landmark, role)) c.el.setAttribute('role', role);
  else if (c.kind !== kind.button) c.el.removeAttribute('role');
}

export function applyFormLook(form) {
  const p = form.props;
  if (form.captionEl) form.captionEl.textContent = p[prop.caption] || '';
  form.box.style.backgroundColor = p[prop.color] || '';
  applyFont(form.box, p[prop.font]);
}

export function applyFont(target, font) {
  const f = font || {};
  const name = f[fontKey.name];
  target.style.fontFamily = name ? `"${String(name).replace(/"/g, '')}", system-ui, sans-serif` : '';
  target.style.fontSize = f[fontKey.size] ? px(f[fontKey.size]) : '';
  target.style.color = f[fontKey.color] || '';
  target.style.fontWeight = f[fontKey.bold] ? 'bold' : '';
}

// The user changed the control's value: kept as the control's property and sent.
export function setValue(c, value) {
  c.props[valueProp[c.kind]] = value;
  queueValue(c.id, value);
  if (c.counter) showCount(c);
  if (c.kind === kind.edit || c.kind === kind.memo) keepDraft(c.form);
}

// ---- page control ------------------------------------------------------------------------

function renderTabs(pc) {
  const active = activeIndex(pc);
  const sheets = pc.kids.filter((k) => k.kind === kind.tabsheet);
  pc.tabs.replaceChildren(...sheets.map((sheet, i) => {
    const tab = textEl('div', 'q-tab', textOf(sheet.props[prop.caption]));
    tab.setAttribute('role', 'tab');
    tab.setAttribute('aria-selected', String(i === active));
    tab.dataset.tab = String(i);
    if (i === active) tab.classList.add('q-tab-active');
    if (sheet.props[prop.visible] === false) tab.style.display = 'none';
    tab.addEventListener('click', () => {
      if (!isInteractive(pc) || activeIndex(pc) === i) return;
      pc.props[prop.activePage] = i;
      setValue(pc, i);
      renderTabs(pc);
      layoutControl(pc);
    });
    return tab;
  }));
}

// ---- user events -------------------------------------------------------------------------

// A control takes clicks only when the server says it has a click handler.
function takesClicks(c) {
  return !!c.props[prop.onClick];
}

export function clickControl(c) {
  if (!isInteractive(c)) return;
  if (c.props[prop.mark]) applyMark(c);
  if (!takesClicks(c)) return;
  sendEvent(eventOf(c.id, ev.click, {}));
}

export function controlFromNode(node) {
  const owner = node instanceof Element ? node.closest(`[data-${dataset.control}]`) : null;
  return owner ? controls.get(owner.dataset[dataset.control]) : null;
}
