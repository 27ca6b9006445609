// The editor on a phone: 390 × 844 with touch, in Chromium. Every window fills the screen with
// its controls in one column, nothing needs sideways scrolling, the window's buttons stay in
// view, and a story gets its front image with the crop moved and resized by finger.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { readFile, writeFile, mkdtemp, rm } from 'node:fs/promises';
import os from 'node:os';
import path from 'node:path';
import { launchBrowser, control, formEl, settle, screenshot } from './lib/harness.mjs';
import {
  startSite, openSite, openEditor, clickButton, typeInto, takeMessage, png, imageSize, imagesDir, recordCropData,
} from './lib/site.mjs';

const phone = { width: 390, height: 844 };

let browser;
let site;
let workDir;

before(async () => {
  site = await startSite();
  browser = await launchBrowser({ ...phone, device: { hasTouch: true, isMobile: true, deviceScaleFactor: 2 } });
  workDir = await mkdtemp(path.join(os.tmpdir(), 'quorvel-mobile-'));
});

after(async () => {
  await browser?.close();
  await site?.stop();
  if (workDir) await rm(workDir, { recursive: true, force: true });
});

// ---- what a phone's screen must hold -----------------------------------------------------

// Every shown control of the window that lies outside the screen's width, or that a finger
// cannot hit (a field, list or button less than 44 pixels high), and whether the window can
// be scrolled sideways at all.
function misfits(page, form) {
  return page.evaluate(({ form, screenWidth }) => {
    const win = document.querySelector(`[data-form="${form}"]`);
    const found = [];
    for (const e of win.querySelectorAll('[data-control]')) {
      const r = e.getBoundingClientRect();
      if (!r.width || getComputedStyle(e).display === 'none' || e.closest('[style*="display: none"]')) continue;
      const id = e.dataset.control;
      if (r.left < -0.5 || r.right > screenWidth + 0.5) found.push(`${id} spans ${Math.round(r.left)}..${Math.round(r.right)}`);
      const touched = e.matches('.q-button, .q-edit, .q-combobox, .q-checkbox');
      if (touched && r.height < 44) found.push(`${id} is ${Math.round(r.height)} high`);
    }
    for (const tab of win.querySelectorAll('.q-tab')) {
      const r = tab.getBoundingClientRect();
      // A tab of a tab control on a sheet not shown is not drawn at all (no width).
      if (tab.style.display !== 'none' && r.width && r.height < 44) found.push(`tab ${tab.textContent} too low`);
    }
    const sideways = win.scrollWidth > win.clientWidth + 1;
    const box = win.getBoundingClientRect();
    return { found, sideways, fills: box.left === 0 && box.top === 0 && box.width === screenWidth };
  }, { form, screenWidth: phone.width });
}

async function assertFits(page, form, what) {
  const seen = await misfits(page, form);
  assert.deepEqual(seen.found, [], `${what}: controls out of reach`);
  assert.equal(seen.sideways, false, `${what} scrolls sideways`);
  assert.equal(seen.fills, true, `${what} fills the screen`);
}

// Scrolled to its end, the window's own bar of buttons is still on the screen.
async function assertBarStays(page, form, barId) {
  await formEl(page, form).evaluate((win) => { win.scrollTop = win.scrollHeight; });
  const bar = await control(page, barId).boundingBox();
  assert.ok(bar.y >= 0 && bar.y + bar.height <= phone.height, `${barId} at ${bar.y} after scrolling`);
  await formEl(page, form).evaluate((win) => { win.scrollTop = 0; });
}

// ---- touch -------------------------------------------------------------------------------

// One finger down at `from`, through the points of `path`, up at the last: real touch events,
// which the browser turns into pointer events of type "touch".
async function fingerDrag(page, from, ...path) {
  const cdp = await page.context().newCDPSession(page);
  const touch = (type, p) => cdp.send('Input.dispatchTouchEvent', { type, touchPoints: p ? [{ x: p.x, y: p.y }] : [] });
  await touch('touchStart', from);
  for (const p of path) await touch('touchMove', p);
  await touch('touchEnd');
  await cdp.detach();
}

const cropState = (page) => page.evaluate(() => ({ imgX, imgY, imgW, imgH, drX, drY, drW, drH, zoom: cropZoom() }));

// Where canvas pixel x, y of the crop tool is on the screen.
async function onScreen(page, x, y) {
  const canvas = await page.locator('#cropcanvas').boundingBox();
  const { zoom } = await cropState(page);
  return { x: canvas.x + x * zoom, y: canvas.y + y * zoom };
}

// A portrait picture, flat grey but for a striped orange subject near its foot: the suggested
// crop goes down there, the start rectangle stays near the top.
function offCentreSubject(w, h) {
  const cx = Math.round(w / 2);
  const cy = Math.round(h * 0.87);
  return png(w, h, (x, y) => {
    const inside = (x - cx) ** 2 + (y - cy) ** 2 < (w / 7) ** 2;
    if (!inside) return [128, 128, 128];
    return Math.floor(x / 6) % 2 ? [240, 150, 110] : [200, 40, 20];
  });
}

// ---- the tests ---------------------------------------------------------------------------

test('every editor window fills a phone\'s screen, one column, nothing sideways, buttons in reach', async () => {
  const page = await openSite(browser.context, site, phone);
  try {
    await openEditor(page);
    const tabs = await formEl(page, 'EditForm').locator('.q-tab').all();
    for (let i = 0; i < tabs.length; i++) {
      await tabs[i].tap();
      await settle(page);
      await assertFits(page, 'EditForm', `content editor, tab ${(await tabs[i].textContent()).trim()}`);
      // A tab opens at its left edge, never scrolled sideways.
      assert.equal(await formEl(page, 'EditForm').evaluate((w) => w.scrollLeft), 0);
      await screenshot(page, `mobile-edit-tab-${i}`);
    }
    await tabs[0].tap();
    await assertBarStays(page, 'EditForm', 'EditForm.Panel1');

    await clickButton(page, 'EditForm.SpeedButton1');
    await formEl(page, 'NewStoryForm').waitFor();
    await settle(page);
    await assertFits(page, 'NewStoryForm', 'story editor');
    await screenshot(page, 'mobile-story-editor');
    // Reading order: the texts' column first, each label above its field, then the column of
    // settings and picture buttons.
    const top = async (id) => (await control(page, id).boundingBox()).y;
    const order = ['Label1', 'edTitle', 'Label2', 'meShort', 'Label3', 'meText', 'Label4', 'edTags', 'sbActive',
      'lblIndex', 'cbIndex', 'Label6', 'ComboBox1', 'SpeedButton3', 'SpeedButton5', 'lblFront'];
    const tops = [];
    for (const id of order) tops.push(await top(`NewStoryForm.${id}`));
    assert.deepEqual(order.filter((id, i) => i > 0 && tops[i] <= tops[i - 1]), [], 'controls above the one before them');
    await assertBarStays(page, 'NewStoryForm', 'NewStoryForm.Panel1');

    await clickButton(page, 'NewStoryForm.SpeedButton3');
    await formEl(page, 'CropForm').waitFor();
    await settle(page);
    await page.waitForFunction(() => typeof imgOriginal === 'object' && imgOriginal.complete && imgW > 0);
    await assertFits(page, 'CropForm', 'crop window');
    await screenshot(page, 'mobile-crop-window');
    assert.deepEqual(page.quorvelErrors, []);
  } finally {
    await page.close();
  }
});

test('on a phone a story gets its picture: uploaded, the suggested crop offered, moved and resized by finger, cut', async () => {
  const page = await openSite(browser.context, site, phone);
  const name = `${site.imagePrefix}-quay.png`;
  const title = 'Ferry timetable changes from Monday';
  try {
    const sent = recordCropData(page);
    await openEditor(page);
    await clickButton(page, 'EditForm.SpeedButton1');
    await formEl(page, 'NewStoryForm').waitFor();
    await typeInto(page, 'NewStoryForm.edTitle', title);
    await typeInto(page, 'NewStoryForm.meText', 'Earlier boats on weekdays.');
    await control(page, 'NewStoryForm.SpeedButton3').tap();
    await formEl(page, 'CropForm').waitFor();
    await settle(page);

    const file = path.join(workDir, 'quay.png');
    await writeFile(file, offCentreSubject(600, 800));
    await control(page, 'CropForm.btnUpload').tap();
    const dialog = page.locator('.q-upload-dialog');
    await dialog.waitFor();
    const heights = await dialog.locator('button').evaluateAll((list) => list.map((b) => b.getBoundingClientRect().height));
    assert.ok(heights.every((h) => h >= 44), `upload dialog buttons ${heights}`);
    await dialog.locator('input[type=file]').setInputFiles({ name, mimeType: 'image/png', buffer: await readFile(file) });
    await dialog.locator('.q-upload-send').tap();
    await takeMessage(page, `File ${name} uploaded.`);
    await page.waitForFunction((n) => imgOriginal.src.endsWith(n) && imgOriginal.complete && imgOriginal.naturalWidth === 600, name);

    // The suggestion comes first, down at the subject; "Start" gives the usual rectangle.
    assert.equal(await page.locator('#cropSuggested').getAttribute('aria-pressed'), 'true');
    const suggested = await cropState(page);
    await screenshot(page, 'mobile-crop-suggested');
    await page.locator('#cropStart').tap();
    const start = await cropState(page);
    assert.equal(start.drY, 65);
    assert.ok(suggested.drY > start.drY + 100, `suggested at ${suggested.drY}, start at ${start.drY}`);
    assert.ok(Math.abs(suggested.drY + suggested.drH - (start.imgY + start.imgH)) < 1, 'the suggestion reaches the foot');
    assert.ok(Math.abs(suggested.drW - start.drW) < 1, 'both as wide as the picture');
    await page.locator('#cropSuggested').tap();
    assert.deepEqual(await cropState(page), suggested);
    await page.locator('#cropStart').tap();
    assert.ok(start.zoom < 1, 'the crop tool is scaled to the phone');
    // On this 2x screen the scaled canvas still has a canvas pixel for each device pixel.
    assert.ok(await page.evaluate(() => cCanvas.width >= cCanvas.clientWidth * window.devicePixelRatio - 1));

    // The window scrolled to the buttons under the tool; back at its top, the tool is clear of
    // the window's bar of buttons, which stays in view.
    await formEl(page, 'CropForm').evaluate((win) => { win.scrollTop = 0; });
    // The start rectangle is as wide as the picture: a finger on the bottom edge's handle
    // makes it smaller about its middle, 40 canvas pixels lower...
    const s0 = await cropState(page);
    const handle = await onScreen(page, s0.drX + s0.drW / 2, s0.drY + s0.drH);
    await fingerDrag(page, handle, { x: handle.x + 3, y: handle.y - 20 * s0.zoom }, { x: handle.x + 5, y: handle.y - 40 * s0.zoom });
    const s1 = await cropState(page);
    // A touch lands on whole page pixels: within one of them, in canvas pixels.
    const pagePixel = 1 / s0.zoom;
    assert.ok(Math.abs(s1.drH - (s0.drH - 40)) <= pagePixel, `height ${s1.drH}`);
    assert.ok(Math.abs(s1.drW / s1.drH - 1.777) < 1e-9 && s1.drY === s0.drY);
    assert.ok(Math.abs(s1.drX + s1.drW / 2 - (s0.drX + s0.drW / 2)) < 1e-9, 'about its middle');

    // ...and then moves it by its inside, 20 canvas pixels right and 30 down.
    const grab = await onScreen(page, s1.drX + s1.drW / 2, s1.drY + s1.drH / 2);
    const moveBy = (dx, dy) => ({ x: grab.x + dx * s1.zoom, y: grab.y + dy * s1.zoom });
    await fingerDrag(page, grab, moveBy(5, 10), moveBy(12, 20), moveBy(20, 30));
    const s2 = await cropState(page);
    assert.ok(Math.abs(s2.drX - (s1.drX + 20)) <= pagePixel && Math.abs(s2.drY - (s1.drY + 30)) <= pagePixel, JSON.stringify(s2));
    assert.equal(s2.drW, s1.drW);
    // No page scrolling or zoom came with the drags.
    assert.deepEqual(await page.evaluate(() => [window.scrollX, window.scrollY, window.visualViewport.scale]), [0, 0, 1]);
    await screenshot(page, 'mobile-crop-moved');

    // The cut lands with the values of the rectangle as dragged.
    await control(page, 'CropForm.btnCrop').tap();
    await formEl(page, 'CropForm').waitFor({ state: 'detached' });
    await settle(page);
    const crop = sent.at(-1);
    for (const [key, want] of Object.entries({ x: s2.drX - s2.imgX, y: s2.drY - s2.imgY, w: s2.drW, h: s2.drH })) {
      assert.ok(Math.abs(crop[key] - want) < 1e-9, `${key}: ${crop[key]} is not ${want}`);
    }
    const front = `${site.imagePrefix}-quay_480x270.png`;
    assert.deepEqual(imageSize(await readFile(path.join(imagesDir(), front))), { format: 'png', width: 480, height: 270 });
    assert.deepEqual(imageSize(await readFile(path.join(imagesDir(), `${site.imagePrefix}-quay_960x540.png`))),
      { format: 'png', width: 960, height: 540 });
    assert.equal(await control(page, 'NewStoryForm.lblFront').textContent(), `Front image: /images/${front}`);

    await control(page, 'NewStoryForm.sbGo').tap();
    await formEl(page, 'NewStoryForm').waitFor({ state: 'detached' });
    await settle(page);
    assert.deepEqual(await site.db.query(`SELECT frontimg_url FROM story WHERE title = '${title}'`), [[`/images/${front}`]]);
    assert.deepEqual(page.quorvelErrors, []);
  } finally {
    await page.close();
    await site.db.query(`DELETE FROM story WHERE title = '${title}'`);
  }
});

test('the keyboard moves the crop rectangle with the arrows and resizes it with Shift and the arrows', async () => {
  const page = await openSite(browser.context, site, phone);
  try {
    await openEditor(page);
    await clickButton(page, 'EditForm.SpeedButton1');
    await clickButton(page, 'NewStoryForm.SpeedButton3');
    await formEl(page, 'CropForm').waitFor();
    await page.waitForFunction(() => typeof imgOriginal === 'object' && imgOriginal.complete && imgW > 0);
    await page.locator('#cropcanvas').focus();
    const s0 = await cropState(page);
    const cases = [
      { keys: ['ArrowRight', 'ArrowRight', 'ArrowDown'], dx: 4, dy: 2, dw: 0 },
      { keys: ['ArrowLeft', 'ArrowUp'], dx: -2, dy: -2, dw: 0 },
      { keys: ['Shift+ArrowLeft', 'Shift+ArrowLeft'], dx: 0, dy: 0, dw: -4 * 1.777 },
      { keys: ['Shift+ArrowRight'], dx: 0, dy: 0, dw: 2 * 1.777 },
    ];
    let before = s0;
    for (const c of cases) {
      for (const key of c.keys) await page.keyboard.press(key);
      const after = await cropState(page);
      assert.ok(Math.abs(after.drX - before.drX - c.dx) < 1e-9 && Math.abs(after.drY - before.drY - c.dy) < 1e-9, `${c.keys}: ${JSON.stringify(after)}`);
      assert.ok(Math.abs(after.drW - before.drW - c.dw) < 1e-9, `${c.keys}: width ${after.drW}`);
      if (c.dw) assert.ok(Math.abs(after.drW / after.drH - 1.777) < 1e-9);
      before = after;
    }
    // No arrow scrolled the window.
    assert.equal(await formEl(page, 'CropForm').evaluate((w) => w.scrollTop), 0);
  } finally {
    await page.close();
  }
});

test('a signed-in editor finds "Edit" on the front page and on each story page, and /edit opens the editor', async () => {
  const page = await openSite(browser.context, site, phone);
  try {
    await control(page, 'MainForm.btnEdit').tap();
    await formEl(page, 'EditForm').waitFor();
    await settle(page);
    await control(page, 'EditForm.SpeedButton2').tap();
    await formEl(page, 'EditForm').waitFor({ state: 'detached' });
    await settle(page);
    assert.equal(await control(page, 'MainForm.btnEditStory').isVisible(), false, 'no story is shown');

    const [[title]] = await site.db.query('SELECT title FROM story WHERE story_id = 2');
    await page.goto(`${site.url}/story/2`);
    await control(page, 'MainForm.btnEditStory').waitFor();
    await settle(page);
    await screenshot(page, 'mobile-story-page-editor');
    await control(page, 'MainForm.btnEditStory').tap();
    await formEl(page, 'NewStoryForm').waitFor();
    await settle(page);
    assert.equal(await formEl(page, 'NewStoryForm').locator('.q-window-caption').textContent(), 'Edit Story');
    assert.equal(await control(page, 'NewStoryForm.edTitle').inputValue(), title);
    await control(page, 'NewStoryForm.SpeedButton2').tap();
    await formEl(page, 'NewStoryForm').waitFor({ state: 'detached' });

    await page.goto(`${site.url}/edit`);
    await formEl(page, 'EditForm').waitFor();
    assert.deepEqual(page.quorvelErrors, []);
  } finally {
    await page.close();
  }
});
