// Requests to the server, one at a time in the order they were made: the queue, the
// session's seq, retries while the connection is down, and the banner that says so.
import { api, field, eventBody, eventUrl, startBody } from './wire.js';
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

// The session's first request: its answer is handled by onAnswer.
export function startSession(onAnswer) {
  queue.push({ kind: 'start', url: api.start, body: startBody(window.innerWidth, window.innerHeight, window.location.pathname), onAnswer });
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
  if (item.kind === 'event') {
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
      if (item.kind === 'upload') {
        await item.run();
        queue.shift();
        continue;
      }
      prepare(item);
      activity.lastRequestAt = Date.now();
      activity.sinceRequest = false;
      const answer = await postWithRetry(item.url, item.body);
      if (answer === null) return;  // gave up; the head stays for the next attempt
      queue.shift();
      await handleAnswer(answer, item.onAnswer);
    }
  } finally {
    busy = false;
    if (pendingValues.size && !state.stopped) scheduleValueFlush(timing.textFlushDelayMs);
  }
}

async function handleAnswer(answer, onAnswer) {
  if (answer[field.invalid] !== undefined) return replaceApplication(answer[field.invalid]);
  if (onAnswer) return onAnswer(answer);
  if (answer[field.exception] !== undefined) return replaceApplication(answer[field.exception]);
  return applyChanges(answer[field.changes] || []);
}

// Answers the parsed JSON, or null after the retry window has passed.
async function postWithRetry(url, body) {
  const text = JSON.stringify(body);
  const firstFailure = { at: 0 };
  let delay = 250;
  for (;;) {
    const result = await postOnce(url, text);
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

async function postOnce(url, text) {
  const abort = new AbortController();
  const timer = setTimeout(() => abort.abort(), timing.requestTimeoutMs);
  try {
    const response = await fetch(url, {
      method: 'POST', body: text, signal: abort.signal,
      headers: { 'Content-Type': 'application/json' }, cache: 'no-store',
    });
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
