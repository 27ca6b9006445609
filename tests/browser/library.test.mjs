// The picture library window on the real site in Chromium: an upload, its caption, credit and
// alt text, the same picture uploaded again, the story picture chosen there and shown with its
// caption and credit on the story page, a picture put in the text, and a library picture as the
// front image's source.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync, utimesSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { launchBrowser, control, formEl, settle, screenshot } from './lib/harness.mjs';
import {
  startSite, openSite, openEditor, clickButton, typeInto, takeMessage, png, imagesDir,
} from './lib/site.mjs';

const shared = {};

// Pictures left in the image folder before any session starts: the first session's start has
// the server remove the old ones nothing uses.
const month = 30 * 24 * 3600;
const leftOver = (prefix) => ({
  orphan: `${prefix}-orphan.png`, young: `${prefix}-young.png`, library: `${prefix}-kept.png`,
});
before(async () => {
  shared.site = await startSite();
  const { site } = shared;
  const names = leftOver(site.imagePrefix);
  const old = Date.now() / 1000 - month;
  for (const name of Object.values(names)) writeFileSync(path.join(imagesDir(), name), png(8, 8, () => [200, 0, 0]));
  for (const name of [names.orphan, names.library, 'demo1.jpg']) utimesSync(path.join(imagesDir(), name), old, old);
  await site.db.query(`INSERT INTO picture (file, sha256, uploaded) VALUES ('${names.library}', repeat('b', 64), now())`);
  shared.browser = await launchBrowser();
});

after(async () => {
  await shared.browser?.close();
  await shared.site?.stop();
});

test('the server removes an old picture nothing uses by itself, and keeps young, library and shipped ones', async () => {
  const { site, browser } = shared;
  const names = leftOver(site.imagePrefix);
  const page = await openSite(browser.context, site);
  try {
    await settle(page);
    assert.ok(!existsSync(path.join(imagesDir(), names.orphan)));
    for (const kept of [names.young, names.library, 'demo1.jpg', 'demo1_480x270.jpg', 'upload.png'])
      assert.ok(existsSync(path.join(imagesDir(), kept)), kept);
  } finally {
    await page.close();
  }
});

// Sky over a green field: a picture whose small copy shows something.
const landscape = (w, h) => png(w, h, (x, y) => (y < h * 0.55 ? [90, 150, 220] : [60, 150 + (x % 40), 60]));

async function uploadInLibrary(page, name, bytes) {
  await clickButton(page, 'LibraryForm.btnUpload');
  const dialog = page.locator('.q-upload-dialog');
  await dialog.waitFor();
  await dialog.locator('input[type=file]').setInputFiles({ name, mimeType: 'image/png', buffer: bytes });
  await dialog.locator('.q-upload-send').click();
  await dialog.waitFor({ state: 'detached' });
  await settle(page);
}

const thumb = (page, file) => control(page, 'LibraryForm.thumbsFrame').locator(`button[title="${file}"]`);

async function openLibrary(page, button) {
  await clickButton(page, button);
  await formEl(page, 'LibraryForm').waitFor();
  await settle(page);
}

test('a picture uploaded in the library, described, and chosen as the story picture shows on the story page with its caption and credit', async () => {
  const { site, browser } = shared;
  const page = await openSite(browser.context, site, { width: 1443, height: 900 });
  const file = `${site.imagePrefix}-field.png`;
  const title = 'Wheat harvest starts early in the valley';
  const bytes = landscape(1200, 800);
  try {
    await openEditor(page);
    await clickButton(page, 'EditForm.SpeedButton1');
    await formEl(page, 'NewStoryForm').waitFor();
    await typeInto(page, 'NewStoryForm.edTitle', title);
    await typeInto(page, 'NewStoryForm.meText', 'Farmers began cutting two weeks ahead of the usual time.');

    // "Create Story Image" opens the library for the story's own picture.
    await openLibrary(page, 'NewStoryForm.SpeedButton5');
    assert.equal(await page.locator('#q-caption-LibraryForm').textContent(), 'Choose the story picture');
    await uploadInLibrary(page, file, bytes);
    await thumb(page, file).waitFor();
    assert.equal(await thumb(page, file).getAttribute('aria-pressed'), 'true');
    // Its small copy is served and drawn.
    await page.waitForFunction((f) => {
      const img = document.querySelector(`#libraryThumbs button[title="${f}"] img`);
      return img && img.complete && img.naturalWidth > 0;
    }, file);
    assert.ok(existsSync(path.join(imagesDir(), file)));

    await typeInto(page, 'LibraryForm.edCaption', 'Combines in the valley at sunrise');
    await typeInto(page, 'LibraryForm.edCredit', 'Photo: Mara Lind');
    await typeInto(page, 'LibraryForm.edAlt', 'Two combines on a wheat field');
    await clickButton(page, 'LibraryForm.btnSaveTexts');
    assert.deepEqual(await site.db.query(`SELECT caption, credit, alt FROM picture WHERE file = '${file}'`),
      [['Combines in the valley at sunrise', 'Photo: Mara Lind', 'Two combines on a wheat field']]);

    // The same bytes again, under another name: the library keeps them once.
    await uploadInLibrary(page, `${site.imagePrefix}-again.png`, bytes);
    await takeMessage(page, `The library has this picture already, as ${file}.`);
    assert.deepEqual(await site.db.query(`SELECT file FROM picture WHERE file IN ('${file}', '${site.imagePrefix}-again.png')`), [[file]]);
    assert.ok(!existsSync(path.join(imagesDir(), `${site.imagePrefix}-again.png`)));

    // Search finds it by its credit and not by words it does not have.
    await typeInto(page, 'LibraryForm.edSearch', 'Mara');
    await clickButton(page, 'LibraryForm.btnSearch');
    await thumb(page, file).waitFor();
    await screenshot(page, 'library-window');
    await typeInto(page, 'LibraryForm.edSearch', 'no such words');
    await clickButton(page, 'LibraryForm.btnSearch');
    await control(page, 'LibraryForm.thumbsFrame').getByText('No pictures found.').waitFor();

    await clickButton(page, 'LibraryForm.btnStory');
    await formEl(page, 'LibraryForm').waitFor({ state: 'detached' });
    assert.equal(await control(page, 'NewStoryForm.lblStoryPicture').textContent(), `Story picture: /images/${file}`);

    // The library again, this time for a picture in the text, at the end of what is written.
    await openLibrary(page, 'NewStoryForm.btnLibrary');
    await thumb(page, file).click();
    await settle(page);
    await clickButton(page, 'LibraryForm.btnText');
    await formEl(page, 'LibraryForm').waitFor({ state: 'detached' });
    assert.equal(await control(page, 'NewStoryForm.meText').inputValue(),
      `Farmers began cutting two weeks ahead of the usual time.\n\n![Two combines on a wheat field](/images/${file} "Combines in the valley at sunrise")`);
    await screenshot(page, 'library-story-editor');

    await clickButton(page, 'NewStoryForm.sbGo');
    await formEl(page, 'NewStoryForm').waitFor({ state: 'detached' });
    const [[id, storyimg, pictureId, text]] = await site.db.query(
      `SELECT story_id, storyimg_url, picture_id, text FROM story WHERE title = '${title}'`);
    assert.equal(storyimg, `/images/${file}`);
    assert.deepEqual(await site.db.query(`SELECT picture_id FROM picture WHERE file = '${file}'`), [[pictureId]]);
    assert.ok(text.endsWith(`(/images/${file} "Combines in the valley at sunrise")`), text);

    // The story page: the picture in a figure, its alt text from the library, caption and credit under it.
    const story = await browser.context.newPage();
    try {
      await story.setViewportSize({ width: 1000, height: 900 });
      const answer = await story.goto(new URL(`/story/${id}`, site.url).href);
      assert.equal(answer.status(), 200);
      const figure = story.locator('article figure.reader-figure').first();
      await figure.waitFor();
      assert.equal(await figure.locator('img').getAttribute('src'), `/images/${file}`);
      assert.equal(await figure.locator('img').getAttribute('alt'), 'Two combines on a wheat field');
      assert.equal(await figure.locator('figcaption').textContent(), 'Combines in the valley at sunrise Photo: Mara Lind');
      assert.ok(await figure.locator('img').evaluate((img) => img.complete && img.naturalWidth === 1200));
      assert.match(await story.locator('meta[property="og:image"]').getAttribute('content'), new RegExp(`/images/${file}$`));
      await screenshot(story, 'library-story-page');
    } finally {
      await story.close();
    }
    assert.deepEqual(page.quorvelErrors, []);
  } finally {
    await page.close();
    await site.db.query(`DELETE FROM story WHERE title = '${title}'`);
  }
});

test('a library picture opens in the crop window as the front image source', async () => {
  const { site, browser } = shared;
  const page = await openSite(browser.context, site, { width: 1443, height: 900 });
  const file = `${site.imagePrefix}-source.png`;
  try {
    await openEditor(page);
    await clickButton(page, 'EditForm.SpeedButton1');
    await formEl(page, 'NewStoryForm').waitFor();
    await openLibrary(page, 'NewStoryForm.btnLibrary');
    await uploadInLibrary(page, file, landscape(1600, 900));
    await thumb(page, file).waitFor();
    await clickButton(page, 'LibraryForm.btnFront');
    await formEl(page, 'CropForm').waitFor();
    await settle(page);
    await page.waitForFunction((f) => typeof imgOriginal === 'object' && imgOriginal.src.endsWith(`/images/${encodeURIComponent(f)}`)
      && imgOriginal.complete && imgOriginal.naturalWidth === 1600, file);
    assert.equal(await control(page, 'CropForm.lblFIlename').textContent(), `File Name: ${file}`);
    await clickButton(page, 'CropForm.btnCrop');
    await formEl(page, 'CropForm').waitFor({ state: 'detached' });
    await settle(page);
    const front = `${site.imagePrefix}-source_480x270.png`;
    assert.equal(await control(page, 'NewStoryForm.lblFront').textContent(), `Front image: /images/${front}`);
    assert.ok(existsSync(path.join(imagesDir(), front)));

    // Cancelled on the library's picture: the picture stays, for it is in the library.
    await openLibrary(page, 'NewStoryForm.btnLibrary');
    await thumb(page, file).click();
    await settle(page);
    await clickButton(page, 'LibraryForm.btnFront');
    await formEl(page, 'CropForm').waitFor();
    await clickButton(page, 'CropForm.btnClose');
    await formEl(page, 'CropForm').waitFor({ state: 'detached' });
    assert.ok(existsSync(path.join(imagesDir(), file)));
    assert.deepEqual(page.quorvelErrors, []);
  } finally {
    await page.close();
  }
});
