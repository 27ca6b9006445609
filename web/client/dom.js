// Small helpers for building elements.

export function el(tag, className) {
  const node = document.createElement(tag);
  if (className) node.className = className;
  return node;
}

export function textEl(tag, className, text) {
  const node = el(tag, className);
  node.textContent = text;
  return node;
}

export function px(n) {
  return `${Math.round(Number(n) || 0)}px`;
}

export function sleep(ms) {
  return new Promise((resolve) => setTimeout(resolve, ms));
}
