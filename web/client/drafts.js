// Drafts: what the user types into a window whose form has a `draft` key is kept in this
// browser's local storage as it is typed, so that a lost session (a server restart, a
// time-out) loses none of it. A window opened later with the same key offers it back. A
// draft never leaves this browser unless the user takes it back into the window, and it
// reaches the page only as the value of a field. The server closing the window removes it.
import { kind, prop, draftKey } from './wire.js';
import { forms } from './state.js';
import { showConfirm } from './windows.js';
import { setValue, focusFirstField } from './controls.js';

const storagePrefix = 'quorvel-draft:';

function storageKey(form) {
  const draft = form && form.props[prop.draft];
  const key = draft && draft[draftKey.key];
  return typeof key === 'string' && key ? `${storagePrefix}${form.name}:${key}` : null;
}

// The fields a draft keeps: edits and memos, never a password.
function draftFields(form) {
  const fields = [];
  const walk = (c) => {
    for (const k of c.kids) {
      if ((k.kind === kind.edit || k.kind === kind.memo) && !k.props[prop.password]) fields.push(k);
      walk(k);
    }
  };
  walk(form);
  return fields;
}

function read(key) {
  try {
    const stored = JSON.parse(window.localStorage.getItem(key) || 'null');
    return stored && typeof stored === 'object' && !Array.isArray(stored) ? stored : null;
  } catch {
    return null;
  }
}

function remove(key) {
  try {
    window.localStorage.removeItem(key);
  } catch {
    // storage unavailable: nothing was kept
  }
}

export function keepDraft(form) {
  const key = storageKey(form);
  if (!key) return;
  const values = {};
  for (const c of draftFields(form)) values[c.id] = c.el.value;
  try {
    window.localStorage.setItem(key, JSON.stringify(values));
  } catch {
    // storage full or unavailable: typing goes on without a draft
  }
}

export function dropDraft(formName) {
  const key = storageKey(forms.get(formName));
  if (key) remove(key);
}

// When a window with a draft key opens and a draft of the same key holds other texts than
// the window shows, the user is asked whether to take them back; what is taken goes to the
// server as typed values.
export function offerDraft(form) {
  const key = storageKey(form);
  if (!key) return;
  const stored = read(key);
  if (!stored) return;
  const fields = draftFields(form).filter((c) => typeof stored[c.id] === 'string');
  if (!fields.some((c) => stored[c.id] !== c.el.value)) {
    remove(key);
    return;
  }
  const draft = form.props[prop.draft];
  const captions = Array.isArray(draft[draftKey.buttons]) ? draft[draftKey.buttons] : [];
  showConfirm(String(draft[draftKey.prompt] ?? ''), captions, (choice) => {
    if (forms.get(form.name) !== form) return;
    if (choice === 0) {
      for (const c of fields) {
        const most = c.el.maxLength > 0 ? c.el.maxLength : Infinity;
        const text = stored[c.id].slice(0, most);
        if (text === c.el.value) continue;
        c.el.value = text;
        setValue(c, text);
      }
    } else {
      remove(key);
    }
    focusFirstField(form);
  });
}
