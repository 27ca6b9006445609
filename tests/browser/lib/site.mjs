// The whole site under test: build/quorvel against a content database of its own (the demo
// site), and helpers for its front page and editor windows.
import { spawn } from 'node:child_process';
import { randomBytes } from 'node:crypto';
import { mkdtemp, readFile, readdir, rm, writeFile } from 'node:fs/promises';
import { realpathSync } from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import assert from 'node:assert/strict';
import { before, after } from 'node:test';
import { buildDir, control, formEl, isEventCall, launchBrowser, openApp, repoRoot, settle, startServer } from './harness.mjs';

// ---- the content database ------------------------------------------------------------

// The account must be one that may create databases (./test gives the administrator's);
// the server's own account has rights on its content database only.
const dbSettings = () => ({
  host: process.env.QUORVEL_DB_HOST || '127.0.0.1',
  port: process.env.QUORVEL_DB_PORT || '3306',
  user: process.env.QUORVEL_DB_USER || 'quorvel',
  password: process.env.QUORVEL_DB_PASSWORD || 'kzwp',
});

// A value for an option file: quoted, so that "#" is no comment, with the client's escapes escaped.
const optionValue = (value) => `"${String(value).replace(/[\\"]/g, '\\$&').replace(/\n/g, '\\n').replace(/\t/g, '\\t')}"`;

// The client reads the account from a private option file, so that the password is never
// on a command line.
async function clientOptions() {
  const s = dbSettings();
  const dir = await mkdtemp(path.join(os.tmpdir(), 'quorvel-site-db-'));
  const file = path.join(dir, 'client.cnf');
  await writeFile(file, ['[client]', `user=${optionValue(s.user)}`, `password=${optionValue(s.password)}`, `host=${s.host}`,
    `port=${s.port}`, 'protocol=tcp', 'default-character-set=utf8mb4', ''].join('\n'), { mode: 0o600 });
  return { file, remove: () => rm(dir, { recursive: true, force: true }) };
}

// A column as the client writes it in batch mode: NULL, or text with \n, \t, \0 and \\
// escaped.
function unescapeBatch(value) {
  if (value === 'NULL') return null;
  return value.replace(/\\([nt0\\])/g, (_, c) => ({ n: '\n', t: '\t', 0: '\0', '\\': '\\' }[c]));
}

// Runs SQL text through the mariadb client; resolves with the rows, each an array of
// column texts (null for NULL).
function runClient(optionFile, sql, database) {
  const args = [`--defaults-extra-file=${optionFile}`, '--batch', '--skip-column-names'];
  if (database) args.push(`--database=${database}`);
  return new Promise((resolve, reject) => {
    const child = spawn('mariadb', args, { stdio: ['pipe', 'pipe', 'pipe'] });
    let out = '';
    let err = '';
    child.stdout.on('data', (d) => { out += d; });
    child.stderr.on('data', (d) => { err += d; });
    child.on('error', reject);
    child.on('close', (code) => {
      if (code !== 0) return reject(new Error(`mariadb exited with ${code}: ${err.trim()}`));
      const rows = out.split('\n').filter((l) => l !== '').map((line) => line.split('\t').map(unescapeBatch));
      resolve(rows);
    });
    child.stdin.end(sql);
  });
}

// Quotes a value for an SQL text.
export function sqlText(value) {
  return `'${String(value).replace(/\\/g, '\\\\').replace(/'/g, "\\'")}'`;
}

// A fresh database qb_<random> loaded with db/schema.sql and db/demo.sql, or with the given
// SQL text instead.
export async function createSiteDatabase({ contents } = {}) {
  const options = await clientOptions();
  const name = `qb_${randomBytes(6).toString('hex')}`;
  try {
    await runClient(options.file, `CREATE DATABASE ${name} CHARACTER SET utf8mb4 COLLATE utf8mb4_unicode_ci;`);
    const schema = await readFile(path.join(repoRoot, 'db', 'schema.sql'), 'utf8');
    const demo = await readFile(path.join(repoRoot, 'db', 'demo.sql'), 'utf8');
    await runClient(options.file, contents ?? schema + '\n' + demo, name);
  } catch (err) {
    await runClient(options.file, `DROP DATABASE IF EXISTS ${name};`).catch(() => {});
    await options.remove();
    throw err;
  }
  return {
    name,
    query: (sql) => runClient(options.file, sql, name),
    async drop() {
      await runClient(options.file, `DROP DATABASE IF EXISTS ${name};`).catch(() => {});
      await options.remove();
    },
  };
}

// ---- the site --------------------------------------------------------------------------

// Each site under test keeps its pictures in a data folder of its own (QUORVEL_DATA_DIR); the
// server names its folders by their real path. The program's own images/ must stay as built.
let dataDir = null;
export const imagesDir = () => path.join(dataDir, 'images');
const shippedImages = () => path.join(buildDir(), 'images');

// Starts build/quorvel on a database and a data folder of its own (`env`: settings besides). `imagePrefix` is a name
// part unique to this run for the image files the tests upload; stop() ends the server,
// drops the database, removes the data folder and checks that nothing was written beside the
// program.
export async function startSite({ contents, env = {} } = {}) {
  const shippedBefore = (await readdir(shippedImages())).sort();
  const db = await createSiteDatabase({ contents });
  const data = realpathSync(await mkdtemp(path.join(os.tmpdir(), 'quorvel-data-')));
  let server;
  try {
    server = await startServer('quorvel', {
      env: { QUORVEL_DB_NAME: db.name, QUORVEL_DATA_DIR: data, QUORVEL_OPEN_BROWSER: '0', QUORVEL_LOCAL_EDITING: '1', ...env },
    });
  } catch (err) {
    await db.drop();
    await rm(data, { recursive: true, force: true });
    throw err;
  }
  dataDir = data;
  const imagePrefix = `qbtest-${randomBytes(4).toString('hex')}`;
  return {
    url: server.url,
    db,
    imagePrefix,
    output: server.output,
    async stop() {
      await server.stop();
      await db.drop();
      await rm(data, { recursive: true, force: true });
      assert.deepEqual((await readdir(shippedImages())).sort(), shippedBefore, 'nothing is written into the build\'s images/');
    },
  };
}

// Starts the site and a browser before a file's tests and stops both after them; the
// returned object holds them as `site` and `browser` once the tests run.
export function siteAndBrowser() {
  const shared = {};
  before(async () => {
    shared.site = await startSite();
    shared.browser = await launchBrowser();
  });
  after(async () => {
    await shared.browser?.close();
    await shared.site?.stop();
  });
  return shared;
}

export function openSite(context, site, { width = 1443, height = 900 } = {}) {
  return openApp(context, site.url, { width, height });
}

// ---- front page --------------------------------------------------------------------------

export const frameCanvases = {
  'MainForm.headerFrame': '#courierHeaderCanvas',
  'MainForm.menuFrame': '#courierMenuCanvas',
  'MainForm.ftFrame': '#courierFtCanvas',
  'MainForm.tickerFrame': '#courierTickerCanvas',
};

// How much of a canvas is drawn: its size and the number of distinct colours over a grid
// of sample points (a blank or one-colour canvas gives 1 or less).
export function canvasInk(page, selector) {
  return page.evaluate((selector) => {
    const canvas = document.querySelector(selector);
    if (!canvas || !canvas.width || !canvas.height) return { width: 0, height: 0, colours: 0, opaque: 0 };
    const data = canvas.getContext('2d').getImageData(0, 0, canvas.width, canvas.height).data;
    const colours = new Set();
    let opaque = 0;
    let samples = 0;
    for (let y = 0; y < canvas.height; y += 3) {
      for (let x = 0; x < canvas.width; x += 3) {
        const i = (y * canvas.width + x) * 4;
        samples += 1;
        if (data[i + 3] > 0) opaque += 1;
        colours.add(`${data[i]},${data[i + 1]},${data[i + 2]},${data[i + 3]}`);
      }
    }
    return { width: canvas.width, height: canvas.height, colours: colours.size, opaque: opaque / samples };
  }, selector);
}

// The page framework's geometry of a control: its element's box in page pixels and
// whether it is shown.
export function geometry(page, id) {
  return page.evaluate((id) => {
    const e = document.querySelector(`[data-control="${id}"]`);
    if (!e) return null;
    const r = e.getBoundingClientRect();
    const shown = getComputedStyle(e).display !== 'none' && getComputedStyle(e).visibility !== 'hidden' && r.width > 0;
    return { x: Math.round(r.left), y: Math.round(r.top), w: Math.round(r.width), h: Math.round(r.height), shown };
  }, id);
}

// The featured section as its frame's script now holds it.
export function featuredData(page) {
  return page.evaluate(() => { getFTData(); return fText; });
}

// ---- windows and messages ---------------------------------------------------------------

// Records the crop values that the crop tool sends with its "cropData" event.
export function recordCropData(page) {
  const seen = [];
  page.on('request', (request) => {
    if (!isEventCall(request.url())) return;
    const body = request.postDataJSON();
    if (body.event && body.event.name === 'ajax' && body.event.params.event === 'cropData') {
      seen.push({
        id: body.event.id,
        ...Object.fromEntries(body.event.params.values.map((pair) => {
          const [name, value] = pair.split('=');
          return [name, Number(value)];
        })),
      });
    }
  });
  return seen;
}


export async function openEditor(page) {
  await control(page, 'MainForm.panLeft').click({ position: { x: 10, y: 300 } });
  await formEl(page, 'EditForm').waitFor();
  await settle(page);
}

// Waits for the message box with exactly this text and closes it with OK.
export async function takeMessage(page, text) {
  const box = page.locator('.q-msgbox').filter({ has: page.locator('.q-msgbox-text', { hasText: text }) }).first();
  await box.waitFor();
  assert.equal(await box.locator('.q-msgbox-text').textContent(), text);
  await box.getByRole('button', { name: 'OK' }).click();
  await box.waitFor({ state: 'detached' });
  await settle(page);
}

// The story list's rows as the grid shows them, each an object by column title.
export async function gridRows(page) {
  const grid = control(page, 'EditForm.DBGrid1');
  const titles = await grid.locator('thead th').allTextContents();
  return grid.locator('tbody tr').evaluateAll((trs, titles) => trs.map((tr) => {
    const cells = Array.from(tr.children).map((td) => td.textContent);
    const row = {};
    titles.forEach((t, i) => { if (t) row[t] = cells[i]; });
    return row;
  }), titles);
}

export async function clickButton(page, id) {
  await control(page, id).click();
  await settle(page);
}

// Types into an edit or memo as a user does.
export async function typeInto(page, id, text) {
  const field = control(page, id);
  await field.fill('');
  await field.pressSequentially(text, { delay: 2 });
}

// Chooses an item of a drop-down list by its text.
export async function choose(page, id, itemText) {
  await control(page, id).selectOption({ label: itemText });
  await settle(page);
}

// Sets a check box as a user does, by clicking it when it is not as wanted.
export async function setChecked(page, id, checked) {
  const box = control(page, id).locator('input[type=checkbox]');
  if ((await box.isChecked()) !== checked) await box.click();
  await settle(page);
}

// Makes the grid row whose cell shows this text the current one.
export async function selectRow(page, gridId, cellText) {
  await control(page, gridId).locator('tbody tr').filter({ has: page.locator('td', { hasText: cellText }) }).first().click();
  await settle(page);
}

// ---- images -------------------------------------------------------------------------------

export { png } from './images.mjs';

// Pixel size of a PNG or JPEG file's bytes.
export function imageSize(bytes) {
  if (bytes.subarray(0, 8).equals(Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]))) {
    return { format: 'png', width: bytes.readUInt32BE(16), height: bytes.readUInt32BE(20) };
  }
  if (bytes[0] === 0xff && bytes[1] === 0xd8) {
    let at = 2;
    while (at < bytes.length) {
      if (bytes[at] !== 0xff) throw new Error('not a JPEG marker');
      const marker = bytes[at + 1];
      const length = bytes.readUInt16BE(at + 2);
      if (marker >= 0xc0 && marker <= 0xcf && marker !== 0xc4 && marker !== 0xc8 && marker !== 0xcc) {
        return { format: 'jpeg', width: bytes.readUInt16BE(at + 7), height: bytes.readUInt16BE(at + 5) };
      }
      at += 2 + length;
    }
  }
  throw new Error('neither PNG nor JPEG');
}
