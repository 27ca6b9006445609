// The control records as a tree: walking it, and what a control's place in it says about it.
import { kind, prop } from './wire.js';

export function forEachControl(c, fn) {
  fn(c);
  for (const k of c.kids) forEachControl(k, fn);
}

// Whether the user may act on the control: it and its parents visible and enabled.
export function isInteractive(c) {
  for (let k = c; k && k.kind !== kind.form; k = k.parent) {
    if (k.props[prop.visible] === false || k.props[prop.enabled] === false) return false;
  }
  return true;
}

export function activeIndex(pc) {
  return pc.props[prop.activePage];
}
