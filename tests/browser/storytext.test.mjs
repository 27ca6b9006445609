// Formatted story text in Chromium: the story editor's mark buttons write CommonMark around
// the selection or at the start of lines, its preview follows the typing, a plain story
// opened and saved becomes CommonMark that reads as before, and the story page shows the
// marks (desktop and phone, light and dark).
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { control, formEl, settle, screenshot } from './lib/harness.mjs';
import { siteAndBrowser, openSite, openEditor, clickButton, selectRow, sqlText } from './lib/site.mjs';

const shared = siteAndBrowser();
const memo = (page) => control(page, 'NewStoryForm.meText');
const preview = (page) => control(page, 'NewStoryForm.frmPreview');

async function openStoryEditor(page, title) {
  await openEditor(page);
  await selectRow(page, 'EditForm.DBGrid1', title);
  await clickButton(page, 'EditForm.SpeedButton3');
  await formEl(page, 'NewStoryForm').waitFor();
  await settle(page);
}

// Selects [from, to) of the memo's text, as a writer's mouse would.
async function select(page, from, to) {
  await memo(page).evaluate((area, [a, b]) => { area.focus(); area.setSelectionRange(a, b); }, [from, to]);
}

async function selection(page) {
  return memo(page).evaluate((area) => area.value.slice(area.selectionStart, area.selectionEnd));
}

async function articleOf(id) {
  const html = await (await fetch(`${shared.site.url}/story/${id}`)).text();
  return html.slice(html.indexOf('<article'), html.indexOf('</article>'));
}

test('the mark buttons write CommonMark, the preview follows, and the story is saved as CommonMark', async () => {
  const [[id, title]] = await shared.site.db.query("SELECT story_id, title FROM story WHERE story_id=3");
  const before = await articleOf(id);
  const page = await openSite(shared.browser.context, shared.site);
  try {
    await openStoryEditor(page, title);
    // The plain text comes as CommonMark that reads the same: this one needs no escapes.
    const text = await memo(page).inputValue();
    const [[plain]] = await shared.site.db.query(`SELECT text FROM story WHERE story_id=${id}`);
    assert.equal(text, plain);

    // Around a selection.
    const word = text.indexOf('council');
    await select(page, word, word + 'council'.length);
    await clickButton(page, 'NewStoryForm.btnBold');
    assert.equal((await memo(page).inputValue()).slice(word, word + 11), '**council**');
    assert.equal(await selection(page), 'council');
    // With nothing selected the sample is written and selected, to be typed over.
    const end = (await memo(page).inputValue()).length;
    await select(page, end, end);
    await page.keyboard.type('\n\n');
    await clickButton(page, 'NewStoryForm.btnSubhead');
    assert.equal(await selection(page), 'Subhead');
    await page.keyboard.type('What comes next');
    await page.keyboard.type('\n\nRead the ');
    await clickButton(page, 'NewStoryForm.btnItalic');
    await page.keyboard.type('minutes');
    await page.keyboard.press('End');
    await page.keyboard.type(' online');
    // A link around its words selects the address, to be typed over.
    const value = await memo(page).inputValue();
    await select(page, value.length - 6, value.length);
    await clickButton(page, 'NewStoryForm.btnLink');
    assert.equal(await selection(page), 'https://');
    await page.keyboard.type('https://example.org/minutes');
    // Line marks go to the start of every line the selection touches.
    await page.keyboard.press('End');
    await page.keyboard.type('\n\nfirst point\nsecond point');
    const lines = await memo(page).inputValue();
    await select(page, lines.indexOf('first point') + 3, lines.length - 2);
    await clickButton(page, 'NewStoryForm.btnList');
    await page.keyboard.press('End');
    await page.keyboard.type('\n\n');
    // Undo takes a mark back as it takes typing back.
    await clickButton(page, 'NewStoryForm.btnQuote');
    assert.ok((await memo(page).inputValue()).endsWith('\n\n> quotation'));
    await page.keyboard.press('Control+z');
    assert.ok((await memo(page).inputValue()).endsWith('- second point\n\n'), 'the quote mark is undone');
    await clickButton(page, 'NewStoryForm.btnQuote');
    await page.keyboard.type('We will build it');
    const written = await memo(page).inputValue();
    assert.ok(written.endsWith([
      '\n\n## What comes next',
      '\n\nRead the *minutes* [online](https://example.org/minutes)',
      '\n\n- first point\n- second point',
      '\n\n> We will build it',
    ].join('')), written);

    // The preview shows the text as the story page will, and follows the typing.
    await clickButton(page, 'NewStoryForm.btnTextPreview');
    assert.equal(await control(page, 'NewStoryForm.btnTextPreview').textContent(), 'Hide Preview');
    assert.equal(await control(page, 'NewStoryForm.imgFront').isVisible(), false);
    await preview(page).locator('h2', { hasText: 'What comes next' }).waitFor();
    assert.equal(await preview(page).locator('strong').first().textContent(), 'council');
    assert.equal(await preview(page).locator('a[href="https://example.org/minutes"]').textContent(), 'online');
    assert.deepEqual(await preview(page).locator('li').allTextContents(), ['first point', 'second point']);
    // Scrolled down, the preview stays there as it follows the typing.
    const pane = preview(page).locator('.reader-preview');
    await pane.evaluate((p) => { p.scrollTop = p.scrollHeight; });
    const length = (await memo(page).inputValue()).length;
    await select(page, length, length);
    await page.keyboard.type(' together');
    await preview(page).locator('blockquote', { hasText: 'We will build it together' }).waitFor();
    assert.ok(await pane.evaluate((p) => p.scrollTop) > 0, 'the preview keeps its place');
    await screenshot(page, 'storytext-editor-1443');

    await clickButton(page, 'NewStoryForm.sbGo');
    await formEl(page, 'NewStoryForm').waitFor({ state: 'detached' });
    const [[format, saved]] = await shared.site.db.query(`SELECT textformat, text FROM story WHERE story_id=${id}`);
    assert.equal(format, 'commonmark');
    assert.ok(saved.endsWith('\n\n> We will build it together'), saved);
  } finally {
    await page.close();
  }
  // What was there reads as before; the new parts are marked up.
  const after = await articleOf(id);
  const paragraphs = (html) => html.match(/<p>[^]*?<\/p>/g);
  assert.deepEqual(paragraphs(after).slice(0, 2), paragraphs(before).slice(0, 2).map(
    (p) => p.replace('council', '<strong>council</strong>')));
  assert.ok(after.includes('<h2>What comes next</h2>'));
  assert.ok(after.includes('<blockquote>\n<p>We will build it together</p>\n</blockquote>'));
});

test('on a phone the mark buttons stay side by side above the text, and the preview stacks', async () => {
  const [[title]] = await shared.site.db.query('SELECT title FROM story WHERE story_id=2');
  const page = await openSite(shared.browser.context, shared.site, { width: 390, height: 844 });
  try {
    await openStoryEditor(page, title);
    const bold = await control(page, 'NewStoryForm.btnBold').boundingBox();
    const quote = await control(page, 'NewStoryForm.btnQuote').boundingBox();
    const text = await memo(page).boundingBox();
    assert.ok(Math.abs(bold.y - quote.y) < bold.height * 2.5, 'the buttons wrap in at most a few rows');
    assert.ok(bold.y < text.y, 'the buttons come before the text');
    await clickButton(page, 'NewStoryForm.btnTextPreview');
    await preview(page).locator('p').first().waitFor();
    const shown = await preview(page).boundingBox();
    assert.ok(shown.width <= 390 && shown.y > text.y);
    const overflow = await page.evaluate(() => document.documentElement.scrollWidth - window.innerWidth);
    assert.equal(overflow, 0);
    await screenshot(page, 'storytext-editor-390');
  } finally {
    await page.close();
  }
});

test('a formatted story page on desktop and phone, light and dark', async () => {
  const text = [
    'The **harbour authority** said on *Monday* that the [new timetable](https://example.org/timetable) starts in June.',
    '## What changes',
    '- Ferries every *twenty* minutes\n- A night boat on Fridays',
    '> "We listened to the people who use the boats every day," said the harbour master.',
    '![The ferry at the quay](/images/demo2.jpg "The morning ferry leaves the quay. Photo: Harbour Authority")',
    '### Fares',
    'Fares stay as they are until <b>next year</b>; [this link](javascript:alert(1)) is only text.',
  ].join('\n\n');
  await shared.site.db.query(`UPDATE story SET text=${sqlText(text)}, textformat='commonmark' WHERE story_id=4`);
  for (const dark of [false, true]) {
    for (const width of [1443, 390]) {
      const page = await shared.browser.context.newPage();
      await page.setViewportSize({ width, height: 900 });
      await page.emulateMedia({ colorScheme: dark ? 'dark' : 'light' });
      await page.goto(`${shared.site.url}/story/4`);
      const panel = control(page, 'MainForm.storyFrame');
      await panel.locator('article figure').waitFor();
      await settle(page);
      assert.equal(await panel.locator('article h2').textContent(), 'What changes');
      assert.equal(await panel.locator('article figcaption').textContent(),
        'The morning ferry leaves the quay. Photo: Harbour Authority');
      assert.equal(await panel.locator('article a[href^="javascript"]').count(), 0);
      assert.equal(await panel.locator('article b').count(), 0);
      const overflow = await page.evaluate(() => document.documentElement.scrollWidth - window.innerWidth);
      assert.equal(overflow, 0);
      await panel.locator('article blockquote').evaluate((e) => e.scrollIntoView({ block: 'start' }));
      await screenshot(page, `storytext-page-${dark ? 'dark' : 'light'}-${width}`);
      await page.close();
    }
  }
});
