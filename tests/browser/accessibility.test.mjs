// The readers' pages as assistive technology meets them: axe-core on the front page and on a
// story page once the application has drawn them, wide and phone-sized.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { openApp } from './lib/harness.mjs';
import { siteAndBrowser } from './lib/site.mjs';
import { axeViolations, seriousImpacts } from './lib/axe.mjs';

const shared = siteAndBrowser();

test('no serious or critical axe-core violation, and nothing outside a landmark, on the drawn front and story pages', async () => {
  const [[lead]] = await shared.site.db.query('SELECT story_id FROM story WHERE type_id=1 AND active=1 ORDER BY storyindex, story_id LIMIT 1');
  const cases = [
    { path: '/', width: 1443 }, { path: '/', width: 390 },
    { path: `/story/${lead}`, width: 1443 }, { path: `/story/${lead}`, width: 390 },
  ];
  for (const { path, width } of cases) {
    const page = await openApp(shared.browser.context, shared.site.url, { width, height: 900, address: path });
    const found = (await axeViolations(page)).filter((v) => seriousImpacts.includes(v.impact) || v.id === 'region');
    assert.deepEqual(found, [], `${path} at ${width} px`);
    assert.deepEqual(page.quorvelErrors.map(String), [], `${path} at ${width} px`);
    await page.close();
  }
});

test('the drawn front page names its banner, navigation and main part, and leaves the ticker script out', async () => {
  const page = await openApp(shared.browser.context, shared.site.url, { width: 1443, height: 900 });
  const snapshot = await page.locator('body').ariaSnapshot();
  const landmarks = [...snapshot.matchAll(/^\s*- (banner|navigation|main|complementary|contentinfo)\b/gm)].map((m) => m[1]);
  assert.deepEqual(landmarks, ['banner', 'navigation', 'main']);
  assert.doesNotMatch(snapshot, /textbox|courierTicker/);
  // Nor does the keyboard reach it.
  const reached = [];
  for (let i = 0; i < 20; i++) {
    await page.keyboard.press('Tab');
    reached.push(await page.evaluate(() => document.activeElement?.closest('[data-control]')?.dataset.control ?? ''));
  }
  assert.ok(!reached.includes('MainForm.Memo1'), reached.join(', '));
  await page.close();
});
