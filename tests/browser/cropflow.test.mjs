// A story's front image on the real site (build/quorvel on the demo database) in Chromium:
// upload through the crop window, the crop tool showing the picture, a dragged rectangle,
// the server's cut, the story editor's picture, and the featured section after saving.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFile } from 'node:child_process';
import { mkdtemp, readFile, rm, writeFile } from 'node:fs/promises';
import { existsSync } from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { promisify } from 'node:util';
import { launchBrowser, control, formEl, settle, screenshot, isEventCall } from './lib/harness.mjs';
import {
  startSite, openSite, openEditor, clickButton, typeInto, takeMessage, featuredData, png, imageSize,
  imagesDir, gridRows, recordCropData,
} from './lib/site.mjs';

let browser;
let site;
let workDir;

before(async () => {
  site = await startSite();
  browser = await launchBrowser();
  workDir = await mkdtemp(path.join(os.tmpdir(), 'quorvel-cropflow-'));
});

after(async () => {
  await browser?.close();
  await site?.stop();
  if (workDir) await rm(workDir, { recursive: true, force: true });
});

// ---- images --------------------------------------------------------------------------------

// Quadrants red, green / blue, white: a region cut from the wrong place shows the wrong colour.
const quadrantColours = [[220, 30, 30], [30, 200, 30], [30, 30, 220], [235, 235, 235]];
const quadrant = (w, h) => (x, y) => quadrantColours[(y >= h / 2 ? 2 : 0) + (x >= w / 2 ? 1 : 0)];

async function pngFile(name, w, h) {
  const file = path.join(workDir, name);
  await writeFile(file, png(w, h, quadrant(w, h)));
  return file;
}

// A JPEG made from the quadrant PNG by the vips command-line tool.
async function jpegFile(name, w, h) {
  const source = await pngFile(`${name}.png`, w, h);
  const file = path.join(workDir, name);
  await promisify(execFile)('vips', ['copy', source, `${file}[Q=95]`]);
  return file;
}

// The colour that the front image should show at u, v (0..480, 0..270) for the crop values
// and a source of W × H quadrants; null near a quadrant border, where resampling blurs.
function expectedColour(u, v, crop, W, H) {
  const sx = (crop.x + (u * crop.w) / 480) * crop.a;
  const sy = (crop.y + (v * crop.h) / 270) * crop.a;
  if (Math.abs(sx - W / 2) < 12 || Math.abs(sy - H / 2) < 12) return null;
  return quadrant(W, H)(sx, sy);
}

// Pixels of an image the server serves, read through a canvas in the page.
async function servedPixels(page, url, points) {
  return page.evaluate(async ({ url, points }) => {
    const img = new Image();
    img.src = url;
    await img.decode();
    const canvas = document.createElement('canvas');
    canvas.width = img.naturalWidth;
    canvas.height = img.naturalHeight;
    const ctx = canvas.getContext('2d');
    ctx.drawImage(img, 0, 0);
    return { width: img.naturalWidth, height: img.naturalHeight,
      pixels: points.map(([x, y]) => Array.from(ctx.getImageData(x, y, 1, 1).data.slice(0, 3))) };
  }, { url, points });
}

async function assertFrontImageCut(page, url, crop, W, H) {
  const points = [];
  for (let v = 10; v < 270; v += 37) for (let u = 10; u < 480; u += 53) points.push([u, v]);
  const served = await servedPixels(page, url, points);
  assert.equal(served.width, 480);
  assert.equal(served.height, 270);
  let checked = 0;
  points.forEach(([u, v], i) => {
    const want = expectedColour(u, v, crop, W, H);
    if (!want) return;
    checked += 1;
    const got = served.pixels[i];
    assert.ok(got.every((c, k) => Math.abs(c - want[k]) <= 24), `pixel ${u},${v}: ${got} instead of ${want}`);
  });
  assert.ok(checked > 40, `${checked} pixels checked`);
}

// ---- the way there ---------------------------------------------------------------------------

// From the front page to a crop window over a new story's editor.
async function openCropWindow(page, title) {
  await openEditor(page);
  await clickButton(page, 'EditForm.SpeedButton1');
  await formEl(page, 'NewStoryForm').waitFor();
  if (title) {
    await typeInto(page, 'NewStoryForm.edTitle', title);
    await typeInto(page, 'NewStoryForm.meText', `${title}: the full report.`);
  }
  await clickButton(page, 'NewStoryForm.SpeedButton3');
  await formEl(page, 'CropForm').waitFor();
  await settle(page);
  await page.waitForFunction(() => typeof imgOriginal === 'object' && imgOriginal.complete && imgW > 0);
}

// Sends a file, under the given name, through the crop window's upload dialog.
async function sendUpload(page, file, name) {
  assert.equal(await control(page, 'CropForm.btnCrop').getAttribute('aria-disabled'), 'true');
  await clickButton(page, 'CropForm.btnUpload');
  const dialog = page.locator('.q-upload-dialog');
  await dialog.waitFor();
  await dialog.locator('input[type=file]').setInputFiles({ name, mimeType: name.endsWith('.png') ? 'image/png' : 'image/jpeg', buffer: await readFile(file) });
  await dialog.locator('.q-upload-send').click();
  await dialog.waitFor({ state: 'detached' });
}

// Uploads a file and waits until the crop tool has drawn it under the name it was stored as;
// then takes the usual start rectangle rather than the suggested one.
async function upload(page, file, name, stored = name) {
  await sendUpload(page, file, name);
  await takeMessage(page, `File ${stored} uploaded.`);
  await page.waitForFunction((stored) => imgOriginal.src.endsWith(`/images/${encodeURIComponent(stored)}`) && imgOriginal.complete && imgOriginal.naturalWidth > 0, stored);
  assert.equal(await control(page, 'CropForm.lblFIlename').textContent(), `File Name: ${stored}`);
  await page.locator('#cropStart').click();
  assert.equal(await page.locator('#cropStart').getAttribute('aria-pressed'), 'true');
}

async function closeCropWithCancel(page) {
  await control(page, 'CropForm.btnClose').click();
  await formEl(page, 'CropForm').waitFor({ state: 'detached' });
  await settle(page);
}

const cropState = (page) => page.evaluate(() => ({ imgX, imgY, imgW, imgH, drX, drY, drW, drH }));

const close = (actual, expected, tolerance = 0.01) => Math.abs(actual - expected) <= tolerance;

test('a 1600 × 1200 PNG: start rectangle, crop values and the cut front image', async () => {
  const page = await openSite(browser.context, site, { width: 1443, height: 900 });
  const name = `${site.imagePrefix}-square.png`;
  try {
    const sent = recordCropData(page);
    await openCropWindow(page);
    await upload(page, await pngFile('square.png', 1600, 1200), name);
    assert.ok(existsSync(path.join(imagesDir(), name)));

    // Fit-height layout: 533.33 × 400 at 33.33; the start rectangle fits inside unchanged.
    const state = await cropState(page);
    assert.ok(close(state.imgX, 100 / 3) && state.imgY === 0 && close(state.imgW, 1600 / 3) && state.imgH === 400, JSON.stringify(state));
    assert.deepEqual([state.drX, state.drY, state.drW, state.drH], [50, 65, 480, 270]);
    await screenshot(page, 'cropflow-crop-window-png');

    await clickButton(page, 'CropForm.btnCrop');
    await formEl(page, 'CropForm').waitFor({ state: 'detached' });
    await settle(page);
    assert.equal(sent.length, 1);
    const crop = sent[0];
    assert.equal(crop.id, 'CropForm.cropFrame');
    assert.ok(close(crop.x, 50 - 100 / 3) && crop.y === 65 && crop.w === 480 && crop.h === 270 && crop.a === 3, JSON.stringify(crop));

    const frontName = `${site.imagePrefix}-square_480x270.png`;
    const written = await readFile(path.join(imagesDir(), frontName));
    assert.deepEqual(imageSize(written), { format: 'png', width: 480, height: 270 });
    await assertFrontImageCut(page, `/images/${frontName}`, crop, 1600, 1200);

    assert.equal(await control(page, 'NewStoryForm.lblFront').textContent(), `Front image: /images/${frontName}`);
    const picture = control(page, 'NewStoryForm.imgFront').locator('img');
    assert.match(await picture.getAttribute('src'), /^data:image\/png;base64,/);
    assert.deepEqual(await picture.evaluate((img) => [img.naturalWidth, img.naturalHeight]), [480, 270]);
    assert.deepEqual(page.quorvelErrors, []);
  } finally {
    await page.close();
  }
});

test('front page to featured section: a JPEG uploaded, its rectangle dragged, accepted and saved with the story', async () => {
  const page = await openSite(browser.context, site, { width: 1443, height: 900 });
  const name = `${site.imagePrefix}-harbour.jpg`;
  const frontName = `${site.imagePrefix}-harbour_480x270.jpg`;
  const title = 'Tall ships gather in the outer harbour';
  try {
    const sent = recordCropData(page);
    await openCropWindow(page, title);
    await upload(page, await jpegFile('harbour.jpg', 1200, 900), name);

    // Drag the rectangle by its inner area 20 to the right and 50 down.
    const before = await cropState(page);
    assert.deepEqual([before.drX, before.drY, before.drW, before.drH], [50, 65, 480, 270]);
    const canvas = await page.locator('#cropcanvas').boundingBox();
    const from = { x: canvas.x + before.drX + 200, y: canvas.y + before.drY + 100 };
    await page.mouse.move(from.x, from.y);
    assert.equal(await page.locator('#cropcanvas').evaluate((c) => c.style.cursor), 'move');
    await page.mouse.down();
    for (let step = 1; step <= 5; step++) await page.mouse.move(from.x + 4 * step, from.y + 10 * step);
    await page.mouse.up();
    const dragged = await cropState(page);
    assert.deepEqual([dragged.drX, dragged.drY, dragged.drW, dragged.drH], [70, 115, 480, 270]);
    await screenshot(page, 'cropflow-crop-window');

    await clickButton(page, 'CropForm.btnCrop');
    await formEl(page, 'CropForm').waitFor({ state: 'detached' });
    await settle(page);
    const crop = sent.at(-1);
    assert.ok(close(crop.x, 70 - dragged.imgX) && crop.y === 115 && crop.w === 480 && crop.h === 270 && crop.a === 2.25, JSON.stringify(crop));
    assert.deepEqual(imageSize(await readFile(path.join(imagesDir(), frontName))), { format: 'jpeg', width: 480, height: 270 });
    await assertFrontImageCut(page, `/images/${frontName}`, crop, 1200, 900);

    // The story editor shows the picture; saving stores both addresses.
    assert.equal(await control(page, 'NewStoryForm.lblFront').textContent(), `Front image: /images/${frontName}`);
    assert.match(await control(page, 'NewStoryForm.imgFront').locator('img').getAttribute('src'), /^data:image\/jpeg;base64,./);
    await screenshot(page, 'cropflow-story-editor');
    await control(page, 'NewStoryForm.sbGo').click();
    await formEl(page, 'NewStoryForm').waitFor({ state: 'detached' });
    await settle(page);
    assert.deepEqual(await site.db.query(`SELECT frontimg_url, origimg_url FROM story WHERE title = '${title}'`),
      [[`/images/${frontName}`, `/images/${name}`]]);
    assert.equal((await gridRows(page)).filter((r) => r.Title === title).length, 1);

    // Close: the featured section lists the story with its new picture and draws it.
    await control(page, 'EditForm.SpeedButton2').click();
    await formEl(page, 'EditForm').waitFor({ state: 'detached' });
    await settle(page);
    const story = (await featuredData(page)).find((s) => s.title === title);
    assert.equal(story?.imgsrc, `/images/${frontName}`);
    const loaded = await page.evaluate(async (src) => {
      const img = new Image();
      img.src = src;
      await img.decode();
      return [img.naturalWidth, img.naturalHeight];
    }, story.imgsrc);
    assert.deepEqual(loaded, [480, 270]);
    await screenshot(page, 'cropflow-front-page');
    assert.deepEqual(page.quorvelErrors, []);
  } finally {
    await page.close();
    await site.db.query(`DELETE FROM story WHERE title = '${title}'`);
  }
});

test('an upload that is no JPEG or PNG is refused, one of a taken name gets a number; Clear and Cancel leave the story as it was', async () => {
  const page = await openSite(browser.context, site, { width: 1443, height: 900 });
  const name = `${site.imagePrefix}-anim.png`;
  const again = `${site.imagePrefix}-anim-1.png`;
  try {
    const sent = recordCropData(page);
    await openCropWindow(page);
    const picture = await pngFile('anim.png', 800, 450);
    await sendUpload(page, picture, `${site.imagePrefix}-anim.gif`);
    await takeMessage(page, 'Only JPEG and PNG pictures can be uploaded (.jpg, .jpeg, .png).');
    assert.ok(!existsSync(path.join(imagesDir(), `${site.imagePrefix}-anim.gif`)));
    assert.equal(await control(page, 'CropForm.btnCrop').getAttribute('aria-disabled'), 'true');

    await upload(page, picture, name);
    assert.equal(await control(page, 'CropForm.btnCrop').getAttribute('aria-disabled'), 'false');
    const first = await readFile(path.join(imagesDir(), name));

    // Clear: the placeholder again, and nothing to accept until the next upload.
    await clickButton(page, 'CropForm.btnReset');
    await page.waitForFunction(() => imgOriginal.src.endsWith('/images/upload.png') && imgOriginal.complete);
    assert.equal(await control(page, 'CropForm.btnCrop').getAttribute('aria-disabled'), 'true');
    await control(page, 'CropForm.btnCrop').click({ force: true });
    await settle(page);
    assert.equal(sent.length, 0);
    await screenshot(page, 'cropflow-crop-window-cleared');

    // The same name again is stored beside the first upload, which stays as it was.
    await upload(page, await pngFile('other.png', 600, 400), name, again);
    assert.deepEqual(imageSize(await readFile(path.join(imagesDir(), again))), { format: 'png', width: 600, height: 400 });
    assert.ok(first.equals(await readFile(path.join(imagesDir(), name))));

    await closeCropWithCancel(page);
    assert.equal(await control(page, 'NewStoryForm.lblFront').textContent(), 'Front Image:');
    assert.equal(await control(page, 'NewStoryForm.imgFront').locator('img').getAttribute('src') ?? '', '');
    assert.deepEqual(page.quorvelErrors, []);
  } finally {
    await page.close();
  }
});
