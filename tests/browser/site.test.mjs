// The front page of the real site (build/quorvel on the demo database) in Chromium: its
// four frames drawn by their page scripts, its columns sized to the browser width, the
// header switching between full and compact, and the featured section following the
// database after the content editor closes.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { launchBrowser, control, formEl, settle, screenshot, isEventCall } from './lib/harness.mjs';
import {
  startSite, openSite, geometry, canvasInk, frameCanvases, featuredData, openEditor, sqlText,
} from './lib/site.mjs';

let browser;
let site;

before(async () => {
  site = await startSite();
  browser = await launchBrowser();
});

after(async () => {
  await browser?.close();
  await site?.stop();
});

const frameIds = Object.keys(frameCanvases);

// A frame's canvas counts as drawn when it has the frame's size and shows more than one
// colour over most of it.
async function assertDrawn(page, frameId) {
  const frame = await geometry(page, frameId);
  const ink = await canvasInk(page, frameCanvases[frameId]);
  assert.ok(frame.shown, `${frameId} is shown`);
  assert.equal(ink.width, frame.w, `${frameId}: canvas width follows the frame`);
  assert.equal(ink.height, frame.h, `${frameId}: canvas height follows the frame`);
  assert.ok(ink.colours > 20, `${frameId}: ${ink.colours} colours drawn`);
  assert.ok(ink.opaque > 0.5, `${frameId}: ${Math.round(ink.opaque * 100)}% of the canvas drawn`);
}

// Everything the width decides, read from the page: sizes and the box's left inside the
// featured panel, which starts where the front column starts.
async function layout(page) {
  const g = {};
  for (const name of ['panTop', 'panHeader', 'menuFrame', 'panLeft', 'panRight', 'panFront', 'ftFrame', 'panFrontTop']) {
    g[name] = await geometry(page, `MainForm.${name}`);
  }
  return {
    sides: [g.panLeft.w, g.panRight.w],
    front: g.panFront.w,
    ftFrame: g.ftFrame.w,
    box: g.panFrontTop.shown ? { width: g.panFrontTop.w, left: g.panFrontTop.x - g.panFront.x } : 'hidden',
    header: g.panHeader.h,
    topStrip: g.panTop.shown,
    menu: g.menuFrame.shown,
  };
}

// The site's theme is 1280 wide: wider pages centre a 1240 front column, narrower ones keep
// 20-pixel side columns; at 864 and less the header is compact and the box goes.
const widths = [
  { width: 1443, sides: [102, 102], front: 1239, ftFrame: 930, box: { width: 274, left: 965 }, header: 80, full: true },
  { width: 1000, sides: [20, 20], front: 960, ftFrame: 722, box: { width: 218, left: 742 }, header: 80, full: true },
  { width: 800, sides: [20, 20], front: 760, ftFrame: 760, box: 'hidden', header: 50, full: false },
];

for (const c of widths) {
  test(`front page at ${c.width} px: columns sized to the width and every frame drawn`, async () => {
    const page = await openSite(browser.context, site, { width: c.width, height: 860 });
    try {
      assert.deepEqual(await layout(page), {
        sides: c.sides, front: c.front, ftFrame: c.ftFrame, box: c.box, header: c.header,
        topStrip: c.full, menu: c.full,
      });
      for (const id of frameIds) {
        if (id === 'MainForm.menuFrame' && !c.full) continue;
        await assertDrawn(page, id);
      }
      // The side columns take the theme's side-panel colour #2B2B2E.
      assert.equal(await control(page, 'MainForm.panLeft').evaluate((e) => getComputedStyle(e).backgroundColor), 'rgb(43, 43, 46)');
      await screenshot(page, `site-front-${c.width}`);
      assert.deepEqual(page.quorvelErrors, []);
    } finally {
      await page.close();
    }
  });
}

// Resizes the browser and waits until the server has answered the page's resize event
// and the answer has been applied.
// The page's layout once it equals `expected`, or its last reading after a few seconds: a
// loaded machine may draw the answer a moment after the runtime reports it idle.
async function layoutSettled(page, expected) {
  const deadline = Date.now() + 5000;
  let current = await layout(page);
  while (Date.now() < deadline && JSON.stringify(current) !== JSON.stringify(expected)) {
    await page.waitForTimeout(100);
    current = await layout(page);
  }
  return current;
}

async function resizeTo(page, width) {
  const answered = page.waitForResponse((response) => {
    if (!isEventCall(response.url())) return false;
    const event = response.request().postDataJSON().event;
    return event?.name === 'screenresize' && event.params.width === width;
  });
  await page.setViewportSize({ width, height: 860 });
  await answered;
  await settle(page);
}

test('resizing across 865/864 switches between the full and the compact header and back', async () => {
  const page = await openSite(browser.context, site, { width: 1443, height: 860 });
  const full865 = {
    sides: [20, 20], front: 825, ftFrame: 620, box: { width: 185, left: 640 }, header: 80, topStrip: true, menu: true,
  };
  const compact864 = {
    sides: [20, 20], front: 824, ftFrame: 824, box: 'hidden', header: 50, topStrip: false, menu: false,
  };
  try {
    await resizeTo(page, 865);
    assert.deepEqual(await layoutSettled(page, full865), full865);

    await resizeTo(page, 864);
    assert.deepEqual(await layoutSettled(page, compact864), compact864);
    // The header and featured scripts redraw for their new frame sizes.
    await assertDrawn(page, 'MainForm.headerFrame');
    await assertDrawn(page, 'MainForm.ftFrame');
    await screenshot(page, 'site-front-864');

    await resizeTo(page, 865);
    assert.deepEqual(await layoutSettled(page, full865), full865);
    for (const id of frameIds) await assertDrawn(page, id);
    assert.deepEqual(page.quorvelErrors, []);
  } finally {
    await page.close();
  }
});

test('after the content editor closes, the featured section shows the stories as the database holds them', async () => {
  const page = await openSite(browser.context, site, { width: 1443, height: 860 });
  const newTitle = 'Night trams run until two in the morning';
  try {
    const shown = await featuredData(page);
    assert.deepEqual(shown.map((s) => s.id), [1, 2, 3, 4, 5]);
    assert.notEqual(shown[2].title, newTitle);

    await site.db.query(`UPDATE story SET title=${sqlText(newTitle)} WHERE story_id=3;
                         UPDATE story SET active=0 WHERE story_id=4;`);
    await openEditor(page);
    // The open page follows the database by itself (its live stream), also under the editor's window.
    await page.waitForFunction((title) => { getFTData(); return fText.some((s) => s.title === title); }, newTitle);
    assert.ok(await formEl(page, 'EditForm').isVisible());

    await control(page, 'EditForm.SpeedButton2').click();
    await formEl(page, 'EditForm').waitFor({ state: 'detached' });
    await settle(page);

    const after = await featuredData(page);
    assert.deepEqual(after.map((s) => [s.id, s.title]), [
      [1, 'Harbour bridge reopens after two years of repairs'],
      [2, 'Bakery co-operative doubles its staff as flour prices ease'],
      [3, newTitle],
      [5, 'Hill trail reopens with new footbridge over the gorge'],
    ]);
    assert.equal(after[2].imgsrc, '/images/demo3_480x270.jpg');
    // It is the frame's own script that carries the new list, and the frame draws it.
    const html = await control(page, 'MainForm.ftFrame').innerHTML();
    assert.ok(html.includes(`fText.push({ id: 3, title:"${newTitle}", imgsrc: "/images/demo3_480x270.jpg", img:""});`));
    assert.ok(!html.includes('id: 4,'));
    await assertDrawn(page, 'MainForm.ftFrame');
    await screenshot(page, 'site-front-after-edit');
    assert.deepEqual(page.quorvelErrors, []);
  } finally {
    await page.close();
    await site.db.query('UPDATE story SET title=\'Council approves night trams for the winter season\' WHERE story_id=3;'
      + ' UPDATE story SET active=1 WHERE story_id=4;');
  }
});
