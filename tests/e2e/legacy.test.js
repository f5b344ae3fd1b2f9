// The legacy page, as Internet Explorer 9 and older get it. Chromium ignores
// conditional comments, so the entry page is served with the legacy marker
// already made, the way those engines make it from the comment.
'use strict';

const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { describe, test } = require('node:test');
const { startRun, count, SUPPORT_PHONE } = require('./support/harness');
const { KILLS, bareLog, replied, timerTicks, assertNoPageErrors, fontsUsed } = require('./support/pages');

const POLL = '/get-installation-info';
const MARKER_COMMENT = '<!--[if IE]><div id="old-browser"></div><![endif]-->';

async function openLegacyPage(run) {
  await run.page.route('**/index.html', async (route) => {
    const response = await route.fetch();
    const html = await response.text();
    assert.ok(html.includes(MARKER_COMMENT), 'the entry page holds the legacy marker comment');
    await route.fulfill({ response, body: html.replace(MARKER_COMMENT, '<div id="old-browser"></div>') });
  });
  await run.page.goto(run.url);
  await run.page.locator('#old-browser #terms button').waitFor();
}

async function visibleBlocks(page) {
  // The log block has no size while it is empty; its lines are checked apart.
  const ids = ['terms', 'install', 'finish', 'error'];
  const shown = [];
  for (const id of ids) if (await page.locator('#old-browser #' + id).isVisible()) shown.push(id);
  return shown;
}

async function legacyLog(page) {
  return page.locator('#log > p').evaluateAll((ps) => ps.map((p) => p.textContent));
}

describe('legacy page', () => {
  test('terms, then the installation with its log, then the finished block', async (t) => {
    const run = await startRun(t, ({ box }) => {
      fs.mkdirSync(path.join(box.localAppData, 'Google', 'Drive', '<b>&amp;'), { recursive: true });
      box.answer('tasklist', { out: 'chrome.exe 1 Console\n' });
    });
    await openLegacyPage(run);
    const page = run.page;

    assert.ok(run.gets.includes('/old-browser/script.js'));
    assert.ok(run.gets.includes('/old-browser/view.html'));
    assert.ok(!run.gets.includes('/app.js'), 'the wizard is not loaded');
    assert.deepEqual(await visibleBlocks(page), ['terms']);
    const terms = (await page.locator('#terms p').first().innerText()).split('\n').map((l) => l.trim());
    assert.equal(terms.length, 7);
    assert.equal(terms[4], 'התוכנה מסופקת "כפי שהיא" AS-IS.');
    assert.equal(terms[6], 'כל הזכויות שמורות.');
    assert.match(await page.locator('#terms').innerText(), /שים לב: התוכנה תסגור את כל הדפדפנים/);
    // The page's button style applies, and its typeface reaches the buttons too.
    assert.equal(await page.locator('#terms button').evaluate((b) => getComputedStyle(b).backgroundColor),
      'rgb(63, 81, 181)');
    await page.evaluate(() => document.fonts.ready);
    assert.deepEqual(await fontsUsed(page, ['#terms p:first-of-type', '#terms button']), ['Assistant Light (web font)']);

    await page.getByRole('button', { name: 'קבל והתקן' }).click();
    await page.locator('#finish').waitFor();
    assert.deepEqual(await visibleBlocks(page), ['install', 'finish']);
    assert.match(await page.locator('#install').innerText(), /^מתקין\.\.\./);

    const log = bareLog(run.service.host);
    log.splice(7, 0, 'google drive, profile <b>&amp;');
    assert.deepEqual(await legacyLog(page), log);
    assert.equal(await page.locator('#log b').count(), 0);

    // Closing and installing went out together, without asking what runs.
    assert.deepEqual(run.posts.slice(0, 2), ['/close-browsers', '/install']);
    assert.equal(count(run.posts, '/get-opened-browsers'), 0);
    assert.equal(count(run.posts, '/user-is-registered'), 0);
    // The installation may end before the closing does; the program answers
    // once every browser has been dealt with.
    await replied(run, '/close-browsers');
    assert.deepEqual(run.box.callsOf('taskkill'), KILLS);
    assert.deepEqual(run.box.callsOf('tasklist'), []);

    // Both final buttons, whatever the registration.
    const buttons = await page.locator('#finish button').evaluateAll((bs) => bs.map((b) => b.textContent));
    assert.deepEqual(buttons, ['המשך את הרישום לKestrune', 'סגור']);
    await page.getByRole('button', { name: 'המשך את הרישום לKestrune' }).click();
    assert.equal(await run.program.exitStatus(), 0);
    assert.equal((await run.sent()).at(-1), '/complete-reg');
    assert.deepEqual(run.box.callsOf('cmd'),
      [['cmd', '/c', 'start', `https://${run.service.host}/go/redirect-from-ardentix`]]);
    assertNoPageErrors(run);
  });
});

describe('legacy page errors', () => {
  const cases = [
    {
      name: 'a certificate request without an answer ends in the error block',
      prepare: ({ service }) => service.configure({ cert: { mode: 'close' } }),
      message: 'error download certificate',
      log: () => [],
    },
    {
      name: 'the root store refusal shows the program\'s text after the Hebrew word',
      prepare: ({ box }) => box.answer('certutil', { rc: 1 }),
      message: 'error install certificate.',
      log: (host) => [`download certificate from http://${host}/kestrune-ca.crt`],
    },
  ];
  for (const c of cases) {
    test(c.name, async (t) => {
      const run = await startRun(t, c.prepare);
      await openLegacyPage(run);
      const page = run.page;
      await page.getByRole('button', { name: 'קבל והתקן' }).click();
      await page.locator('#error').waitFor();

      assert.deepEqual(await visibleBlocks(page), ['install', 'error']);
      assert.equal(await page.locator('#error p').first().innerText(), 'שגיאה! ' + c.message);
      assert.equal(await page.locator('#error-message').evaluate((e) => e.innerHTML), c.message);
      const help = (await page.locator('#error p').nth(1).innerText()).split('\n').map((l) => l.trim());
      assert.deepEqual(help, ['לא הצלחנו להתקין את תעודת האבטחה',
        'אנא צרו קשר עם התמיכה הטלפונית שלנו בטלפון: ' + SUPPORT_PHONE]);
      assert.deepEqual(await legacyLog(page), c.log(run.service.host));
      assert.equal(await page.locator('#install button:visible').count(), 0);

      // The timer stops with the final reply: none is sent while a timer of
      // its period fires five times.
      const polls = count(await run.sent(), POLL);
      await timerTicks(page, 100, 5);
      assert.equal(count(await run.sent(), POLL), polls, 'no polling after the end');
      assertNoPageErrors(run);
    });
  }
});
