// The story as readers get it in Chromium at 1443 and 390 pixels: ways to share it, three
// related stories, no picture element when it has none, the article alone when printed, and
// dark mode.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { settle, screenshot } from './lib/harness.mjs';
import { siteAndBrowser } from './lib/site.mjs';

const shared = siteAndBrowser();

async function open(path, { width = 1443, dark = false } = {}) {
  const page = await shared.browser.context.newPage();
  await page.setViewportSize({ width, height: 900 });
  await page.emulateMedia({ colorScheme: dark ? 'dark' : 'light' });
  page.quorvelErrors = [];
  page.on('pageerror', (err) => page.quorvelErrors.push(err));
  await page.goto(`${shared.site.url}${path}`);
  await page.waitForSelector('[data-control="MainForm.storyFrame"] article');
  await settle(page);
  return page;
}

const panel = (page) => page.locator('[data-control="MainForm.storyFrame"]');

test('a story is shared by mail or its copied link, and ends with related stories', async () => {
  await shared.browser.context.grantPermissions(['clipboard-read', 'clipboard-write'], { origin: shared.site.url });
  const base = (await shared.site.db.query('SELECT baseurl FROM setup'))[0][0].replace(/\/$/, '');
  for (const width of [1443, 390]) {
    const page = await open('/story/3', { width });
    const share = panel(page).getByRole('group', { name: 'Share this story' });
    assert.match(await share.getByRole('link', { name: 'Mail' }).getAttribute('href'),
      /^mailto:\?subject=Council%20approves.*&body=http%3A%2F%2F/);
    await share.getByRole('button', { name: 'Copy link' }).click();
    await page.waitForFunction(() => document.querySelector('.reader-share-copy').textContent !== 'Copy link');
    assert.equal(await page.evaluate(() => navigator.clipboard.readText()), `${base}/story/3`);
    const related = await panel(page).locator('.reader-related a').evaluateAll((as) => as.map((a) => a.getAttribute('href')));
    assert.equal(related.length, 3);
    assert.ok(!related.includes('/story/3'));
    const overflow = await page.evaluate(() => document.documentElement.scrollWidth - window.innerWidth);
    assert.equal(overflow, 0);
    await screenshot(page, `storypage-${width}`);
    assert.deepEqual(page.quorvelErrors.map(String), []);
    await page.close();
  }
});

test('a story without a picture has no picture element', async () => {
  await shared.site.db.query("UPDATE story SET frontimg_url='/images/', storyimg_url='/images/' WHERE story_id=7");
  const page = await open('/story/7');
  assert.equal(await panel(page).locator('img').count(), 0);
  const html = await (await fetch(`${shared.site.url}/story/7`)).text();
  assert.ok(!html.includes('og:image'), 'no preview picture');
  await page.close();
});

test('printed, the article stands alone and fits the page; dark mode follows the system', async () => {
  for (const width of [1443, 390]) {
    const page = await open('/story/1', { width });
    await page.emulateMedia({ media: 'print' });
    await page.evaluate(() => window.dispatchEvent(new Event('beforeprint')));
    const printed = page.locator('body > .reader-print');
    assert.equal(await printed.isVisible(), true);
    assert.equal(await page.locator('.q-app').isVisible(), false);
    const box = await printed.boundingBox();
    assert.ok(box.x >= 0 && box.x + box.width <= width, `the article fits: ${JSON.stringify(box)}`);
    assert.equal(await printed.locator('h1').textContent(), 'Harbour bridge reopens after two years of repairs');
    await screenshot(page, `storypage-print-${width}`);
    await page.evaluate(() => window.dispatchEvent(new Event('afterprint')));
    assert.equal(await page.locator('.reader-print').count(), 0);
    await page.close();
  }
  for (const width of [1443, 390]) {
    const page = await open('/story/1', { width, dark: true });
    const background = await panel(page).locator('.reader-page').evaluate((e) => getComputedStyle(e).backgroundColor);
    assert.notEqual(background, 'rgb(255, 255, 255)');
    await screenshot(page, `storypage-dark-${width}`);
    await page.close();
  }
});
