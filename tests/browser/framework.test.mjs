// The page framework end to end: the browser runtime in Chromium against the framework's
// test site (tests/web/TestPage.cpp) served by quorvel_testserver.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { readdirSync } from 'node:fs';
import path from 'node:path';
import {
  repoRoot, launchBrowser, startServer, openApp, control, formEl, settle, box, screenshot, isEventCall,
} from './lib/harness.mjs';

const testServer = 'testserver/quorvel_testserver';
let browser;
let server;

before(async () => {
  browser = await launchBrowser();
  server = await startServer(testServer);
});

after(async () => {
  await server?.stop();
  await browser?.close();
});

async function open(options) {
  return openApp(browser.context, server.url, options);
}

// Waits for the message box with exactly this text (the top-most of several alike),
// checks its look, and closes it.
async function takeMessage(page, text, { error = false } = {}) {
  const boxEl = page.locator('.q-msgbox').filter({ has: page.locator('.q-msgbox-text', { hasText: text }) }).last();
  await boxEl.waitFor();
  assert.equal(await boxEl.locator('.q-msgbox-text').textContent(), text);
  assert.equal(await boxEl.evaluate((e) => e.classList.contains('q-msgbox-error')), error);
  const shown = await page.locator('.q-msgbox').count();
  await boxEl.getByRole('button', { name: 'OK' }).click();
  await page.waitForFunction((n) => document.querySelectorAll('.q-msgbox').length === n - 1, shown);
}

async function noMessageShown(page) {
  await settle(page);
  assert.deepEqual(await page.locator('.q-msgbox-text').allTextContents(), []);
}

// The runtime is native modules without a bundler: a module the loader page or another
// module names but the start folder lacks, or one served with another type, stops the page.
test('the loader page links the runtime module and every module it imports is served as JavaScript', async () => {
  const loader = await (await fetch(`${server.url}/`)).text();
  const entry = /<script type="module" src="([^"]+)"><\/script>/.exec(loader);
  assert.ok(entry, 'the loader page links a module');
  const served = new Set();
  const waiting = [new URL(entry[1], server.url).href];
  while (waiting.length) {
    const url = waiting.pop();
    if (served.has(url)) continue;
    served.add(url);
    const response = await fetch(url);
    assert.equal(response.status, 200, url);
    assert.equal(response.headers.get('content-type'), 'text/javascript; charset=utf-8', url);
    for (const m of (await response.text()).matchAll(/^import\s[^'"]*['"]([^'"]+)['"]/gm)) {
      waiting.push(new URL(m[1], url).href);
    }
  }
  const sources = readdirSync(path.join(repoRoot, 'web', 'client')).filter((f) => f.endsWith('.js'));
  assert.deepEqual([...served].map((url) => new URL(url).pathname).sort(), sources.map((f) => `/client/${f}`).sort());
});

test('controls are stacked by their alignment and follow the browser size', async () => {
  const page = await open({ width: 1100, height: 700 });
  try {
    const top = await box(control(page, 'MainForm.panTop'));
    const bottom = await box(control(page, 'MainForm.panBottom'));
    const left = await box(control(page, 'MainForm.panLeft'));
    const client = await box(control(page, 'MainForm.panClient'));
    assert.deepEqual(top, { x: 0, y: 0, w: 1100, h: 48 });
    assert.deepEqual(bottom, { x: 0, y: 672, w: 1100, h: 28 });
    assert.deepEqual(left, { x: 0, y: 48, w: 260, h: 624 });
    assert.deepEqual(client, { x: 260, y: 48, w: 840, h: 624 });
    assert.deepEqual(await box(control(page, 'MainForm.pcTabs')), client);
    // Children of a bordered panel sit inside its border.
    assert.deepEqual(await box(control(page, 'MainForm.edName')), { x: 13, y: 83, w: 230, h: 24 });
    assert.equal(await control(page, 'MainForm.sbHidden').isVisible(), false);
    assert.equal(await control(page, 'MainForm.panTop').locator('.q-caption b').textContent(), 'Quorvel');
    assert.equal(await control(page, 'MainForm.lblStatus').textContent(), 'Shown 1');
    // Tab captions keep their blanks.
    assert.equal(await control(page, 'MainForm.pcTabs').locator('.q-tab').first().textContent(), '  Numbers  ');
    assert.equal(await page.evaluate(() => window.testPageShown), 1);
    assert.equal(await page.evaluate(() => typeof MainForm.frmHtml.el), 'object');
    await screenshot(page, 'framework-page');

    await page.setViewportSize({ width: 900, height: 600 });
    await page.locator('[data-control="MainForm.lblStatus"]', { hasText: 'Size 900x600' }).waitFor();
    assert.deepEqual(await box(control(page, 'MainForm.panClient')), { x: 260, y: 48, w: 640, h: 524 });
    assert.deepEqual(page.quorvelErrors, []);
  } finally {
    await page.close();
  }
});

test('a modal window sits over the page; its close control gives 2 and OK gives 1', async () => {
  const page = await open();
  try {
    await control(page, 'MainForm.sbOpenWindow').click();
    const win = formEl(page, 'TestWindow');
    await win.waitFor();
    assert.equal(await win.locator('.q-window-caption').textContent(), 'Test window');
    assert.equal(await control(page, 'TestWindow.lblWindow').textContent(), 'Window shown');
    assert.equal(await page.evaluate(() => typeof TestWindow.sbOk.id), 'string');
    const client = await box(win.locator('.q-window-client'));
    assert.equal(client.w, 400);
    assert.equal(client.h, 180);
    assert.equal(await page.locator('.q-mask.q-mask-dim').count(), 1);
    await screenshot(page, 'framework-window');

    // The mask takes a click meant for the page below.
    const message = await box(control(page, 'MainForm.sbMessage'));
    await page.mouse.click(message.x + 5, message.y + 5);
    await noMessageShown(page);

    // A nested window lies above the first one.
    await control(page, 'TestWindow.sbNested').click();
    await formEl(page, 'TestWindow2').waitFor();
    const z = await page.evaluate(() => ['TestWindow', 'TestWindow2'].map(
      (n) => Number(getComputedStyle(document.querySelector(`[data-form="${n}"]`)).zIndex)));
    assert.ok(z[1] > z[0], `z-order ${z}`);
    await control(page, 'TestWindow2.sbOk2').click();
    await takeMessage(page, 'TestWindow2 closed with 1');

    await win.locator('[data-close]').click();
    await takeMessage(page, 'TestWindow closed with 2');
    assert.equal(await win.count(), 0);
    assert.equal(await page.evaluate(() => typeof window.TestWindow), 'undefined');

    await control(page, 'MainForm.sbOpenWindow').click();
    await control(page, 'TestWindow.sbOk').click();
    await takeMessage(page, 'TestWindow closed with 1');
    assert.deepEqual(page.quorvelErrors, []);
  } finally {
    await page.close();
  }
});

test('clicks on hidden, disabled or covered controls never reach the server', async () => {
  const page = await open();
  try {
    await control(page, 'MainForm.sbDisabled').click({ force: true });
    await page.evaluate(() => {
      Quorvel.sendEvent('MainForm.sbHidden', 'click');
      Quorvel.sendEvent('MainForm.sbDisabled', 'click');
      Quorvel.sendEvent('MainForm.noSuchControl', 'click');
    });
    await noMessageShown(page);

    await control(page, 'MainForm.sbOpenWindow').click();
    await formEl(page, 'TestWindow').waitFor();
    await page.evaluate(() => Quorvel.sendEvent('MainForm.sbMessage', 'click'));
    await noMessageShown(page);
    await control(page, 'TestWindow.sbCancel').click();
    await takeMessage(page, 'TestWindow closed with 2');

    // Panels and labels with a click handler take clicks like buttons do.
    await control(page, 'MainForm.panBottom').click({ position: { x: 600, y: 14 } });
    await takeMessage(page, 'panel clicked');
    await control(page, 'MainForm.lblStatus').click();
    await takeMessage(page, 'label clicked');
  } finally {
    await page.close();
  }
});

test('values the user changed reach the server before the click handler runs', async () => {
  const page = await open();
  try {
    await control(page, 'MainForm.edName').fill('<i>Ada</i> & co');
    await control(page, 'MainForm.meNotes').fill('two\nlines');
    await control(page, 'MainForm.cbAgree').locator('input').check();
    await control(page, 'MainForm.cbColour').selectOption('Blue');
    await control(page, 'MainForm.pcTabs').locator('.q-tab', { hasText: 'Frame' }).click();
    await control(page, 'MainForm.sbEcho').click();
    await takeMessage(page, 'name=<i>Ada</i> & co|notes=two\nlines|agree=1|colour=2|tab=1|row=1');

    // Unchecking and choosing again are sent as well; the typed text stays as it was.
    await control(page, 'MainForm.cbAgree').locator('input').uncheck();
    await control(page, 'MainForm.cbColour').selectOption('Red');
    await control(page, 'MainForm.pcTabs').locator('.q-tab').first().click();
    await control(page, 'MainForm.sbEcho').click();
    await takeMessage(page, `name=<i>Ada</i> & co|notes=two\nlines|agree=0|colour=0|tab=0|row=1`);
  } finally {
    await page.close();
  }
});

test('a handler that throws shows an error box and the session goes on', async () => {
  const page = await open();
  try {
    await control(page, 'MainForm.sbThrow').click();
    await takeMessage(page, 'Test failure: the handler threw', { error: true });
    await takeMessage(page, 'Before the error');
    await control(page, 'MainForm.sbMessage').click();
    await takeMessage(page, 'Hello from the server');
    await control(page, 'MainForm.sbScript').click();
    await page.waitForFunction(() => document.title === 'script ran');
  } finally {
    await page.close();
  }
});

test('frame scripts run each time the HTML is set and the resize handler gets the sizes', async () => {
  const page = await open({ width: 1000, height: 700 });
  try {
    const frame = control(page, 'MainForm.frmHtml');
    assert.equal(await page.evaluate(() => window.frameRuns), 1);
    await control(page, 'MainForm.pcTabs').locator('.q-tab', { hasText: 'Frame' }).click();
    assert.equal(await frame.locator('#frame-out').textContent(), 'frame script ran 1');
    const size = await page.evaluate(() => [MainForm.frmHtml.el.clientWidth, MainForm.frmHtml.el.clientHeight]);
    assert.ok(size[0] > 600 && size[1] > 500, `frame size ${size}`);
    await page.waitForFunction((s) => String(window.frameSize) === String(s), size);

    await control(page, 'MainForm.sbFrameAgain').click();
    await settle(page);
    assert.equal(await page.evaluate(() => window.frameRuns), 2);
    assert.equal(await frame.locator('#frame-out').textContent(), 'frame script ran 2');
    assert.equal(await frame.locator('#frame-out').count(), 1);

    await page.setViewportSize({ width: 900, height: 650 });
    await page.waitForFunction((s) => String(window.frameSize) === String(s), [size[0] - 100, size[1] - 50]);
    await screenshot(page, 'framework-frame');
  } finally {
    await page.close();
  }
});

// Every page has jQuery for its scripts; it runs when a script first reaches for it, from the
// text the runtime fetched as it started or, when that is still on its way, fetched there and then.
test('a page script finds jQuery when it first reaches for it, also before its text has arrived', async () => {
  for (const held of [false, true]) {
    const page = await browser.context.newPage();
    const errors = [];
    page.on('pageerror', (err) => errors.push(err));
    let asked = 0;
    // Held: the runtime's own request is never answered, so the script's use must fetch it.
    await page.route('**/jquery/jquery.min.js', (route) => (held && asked++ === 0 ? null : route.continue()));
    const fetched = held ? null : page.waitForResponse('**/jquery/jquery.min.js');
    await page.goto(`${server.url}/`);
    await page.waitForSelector('.q-page[data-form]');
    await settle(page);
    await fetched;
    const seen = await page.evaluate(() => {
      const found = $('[data-form="MainForm"]').length;
      const same = $ === window.jQuery;
      // What noConflict gives back is what was there before jQuery: nothing.
      jQuery.noConflict();
      return { version: typeof jQuery.fn.jquery, found, same, dollar: typeof $, jquery: typeof jQuery };
    });
    assert.deepEqual(seen, { version: 'string', found: 1, same: true, dollar: 'undefined', jquery: 'function' }, `held ${held}`);
    assert.equal(asked, held ? 2 : 0);
    assert.deepEqual(errors, []);
    await page.close();
  }
});

test('ajaxRequest raises the frame\'s Ajax event with its parameters', async () => {
  const page = await open();
  try {
    await control(page, 'MainForm.pcTabs').locator('.q-tab', { hasText: 'Frame' }).click();
    await page.evaluate(() => ajaxRequest(MainForm.frmHtml, 'cropData', ['x=12', 'y=3.5', 'name=a b']));
    await takeMessage(page, 'ajax cropData: x=12, y=3.5, name=a b');
    await page.evaluate(() => ajaxRequest(MainForm.frmHtml, 'empty', []));
    await takeMessage(page, 'ajax empty:');
  } finally {
    await page.close();
  }
});

test('an image takes the picture the server loads', async () => {
  const page = await open();
  try {
    const img = control(page, 'MainForm.imgPicture').locator('img');
    assert.equal(await img.isVisible(), false);
    await control(page, 'MainForm.sbPicture').click();
    await page.waitForFunction(() => document.querySelector('[data-control="MainForm.imgPicture"] img').naturalWidth === 16);
    assert.match(await img.getAttribute('src'), /^data:image\/png;base64,/);
  } finally {
    await page.close();
  }
});

test('grid columns are resized by dragging their title border', async () => {
  const page = await open();
  try {
    const th = control(page, 'MainForm.grdNumbers').locator('th', { hasText: 'Number' });
    const before = await box(th);
    const grip = await box(th.locator('.q-grid-resize'));
    await page.mouse.move(grip.x + 3, grip.y + 5);
    await page.mouse.down();
    await page.mouse.move(grip.x + 63, grip.y + 5, { steps: 4 });
    await page.mouse.up();
    assert.equal((await box(th)).w, before.w + 60);
  } finally {
    await page.close();
  }
});

test('a grid row clicked is the current row of the next handler', async () => {
  const page = await open();
  try {
    const grid = control(page, 'MainForm.grdNumbers');
    await grid.locator('tbody tr').nth(1).click();
    assert.equal(await grid.locator('tr.q-grid-current td:not(.q-grid-indicator)').textContent(), '2');
    await control(page, 'MainForm.sbEcho').click();
    await takeMessage(page, 'name=|notes=|agree=0|colour=-1|tab=0|row=2');
  } finally {
    await page.close();
  }
});

// Records the texts and the bar width the upload dialog goes through.
function watchUploadDialog() {
  window.uploadSeen = { texts: [], widths: [] };
  new MutationObserver(() => {
    const dialog = document.querySelector('.q-upload-dialog');
    if (!dialog) return;
    const status = dialog.querySelector('.q-upload-status').textContent;
    if (status && window.uploadSeen.texts.at(-1) !== status) window.uploadSeen.texts.push(status);
    const fill = dialog.querySelector('.q-progress-fill').style.width;
    if (fill && window.uploadSeen.widths.at(-1) !== fill) window.uploadSeen.widths.push(fill);
  }).observe(document, { subtree: true, childList: true, attributes: true, characterData: true });
}

test('an upload goes through the dialog with its progress and reaches the handler', async () => {
  const page = await open({ init: watchUploadDialog });
  try {
    await control(page, 'MainForm.sbUpload').click();
    const dialog = page.locator('.q-upload-dialog');
    await dialog.waitFor();
    assert.equal(await dialog.locator('.q-upload-browse').textContent(), 'Browse...');
    await dialog.getByRole('button', { name: 'Upload' }).click();
    assert.equal(await dialog.locator('.q-upload-status').textContent(), 'Please Select a File');
    const bytes = Buffer.alloc(3 << 20, 7);
    await dialog.locator('input[type=file]').setInputFiles({ name: 'photo.jpg', mimeType: 'image/jpeg', buffer: bytes });
    await screenshot(page, 'framework-upload');
    await dialog.getByRole('button', { name: 'Upload' }).click();
    await takeMessage(page, `Uploaded photo.jpg, ${bytes.length} bytes`);
    assert.equal(await dialog.count(), 0);
    const seen = await page.evaluate(() => window.uploadSeen);
    assert.ok(seen.texts.includes('Uploading...Please Wait'), JSON.stringify(seen.texts));
    assert.ok(seen.texts.includes('Processing...'), JSON.stringify(seen.texts));
    assert.equal(seen.widths.at(-1), '100%');
    // The session still counts its requests right after an upload.
    await control(page, 'MainForm.sbMessage').click();
    await takeMessage(page, 'Hello from the server');
  } finally {
    await page.close();
  }
});

test('an upload over the limit ends in "Upload Error", in the browser or from the server', async () => {
  const limited = await startServer(testServer, { env: { QUORVEL_UPLOAD_LIMIT: '1000' } });
  const page = await openApp(browser.context, limited.url);
  try {
    const dialog = page.locator('.q-upload-dialog');
    const file = { name: 'big.png', mimeType: 'image/png', buffer: Buffer.alloc(5000, 1) };
    let uploads = 0;
    page.on('request', (r) => { if (r.url().includes('/api/upload')) uploads += 1; });

    await control(page, 'MainForm.sbUpload').click();
    await dialog.locator('input[type=file]').setInputFiles(file);
    await dialog.getByRole('button', { name: 'Upload' }).click();
    assert.equal(await dialog.locator('.q-upload-status').textContent(), 'Upload Error');
    assert.equal(uploads, 0);
    await dialog.getByRole('button', { name: 'Cancel' }).click();

    // Without the limit in the browser, the server refuses the file itself.
    await page.route(isEventCall, async (route) => {
      const response = await route.fetch();
      const answer = await response.json();
      for (const change of answer.changes || []) if (change.op === 'upload') delete change.limit;
      await route.fulfill({ response, json: answer });
    });
    await control(page, 'MainForm.sbUpload').click();
    await dialog.locator('input[type=file]').setInputFiles(file);
    await dialog.getByRole('button', { name: 'Upload' }).click();
    await dialog.locator('.q-upload-status', { hasText: 'Upload Error' }).waitFor();
    assert.equal(uploads, 1);
    await dialog.getByRole('button', { name: 'Cancel' }).click();
    await page.unroute(isEventCall);
    await control(page, 'MainForm.sbMessage').click();
    await takeMessage(page, 'Hello from the server');
  } finally {
    await page.close();
    await limited.stop();
  }
});

test('a request whose answer was lost is sent again with its seq and not run twice', async () => {
  const page = await open();
  try {
    const bodies = [];
    const addressed = [];  // the session its address names, for proxies that route by it
    let bannerChecked;
    const checked = new Promise((resolve) => { bannerChecked = resolve; });
    await page.route(isEventCall, async (route) => {
      const body = route.request().postDataJSON();
      addressed.push(new URL(route.request().url()).searchParams.get('session'));
      bodies.push(body);
      if (bodies.length === 1) {
        await route.fetch();  // the server runs it, the browser never hears
        await route.abort('connectionreset');
        return;
      }
      if (bodies.length === 2) await checked;
      await route.continue();
    });
    await control(page, 'MainForm.sbOpenWindow').click();
    const banner = page.locator('.q-banner');
    await banner.waitFor();
    assert.equal(await banner.textContent(), 'Connection ErrorRetrying...');
    await screenshot(page, 'framework-retry');
    bannerChecked();
    // Run a second time, the window would not open again: it is already showing.
    await formEl(page, 'TestWindow').waitFor();
    await banner.waitFor({ state: 'detached' });
    assert.equal(bodies[1].seq, bodies[0].seq);
    assert.deepEqual(bodies[1].event, bodies[0].event);
    await control(page, 'TestWindow.sbOk').click();
    await takeMessage(page, 'TestWindow closed with 1');
    assert.equal(bodies[2].seq, bodies[0].seq + 1);
    assert.deepEqual(addressed, bodies.map((body) => body.session));
  } finally {
    await page.close();
  }
});

test('after about 30 s without an answer the page says "Communication Error", and tries again later', async () => {
  const page = await browser.context.newPage();
  try {
    await page.clock.install();
    await page.goto(`${server.url}/`);
    await control(page, 'MainForm.sbMessage').waitFor();
    const seqs = [];
    await page.route(isEventCall, (route) => {
      seqs.push(route.request().postDataJSON().seq);
      return route.abort('connectionrefused');
    });
    await control(page, 'MainForm.sbMessage').click();
    const banner = page.locator('.q-banner');
    await banner.waitFor();
    assert.equal(await banner.locator('.q-banner-title').textContent(), 'Connection Error');
    for (let waited = 0; waited < 29000; waited += 1000) await page.clock.runFor(1000);
    assert.equal(await banner.locator('.q-banner-title').textContent(), 'Connection Error');
    for (let waited = 0; waited < 8000; waited += 1000) await page.clock.runFor(1000);
    await page.locator('.q-banner-fatal', { hasText: 'Communication Error' }).waitFor();
    const attempts = seqs.length;
    assert.ok(attempts > 3, `${attempts} attempts`);
    assert.ok(seqs.every((n) => n === seqs[0]), `seqs ${seqs}`);
    await page.clock.runFor(60000);
    assert.equal(seqs.length, attempts);
    await screenshot(page, 'framework-communication-error');

    // Once the server can be reached again, the next action sends the stalled request first.
    await page.unroute(isEventCall);
    await control(page, 'MainForm.sbMessage').click();
    await takeMessage(page, 'Hello from the server');
    await takeMessage(page, 'Hello from the server');
    assert.equal(await banner.count(), 0);
  } finally {
    await page.close();
  }
});

test('activity keeps a session alive past its time-out while an idle one ends', async () => {
  const short = await startServer(testServer, { env: { QUORVEL_SESSION_TIMEOUT_MS: '3000' } });
  const init = () => { window.QUORVEL_ACTIVITY_INTERVAL = 300; };
  const busy = await openApp(browser.context, short.url, { init });
  const idle = await openApp(browser.context, short.url, { init });
  const liveSessions = async () => {
    const text = await (await fetch(`${short.url}/metrics`)).text();
    return Number(/^quorvel_sessions_live (\d+)$/m.exec(text)[1]);
  };
  try {
    // The busy page's user keeps moving until the server has ended the idle session, which
    // began at the same moment: the busy one has then outlived its time-out.
    assert.equal(await liveSessions(), 2);
    for (let i = 0; (await liveSessions()) > 1; i += 1) {
      await busy.mouse.move(300 + (i % 2) * 40, 300);
      await busy.evaluate(() => new Promise((done) => requestAnimationFrame(done)));
    }
    await control(busy, 'MainForm.sbMessage').click();
    await takeMessage(busy, 'Hello from the server');

    await control(idle, 'MainForm.sbMessage').click();
    await idle.getByText('Invalid session or session Timeout.').waitFor();
    const restart = idle.getByRole('link', { name: 'Restart application' });
    assert.equal(new URL(await restart.getAttribute('href'), short.url).pathname, '/');
    await screenshot(idle, 'framework-invalid-session');
    await restart.click();
    await idle.waitForSelector('[data-control="MainForm.panTop"]');
  } finally {
    await busy.close();
    await idle.close();
    await short.stop();
  }
});

// Any window narrower screens cannot hold: it fills the screen and its controls follow one
// another in one column, in the order they are read (lines top to bottom, each left to
// right); back on a wide screen it is placed exactly as before.
test('a window wider than the browser fills it with its controls in one column, and is as before when it fits again', async () => {
  const page = await open({ width: 800, height: 600 });
  try {
    await control(page, 'MainForm.sbOpenWindow').click();
    const win = formEl(page, 'TestWindow');
    await win.waitFor();
    await settle(page);
    const ids = ['lblWindow', 'edWindow', 'sbOk', 'sbCancel', 'sbNested'].map((n) => `TestWindow.${n}`);
    const places = async () => {
      const all = [];
      for (const id of ids) all.push(await box(control(page, id)));
      return all;
    };
    const wide = await places();

    await page.setViewportSize({ width: 360, height: 640 });
    await page.waitForFunction(() => document.querySelector('[data-form="TestWindow"]').classList.contains('q-narrow'));
    const narrow = await places();
    assert.deepEqual(await box(win), { x: 0, y: 0, w: 360, h: 640 });
    narrow.forEach((b, i) => {
      assert.ok(b.x >= 0 && b.x + b.w <= 360, `${ids[i]} within the screen: ${JSON.stringify(b)}`);
      if (i > 0) assert.ok(b.y >= narrow[i - 1].y + narrow[i - 1].h, `${ids[i]} below ${ids[i - 1]}`);
      if (ids[i].includes('.sb') || ids[i].includes('.ed')) assert.ok(b.h >= 44, `${ids[i]} ${b.h} high`);
    });
    assert.equal(await win.evaluate((w) => w.scrollWidth <= w.clientWidth), true);
    await screenshot(page, 'framework-window-narrow');

    await page.setViewportSize({ width: 800, height: 600 });
    await page.waitForFunction(() => !document.querySelector('[data-form="TestWindow"]').classList.contains('q-narrow'));
    assert.deepEqual(await places(), wide);
    const client = await box(win.locator('.q-window-client'));
    assert.deepEqual([client.w, client.h], [400, 180]);
  } finally {
    await page.close();
  }
});
