// The live page: one Server-Sent Events stream per page, which names the site's content
// version whenever it moves. When it moves past the version the page shows, `onNews` (given
// by main.js) brings the page up to date; that handler is the one place that decides how.
// The browser reconnects a dropped stream by itself, naming the last version it had, and the
// server answers at once when that is old.
import { liveUrl } from './wire.js';

// A stream the server refused (too many open from this address) or that failed for good is
// tried again after this long; the page works on meanwhile, only not by itself.
const retryAfterFailureMs = 60000;

export function followChanges(shownVersion, onNews) {
  let shown = Number(shownVersion) || 0;
  let source = null;
  let stopped = false;

  const open = () => {
    if (stopped || typeof EventSource !== 'function') return;
    source = new EventSource(liveUrl(shown));
    source.onmessage = (message) => {
      const version = Number(message.data);
      if (!Number.isSafeInteger(version) || version <= shown) return;
      shown = version;
      onNews(version);
    };
    source.onerror = () => {
      if (source.readyState !== EventSource.CLOSED) return;
      source = null;
      setTimeout(open, retryAfterFailureMs);
    };
  };
  open();
  return function stop() {
    stopped = true;
    if (source) source.close();
    source = null;
  };
}
