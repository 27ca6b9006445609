// The client side of scripts/cluster-test.sh: sessions through the proxy in front of several
// servers, spoken to over plain HTTP as the runtime speaks (and, for the page a lost session
// gets, through Chromium). Each command prints one JSON line and exits 1 when a check fails.
//
//   node tests/browser/cluster.mjs sticky  <proxy> <clients> <events>
//   node tests/browser/cluster.mjs hold    <proxy> <sessions> <file>     sessions to keep for later
//   node tests/browser/cluster.mjs after   <proxy> <file> <gone route>   after a server stopped ("none": none)
//   node tests/browser/cluster.mjs edit    <proxy> <password> <title>    saves a story's new title
//   node tests/browser/cluster.mjs visit   <proxy> <not route> <text>... a new visitor of another server
//   node tests/browser/cluster.mjs browser <proxy> <stop command>        the page a lost session shows
import { execSync } from 'node:child_process';
import { readFileSync, writeFileSync } from 'node:fs';

const instanceHeader = 'x-quorvel-instance';
const routeOf = (id) => String(id).split('-')[0];
const failures = [];
const check = (ok, what) => { if (!ok) failures.push(what); return ok; };

async function post(base, path, body) {
  const response = await fetch(base + path, {
    method: 'POST', body: JSON.stringify(body), headers: { 'Content-Type': 'application/json' },
  });
  const text = await response.text();
  let json = null;
  try { json = JSON.parse(text); } catch { json = null; }
  return { status: response.status, instance: response.headers.get(instanceHeader), json, text };
}

// One browser session as the runtime keeps it: its id, its seq, the server that holds it.
class Session {
  constructor(base) { this.base = base; this.seq = 0; }
  async start() {
    const answer = await post(this.base, '/api/start', { width: 1200, height: 800, path: '/' });
    this.id = answer.json && answer.json.session;
    this.route = this.id ? routeOf(this.id) : null;
    check(answer.status === 200 && this.id && answer.instance === this.route,
      `start answered ${answer.status} from ${answer.instance} with session ${this.id}`);
    return answer;
  }
  async event(event, values = []) {
    const seq = ++this.seq;
    const path = `/api/event?session=${encodeURIComponent(this.id)}`;
    return post(this.base, path, { session: this.id, seq, values, event });
  }
  click(id, values = []) { return this.event({ id, name: 'click', params: {} }, values); }
  async upload(control, name, bytes) {
    const query = new URLSearchParams({ session: this.id, seq: String(++this.seq), control, name });
    const response = await fetch(`${this.base}/api/upload?${query}`, {
      method: 'POST', body: bytes, headers: { 'Content-Type': 'application/octet-stream' },
    });
    const text = await response.text();
    check(response.status === 200 && response.headers.get(instanceHeader) === this.route && !text.includes('uploadError'),
      `upload answered ${response.status} from ${response.headers.get(instanceHeader)}: ${text.slice(0, 80)}`);
  }
}

const value = (id, v) => ({ id, value: v });
const opens = (answer, form) => (answer.json?.changes || []).some((c) => c.op === 'form' && c.form?.id === form);
const closes = (answer, form) => (answer.json?.changes || []).some((c) => c.op === 'close' && c.id === form);
const restartPage = (answer) => typeof answer.json?.invalid === 'string' && answer.json.invalid.includes('Restart application');

// Many clients at once: each starts a session and sends events; every answer must come from
// the server whose route the session's id carries.
async function sticky(base, clients, events) {
  const byRoute = {};
  let answers = 0;
  const began = Date.now();
  await Promise.all(Array.from({ length: clients }, async (_, n) => {
    const s = new Session(base);
    await s.start();
    if (!s.id) return;
    byRoute[s.route] = (byRoute[s.route] || 0) + 1;
    for (let i = 0; i < events; i++) {
      const event = i % 2 ? { id: 'MainForm', name: 'screenresize', params: { width: 1000 + n, height: 700 + i } }
        : { name: 'activity', params: {} };
      const answer = await s.event(event);
      answers++;
      check(answer.status === 200 && answer.instance === s.route && answer.json?.seq === s.seq && !answer.json.invalid,
        `session of ${s.route} got ${answer.status} from ${answer.instance}: ${answer.text.slice(0, 80)}`);
    }
  }));
  check(Object.keys(byRoute).length >= 2, `sessions started on one server only: ${JSON.stringify(byRoute)}`);
  return { sessionsByRoute: byRoute, answers, seconds: (Date.now() - began) / 1000 };
}

async function hold(base, count, file) {
  const sessions = [];
  for (let i = 0; i < count; i++) {
    const s = new Session(base);
    await s.start();
    await s.event({ name: 'activity', params: {} });
    sessions.push({ id: s.id, seq: s.seq });
  }
  writeFileSync(file, JSON.stringify(sessions));
  const byRoute = {};
  for (const s of sessions) byRoute[routeOf(s.id)] = (byRoute[routeOf(s.id)] || 0) + 1;
  return { sessionsByRoute: byRoute };
}

// After the server `gone` stopped: its sessions get the invalid-session page, the others'
// go on as before, and new sessions start on the servers that are left.
async function after(base, file, gone) {
  const kept = JSON.parse(readFileSync(file, 'utf8'));
  const result = { lost: 0, goingOn: 0, firstLostMs: null, newByRoute: {} };
  for (const saved of kept) {
    const s = Object.assign(new Session(base), saved, { route: routeOf(saved.id) });
    const began = Date.now();
    const answer = await s.event({ id: 'MainForm', name: 'screenresize', params: { width: 1111, height: 777 } });
    if (s.route === gone) {
      if (result.firstLostMs === null) result.firstLostMs = Date.now() - began;
      if (check(restartPage(answer), `session of the stopped server got ${answer.status}: ${answer.text.slice(0, 80)}`))
        result.lost++;
    } else if (check(answer.status === 200 && answer.instance === s.route && answer.json?.seq === s.seq,
      `session of ${s.route} got ${answer.status} from ${answer.instance}: ${answer.text.slice(0, 80)}`)) {
      result.goingOn++;
    }
  }
  for (let i = 0; i < 6; i++) {
    const s = new Session(base);
    await s.start();
    result.newByRoute[s.route] = (result.newByRoute[s.route] || 0) + 1;
    check(s.route && s.route !== gone, `a new session started on ${s.route}`);
  }
  check(result.goingOn > 0 && (result.lost > 0 || gone === 'none'), `not both kinds of session were tried: ${JSON.stringify(result)}`);
  return result;
}

// An editor signs in and gives a story that readers see (its row in the list:
// QUORVEL_CLUSTER_ROW) a new title and, with QUORVEL_CLUSTER_PICTURE, a front image cut from
// that picture; prints the server it went through and the front image's address.
async function edit(base, password, title) {
  const s = new Session(base);
  await s.start();
  check(opens(await s.click('MainForm.panLeft'), 'SignInForm'), 'the editor asks for the password');
  check(opens(await s.click('SignInForm.btnSignIn', [value('SignInForm.edPassword', password)]), 'EditForm'),
    'the story list opens after signing in');
  const row = Number(process.env.QUORVEL_CLUSTER_ROW || 0);
  await s.event({ name: 'activity', params: {} }, [value('EditForm.DBGrid1', row)]);
  check(opens(await s.click('EditForm.SpeedButton3'), 'NewStoryForm'), 'the story opens for editing');
  let frontImage;
  if (process.env.QUORVEL_CLUSTER_PICTURE) {
    const stem = `cluster-${Date.now()}-${Math.floor(Math.random() * 1e6)}`;
    check(opens(await s.click('NewStoryForm.SpeedButton3'), 'CropForm'), 'the crop window opens');
    await s.upload('CropForm.imgUpload', `${stem}.jpg`, readFileSync(process.env.QUORVEL_CLUSTER_PICTURE));
    await s.click('CropForm.btnCrop');
    const cut = await s.event({ id: 'CropForm.cropFrame', name: 'ajax',
      params: { event: 'cropData', values: ['x=0', 'y=0', 'w=480', 'h=270', 'a=2'] } });
    check(closes(cut, 'CropForm'), `the front image is cut: ${cut.text.slice(0, 120)}`);
    frontImage = `/images/${stem}_480x270.jpg`;
  }
  const saved = await s.click('NewStoryForm.sbGo', [value('NewStoryForm.edTitle', title)]);
  check(closes(saved, 'NewStoryForm'), `the story is saved: ${saved.text.slice(0, 120)}`);
  return { savedThrough: s.route, frontImage };
}

// New visitors until one lands on a server other than `notRoute`; its front page must show
// each of the texts (a title, a picture's address).
async function visit(base, notRoute, texts) {
  for (let i = 0; i < 10; i++) {
    const s = new Session(base);
    const answer = await s.start();
    if (s.route === notRoute) continue;
    for (const text of texts) check(answer.text.includes(text), `the front page on ${s.route} does not show "${text}"`);
    return { visitorOn: s.route };
  }
  check(false, `no new visitor reached a server other than ${notRoute}`);
  return {};
}

// A browser's session whose server stops: its next request brings the page with
// "Restart application", and the link starts a new session on a server that is left.
async function browser(base, stopCommand) {
  const { launchBrowser } = await import('./lib/harness.mjs');
  const chrome = await launchBrowser();
  try {
    const page = await chrome.context.newPage();
    let route = null;
    const isStart = (r) => new URL(r.url()).pathname === '/api/start';
    // A reader holds no session until they act: the first event makes it, on some server.
    page.on('response', (r) => { if (isStart(r) && r.request().method() === 'POST') route ??= r.headers()[instanceHeader]; });
    await page.goto(base + '/');
    await page.waitForSelector('html.q-running', { timeout: 20000 });
    await page.evaluate(() => window.Quorvel.sendEvent(undefined, 'activity'));
    await page.waitForFunction(() => window.Quorvel.session, null, { timeout: 20000 });
    check(route, 'the browser\'s session names its server');
    execSync(stopCommand.replace('{route}', route), { stdio: 'inherit' });
    const began = Date.now();
    await page.setViewportSize({ width: 1000, height: 700 });
    const link = page.getByRole('link', { name: 'Restart application' });
    await link.waitFor({ timeout: 20000 }).catch(() => check(false, 'no "Restart application" page'));
    const shownMs = Date.now() - began;
    let newRoute = null;
    page.on('response', (r) => { if (isStart(r)) newRoute = r.headers()[instanceHeader]; });
    await link.click();
    await page.waitForSelector('html.q-running', { timeout: 20000 });
    check(newRoute && newRoute !== route, `the restarted session is on ${newRoute}`);
    return { stopped: route, restartPageAfterMs: shownMs, restartedOn: newRoute };
  } finally {
    await chrome.close();
  }
}

const [command, base, ...rest] = process.argv.slice(2);
const commands = {
  sticky: () => sticky(base, Number(rest[0]), Number(rest[1])),
  hold: () => hold(base, Number(rest[0]), rest[1]),
  after: () => after(base, rest[0], rest[1]),
  edit: () => edit(base, rest[0], rest[1]),
  visit: () => visit(base, rest[0], rest.slice(1)),
  browser: () => browser(base, rest[0]),
};
if (!commands[command]) {
  console.error(`cluster.mjs: unknown command ${command}`);
  process.exit(2);
}
const result = await commands[command]();
console.log(JSON.stringify({ command, ...result, failures: failures.slice(0, 10) }));
process.exit(failures.length ? 1 : 0);
