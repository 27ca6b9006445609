// Readers in Chromium against the real site: a featured story opens in the story panel with
// its own address, Back and Forward follow, a story's address opens it directly, and what a
// reader, a crawler or a feed reader gets before any script runs.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { control, settle, screenshot } from './lib/harness.mjs';
import { siteAndBrowser, geometry, sqlText } from './lib/site.mjs';

const shared = siteAndBrowser();

// Opens `path` of the site and waits until the main page is drawn and settled.
async function open(path, { width = 1443, height = 900 } = {}) {
  const page = await shared.browser.context.newPage();
  await page.setViewportSize({ width, height });
  page.quorvelErrors = [];
  page.on('pageerror', (err) => page.quorvelErrors.push(err));
  const response = await page.goto(`${shared.site.url}${path}`);
  await page.waitForSelector('.q-page[data-form]');
  await settle(page);
  page.status = response.status();
  return page;
}

async function panels(page) {
  return {
    story: (await geometry(page, 'MainForm.panStory')).shown,
    front: (await geometry(page, 'MainForm.panFront')).shown,
    path: await page.evaluate(() => window.location.pathname),
    heading: await control(page, 'MainForm.storyFrame').locator('h1').textContent().catch(() => null),
  };
}

async function until(page, path) {
  await page.waitForFunction((p) => window.location.pathname === p, path);
  await settle(page);
}

const activeTitles = async () => (await shared.site.db.query('SELECT story_id, title FROM story WHERE active=1 ORDER BY story_id'))
  .map(([id, title]) => ({ id: Number(id), title }));
const titleOf = async (id) => (await shared.site.db.query(`SELECT title FROM story WHERE story_id=${id}`))[0][0];

test('a click on the lead story opens it with its address; Back and Forward follow', async () => {
  const page = await open('/');
  assert.deepEqual(await panels(page), { story: false, front: true, path: '/', heading: null });

  const canvas = page.locator('#courierFtCanvas');
  const b = await canvas.boundingBox();
  await page.mouse.click(b.x + 40, b.y + 40);
  await until(page, '/story/1');
  const lead = await titleOf(1);
  assert.deepEqual(await panels(page), { story: true, front: false, path: '/story/1', heading: lead });
  assert.match(await page.title(), new RegExp(`^${lead}`));
  const text = await control(page, 'MainForm.storyFrame').locator('article p').allTextContents();
  assert.ok(text.length >= 4, `${text.length} paragraphs`);

  await page.goBack();
  await until(page, '/');
  assert.deepEqual(await panels(page), { story: false, front: true, path: '/', heading: lead });
  await page.goForward();
  await until(page, '/story/1');
  assert.equal((await panels(page)).story, true);

  await control(page, 'MainForm.btnStoryBack').click();
  await until(page, '/');
  assert.equal((await panels(page)).front, true);
  assert.deepEqual(page.quorvelErrors.map(String), []);
  await page.close();
});

test('the featured headlines are links for the keyboard and screen readers', async () => {
  const page = await open('/');
  const featured = (await shared.site.db.query('SELECT story_id, title FROM story WHERE type_id=1 AND active=1 ORDER BY storyindex, story_id'))
    .map(([id, title]) => ({ id: Number(id), title }));
  // Chromium's own accessibility tree, as a screen reader gets it.
  const cdp = await shared.browser.context.newCDPSession(page);
  const { nodes } = await cdp.send('Accessibility.getFullAXTree');
  const accessible = (role) => nodes.filter((n) => !n.ignored && n.role?.value === role).map((n) => n.name?.value);
  // Every featured headline is a link (the top section and the box beside the featured frame
  // link stories too, some of them featured ones; the frame's own order is checked below).
  const names = accessible('link');
  for (const story of featured) assert.ok(names.includes(story.title), story.title);
  const menu = (await shared.site.db.query('SELECT title FROM menu WHERE menutype_id=1 ORDER BY menuindex')).map(([t]) => t);
  assert.deepEqual(accessible('button').filter((n) => menu.includes(n)), menu);
  // Playwright's accessibility snapshot of the drawn page holds every featured headline as
  // a link, and each link opens its own story.
  const snapshot = await control(page, 'MainForm.ftFrame').ariaSnapshot();
  const links = [...snapshot.matchAll(/^\s*- link ("(?:[^"\\]|\\.)*")/gm)].map((m) => JSON.parse(m[1]));
  assert.deepEqual(links, featured.map((s) => s.title));
  for (const [i, story] of featured.entries()) {
    await control(page, 'MainForm.ftFrame').getByRole('link').nth(i).focus();
    await page.keyboard.press('Enter');
    await until(page, `/story/${story.id}`);
    assert.equal((await panels(page)).heading, story.title);
    await page.goBack();
    await until(page, '/');
  }
  await page.close();
});

test('a story address opens that story directly, readable at 1443 and 390 pixels', async () => {
  for (const width of [1443, 390]) {
    const page = await open('/story/3', { width, height: 900 });
    assert.equal(page.status, 200);
    assert.deepEqual(await panels(page), { story: true, front: false, path: '/story/3', heading: await titleOf(3) });
    const overflow = await page.evaluate(() => {
      const frame = document.querySelector('[data-control="MainForm.storyFrame"]');
      const scroller = frame.firstElementChild && frame.querySelector('div');
      return { page: document.documentElement.scrollWidth - window.innerWidth, story: scroller.scrollWidth - scroller.clientWidth };
    });
    assert.deepEqual(overflow, { page: 0, story: 0 }, `no sideways scrolling at ${width}`);
    await screenshot(page, `reader-story-${width}`);
    await page.close();
  }
});

test('an unknown story address answers 404 and shows the story-not-found view', async () => {
  // A story in the trash: one merely unpublished the desktop's own editor (local editing) would
  // see as a preview.
  await shared.site.db.query('UPDATE story SET active=0, trashed_at=now() WHERE story_id=5');
  try {
    for (const path of ['/story/999999', '/story/5', '/story/abc']) {
      const page = await open(path);
      assert.equal(page.status, 404, path);
      const p = await panels(page);
      assert.equal(p.story, true, path);
      assert.equal(p.heading, 'Story not found', path);
      await page.close();
    }
  } finally {
    await shared.site.db.query('UPDATE story SET active=1, trashed_at=NULL WHERE story_id=5');
  }
});

// Parses a text in the browser as the given type; returns null when it does not parse.
async function parse(page, text, type) {
  return page.evaluate(({ text, type }) => {
    const doc = new DOMParser().parseFromString(text, type);
    if (doc.querySelector('parsererror')) return null;
    const all = (sel) => Array.from(doc.querySelectorAll(sel));
    const attr = (sel, name) => doc.querySelector(sel)?.getAttribute(name) ?? null;
    return {
      lang: attr('html', 'lang'), title: doc.title, description: attr('meta[name="description"]', 'content'),
      canonical: attr('link[rel="canonical"]', 'href'), ogImage: attr('meta[property="og:image"]', 'content'),
      twitter: attr('meta[name="twitter:card"]', 'content'), h1: all('article h1').map((e) => e.textContent),
      time: attr('article time', 'datetime'), paragraphs: all('article p').length,
      links: all('main ul.reader-featured li a').map((a) => [a.getAttribute('href'), a.querySelector('img')?.getAttribute('alt'), a.textContent]),
      items: all('item').map((i) => [i.querySelector('title').textContent, i.querySelector('link').textContent,
        i.querySelector('guid').textContent, i.querySelector('pubDate')?.textContent]),
      urls: all('url loc').map((l) => l.textContent), lastmods: all('url lastmod').length,
      sitemaps: all('sitemap loc').map((l) => l.textContent),
      scripts: all('script').length,
    };
  }, { text, type });
}

test('pages, feed and sitemap before any script: content, escaping and validators', async () => {
  const hostile = 'Fish & "chips" <b>bold</b> </script><script>window.pwned=1</script>';
  await shared.site.db.query(`UPDATE story SET title=${sqlText(hostile)} WHERE story_id=2`);
  const page = await shared.browser.context.newPage();
  await page.goto(`${shared.site.url}/robots.txt`);
  // Changed beside the server: its kept pages give way once it has looked at the content
  // version again, which the feed shows.
  let fed;
  do fed = await parse(page, await (await fetch(`${shared.site.url}/feed.xml`)).text(), 'application/xml');
  while (!fed.items.some(([title]) => title === hostile));
  const base = (await shared.site.db.query('SELECT baseurl FROM setup'))[0][0].replace(/\/$/, '');

  const storyAnswer = await fetch(`${shared.site.url}/story/2`);
  assert.equal(storyAnswer.status, 200);
  const story = await parse(page, await storyAnswer.text(), 'text/html');
  assert.equal(story.lang, 'en');
  assert.ok(story.title.startsWith(hostile), story.title);
  assert.deepEqual(story.h1, [hostile]);
  assert.equal(story.canonical, `${base}/story/2`);
  assert.equal(story.ogImage, `${base}/images/demo2_480x270.jpg`);
  assert.equal(story.twitter, 'summary_large_image');
  assert.match(story.time, /^2024-05-05T16:20:00Z$/);
  assert.equal(story.scripts, 3, 'only the loader page scripts: the early start, the config block, the runtime');

  const etag = storyAnswer.headers.get('etag');
  assert.ok(etag);
  assert.equal(storyAnswer.headers.get('last-modified'), null, 'a page shows more than its story, which alone has a time');
  assert.equal(storyAnswer.headers.get('set-cookie'), null);
  assert.equal((await fetch(`${shared.site.url}/story/2`, { headers: { 'If-None-Match': etag } })).status, 304);
  await shared.site.db.query("UPDATE story SET shorttext='Changed', updated='2031-01-01 00:00:00' WHERE story_id=2");
  let changed;
  do changed = await fetch(`${shared.site.url}/story/2`, { headers: { 'If-None-Match': etag } });
  while (changed.status === 304);
  assert.equal(changed.status, 200);
  assert.notEqual(changed.headers.get('etag'), etag);
  assert.match(await changed.text(), /Changed/);

  const front = await parse(page, await (await fetch(`${shared.site.url}/`)).text(), 'text/html');
  const featured = (await shared.site.db.query('SELECT story_id, title FROM story WHERE type_id=1 AND active=1 ORDER BY storyindex, story_id'));
  assert.deepEqual(front.links, featured.map(([id, title]) => [`/story/${id}`, title, title]));

  const active = await activeTitles();
  const feedAnswer = await fetch(`${shared.site.url}/feed.xml`);
  assert.match(feedAnswer.headers.get('content-type'), /^application\/rss\+xml/);
  const feed = await parse(page, await feedAnswer.text(), 'application/xml');
  assert.ok(feed, 'the feed parses as XML');
  assert.deepEqual(feed.items.map(([title, link]) => [title, link]).sort(),
    active.map((s) => [s.title, `${base}/story/${s.id}`]).sort());
  for (const [, link, guid, date] of feed.items) {
    assert.equal(guid, link);
    assert.ok(!Number.isNaN(Date.parse(date)), date);
  }

  const index = await parse(page, await (await fetch(`${shared.site.url}/sitemap.xml`)).text(), 'application/xml');
  assert.deepEqual(index?.sitemaps, [`${base}/sitemap-1.xml`], 'the sitemap index names its one page');
  const sitemap = await parse(page, await (await fetch(`${shared.site.url}/sitemap-1.xml`)).text(), 'application/xml');
  assert.ok(sitemap, 'the sitemap parses as XML');
  const sections = ['world', 'business', 'technology', 'culture', 'sport'].map((slug) => `${base}/section/${slug}`);
  assert.deepEqual(sitemap.urls.sort(),
    [`${base}/`, `${base}/latest`, ...sections, ...active.map((s) => `${base}/story/${s.id}`)].sort());
  assert.equal(sitemap.lastmods, active.length + 1);

  const robots = await (await fetch(`${shared.site.url}/robots.txt`)).text();
  assert.match(robots, new RegExp(`^Sitemap: ${base}/sitemap.xml$`, 'm'));
  const icon = await fetch(`${shared.site.url}/favicon.ico`);
  assert.equal(icon.status, 200);
  assert.match(icon.headers.get('content-type'), /^image\//);
  await page.close();
});

test('the running page shows a story title with markup as text', async () => {
  const hostile = 'Tom <img src=x onerror="window.pwned=1"> & </script> "Jerry"';
  await shared.site.db.query(`UPDATE story SET title=${sqlText(hostile)} WHERE story_id=4`);
  const page = await open('/story/4');
  assert.equal((await panels(page)).heading, hostile);
  assert.equal(await page.evaluate(() => window.pwned), undefined);
  await page.close();
});
