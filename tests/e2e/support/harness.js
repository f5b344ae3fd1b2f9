// What every end-to-end test needs: a throw-away machine (sandbox folders,
// stand-ins of Windows' tools), the loopback stand-in of the Kestrune service
// (over TLS, with the tests' throw-away certificates, which the program is
// told to trust), the real program running headless, and Chromium showing its
// pages in a 600 x 600 viewport, as the program's window would.
'use strict';

const assert = require('node:assert/strict');
const childProcess = require('node:child_process');
const fs = require('node:fs');
const http = require('node:http');
const os = require('node:os');
const path = require('node:path');
const readline = require('node:readline');
const { chromium } = require('playwright-core');

const REPO = path.resolve(__dirname, '..', '..', '..');
const FIXTURES = path.join(REPO, 'tests', 'fixtures');
const PROGRAM = path.resolve(REPO, process.env.ARDENTIX_PROGRAM || path.join('build', 'linux', 'ardentix'));
// The number the program was built with (CMake's KESTRUNE_SUPPORT_PHONE).
const SUPPORT_PHONE = process.env.KESTRUNE_SUPPORT_PHONE || '03-3741234';
const CHROMIUM = process.env.CHROMIUM || '/usr/bin/chromium';
const CHROMIUM_ARGS = ['--headless', '--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
  '--disable-background-networking', '--disable-component-update', '--disable-sync'];

// Trust, download and display settings of the machine running the tests must
// not leak in.
const UNSET = ['DISPLAY', 'WAYLAND_DISPLAY', 'GIT_SSL_CAINFO', 'NODE_EXTRA_CA_CERTS', 'SSL_CERT_FILE',
  'SSL_CERT_DIR', 'CURL_CA_BUNDLE', 'KESTRUNE_CA_SHA256', 'KESTRUNE_CA_DOWNLOAD_SCHEME'];

// The tests' throw-away certificates (tests/fixtures/tls/make-pki.sh: root,
// server, other-name, expired, self-signed; .pem and .key each), made once
// into the build tree; the script makes them once however many test
// processes ask together.
const PKI_DIR = process.env.ARDENTIX_PKI_DIR || path.join(REPO, 'build', 'e2e-pki');
let pkiMade = false;
function pki(name, extension = 'pem') {
  if (!pkiMade) {
    childProcess.execFileSync(path.join(FIXTURES, 'tls', 'make-pki.sh'), [PKI_DIR], { stdio: 'ignore' });
    pkiMade = true;
  }
  return path.join(PKI_DIR, `${name}.${extension}`);
}

// Reads the first line a child prints, or fails after `ms`.
function firstLine(child, what, ms = 20000) {
  return new Promise((resolve, reject) => {
    const lines = readline.createInterface({ input: child.stdout });
    let stderr = '';
    child.stderr.on('data', (d) => { stderr += d; });
    const timer = setTimeout(() => reject(new Error(`${what} printed nothing within ${ms} ms: ${stderr}`)), ms);
    lines.once('line', (line) => {
      clearTimeout(timer);
      // Keep reading so that a full pipe never blocks the child.
      child.stdout.resume();
      resolve(line);
    });
    child.once('exit', (code, signal) => {
      clearTimeout(timer);
      reject(new Error(`${what} ended (${code ?? signal}) before printing: ${stderr}`));
    });
  });
}

function request(port, method, target, body, headers = {}) {
  return new Promise((resolve, reject) => {
    const req = http.request({ host: '127.0.0.1', port, method, path: target,
      headers: body === undefined ? headers : { ...headers, 'Content-Type': 'application/json' } }, (res) => {
      let data = '';
      res.setEncoding('utf8');
      res.on('data', (d) => { data += d; });
      res.on('end', () => resolve({ status: res.statusCode, body: data }));
    });
    req.on('error', reject);
    req.end(body === undefined ? undefined : JSON.stringify(body));
  });
}

// The header both pages send with every action: jQuery on its own, the
// wizard's $http as configured. The program runs no action without it.
const PAGE_HEADERS = { 'X-Requested-With': 'XMLHttpRequest' };

// The filter the program gives tasklist and taskkill: its own session, on
// POSIX the real user id, which it shares with the tests.
const OWN_SESSION = `SESSION eq ${process.getuid()}`;

class Sandbox {
  constructor() {
    this.root = fs.mkdtempSync(path.join(os.tmpdir(), 'ardentix-e2e-'));
    this.drive = path.join(this.root, 'C');
    this.localAppData = path.join(this.drive, 'Users', 'user', 'AppData', 'Local');
    this.home = path.join(this.root, 'home');
    this.standins = path.join(this.root, 'standin');
    this.logs = path.join(this.drive, 'ProgramData', 'Kestrune', 'logs');
    this.tools = path.join(this.root, 'tools');
    for (const d of [this.drive, this.localAppData, this.home, this.standins, this.tools]) {
      fs.mkdirSync(d, { recursive: true });
    }
  }

  env(serviceHost) {
    const env = { ...process.env };
    for (const name of UNSET) delete env[name];
    return Object.assign(env, {
      SystemDrive: this.drive,
      LOCALAPPDATA: this.localAppData,
      HOME: this.home,
      COMPOSER_HOME: path.join(this.home, '.composer'),
      XDG_CONFIG_HOME: path.join(this.home, '.config'),
      GIT_CONFIG_NOSYSTEM: '1',
      STANDIN_DIR: this.standins,
      PATH: path.join(FIXTURES, 'bin') + ':' + this.tools,
      KESTRUNE_WEB_HOST: serviceHost,
      KESTRUNE_API_HOST: serviceHost,
      // The program trusts the tests' root beside the public ones.
      KESTRUNE_EXTRA_ROOTS: pki('root'),
    });
  }

  // How a stand-in tool answers from now on.
  answer(tool, { out, rc, sleep } = {}) {
    const set = (suffix, value) => {
      const file = path.join(this.standins, tool + suffix);
      if (value === undefined || value === null) fs.rmSync(file, { force: true });
      else fs.writeFileSync(file, String(value));
    };
    set('.out', out);
    set('.rc', rc);
    set('.sleep', sleep);
  }

  // From now on the root store stand-in keeps its entries: certutil
  // -delstore fails while -verifystore still finds them, as with an entry
  // Windows will not let go.
  lockRootStore() {
    fs.writeFileSync(path.join(this.standins, 'root-store.locked'), '');
  }

  // The stand-in calls so far, each as [tool, ...arguments].
  calls() {
    let text = '';
    try {
      text = fs.readFileSync(path.join(this.standins, 'calls.log'), 'utf8');
    } catch (err) {
      if (err.code !== 'ENOENT') throw err;
    }
    return text.split('\n').filter((l) => l !== '').map((l) => l.split('\t'));
  }

  callsOf(tool) {
    return this.calls().filter((c) => c[0] === tool);
  }

  // The calls of the installation itself: all but the pages' look for open
  // browsers and their closing before it (tasklist, taskkill).
  runCalls() {
    return this.calls().filter((c) => c[0] !== 'tasklist' && c[0] !== 'taskkill');
  }

  remove() {
    // Trust files are made read-only by the program; folders must stay writable
    // for the removal.
    const walk = (p) => {
      let st;
      try { st = fs.lstatSync(p); } catch { return; }
      if (st.isSymbolicLink()) return;
      fs.chmodSync(p, st.isDirectory() ? 0o755 : 0o644);
      if (st.isDirectory()) for (const e of fs.readdirSync(p)) walk(path.join(p, e));
    };
    walk(this.root);
    fs.rmSync(this.root, { recursive: true, force: true });
  }
}

class Service {
  // `cert`: the file served as the certificate. `tls`: the throw-away
  // certificate (pki) that TLS connections get; the service speaks plain
  // HTTP on the same port as well, where its control endpoints are asked.
  static async start(cert = path.join(FIXTURES, 'certs', 'ca-one.pem'), { tls = 'server' } = {}) {
    const child = childProcess.spawn('python3',
      [path.join(FIXTURES, 'service', 'kestrune_service.py'), '--port', '0', '--cert', cert,
        '--tls-cert', pki(tls), '--tls-key', pki(tls, 'key')],
      { stdio: ['ignore', 'pipe', 'pipe'] });
    const line = await firstLine(child, 'the stand-in service');
    const port = Number(line.trim());
    assert.ok(port > 0 && port < 65536, `the stand-in service printed no port: ${line}`);
    return new Service(child, port);
  }

  constructor(child, port) {
    this.child = child;
    this.port = port;
    this.host = '127.0.0.1:' + port;
  }

  // Route settings, as the service's control endpoint takes them.
  async configure(settings) {
    const reply = await request(this.port, 'POST', '/_control', settings);
    assert.equal(reply.status, 200, 'the stand-in service refused the settings: ' + reply.body);
  }

  stop() {
    if (this.child.exitCode === null && this.child.signalCode === null) this.child.kill('SIGKILL');
  }
}

// The page each command-line mode opens, as the end of the address the
// program prints.
const MODE_PAGES = { '': 'index.html', '--uninstall': 'index.html#remove', '--check': 'index.html#check',
  '--repair': 'index.html#repair' };

class Program {
  // `args`: the program's command line (a mode such as "--uninstall", or none).
  static async start(env, args = []) {
    const child = childProcess.spawn(PROGRAM, args, { env, cwd: env.HOME, stdio: ['ignore', 'pipe', 'pipe'] });
    const exited = new Promise((resolve) => child.once('exit', (code, signal) => resolve(code ?? 'signal ' + signal)));
    const line = await firstLine(child, PROGRAM);
    const mode = args.length === 1 && Object.hasOwn(MODE_PAGES, args[0]) ? args[0] : '';
    const page = MODE_PAGES[mode].replace(/[.#]/g, '\\$&');
    assert.match(line, new RegExp(`^http:\\/\\/127\\.0\\.0\\.1:\\d+\\/${page}$`));
    return new Program(child, line, exited);
  }

  constructor(child, url, exited) {
    this.child = child;
    this.url = url;
    this.exited = exited;
    this.port = Number(new URL(url).port);
  }

  // POSTs an action as the pages do (with the header the program asks of
  // every action); resolves to { status, body }.
  post(action) {
    return request(this.port, 'POST', '/' + action, undefined, PAGE_HEADERS);
  }

  // POSTs an action with `headers` alone.
  postWith(action, headers) {
    return request(this.port, 'POST', '/' + action, undefined, headers);
  }

  // The exit status, or a failure when the program still runs after `ms`.
  async exitStatus(ms = 10000) {
    let timer;
    const timeout = new Promise((_, reject) => {
      timer = setTimeout(() => reject(new Error(`the program still runs after ${ms} ms`)), ms);
    });
    try {
      return await Promise.race([this.exited, timeout]);
    } finally {
      clearTimeout(timer);
    }
  }

  stop() {
    if (this.child.exitCode === null && this.child.signalCode === null) this.child.kill('SIGKILL');
  }
}

// A fresh browser profile each time, so nothing carries over between tests.
async function openBrowser() {
  const profile = fs.mkdtempSync(path.join(os.tmpdir(), 'ardentix-e2e-chromium-'));
  const context = await chromium.launchPersistentContext(profile, {
    executablePath: CHROMIUM,
    headless: true,
    args: CHROMIUM_ARGS,
    viewport: { width: 600, height: 600 },
  });
  const close = async () => {
    await context.close().catch(() => {});
    fs.rmSync(profile, { recursive: true, force: true });
  };
  return { context, page: context.pages()[0] || await context.newPage(), close };
}

// The page keeps its own list of the POSTs it sends, written as each one
// leaves (both pages send through XMLHttpRequest, by jQuery or $http): a
// request event reaches this process some time later, so checks of what had
// been sent by a given moment read this list.
function recordPosts() {
  const posts = [];
  Object.defineProperty(window, '__ardentixPosts', { value: posts });
  const open = XMLHttpRequest.prototype.open;
  const send = XMLHttpRequest.prototype.send;
  XMLHttpRequest.prototype.open = function (method, url, ...rest) {
    this.__ardentixPost = String(method).toUpperCase() === 'POST' ? new URL(url, location.href).pathname : null;
    return open.call(this, method, url, ...rest);
  };
  XMLHttpRequest.prototype.send = function (...args) {
    if (this.__ardentixPost) posts.push(this.__ardentixPost);
    return send.apply(this, args);
  };
}

// Runs a whole installation in the sandbox without a page, as the wizard
// would (install, poll until the end, shutdown), and returns the final
// status record. It must succeed.
async function installWithoutPage(box, service, ms = 30000) {
  const program = await Program.start(box.env(service.host));
  try {
    assert.equal((await program.post('install')).status, 200);
    const deadline = Date.now() + ms;
    let info;
    for (;;) {
      const reply = await program.post('get-installation-info');
      assert.equal(reply.status, 200);
      info = JSON.parse(reply.body);
      if (info.finish === true) break;
      if (Date.now() > deadline) throw new Error(`the installation did not end within ${ms} ms: ${reply.body}`);
      await new Promise((resolve) => setTimeout(resolve, 50));
    }
    assert.equal(info.error, '', 'the installation before the test failed: ' + JSON.stringify(info));
    // The program may end before its reply is out.
    await program.post('shutdown').catch(() => {});
    assert.equal(await program.exitStatus(), 0);
    return info;
  } finally {
    program.stop();
  }
}

// Starts everything for one test and ends it when the test ends. `prepare`
// runs before the program starts (stand-in answers, folders, service
// settings). Options: `args`, the program's command line (such as
// ["--uninstall"]); `installFirst`, a complete installation in the same
// sandbox by an earlier run of the program, and `afterInstall`, a step
// between the two runs (given { box, service, installed }, the earlier run's
// final status record). The result has `page` (not yet navigated); `posts`
// (the paths the page POSTed, in order, as request events report them),
// `answered` (the paths of the POSTs whose replies have arrived, in order of
// arrival) and `gets`; `sent()`, the page's own list of the POSTs it has
// sent so far; and `installed`, the earlier run's record (or null).
async function startRun(t, prepare, { args = [], installFirst = false, afterInstall } = {}) {
  const box = new Sandbox();
  const cleanups = [() => box.remove()];
  t.after(async () => {
    for (const f of cleanups.reverse()) await f();
  });
  const service = await Service.start();
  cleanups.push(() => service.stop());
  if (prepare) await prepare({ box, service });
  let installed = null;
  if (installFirst) {
    installed = await installWithoutPage(box, service);
    if (afterInstall) await afterInstall({ box, service, installed });
  }
  const program = await Program.start(box.env(service.host), args);
  cleanups.push(() => program.stop());
  const browser = await openBrowser();
  cleanups.push(() => browser.close());

  const page = browser.page;
  page.setDefaultTimeout(15000);
  await page.addInitScript(recordPosts);
  const sent = () => page.evaluate(() => window.__ardentixPosts.slice());
  const posts = [];
  const answered = [];
  const gets = [];
  page.on('request', (r) => {
    const p = new URL(r.url()).pathname;
    if (r.method() === 'POST') posts.push(p);
    else gets.push(p);
  });
  page.on('requestfinished', (r) => {
    if (r.method() === 'POST') answered.push(new URL(r.url()).pathname);
  });
  const errors = [];
  page.on('pageerror', (e) => errors.push(e));
  return { box, service, program, page, posts, answered, gets, sent, errors, installed, url: program.url };
}

function count(list, item) {
  return list.filter((x) => x === item).length;
}

module.exports = {
  REPO, FIXTURES, PROGRAM, SUPPORT_PHONE, PAGE_HEADERS, OWN_SESSION, pki, Sandbox, Service, Program, openBrowser, startRun,
  installWithoutPage, count,
};
