// The data grid: title row with resizable columns, row indicator, whole-row selection
// that follows the user's click, and a mask while its rows are still loading.
import { prop, columnKey, columnType, alignment } from './wire.js';
import { el, textEl, px } from './dom.js';
import { isInteractive } from './tree.js';

const indicatorWidth = 14;

// `choose` hands a row the user moved to on as the grid's value; `sortBy` a column whose
// title the user clicked.
export function buildGrid(c, choose, sortBy) {
  c.choose = choose;
  c.sortBy = sortBy;
  c.el = el('div', 'q-grid');
  c.scroller = el('div', 'q-grid-scroll');
  c.table = el('table', 'q-grid-table');
  c.colgroup = el('colgroup');
  c.thead = el('thead');
  c.tbody = el('tbody');
  c.table.append(c.colgroup, c.thead, c.tbody);
  c.scroller.appendChild(c.table);
  c.mask = el('div', 'q-grid-mask');
  c.maskText = el('span', 'q-grid-mask-text');
  c.mask.appendChild(c.maskText);
  c.el.append(c.scroller, c.mask);
  c.colWidths = [];
  c.tbody.addEventListener('click', (e) => {
    const tr = e.target.closest('tr');
    if (!tr || !isInteractive(c)) return;
    moveToRow(c, Number(tr.dataset.row));
  });
  // The keyboard moves the current row: arrows a row, Page Up/Down a page, Home/End the ends.
  c.el.tabIndex = 0;
  c.el.setAttribute('role', 'grid');
  c.el.addEventListener('keydown', (e) => {
    const count = c.tbody.children.length;
    if (!count || !isInteractive(c) || e.altKey || e.ctrlKey || e.metaKey) return;
    const current = c.props[prop.row] === undefined ? -1 : c.props[prop.row];
    const page = Math.max(1, Math.floor(c.scroller.clientHeight / (c.tbody.firstChild.offsetHeight || 20)) - 1);
    const to = {
      ArrowDown: current + 1, ArrowUp: current - 1, PageDown: current + page, PageUp: current - page,
      Home: 0, End: count - 1,
    }[e.key];
    if (to === undefined) return;
    e.preventDefault();
    moveToRow(c, Math.min(count - 1, Math.max(0, to)));
  });
}

function moveToRow(c, index) {
  if (index === c.props[prop.row]) return;
  c.props[prop.row] = index;
  markGridRow(c);
  const tr = c.tbody.children[index];
  if (tr) tr.scrollIntoView({ block: 'nearest' });
  c.choose(index);
}

export function applyGridProps(c, props) {
  if (prop.columns in props || prop.onTitleClick in props || prop.sortColumn in props || prop.sortDescending in props) {
    renderGridColumns(c);
  }
  if (prop.columns in props || prop.rows in props) renderGridRows(c);
  if (prop.row in props) {
    markGridRow(c);
    const tr = c.tbody.children[c.props[prop.row]];
    if (tr) tr.scrollIntoView({ block: 'nearest' });
  }
  const loading = !Array.isArray(c.props[prop.rows]);
  c.mask.style.display = loading ? '' : 'none';
  c.maskText.textContent = c.props[prop.loadingText] || '';
}

function columnAlignment(col) {
  return col[columnKey.alignment] || alignment.left;
}

function renderGridColumns(c) {
  const columns = c.props[prop.columns] || [];
  c.colWidths = columns.map((col) => (col[columnKey.width] > 0 ? col[columnKey.width] : 64));
  c.colgroup.replaceChildren(el('col', 'q-grid-indicator-col'),
    ...columns.map(() => el('col')));
  const tr = el('tr');
  tr.appendChild(el('th', 'q-grid-indicator'));
  columns.forEach((col, i) => {
    const title = col[columnKey.title];
    const th = textEl('th', '', title == null ? String(col[columnKey.field] || '') : String(title));
    th.dataset.alignment = columnAlignment(col);
    if (c.props[prop.onTitleClick]) makeSortable(c, th, i);
    const grip = el('span', 'q-grid-resize');
    grip.addEventListener('mousedown', (e) => startColumnResize(c, i, e));
    grip.addEventListener('click', (e) => e.stopPropagation());
    th.appendChild(grip);
    tr.appendChild(th);
  });
  c.thead.replaceChildren(tr);
  applyColumnWidths(c);
}

// A title that sorts the rows by its column: a button, which says how the rows are sorted now.
function makeSortable(c, th, index) {
  th.classList.add('q-grid-sortable');
  th.tabIndex = 0;
  th.setAttribute('role', 'columnheader');
  if (c.props[prop.sortColumn] === index) {
    const descending = !!c.props[prop.sortDescending];
    th.setAttribute('aria-sort', descending ? 'descending' : 'ascending');
    th.appendChild(textEl('span', 'q-grid-sort', descending ? ' \u25bc' : ' \u25b2'));
  }
  const sort = () => { if (isInteractive(c)) c.sortBy(index); };
  th.addEventListener('click', sort);
  th.addEventListener('keydown', (e) => {
    if (e.key !== 'Enter' && e.key !== ' ') return;
    e.preventDefault();
    e.stopPropagation();
    sort();
  });
}

function applyColumnWidths(c) {
  const cols = c.colgroup.children;
  cols[0].style.width = px(indicatorWidth);
  c.colWidths.forEach((w, i) => { cols[i + 1].style.width = px(w); });
  c.table.style.width = px(indicatorWidth + c.colWidths.reduce((a, b) => a + b, 0));
}

function startColumnResize(c, index, e) {
  e.preventDefault();
  e.stopPropagation();
  const startX = e.clientX;
  const startWidth = c.colWidths[index];
  c.el.classList.add('q-grid-resizing');
  const move = (ev) => {
    c.colWidths[index] = Math.max(8, startWidth + ev.clientX - startX);
    applyColumnWidths(c);
  };
  const up = () => {
    c.el.classList.remove('q-grid-resizing');
    window.removeEventListener('mousemove', move, true);
    window.removeEventListener('mouseup', up, true);
  };
  window.addEventListener('mousemove', move, true);
  window.addEventListener('mouseup', up, true);
}

function renderGridRows(c) {
  const columns = c.props[prop.columns] || [];
  const rows = Array.isArray(c.props[prop.rows]) ? c.props[prop.rows] : [];
  c.tbody.replaceChildren(...rows.map((row, r) => {
    const tr = el('tr');
    tr.dataset.row = String(r);
    tr.appendChild(el('td', 'q-grid-indicator'));
    columns.forEach((col, i) => {
      const text = row[i] == null ? '' : String(row[i]);
      const td = textEl('td', '', col[columnKey.type] === columnType.datetime ? localDateTime(text) : text);
      td.dataset.alignment = columnAlignment(col);
      if (col[columnKey.wrap]) td.classList.add('q-grid-wrap');
      tr.appendChild(td);
    });
    return tr;
  }));
  markGridRow(c);
}

// "YYYY-MM-DD HH:MM:SS" from the server, shown in the browser's own date format.
function localDateTime(text) {
  const m = /^(\d{4})-(\d{2})-(\d{2}) (\d{2}):(\d{2}):(\d{2})/.exec(text);
  if (!m) return text;
  const date = new Date(+m[1], m[2] - 1, +m[3], +m[4], +m[5], +m[6]);
  return isNaN(date) ? text : date.toLocaleString();
}

function markGridRow(c) {
  const current = c.props[prop.row] === undefined ? -1 : c.props[prop.row];
  for (const tr of c.tbody.children) {
    const on = Number(tr.dataset.row) === current;
    tr.classList.toggle('q-grid-current', on);
    tr.firstChild.textContent = on ? '\u25b6' : '';
  }
}
