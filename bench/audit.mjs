// Readers' audits: Lighthouse (mobile and desktop presets) and axe-core on the front page and
// on a story page of the demo site, run against Debian's Chromium. Run by bench/audit.sh,
// which starts the database server; this script starts the site on a database of its own,
// as the browser tests do.
//
//   node bench/audit.mjs
//
// Prints each page's four Lighthouse scores and the audits that cost points, the axe-core
// violations by impact, and a table of every figure beside its target (Lighthouse's the
// median of RUNS runs, 3); keeps Lighthouse's whole reports in bench/out/audit/
// (front-1-mobile.json, story-2-desktop.json, ...). Exits 1 when a target is missed.
import { mkdir, writeFile } from 'node:fs/promises';
import { createRequire } from 'node:module';
import path from 'node:path';
import { fileURLToPath, pathToFileURL } from 'node:url';

const here = path.dirname(fileURLToPath(import.meta.url));
const tools = path.join(here, '..', 'tests', 'browser');
const require = createRequire(path.join(tools, 'package.json'));
const load = async (name) => import(pathToFileURL(require.resolve(name)).href);

const { default: lighthouse } = await load('lighthouse');
const { default: desktopConfig } = await load('lighthouse/core/config/desktop-config.js');
const chromeLauncher = await load('chrome-launcher');
const { chromiumPath, launchBrowser, openApp } = await import(pathToFileURL(path.join(tools, 'lib', 'harness.mjs')).href);
const { startSite } = await import(pathToFileURL(path.join(tools, 'lib', 'site.mjs')).href);
const { axeViolations, seriousImpacts } = await import(pathToFileURL(path.join(tools, 'lib', 'axe.mjs')).href);

const categories = ['performance', 'accessibility', 'best-practices', 'seo'];
const targets = { performance: 95, accessibility: 95, 'best-practices': 100, seo: 100 };
const presets = { mobile: undefined, desktop: desktopConfig };
const viewports = { mobile: { width: 390, height: 844 }, desktop: { width: 1443, height: 900 } };
const reports = path.join(here, 'out', 'audit');

// Lighthouse's scores move from run to run with what else the machine is doing: each
// figure is the median of RUNS runs (3).
const runs = Math.max(1, Number(process.env.RUNS || 3));
const median = (values) => [...values].sort((a, b) => a - b)[Math.floor((values.length - 1) / 2)];

const rows = [];
let missed = 0;
function row(page, preset, figure, value, target, met) {
  if (!met) missed += 1;
  rows.push(`| ${page} | ${preset} | ${figure} | ${value} | ${target} | ${met ? 'yes' : '**no**'} |`);
}

// One Lighthouse run in a Chromium of its own; the scores (0-100) and what cost points.
async function runLighthouse(url, preset, report) {
  const chrome = await chromeLauncher.launch({
    chromePath: process.env.CHROME_PATH || chromiumPath,
    chromeFlags: ['--headless=new', '--no-sandbox', '--disable-gpu', '--no-first-run', '--disable-background-networking',
      '--disable-component-update', '--disable-sync'],
  });
  try {
    const result = await lighthouse(url, { port: chrome.port, output: 'json', logLevel: 'error', onlyCategories: categories },
      presets[preset]);
    const { lhr } = result;
    await writeFile(path.join(reports, `${report}-${preset}.json`), result.report);
    if (lhr.runtimeError) throw new Error(`${url}: ${lhr.runtimeError.code} ${lhr.runtimeError.message}`);
    const scores = Object.fromEntries(categories.map((c) => [c, Math.round((lhr.categories[c].score ?? 0) * 100)]));
    const lost = [];
    for (const c of categories) {
      for (const ref of lhr.categories[c].auditRefs) {
        const audit = lhr.audits[ref.id];
        if (ref.weight > 0 && audit.score !== null && audit.score < 1) lost.push(`${c}: ${ref.id} (${audit.score}) ${audit.displayValue ?? ''}`.trim());
      }
    }
    const metrics = ['first-contentful-paint', 'largest-contentful-paint', 'total-blocking-time', 'cumulative-layout-shift', 'speed-index']
      .map((id) => `${id} ${lhr.audits[id]?.displayValue ?? '-'}`);
    return { scores, lost, metrics, warnings: lhr.runWarnings };
  } finally {
    await chrome.kill();
  }
}

// Pages the running application draws; the lists are documents of their own.
const drawn = (address) => address === '/' || address.startsWith('/story/');

// axe-core on the page once it has drawn; violations grouped by impact.
async function runAxe(browser, siteUrl, address, viewport) {
  let page;
  if (drawn(address)) {
    page = await openApp(browser.context, siteUrl, { ...viewport, address });
  } else {
    page = await browser.context.newPage();
    await page.setViewportSize(viewport);
    await page.goto(`${siteUrl}${address}`);
  }
  try {
    const byImpact = {};
    for (const v of await axeViolations(page)) {
      (byImpact[v.impact] ??= []).push(`${v.id} (${v.targets.length}): ${v.targets.slice(0, 3).join(', ')}`);
    }
    return byImpact;
  } finally {
    await page.close();
  }
}

await mkdir(reports, { recursive: true });
const site = await startSite();
let browser;
try {
  const [[lead]] = await site.db.query('SELECT story_id FROM story WHERE type_id=1 AND active=1 ORDER BY storyindex, story_id LIMIT 1');
  const pages = { '/': `${site.url}/`, [`/story/${lead}`]: `${site.url}/story/${lead}` };
  for (const list of ['/section/world', '/search?q=bridge']) pages[list] = `${site.url}${list}`;
  const reportName = (name) => (name === '/' ? 'front' : name.startsWith('/story/') ? 'story'
    : name.startsWith('/section/') ? 'section' : 'search');
  browser = await launchBrowser();
  for (const [name, url] of Object.entries(pages)) {
    for (const preset of Object.keys(presets)) {
      const all = [];
      for (let run = 1; run <= runs; run++) {
        const { scores, lost, metrics, warnings } = await runLighthouse(url, preset, `${reportName(name)}-${run}`);
        all.push(scores);
        console.log(`\n== Lighthouse ${name} ${preset}, run ${run}: ${categories.map((c) => `${c} ${scores[c]}`).join(', ')}`);
        console.log(`   ${metrics.join(', ')}`);
        for (const line of lost) console.log(`   - ${line}`);
        for (const line of warnings) console.log(`   ! ${line}`);
      }
      for (const c of categories) {
        const value = median(all.map((scores) => scores[c]));
        const spread = runs > 1 ? ` (${Math.min(...all.map((x) => x[c]))}–${Math.max(...all.map((x) => x[c]))})` : '';
        row(name, preset, `Lighthouse ${c}${runs > 1 ? `, median of ${runs}` : ''}`, `${value}${spread}`, `≥ ${targets[c]}`, value >= targets[c]);
      }

      const byImpact = await runAxe(browser, site.url, name, viewports[preset]);
      const counts = ['critical', 'serious', 'moderate', 'minor'].map((i) => `${i} ${byImpact[i]?.length ?? 0}`).join(', ');
      console.log(`== axe-core ${name} ${preset} (${viewports[preset].width} px): ${counts}`);
      for (const [impact, lines] of Object.entries(byImpact)) for (const line of lines) console.log(`   - ${impact}: ${line}`);
      const bad = seriousImpacts.reduce((n, i) => n + (byImpact[i]?.length ?? 0), 0);
      row(name, preset, 'axe-core serious or critical violations', bad, '0', bad === 0);
    }
  }
} finally {
  await browser?.close();
  await site.stop();
}

console.log('\n| Page | Preset | Figure | Measured | Target | Met |\n|---|---|---|---|---|---|');
console.log(rows.join('\n'));
process.exit(missed ? 1 : 0);
