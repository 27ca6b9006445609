// The server's change lists, applied in order; a change whose work goes on (a form whose
// frames load their scripts) is waited for before the next.
import { op, field, ev, eventOf, confirmParam } from './wire.js';
import { state } from './state.js';
import { address } from './wire.js';
import { openForm, closeForm, showMessageBox, showConfirm } from './windows.js';
import { setProps } from './controls.js';
import { openUploadDialog } from './upload.js';
import { replaceApplication, sendEvent } from './transport.js';
import { dropDraft } from './drafts.js';
import { joinSharedTexts } from './shared.js';

export async function applyChanges(changes) {
  await joinSharedTexts(changes);
  for (const change of changes) {
    if (state.stopped) return;
    try {
      const pending = applyChange(change);
      if (pending) await pending;
    } catch (err) {
      console.error('quorvel: change could not be applied', change && change[field.op], err);
    }
  }
}

function applyChange(change) {
  switch (change[field.op]) {
    case op.form: return openForm(change[field.form]);
    case op.set: return setProps(change[field.id], change[field.props] || {});
    // A window the server closes (saved, cancelled, closed) leaves no draft behind.
    case op.close: dropDraft(change[field.id]); return closeForm(change[field.id]);
    case op.script: return runScript(change[field.code]);
    case op.message: return showMessageBox(change[field.text], false);
    case op.error: return showMessageBox(change[field.text], true);
    case op.confirm: return askFor(change);
    case op.upload: return openUploadDialog(change[field.id], change[field.texts], change[field.limit]);
    case op.contextmenu: state.suppressContextMenu = !!change[field.suppress]; return null;
    case op.invalid: return replaceApplication(change[field.html]);
    case address.op: return showAddress(change[address.path], change[address.title]);
    default: console.error('quorvel: unknown change', change[field.op]); return null;
  }
}

// The answer goes back to the form that asked, with the number of its question.
function askFor(change) {
  const form = change[field.id];
  const dialog = change[field.dialog];
  showConfirm(change[field.text], change[field.buttons], (choice) => {
    sendEvent(eventOf(form, ev.confirm, { [confirmParam.dialog]: dialog, [confirmParam.choice]: choice }));
  });
}

// A new history entry for the path, unless the browser shows it already (a start at that
// address, or Back to it).
function showAddress(path, title) {
  if (typeof path === 'string' && path.startsWith('/') && window.location.pathname !== path) {
    window.history.pushState(null, '', path);
  }
  if (typeof title === 'string' && title) document.title = title;
  return null;
}

function runScript(code) {
  try {
    (0, eval)(String(code));
  } catch (err) {
    console.error('quorvel: script failed:', err);
  }
}
