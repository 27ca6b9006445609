// A reader who only looks at the front page holds no session: the page comes from the start
// answer every reader at that size and path shares. Their first act (a story opened, the
// editor asked for, Back) makes the session, and it runs as it always did.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { launchBrowser, settle, screenshot, control, formEl } from './lib/harness.mjs';
import { startSite, frameCanvases, canvasInk, geometry } from './lib/site.mjs';

const shared = {};
before(async () => {
  // Not the server's own machine's editing: a reader is anybody.
  shared.site = await startSite({ env: { QUORVEL_LOCAL_EDITING: '0', QUORVEL_EDITOR_PASSWORD: 'reader-test-pw' } });
  shared.browser = await launchBrowser();
});
after(async () => {
  await shared.browser?.close();
  await shared.site?.stop();
});

async function sessionsLive() {
  const text = await (await fetch(`${shared.site.url}/metrics`)).text();
  return Number(/^quorvel_sessions_live (\d+)/m.exec(text)[1]);
}

// Opens the front page as a reader and records the requests the runtime makes.
async function readFront(path = '/', prepare = async () => {}) {
  const page = await shared.browser.context.newPage();
  await prepare(page);
  await page.setViewportSize({ width: 1443, height: 900 });
  page.quorvelErrors = [];
  page.on('pageerror', (err) => page.quorvelErrors.push(err));
  page.calls = [];
  page.on('request', (r) => {
    const url = new URL(r.url());
    // The live stream is the page's own concern, whatever it has drawn from.
    if (url.pathname.startsWith('/api/') && url.pathname !== '/api/live') page.calls.push(`${r.method()} ${url.pathname}`);
  });
  await page.goto(`${shared.site.url}${path}`);
  await page.waitForSelector('.q-page[data-form]');
  await settle(page);
  for (const selector of Object.values(frameCanvases)) {
    await page.waitForFunction((s) => document.querySelector(s)?.width > 0, selector);
    assert.ok((await canvasInk(page, selector)).colours > 20, `${selector} drawn`);
  }
  return page;
}

test('a reader looking at the front page holds no session; opening a story makes one', async () => {
  const before = await sessionsLive();
  const page = await readFront();
  assert.deepEqual(page.calls, ['GET /api/start']);
  assert.equal(await page.evaluate(() => window.Quorvel.session), null);
  assert.equal(await sessionsLive(), before, 'no session for a reader who only looks');
  await screenshot(page, 'readers-front');

  // A second reader gets the same answer from memory; the browser asks again with its tag.
  const again = await readFront();
  assert.deepEqual(again.calls, ['GET /api/start']);
  await again.close();
  assert.equal(await sessionsLive(), before);

  // The first act: a story link clicked in place.
  const first = page.locator('ul.courier-links a').first();
  const href = await first.getAttribute('href');
  await first.click();
  await page.waitForFunction((p) => location.pathname === p, href);
  await settle(page);
  assert.equal((await geometry(page, 'MainForm.panStory')).shown, true);
  assert.match(await page.evaluate(() => window.Quorvel.session), /^[0-9a-f]{32}$/);
  assert.equal(await sessionsLive(), before + 1);
  assert.deepEqual(page.calls, ['GET /api/start', 'POST /api/start']);

  // From then on the session's own requests: Back to the front page.
  await page.goBack();
  await page.waitForFunction(() => location.pathname === '/');
  await settle(page);
  assert.equal((await geometry(page, 'MainForm.panFront')).shown, true);
  assert.equal((await geometry(page, 'MainForm.panStory')).shown, false);
  assert.deepEqual(page.calls, ['GET /api/start', 'POST /api/start', 'POST /api/event']);
  assert.deepEqual(page.quorvelErrors.map(String), []);
  await page.close();
});

test('a reader who asks for the editor is asked to sign in, in the session made by the click', async () => {
  const page = await readFront();
  await control(page, 'MainForm.panLeft').click({ position: { x: 10, y: 300 } });
  await formEl(page, 'SignInForm').waitFor();
  await settle(page);
  assert.ok(await page.evaluate(() => window.Quorvel.session));
  assert.deepEqual(page.calls, ['GET /api/start', 'POST /api/start']);
  assert.deepEqual(page.quorvelErrors.map(String), []);
  await page.close();
});

test('the editor\'s address starts a session at once; a redraw leaves a session\'s page alone', async () => {
  const page = await readFront('/edit');
  await formEl(page, 'SignInForm').waitFor();
  assert.ok(await page.evaluate(() => window.Quorvel.session));
  assert.equal(await page.evaluate(() => window.Quorvel.redrawFromStart()), false);
  await page.close();
});

test('a reader\'s page redraws in place from the start answer of the content as it now is', async () => {
  const page = await readFront();
  await shared.site.db.query("UPDATE setup SET breakingnews = 'Redrawn without a session'");
  // The server reads the content's version at most once a second: the redraw is asked until it shows.
  const breaking = control(page, 'MainForm.panBreakingText');
  while (!(await breaking.textContent()).includes('Redrawn without a session')) {
    assert.equal(await page.evaluate(() => window.Quorvel.redrawFromStart()), true);
  }
  await settle(page);
  assert.equal(await page.evaluate(() => window.Quorvel.session), null);
  for (const selector of Object.values(frameCanvases)) assert.ok((await canvasInk(page, selector)).colours > 20, `${selector} drawn again`);
  // The click after the redraw makes a session that starts from the page as redrawn.
  await control(page, 'MainForm.panLeft').click({ position: { x: 10, y: 300 } });
  await formEl(page, 'SignInForm').waitFor();
  const starts = page.calls.filter((c) => c === 'GET /api/start').length;
  assert.ok(starts >= 2);
  assert.deepEqual(page.calls.slice(starts), ['POST /api/start']);
  assert.deepEqual(page.quorvelErrors.map(String), []);
  await page.close();
});

test('a reader\'s page follows a change by itself through the live stream, still without a session', async () => {
  const before = await sessionsLive();
  const page = await readFront();
  await shared.site.db.query("UPDATE setup SET breakingnews = 'Arrived by itself'");
  const breaking = control(page, 'MainForm.panBreakingText');
  await page.waitForFunction((id) => document.querySelector(`[data-control="${id}"]`)?.textContent.includes('Arrived by itself'),
    'MainForm.panBreakingText', { timeout: 10000 });
  assert.match(await breaking.textContent(), /Arrived by itself/);
  assert.equal(await page.evaluate(() => window.Quorvel.session), null);
  assert.equal(await sessionsLive(), before, 'the change needs no session');
  assert.deepEqual(page.calls, ['GET /api/start', 'GET /api/start'], 'drawn anew from the start answer of the new content');
  for (const selector of Object.values(frameCanvases)) assert.ok((await canvasInk(page, selector)).colours > 20, `${selector} drawn again`);
  assert.deepEqual(page.quorvelErrors.map(String), []);
  await page.close();
});

test('the start request leaves while the runtime is still arriving, and its answer is used once', async () => {
  // The runtime's first module is held back until the start request has gone out: a start
  // sent only by the runtime would never leave.
  let startSent;
  const started = new Promise((resolve) => { startSent = resolve; });
  const page = await readFront('/', async (p) => {
    p.on('request', (r) => { if (new URL(r.url()).pathname === '/api/start') startSent(); });
    await p.route('**/client/main.js', async (route) => { await started; await route.continue(); });
  });
  assert.deepEqual(page.calls, ['GET /api/start']);
  assert.equal(await page.evaluate(() => window.Quorvel.session), null);
  // A redraw asks anew: the early answer is not taken twice.
  assert.equal(await page.evaluate(() => window.Quorvel.redrawFromStart()), true);
  assert.deepEqual(page.calls, ['GET /api/start', 'GET /api/start']);
  assert.deepEqual(page.quorvelErrors.map(String), []);
  await page.close();
});

test('a browser that has drawn the front page asks for its page scripts beside the next start', async () => {
  const first = await readFront();
  const names = await first.evaluate(() => JSON.parse(localStorage.getItem('quorvel.sharedTexts')));
  await first.close();
  assert.ok(names.length >= 4, `page scripts named: ${names}`);
  // The start answer is held back until every one of them has been asked for: were they asked
  // for only once it came, the page would never be drawn.
  const page = await readFront('/', async (p) => {
    const asked = new Set();
    let allAsked;
    const ready = new Promise((resolve) => { allAsked = resolve; });
    p.on('request', (r) => {
      const { pathname } = new URL(r.url());
      if (pathname.startsWith('/client/page/')) asked.add(pathname.slice('/client/page/'.length));
      if (names.every((n) => asked.has(n))) allAsked();
    });
    await p.route('**/api/start?*', async (route) => { await ready; await route.continue(); });
  });
  assert.deepEqual(page.calls, ['GET /api/start']);
  assert.deepEqual(page.quorvelErrors.map(String), []);
  await page.close();
});

test('an early start request that fails is sent again as any failed start is', async () => {
  const cases = [
    { name: 'lost connection', fail: (route) => route.abort('connectionreset') },
    { name: 'server error', fail: (route) => route.fulfill({ status: 503, body: 'busy' }) },
  ];
  for (const c of cases) {
    let failed = 0;
    const page = await readFront('/', async (p) => {
      await p.route('**/api/start?*', (route) => (failed++ ? route.continue() : c.fail(route)));
    });
    assert.equal(failed, 2, c.name);
    assert.deepEqual(page.calls, ['GET /api/start', 'GET /api/start'], c.name);
    assert.equal(await page.evaluate(() => window.Quorvel.session), null, c.name);
    assert.equal(await page.locator('.q-banner').count(), 0, `${c.name}: the banner went once answered`);
    assert.deepEqual(page.quorvelErrors.map(String), [], c.name);
    await page.close();
  }
});

// The page the server writes for readers is set aside while the runtime starts, which draws
// over it at once; a browser without scripts, or one whose runtime does not come, shows it.
test('the readers\' page stands for a browser without scripts and for a runtime that does not come', async () => {
  const shown = (page) => page.evaluate(() => {
    const written = document.getElementById('quorvel-page');
    return !!written && getComputedStyle(written).display !== 'none' && written.getBoundingClientRect().height > 0;
  });
  const noScripts = await launchBrowser({ device: { javaScriptEnabled: false } });
  try {
    const page = await noScripts.context.newPage();
    await page.goto(`${shared.site.url}/`);
    assert.equal(await shown(page), true, 'without scripts');
  } finally {
    await noScripts.close();
  }

  const page = await shared.browser.context.newPage();
  await page.route('**/client/main.js', (route) => route.abort());
  await page.goto(`${shared.site.url}/`);
  await page.waitForFunction(() => {
    const written = document.getElementById('quorvel-page');
    return getComputedStyle(written).display !== 'none';
  });
  assert.equal(await shown(page), true, 'without the runtime');
  await page.close();

  // Drawn by the runtime, the page is gone and nothing is set aside any more.
  const drawn = await readFront();
  assert.deepEqual(await drawn.evaluate(() => [!!document.getElementById('quorvel-page'),
    document.documentElement.classList.contains('q-starting')]), [false, false]);
  await drawn.close();
});
