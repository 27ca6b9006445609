// The crop tool (editor/croptool.html) in Chromium: set into a crop-window frame the way the
// page framework sets frame content, with jQuery, a recording ajaxRequest and routed images.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import path from 'node:path';
import { launchBrowser, repoRoot, screenshot } from './lib/harness.mjs';
import { png } from './lib/images.mjs';

const origin = 'http://crop.test';
// Where the crop tool's canvas lies in the page: the window's offset plus its panel.
const canvasAt = { x: 20, y: 71 };

// ---- images ------------------------------------------------------------------------------

// Quadrants red, green / blue, white: any misplaced region shows as a wrong colour.
const quadrantColours = [[220, 30, 30], [30, 200, 30], [30, 30, 220], [235, 235, 235]];


const images = new Map();
function imageFor(pathname) {
  if (!images.has(pathname)) {
    const size = /^\/images\/test-(\d+)x(\d+)\.png$/.exec(pathname);
    if (pathname === '/images/upload.png') {
      images.set(pathname, png(300, 200, () => [160, 160, 160]));
    } else if (size) {
      const [w, h] = [Number(size[1]), Number(size[2])];
      images.set(pathname, png(w, h, (x, y) => quadrantColours[(y >= h / 2 ? 2 : 0) + (x >= w / 2 ? 1 : 0)]));
    } else {
      return null;
    }
  }
  return images.get(pathname);
}

// ---- the page ----------------------------------------------------------------------------

let browser;
let page;
const pageErrors = [];

before(async () => {
  browser = await launchBrowser({ width: 1280, height: 800 });
  page = await browser.context.newPage();
  page.on('pageerror', (err) => pageErrors.push(err));
  await page.route(`${origin}/**`, async (route) => {
    const { pathname } = new URL(route.request().url());
    const file = (p) => route.fulfill({ body: readFileSync(p), contentType: contentTypeOf(p) });
    if (pathname === '/') return file(path.join(repoRoot, 'tests/browser/fixtures/croptool.html'));
    if (pathname === '/jquery.js') return file('/usr/share/javascript/jquery/jquery.min.js');
    if (pathname === '/editor/croptool.html') return file(path.join(repoRoot, 'editor/croptool.html'));
    if (pathname === '/editor/croptool-input.html') return file(path.join(repoRoot, 'editor/croptool-input.html'));
    const image = imageFor(pathname);
    if (image) return route.fulfill({ body: image, contentType: 'image/png' });
    return route.fulfill({ status: 404, body: 'not found' });
  });
  await page.goto(`${origin}/`);
  // The start image's arrival draws the tool for the first time.
  await page.waitForFunction(() => window.cropToolStarted && imgOriginal.complete && imgOriginal.naturalWidth === 300 && rects.length === 8);
});

after(async () => {
  await browser?.close();
  assert.deepEqual(pageErrors.map(String), []);
});

function contentTypeOf(p) {
  if (p.endsWith('.html')) return 'text/html';
  if (p.endsWith('.js')) return 'text/javascript';
  return 'application/octet-stream';
}

// Assigns the image source as the server's image-source script does and waits for the redraw.
async function showImage(width, height) {
  await page.evaluate((src) => new Promise((resolve, reject) => {
    imgOriginal.addEventListener('load', () => setTimeout(resolve, 0), { once: true });
    imgOriginal.addEventListener('error', () => reject(new Error(`${src} did not load`)), { once: true });
    imgOriginal.src = src;
  }), `/images/test-${width}x${height}.png`);
}

const state = () => page.evaluate(() => ({
  imgX, imgY, imgW, imgH, drX, drY, drW, drH, activeRect, mcDown, cursor: cCanvas.style.cursor,
}));

// The crop values as getCropData reports them, read back as numbers.
async function cropData() {
  const call = await page.evaluate(() => {
    ajaxCalls.length = 0;
    getCropData();
    return ajaxCalls[0];
  });
  assert.equal(call.control, 'CropForm.cropFrame');
  assert.equal(call.eventName, 'cropData');
  assert.deepEqual(call.params.map((p) => p.split('=')[0]), ['x', 'y', 'w', 'h', 'a']);
  for (const p of call.params) assert.match(p, /^[a-z]=-?\d+(\.\d+)?(e[+-]\d+)?$/, 'standard number text');
  return Object.fromEntries(call.params.map((p) => [p.split('=')[0], Number(p.split('=')[1])]));
}

function near(actual, expected, what) {
  for (const key of Object.keys(expected)) {
    assert.ok(Math.abs(actual[key] - expected[key]) < 1e-9, `${what} ${key}: ${actual[key]} is not ${expected[key]}`);
  }
}

async function pixel(x, y) {
  return page.evaluate(({ x, y }) => Array.from(cx.getImageData(x, y, 1, 1).data), { x, y });
}

function assertColour(actual, expected, what) {
  for (let i = 0; i < 3; i++) assert.ok(Math.abs(actual[i] - expected[i]) <= 12, `${what}: ${actual} is not ${expected}`);
}

// Mouse positions are given in canvas pixels.
const mouse = {
  move: (x, y) => page.mouse.move(canvasAt.x + x, canvasAt.y + y),
  down: (button = 'left') => page.mouse.down({ button }),
  up: (button = 'left') => page.mouse.up({ button }),
};

async function drag(from, to, button = 'left') {
  await mouse.move(from.x, from.y);
  await mouse.down(button);
  await mouse.move(to.x, to.y);
  await mouse.up(button);
}

// ---- layouts and the start rectangle -----------------------------------------------------

const layouts = [
  {
    size: [600, 800], // portrait: fit height, the rectangle narrowed to the image
    image: { imgX: 150, imgY: 0, imgW: 300, imgH: 400 },
    rect: { drX: 150, drY: 65, drW: 300, drH: 300 / 1.777 },
    crop: { x: 0, y: 65, w: 300, h: 300 / 1.777, a: 2 },
  },
  {
    size: [1600, 1200], // wider than high but higher than 400: fit height
    image: { imgX: (600 - 1600 * (400 / 1200)) / 2, imgY: 0, imgW: 1600 * (400 / 1200), imgH: 400 },
    rect: { drX: 50, drY: 65, drW: 480, drH: 270 },
    crop: { x: 50 - (600 - 1600 * (400 / 1200)) / 2, y: 65, w: 480, h: 270, a: 3 },
  },
  {
    size: [480, 270], // fit width, overflowing nothing
    image: { imgX: 0, imgY: 31.25, imgW: 600, imgH: 337.5 },
    rect: { drX: 50, drY: 65, drW: 480, drH: 270 },
    crop: { x: 50, y: 33.75, w: 480, h: 270, a: 0.8 },
  },
  {
    size: [1000, 300], // a flat image: the rectangle shrinks to its height
    image: { imgX: 0, imgY: 110, imgW: 600, imgH: 180 },
    rect: { drX: 50, drY: 110, drW: 180 * 1.777, drH: 180 },
    crop: { x: 50, y: 0, w: 180 * 1.777, h: 180, a: 1 / (600 / 1000) },
  },
  {
    size: [1920, 1080], // crosses the divider
    image: { imgX: (600 - 1920 * (400 / 1080)) / 2, imgY: 0, imgW: 1920 * (400 / 1080), imgH: 400 },
    rect: { drX: 50, drY: 65, drW: 480, drH: 270 },
    crop: { x: 50 - (600 - 1920 * (400 / 1080)) / 2, y: 65, w: 480, h: 270, a: 1 / (400 / 1080) },
  },
];

for (const { size: [w, h], image, rect, crop } of layouts) {
  test(`a ${w} x ${h} image: layout, start rectangle and crop values`, async () => {
    await showImage(w, h);
    const s = await state();
    near(s, image, 'image');
    near(s, rect, 'rectangle');
    near(await cropData(), crop, 'crop value');
    assert.deepEqual(await page.evaluate(() => rects.map((r) => r.id)), [1, 2, 3, 4, 5, 6, 7, 8]);
  });
}

test('the start values are the crop tool\'s own', async () => {
  const values = await page.evaluate(() => ({
    cWidth, cHeight, stdAspect, resImgW, resImgH, bw, mDelta, rDelta,
    colours: [backLineCol, bgCol, lineCol, boxCol, borderCol],
    shared: typeof document.createElement('canvas').relMouseCoords,
  }));
  assert.deepEqual(values, {
    cWidth: 1200, cHeight: 400, stdAspect: 1.777, resImgW: 480, resImgH: 270, bw: 8, mDelta: 1, rDelta: 8,
    colours: ['#000000', '#CCCCCC', '#DDDDDD', '#FFFFFF', '#FFFFFF'],
    shared: 'function',
  });
  // No size in the markup: the canvas takes the window's inner size at every reset.
  const canvasTag = /^<canvas id="cropcanvas"([^>]*)><\/canvas>/.exec(readFileSync(path.join(repoRoot, 'editor/croptool.html'), 'utf8'));
  assert.ok(canvasTag && !/\b(width|height)=/.test(canvasTag[1]), 'the canvas has no size attributes');
  assert.deepEqual(await page.evaluate(() => [cCanvas.width, cCanvas.height]), [1280, 800]);
});

test('a 1920 x 1080 image stops short of the preview, which shows the region', async () => {
  await showImage(1920, 1080);
  assertColour(await pixel(640, 20), quadrantColours[1], 'image right of the divider');
  assertColour(await pixel(658, 20), [204, 204, 204], 'gap before the preview');
  await showImage(1600, 1200);
  // The region 50..1490 x 195..1005 of the source meets its quadrants at 910, 200 of the canvas.
  assertColour(await pixel(700, 100), quadrantColours[0], 'preview top left');
  assertColour(await pixel(1100, 100), quadrantColours[1], 'preview top right');
  assertColour(await pixel(700, 300), quadrantColours[2], 'preview bottom left');
  assertColour(await pixel(1100, 300), quadrantColours[3], 'preview bottom right');
  assertColour(await pixel(10, 390), [204, 204, 204], 'background');
  // The divider is dashed: 4 drawn, 4 left out.
  assert.ok((await pixel(600, 2))[0] < 150, 'a dash of the divider');
  assertColour(await pixel(600, 6), [204, 204, 204], 'a gap of the divider');
  const file = await screenshot(page, 'croptool-1600x1200');
  assert.ok(file.endsWith('.png'));
});

// ---- hit test ----------------------------------------------------------------------------

test('handles, inner area and the band between them', async () => {
  await showImage(1600, 1200);
  const cursors = ['nw-resize', 'ns-resize', 'ne-resize', 'ew-resize', 'ew-resize', 'sw-resize', 'ns-resize', 'se-resize'];
  const centres = [[50, 65], [290, 65], [530, 65], [50, 200], [530, 200], [50, 335], [290, 335], [530, 335]];
  for (let i = 0; i < 8; i++) {
    const [x, y] = centres[i];
    await mouse.move(x, y);
    const s = await state();
    assert.equal(s.activeRect, i + 1, `handle at ${x},${y}`);
    assert.equal(s.cursor, cursors[i]);
  }
  const hits = await page.evaluate(() => [
    getRect(530 + 4 + 1, 335), // on the widened edge of handle 8
    getRect(530 + 4 + 1.5, 335), // just beyond it
    getRect(100, 65 + 8), // inner edge of the inner area
    getRect(100, 65 + 7.9), // in the band
    getRect(530 - 8, 150), // inner edge, right
    getRect(530 - 7, 150), // in the band, right
    getRect(10, 10), // outside
  ]);
  assert.deepEqual(hits, [8, -1, 0, -1, 0, -1, -1]);
  await mouse.move(200, 150);
  assert.equal((await state()).cursor, 'move');
  await mouse.move(10, 10);
  assert.equal((await state()).cursor, 'default');
});

// ---- dragging ----------------------------------------------------------------------------

test('dragging the bottom-right corner follows the pointer\'s x and keeps the proportions', async () => {
  await showImage(1600, 1200);
  await drag({ x: 530, y: 335 }, { x: 400, y: 390 });
  const s = await state();
  near(s, { drX: 50, drY: 65, drW: 350, drH: 350 / 1.777 }, 'rectangle');
  assert.equal(s.mcDown, false);
  assert.equal(s.cursor, 'default');
  near(await cropData(), { w: 350, h: 350 / 1.777 }, 'crop value');
});

test('dragging the top-left corner keeps the bottom and right edges', async () => {
  await showImage(1600, 1200);
  await drag({ x: 50, y: 65 }, { x: 0, y: 135 });
  near(await state(), { drY: 135, drH: 200, drW: 200 * 1.777, drX: 530 - 200 * 1.777 }, 'rectangle');
});

test('dragging the inner area moves the rectangle, and a refused move leaves it', async () => {
  await showImage(1600, 1200);
  await mouse.move(200, 150);
  await mouse.down();
  await mouse.move(190, 140);
  near(await state(), { drX: 40, drY: 55, drW: 480, drH: 270 }, 'moved');
  await mouse.move(180, 140); // left edge 30, left of the image at 33.33
  near(await state(), { drX: 40, drY: 55 }, 'refused');
  await mouse.move(195, 145); // acceptable again: it follows
  near(await state(), { drX: 45, drY: 60 }, 'following again');
  await mouse.up();
  assert.equal((await state()).mcDown, false);
});

// A pen sends the pointer events a finger does, and has no hover: the part it drags is the
// one where it goes down. The rules are the mouse's; each case starts where the one before
// left the rectangle.
test('a pen moves the rectangle and drags its handles by the mouse\'s rules', async () => {
  await showImage(1600, 1200);
  const cdp = await page.context().newCDPSession(page);
  const pen = (type, p) => cdp.send('Input.dispatchMouseEvent', {
    type, x: canvasAt.x + p.x, y: canvasAt.y + p.y, button: 'left', buttons: type === 'mouseReleased' ? 0 : 1,
    clickCount: 1, pointerType: 'pen',
  });
  const cases = [
    { what: 'the inner area', path: [[200, 150], [195, 145], [190, 140]], rect: { drX: 40, drY: 55, drW: 480, drH: 270 } },
    { what: 'the inner area past the image\'s left edge', path: [[200, 150], [190, 150]], rect: { drX: 40, drY: 55, drW: 480, drH: 270 } },
    { what: 'the bottom-right handle', path: [[520, 325], [470, 380], [420, 390]], rect: { drX: 40, drY: 55, drW: 380, drH: 380 / 1.777 } },
    { what: 'the bottom-right handle to 50 high', path: [[420, 55 + 380 / 1.777], [128, 200]], rect: { drX: 40, drW: 380 } },
    { what: 'the top-left handle', path: [[40, 55], [0, 75]], rect: { drY: 75, drH: 380 / 1.777 - 20, drW: (380 / 1.777 - 20) * 1.777 } },
  ];
  for (const c of cases) {
    await pen('mousePressed', { x: c.path[0][0], y: c.path[0][1] });
    for (const [x, y] of c.path.slice(1)) await pen('mouseMoved', { x, y });
    const [x, y] = c.path.at(-1);
    await pen('mouseReleased', { x, y });
    const s = await state();
    near(s, c.rect, c.what);
    assert.equal(s.mcDown, false, c.what);
  }
  await cdp.detach();
  // The canvas neither scrolls nor zooms the page under a finger or pen.
  assert.equal(await page.evaluate(() => getComputedStyle(cCanvas).touchAction), 'none');
});

test('a corner drag to 50 pixels high or less changes nothing until acceptable again', async () => {
  await showImage(1600, 1200);
  await mouse.move(530, 335);
  await mouse.down();
  await mouse.move(130, 335); // 80 wide, 45 high
  near(await state(), { drX: 50, drY: 65, drW: 480, drH: 270 }, 'refused');
  await mouse.move(140, 335); // 90 wide, 50.6 high
  near(await state(), { drW: 90, drH: 90 / 1.777 }, 'accepted');
  await mouse.move(100, 335); // 50 wide
  near(await state(), { drW: 90, drH: 90 / 1.777 }, 'refused again');
  await mouse.up();
});

test('in the 600 x 800 start state only the middle handles of top and bottom shrink the rectangle', async () => {
  await showImage(600, 800);
  const start = { drX: 150, drY: 65, drW: 300, drH: 300 / 1.777 };
  await drag({ x: 450, y: 65 + 300 / 1.777 }, { x: 400, y: 200 }); // corner 8: touches the right edge
  near(await state(), start, 'corner refused');
  await drag({ x: 300, y: 65 + 300 / 1.777 }, { x: 300, y: 200 }); // handle 7
  const h = 200 - 65;
  near(await state(), { drY: 65, drH: h, drW: h * 1.777, drX: 150 + (300 - h * 1.777) / 2 }, 'handle 7');
});

test('the right button starts no drag', async () => {
  await showImage(1600, 1200);
  await mouse.move(200, 150);
  await mouse.down('right');
  await mouse.move(190, 140);
  const s = await state();
  near(s, { drX: 50, drY: 65 }, 'unmoved');
  assert.equal(s.mcDown, false);
  await mouse.up('right');
});

test('leaving the canvas ends a drag', async () => {
  await showImage(1600, 1200);
  await mouse.move(200, 150);
  await mouse.down();
  await page.mouse.move(5, 5); // over the page, outside the crop window
  assert.equal((await state()).mcDown, false);
  await mouse.move(190, 140);
  near(await state(), { drX: 50, drY: 65 }, 'no longer dragged');
  await mouse.up();
});

test('resizing the browser window puts the rectangle back to its start', async () => {
  await showImage(1000, 300);
  await drag({ x: 50 + 180 * 1.777, y: 290 }, { x: 250, y: 290 });
  near(await state(), { drW: 200 }, 'changed first');
  await page.setViewportSize({ width: 1250, height: 700 });
  await page.waitForFunction(() => cCanvas.width === 1250);
  near(await state(), { drX: 50, drY: 110, drW: 180 * 1.777, drH: 180 }, 'back to start');
  assert.deepEqual(await page.evaluate(() => [cCanvas.width, cCanvas.height]), [1250, 700]);
  await page.setViewportSize({ width: 1280, height: 800 });
  await page.waitForFunction(() => cCanvas.width === 1280);
});

test('a new image resets the rectangle too', async () => {
  await showImage(1600, 1200);
  await drag({ x: 200, y: 150 }, { x: 210, y: 160 });
  near(await state(), { drX: 60, drY: 75 }, 'moved');
  await showImage(1600, 1200);
  near(await state(), { drX: 50, drY: 65, drW: 480, drH: 270 }, 'reset');
});
