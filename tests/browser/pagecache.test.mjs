// The front page's page scripts reach a browser once per content: a start answer names
// them and carries only each session's values; the browser fetches each by its name once,
// keeps it for good, and a changed file gets a new name.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { buildDir } from './lib/harness.mjs';
import { siteAndBrowser, openSite, canvasInk, frameCanvases } from './lib/site.mjs';

const shared = siteAndBrowser();
const scriptFiles = ['headerscript.html', 'menuscript.html', 'ftscript.html', 'tickerscript.html'];
const filePath = (name) => path.join(buildDir(), 'files', name);
// Each file's text as a session sends it: its lines, each ending in CR LF.
const asSent = (text) => {
  const lines = text.split(/\r?\n/);
  if (lines[lines.length - 1] === '') lines.pop();
  return lines.map((l) => `${l}\r\n`).join('');
};

// Opens the site in the shared browser and returns the page, its start answer's text, the
// shared-text names the answer gives each frame, and what the page fetched by name.
async function visit() {
  const { site, browser } = shared;
  let startText;
  const fetched = new Map();
  const onResponse = async (response) => {
    const url = new URL(response.url());
    if (url.pathname === '/api/start') startText = response.text();
    if (url.pathname.startsWith('/client/page/')) {
      fetched.set(url.pathname.slice('/client/page/'.length),
        { cacheControl: response.headers()['cache-control'], body: response.text() });
    }
  };
  browser.context.on('response', onResponse);
  let page;
  try {
    page = await openSite(browser.context, site, { width: 1443, height: 900 });
  } finally {
    browser.context.off('response', onResponse);
  }
  const answer = await startText;
  const names = {};
  const walk = (node) => {
    if (node.props && node.props.sharedText) names[node.id] = node.props.sharedText;
    for (const child of node.children || []) walk(child);
  };
  for (const change of JSON.parse(answer).changes) if (change.op === 'form') walk(change.form);
  // What the browser took from the network for each name; 0 bytes: from its cache.
  const transferred = await page.evaluate(() => Object.fromEntries(performance.getEntriesByType('resource')
    .filter((e) => e.name.includes('/client/page/'))
    .map((e) => [e.name.slice(e.name.lastIndexOf('/') + 1), e.transferSize])));
  for (const [id, selector] of Object.entries(frameCanvases)) {
    const ink = await canvasInk(page, selector);
    assert.ok(ink.colours > 20, `${id} drawn (${ink.colours} colours)`);
  }
  assert.deepEqual(page.quorvelErrors, []);
  return { page, answer, names, fetched, transferred };
}

function assertNoScriptText(answer) {
  for (const file of scriptFiles) {
    // The one line every page script has: its resize function.
    const marker = readFileSync(filePath(file), 'utf8').match(/function resize\w+Canvas\(\)/)[0];
    assert.ok(!answer.includes(marker), `the start answer carries no text of ${file}`);
  }
}

test('page scripts come once by name, are kept for good, and a changed file gets a new name', async () => {
  const first = await visit();
  assertNoScriptText(first.answer);
  const frames = Object.keys(frameCanvases);
  assert.deepEqual(Object.keys(first.names).filter((id) => frames.includes(id)).sort(), [...frames].sort());
  // Memo1 holds the ticker's script too, under the same name.
  assert.equal(first.names['MainForm.Memo1'], first.names['MainForm.tickerFrame']);
  const texts = new Set(scriptFiles.map((f) => asSent(readFileSync(filePath(f), 'utf8'))));
  for (const name of new Set(Object.values(first.names))) {
    const got = first.fetched.get(name);
    assert.ok(got, `${name} fetched`);
    assert.equal(got.cacheControl, 'public, max-age=31536000, immutable');
    assert.ok(texts.has(await got.body), `${name} is one file's text`);
    assert.ok(first.transferred[name] > 0, `${name} came from the server the first time`);
  }
  await first.page.close();

  const second = await visit();
  assertNoScriptText(second.answer);
  assert.deepEqual(second.names, first.names);
  for (const name of new Set(Object.values(second.names))) {
    assert.equal(second.transferred[name], 0, `${name} taken from the browser's cache`);
  }
  await second.page.close();

  const ticker = filePath('tickerscript.html');
  const before = readFileSync(ticker, 'utf8');
  writeFileSync(ticker, `${before}<!-- changed -->\r\n`);
  let third;
  try {
    third = await visit();
  } finally {
    writeFileSync(ticker, before);
  }
  const tickerName = third.names['MainForm.tickerFrame'];
  assert.notEqual(tickerName, first.names['MainForm.tickerFrame']);
  assert.ok((await third.fetched.get(tickerName).body).endsWith('<!-- changed -->\r\n'));
  assert.ok(third.transferred[tickerName] > 0, 'the new text came from the server');
  assert.equal(third.names['MainForm.headerFrame'], first.names['MainForm.headerFrame']);
  assert.equal(third.transferred[third.names['MainForm.headerFrame']], 0);
  await third.page.close();
});
