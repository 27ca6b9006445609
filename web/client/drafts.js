// Drafts: what the user types into a window whose form has a `draft` key is kept in this
// browser's local storage as it is typed, so that a lost session (a server restart, a
// time-out) loses none of it. A window opened later with the same key offers it back. A
// draft never leaves this browser unless the user takes it back into the window, and it
// reaches the page only as the value of a field. The server closing the window removes it.
import { kind, prop, draftKey } from './wire.js';
import { forms } from './state.js';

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
  forgetDraft(forms.get(formName));
}

// What a window that opens may offer back: the texts of a draft of its key that differ from
// what it shows (each cut to its field's most length), with the question and its buttons;
// null when there is nothing to offer. A draft that holds only what the window shows goes.
export function draftToOffer(form) {
  const key = storageKey(form);
  if (!key) return null;
  const stored = read(key);
  if (!stored) return null;
  const fields = draftFields(form).filter((c) => typeof stored[c.id] === 'string');
  if (!fields.some((c) => stored[c.id] !== c.el.value)) {
    remove(key);
    return null;
  }
  const draft = form.props[prop.draft];
  return {
    prompt: String(draft[draftKey.prompt] ?? ''),
    captions: Array.isArray(draft[draftKey.buttons]) ? draft[draftKey.buttons] : [],
    texts: fields.map((c) => [c, stored[c.id].slice(0, c.el.maxLength > 0 ? c.el.maxLength : Infinity)]),
  };
}

export function forgetDraft(form) {
  const key = storageKey(form);
  if (key) remove(key);
}
