// Help with writing marks into a memo, in the browser alone: a button with a `mark` puts its
// text around the memo's selection, or at the start of each line the selection touches, and
// the memo then goes to the server as if the user had typed it; a memo with `onPause` tells
// the server when the user has stopped typing for that long.
import { ev, eventOf, markKey, prop } from './wire.js';
import { controls } from './state.js';
import { isInteractive } from './tree.js';
import { sendEvent } from './transport.js';

// The change a mark makes to `value` with the selection [start, end): the range it replaces,
// the text it puts there, and what is selected in that text afterwards.
export function markEdit(mark, value, start, end) {
  const before = String(mark[markKey.before] || '');
  const after = String(mark[markKey.after] || '');
  const sample = String(mark[markKey.sample] || '');
  if (mark[markKey.lines]) {
    // Every line the selection touches; a selection that ends at a line's start leaves it out.
    const from = value.lastIndexOf('\n', start - 1) + 1;
    const last = end > start && value[end - 1] === '\n' ? end - 1 : end;
    let to = value.indexOf('\n', last);
    if (to < 0) to = value.length;
    const lines = value.slice(from, to);
    if (lines.trim() === '') {
      return { from, to, text: before + sample, select: [before.length, before.length + sample.length] };
    }
    const text = lines.split('\n').map((line) => (line.trim() === '' ? line : before + line)).join('\n');
    return { from, to, text, select: [text.length, text.length] };
  }
  const chosen = value.slice(start, end);
  const inner = chosen || sample;
  const text = before + inner + after;
  const pick = mark[markKey.selectAfter];
  if (chosen && Array.isArray(pick) && pick.length === 2) {
    const at = before.length + inner.length;
    return { from: start, to: end, text, select: [at + Number(pick[0]), at + Number(pick[1])] };
  }
  return { from: start, to: end, text, select: [before.length, before.length + inner.length] };
}

// The button's mark into its memo. The edit goes through the browser's own editing where it
// can, so that Undo takes it back; the memo's input listener sends the value either way.
export function applyMark(button) {
  const mark = button.props[prop.mark];
  const memo = mark && controls.get(mark[markKey.memo]);
  if (!memo || !isInteractive(memo)) return;
  const area = memo.el;
  const edit = markEdit(mark, area.value, area.selectionStart, area.selectionEnd);
  const most = Number(memo.props[prop.maxLength]) || 0;
  if (most > 0 && area.value.length - (edit.to - edit.from) + edit.text.length > most) return;
  area.focus({ preventScroll: true });
  area.setSelectionRange(edit.from, edit.to);
  if (!document.execCommand('insertText', false, edit.text)) {
    area.setRangeText(edit.text, edit.from, edit.to, 'end');
    area.dispatchEvent(new Event('input', { bubbles: true }));
  }
  area.setSelectionRange(edit.from + edit.select[0], edit.from + edit.select[1]);
}

// After each keystroke in a memo with `onPause` (milliseconds), the event `pause` once the
// user has typed nothing more for that long.
export function notePause(c) {
  const delay = Number(c.props[prop.onPause]) || 0;
  if (delay <= 0) return;
  clearTimeout(c.pauseTimer);
  c.pauseTimer = setTimeout(() => {
    if (c.el.isConnected && isInteractive(c)) sendEvent(eventOf(c.id, ev.pause, {}));
  }, delay);
}
