// Front images on screens with two device pixels to the page pixel, in Chromium: where a
// front image has its 960 × 540 companion, the front page's featured frame and the story page
// take it on a 2x screen and the 480 × 270 one on a 1x screen; a front image without a
// companion is shown as before on both.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFile } from 'node:child_process';
import path from 'node:path';
import { promisify } from 'node:util';
import { launchBrowser, openApp, buildDir } from './lib/harness.mjs';
import { startSite, featuredData, imagesDir } from './lib/site.mjs';

let site;
const browsers = {};

before(async () => {
  site = await startSite();
  // The demo's first front image gets a companion; the others have none.
  await promisify(execFile)('vips', ['resize', path.join(buildDir(), 'images', 'demo1_480x270.jpg'),
    path.join(imagesDir(), 'demo1_960x540.jpg'), '2']);
  // A companion comes with a cut, which saves its story: here the file comes alone, so the
  // content is marked changed by hand, and the kept reader pages are built again once the
  // server has seen it.
  await site.db.query('UPDATE content_version SET version = version + 1');
  for (let tries = 0; tries < 100; ++tries) {
    if ((await (await fetch(`${site.url}/`)).text()).includes('demo1_960x540')) break;
    await new Promise((resolve) => setTimeout(resolve, 100));
  }
  for (const ratio of [1, 2]) browsers[ratio] = await launchBrowser({ width: 1443, height: 900, device: { deviceScaleFactor: ratio } });
});

after(async () => {
  for (const b of Object.values(browsers)) await b.close();
  await site?.stop();
});

const screens = [
  { ratio: 1, demo1: '/images/demo1_480x270.jpg' },
  { ratio: 2, demo1: '/images/demo1_960x540.jpg' },
];

for (const { ratio, demo1 } of screens) {
  test(`a ${ratio}x screen: the featured frame and the story page show ${path.basename(demo1)}`, async () => {
    const page = await openApp(browsers[ratio].context, site.url, { width: 1443, height: 900 });
    try {
      assert.equal(await page.evaluate(() => window.devicePixelRatio), ratio);
      const pictures = (await featuredData(page)).map((s) => s.imgsrc);
      assert.ok(pictures.includes(demo1), pictures.join(' '));
      // Without a companion a front image is the same on every screen.
      assert.ok(pictures.includes('/images/demo2_480x270.jpg'), pictures.join(' '));

      await page.goto(`${site.url}/story/1`);
      const img = page.locator('[data-control="MainForm.storyFrame"] img');
      await img.waitFor();
      await page.waitForFunction(() => {
        const i = document.querySelector('[data-control="MainForm.storyFrame"] img');
        return i && i.complete && i.currentSrc;
      });
      assert.equal(new URL(await img.evaluate((i) => i.currentSrc)).pathname, demo1);
      assert.deepEqual(page.quorvelErrors, []);
    } finally {
      await page.close();
    }
  });
}

test('readers\' pages offer the companion in srcset only where it exists', async () => {
  const srcsets = async (address) => {
    const html = await (await fetch(`${site.url}${address}`)).text();
    return [...html.matchAll(/<img src="([^"]+)"([^>]*)>/g)].map((m) => [m[1], /srcset="([^"]*)"/.exec(m[2])?.[1] ?? null]);
  };
  const front = await srcsets('/');
  assert.deepEqual(front.find(([src]) => src.includes('demo1_')), ['/images/demo1_480x270.jpg',
    '/images/demo1_480x270.jpg 1x, /images/demo1_960x540.jpg 2x']);
  assert.deepEqual(front.find(([src]) => src.includes('demo2_')), ['/images/demo2_480x270.jpg', null]);
  assert.deepEqual((await srcsets('/story/1'))[0][1], '/images/demo1_480x270.jpg 1x, /images/demo1_960x540.jpg 2x');
});
