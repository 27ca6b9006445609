// A story's states in the browser, on the real site (build/quorvel on the demo database): the
// story editor shows and changes the state, the story list shows and filters by it, Preview
// gives a link that opens the story for somebody without an account, Delete moves a story to
// the Trash window, which restores it; and the servers themselves publish a scheduled story at
// its time, once, with two of them on one database.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { mkdtemp, rm } from 'node:fs/promises';
import os from 'node:os';
import path from 'node:path';
import { launchBrowser, control, formEl, settle, screenshot, startServer, openApp } from './lib/harness.mjs';
import {
  startSite, openSite, openEditor, gridRows, clickButton, typeInto, choose, setChecked, selectRow, sqlText,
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

async function closeWindow(page, form, buttonId) {
  await control(page, buttonId).click();
  await formEl(page, form).waitFor({ state: 'detached' });
  await settle(page);
}

async function openStory(page, title) {
  await selectRow(page, 'EditForm.DBGrid1', title);
  await clickButton(page, 'EditForm.SpeedButton3');
  await formEl(page, 'NewStoryForm').waitFor();
  await settle(page);
}

const rowOf = async (page, title) => (await gridRows(page)).find((r) => r.Title === title);

test('the story editor shows and changes the state; the list filters by it; Preview and the Trash', async () => {
  const page = await openSite(browser.context, site);
  const title = 'Tide tables for the harbour festival';
  try {
    await openEditor(page);

    // A new story saved without Active is a draft.
    await clickButton(page, 'EditForm.SpeedButton1');
    await formEl(page, 'NewStoryForm').waitFor();
    await settle(page);
    assert.equal(await control(page, 'NewStoryForm.lblState').textContent(), 'State: Draft');
    assert.equal(await control(page, 'NewStoryForm.btnPreview').isVisible(), false, 'nothing to preview before a save');
    await typeInto(page, 'NewStoryForm.edTitle', title);
    await typeInto(page, 'NewStoryForm.meText', 'High water at six.');
    await setChecked(page, 'NewStoryForm.sbActive', false);
    await closeWindow(page, 'NewStoryForm', 'NewStoryForm.sbGo');
    assert.equal((await rowOf(page, title)).State, 'Draft');

    // A time typed schedules it.
    const [[ahead]] = await site.db.query("SELECT date_format(now() + interval 2 day, '%Y-%m-%d %H:%i')");
    await openStory(page, title);
    await typeInto(page, 'NewStoryForm.edPublishAt', ahead);
    await closeWindow(page, 'NewStoryForm', 'NewStoryForm.sbGo');
    assert.equal((await rowOf(page, title)).State, 'Scheduled');
    await openStory(page, title);
    assert.equal(await control(page, 'NewStoryForm.lblState').textContent(), `State: Scheduled, to be published at ${ahead}`);
    assert.equal(await control(page, 'NewStoryForm.edPublishAt').inputValue(), ahead);
    await screenshot(page, 'states-story-editor-scheduled');

    // Preview: a link for somebody without an account, marked as a preview and kept by nobody.
    await clickButton(page, 'NewStoryForm.btnPreview');
    await formEl(page, 'PreviewForm').waitFor();
    await settle(page);
    const link = await control(page, 'PreviewForm.edLink').inputValue();
    assert.match(link, /\/story\/\d+\?preview=\d+-[0-9a-f]{64}$/);
    await screenshot(page, 'states-preview-window');
    await closeWindow(page, 'PreviewForm', 'PreviewForm.btnClose');
    await closeWindow(page, 'NewStoryForm', 'NewStoryForm.SpeedButton2');
    const address = new URL(link.slice(link.indexOf('/story/')), site.url).href;
    // A page of its own, with no session: the link is all it has.
    const reader = await browser.context.newPage();
    try {
      const answer = await reader.goto(address);
      assert.equal(answer.status(), 200);
      assert.equal(answer.headers()['cache-control'], 'private, no-store');
      assert.match(await reader.locator('.reader-preview').textContent(), /^Preview – readers cannot see this story/);
      assert.equal(await reader.locator('h1').first().textContent(), title);
      await screenshot(reader, 'states-preview-page');
      // Without the link, readers find nothing there.
      assert.equal((await reader.goto(new URL(new URL(address).pathname, site.url).href)).status(), 404);
    } finally {
      await reader.close();
    }

    // At its own address a signed-in editor (here the desktop's local editing) reads it as a preview.
    const own = await openApp(browser.context, site.url, { width: 1443, height: 900, address: new URL(address).pathname });
    try {
      const notice = own.locator('.reader-panel .reader-preview');
      await notice.waitFor();
      assert.match(await notice.textContent(), /^Preview – readers cannot see this story/);
      await screenshot(own, 'states-preview-in-the-site');
    } finally {
      await own.close();
    }

    // The list limited to one state.
    await choose(page, 'EditForm.cbStateFilter', 'Scheduled');
    await clickButton(page, 'EditForm.btnSearch');
    const scheduled = await gridRows(page);
    assert.deepEqual(scheduled.map((r) => r.Title), [title]);
    await screenshot(page, 'states-list-scheduled');
    await choose(page, 'EditForm.cbStateFilter', 'Draft');
    await clickButton(page, 'EditForm.btnSearch');
    const drafts = await gridRows(page);
    assert.ok(drafts.length > 0 && drafts.every((r) => r.State === 'Draft'), JSON.stringify(drafts));
    await choose(page, 'EditForm.cbStateFilter', 'All');
    await clickButton(page, 'EditForm.btnSearch');

    // Delete moves it to the trash, which names who deleted it; Restore brings it back as a draft.
    await selectRow(page, 'EditForm.DBGrid1', title);
    await clickButton(page, 'EditForm.SpeedButton4');
    const question = page.locator('.q-confirm');
    await question.getByRole('button', { name: 'Delete' }).click();
    await question.waitFor({ state: 'detached' });
    await settle(page);
    assert.equal(await rowOf(page, title), undefined);
    assert.equal((await fetch(address)).status, 404, 'no preview of a story in the trash');
    await clickButton(page, 'EditForm.btnTrash');
    await formEl(page, 'TrashForm').waitFor();
    await settle(page);
    const trashGrid = control(page, 'TrashForm.grid');
    assert.deepEqual(await trashGrid.locator('thead th').allTextContents(), ['', 'Title', 'Author', 'Deleted by', 'Deleted']);
    const trashed = await trashGrid.locator('tbody tr').first().locator('td').allTextContents();
    assert.equal(trashed[1], title);
    assert.equal(trashed[3], 'Demo administrator');
    await screenshot(page, 'states-trash-window');
    await selectRow(page, 'TrashForm.grid', title);
    await clickButton(page, 'TrashForm.btnRestore');
    assert.equal(await trashGrid.locator('tbody tr', { hasText: title }).count(), 0);
    await closeWindow(page, 'TrashForm', 'TrashForm.btnClose');
    assert.equal((await rowOf(page, title)).State, 'Draft');
    assert.deepEqual(page.quorvelErrors, []);
  } finally {
    await page.close();
  }
});

test('a scheduled story goes out at its time with nobody present, once, with two servers on one database', async () => {
  // A second server of the site on the same database.
  const data = await mkdtemp(path.join(os.tmpdir(), 'quorvel-data-'));
  const second = await startServer('quorvel', {
    env: { QUORVEL_DB_NAME: site.db.name, QUORVEL_DATA_DIR: data, QUORVEL_OPEN_BROWSER: '0' },
  });
  try {
    const titles = ['Timed one', 'Timed two', 'Timed three'];
    for (const title of titles) {
      await site.db.query(`INSERT INTO story (story_id, type_id, storyindex, active, created, author_id, contributor_id,
        title, shorttext, text, tags, frontimg_url, thumbimg_url, storyimg_url, origimg_url, version)
        VALUES (0, 2, 1, 0, now(), 1, 1, ${sqlText(title)}, '', 'Out on time.', '', '', '', '', '', 1)`);
    }
    await site.db.query("UPDATE story SET publish_at = now() + interval 2 second WHERE title LIKE 'Timed %'");
    const published = async () => Number((await site.db.query(
      "SELECT count(*) FROM story WHERE title LIKE 'Timed %' AND active = 1 AND publish_at IS NULL"))[0][0]);
    // The servers' own rounds publish them; the test waits for that, however long it takes.
    while (await published() < titles.length) await new Promise((r) => setTimeout(r, 200));
    const audit = await site.db.query(`SELECT a.story_id, count(*) FROM audit a JOIN story s ON s.story_id = a.story_id
      WHERE s.title LIKE 'Timed %' AND a.action = 'story published' AND a.accountname = 'server' GROUP BY a.story_id`);
    assert.equal(audit.length, titles.length);
    assert.ok(audit.every(([, count]) => Number(count) === 1), JSON.stringify(audit));
    // Both servers show them to readers.
    const [[id]] = await site.db.query("SELECT max(story_id) FROM story WHERE title LIKE 'Timed %'");
    for (const url of [site.url, second.url]) {
      let status = 0;
      while (status !== 200) {
        status = (await fetch(`${url}/story/${id}`)).status;
        if (status !== 200) await new Promise((r) => setTimeout(r, 200));
      }
    }
  } finally {
    await second.stop();
    await rm(data, { recursive: true, force: true });
  }
});
