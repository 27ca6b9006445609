// The story editor's Revisions window and Type list on the real site in Chromium: earlier
// versions listed newest first, two compared, one restored as a new save; a story's type chosen.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { launchBrowser, control, formEl, settle, screenshot } from './lib/harness.mjs';
import {
  startSite, openSite, openEditor, gridRows, clickButton, typeInto, choose, selectRow,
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

async function openStory(page, title) {
  await selectRow(page, 'EditForm.DBGrid1', title);
  await clickButton(page, 'EditForm.SpeedButton3');
  await formEl(page, 'NewStoryForm').waitFor();
  await settle(page);
}

async function saveStory(page) {
  await clickButton(page, 'NewStoryForm.sbGo');
  await formEl(page, 'NewStoryForm').waitFor({ state: 'detached' });
  await settle(page);
}

test('the Revisions window lists earlier versions, compares two and restores one as a new save', async () => {
  const page = await openSite(browser.context, site, { width: 1443, height: 900 });
  const title = 'Council approves night trams for the winter season';
  try {
    await openEditor(page);
    await openStory(page, title);
    // A new story has no revisions: the button is only there for a stored one.
    assert.equal(await control(page, 'NewStoryForm.btnRevisions').isVisible(), true);
    await typeInto(page, 'NewStoryForm.edTitle', 'Night trams <approved>');
    const [[text]] = await site.db.query('SELECT text FROM story WHERE story_id = 3');
    await typeInto(page, 'NewStoryForm.meText', text.replace('every thirty minutes', 'every twenty minutes'));
    await saveStory(page);

    await openStory(page, 'Night trams <approved>');
    await clickButton(page, 'NewStoryForm.btnRevisions');
    const win = formEl(page, 'RevisionsForm');
    await win.waitFor();
    await settle(page);
    assert.equal(await win.locator('.q-window-caption').textContent(), 'Revisions');
    const grid = control(page, 'RevisionsForm.grid');
    assert.deepEqual(await grid.locator('thead th').allTextContents(),
      ['', 'Version', 'Saved by', 'Saved', 'Replaced by', 'Replaced']);
    const versions = await grid.locator('tbody tr').evaluateAll((trs) => trs.map((tr) => tr.children[1].textContent));
    assert.deepEqual(versions, ['2', '1']);

    // It opens on what the last save changed; the title typed with brackets reads as typed.
    const diff = control(page, 'RevisionsForm.frDiff');
    await diff.locator('del', { hasText: 'every thirty minutes' }).waitFor();
    assert.equal(await diff.locator('ins').first().textContent(), 'Night trams <approved>');
    assert.equal(await diff.locator('approved').count(), 0);
    assert.equal(await diff.locator('tr.added').count(), 1);
    assert.equal(await diff.locator('tr.removed').count(), 1);
    await screenshot(page, 'revisions-window');
    // A long comparison scrolls within the window down to its last part.
    const pictures = diff.locator('h3', { hasText: 'Pictures' });
    await pictures.scrollIntoViewIfNeeded();
    const [frame, last] = [await diff.boundingBox(), await pictures.boundingBox()];
    assert.ok(last.y + last.height <= frame.y + frame.height, 'the last part is reached');
    await screenshot(page, 'revisions-window-scrolled');

    // The same version on both sides: nothing changed.
    await control(page, 'RevisionsForm.cbFrom').selectOption({ index: 0 });
    await clickButton(page, 'RevisionsForm.btnCompare');
    await diff.locator('tr.added').waitFor({ state: 'detached' });
    assert.equal(await diff.locator('.same').count(), 5);

    // Restore version 1: asked first, then saved as version 3 through the story editor.
    await grid.locator('tbody tr').nth(1).click();
    await settle(page);
    await clickButton(page, 'RevisionsForm.btnRestore');
    const question = page.locator('.q-confirm');
    await question.waitFor();
    assert.match(await question.locator('.q-msgbox-text').textContent(), /^Restore version 1\?/);
    await screenshot(page, 'revisions-restore-question');
    await question.getByRole('button', { name: 'Restore' }).click();
    await formEl(page, 'RevisionsForm').waitFor({ state: 'detached' });
    await formEl(page, 'NewStoryForm').waitFor({ state: 'detached' });
    await settle(page);
    assert.deepEqual(await site.db.query('SELECT title, text, version FROM story WHERE story_id = 3'), [[title, text, '3']]);
    assert.deepEqual(await site.db.query('SELECT version, title FROM story_revision WHERE story_id = 3 ORDER BY revision_id'),
      [['1', title], ['2', 'Night trams <approved>']]);
    assert.ok((await gridRows(page)).some((r) => r.Title === title));
    assert.deepEqual(page.quorvelErrors, []);
  } finally {
    await page.close();
  }
});

test('the story type is chosen in the story editor, and a taken place moves the others down', async () => {
  const page = await openSite(browser.context, site, { width: 1443, height: 900 });
  const title = 'Why the night trams deserve a chance';
  try {
    await openEditor(page);
    await clickButton(page, 'EditForm.SpeedButton1');
    await formEl(page, 'NewStoryForm').waitFor();
    await settle(page);
    assert.equal(await control(page, 'NewStoryForm.btnRevisions').isVisible(), false);
    assert.deepEqual(await control(page, 'NewStoryForm.cbType').locator('option').allTextContents(),
      ['Featured', 'Opinion', 'Brief']);
    assert.equal(await control(page, 'NewStoryForm.cbType').evaluate((s) => s.value), 'Featured');
    await typeInto(page, 'NewStoryForm.edTitle', title);
    await typeInto(page, 'NewStoryForm.meText', 'A column.');
    await choose(page, 'NewStoryForm.cbType', 'Opinion');
    await choose(page, 'NewStoryForm.cbIndex', '1');
    await screenshot(page, 'revisions-story-type');
    await saveStory(page);
    assert.equal((await gridRows(page)).find((r) => r.Title === title).Type, 'Opinion');
    assert.deepEqual(await site.db.query(`SELECT story_id = 7, type_id, storyindex FROM story
      WHERE type_id = 2 ORDER BY storyindex`), [['0', '2', '1'], ['1', '2', '2']]);
    assert.deepEqual(page.quorvelErrors, []);
  } finally {
    await page.close();
    await site.db.query(`DELETE FROM story WHERE title = '${title}'`);
  }
});
