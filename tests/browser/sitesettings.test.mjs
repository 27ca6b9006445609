// The site's own settings edited in the content editor (CMS Setup, Main Menu, Ticker) on the
// real site in Chromium, what a new visitor then sees, and a database of the site's earlier
// structure upgraded when the server starts on it.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readFile } from 'node:fs/promises';
import path from 'node:path';
import { control, launchBrowser, repoRoot, settle, startServer } from './lib/harness.mjs';
import {
  createSiteDatabase, siteAndBrowser, startSite, openSite, openEditor, clickButton, typeInto, takeMessage, selectRow, png,
} from './lib/site.mjs';
import { axeViolations, seriousImpacts } from './lib/axe.mjs';

const shared = siteAndBrowser();

async function showTab(page, caption) {
  await control(page, 'EditForm.PageControl1').locator('.q-tab', { hasText: caption }).click();
  await settle(page);
}

// What a visitor's front page shows of the site's own settings.
async function frontPageSettings(page) {
  return {
    title: await page.title(),
    breaking: (await control(page, 'MainForm.panBreakingText').textContent()).trim(),
    menu: await page.evaluate(() => { getMenuData(); return mText.map((e) => e.title); }),
    ticker: await page.evaluate(() => courierTicker.items),
  };
}

// The ticker's items as its page script carries them.
async function pageScriptTickerItems() {
  const script = await readFile(path.join(repoRoot, 'files', 'tickerscript.html'), 'utf8');
  const literal = script.match(/items: (\[[\s\S]*?\n {2}\]),/)[1];
  return Function(`return ${literal};`)();
}

test('a site name, a menu entry and the breaking-news line changed in the editor show on a new visitor\'s front page', async () => {
  const { site, browser } = shared;
  const editor = await openSite(browser.context, site);
  try {
    await openEditor(editor);
    await showTab(editor, 'CMS Setup');
    // Every field is named by its caption for screen readers.
    for (const [caption, id] of [['Site name:', 'edSiteName'], ['Theme in use:', 'cbTheme'], ['Menu background:', 'edmenubgcol'],
      ['Logo, wide screens:', 'edimgLogo80url']]) {
      assert.equal(await editor.getByLabel(caption, { exact: true }).getAttribute('data-control'), `EditForm.${id}`, caption);
    }
    assert.equal(await control(editor, 'EditForm.edSiteName').inputValue(), 'The Lentra Courier');
    await typeInto(editor, 'EditForm.edSiteName', 'The Lentra Evening Post');
    await clickButton(editor, 'EditForm.btnSaveSetup');
    await takeMessage(editor, 'The setup is saved. New visitors see it from their next page load on.');

    await showTab(editor, 'Main Menu');
    await typeInto(editor, 'EditForm.edMenuTitle', 'Weather');
    await clickButton(editor, 'EditForm.btnMenuAdd');
    await clickButton(editor, 'EditForm.btnMenuUp');
    await selectRow(editor, 'EditForm.menuGrid', 'Business');
    assert.equal(await control(editor, 'EditForm.edMenuTitle').inputValue(), 'Business', 'a click takes the title');
    await typeInto(editor, 'EditForm.edMenuTitle', 'Money');
    await clickButton(editor, 'EditForm.btnMenuRename');

    await showTab(editor, 'Ticker');
    assert.equal(await control(editor, 'EditForm.edBreaking').inputValue(), 'BLACK MONDAY: CHINA STOCKS SLIDE MOST SINCE 2007');
    await typeInto(editor, 'EditForm.edBreaking', 'FERRIES STOP AS STORM NEARS <COAST>');
    await clickButton(editor, 'EditForm.btnSaveBreaking');
    await takeMessage(editor, 'The breaking-news line is saved.');
    assert.deepEqual(editor.quorvelErrors, []);

    const visitor = await launchBrowser();
    try {
      const page = await openSite(visitor.context, site);
      const shown = await frontPageSettings(page);
      assert.match(shown.title, /^The Lentra Evening Post/);
      assert.equal(shown.breaking, 'FERRIES STOP AS STORM NEARS <COAST>');
      assert.deepEqual(shown.menu, ['Home', 'World', 'Money', 'Technology', 'Culture', 'Weather', 'Sport']);
      assert.deepEqual(page.quorvelErrors, []);
    } finally {
      await visitor.close();
    }
  } finally {
    await editor.close();
  }
});

test('axe-core finds no serious or critical violation in the fields and buttons of the three settings tabs', async () => {
  const { site, browser } = shared;
  const page = await openSite(browser.context, site);
  try {
    await openEditor(page);
    // The framework's data grid (the story list's too) is left to its own test.
    const grid = (v) => v.id === 'aria-required-children' && v.targets.every((t) => /Grid"\]$/.test(t));
    for (const tab of ['CMS Setup', 'Main Menu', 'Ticker']) {
      await showTab(page, tab);
      const found = (await axeViolations(page)).filter((v) => seriousImpacts.includes(v.impact) && !grid(v));
      assert.deepEqual(found, [], tab);
    }
  } finally {
    await page.close();
  }
});

test('a colour that is not one is refused with a message and nothing is saved', async () => {
  const { site, browser } = shared;
  const page = await openSite(browser.context, site);
  const stored = () => site.db.query('SELECT s.slogan, t.menubgcol FROM setup s JOIN theme t ON t.theme_id = s.theme_id');
  try {
    const before = await stored();
    await openEditor(page);
    await showTab(page, 'CMS Setup');
    await typeInto(page, 'EditForm.edSlogan', 'Half of a save');
    await typeInto(page, 'EditForm.edmenubgcol', 'dark red');
    await clickButton(page, 'EditForm.btnSaveSetup');
    await takeMessage(page, 'Menu background: \u201cdark red\u201d is not a colour. Write it as # and six hexadecimal digits, e.g. #7A1712.');
    assert.deepEqual(await stored(), before);
    // The swatch beside the field shows that it holds no colour; a good one shows its colour.
    assert.equal((await control(page, 'EditForm.swmenubgcol').textContent()).trim(), '?');
    await typeInto(page, 'EditForm.edmenubgcol', '#1F4E79');
    await clickButton(page, 'EditForm.btnSaveSetup');
    await takeMessage(page, 'The setup is saved. New visitors see it from their next page load on.');
    const swatch = await control(page, 'EditForm.swmenubgcol').evaluate((e) => getComputedStyle(e).backgroundColor);
    assert.equal(swatch, 'rgb(31, 78, 121)');
    assert.deepEqual(await stored(), [['Half of a save', '#1F4E79']]);
    assert.deepEqual(page.quorvelErrors, []);
  } finally {
    await page.close();
  }
});

// Sends a picture under the given name through the upload dialog of a logo's Upload button.
async function uploadLogo(page, button, name, buffer) {
  await clickButton(page, button);
  const dialog = page.locator('.q-upload-dialog');
  await dialog.waitFor();
  await dialog.locator('input[type=file]').setInputFiles({ name, mimeType: 'image/png', buffer });
  await dialog.locator('.q-upload-send').click();
  await dialog.waitFor({ state: 'detached' });
  await settle(page);
}

test('a logo is uploaded as pictures are, checked the same way, and the next visitor\'s header shows it', async () => {
  const { site, browser } = shared;
  const page = await openSite(browser.context, site);
  const name = `${site.imagePrefix}-logo.png`;
  try {
    await openEditor(page);
    await showTab(page, 'CMS Setup');
    await uploadLogo(page, 'EditForm.btnUpload1', `${site.imagePrefix}-logo.svg`, Buffer.from('<svg/>'));
    await takeMessage(page, 'Only JPEG and PNG pictures can be uploaded (.jpg, .jpeg, .png).');
    await uploadLogo(page, 'EditForm.btnUpload1', name, Buffer.from('not a picture at all'));
    await takeMessage(page, `\u201c${name}\u201d is not a PNG picture.`);
    assert.equal(await control(page, 'EditForm.edimgLogo80url').inputValue(), '/images/logo80.png');

    await uploadLogo(page, 'EditForm.btnUpload1', name, png(240, 60, () => [20, 90, 160]));
    await takeMessage(page, `The logo ${name} is uploaded; Save Setup puts it on the site.`);
    assert.equal(await control(page, 'EditForm.edimgLogo80url').inputValue(), `/images/${name}`);
    assert.match(await control(page, 'EditForm.imgimgLogo80url').locator('img').getAttribute('src'), /^data:image\/png;base64,/);
    assert.deepEqual(await site.db.query('SELECT imgLogo80url FROM theme WHERE theme_id = 1'), [['/images/logo80.png']],
      'nothing is on the site before Save Setup');
    await clickButton(page, 'EditForm.btnSaveSetup');
    await takeMessage(page, 'The setup is saved. New visitors see it from their next page load on.');

    const visitor = await openSite(browser.context, site);
    await visitor.waitForFunction((name) => imgLogo80.src.endsWith(`/images/${name}`) && imgLogo80.complete
      && imgLogo80.naturalWidth === 240, name);
    await visitor.close();
    assert.deepEqual(page.quorvelErrors, []);
  } finally {
    await page.close();
  }
});

test('a database of the site\'s earlier structure is upgraded at start, keeps its rows and draws as before', async () => {
  const demo = await readFile(path.join(repoRoot, 'db', 'demo.sql'), 'utf8');
  const oldSchema = await readFile(path.join(repoRoot, 'tests', 'site', 'fixtures', 'schema-before-migrations.sql'), 'utf8');
  const oldRows = demo.slice(0, demo.indexOf('-- The breaking-news line and the ticker\'s items.'));
  const site = await startSite({ contents: `${oldSchema}\n${oldRows}` });
  const browser = await launchBrowser();
  try {
    assert.match(site.output(), /Database migration 0001-breaking-news-and-ticker applied\./);
    assert.deepEqual(await site.db.query('SELECT COUNT(*) FROM story UNION ALL SELECT COUNT(*) FROM menu'), [['8'], ['9']]);
    const page = await openSite(browser.context, site);
    const shown = await frontPageSettings(page);
    assert.equal(shown.title, 'The Lentra Courier \u2013 News from the harbour to the hills');
    assert.equal(shown.breaking, 'BLACK MONDAY: CHINA STOCKS SLIDE MOST SINCE 2007');
    assert.deepEqual(shown.menu, ['Home', 'World', 'Business', 'Technology', 'Culture', 'Sport']);
    assert.deepEqual(shown.ticker, await pageScriptTickerItems());
    assert.deepEqual(page.quorvelErrors, []);
  } finally {
    await browser.close();
    await site.stop();
  }
});

test('a migration that cannot be applied stops the server with its reason and records nothing', async () => {
  const oldSchema = await readFile(path.join(repoRoot, 'tests', 'site', 'fixtures', 'schema-before-migrations.sql'), 'utf8');
  // An older database whose setup table is gone: the first migration cannot change it.
  const db = await createSiteDatabase({ contents: `${oldSchema}\nDROP TABLE setup;` });
  try {
    await assert.rejects(
      startServer('quorvel', { env: { QUORVEL_DB_NAME: db.name }, timeoutMs: 10000 }),
      /quorvel: the content database could not be brought up to date: Migration 0001-breaking-news-and-ticker failed, statement 1: .*setup/,
    );
    assert.deepEqual(await db.query('SELECT COUNT(*) FROM schema_migrations'), [['0']]);
  } finally {
    await db.drop();
  }
});
