// What the runtime keeps between calls: the loader page's settings, the open forms and
// controls, the overlays, the values waiting to go out and the session's place in the
// conversation. The state lives on the server; this is only what drawing and sending need.
import { cfg, configBlockId } from './wire.js';

export const config = readConfig();

// The texts the server gives in the config block, shown as they come.
export const texts = {
  loading: config[cfg.loading],
  unavailable: config[cfg.unavailable],
  connectionError: config[cfg.connectionError],
  retry: config[cfg.retry],
};

// The server's table of property defaults: what a property is when a control tree leaves
// it out. Every control and form starts from it.
const defaults = Object.freeze({ ...(config[cfg.defaults] || {}) });

export function withDefaults(props) {
  return Object.assign({}, defaults, props || {});
}

export const timing = {
  // How long the server may go without a request while the user is busy in the page.
  activityInterval: Number(window.QUORVEL_ACTIVITY_INTERVAL || config[cfg.activityInterval]) || 60000,
  retryWindowMs: 30000,
  screenResizeDelayMs: 150,
  // Typing goes out after a pause; a choice (row, tab, check, item) goes out at once.
  textFlushDelayMs: 1000,
  choiceFlushDelayMs: 50,
  requestTimeoutMs: 120000,
};

function readConfig() {
  const block = document.getElementById(configBlockId);
  if (!block) return {};
  try {
    return JSON.parse(block.textContent) || {};
  } catch (err) {
    console.error('quorvel: unreadable config block', err);
    return {};
  }
}

export const controls = new Map();       // id -> control record (also the page scripts' client object)
export const forms = new Map();          // form name -> form record
export const layers = [];                // stacked overlays (windows, message boxes, dialogs), bottom first
export const pendingValues = new Map();  // control id -> value the user changed

export const state = {
  root: null,           // the application's element
  mainForm: null,
  sessionId: null,
  seq: 0,
  // A reader's page drawn without a session: the size and path its start answer was built for
  // and the tag of that answer's changes, sent back with the first event, which makes the session.
  start: null,
  stopped: false,
  suppressContextMenu: false,
};
