// Layout: where each control of a form goes. Children are stacked by their alignment as a
// desktop toolkit does, or placed where their position says. A window wider than the
// browser fills it instead, and its controls flow into one column in reading order.
import { kind, prop, align, border } from './wire.js';
import { state } from './state.js';
import { px } from './dom.js';
import { activeIndex } from './tree.js';

const captionBarHeight = 28;
const tabStripHeight = 26;

function centre(box, width, height) {
  box.style.width = px(width);
  box.style.height = px(height);
  box.style.left = px(Math.max(0, Math.round((window.innerWidth - width) / 2)));
  box.style.top = px(Math.max(0, Math.round((window.innerHeight - height) / 2)));
}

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
  // The desktop places are worked out either way: they give the reading order of a flow.
  layoutChildren(form);
  const narrow = form !== state.mainForm && form.w + 2 > window.innerWidth;
  if (narrow) flowForm(form);
  else if (form.narrow) unflowForm(form);
  form.narrow = narrow;
}

export function layoutControl(c) {
  if (!c) return;
  if (c.kind === kind.form || (c.form && c.form.narrow)) layoutForm(c.form || c); else layoutChildren(c);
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
    k.x = box.x;
    k.y = box.y;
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

// ---- one column ---------------------------------------------------------------------------

// The window takes the whole browser and scrolls up and down only. Each container's controls
// follow one another in reading order; a bar of buttons along the window's top or bottom
// stays in view while the rest scrolls.
function flowForm(form) {
  const s = form.el.style;
  s.left = s.top = '0px';
  s.width = px(window.innerWidth);
  s.height = px(window.innerHeight);
  form.box.style.width = '';
  form.box.style.height = '';
  form.el.classList.add('q-narrow');
  flowChildren(form);
}

function unflowForm(form) {
  form.el.classList.remove('q-narrow');
  for (const node of form.el.querySelectorAll('.q-flow, .q-bar, .q-bar-held, .q-flowed')) {
    node.classList.remove('q-flow', 'q-bar', 'q-bar-held', 'q-bar-foot', 'q-flowed');
    node.style.order = '';
    node.style.maxWidth = '';
    node.style.aspectRatio = '';
    node.style.minHeight = '';
  }
}

function flowChildren(c) {
  const shown = c.kids.filter((k) => k.el.style.display !== 'none' && isShown(k));
  if (c.kind !== kind.form) c.el.classList.add('q-flow');
  let i = 0;
  for (const unit of readingOrder(labelledUnits(shown))) {
    for (const k of unit.members) {
      k.el.classList.add('q-flowed');
      k.el.style.order = String(i);
      flowOne(k, c);
      if (k.counter) {
        k.counter.style.order = String(i);
        k.counter.style.left = k.counter.style.top = '';
        k.counter.classList.add('q-flowed');
      }
      i += 1;
    }
  }
}

// Each control with its desktop box; a label goes with the field it names, just before it,
// wherever the two stood.
function labelledUnits(shown) {
  const named = new Map();
  for (const k of shown) {
    const target = k.kind === kind.label && shown.find((f) => f.id === k.props[prop.focusControl]);
    if (target && !named.has(target)) named.set(target, k);
  }
  const labels = new Set(named.values());
  const units = [];
  for (const k of shown) {
    if (labels.has(k)) continue;
    const label = named.get(k);
    const members = label ? [label, k] : [k];
    const x = Math.min(...members.map((m) => m.x));
    const y = Math.min(...members.map((m) => m.y));
    const right = Math.max(...members.map((m) => m.x + m.w));
    const bottom = Math.max(...members.map((m) => m.y + m.h));
    units.push({ members, x, y, w: right - x, h: bottom - y });
  }
  return units;
}

// A control in the column: as wide as the column, as high as its content or its kind needs.
function flowOne(k, parent) {
  const s = k.el.style;
  s.left = s.top = s.width = s.height = '';
  if (k.kind === kind.pagecontrol || k.kind === kind.tabsheet) {
    flowChildren(k);
  } else if (k.kids.length) {
    if (isBar(k)) {
      k.el.classList.add('q-bar');
      // Only the window's own bars stay in view; one inside a tab scrolls with its tab.
      if (parent.kind === kind.form) {
        k.el.classList.add('q-bar-held');
        k.el.classList.toggle('q-bar-foot', k.props[prop.align] === align.bottom);
      }
    }
    flowChildren(k);
  } else if (k.kind === kind.htmlframe) {
    // A frame's content may size itself to the column's width; it gets the height it needs.
    s.minHeight = px(Math.min(Math.max(k.h, 88), window.innerHeight * 0.6));
  } else if (k.kind === kind.memo) {
    s.height = px(Math.min(Math.max(k.h, 88), window.innerHeight * 0.6));
  } else if (k.kind === kind.grid) {
    s.height = px(Math.min(Math.max(k.h, 200), window.innerHeight * 0.6));
  } else if (k.kind === kind.image || k.kind === kind.panel) {
    // Pictures and swatches keep their shape and are never wider than they were made.
    s.maxWidth = px(k.w);
    s.aspectRatio = k.h > 0 ? `${k.w} / ${k.h}` : '';
  }
}

// A strip of buttons (and their labels) along the top or bottom of its container.
function isBar(k) {
  const side = k.props[prop.align];
  if (side !== align.top && side !== align.bottom) return false;
  return k.kids.some((c) => c.kind === kind.button)
    && k.kids.every((c) => c.kind === kind.button || c.kind === kind.label || c.kind === kind.upload);
}

// Reading order of boxes as a page is read: split into columns where a clear gap runs down
// between them (a form of two columns is read one after the other), else into bands where
// no box crosses a line across, else into columns at any gap; each part in turn the same
// way. What cannot be split goes line by line, left to right. Boxes that overlap by a few
// pixels still part.
const cutSlack = 3;
const columnGap = 16;

function readingOrder(items) {
  if (items.length < 2) return items;
  for (const [at, size, gap] of [['x', 'w', columnGap], ['y', 'h', -cutSlack], ['x', 'w', -cutSlack]]) {
    const parts = cut(items, at, size, gap);
    if (parts.length > 1) return parts.flatMap(readingOrder);
  }
  const sameLine = (a, b) => Math.abs(a.y - b.y) < Math.min(a.h, b.h) / 2;
  return [...items].sort((a, b) => (sameLine(a, b) ? a.x - b.x : a.y - b.y));
}

function cut(items, at, size, gap) {
  const sorted = [...items].sort((a, b) => a[at] - b[at]);
  const parts = [[sorted[0]]];
  let end = sorted[0][at] + sorted[0][size];
  for (const item of sorted.slice(1)) {
    if (item[at] >= end + gap) parts.push([item]); else parts[parts.length - 1].push(item);
    end = Math.max(end, item[at] + item[size]);
  }
  return parts;
}
