// The front page as a way to every story, in Chromium at 1443 and 390 pixels: each story
// drawn is a real link to its address, the top section lists the stories after the featured
// ones, a sixth, a seventh and an Opinion story are reached by links from "/", a menu entry
// opens its section, and the layout aids stay hidden unless the setup asks for them.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { settle, screenshot } from './lib/harness.mjs';
import { siteAndBrowser, geometry, sqlText } from './lib/site.mjs';

const shared = siteAndBrowser();

async function open(path, { width = 1443, height = 900 } = {}) {
  const page = await shared.browser.context.newPage();
  await page.setViewportSize({ width, height });
  page.quorvelErrors = [];
  page.on('pageerror', (err) => page.quorvelErrors.push(err));
  await page.goto(`${shared.site.url}${path}`);
  await page.waitForSelector('.q-page[data-form]');
  await settle(page);
  return page;
}

const storyId = (href) => Number(/^\/story\/(\d+)$/.exec(href)?.[1] ?? NaN);

// The story links of the drawn front page: the featured frame's by slot, the top section's.
async function frontLinks(page) {
  await page.waitForFunction(() => document.querySelectorAll('ul.courier-links a[href]').length > 0);
  // The links laid out on the page (a closed menu's and a wide page's phone-only ones are not).
  const hrefs = (sel) => page.locator(sel).evaluateAll((as) => as.filter((a) => a.checkVisibility())
    .map((a) => a.getAttribute('href')));
  return {
    featured: await hrefs('ul.courier-links a'),
    top: await hrefs('[data-control="MainForm.topFrame"] li a'),
    other: await hrefs('[data-control="MainForm.topFrame"] a:not(li a)'),
    reads: await hrefs('[data-control="MainForm.readsFrame"] a'),
  };
}

const query = async (sql) => shared.site.db.query(sql);
const ids = async (sql) => (await query(sql)).map(([id]) => Number(id));

test('every headline drawn is a link to its story, and the top section lists the next stories', async () => {
  await query(`INSERT INTO story VALUES
    (0, 1, 6, 1, '2025-02-01 10:00:00', NULL, 1, 1, 'Sixth featured story', '', 'Sixth text', '', '', '', '', '', 1, NULL),
    (0, 1, 7, 1, '2025-02-02 10:00:00', NULL, 1, 1, ${sqlText('Seventh & "last" featured')}, '', 'Seventh text', '', '', '', '', '', 1, NULL)`);
  const featured = await ids('SELECT story_id FROM story WHERE type_id=1 AND active=1 ORDER BY storyindex, story_id');
  const latest = await ids('SELECT story_id FROM story WHERE active=1 ORDER BY created DESC, story_id DESC');
  const next = latest.filter((id) => !featured.slice(0, 5).includes(id)).slice(0, 6);
  const rows = [];
  for (const [type] of await query('SELECT type_id FROM storytypes WHERE type_id <> 1 ORDER BY type_id')) {
    rows.push(...await ids(`SELECT story_id FROM story WHERE active=1 AND type_id=${type} ORDER BY created DESC, story_id DESC LIMIT 4`));
  }
  assert.ok(rows.includes(7), 'the Opinion story has a row of its own');
  const sixth = featured[5], seventh = featured[6], opinion = 7;

  for (const width of [1443, 390]) {
    const page = await open('/', { width, height: 900 });
    const links = await frontLinks(page);
    // The featured frame's links are its stories in its order, as many as it draws.
    assert.deepEqual(links.featured.map(storyId), featured.slice(0, links.featured.length), `featured at ${width}`);
    assert.ok(links.featured.length >= (width > 600 ? 5 : 1), `${links.featured.length} drawn at ${width}`);
    // A phone draws the lead alone; the other four lead the list below it.
    const narrow = width < 640 ? featured.slice(1, 5) : [];
    assert.deepEqual(links.top.map(storyId), [...narrow, ...next, ...rows], `top section at ${width}`);
    assert.ok(links.other.includes('/latest'), 'the way to every story');
    // The box beside the featured frame (wide pages only) links five stories.
    const reads = links.reads;
    assert.equal(reads.length, width > 864 ? 5 : 0, `reads box at ${width}`);
    for (const href of reads) assert.ok(latest.includes(storyId(href)), href);

    // Each story is reached by links from "/": on the page itself, or one page further.
    const reached = new Set([...links.featured, ...links.top].map(storyId));
    for (const href of links.other.filter((h) => h.startsWith('/') && !h.startsWith('/story/'))) {
      const html = await (await fetch(`${shared.site.url}${href}`)).text();
      for (const m of html.matchAll(/href="(\/story\/\d+)"/g)) reached.add(storyId(m[1]));
    }
    for (const id of [sixth, seventh, opinion]) assert.ok(reached.has(id), `story ${id} reachable at ${width}`);

    // A link is a link: its address opens the story; a plain click opens it in place.
    const first = page.locator('ul.courier-links a').first();
    assert.equal(await first.getAttribute('href'), `/story/${featured[0]}`);
    await first.click();
    await page.waitForFunction((p) => location.pathname === p, `/story/${featured[0]}`);
    assert.equal((await geometry(page, 'MainForm.panStory')).shown, true);
    await screenshot(page, `frontlinks-story-${width}`);
    await page.goBack();
    await page.waitForFunction(() => location.pathname === '/');
    await settle(page);
    await screenshot(page, `frontlinks-front-${width}`);
    const overflow = await page.evaluate(() => document.documentElement.scrollWidth - window.innerWidth);
    assert.equal(overflow, 0, `no sideways scrolling at ${width}`);
    assert.deepEqual(page.quorvelErrors.map(String), []);
    await page.close();
  }
});

test('a menu entry opens its section page; the layout aids show only when the setup asks', async () => {
  const page = await open('/');
  for (const id of ['MainForm.Memo1', 'MainForm.Label1', 'MainForm.Panel1']) {
    assert.equal((await geometry(page, id)).shown, false, id);
  }
  // A click on the entry where the menu strip draws it.
  const entry = await page.evaluate(() => courierMenu.boxes.find((b) => b.title === 'World'));
  const strip = await page.locator('#courierMenuCanvas').boundingBox();
  await page.mouse.click(strip.x + entry.x + entry.w / 2, strip.y + strip.height / 2);
  await page.waitForURL(`${shared.site.url}/section/world`);
  assert.equal(await page.locator('h1').textContent(), 'World');
  const listed = await page.locator('main li h2 a').evaluateAll((as) => as.map((a) => a.getAttribute('href')));
  const world = await ids("SELECT s.story_id FROM story s JOIN menu m ON m.menu_id=s.section_id WHERE m.title='World' AND s.active=1 ORDER BY s.created DESC");
  assert.deepEqual(listed.map(storyId), world);
  await page.close();

  // A phone has the menu behind a button.
  const phone = await open('/', { width: 390, height: 844 });
  assert.equal((await geometry(phone, 'MainForm.menuFrame')).shown, false);
  const top = phone.locator('[data-control="MainForm.topFrame"]');
  await top.getByText('Menu', { exact: true }).click();
  await top.getByRole('link', { name: 'World' }).click();
  await phone.waitForURL(`${shared.site.url}/section/world`);
  await phone.close();

  await query('UPDATE setup SET showlayoutaids=1');
  try {
    const shown = await open('/');
    for (const id of ['MainForm.Memo1', 'MainForm.Label1', 'MainForm.Panel1']) {
      assert.equal((await geometry(shown, id)).shown, true, id);
    }
    await shown.close();
  } finally {
    await query('UPDATE setup SET showlayoutaids=0');
  }
});
