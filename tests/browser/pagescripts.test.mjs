// The front page's page scripts (files/*.html) in Chromium: each frame's HTML is
// built as the server builds it (page script, variable lines, closing text, every
// line ending in CR LF) and set into a fixture page that lays the frames out and
// runs their scripts the way the page framework does.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import path from 'node:path';
import { launchBrowser, repoRoot, screenshotDir } from './lib/harness.mjs';
import { mkdir } from 'node:fs/promises';

const origin = 'http://front.test';
const CRLF = '\r\n';

const theme = {
  headerBgCol: '#F7F4EF', sloganFont: 'italic 18px Georgia, serif',
  menuBgCol: '#7A1712', menuLineCol: '#2B2B2E', menuTextCol: '#F5F1EA', menuHoverCol: '#FFD27F',
  menuFont: 'bold 15px Arial, Helvetica, sans-serif',
  siteBgCol: '#FFFFFF', sidePanelCol: '#2B2B2E', topPanelCol: '#7A1712',
};
const slogan = 'News from the harbour to the hills';
const menu = ['Home', 'World', 'Business', 'Technology', 'Culture', 'Sport'].map((title, i) => ({ id: i + 1, title }));
const demoStories = [
  'Harbour bridge reopens after two years of repairs',
  'Bakery co-operative doubles its staff as flour prices ease',
  'Council approves night trams for the winter season',
  'Fourteen-year-old holds grandmaster to a draw',
  'Hill trail reopens with new footbridge over the gorge',
].map((title, i) => ({ id: i + 1, title, imgsrc: `/images/demo${i + 1}_480x270.jpg` }));

// Solid pictures served under /test-images/RRGGBB-WxH.svg, so a test can tell
// which picture landed where by its colour.
const solid = (hex, w = 480, h = 270) => `/test-images/${hex}-${w}x${h}.svg`;
const storyColours = ['d01c1c', '1c9d3a', '1c4fd0', 'd0a81c', '8e1cd0', '1cc4c4'];
const colourStories = storyColours.map((hex, i) => ({ id: i + 1, title: `Story number ${i + 1} with a headline long enough to wrap`, imgsrc: solid(hex) }));

// ---- the texts the server writes into the frames ---------------------------------

const lineList = (lines) => lines.map((l) => l + CRLF).join('');
function pageScript(name) {
  const text = readFileSync(path.join(repoRoot, 'files', name), 'utf8');
  const lines = text.split(/\r?\n/);
  if (lines[lines.length - 1] === '') lines.pop();
  return lineList(lines);
}

function headerHtml({ logo80 = '/images/logo80.png', logo50 = '/images/logo50.png' } = {}) {
  return pageScript('headerscript.html') + lineList([
    `headerBgCol = "${theme.headerBgCol}";`,
    `sloganFont = "${theme.sloganFont}";`,
    `sloganText = "${slogan}";`,
    `imgLogo80.src ="${logo80}";`,
    `imgLogo50.src ="${logo50}";`,
  ]) + 'resizeHeaderCanvas();</script>';
}

function menuHtml(entries = menu) {
  return pageScript('menuscript.html') + lineList([
    `menuBgCol = "${theme.menuBgCol}";`,
    `menuLineCol = "${theme.menuLineCol}";`,
    `menuTextCol = "${theme.menuTextCol}";`,
    `menuHoverCol = "${theme.menuHoverCol}";`,
    `menuFont = "${theme.menuFont}";`,
    'function getMenuData(){mText = [];',
    ...entries.map((e) => `mText.push({ id: ${e.id}, title:"${e.title}"});`),
  ]) + '};resizeMenuCanvas();</script>';
}

function ftHtml(stories) {
  return pageScript('ftscript.html') + lineList([
    ' function getFTData(){fText = [];',
    ...stories.map((s) => `fText.push({ id: ${s.id}, title:"${s.title}", imgsrc: "${s.imgsrc}", img:""});`),
  ]) + '};resizeFtCanvas();</script>';
}

const tickerHtml = () => pageScript('tickerscript.html');

// ---- the fixture page ------------------------------------------------------------

let browser;
before(async () => { browser = await launchBrowser(); });
after(async () => { await browser?.close(); });

async function openFixture({ width, height = 760, dpr, counts = {} }) {
  const page = await browser.context.newPage();
  await page.setViewportSize({ width, height });
  page.errors = [];
  page.on('pageerror', (err) => page.errors.push(err));
  if (dpr) await page.addInitScript(`Object.defineProperty(window, 'devicePixelRatio', { get: () => ${dpr} });`);
  await page.addInitScript(() => {
    const raf = window.requestAnimationFrame.bind(window);
    window.testRaf = raf;
    window.rafCalls = 0;
    window.requestAnimationFrame = (cb) => { window.rafCalls++; return raf(cb); };
  });
  await page.route(`${origin}/**`, async (route) => {
    const url = new URL(route.request().url());
    counts[url.pathname] = (counts[url.pathname] || 0) + 1;
    const svg = url.pathname.match(/^\/test-images\/([0-9a-f]{6})-(\d+)x(\d+)\.svg$/);
    if (svg) {
      return route.fulfill({ contentType: 'image/svg+xml', body:
        `<svg xmlns="http://www.w3.org/2000/svg" width="${svg[2]}" height="${svg[3]}"><rect width="100%" height="100%" fill="#${svg[1]}"/></svg>` });
    }
    if (url.pathname === '/') return route.fulfill({ path: path.join(repoRoot, 'tests', 'browser', 'fixtures', 'pagescripts.html') });
    const image = url.pathname.match(/^\/images\/([\w.-]+)$/);
    if (image) return route.fulfill({ path: path.join(repoRoot, 'files', 'images', image[1]) }).catch(() => route.fulfill({ status: 404 }));
    return route.fulfill({ status: 404 });
  });
  await page.goto(`${origin}/`);
  await page.evaluate(({ theme, width, height }) => { applyTheme(theme); layoutPage(width, height); }, { theme, width, height });
  return page;
}

const setFrame = (page, key, html) => page.evaluate(({ key, html }) => setFrameHtml(key, html), { key, html });
const layout = (page, width, height = 760) => page.evaluate(({ width, height }) => layoutPage(width, height), { width, height });

// Waits until every picture the scripts asked for has loaded or failed, and their
// load handlers have had two frames to redraw.
async function picturesSettled(page) {
  await page.waitForFunction(() => {
    const images = Object.values(window.courierFtImages || {});
    if (window.imgLogo80) images.push(window.imgLogo80, window.imgLogo50);
    return images.every((img) => !img.src || img.complete);
  });
  await page.evaluate(() => new Promise((r) => testRaf(() => testRaf(r))));
}

// Size of a canvas and of its frame, and how many distinct colours it holds.
function canvasInfo(page, id) {
  return page.evaluate((id) => {
    const canvas = document.getElementById(id);
    const frame = canvas.parentElement.parentElement;
    const info = { width: canvas.width, height: canvas.height, frameW: frame.clientWidth, frameH: frame.clientHeight, colours: 0 };
    if (!canvas.width || !canvas.height) return info;
    const data = canvas.getContext('2d').getImageData(0, 0, canvas.width, canvas.height).data;
    const seen = new Set();
    for (let i = 0; i < data.length; i += 4 * 7) seen.add((data[i] << 24) | (data[i + 1] << 16) | (data[i + 2] << 8) | data[i + 3]);
    info.colours = seen.size;
    return info;
  }, id);
}

// [r, g, b, a] at a point given in CSS pixels of the canvas.
function pixel(page, id, x, y) {
  return page.evaluate(({ id, x, y }) => {
    const canvas = document.getElementById(id);
    const ratio = canvas.width / canvas.parentElement.parentElement.clientWidth;
    return Array.from(canvas.getContext('2d').getImageData(Math.round(x * ratio), Math.round(y * ratio), 1, 1).data);
  }, { id, x, y });
}

// Whether a colour appears somewhere in the canvas (exactly, fully opaque).
function hasColour(page, id, hex) {
  return page.evaluate(({ id, hex }) => {
    const canvas = document.getElementById(id);
    const [r, g, b] = [0, 2, 4].map((i) => parseInt(hex.substr(i, 2), 16));
    const data = canvas.getContext('2d').getImageData(0, 0, canvas.width, canvas.height).data;
    for (let i = 0; i < data.length; i += 4) {
      if (data[i] === r && data[i + 1] === g && data[i + 2] === b && data[i + 3] === 255) return true;
    }
    return false;
  }, { id, hex });
}

const rgb = (hex) => [0, 2, 4].map((i) => parseInt(hex.replace('#', '').substr(i, 2), 16)).concat(255);

async function loadFrontPage(page, { stories = demoStories, header } = {}) {
  await setFrame(page, 'header', headerHtml(header));
  await setFrame(page, 'menu', menuHtml());
  await setFrame(page, 'ticker', tickerHtml());
  await setFrame(page, 'ft', ftHtml(stories));
  await picturesSettled(page);
}

// ---- tests ---------------------------------------------------------------------------

const widths = [
  { page: 1443, front: 1240, headerH: 80, ftW: 930, menu: true },
  { page: 1000, front: 960, headerH: 80, ftW: 722, menu: true },
  { page: 800, front: 760, headerH: 50, ftW: 760, menu: false },
];

for (const w of widths) {
  test(`every frame is drawn to its size on a ${w.page} px wide page`, async () => {
    const page = await openFixture({ width: w.page });
    await loadFrontPage(page);
    const expect = {
      courierHeaderCanvas: [w.page, w.headerH],
      courierMenuCanvas: w.menu ? [w.page, 33] : [0, 0],
      courierFtCanvas: [w.ftW, 270],
      courierTickerCanvas: [w.front, 30],
    };
    for (const [id, [cw, ch]] of Object.entries(expect)) {
      const info = await canvasInfo(page, id);
      assert.deepEqual([info.width, info.height], [cw, ch], `${id} size`);
      if (cw) assert.ok(info.colours > 12, `${id} shows a drawing (${info.colours} colours)`);
    }
    await mkdir(screenshotDir, { recursive: true });
    await page.screenshot({ path: path.join(screenshotDir, `pagescripts-${w.page}.png`) });
    assert.deepEqual(page.errors.map(String), []);
    await page.close();
  });
}

test('canvases are drawn at the screen density', async () => {
  const page = await openFixture({ width: 1443, dpr: 2 });
  await loadFrontPage(page);
  for (const id of ['courierHeaderCanvas', 'courierMenuCanvas', 'courierFtCanvas', 'courierTickerCanvas']) {
    const info = await canvasInfo(page, id);
    assert.deepEqual([info.width, info.height], [info.frameW * 2, info.frameH * 2], id);
  }
  assert.deepEqual(page.errors.map(String), []);
  await page.close();
});

test('the full header shows the large logo and the compact header the small one, redrawn on resize', async () => {
  const page = await openFixture({ width: 1443 });
  await loadFrontPage(page, { header: { logo80: solid('00a000', 300, 64), logo50: solid('0000c0', 190, 40) } });
  const logoAt = async (x, y) => pixel(page, 'courierHeaderCanvas', x, y);
  const front = await page.evaluate(() => document.getElementById('panFront').getBoundingClientRect().left);
  assert.deepEqual(await logoAt(front + 20, 40), rgb('00a000'));

  await layout(page, 800);
  await page.evaluate(() => new Promise((r) => testRaf(() => testRaf(r))));
  const info = await canvasInfo(page, 'courierHeaderCanvas');
  assert.deepEqual([info.width, info.height], [800, 50]);
  assert.deepEqual(await logoAt(30, 25), rgb('0000c0'));
  assert.deepEqual(page.errors.map(String), []);
  await page.close();
});

test('the featured frame draws the lead story at the left and the others beside it, at every width', async () => {
  const cases = [
    { frame: 300, shown: [0] },
    { frame: 520, shown: [0] },
    { frame: 640, shown: [0, 1, 2, 3, 4] },
    { frame: 930, shown: [0, 1, 2, 3, 4] },
    { frame: 1300, shown: [0, 1, 2, 3, 4, 5] },
  ];
  const page = await openFixture({ width: 1443 });
  await setFrame(page, 'ft', ftHtml(colourStories));
  for (const c of cases) {
    await page.evaluate((w) => { document.getElementById('ftFrame').style.width = `${w}px`; }, c.frame);
    await page.evaluate(() => new Promise((r) => testRaf(() => testRaf(r))));
    await picturesSettled(page);
    const info = await canvasInfo(page, 'courierFtCanvas');
    assert.deepEqual([info.width, info.height], [c.frame, 270], `canvas at ${c.frame}`);
    assert.deepEqual(await pixel(page, 'courierFtCanvas', 24, 24), rgb(storyColours[0]), `lead at ${c.frame}`);
    for (let i = 1; i < storyColours.length; i++) {
      assert.equal(await hasColour(page, 'courierFtCanvas', storyColours[i]), c.shown.includes(i),
        `story ${i + 1} at ${c.frame} px`);
    }
  }
  assert.deepEqual(page.errors.map(String), []);
  await page.close();
});

test('the featured frame with no story, one story, and stories without a picture', async () => {
  const grey = ([r, g, b, a]) => a === 255 && Math.abs(r - g) < 12 && Math.abs(g - b) < 12 && r > 190 && r < 250;
  const page = await openFixture({ width: 1443 });

  await setFrame(page, 'ft', ftHtml([]));
  assert.deepEqual(await pixel(page, 'courierFtCanvas', 20, 135), rgb('f3f4f6'), 'empty panel');
  assert.ok((await canvasInfo(page, 'courierFtCanvas')).colours > 12, 'empty panel has its message');

  await setFrame(page, 'ft', ftHtml(colourStories.slice(0, 1)));
  await picturesSettled(page);
  assert.deepEqual(await pixel(page, 'courierFtCanvas', 24, 24), rgb(storyColours[0]), 'single lead');
  assert.deepEqual(await pixel(page, 'courierFtCanvas', 920, 260), rgb('f3f4f6'), 'headline beside it');

  await setFrame(page, 'ft', ftHtml([
    { id: 7, title: 'No picture yet', imgsrc: '' },
    { id: 8, title: 'Picture gone', imgsrc: '/images/not-there.jpg' },
  ]));
  await picturesSettled(page);
  assert.ok(grey(await pixel(page, 'courierFtCanvas', 24, 24)), 'lead placeholder');
  assert.ok(grey(await pixel(page, 'courierFtCanvas', 500, 10)), 'tile placeholder');
  assert.deepEqual(page.errors.map(String), []);
  await page.close();
});

test('a title with a double quote, written escaped, reaches the drawing intact', async () => {
  const page = await openFixture({ width: 1443 });
  await setFrame(page, 'ft', ftHtml([{ id: 3, title: 'Mayor says \\"yes\\" to night trams', imgsrc: solid('d01c1c') }]));
  assert.equal(await page.evaluate(() => fText[0].title), 'Mayor says "yes" to night trams');
  await picturesSettled(page);
  assert.deepEqual(await pixel(page, 'courierFtCanvas', 24, 24), rgb('d01c1c'));
  assert.deepEqual(page.errors.map(String), []);
  await page.close();
});

test('setting the featured HTML again replaces the drawing and loads each picture once', async () => {
  const counts = {};
  const page = await openFixture({ width: 1443, counts });
  await setFrame(page, 'ft', ftHtml(colourStories));
  await picturesSettled(page);
  const reordered = [colourStories[2], colourStories[0]];
  await setFrame(page, 'ft', ftHtml(reordered));
  await picturesSettled(page);
  assert.equal(await page.locator('canvas#courierFtCanvas').count(), 1);
  assert.deepEqual(await pixel(page, 'courierFtCanvas', 24, 24), rgb(storyColours[2]));
  assert.equal(await hasColour(page, 'courierFtCanvas', storyColours[0]), true);
  assert.equal(await hasColour(page, 'courierFtCanvas', storyColours[1]), false);
  for (const s of colourStories) assert.ok((counts[s.imgsrc] || 0) <= 1, `${s.imgsrc} fetched ${counts[s.imgsrc]} times`);
  assert.equal(counts[colourStories[0].imgsrc], 1);
  assert.deepEqual(page.errors.map(String), []);
  await page.close();
});

test('drawing functions run safely before the variable lines have run', async () => {
  const page = await openFixture({ width: 1000 });
  const cases = [
    { key: 'header', file: 'headerscript.html', draw: 'resizeHeaderCanvas', id: 'courierHeaderCanvas' },
    { key: 'menu', file: 'menuscript.html', draw: 'resizeMenuCanvas', id: 'courierMenuCanvas' },
    { key: 'ft', file: 'ftscript.html', draw: 'resizeFtCanvas', id: 'courierFtCanvas' },
  ];
  for (const c of cases) {
    await setFrame(page, c.key, `${pageScript(c.file)}${c.draw}();</script>`);
    await page.evaluate((draw) => window[draw](), c.draw);
    assert.equal((await pixel(page, c.id, 5, 5))[3], 255, `${c.key} drawn without its values`);
  }
  assert.deepEqual(page.errors.map(String), []);
  await page.close();
});

test('the menu lights the entry under the mouse and a click raises "mainMenu" with its id', async () => {
  const page = await openFixture({ width: 1443 });
  await setFrame(page, 'menu', menuHtml());
  const frame = await page.evaluate(() => {
    const r = document.getElementById('menuFrame').getBoundingClientRect();
    return { x: r.left, y: r.top, front: document.getElementById('panFront').getBoundingClientRect().left };
  });
  const probe = frame.front - frame.x + 2;
  assert.deepEqual(await pixel(page, 'courierMenuCanvas', probe, 4), rgb(theme.menuBgCol));

  await page.mouse.move(frame.x + probe + 4, frame.y + 15);
  assert.deepEqual(await pixel(page, 'courierMenuCanvas', probe, 4), rgb(theme.menuHoverCol));
  await page.mouse.click(frame.x + probe + 4, frame.y + 15);
  assert.deepEqual(await page.evaluate(() => window.ajaxCalls),
    [{ sender: 'MainForm.menuFrame', eventName: 'mainMenu', params: [`menuID=${menu[0].id}`] }]);

  await page.mouse.move(frame.x + probe, frame.y + 200);
  assert.deepEqual(await pixel(page, 'courierMenuCanvas', probe, 4), rgb(theme.menuBgCol));
  assert.deepEqual(page.errors.map(String), []);
  await page.close();
});

test('the ticker runs one animation however often it is set and resized', async () => {
  const page = await openFixture({ width: 1443 });
  await setFrame(page, 'ticker', tickerHtml());
  await setFrame(page, 'ticker', tickerHtml());
  await layout(page, 1000);
  await page.evaluate(() => { resizeTickerCanvas(); resizeTickerCanvas(); });
  const framesOf = (n) => page.evaluate((n) => new Promise((resolve) => {
    const start = window.rafCalls;
    let left = n;
    const step = () => (--left ? testRaf(step) : resolve(window.rafCalls - start));
    testRaf(step);
  }), n);
  await framesOf(2);
  const calls = await framesOf(20);
  assert.ok(calls >= 18 && calls <= 22, `${calls} animation callbacks in 20 frames`);

  const snapshot = () => page.evaluate(() => document.getElementById('courierTickerCanvas').toDataURL());
  const first = await snapshot();
  await framesOf(10);
  assert.notEqual(await snapshot(), first, 'the ticker moves');
  assert.equal(await page.locator('canvas#courierTickerCanvas').count(), 1);
  assert.deepEqual(page.errors.map(String), []);
  await page.close();
});
