// The pages readers page through, in Chromium at 1443 and 390 pixels, before any script: a
// search from the front page finds a word of a story's text, a section page reads at both
// widths and in dark mode, and axe-core finds no serious or critical violation on a section
// and a search page.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { settle, screenshot } from './lib/harness.mjs';
import { siteAndBrowser } from './lib/site.mjs';
import { axeViolations, seriousImpacts } from './lib/axe.mjs';

const shared = siteAndBrowser();

async function page(width, { dark = false } = {}) {
  const p = await shared.browser.context.newPage();
  await p.setViewportSize({ width, height: 900 });
  await p.emulateMedia({ colorScheme: dark ? 'dark' : 'light' });
  return p;
}

test('a search from the front page finds a word of a story\'s text, marked', async () => {
  for (const width of [1443, 390]) {
    const p = await page(width);
    await p.goto(`${shared.site.url}/`);
    await p.waitForSelector('.q-page[data-form]');
    await settle(p);
    const field = p.locator('[data-control="MainForm.topFrame"] input[type="search"]');
    await field.fill('scaffolding');
    await field.press('Enter');
    await p.waitForURL(/\/search\?q=scaffolding$/);
    const results = await p.locator('main li h2 a').evaluateAll((as) => as.map((a) => a.getAttribute('href')));
    assert.deepEqual(results, ['/story/1']);
    assert.equal(await p.locator('#reader-q').inputValue(), 'scaffolding');
    // The results page searches again from its own field.
    await p.locator('#reader-q').fill('harbour');
    await p.locator('#reader-q').press('Enter');
    await p.waitForURL(/\/search\?q=harbour$/);
    assert.ok(await p.locator('main mark').count() > 0, 'the word is marked');
    await screenshot(p, `search-${width}`);
    await p.close();
  }
});

test('a section page reads at both widths and in dark mode, with no serious axe violation', async () => {
  for (const [width, dark] of [[1443, false], [390, false], [390, true], [1443, true]]) {
    const p = await page(width, { dark });
    const answer = await p.goto(`${shared.site.url}/section/culture`);
    assert.equal(answer.status(), 200);
    assert.equal(await p.evaluate(() => document.scripts.length), 0, 'a page without scripts');
    const overflow = await p.evaluate(() => document.documentElement.scrollWidth - window.innerWidth);
    assert.equal(overflow, 0, `no sideways scrolling at ${width}`);
    const background = await p.evaluate(() => getComputedStyle(document.body).backgroundColor);
    assert.equal(background === 'rgb(255, 255, 255)', !dark, `${background} in ${dark ? 'dark' : 'light'} mode`);
    await screenshot(p, `section-${width}${dark ? '-dark' : ''}`);
    await p.close();
  }
  for (const path of ['/section/culture', '/search?q=bridge', '/latest', '/tag/sport', '/author/1']) {
    for (const dark of [false, true]) {
      const p = await page(1443, { dark });
      await p.goto(`${shared.site.url}${path}`);
      const found = (await axeViolations(p)).filter((v) => seriousImpacts.includes(v.impact));
      assert.deepEqual(found, [], `${path}${dark ? ' (dark)' : ''}`);
      await p.close();
    }
  }
});
