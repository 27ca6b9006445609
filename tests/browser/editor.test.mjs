// Content editing on the real site (build/quorvel on the demo database) in Chromium: the
// content editor window opened from the front page, its story list, and stories created,
// changed and deleted through the story editor.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import {
  launchBrowser, control, formEl, settle, screenshot, startServer, openApp, freePort,
} from './lib/harness.mjs';
import {
  startSite, openSite, openEditor, gridRows, clickButton, typeInto, choose, setChecked, selectRow,
  takeMessage, featuredData, sqlText,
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

async function openFront() {
  return openSite(browser.context, site, { width: 1443, height: 900 });
}

async function storyRows(where) {
  return site.db.query(`SELECT story_id, type_id, storyindex, active, author_id, contributor_id, title, shorttext,
    text, tags, frontimg_url, thumbimg_url, storyimg_url, origimg_url, updated IS NULL FROM story WHERE ${where}`);
}

async function openNewStory(page) {
  await clickButton(page, 'EditForm.SpeedButton1');
  await formEl(page, 'NewStoryForm').waitFor();
  await settle(page);
}

async function closeWindow(page, form, buttonId) {
  await control(page, buttonId).click();
  await formEl(page, form).waitFor({ state: 'detached' });
  await settle(page);
}

// What the story editor shows.
async function storyEditorState(page) {
  const form = formEl(page, 'NewStoryForm');
  return {
    caption: await form.locator('.q-window-caption').textContent(),
    go: await control(page, 'NewStoryForm.sbGo').textContent(),
    title: await control(page, 'NewStoryForm.edTitle').inputValue(),
    short: await control(page, 'NewStoryForm.meShort').inputValue(),
    text: await control(page, 'NewStoryForm.meText').inputValue(),
    tags: await control(page, 'NewStoryForm.edTags').inputValue(),
    active: await control(page, 'NewStoryForm.sbActive').locator('input').isChecked(),
    position: await control(page, 'NewStoryForm.cbIndex').evaluate((s) => (s.selectedIndex < 0 ? null : s.value)),
    author: await control(page, 'NewStoryForm.ComboBox1').evaluate((s) => (s.selectedIndex < 0 ? null : s.value)),
    front: await control(page, 'NewStoryForm.lblFront').textContent(),
  };
}

test('the left side column opens the story list: every story, inactive ones first, then by position', async () => {
  const page = await openFront();
  try {
    await openEditor(page);
    const win = formEl(page, 'EditForm');
    assert.equal(await win.locator('.q-window-caption').textContent(), 'Edit Content');
    assert.deepEqual(await control(page, 'EditForm.PageControl1').locator('.q-tab').allTextContents(), [
      '  Featured  ', '  Ticker  ', '  Top  Section  ', 'Middle Section ', '  Bottom Section  ', ' Stories ',
      '  Main Menu  ', '  CMS Setup  ',
      // The administrators' tabs (local editing signs in as the demo's administrator).
      '  Newsroom  ', '  Accounts  ', '  Authors and Story Types  ', '  Audit  ',
    ]);
    assert.deepEqual(await control(page, 'EditForm.DBGrid1').locator('thead th').allTextContents(),
      ['', 'Title', 'Type', 'State', 'Author', 'Updated']);

    const rows = await gridRows(page);
    // Story 5's author has no row: it is listed with an empty author, like all others.
    assert.equal(rows.length, 8);
    assert.deepEqual(rows.filter((r) => r.Title.startsWith('Hill trail')).map((r) => r.Author), ['']);
    // Dates are shown in the browser's own format; a story never changed shows when it was made.
    const created = await page.evaluate(() => new Date(2024, 3, 28, 14, 0, 0).toLocaleString());
    assert.deepEqual(rows[0], {
      Title: 'Draft: Summer festival programme', Type: 'Featured', State: 'Draft', Author: 'Tobias Aldridge',
      Updated: created,
    });
    const stored = await site.db.query('SELECT title FROM story ORDER BY active, storyindex, story_id');
    assert.deepEqual(rows.map((r) => r.Title), stored.map(([title]) => title));
    assert.equal(rows.find((r) => r.Title.startsWith('Market square')).Author, 'Newsdesk');
    await screenshot(page, 'editor-window');
    assert.deepEqual(page.quorvelErrors, []);
  } finally {
    await page.close();
  }
});

test('the story list sorts by any column\'s title, either way, and finds titles by what they contain', async () => {
  const page = await openFront();
  try {
    await openEditor(page);
    const titles = () => control(page, 'EditForm.DBGrid1').locator('thead th');
    const column = async (name) => (await gridRows(page)).map((r) => r[name]);
    const collator = new Intl.Collator('en', { sensitivity: 'base' });
    for (const name of ['Title', 'Type', 'State', 'Author']) {
      for (const way of ['ascending', 'descending']) {
        await titles().filter({ hasText: name }).click();
        await settle(page);
        assert.equal(await titles().filter({ hasText: name }).getAttribute('aria-sort'), way, name);
        const seen = await column(name);
        const sorted = [...seen].sort((a, b) => (way === 'ascending' ? 1 : -1) * collator.compare(a, b));
        assert.deepEqual(seen, sorted, `${name} ${way}`);
      }
    }
    // The keyboard sorts too: Enter on a focused title.
    await titles().filter({ hasText: 'Updated' }).focus();
    await page.keyboard.press('Enter');
    await settle(page);
    const changed = await site.db.query('SELECT title FROM story ORDER BY coalesce(updated, created), active, storyindex, story_id');
    assert.deepEqual((await column('Title')).slice(0, 1), [changed[0][0]]);

    // Search: a title's part, any case; % and _ are only themselves; nothing found is an empty list.
    const cases = [
      { text: 'harbour', titles: ['Harbour bridge reopens after two years of repairs'] },
      { text: 'REOPENS', count: 2 },
      { text: '%', count: 0 },
      { text: '_', count: 0 },
      { text: '', count: 8 },
    ];
    for (const c of cases) {
      await typeInto(page, 'EditForm.edSearch', c.text);
      await clickButton(page, 'EditForm.btnSearch');
      const found = await column('Title');
      if (c.titles) assert.deepEqual(found, c.titles, c.text);
      else assert.equal(found.length, c.count, `"${c.text}": ${found.join(' | ')}`);
    }
    await screenshot(page, 'editor-story-list-sorted');
    assert.deepEqual(page.quorvelErrors, []);
  } finally {
    await page.close();
  }
});

test('a story is created, changed and deleted through the story editor', async () => {
  const page = await openFront();
  const title = 'Lighthouse keeper retires after forty years';
  const changed = 'Lighthouse keeper hands over the lamp';
  try {
    await openEditor(page);
    await openNewStory(page);
    assert.deepEqual(await storyEditorState(page), {
      caption: 'Create New Story', go: 'Create Story', title: '', short: '', text: '', tags: '',
      active: true, position: '1', author: null, front: 'Front Image:',
    });
    assert.deepEqual(await control(page, 'NewStoryForm.ComboBox1').locator('option').allTextContents(),
      ['Maren Holt', 'Newsdesk', 'Priya Natarajan', 'Tobias Aldridge']);

    await typeInto(page, 'NewStoryForm.edTitle', title);
    await typeInto(page, 'NewStoryForm.meShort', 'Ansgar Moe climbed the 132 steps for the last time.');
    await typeInto(page, 'NewStoryForm.meText', 'After forty years at Skerry Point,\nthe keeper hands over the keys.');
    await typeInto(page, 'NewStoryForm.edTags', 'harbour, people');
    await choose(page, 'NewStoryForm.cbIndex', '3');
    await screenshot(page, 'editor-story-editor');
    await closeWindow(page, 'NewStoryForm', 'NewStoryForm.sbGo');

    // The list is re-read while the content editor stays open.
    const created = (await gridRows(page)).filter((r) => r.Title === title);
    assert.equal(created.length, 1);
    assert.equal(created[0].Type, 'Featured');
    assert.equal(created[0].State, 'Published');
    assert.equal(created[0].Author, 'Maren Holt');
    const [row] = await storyRows(`title = '${title}'`);
    const storyId = row[0];
    assert.deepEqual(row.slice(1), ['1', '3', '1', '1', '1', title,
      'Ansgar Moe climbed the 132 steps for the last time.',
      'After forty years at Skerry Point,\nthe keeper hands over the keys.', 'harbour, people',
      '/images/', '/images/', '/images/', '/images/', '1']);

    // Edit: the editor shows the stored story; the changes are written to the same row.
    await selectRow(page, 'EditForm.DBGrid1', title);
    await clickButton(page, 'EditForm.SpeedButton3');
    await formEl(page, 'NewStoryForm').waitFor();
    assert.deepEqual(await storyEditorState(page), {
      caption: 'Edit Story', go: 'Save Story', title,
      short: 'Ansgar Moe climbed the 132 steps for the last time.',
      text: 'After forty years at Skerry Point,\nthe keeper hands over the keys.', tags: 'harbour, people',
      active: true, position: '3', author: 'Maren Holt', front: 'Front image: /images/',
    });
    await typeInto(page, 'NewStoryForm.edTitle', changed);
    await setChecked(page, 'NewStoryForm.sbActive', false);
    await choose(page, 'NewStoryForm.cbIndex', '5');
    await choose(page, 'NewStoryForm.ComboBox1', 'Priya Natarajan');
    await screenshot(page, 'editor-story-editor-edit');
    await closeWindow(page, 'NewStoryForm', 'NewStoryForm.sbGo');

    const [saved] = await storyRows(`story_id = ${storyId}`);
    assert.deepEqual([saved[2], saved[3], saved[4], saved[6], saved[14]], ['5', '0', '3', changed, '0']);
    assert.equal((await storyRows(`title = '${title}'`)).length, 0);
    const rows = await gridRows(page);
    assert.ok(!rows.some((r) => r.Title === title));
    // Now inactive, it is listed with the inactive stories at the top.
    const at = rows.findIndex((r) => r.Title === changed);
    assert.ok(at >= 0 && at < 2, `changed story listed at ${at}`);
    assert.equal(rows[at].State, 'Draft');
    assert.equal(rows[at].Author, 'Priya Natarajan');
    assert.notEqual(rows[at].Updated, '');
    // The chosen author is shown again.
    await selectRow(page, 'EditForm.DBGrid1', changed);
    await clickButton(page, 'EditForm.SpeedButton3');
    assert.equal((await storyEditorState(page)).author, 'Priya Natarajan');
    await closeWindow(page, 'NewStoryForm', 'NewStoryForm.SpeedButton2');

    // Delete asks first, naming the story; Cancel keeps it, Delete deletes it.
    const question = page.locator('.q-confirm');
    for (const [button, kept] of [['Cancel', true], ['Delete', false]]) {
      await selectRow(page, 'EditForm.DBGrid1', changed);
      await clickButton(page, 'EditForm.SpeedButton4');
      assert.equal(await question.locator('.q-msgbox-text').textContent(), `Delete \u201c${changed}\u201d?`);
      assert.deepEqual(await question.getByRole('button').allTextContents(), ['Delete', 'Cancel']);
      if (kept) await screenshot(page, 'editor-delete-question');
      await question.getByRole('button', { name: button }).click();
      await question.waitFor({ state: 'detached' });
      await settle(page);
      assert.equal((await gridRows(page)).some((r) => r.Title === changed), kept, button);
      // Delete moves it to the trash.
      assert.equal((await storyRows(`story_id = ${storyId} and trashed_at is null`)).length, kept ? 1 : 0, button);
    }
    assert.equal((await gridRows(page)).length, 8);
    assert.deepEqual(page.quorvelErrors, []);
  } finally {
    await page.close();
  }
});

test('Edit Story shows the stored story with its front image; Cancel writes nothing', async () => {
  const page = await openFront();
  try {
    await openEditor(page);
    const [[updatedBefore]] = await site.db.query('SELECT updated FROM story WHERE story_id = 1');
    await selectRow(page, 'EditForm.DBGrid1', 'Harbour bridge reopens');
    await clickButton(page, 'EditForm.SpeedButton3');
    await formEl(page, 'NewStoryForm').waitFor();
    const state = await storyEditorState(page);
    assert.equal(state.go, 'Save Story');
    assert.equal(state.title, 'Harbour bridge reopens after two years of repairs');
    assert.equal(state.tags, 'bridge, traffic, harbour, city works');
    assert.ok(state.text.includes('\n\nEngineers replaced all 214 deck panels'));
    assert.equal(state.front, 'Front image: /images/demo1_480x270.jpg');
    const picture = control(page, 'NewStoryForm.imgFront').locator('img');
    assert.match(await picture.getAttribute('src'), /^data:image\/jpeg;base64,./);
    assert.deepEqual(await picture.evaluate((img) => [img.naturalWidth, img.naturalHeight]), [480, 270]);
    await screenshot(page, 'editor-story-editor-stored');

    await typeInto(page, 'NewStoryForm.edTitle', 'Changed and cancelled');
    await closeWindow(page, 'NewStoryForm', 'NewStoryForm.SpeedButton2');
    assert.deepEqual(await site.db.query('SELECT title, updated FROM story WHERE story_id = 1'),
      [['Harbour bridge reopens after two years of repairs', updatedBefore]]);
    assert.deepEqual(page.quorvelErrors, []);
  } finally {
    await page.close();
  }
});

test('the story editor refuses a story without title or text, and Cancel writes nothing', async () => {
  const page = await openFront();
  try {
    await openEditor(page);
    const [[before]] = await site.db.query('SELECT count(*) FROM story');
    const listBefore = await gridRows(page);
    await openNewStory(page);
    const cases = [
      { title: '', text: '', message: 'Please fill in title.' },
      { title: '   ', text: 'Some text', message: 'Please fill in title.' },
      { title: 'A title', text: '', message: 'Please fill in some text.' },
      { title: 'A title', text: ' \n\t ', message: 'Please fill in some text.' },
    ];
    for (const c of cases) {
      await typeInto(page, 'NewStoryForm.edTitle', c.title);
      await typeInto(page, 'NewStoryForm.meText', c.text);
      await clickButton(page, 'NewStoryForm.sbGo');
      await takeMessage(page, c.message);
      // The window stays open with the input as it was.
      assert.equal(await control(page, 'NewStoryForm.edTitle').inputValue(), c.title);
      assert.equal(await control(page, 'NewStoryForm.meText').inputValue(), c.text);
    }
    await screenshot(page, 'editor-story-editor-refused');
    assert.equal((await site.db.query('SELECT count(*) FROM story'))[0][0], before);

    await typeInto(page, 'NewStoryForm.meText', 'Text that is never saved');
    await closeWindow(page, 'NewStoryForm', 'NewStoryForm.SpeedButton2');
    assert.equal((await site.db.query('SELECT count(*) FROM story'))[0][0], before);
    assert.deepEqual(await gridRows(page), listBefore);
    assert.deepEqual(page.quorvelErrors, []);
  } finally {
    await page.close();
  }
});

test('Close rebuilds the featured section at once; after the window\'s own close control the page catches up by itself', async () => {
  const page = await openFront();
  const title = 'Ferry timetable grows for the summer';
  try {
    await openEditor(page);
    await openNewStory(page);
    await typeInto(page, 'NewStoryForm.edTitle', title);
    await typeInto(page, 'NewStoryForm.meText', 'Two more crossings a day from June.');
    await choose(page, 'NewStoryForm.cbIndex', '2');
    await closeWindow(page, 'NewStoryForm', 'NewStoryForm.sbGo');

    // The close control (×): the window goes. The open page shows the saved story by itself
    // all the same, as every open front page does (its live stream).
    await formEl(page, 'EditForm').locator('.q-window-close').click();
    await formEl(page, 'EditForm').waitFor({ state: 'detached' });
    await page.waitForFunction((t) => { getFTData(); return fText.some((s) => s.title === t); }, title);
    await settle(page);

    // A fresh window lists the story; its Close button brings it to the front page.
    await openEditor(page);
    assert.ok((await gridRows(page)).some((r) => r.Title === title));
    await closeWindow(page, 'EditForm', 'EditForm.SpeedButton2');
    const featured = await featuredData(page);
    const mine = featured.filter((s) => s.title === title);
    assert.equal(mine.length, 1);
    assert.equal(mine[0].id, 2);
    assert.equal(mine[0].imgsrc, '/images/');
    // Stories come in position order.
    assert.deepEqual(featured.map((s) => s.id), [...featured.map((s) => s.id)].sort((a, b) => a - b));
    assert.equal(featured.length, 6);
    assert.deepEqual(page.quorvelErrors, []);
  } finally {
    await page.close();
    await site.db.query(`DELETE FROM story WHERE title = '${title}'`);
  }
});

test('texts longer than their columns cannot be typed, and each field shows what is left', async () => {
  const page = await openFront();
  try {
    await openEditor(page);
    await openNewStory(page);
    const cases = [['NewStoryForm.edTitle', 140], ['NewStoryForm.meShort', 250], ['NewStoryForm.edTags', 500]];
    for (const [id, most] of cases) {
      const field = control(page, id);
      const left = page.locator(`[id="q-count-${id}"]`);
      assert.equal(await left.textContent(), String(most), id);
      await field.fill('x'.repeat(most - 3));
      assert.equal(await left.textContent(), '3', id);
      await field.pressSequentially('abcdef');
      assert.equal(await field.inputValue(), `${'x'.repeat(most - 3)}abc`, id);
      assert.equal(await left.textContent(), '0', id);
    }
    await screenshot(page, 'editor-story-editor-full');
    await typeInto(page, 'NewStoryForm.meText', 'Long fields');
    await closeWindow(page, 'NewStoryForm', 'NewStoryForm.sbGo');
    const [row] = await site.db.query(`SELECT char_length(title), char_length(shorttext), char_length(tags) FROM story
      WHERE text = 'Long fields'`);
    assert.deepEqual(row, ['140', '250', '500']);
    assert.deepEqual(page.quorvelErrors, []);
  } finally {
    await page.close();
    await site.db.query(`DELETE FROM story WHERE text = 'Long fields'`);
  }
});

test('the editor windows work from the keyboard and name their fields for screen readers', async () => {
  const page = await openFront();
  const active = () => page.evaluate(() => document.activeElement && document.activeElement.closest('[data-control]')?.dataset.control);
  try {
    await openEditor(page);
    // The list's search field has the focus first; then its button, the state to show, the
    // trash and the list.
    assert.equal(await active(), 'EditForm.edSearch');
    for (const next of ['EditForm.btnSearch', 'EditForm.cbStateFilter', 'EditForm.btnTrash', 'EditForm.DBGrid1']) {
      await page.keyboard.press('Tab');
      assert.equal(await active(), next);
    }
    const rows = await gridRows(page);
    for (const key of ['Home', 'ArrowDown', 'ArrowDown', 'ArrowDown', 'ArrowUp']) await page.keyboard.press(key);
    await settle(page);
    const current = control(page, 'EditForm.DBGrid1').locator('tbody tr.q-grid-current');
    assert.equal(await current.getAttribute('data-row'), '2');
    // The server follows the row: Edit Story opens that story.
    await clickButton(page, 'EditForm.SpeedButton3');
    await formEl(page, 'NewStoryForm').waitFor();
    await settle(page);
    assert.equal(await control(page, 'NewStoryForm.edTitle').inputValue(), rows[2].Title);
    assert.equal(await active(), 'NewStoryForm.edTitle');

    assert.equal(await page.getByRole('dialog', { name: 'Edit Story' }).count(), 1);
    const labelled = [['Title:', 'edTitle'], ['Short:', 'meShort'], ['Text:', 'meText'], ['Tags:', 'edTags'],
      ['Position:', 'cbIndex'], ['Author:', 'ComboBox1']];
    for (const [caption, name] of labelled) {
      assert.equal(await page.getByLabel(caption, { exact: true }).getAttribute('data-control'), `NewStoryForm.${name}`, caption);
    }
    assert.equal(await page.getByRole('combobox', { name: 'Author:' }).count(), 1);

    // Esc closes a window as its close control does: nothing is saved.
    const [[titleBefore]] = await site.db.query(`SELECT title FROM story WHERE title = ${sqlText(rows[2].Title)}`);
    await typeInto(page, 'NewStoryForm.edTitle', 'Closed with Esc');
    await page.keyboard.press('Escape');
    await formEl(page, 'NewStoryForm').waitFor({ state: 'detached' });
    await settle(page);
    assert.deepEqual(await site.db.query(`SELECT title FROM story WHERE title = ${sqlText(titleBefore)}`), [[titleBefore]]);
    assert.equal(await page.getByRole('dialog', { name: 'Edit Content' }).count(), 1);
    await page.keyboard.press('Escape');
    await formEl(page, 'EditForm').waitFor({ state: 'detached' });
    assert.deepEqual(page.quorvelErrors, []);
  } finally {
    await page.close();
  }
});

test('on a 390 pixel phone the story editor scrolls within the browser and every button is reached', async () => {
  const page = await openFront();
  try {
    await openEditor(page);
    await page.setViewportSize({ width: 390, height: 844 });
    await settle(page);
    await openNewStory(page);
    const win = formEl(page, 'NewStoryForm');
    const frame = await win.boundingBox();
    assert.ok(frame.x >= 0 && frame.y >= 0 && frame.x + frame.width <= 390 && frame.y + frame.height <= 844,
      JSON.stringify(frame));
    await screenshot(page, 'editor-story-editor-390');
    for (const id of ['NewStoryForm.edTags', 'NewStoryForm.SpeedButton3', 'NewStoryForm.SpeedButton5',
      'NewStoryForm.sbGo', 'NewStoryForm.SpeedButton2']) {
      const target = control(page, id);
      await target.scrollIntoViewIfNeeded();
      const b = await target.boundingBox();
      const hit = await page.evaluate(({ x, y }) => document.elementFromPoint(x, y)?.closest('[data-control]')?.dataset.control,
        { x: b.x + b.width / 2, y: b.y + b.height / 2 });
      assert.equal(hit, id);
    }
    await screenshot(page, 'editor-story-editor-390-scrolled');
    await closeWindow(page, 'NewStoryForm', 'NewStoryForm.SpeedButton2');
    assert.deepEqual(page.quorvelErrors, []);
  } finally {
    await page.close();
  }
});

test('text typed before a server restart is offered back in that browser only, and a save clears it', async () => {
  const port = await freePort();
  const env = { QUORVEL_DB_NAME: site.db.name, QUORVEL_OPEN_BROWSER: '0', QUORVEL_LOCAL_EDITING: '1' };
  let server = await startServer('quorvel', { env, port });
  const other = await launchBrowser();
  const title = '<img src=x onerror="window.drafted=1">Quay lights';
  const text = 'Typed before the restart.\nAnd this after.';
  let page;
  try {
    page = await openApp(browser.context, server.url, { width: 1443, height: 900 });
    await openEditor(page);
    await openNewStory(page);
    // Typing goes out after a pause: the test waits until it has, so that no change is still
    // on its way when the server stops.
    const typingSent = page.waitForRequest((r) => r.url().includes('/api/event') &&
      (r.postData() || '').includes('Typed before the restart.'));
    await typeInto(page, 'NewStoryForm.edTitle', title);
    await typeInto(page, 'NewStoryForm.meText', 'Typed before the restart.');
    await typingSent;
    await settle(page);
    await server.stop();
    server = await startServer('quorvel', { env, port });
    // The lost session ends the page once the user's typing goes out. The text arrives as one
    // input event, at the end of the field: keystrokes that a loaded machine spreads out would
    // race the page's end.
    const memo = control(page, 'NewStoryForm.meText');
    await memo.evaluate((el) => { el.focus(); el.setSelectionRange(el.value.length, el.value.length); });
    await page.keyboard.insertText('\nAnd this after.');
    await formEl(page, 'NewStoryForm').waitFor({ state: 'detached', timeout: 15000 });

    // Another browser has no draft to offer.
    const elsewhere = await openApp(other.context, server.url, { width: 1443, height: 900 });
    await openEditor(elsewhere);
    await openNewStory(elsewhere);
    assert.equal(await elsewhere.locator('.q-confirm').count(), 0);
    await elsewhere.close();

    await page.reload();
    await page.waitForSelector('.q-page[data-form]');
    await settle(page);
    await openEditor(page);
    await openNewStory(page);
    const question = page.locator('.q-confirm');
    assert.equal(await question.locator('.q-msgbox-text').textContent(), 'Restore unsaved text?');
    await screenshot(page, 'editor-restore-question');
    await question.getByRole('button', { name: 'OK' }).click();
    await question.waitFor({ state: 'detached' });
    assert.equal(await control(page, 'NewStoryForm.edTitle').inputValue(), title);
    assert.equal(await control(page, 'NewStoryForm.meText').inputValue(), text);
    assert.equal(await page.evaluate(() => window.drafted), undefined);
    await closeWindow(page, 'NewStoryForm', 'NewStoryForm.sbGo');
    assert.deepEqual(await site.db.query(`SELECT text FROM story WHERE title = ${sqlText(title)}`), [[text]]);
    // No draft is left (the page keeps the names of its page scripts beside them).
    assert.deepEqual(await page.evaluate(() => Object.keys(localStorage).filter((k) => k.startsWith('quorvel-draft:'))), []);
    await openNewStory(page);
    assert.equal(await page.locator('.q-confirm').count(), 0);
    await closeWindow(page, 'NewStoryForm', 'NewStoryForm.SpeedButton2');
  } finally {
    await page?.close();
    await other.close();
    await server.stop();
    await site.db.query(`DELETE FROM story WHERE title = ${sqlText(title)}`);
  }
});
