// Accounts in Chromium, on the real site without local editing: signing in by name and
// password, the administrators' Accounts tab (a new writer chooses their password at the first
// sign-in and sees only what a writer may use), and the question a later save of a story
// asks when somebody else saved it meanwhile.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import path from 'node:path';
import { mkdtemp, rm } from 'node:fs/promises';
import os from 'node:os';
import { launchBrowser, buildDir, control, formEl, settle, screenshot, startServer, openApp } from './lib/harness.mjs';
import {
  startSite, openSite, clickButton, typeInto, choose, selectRow, setChecked, takeMessage,
} from './lib/site.mjs';

const password = 'tide-tables-at-dawn';
let browser;
let site;

// The command an operator runs for the first administrator, with the password on its input.
function addAdministrator(database, name, display) {
  return new Promise((resolve, reject) => {
    const child = spawn(path.join(buildDir(), 'quorvel'), ['--add-admin', name, display], {
      env: { ...process.env, QUORVEL_DB_NAME: database, QUORVEL_OPEN_BROWSER: '0' },
      stdio: ['pipe', 'pipe', 'pipe'],
    });
    let output = '';
    child.stdout.on('data', (d) => { output += d; });
    child.stderr.on('data', (d) => { output += d; });
    child.on('close', (code) => (code === 0 ? resolve(output) : reject(new Error(output))));
    child.stdin.end(`${password}\n`);
  });
}

before(async () => {
  site = await startSite({ env: { QUORVEL_LOCAL_EDITING: '0' } });
  await addAdministrator(site.db.name, 'ada', 'Ada Admin');
  await addAdministrator(site.db.name, 'edd', 'Edd Editor');
  browser = await launchBrowser();
});

after(async () => {
  await browser?.close();
  await site?.stop();
});

async function signIn(page, name, secret) {
  await control(page, 'MainForm.panLeft').click({ position: { x: 10, y: 300 } });
  await formEl(page, 'SignInForm').waitFor();
  await typeInto(page, 'SignInForm.edName', name);
  await typeInto(page, 'SignInForm.edPassword', secret);
  await clickButton(page, 'SignInForm.btnSignIn');
}

async function tabShown(page, caption) {
  const tab = page.locator('.q-tab', { hasText: caption.trim() });
  return (await tab.count()) > 0 && tab.first().isVisible();
}

test('the editor asks for a name and a password, refuses a wrong one and opens for the right one', async () => {
  const page = await openSite(browser.context, site);
  await control(page, 'MainForm.panLeft').click({ position: { x: 10, y: 300 } });
  await formEl(page, 'SignInForm').waitFor();
  await typeInto(page, 'SignInForm.edName', 'ada');
  await typeInto(page, 'SignInForm.edPassword', 'not the password');
  await screenshot(page, 'accounts-sign-in');
  await clickButton(page, 'SignInForm.btnSignIn');
  await takeMessage(page, 'Wrong name or password.');
  assert.equal(await control(page, 'SignInForm.edPassword').inputValue(), '', 'the password field is emptied');
  await clickButton(page, 'SignInForm.btnCancel');

  // The wrong try made the account wait a moment (the C++ tests show the throttle); the page
  // tries again until the editor opens.
  await page.reload();
  await signIn(page, 'ada', password);
  while (!(await formEl(page, 'EditForm').isVisible())) {
    await page.locator('.q-msgbox').getByRole('button', { name: 'OK' }).click();
    await settle(page);
    await typeInto(page, 'SignInForm.edPassword', password);
    await clickButton(page, 'SignInForm.btnSignIn');
  }
  assert.equal(await control(page, 'EditForm.lblWho').textContent(), 'Signed in: Ada Admin (administrator)');
  for (const caption of ['Newsroom', 'CMS Setup', 'Main Menu', 'Ticker']) {
    assert.ok(await tabShown(page, caption), `${caption} is shown to an administrator`);
  }
  await page.locator('.q-tab', { hasText: 'Newsroom' }).click();
  await settle(page);
  for (const caption of ['Accounts', 'Authors and Story Types', 'Audit']) assert.ok(await tabShown(page, caption), caption);
  await page.locator('.q-tab', { hasText: 'Audit' }).click();
  await settle(page);
  const audit = await control(page, 'EditForm.auditGrid').locator('tbody tr').allTextContents();
  assert.match(audit[0], /sign-in/, 'the newest line first: this sign-in');
  assert.ok(audit.some((line) => /failed sign-in/.test(line)), audit.join('\n'));
  await screenshot(page, 'accounts-audit');
  await page.close();
});

test('an administrator adds a writer, who chooses a password at the first sign-in and sees only the stories', async () => {
  const admin = await openSite(browser.context, site);
  await signIn(admin, 'edd', password);
  await formEl(admin, 'EditForm').waitFor();
  await admin.locator('.q-tab', { hasText: 'Newsroom' }).click();
  await settle(admin);
  await admin.locator('.q-tab', { hasText: 'Accounts' }).click();
  await settle(admin);
  await typeInto(admin, 'EditForm.edSignin', 'wren');
  await typeInto(admin, 'EditForm.edDisplayName', 'Wren Writer');
  await choose(admin, 'EditForm.cbRole', 'writer');
  await clickButton(admin, 'EditForm.btnAccountAdd');
  const message = await admin.locator('.q-msgbox-text').first().textContent();
  const once = /first sign-in: (\S+)/.exec(message)?.[1];
  assert.ok(once && once.length === 16, message);
  await screenshot(admin, 'accounts-tab-new-account');
  await admin.getByRole('button', { name: 'OK' }).click();
  await settle(admin);
  const rows = await control(admin, 'EditForm.accountGrid').locator('tbody tr').allTextContents();
  assert.ok(rows.some((r) => r.includes('wren') && r.includes('writer') && r.includes('password to choose')), rows.join('\n'));

  const writer = await openSite(browser.context, site);
  await signIn(writer, 'wren', once);
  await formEl(writer, 'PasswordForm').waitFor();
  await typeInto(writer, 'PasswordForm.edNew', 'wren writes well');
  await typeInto(writer, 'PasswordForm.edAgain', 'wren writes well');
  await screenshot(writer, 'accounts-choose-password');
  await clickButton(writer, 'PasswordForm.btnSavePassword');
  await formEl(writer, 'EditForm').waitFor();
  await settle(writer);
  for (const caption of ['Newsroom', 'Accounts', 'Audit', 'CMS Setup', 'Main Menu', 'Ticker']) {
    assert.equal(await tabShown(writer, caption), false, `${caption} is not shown to a writer`);
  }
  await screenshot(writer, 'accounts-writer-editor');
  await admin.close();
  await writer.close();
});

test('two editors on one story: the later save asks, shows their version and overwrites only when told', async () => {
  await site.db.query("UPDATE account SET role='editor' WHERE signin='edd'");
  const first = await openSite(browser.context, site);
  const second = await openSite(browser.context, site);
  for (const [page, name] of [[first, 'ada'], [second, 'edd']]) {
    await signIn(page, name, password);
    await formEl(page, 'EditForm').waitFor();
    await selectRow(page, 'EditForm.DBGrid1', 'Harbour bridge reopens');
    await clickButton(page, 'EditForm.SpeedButton3');
    await formEl(page, 'NewStoryForm').waitFor();
  }
  await typeInto(second, 'NewStoryForm.meText', 'Edd rewrote the story.');
  await clickButton(second, 'NewStoryForm.sbGo');
  await formEl(second, 'NewStoryForm').waitFor({ state: 'detached' });
  // Back in the story list, Edd sees that Ada still has the story open.
  assert.equal(await control(second, 'EditForm.lblOpenNow').textContent(),
    'Open now: \u201cHarbour bridge reopens after two years of repairs\u201d (Ada Admin)');
  await screenshot(second, 'accounts-story-open-elsewhere');

  await typeInto(first, 'NewStoryForm.edTitle', 'Ada retitled it');
  await clickButton(first, 'NewStoryForm.sbGo');
  await formEl(first, 'ConflictForm').waitFor();
  const who = await control(first, 'ConflictForm.lblWho').textContent();
  assert.match(who, /^Edd Editor saved this story at \d{4}-\d\d-\d\d \d\d:\d\d:\d\d, after you opened it\./);
  await clickButton(first, 'ConflictForm.btnSee');
  assert.match(await control(first, 'ConflictForm.meTheirs').inputValue(), /Edd rewrote the story\./);
  await screenshot(first, 'accounts-conflict-question');
  const [[title, text]] = await site.db.query("SELECT title, text FROM story WHERE story_id=1");
  assert.equal(text, 'Edd rewrote the story.', 'nothing is written before the answer');

  await clickButton(first, 'ConflictForm.btnKeep');
  await formEl(first, 'ConflictForm').waitFor({ state: 'detached' });
  assert.equal(await control(first, 'NewStoryForm.edTitle').inputValue(), 'Ada retitled it');
  await clickButton(first, 'NewStoryForm.sbGo');
  await formEl(first, 'ConflictForm').waitFor();
  await clickButton(first, 'ConflictForm.btnOverwrite');
  await formEl(first, 'NewStoryForm').waitFor({ state: 'detached' });
  const [[saved]] = await site.db.query("SELECT title FROM story WHERE story_id=1");
  assert.equal(saved, 'Ada retitled it');
  assert.notEqual(title, saved);
  await first.close();
  await second.close();
});

test('"Keep me signed in" lets the browser in on a second server of the site until it signs out', async () => {
  const page = await openSite(browser.context, site);
  await control(page, 'MainForm.panLeft').click({ position: { x: 10, y: 300 } });
  await formEl(page, 'SignInForm').waitFor();
  await typeInto(page, 'SignInForm.edName', 'ada');
  await typeInto(page, 'SignInForm.edPassword', password);
  await setChecked(page, 'SignInForm.cbKeep', true);
  await clickButton(page, 'SignInForm.btnSignIn');
  await formEl(page, 'EditForm').waitFor();
  const kept = (await browser.context.cookies()).find((c) => c.name === 'quorvel_keep');
  assert.ok(kept, 'the browser holds the kept sign-in');
  assert.equal(kept.httpOnly, true);
  assert.equal(kept.sameSite, 'Strict');
  assert.equal(await page.evaluate(() => document.cookie.includes('quorvel_keep')), false, 'no script reads it');
  await page.close();

  // A second server process on the same database: a new session there is signed in at once.
  const data = await mkdtemp(path.join(os.tmpdir(), 'quorvel-data-'));
  const other = await startServer('quorvel', {
    env: { QUORVEL_DB_NAME: site.db.name, QUORVEL_DATA_DIR: data, QUORVEL_LOCAL_EDITING: '0' },
  });
  try {
    const there = await openApp(browser.context, other.url, { width: 1443, height: 900 });
    await control(there, 'MainForm.panLeft').click({ position: { x: 10, y: 300 } });
    await formEl(there, 'EditForm').waitFor();
    assert.equal(await control(there, 'EditForm.lblWho').textContent(), 'Signed in: Ada Admin (administrator)');
    await clickButton(there, 'EditForm.btnSignOut');
    await formEl(there, 'EditForm').waitFor({ state: 'detached' });
    assert.equal((await browser.context.cookies()).some((c) => c.name === 'quorvel_keep'), false,
      'signing out removes the cookie');
    await there.close();
  } finally {
    await other.stop();
    await rm(data, { recursive: true, force: true });
  }
  const [[left]] = await site.db.query("SELECT COUNT(*) FROM signin_token");
  assert.equal(left, '0', 'and the token');
  const again = await openSite(browser.context, site);
  await control(again, 'MainForm.panLeft').click({ position: { x: 10, y: 300 } });
  await formEl(again, 'SignInForm').waitFor();
  await again.close();
});
