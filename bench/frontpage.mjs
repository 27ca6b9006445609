// Front page in the browser: Debian's Chromium (headless, through playwright-core) loads
// the front page from the running server on loopback, and the time from the start of the
// navigation until each of the page's four canvases (header, menu, featured, ticker) has
// been drawn on is read from the page's own clock. Run by bench/run.sh.
//
//   node bench/frontpage.mjs <url> [loads=10]
//
// Prints one line of "name value" pairs: the median and the spread of the second visits
// (runtime and page scripts in the browser's cache), when the featured pictures were in as
// well, the medians of the steps on the way (loader page ready, session start sent and
// answered) and of the start answer's bytes on the wire, then the same for the first visits
// (first_*: the cache emptied before), all in milliseconds from the navigation.
import { createRequire } from 'node:module';
import { mkdtemp, rm } from 'node:fs/promises';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const here = path.dirname(fileURLToPath(import.meta.url));
const require = createRequire(path.join(here, '..', 'tests', 'browser', 'package.json'));
const { chromium } = require('playwright-core');

const url = process.argv[2];
const loads = Number(process.argv[3] || 10);
if (!url) {
  console.error('usage: node bench/frontpage.mjs <url> [loads]');
  process.exit(2);
}

// As the browser tests start it.
const chromiumArgs = [
  '--headless', '--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
  '--disable-background-networking', '--disable-component-update', '--disable-sync',
];
const canvases = ['courierHeaderCanvas', 'courierMenuCanvas', 'courierFtCanvas', 'courierTickerCanvas'];

// Notes the page time of the first drawing call on every canvas, and of every picture
// drawn on one; clearing does not count as drawing.
function recordDrawing() {
  window.__firstDraw = {};
  window.__pictureDraws = {};
  const proto = CanvasRenderingContext2D.prototype;
  for (const name of ['fillRect', 'strokeRect', 'fillText', 'strokeText', 'fill', 'stroke', 'drawImage', 'putImageData']) {
    const original = proto[name];
    proto[name] = function (...args) {
      const id = this.canvas && this.canvas.id;
      if (id) {
        const now = performance.now();
        if (!(id in window.__firstDraw)) window.__firstDraw[id] = now;
        if (name === 'drawImage') window.__pictureDraws[id] = now;
      }
      return original.apply(this, args);
    };
  }
}

function median(values) {
  const sorted = [...values].sort((a, b) => a - b);
  return sorted[Math.floor((sorted.length - 1) / 2)];
}

const profile = await mkdtemp(path.join(os.tmpdir(), 'quorvel-bench-chromium-'));
const context = await chromium.launchPersistentContext(profile, {
  executablePath: process.env.QUORVEL_CHROMIUM || '/usr/bin/chromium',
  headless: true,
  args: chromiumArgs,
  viewport: { width: 1280, height: 800 },
});
await context.addInitScript(recordDrawing);

// One load of the front page in a new tab: the times it took, from its own clock. With
// `fresh`, the browser's cache and the site's local storage are emptied first, as for a first
// visit.
//
// Nothing of Playwright's runs in the page while it loads: its waiting helpers would first
// compile a script of its own on the page's thread (some 50 to 100 ms, counted as the page's).
// The page is asked through the DevTools protocol instead, a few characters at a time.
async function load(fresh) {
  const page = await context.newPage();
  const cdp = await context.newCDPSession(page);
  if (fresh) {
    // Nothing of an earlier visit: neither the cache nor what the page kept in local storage.
    await cdp.send('Network.clearBrowserCache');
    await cdp.send('Storage.clearDataForOrigin', { origin: new URL(url).origin, storageTypes: 'local_storage' });
  }
  const until = async (expression) => {
    const limit = Date.now() + 15000;
    for (;;) {
      const answer = await cdp.send('Runtime.evaluate', { expression, returnByValue: true }).catch(() => null);
      if (answer && answer.result.value === true) return;
      if (Date.now() > limit) throw new Error(`timed out waiting for ${expression}`);
      await new Promise((resolve) => setTimeout(resolve, 10));
    }
  };
  await page.goto(`${url}/`, { waitUntil: 'commit' });
  await until(`location.protocol.startsWith('http') && !!window.__firstDraw && ${JSON.stringify(canvases)}.every((id) => id in window.__firstDraw)`);
  await until('(() => { const images = Object.values(window.courierFtImages || {}); ' +
    'return images.length > 0 && images.every((img) => img.complete); })()');
  await cdp.detach();
  await page.waitForTimeout(50);
  const result = await page.evaluate((ids) => {
    const blank = ids.filter((id) => {
      const canvas = document.getElementById(id);
      if (!canvas.width || !canvas.height) return true;
      const data = canvas.getContext('2d').getImageData(0, 0, canvas.width, canvas.height).data;
      for (let k = 3; k < data.length; k += 4) if (data[k] !== 0) return false;
      return true;
    });
    const nav = performance.getEntriesByType('navigation')[0];
    const start = performance.getEntriesByType('resource').find((r) => new URL(r.name).pathname === '/api/start');
    return {
      drawn: Math.max(...ids.map((id) => window.__firstDraw[id])),
      loaded: nav.domContentLoadedEventEnd,
      startSent: start ? start.requestStart || start.startTime : NaN,
      startAnswered: start ? start.responseEnd : NaN,
      startBytes: start ? start.encodedBodySize : NaN,
      pictures: window.__pictureDraws.courierFtCanvas,
      blank,
    };
  }, canvases);
  await page.close();
  if (result.blank.length) throw new Error(`blank canvases after the load: ${result.blank.join(', ')}`);
  return result;
}

// Each round is a first visit (empty cache) and then a second one (the runtime and the page
// scripts cached); the second visits are the figure the earlier versions of this
// benchmark gave.
const first = [];
const second = [];
try {
  // The first round starts the browser's own machinery and is not counted.
  for (let i = 0; i <= loads; i++) {
    const a = await load(true);
    const b = await load(false);
    if (i === 0) continue;
    first.push(a);
    second.push(b);
  }
} finally {
  await context.close().catch(() => {});
  await rm(profile, { recursive: true, force: true });
}

const fmt = (v) => v.toFixed(1);
const of = (list, key) => list.map((r) => r[key]);
const drawn = of(second, 'drawn');
console.log(`loads ${drawn.length} median_ms ${fmt(median(drawn))} min_ms ${fmt(Math.min(...drawn))} ` +
  `max_ms ${fmt(Math.max(...drawn))} pictures_median_ms ${fmt(median(of(second, 'pictures')))} ` +
  `loader_ready_ms ${fmt(median(of(second, 'loaded')))} start_sent_ms ${fmt(median(of(second, 'startSent')))} ` +
  `start_answered_ms ${fmt(median(of(second, 'startAnswered')))} start_bytes ${median(of(second, 'startBytes'))} ` +
  `first_median_ms ${fmt(median(of(first, 'drawn')))} first_min_ms ${fmt(Math.min(...of(first, 'drawn')))} ` +
  `first_max_ms ${fmt(Math.max(...of(first, 'drawn')))} first_start_answered_ms ${fmt(median(of(first, 'startAnswered')))}`);
