// Live front pages: a change saved through one server shows in a front page that another
// browser has open on another server of the same site, without a reload, where the reader was.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { mkdtemp, rm } from 'node:fs/promises';
import os from 'node:os';
import path from 'node:path';
import { launchBrowser, control, formEl, settle, screenshot, startServer, openApp } from './lib/harness.mjs';
import { startSite, openEditor, clickButton, typeInto, selectRow, featuredData, sqlText } from './lib/site.mjs';

let site;
let other;
let otherData;
let editorBrowser;
let readerBrowser;

before(async () => {
  site = await startSite({ env: { QUORVEL_ROUTE: 'a1' } });
  // A second server of the same site, on the same database.
  otherData = await mkdtemp(path.join(os.tmpdir(), 'quorvel-data-'));
  other = await startServer('quorvel', {
    env: { QUORVEL_DB_NAME: site.db.name, QUORVEL_DATA_DIR: otherData, QUORVEL_LOCAL_EDITING: '1', QUORVEL_ROUTE: 'b2' },
  });
  editorBrowser = await launchBrowser();
  readerBrowser = await launchBrowser();
});

after(async () => {
  await editorBrowser?.close();
  await readerBrowser?.close();
  await other?.stop();
  if (otherData) await rm(otherData, { recursive: true, force: true });
  await site?.stop();
});

// Opens the front page and marks the document, so that a reload would show.
async function openFrontPage(browser, url, address = '/') {
  const page = await openApp(browser.context, url, { width: 1443, height: 900, address });
  await page.evaluate(() => { window.notReloaded = true; });
  return page;
}

const stillTheSameDocument = (page) => page.evaluate(() => window.notReloaded === true);
const storyPanelText = (page) => control(page, 'MainForm.storyFrame').textContent();

test('a story saved on one server shows in a front page open on another, with its open story still open', async () => {
  const [[storyId, title]] = await site.db.query(
    'SELECT story_id, title FROM story WHERE type_id=1 AND active=1 ORDER BY storyindex, story_id LIMIT 1');
  const changed = `${title} (updated)`;

  const reader = await openFrontPage(readerBrowser, other.url, `/story/${storyId}`);
  assert.ok((await storyPanelText(reader)).includes(title));
  await screenshot(reader, 'live-before');

  const editor = await openFrontPage(editorBrowser, site.url);
  await openEditor(editor);
  await selectRow(editor, 'EditForm.DBGrid1', title);
  await clickButton(editor, 'EditForm.SpeedButton3');
  await formEl(editor, 'NewStoryForm').waitFor();
  await typeInto(editor, 'NewStoryForm.edTitle', changed);
  await control(editor, 'NewStoryForm.sbGo').click();
  await formEl(editor, 'NewStoryForm').waitFor({ state: 'detached' });

  // The reader's open story shows the new title, and the featured section holds it.
  await reader.waitForFunction((text) => document.querySelector('[data-control="MainForm.storyFrame"]')
    ?.textContent.includes(text), changed);
  await settle(reader);
  assert.ok(await control(reader, 'MainForm.panStory').isVisible(), 'the story stays open');
  assert.equal(new URL(reader.url()).pathname, `/story/${storyId}`);
  assert.ok((await featuredData(reader)).some((story) => story.title === changed));
  assert.ok(await stillTheSameDocument(reader), 'no reload');
  await screenshot(reader, 'live-after');

  // The editor's own front page follows under the story list, which stays open.
  await editor.waitForFunction((text) => { getFTData(); return fText.some((s) => s.title === text); }, changed);
  assert.ok(await formEl(editor, 'EditForm').isVisible(), 'the editor\'s window stays open');
  assert.ok(await stillTheSameDocument(editor));
  assert.deepEqual([...reader.quorvelErrors, ...editor.quorvelErrors], []);
  await reader.close();
  await editor.close();
});

test('a breaking line changed at the database prompt reaches open front pages on both servers', async () => {
  const pages = [await openFrontPage(readerBrowser, other.url), await openFrontPage(editorBrowser, site.url)];
  await openEditor(pages[1]);
  const line = 'Harbour bridge closed after the storm';
  await site.db.query(`UPDATE setup SET breakingnews=${sqlText(line)}`);
  for (const page of pages) {
    await control(page, 'MainForm.panBreakingText').filter({ hasText: line }).waitFor();
    assert.ok(await stillTheSameDocument(page));
  }
  assert.ok(await formEl(pages[1], 'EditForm').isVisible(), 'the editor\'s window stays open');
  await screenshot(pages[0], 'live-breaking-line');
  for (const page of pages) await page.close();
});
