// HTML frames: content set as HTML whose scripts run in order in the page's global
// scope, client event handlers compiled from their text, and the resize handler called
// whenever the frame's size changes.
import { kind, prop, clientEvent, dataset } from './wire.js';
import { controls } from './state.js';
import { el } from './dom.js';
import { forEachControl } from './tree.js';

const frameObserver = new ResizeObserver((entries) => {
  for (const entry of entries) {
    const c = controls.get(entry.target.dataset[dataset.control]);
    if (c && c.htmlSet) reportFrameSize(c, false);
  }
});

export function buildFrame(c) {
  c.el = el('div', 'q-htmlframe');
  c.handlers = {};
  c.lastW = -1;
  c.lastH = -1;
}

export function observeFrame(c) {
  if (c.resizeObserved) return;
  frameObserver.observe(c.el);
  c.resizeObserved = true;
}

export function forgetFrame(c) {
  if (c.resizeObserved) frameObserver.unobserve(c.el);
}

// "resize=function resize(sender, width, height, oldWidth, oldHeight, eOpts){...}" entries
// as handlers by event name.
export function compileClientEvents(entries) {
  const handlers = {};
  for (const entry of entries) {
    const text = String(entry);
    const at = text.indexOf('=');
    if (at < 0) continue;
    const name = text.slice(0, at).trim();
    try {
      handlers[name] = (0, eval)(`(${text.slice(at + 1)})`);
    } catch (err) {
      console.error(`quorvel: client event "${name}" does not compile:`, err);
    }
  }
  return handlers;
}

function reportFrameSize(c, always) {
  const size = measure(c);
  if (size) report(c, size, always);
}

// The frame's size, or null while it is not in the page. Reading it lays the page out when
// something changed since the last layout.
function measure(c) {
  if (!c.el.isConnected || !c.el.getClientRects().length) return null;
  return { w: c.el.clientWidth, h: c.el.clientHeight };
}

function report(c, { w, h }, always) {
  if (!always && w === c.lastW && h === c.lastH) return;
  const oldW = c.lastW < 0 ? w : c.lastW;
  const oldH = c.lastH < 0 ? h : c.lastH;
  c.lastW = w;
  c.lastH = h;
  const handler = c.handlers[clientEvent.resize];
  if (typeof handler !== 'function') return;
  try {
    handler(c, w, h, oldW, oldH, {});
  } catch (err) {
    console.error(`quorvel: resize handler of ${c.id} failed:`, err);
  }
}

// A form's frames get their HTML first and are measured together after: one layout for all
// of them instead of one per frame, before the resize handlers draw, in the frames' order.
export async function fillFrames(form) {
  const frames = [];
  forEachControl(form, (c) => { if (c.kind === kind.htmlframe && c.props[prop.html] != null) frames.push(c); });
  for (const c of frames) await fillFrame(c, c.props[prop.html]);
  for (const c of frames) c.htmlSet = true;
  const sizes = frames.map(measure);
  frames.forEach((c, i) => { if (sizes[i]) report(c, sizes[i], true); });
}

export async function setFrameHtml(c, html) {
  await fillFrame(c, html);
  c.htmlSet = true;
  reportFrameSize(c, true);
}

// The markup goes in whole first, so scripts find the elements around them; then each
// script element is replaced by a fresh one, which the browser runs in the page's
// global scope. A script with a src is waited for, so the order holds. The frame counts as
// filled (its size followed) once the caller has reported its size.
async function fillFrame(c, html) {
  const template = document.createElement('template');
  template.innerHTML = html == null ? '' : String(html);
  c.el.replaceChildren(template.content);
  for (const old of Array.from(c.el.querySelectorAll('script'))) {
    if (!old.isConnected) continue;
    const script = document.createElement('script');
    for (const attr of Array.from(old.attributes)) script.setAttribute(attr.name, attr.value);
    script.textContent = old.textContent;
    if (script.src) {
      script.async = false;
      const loaded = new Promise((resolve) => {
        script.addEventListener('load', resolve);
        script.addEventListener('error', resolve);
      });
      old.replaceWith(script);
      await loaded;
    } else {
      old.replaceWith(script);
    }
  }
}
