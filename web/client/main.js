// Quorvel browser runtime: draws the pages the server describes, sends what the user
// does, and applies the server's change lists. The state lives on the server; this side
// only keeps what it needs to draw and to send the user's values back.
//
// The loader page loads this module (deferred, after the page itself); it starts the
// session, listens to the user and the window, and gives page scripts the globals they call.
import { ev, eventOf, field, kind, sizeParam, ajaxParam, live } from './wire.js';
import { texts, timing, state } from './state.js';
import { address } from './wire.js';
import { el } from './dom.js';
import { applyChanges } from './changes.js';
import { relayoutAll } from './windows.js';
import { clickControl, controlFromNode } from './controls.js';
import { activity, isIdle, sendEvent, startSession, replaceApplication, onChanges, redrawFromStart } from './transport.js';
import { followChanges } from './live.js';
import { offerJQuery, fetchJQuery } from './jquery.js';
import { rememberSharedTexts } from './shared.js';

let resizeTimer = 0;

function boot() {
  document.documentElement.classList.add('q-running');
  // The page the server wrote for readers stays until the application has drawn.
  const written = document.getElementById('quorvel-page');
  for (const node of Array.from(document.body.childNodes)) {
    if (!(node instanceof HTMLScriptElement) && node !== written) node.remove();
  }
  if (written) written.setAttribute('aria-hidden', 'true');
  state.root = el('div', 'q-app');
  document.body.appendChild(state.root);
  const loading = el('div', 'q-loading');
  loading.textContent = texts.loading;
  state.root.appendChild(loading);

  installListeners();
  offerJQuery();
  onChanges(applyChanges);
  startSession((answer) => {
    loading.remove();
    if (answer[field.exception] !== undefined) return replaceApplication(answer[field.exception]);
    // A reader's page has no session until its first event.
    state.sessionId = answer[field.session] || null;
    state.seq = answer[field.seq] || 0;
    // One stream per page: a reader's page drawn anew from a later start keeps the one it has.
    if (answer[live.startVersion] !== undefined && !following) {
      following = followChanges(answer[live.startVersion], bringUpToDate);
    }
    const changes = answer[field.changes] || [];
    rememberSharedTexts(changes);
    return applyChanges(changes).finally(() => {
      if (written) written.remove();
      endStarting();
    });
  });
  fetchJQuery();
}

let following = null;

// The loader page sets the readers' page aside while the runtime starts and shows it after a
// while if the runtime has not drawn by then; drawn, it is gone and that wait is over.
function endStarting() {
  const early = window.quorvelEarlyStart;
  if (early) clearTimeout(early.shown);
  document.documentElement.classList.remove('q-starting');
}

// The site's content has moved on. A page with a session asks it to read its content anew;
// the session sends only what changed, so an open story and open windows stay as they are. A
// reader's page, which has no session, is drawn anew from the start answer of the new content.
function bringUpToDate() {
  if (state.stopped || !state.mainForm) return;
  if (state.sessionId) sendEvent(eventOf(state.mainForm.name, ev.refresh, {}));
  else redrawFromStart();
}

function installListeners() {
  state.root.addEventListener('click', (e) => {
    const c = controlFromNode(e.target);
    if (c && c.kind !== kind.htmlframe && !(c.kind === kind.pagecontrol && e.target.closest('.q-tab'))) {
      clickControl(c);
    }
  });
  const noteActivity = () => { activity.sinceRequest = true; };
  for (const type of ['keydown', 'mousedown', 'mousemove', 'wheel', 'touchstart']) {
    document.addEventListener(type, noteActivity, { capture: true, passive: true });
  }
  setInterval(() => {
    if (state.stopped || !state.sessionId || !activity.sinceRequest) return;
    if (Date.now() - activity.lastRequestAt >= timing.activityInterval && isIdle()) {
      sendEvent(eventOf(undefined, ev.activity, {}));
    }
  }, Math.min(5000, Math.max(100, timing.activityInterval / 4)));
  window.addEventListener('resize', onWindowResize);
  window.addEventListener('popstate', () => {
    if (state.stopped || !state.mainForm) return;
    sendEvent(eventOf(state.mainForm.name, address.event, { [address.path]: window.location.pathname }));
  });
  document.addEventListener('contextmenu', (e) => {
    if (state.suppressContextMenu) e.preventDefault();
  });
}

function onWindowResize() {
  if (state.stopped) return;
  relayoutAll();
  clearTimeout(resizeTimer);
  resizeTimer = setTimeout(() => {
    if (!state.mainForm || state.stopped) return;
    // A reader's page already drawn for this very size needs nothing from the server.
    if (!state.sessionId && state.start && state.start.width === window.innerWidth &&
        state.start.height === window.innerHeight) return;
    sendEvent(eventOf(state.mainForm.name, ev.screenresize,
      { [sizeParam.width]: window.innerWidth, [sizeParam.height]: window.innerHeight }));
  }, timing.screenResizeDelayMs);
}

// ---- what page scripts call ------------------------------------------------------------
// Besides these, each open form is a global (window.MainForm, window.CropForm) whose
// members are the client objects of its controls, each with .id and .el (windows.js).

// ajaxRequest(CropForm.cropFrame, "cropData", ["x=1", "y=2"]) raises the frame's Ajax
// event on the server with those parameters.
window.ajaxRequest = function ajaxRequest(control, eventName, params) {
  const id = typeof control === 'string' ? control : control && control.id;
  if (!id) throw new Error('ajaxRequest: no control');
  const values = Array.isArray(params) ? params.map((v) => String(v)) : [];
  sendEvent(eventOf(id, ev.ajax, { [ajaxParam.event]: String(eventName), [ajaxParam.values]: values }));
};

// Raw access for diagnostics and tests: sends an event exactly as given, without the
// checks the page makes before a user's click.
window.Quorvel = {
  sendEvent(id, name, params) { sendEvent(eventOf(id, name, params || {})); },
  // Draws a reader's page afresh when the content has moved on (see transport.js).
  redrawFromStart,
  get session() { return state.sessionId; },
  get seq() { return state.seq; },
  get idle() { return isIdle(); },
};

// A module runs after the document is parsed; the check keeps boot right if it is ever
// loaded some other way.
if (document.readyState === 'loading') document.addEventListener('DOMContentLoaded', boot);
else boot();
