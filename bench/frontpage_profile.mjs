// Where the browser spends a front page load: Chromium's own counters (script, layout,
// style) and a sampling profile of the page's scripts, averaged over a few loads, up to
// the moment the four canvases have a size. Run by bench/profile.sh.
//
//   node bench/frontpage_profile.mjs <url> [loads=5]
import { createRequire } from 'node:module';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const here = path.dirname(fileURLToPath(import.meta.url));
const require = createRequire(path.join(here, '..', 'tests', 'browser', 'package.json'));
const { chromium } = require('playwright-core');

const url = process.argv[2];
const loads = Number(process.argv[3] || 5);
const canvases = ['courierHeaderCanvas', 'courierMenuCanvas', 'courierFtCanvas', 'courierTickerCanvas'];
const counters = ['TaskDuration', 'ScriptDuration', 'LayoutDuration', 'RecalcStyleDuration', 'V8CompileDuration'];

const browser = await chromium.launch({
  executablePath: process.env.QUORVEL_CHROMIUM || '/usr/bin/chromium',
  headless: true,
  args: ['--headless', '--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
    '--disable-background-networking', '--disable-component-update', '--disable-sync'],
});
const context = await browser.newContext({ viewport: { width: 1280, height: 800 } });
const selfTime = {};
const totals = {};
const metrics = async (cdp) => Object.fromEntries((await cdp.send('Performance.getMetrics')).metrics.map((m) => [m.name, m.value]));

// The first load is not counted.
for (let i = 0; i <= loads; i++) {
  const page = await context.newPage();
  const cdp = await context.newCDPSession(page);
  await cdp.send('Performance.enable');
  await cdp.send('Profiler.enable');
  await cdp.send('Profiler.setSamplingInterval', { interval: 100 });
  const before = await metrics(cdp);
  await cdp.send('Profiler.start');
  await page.goto(`${url}/`);
  await page.waitForFunction((ids) => ids.every((id) => {
    const canvas = document.getElementById(id);
    return canvas && canvas.width > 0;
  }), canvases, { polling: 'raf' });
  const { profile } = await cdp.send('Profiler.stop');
  const after = await metrics(cdp);
  await page.close();
  if (i === 0) continue;
  for (const name of counters) totals[name] = (totals[name] || 0) + (after[name] - before[name]) * 1000 / loads;
  const nodes = new Map(profile.nodes.map((n) => [n.id, n]));
  profile.samples.forEach((id, k) => {
    const frame = nodes.get(id).callFrame;
    const where = frame.url ? `${frame.url.replace(/^.*\//, '') || '(frame script)'}:${frame.lineNumber + 1}` : '';
    const key = `${frame.functionName || '(anonymous)'} ${where}`.trim();
    selfTime[key] = (selfTime[key] || 0) + (profile.timeDeltas[k] || 0) / 1000 / loads;
  });
}
await browser.close();

console.log(`per load, ms: ${counters.map((name) => `${name} ${totals[name].toFixed(1)}`).join(', ')}`);
console.log('self time per load, ms (frame scripts have no file name; lines count from the script element):');
for (const [key, ms] of Object.entries(selfTime).sort((a, b) => b[1] - a[1]).slice(0, 20))
  console.log(`${ms.toFixed(1).padStart(8)}  ${key}`);
