// Requests that are not the pages' own run no action: a form that another
// local site submits to the program, a form post from the program's own page
// (what an old engine's form would send, with no X-Requested-With), and a
// script's request without the header. Each gets 403, and nothing runs: no
// stand-in tool is called, the service is asked nothing, the status record
// stays as it was and the program goes on.
'use strict';

const assert = require('node:assert/strict');
const http = require('node:http');
const { describe, test } = require('node:test');
const { startRun, PAGE_HEADERS } = require('./support/harness');
const { HEBREW, eventually, button, openWizard, openDialog } = require('./support/pages');

// A site of another origin ("localhost" and a port of its own) whose page
// submits a form to `target` as soon as it loads.
async function otherSite(t, target) {
  const page = `<!DOCTYPE html><html><body>
<form id="f" method="POST" action="${target}"><input type="hidden" name="x" value="1"></form>
<script>document.getElementById('f').submit();</script>
</body></html>`;
  const server = http.createServer((req, res) => {
    res.writeHead(200, { 'Content-Type': 'text/html' });
    res.end(page);
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  t.after(() => new Promise((resolve) => server.close(resolve)));
  return `http://localhost:${server.address().port}/`;
}

// The service's log of requests (the stand-in answers /_log on plain HTTP).
function serviceLog(service) {
  return new Promise((resolve, reject) => {
    http.get({ host: '127.0.0.1', port: service.port, path: '/_log' }, (res) => {
      let data = '';
      res.on('data', (d) => { data += d; });
      res.on('end', () => resolve(JSON.parse(data)));
    }).on('error', reject);
  });
}

// Nothing of an action ran: no tool, no request to the service, the record
// untouched, the program still serving (an "install" with the header is
// still the first and runs).
async function assertNothingRan(run) {
  assert.deepEqual(run.box.calls(), []);
  assert.deepEqual(await serviceLog(run.service), []);
  const info = await run.program.post('get-installation-info');
  assert.equal(info.status, 200);
  assert.deepEqual(JSON.parse(info.body), { log: null, error: '', finish: false });
  assert.equal(run.program.child.exitCode, null, 'the program still runs');
}

// The form's reply, once the page has followed it.
async function formReply(page, url, target) {
  const reply = page.waitForResponse((r) => r.url() === target && r.request().method() === 'POST');
  await page.goto(url);
  return reply;
}

describe('a form of another site', () => {
  for (const action of ['install', 'close-browsers', 'complete-reg']) {
    test(`posting to /${action} runs nothing`, async (t) => {
      const run = await startRun(t, ({ box }) => box.answer('tasklist', { out: 'chrome.exe 1 Console\n' }));
      const target = `http://127.0.0.1:${run.program.port}/${action}`;
      const reply = await formReply(run.page, await otherSite(t, target), target);
      assert.equal(reply.status(), 403);
      assert.match(reply.request().headers()['origin'] ?? '', /^http:\/\/localhost:\d+$/);
      await assertNothingRan(run);
    });
  }
});

describe('the program\'s own page without the header', () => {
  test('a form post, as an old engine sends one, runs nothing', async (t) => {
    const run = await startRun(t);
    await openWizard(run);
    const target = new URL('/install', run.url).href;
    const reply = run.page.waitForResponse((r) => r.url() === target && r.request().method() === 'POST');
    await run.page.evaluate(() => {
      const form = document.createElement('form');
      form.method = 'POST';
      form.action = '/install';
      document.body.appendChild(form);
      form.submit();
    });
    const answered = await reply;
    assert.equal(answered.status(), 403);
    assert.equal(answered.request().headers()['x-requested-with'], undefined);
    await assertNothingRan(run);
  });

  test('a script\'s request without it runs nothing; the same with it is served', async (t) => {
    const run = await startRun(t);
    await openWizard(run);
    const statuses = await run.page.evaluate(async () => {
      const out = [];
      for (const action of ['/close-browsers', '/install', '/shutdown']) {
        out.push((await fetch(action, { method: 'POST' })).status);
      }
      return out;
    });
    assert.deepEqual(statuses, [403, 403, 403]);
    await assertNothingRan(run);
    const served = await run.page.evaluate(async (headers) => {
      const reply = await fetch('/get-opened-browsers', { method: 'POST', headers });
      return [reply.status, await reply.text()];
    }, PAGE_HEADERS);
    assert.deepEqual(served, [200, '[]']);
  });
});

// Both pages send the header: the wizard's $http as configured, the legacy
// page's jQuery on its own; the wizard's whole way is covered by the other
// suites, here the header itself is looked at on each action it sends.
test('the wizard sends X-Requested-With on every action', async (t) => {
  const run = await startRun(t);
  const seen = [];
  run.page.on('request', (r) => {
    if (r.method() === 'POST') seen.push([new URL(r.url()).pathname, r.headers()['x-requested-with']]);
  });
  await openWizard(run);
  await button(run.page, HEBREW.accept).click();
  await openDialog(run.page, 'success-dialog');
  await eventually(() => assert.ok(seen.length >= 3));
  for (const [action, header] of seen) assert.equal(header, 'XMLHttpRequest', action);
  assert.equal(JSON.parse((await run.program.post('get-installation-info')).body).finish, true);
});
