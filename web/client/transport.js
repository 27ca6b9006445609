// Requests to the server, one at a time in the order they were made: the queue, the
// session's seq, retries while the connection is down, and the banner that says so.
import { api, field, eventBody, eventUrl, startUrl, firstEventBody } from './wire.js';
import { texts, timing, forms, pendingValues, state } from './state.js';
import { el, textEl, sleep } from './dom.js';

const queue = [];            // requests waiting, the head is the one in flight
let busy = false;
let flushTimer = 0;
let banner = null;

// What applies a change list; main.js hands it over before the session starts, so that
// this module, which every other one sends through, depends on none of them.
let applyChanges = () => null;

export function onChanges(apply) {
  applyChanges = apply;
}

// A change list that came another way (an upload's answer) is applied in the same way.
export function applyAnswerChanges(changes) {
  return applyChanges(changes);
}

// When the last request went out, and whether the user did anything since.
export const activity = { lastRequestAt: Date.now(), sinceRequest: false };

export function isIdle() {
  return !busy && !queue.length;
}

export function sendEvent(event) {
  if (state.stopped) return;
  queue.push({ kind: 'event', event });
  pump();
}

// What draws a start answer; main.js hands it over with the start.
let drawStart = () => null;

// The page's start: the start answer for this window and path, which for a reader is the same
// as every reader's and holds no session (the first event makes one), and for a browser the
// server wants to know at once (an editor) starts its session. onAnswer draws it.
export function startSession(onAnswer) {
  drawStart = onAnswer;
  queueStart(null);
}

// Draws the page afresh, in place, from the server's start answer for this window and path:
// what a reader who holds no session does when the content has moved on. Resolves true once
// drawn; false when the page has a session (it hears of changes through its own requests) or
// the runtime has stopped.
export function redrawFromStart() {
  if (state.stopped || state.sessionId) return Promise.resolve(false);
  return new Promise((resolve) => queueStart(resolve));
}

// The start request the loader page sent while the runtime was still arriving
// (web/LoaderPage.cpp), taken once, and only for the start that would send the same request.
function takeEarlyStart(url) {
  const early = window.quorvelEarlyStart;
  if (!early || !early.answer || early.url !== url) return null;
  const taken = { answer: early.answer, abort: early.abort };
  early.answer = null;
  return taken;
}

function queueStart(redrawn) {
  const start = { width: window.innerWidth, height: window.innerHeight, path: window.location.pathname };
  const url = startUrl(start.width, start.height, start.path);
  queue.push({
    kind: 'start', url, redrawn, early: redrawn ? null : takeEarlyStart(url),
    onAnswer: async (answer) => {
      const drawn = answer[field.drawn];
      state.start = answer[field.session] === undefined && typeof drawn === 'string' ? { ...start, drawn } : null;
      await drawStart(answer);
      if (redrawn) redrawn(true);
    },
  });
  pump();
}

// An upload takes its turn in the queue; run() sends it and settles when it is answered.
export function queueUpload(run) {
  queue.push({ kind: 'upload', run });
  pump();
}

// The next seq, taken by a request as it goes out.
export function nextSeq() {
  activity.lastRequestAt = Date.now();
  activity.sinceRequest = false;
  return ++state.seq;
}

// A value the user changed goes out with the next request, or on its own after a pause.
export function queueValue(id, value) {
  pendingValues.set(id, value);
  scheduleValueFlush(typeof value === 'string' ? timing.textFlushDelayMs : timing.choiceFlushDelayMs);
}

function scheduleValueFlush(delay) {
  clearTimeout(flushTimer);
  flushTimer = setTimeout(() => {
    if (pendingValues.size && isIdle()) sendEvent(null);
  }, delay);
}

function takeValues() {
  const values = Array.from(pendingValues);
  pendingValues.clear();
  return values;
}

// The body is fixed when the request first goes out, so a retry repeats the same seq
// and the same values: the server answers a repeated seq from memory.
function prepare(item) {
  if (item.body) return;
  if (item.kind === 'event' && !state.sessionId && state.start) {
    // The reader's first event: it makes the session, from the same start the page was drawn from.
    item.url = api.start;
    item.first = true;
    state.seq = 1;
    item.body = firstEventBody(state.start, takeValues(), item.event);
  } else if (item.kind === 'event') {
    item.url = eventUrl(state.sessionId);
    item.body = eventBody(state.sessionId, ++state.seq, takeValues(), item.event);
  }
}

async function pump() {
  if (busy || state.stopped || !queue.length) return;
  busy = true;
  try {
    while (queue.length && !state.stopped) {
      const item = queue[0];
      if (item.kind === 'event' && !item.event && !pendingValues.size && !item.body) {
        queue.shift();
        continue;
      }
      if (item.redrawn && state.sessionId) {
        // The reader acted before the redraw went out: the session now brings the changes.
        queue.shift();
        item.redrawn(false);
        continue;
      }
      if (item.kind === 'upload') {
        await item.run();
        queue.shift();
        continue;
      }
      prepare(item);
      activity.lastRequestAt = Date.now();
      activity.sinceRequest = false;
      const answer = await requestWithRetry(item.url, item.body, item.early);
      item.early = null;
      if (answer === null) return;  // gave up; the head stays for the next attempt
      queue.shift();
      if (item.first) tookSession(answer);
      await handleAnswer(answer, item.onAnswer);
    }
  } finally {
    busy = false;
    if (pendingValues.size && !state.stopped) scheduleValueFlush(timing.textFlushDelayMs);
  }
}

function tookSession(answer) {
  if (typeof answer[field.session] !== 'string') return;
  state.sessionId = answer[field.session];
  state.seq = answer[field.seq] || state.seq;
  state.start = null;
}

async function handleAnswer(answer, onAnswer) {
  if (answer[field.invalid] !== undefined) return replaceApplication(answer[field.invalid]);
  if (onAnswer) return onAnswer(answer);
  if (answer[field.exception] !== undefined) return replaceApplication(answer[field.exception]);
  return applyChanges(answer[field.changes] || []);
}

// Answers the parsed JSON, or null after the retry window has passed. Without a body: a GET.
// `early`: the same request already sent, whose answer stands for the first attempt.
async function requestWithRetry(url, body, early) {
  const text = body === undefined ? undefined : JSON.stringify(body);
  const firstFailure = { at: 0 };
  let delay = 250;
  for (;;) {
    const result = await requestOnce(url, text, early);
    early = null;
    if (result.answer) {
      hideBanner();
      return result.answer;
    }
    if (!firstFailure.at) firstFailure.at = Date.now();
    if (Date.now() - firstFailure.at >= timing.retryWindowMs) {
      showBanner(texts.unavailable, '', true);
      return null;
    }
    showBanner(texts.connectionError, texts.retry, false);
    await sleep(delay);
    delay = Math.min(delay * 2, 4000);
  }
}

async function requestOnce(url, text, early) {
  const abort = early ? early.abort : new AbortController();
  const timer = setTimeout(() => abort.abort(), timing.requestTimeoutMs);
  // A start answer may come from the browser's cache once the server says it is still the same.
  const init = text === undefined ? { signal: abort.signal, cache: 'no-cache' }
    : { method: 'POST', body: text, signal: abort.signal, headers: { 'Content-Type': 'application/json' }, cache: 'no-store' };
  try {
    const response = await (early ? early.answer : fetch(url, init));
    if (response.status >= 500) return {};
    const answer = await response.json().catch(() => null);
    if (answer && typeof answer === 'object') return { answer };
    console.error('quorvel: unexpected answer', response.status, url);
    return { answer: { [field.changes]: [] } };
  } catch (err) {
    return {};
  } finally {
    clearTimeout(timer);
  }
}

function showBanner(title, detail, fatal) {
  if (!banner) {
    banner = el('div', 'q-banner');
    banner.setAttribute('role', 'status');
    document.body.appendChild(banner);
  }
  banner.className = fatal ? 'q-banner q-banner-fatal' : 'q-banner';
  banner.replaceChildren(textEl('div', 'q-banner-title', title));
  if (detail) banner.appendChild(textEl('div', 'q-banner-detail', detail));
}

function hideBanner() {
  if (banner) banner.remove();
  banner = null;
}

// An invalid session or an error that ended it: the server's page takes the place of
// the application, and its "Restart application" link starts afresh.
export function replaceApplication(html) {
  state.stopped = true;
  queue.length = 0;
  clearTimeout(flushTimer);
  document.documentElement.classList.remove('q-running');
  for (const name of Array.from(forms.keys())) delete window[name];
  // The whole document goes, with the loader page's styles; only the title stays.
  const page = new DOMParser().parseFromString(String(html), 'text/html');
  const title = document.title;
  document.replaceChild(document.importNode(page.documentElement, true), document.documentElement);
  if (!document.title) document.title = title;
  banner = null;
}
