// jQuery for page scripts. Every page has it, but few pages call it, and running it costs
// the page tens of milliseconds before anything is drawn: so the runtime fetches its text
// while the page starts, and runs it the first time a script reaches for `jQuery` or `$`.
// A script that gets there before the text has arrived loads it there and then.
import { cfg } from './wire.js';
import { config } from './state.js';

const globalNames = ['jQuery', '$'];
const address = typeof config[cfg.jquery] === 'string' ? config[cfg.jquery] : '';
let text = null;       // jQuery's source, once fetched
let state = 'waiting'; // then 'running', then 'done'

// Fetched after the page's own requests are on their way; the browser keeps it in its cache.
export function fetchJQuery() {
  if (!address) return;
  fetch(address, { credentials: 'same-origin', priority: 'low' })
    .then((response) => (response.ok ? response.text() : null))
    .then((body) => { if (text === null && typeof body === 'string') text = body; })
    .catch(() => {});
}

// jQuery's own `window.jQuery = window.$ = jQuery` (or a script's) puts a plain global in
// place of the stand-in.
function settle(name, value) {
  Object.defineProperty(window, name, { value, writable: true, enumerable: true, configurable: true });
}

function loadNow() {
  if (text === null) {
    // Only when a script wants jQuery within the first moments of the page.
    try {
      const request = new XMLHttpRequest();
      request.open('GET', address, false);
      request.send();
      if (request.status === 200) text = request.responseText;
    } catch (err) {
      console.error('quorvel: jQuery could not be loaded:', err);
    }
  }
  state = 'running';
  if (text) {
    const script = document.createElement('script');
    script.textContent = `${text}\n//# sourceURL=${new URL(address, document.baseURI).href}`;
    document.head.appendChild(script);
    script.remove();
  }
  state = 'done';
  // Without jQuery the names stay undefined, as when its script fails to load.
  for (const name of globalNames) {
    const own = Object.getOwnPropertyDescriptor(window, name);
    if (own && own.get) settle(name, undefined);
  }
}

export function offerJQuery() {
  if (!address) return;
  for (const name of globalNames) {
    if (name in window) continue;
    Object.defineProperty(window, name, {
      configurable: true,
      enumerable: true,
      // While jQuery runs, it reads the names to keep what was there before (noConflict):
      // nothing was.
      get() {
        if (state === 'running') return undefined;
        if (state === 'waiting') loadNow();
        return window[name];
      },
      set(value) { settle(name, value); },
    });
  }
}
