// Browser-test harness: Debian's Chromium driven by playwright-core, and the server
// binaries of the build folder started on free ports.
import { spawn } from 'node:child_process';
import { mkdtemp, mkdir, rm } from 'node:fs/promises';
import { existsSync } from 'node:fs';
import net from 'node:net';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { chromium } from 'playwright-core';

const here = path.dirname(fileURLToPath(import.meta.url));
export const repoRoot = path.resolve(here, '..', '..', '..');
export const screenshotDir = path.resolve(here, '..', 'screenshots');

export function buildDir() {
  return path.resolve(repoRoot, process.env.QUORVEL_BUILD_DIR || 'build');
}

// The runtime's event call, whatever its address's query (it names the session there).
export const isEventCall = (url) => new URL(url).pathname === '/api/event';

export const chromiumPath = process.env.QUORVEL_CHROMIUM || '/usr/bin/chromium';

const chromiumArgs = [
  '--headless', '--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
  '--disable-background-networking', '--disable-component-update', '--disable-sync',
];

// A browser with a profile of its own, removed again by close(). `device` may give a phone's
// traits: deviceScaleFactor, hasTouch, isMobile.
export async function launchBrowser({ width = 1280, height = 800, device = {} } = {}) {
  const profile = await mkdtemp(path.join(os.tmpdir(), 'quorvel-chromium-'));
  const context = await chromium.launchPersistentContext(profile, {
    executablePath: chromiumPath,
    headless: true,
    args: chromiumArgs,
    viewport: { width, height },
    ...device,
  });
  return {
    context,
    async close() {
      await context.close().catch(() => {});
      await rm(profile, { recursive: true, force: true });
    },
  };
}

export function freePort() {
  return new Promise((resolve, reject) => {
    const server = net.createServer();
    server.unref();
    server.on('error', reject);
    server.listen(0, '127.0.0.1', () => {
      const { port } = server.address();
      server.close(() => resolve(port));
    });
  });
}

// Starts a server binary of the build folder (a path below it, e.g.
// "testserver/quorvel_testserver") on a free port (or the given one, to start a server
// again where browsers know it) and waits until it answers.
export async function startServer(binary, { env = {}, timeoutMs = 20000, port: wanted } = {}) {
  const dir = buildDir();
  const file = path.join(dir, binary);
  if (!existsSync(file)) throw new Error(`${file} is not built (QUORVEL_BUILD_DIR=${dir})`);
  const port = wanted || await freePort();
  let output = '';
  const child = spawn(file, [], {
    cwd: path.dirname(file),
    // Every test browser comes from this machine's one address, and a run starts far more
    // sessions than any visitor would: the per-client limits are for other tests.
    env: {
      ...process.env, QUORVEL_OPEN_BROWSER: '0', QUORVEL_SESSIONS_PER_CLIENT: '0', QUORVEL_STARTS_PER_MINUTE: '0',
      ...env, QUORVEL_HTTP_PORT: String(port),
    },
    stdio: ['ignore', 'pipe', 'pipe'],
  });
  child.stdout.on('data', (d) => { output += d; });
  child.stderr.on('data', (d) => { output += d; });
  let exited = null;
  child.on('exit', (code, signal) => { exited = { code, signal }; });

  const url = `http://127.0.0.1:${port}`;
  const deadline = Date.now() + timeoutMs;
  for (;;) {
    if (exited) throw new Error(`${binary} exited (${JSON.stringify(exited)}):\n${output}`);
    try {
      const response = await fetch(`${url}/`);
      if (response.ok) break;
    } catch {
      // not listening yet
    }
    if (Date.now() > deadline) {
      child.kill('SIGKILL');
      throw new Error(`${binary} did not answer on port ${port}:\n${output}`);
    }
    await new Promise((r) => setTimeout(r, 100));
  }
  return {
    url,
    port,
    output: () => output,
    async stop() {
      if (exited) return;
      const gone = new Promise((resolve) => child.once('exit', resolve));
      child.kill('SIGTERM');
      const timer = setTimeout(() => child.kill('SIGKILL'), 3000);
      await gone;
      clearTimeout(timer);
    },
  };
}

// Opens the application (at `address`, a path of the site) and waits until its main page is drawn.
export async function openApp(context, url, { width = 1280, height = 800, init, address = '/' } = {}) {
  const page = await context.newPage();
  await page.setViewportSize({ width, height });
  const errors = [];
  page.on('pageerror', (err) => errors.push(err));
  page.on('console', (msg) => {
    if (msg.type() === 'error' && !msg.text().startsWith('Failed to load resource')) errors.push(new Error(msg.text()));
  });
  if (init) await page.addInitScript(init);
  await page.goto(`${url}${address}`);
  await page.waitForSelector('.q-page[data-form]');
  await settle(page);
  page.quorvelErrors = errors;
  return page;
}

export function control(page, id) {
  return page.locator(`[data-control="${id}"]`);
}

export function formEl(page, name) {
  return page.locator(`[data-form="${name}"]`);
}

// Waits until the runtime has no request in flight or waiting.
export async function settle(page) {
  await page.waitForFunction(() => window.Quorvel && window.Quorvel.idle);
}

// Position and size of an element in page pixels.
export async function box(locator) {
  const b = await locator.boundingBox();
  if (!b) throw new Error('element is not shown');
  return { x: Math.round(b.x), y: Math.round(b.y), w: Math.round(b.width), h: Math.round(b.height) };
}

// [r, g, b, a] of one canvas pixel.
export async function canvasPixel(page, selector, x, y) {
  return page.evaluate(({ selector, x, y }) => {
    const canvas = document.querySelector(selector);
    return Array.from(canvas.getContext('2d').getImageData(x, y, 1, 1).data);
  }, { selector, x, y });
}

export async function screenshot(page, name) {
  await mkdir(screenshotDir, { recursive: true });
  const file = path.join(screenshotDir, `${name}.png`);
  await page.screenshot({ path: file });
  return file;
}

// The text of the message boxes now shown, top-most last.
export async function messageTexts(page) {
  return page.locator('.q-msgbox .q-msgbox-text').allTextContents();
}
