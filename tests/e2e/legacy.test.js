// The legacy page, as Internet Explorer 9 and older get it. Chromium ignores
// conditional comments, so the entry page is served with the legacy marker
// already made, the way those engines make it from the comment. Besides the
// installation: the removal (--uninstall) and the status table (--check).
'use strict';

const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { describe, test } = require('node:test');
const { startRun, count, pki, SUPPORT_PHONE } = require('./support/harness');
const {
  HEBREW, STORES, KILLS, eventually, bareLog, bareStates, bareRemovalLog, replied, timerTicks, assertNoPageErrors, fontsUsed,
  stateText, BARE_INSTALLED, openLegacyPage,
} = require('./support/pages');

const POLL = '/get-installation-info';
async function visibleBlocks(page) {
  // The log blocks have no size while they are empty; their lines are checked apart.
  const ids = ['terms', 'install', 'finish', 'error', 'remove', 'removing', 'removed', 'remove-failed', 'check'];
  const shown = [];
  for (const id of ids) if (await page.locator('#old-browser #' + id).isVisible()) shown.push(id);
  return shown;
}

async function legacyLog(page, id = 'log') {
  return page.locator(`#${id} > p`).evaluateAll((ps) => ps.map((p) => p.textContent));
}

// The text of `selector`'s element as shown, one trimmed line per entry.
async function lines(page, selector) {
  return (await page.locator(selector).innerText()).split('\n').map((l) => l.trim()).filter((l) => l !== '');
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
    log.splice(STORES.indexOf('google drive'), 0, 'google drive, profile <b>&amp;');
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
    // Started as the desktop user and not waited for: it logs its call a
    // moment later.
    await eventually(() => assert.deepEqual(run.box.callsOf('cmd'),
      [['cmd', '/c', 'start', `https://${run.service.host}/go/redirect-from-ardentix`]]));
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
      name: 'a refused certificate (a server\'s, not a CA) ends in the same error block',
      prepare: ({ service }) => service.configure({ cert: { bodyFile: pki('server') } }),
      message: 'error download certificate',
      log: (host) => [`download certificate from https://${host}/kestrune-ca.crt`],
    },
    {
      name: 'the root store refusal shows the program\'s text after the Hebrew word',
      prepare: ({ box }) => box.answer('certutil', { rc: 1 }),
      message: 'error install certificate.',
      log: (host) => [`download certificate from https://${host}/kestrune-ca.crt`, 'program installed'],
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
      // A failed download calls no tool.
      if (c.message === 'error download certificate') assert.deepEqual(run.box.runCalls(), []);

      // The timer stops with the final reply: none is sent while a timer of
      // its period fires five times.
      const polls = count(await run.sent(), POLL);
      await timerTicks(page, 100, 5);
      assert.equal(count(await run.sent(), POLL), polls, 'no polling after the end');
      assertNoPageErrors(run);
    });
  }
});

describe('legacy page removal', () => {
  const cases = [
    { name: 'every store cleared: the finished block', locked: false, end: 'removed' },
    { name: 'the root store keeps the certificate: the failed block names the stores', locked: true,
      end: 'remove-failed' },
  ];
  for (const c of cases) {
    test(c.name, async (t) => {
      const run = await startRun(t, null, {
        args: ['--uninstall'],
        installFirst: true,
        afterInstall: ({ box }) => c.locked && box.lockRootStore(),
      });
      await openLegacyPage(run, 'remove');
      const page = run.page;
      assert.deepEqual(await visibleBlocks(page), ['remove']);
      assert.deepEqual(await lines(page, '#remove'), [HEBREW.removeTitle, ...HEBREW.removeExplanation,
        HEBREW.removeButton]);
      assert.deepEqual(await run.sent(), []);

      await page.getByRole('button', { name: HEBREW.removeButton }).click();
      await page.locator('#' + c.end).waitFor();
      assert.deepEqual(await visibleBlocks(page), ['removing', c.end]);
      assert.equal(await page.locator('#removing-note').isVisible(), false, 'no "removing..." once it has ended');
      assert.deepEqual(await legacyLog(page, 'remove-log'), bareRemovalLog(c.locked));
      // The outcome and its button are in the window without scrolling, above the log.
      const closing = await page.locator(`#${c.end} button`).boundingBox();
      assert.ok(closing.y + closing.height <= 600, JSON.stringify(closing));
      if (c.locked) {
        assert.deepEqual(await lines(page, '#remove-failed'), [HEBREW.removeErrorTitle, HEBREW.notRemovedFrom,
          HEBREW.stores.windows, HEBREW.stores['ca files'], HEBREW.stores.program,
          'אנא צרו קשר עם התמיכה הטלפונית שלנו בטלפון: ' + SUPPORT_PHONE, HEBREW.close]);
      } else {
        assert.deepEqual(await lines(page, '#removed'), [HEBREW.removed, HEBREW.close]);
      }

      // The timer stops with the final reply.
      const polls = count(await run.sent(), POLL);
      await timerTicks(page, 100, 5);
      assert.equal(count(await run.sent(), POLL), polls, 'no polling after the end');

      // Below the outcome, a row per store as the check after the removal
      // finds it, summed up, and said by the live region with the outcome.
      await page.locator('#removal-rows tr').first().waitFor();
      const failed = c.locked ? ['windows', 'ca files', 'program'] : [];
      assert.deepEqual(await page.locator('#removal-rows tr').evaluateAll((trs) => trs.map((tr) => [
        tr.cells[0].innerText, tr.cells[1].innerText])), STORES.map((name) => {
        if (failed.includes(name)) return [HEBREW.stores[name], HEBREW.notRemoved];
        if (!BARE_INSTALLED.includes(name)) return [HEBREW.stores[name], HEBREW.removalStates.absent];
        return [HEBREW.stores[name], name === 'program' ? HEBREW.programStates['not trusted'] :
          HEBREW.removalStates['not trusted']];
      }));
      const summary = [c.locked ? HEBREW.stillTrusted(failed.length, BARE_INSTALLED.length) : HEBREW.noneTrusts,
        HEBREW.absentCount(STORES.length - BARE_INSTALLED.length)];
      assert.deepEqual(await page.locator('#removal-result p').allInnerTexts(), summary);
      assert.equal(await page.locator('#announcer').textContent(),
        [c.locked ? HEBREW.removeErrorTitle : HEBREW.removed, ...summary].join(' '));

      await page.locator('#' + c.end).getByRole('button', { name: HEBREW.close }).click();
      assert.equal(await run.program.exitStatus(), 0);
      const sent = await run.sent();
      assert.deepEqual([sent[0], sent.at(-1), count(sent, '/remove'), count(sent, '/install')],
        ['/remove', '/shutdown', 1, 0]);
      assertNoPageErrors(run);
    });
  }

  test('a failure without a list of stores leaves the list out', async (t) => {
    const run = await startRun(t, null, { args: ['--uninstall'] });
    await run.page.route('**' + POLL, (route) => route.fulfill({
      json: { log: ['windows: remove failed'], error: 'error remove certificate', finish: true } }));
    await openLegacyPage(run, 'remove');
    await run.page.getByRole('button', { name: HEBREW.removeButton }).click();
    await run.page.locator('#remove-failed').waitFor();
    assert.equal(await run.page.locator('#failed-stores').isVisible(), false);
    assert.equal(await run.page.locator('#failed-store-list li').count(), 0);
    assertNoPageErrors(run);
  });
});

describe('legacy page status', () => {
  const STATE_CLASS = { 'trusted': 'state-trusted', 'not trusted': 'state-not-trusted', 'absent': 'state-absent' };
  const rows = (page) => page.locator('#store-table tr').evaluateAll((trs) => trs.map((tr) => [
    tr.cells[0].innerText, tr.cells[1].innerText, tr.querySelector('.store-state').className]));
  const cases = [
    { name: 'before an installation', installed: false },
    { name: 'after an installation', installed: true },
  ];
  for (const c of cases) {
    test(c.name, async (t) => {
      const run = await startRun(t, null, { args: ['--check'], installFirst: c.installed });
      const page = run.page;
      // The check is held until the running state has been seen.
      let release;
      const held = new Promise((resolve) => { release = resolve; });
      await page.route('**/check-stores', async (route) => {
        await held;
        await route.continue();
      });
      await openLegacyPage(run, 'check');
      assert.deepEqual(await visibleBlocks(page), ['check']);
      assert.equal(await page.locator('#check h4').innerText(), HEBREW.statusTitle);
      assert.equal(await page.locator('#checking').innerText(), HEBREW.checking);
      assert.equal(await page.locator('#check-again').isDisabled(), true);

      release();
      await page.locator('#store-table tr').first().waitFor();
      assert.deepEqual(await rows(page), bareStates(c.installed).map(([name, state]) =>
        [HEBREW.stores[name], stateText('he', name, state), 'store-state ' + STATE_CLASS[state]]));
      assert.equal(await page.locator('#checking').isVisible(), false);
      assert.equal(await page.locator('#check-again').isEnabled(), true);
      // A header row, the summary (the stores not on the machine apart),
      // said by the live region as well.
      assert.deepEqual(await page.locator('#check th').allInnerTexts(), ['רכיב', 'מצב']);
      const states = bareStates(c.installed);
      const absent = states.filter(([, state]) => state === 'absent').length;
      const summary = [HEBREW.summary(states.filter(([, state]) => state === 'trusted').length, states.length - absent),
        HEBREW.absentCount(absent)];
      assert.deepEqual([await page.locator('#store-summary').innerText(),
        await page.locator('#store-summary-absent').innerText()], summary);
      assert.equal(await page.locator('#announcer').textContent(), summary.join(' '));
      assert.deepEqual(await page.evaluate(() => {
        const buttons = document.querySelector('#check-again').getBoundingClientRect();
        return { scrolls: document.documentElement.scrollHeight > innerHeight, buttonsInside: buttons.bottom <= innerHeight };
      }), { scrolls: false, buttonsInside: true }, 'the table and its buttons fit the window');

      // Checking again asks once more and shows the table anew.
      await page.locator('#check-again').click();
      await replied(run, '/check-stores', 2);
      await page.locator('#store-table tr').first().waitFor();
      assert.equal(await page.locator('#store-table tr').count(), bareStates(c.installed).length);

      await page.locator('#check').getByRole('button', { name: HEBREW.close }).click();
      assert.equal(await run.program.exitStatus(), 0);
      assert.deepEqual(await run.sent(), ['/stores', '/check-stores', '/check-stores', '/shutdown']);
      assertNoPageErrors(run);
    });
  }

  test('an unknown store and state show as given, a failed check says so', async (t) => {
    const run = await startRun(t, null, { args: ['--check'] });
    const replies = [
      (route) => route.fulfill({ json: { stores: [{ name: 'kestrune vault', state: 'pending' },
        { name: 'java', state: 'absent' }] } }),
      (route) => route.abort('connectionreset'),
    ];
    await run.page.route('**/check-stores', (route) => replies.shift()(route));
    await openLegacyPage(run, 'check');
    await run.page.locator('#store-table tr').first().waitFor();
    assert.deepEqual(await rows(run.page), [['kestrune vault', 'pending', 'store-state'],
      [HEBREW.stores.java, HEBREW.states.absent, 'store-state state-absent']]);
    await run.page.locator('#check-again').click();
    await run.page.locator('#check-failed').waitFor();
    assert.equal(await run.page.locator('#check-failed').innerText(), HEBREW.checkFailed);
    assert.equal(await run.page.locator('#store-table tr').count(), 0);
    assertNoPageErrors(run);
  });
});
