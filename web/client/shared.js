// Texts that every session sends alike (the frames' page scripts) reach this browser once:
// a control's props name one as `sharedText`, and its content property (a frame's html, a
// memo's text) then holds only what follows it. The named texts are fetched, or taken from
// the browser's cache where they stay for good, before an answer's changes are applied, so
// the changes go in as the whole texts, in their order, as if they had come whole.
import { op, field, prop, sharedTextPath } from './wire.js';

const texts = new Map();  // name -> Promise of the text
const retryDelays = [200, 1000, 3000];
const rememberedKey = 'quorvel.sharedTexts';

// The loader page asks for the texts its start answer names as soon as that answer arrives
// (web/LoaderPage.cpp); each such request stands for the first attempt of its text, once.
function takeEarlyText(name) {
  const early = window.quorvelEarlyStart && window.quorvelEarlyStart.texts;
  const response = early && early[name];
  if (response) delete early[name];
  return response;
}

function fetchText(name) {
  let known = texts.get(name);
  if (!known) {
    known = (async () => {
      for (let attempt = 0; ; attempt++) {
        try {
          const early = attempt === 0 && takeEarlyText(name);
          const response = await (early || fetch(sharedTextPath + encodeURIComponent(name), { credentials: 'same-origin' }));
          if (response.ok) return await response.text();
          if (response.status === 404) throw new Error('not found');
        } catch (err) {
          if (attempt >= retryDelays.length) {
            texts.delete(name);
            console.error(`quorvel: shared text ${name} could not be loaded:`, err);
            return '';
          }
        }
        await new Promise((resolve) => setTimeout(resolve, retryDelays[Math.min(attempt, retryDelays.length - 1)]));
      }
    })();
    texts.set(name, known);
  }
  return known;
}

// The content property that follows the shared text: the one of the two the change carries.
async function join(props) {
  const name = props[prop.sharedText];
  delete props[prop.sharedText];
  if (typeof name !== 'string' || !name) return;
  const key = prop.html in props ? prop.html : prop.text;
  const text = await fetchText(name);
  props[key] = text + (props[key] == null ? '' : String(props[key]));
}

function collect(node, found) {
  if (!node || typeof node !== 'object') return;
  const props = node[field.props];
  if (props && prop.sharedText in props) found.push(join(props));
  for (const child of node[field.children] || []) collect(child, found);
}

// The names a start named, for the loader page of the next visit to ask for beside its start
// (web/LoaderPage.cpp). Storage refused or full only costs that head start.
export function rememberSharedTexts(changes) {
  const found = [];
  const note = (node) => {
    if (!node || typeof node !== 'object') return;
    const name = node[field.props] && node[field.props][prop.sharedText];
    if (typeof name === 'string' && /^[0-9a-f]{32}$/.test(name) && !found.includes(name)) found.push(name);
    for (const child of node[field.children] || []) note(child);
  };
  for (const change of changes) if (change && change[field.op] === op.form) note(change[field.form]);
  try {
    localStorage.setItem(rememberedKey, JSON.stringify(found.slice(0, 16)));
  } catch (err) {
    // Nothing to do.
  }
}

// Makes the answer's changes whole: every shared text they name is in place when it returns.
export async function joinSharedTexts(changes) {
  const found = [];
  for (const change of changes) {
    if (!change) continue;
    if (change[field.op] === op.form) collect(change[field.form], found);
    else if (change[field.op] === op.set) collect(change, found);
  }
  if (found.length) await Promise.all(found);
}
