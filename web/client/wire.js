// The protocol's names as this side of the wire spells them, declared once: the calls,
// the keys of requests, answers and changes, the change ops, event names, control kinds
// and properties (web/PROTOCOL.md). The other modules use these and never spell a wire
// name themselves. What a property is when a control tree leaves it out is not here: the
// server sends its table of defaults in the loader page's config block.

const names = (...list) => Object.freeze(Object.fromEntries(list.map((n) => [n, n])));

export const api = Object.freeze({ start: '/api/start', event: '/api/event', upload: '/api/upload' });

// Keys of request bodies, answers, changes and control trees.
export const field = names(
  'width', 'height', 'session', 'seq', 'values', 'event', 'id', 'value', 'name', 'params',
  'changes', 'invalid', 'exception', 'uploadError', 'control',
  'op', 'form', 'props', 'code', 'text', 'texts', 'limit', 'suppress', 'html',
  'kind', 'children', 'dialog', 'buttons', 'drawn');

// The loader page's config block (`<script id="quorvel-config">`).
export const configBlockId = 'quorvel-config';
export const cfg = names('loading', 'unavailable', 'connectionError', 'retry', 'activityInterval', 'defaults', 'jquery');

export const op = names('form', 'set', 'close', 'script', 'message', 'error', 'upload', 'contextmenu', 'invalid',
  'confirm');

export const ev = names('click', 'screenresize', 'close', 'ajax', 'activity', 'confirm', 'titleclick', 'pause', 'refresh');
// The param of a click on a grid column's title: the column's index.
export const titleParam = names('column');
// The params of the answer to a question (`confirm`).
export const confirmParam = names('dialog', 'choice');
// The page's address: the key of the path a start sends and an `address` change carries
// (with the document's `title`), the change op, and the event that reports Back and
// Forward with the path gone to.
export const address = Object.freeze({ path: 'path', title: 'title', op: 'address', event: 'navigate' });
// The params of an Ajax event and of a screen resize.
export const ajaxParam = names('event', 'values');
export const sizeParam = names('width', 'height');

export const kind = names(
  'form', 'panel', 'label', 'button', 'edit', 'memo', 'checkbox', 'combobox', 'pagecontrol',
  'tabsheet', 'grid', 'image', 'htmlframe', 'upload');

export const prop = names(
  'left', 'top', 'width', 'height', 'align', 'visible', 'enabled', 'onClick', 'color', 'border',
  'caption', 'captionHtml', 'font', 'alignment', 'text', 'password', 'checked', 'items',
  'itemIndex', 'activePage', 'html', 'clientEvents', 'src', 'columns', 'rows', 'row',
  'loadingText', 'clientWidth', 'clientHeight', 'modal', 'maxLength', 'focusControl', 'draft',
  'landmark', 'accessible', 'sharedText', 'onTitleClick', 'sortColumn', 'sortDescending', 'mark', 'onPause');

// The live stream: its address, the query key of the content version the page shows, the key
// of that version in the start answer, and the stream's text, which names the newest version.
export const live = Object.freeze({ path: '/api/live', shown: 'v', startVersion: 'version' });
export function liveUrl(shown) {
  return `${live.path}?${new URLSearchParams({ [live.shown]: String(shown) })}`;
}

// Where a shared text is fetched, by its name.
export const sharedTextPath = '/client/page/';

// Values of `landmark` (ARIA landmark roles).
export const landmark = names('banner', 'navigation', 'main', 'complementary', 'contentinfo');
// Values of `align`, `border` and `alignment`.
export const align = names('none', 'top', 'bottom', 'left', 'right', 'client');
export const border = names('none', 'single');
export const alignment = names('left', 'right', 'center');
// Keys of `font`, of a grid column, and the column type the runtime formats.
export const fontKey = names('name', 'size', 'color', 'bold');
export const columnKey = names('field', 'title', 'width', 'alignment', 'type', 'wrap');
export const columnType = names('datetime');
// Keys of an upload change's `texts`.
export const uploadText = names(
  'title', 'browse', 'upload', 'cancel', 'uploading', 'pleaseWait', 'processing', 'uploadError', 'noFile');
// Keys of a button's `mark`: the memo it writes into and what it writes.
export const markKey = names('memo', 'before', 'after', 'sample', 'lines', 'selectAfter');
// Keys of a form's `draft`.
export const draftKey = names('key', 'prompt', 'buttons');
// The client event a frame's `clientEvents` may name.
export const clientEvent = names('resize');

// The property that carries the value the user changes, per kind (the Values table).
export const valueProp = Object.freeze({
  [kind.edit]: prop.text, [kind.memo]: prop.text, [kind.checkbox]: prop.checked,
  [kind.combobox]: prop.itemIndex, [kind.grid]: prop.row, [kind.pagecontrol]: prop.activePage,
});

// Attributes that name a control's and a window's element (data-control, data-form).
export const dataset = names('control', 'form');

// A request's body and query, built with the keys above.
export function startBody(width, height, path) {
  return { [field.width]: width, [field.height]: height, [address.path]: path };
}

// The start answer of a reader who holds no session: the same for every reader at one size and path.
export function startUrl(width, height, path) {
  const query = new URLSearchParams({ [field.width]: String(width), [field.height]: String(height), [address.path]: path });
  return `${api.start}?${query}`;
}

// A reader's first event: the session starts where the reader's page started and runs it as seq 1.
export function firstEventBody(start, values, event) {
  const body = { ...startBody(start.width, start.height, start.path), [field.drawn]: start.drawn };
  Object.assign(body, eventBody(undefined, 1, values, event));
  delete body[field.session];
  return body;
}

export function eventOf(id, name, params) {
  const event = id === undefined ? {} : { [field.id]: id };
  event[field.name] = name;
  event[field.params] = params || {};
  return event;
}

export function eventBody(session, seq, values, event) {
  const body = {
    [field.session]: session, [field.seq]: seq,
    [field.values]: values.map(([id, value]) => ({ [field.id]: id, [field.value]: value })),
  };
  if (event) body[field.event] = event;
  return body;
}

// An event's address names its session too, where a proxy finds it without reading the body.
export function eventUrl(session) {
  return `${api.event}?${new URLSearchParams({ [field.session]: session })}`;
}

export function uploadUrl(session, seq, control, name) {
  const query = new URLSearchParams({
    [field.session]: session, [field.seq]: String(seq), [field.control]: control, [field.name]: name,
  });
  return `${api.upload}?${query}`;
}
