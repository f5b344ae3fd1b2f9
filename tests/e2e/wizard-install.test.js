// The wizard's way through a successful run: browser check, installation with
// its bar and log, the success dialog and the buttons that end the program.
'use strict';

const assert = require('node:assert/strict');
const { describe, test } = require('node:test');
const { startRun, count } = require('./support/harness');
const {
  HEBREW, STORES, LIST, eventually, timerTicks, settled, button, buttonTexts, openWizard, openDialog, logLines, progress,
  countDialogs, bareLog, holdPolls, barAtEachLine, expectedBar, assertNoPageErrors,
} = require('./support/pages');

const SUCCESS_POLL = '/get-installation-info';

describe('no browser running', () => {
  test('the installation starts at once and ends in the success dialog', async (t) => {
    const run = await startRun(t);
    await openWizard(run);
    assert.deepEqual(await run.sent(), [], 'nothing is sent before the terms are accepted');

    await button(run.page, HEBREW.accept).click();
    const dialog = await openDialog(run.page, 'success-dialog');
    assert.equal(await run.page.locator('md-dialog').count(), 1);
    assert.match(await dialog.innerText(), new RegExp(HEBREW.success));
    // The stand-in service knows the user: only "Close" is offered.
    await eventually(async () => assert.deepEqual(await buttonTexts(dialog), ['X', HEBREW.close]));

    assert.deepEqual(await logLines(run.page), bareLog(run.service.host));
    const bar = await progress(run.page);
    assert.deepEqual([bar.value, bar.warn], [100, false]);
    assert.equal(bar.colour, 'rgb(63, 81, 181)', 'the primary (indigo) colour');

    // The table of stores before the run, whose first poll the bar already divides by its steps.
    assert.deepEqual(run.posts.slice(0, 4), ['/get-opened-browsers', '/stores', '/user-is-registered', '/install']);
    assert.ok(run.posts.slice(4).every((p) => p === SUCCESS_POLL), run.posts.join(' '));
    assert.equal(count(run.posts, '/close-browsers'), 0);
    assert.deepEqual(run.box.callsOf('tasklist'), [LIST]);
    assert.deepEqual(run.box.callsOf('taskkill'), []);

    // "X" leaves the install stage as it is, with the dialog's button on
    // the page, which has the focus and still ends the program.
    await button(dialog, 'X').click();
    await run.page.locator('md-dialog').waitFor({ state: 'detached' });
    assert.deepEqual(await logLines(run.page), bareLog(run.service.host));
    assert.equal((await progress(run.page)).value, 100);
    const final = run.page.locator('.final-buttons');
    await eventually(async () => assert.deepEqual(await buttonTexts(run.page), [HEBREW.close]));
    await eventually(async () => assert.equal(await final.locator('button').evaluate((b) => b === document.activeElement), true));
    await button(final, HEBREW.close).click();
    assert.equal(await run.program.exitStatus(), 0);
    assertNoPageErrors(run);
  });

  test('polls still on their way when the run ends open no second dialog', async (t) => {
    const run = await startRun(t);
    const dialogsOpened = await countDialogs(run.page);
    // Replies that report the end are held back until three are in hand. The
    // first is let through; the others arrive once its dialog is in the page.
    const held = [];
    let holding = true;
    await run.page.route('**' + SUCCESS_POLL, async (route) => {
      const response = await route.fetch();
      // Read `holding` after the reply is in hand: it may have changed meanwhile.
      const ended = (await response.json()).finish === true;
      if (ended && holding) await new Promise((resolve) => held.push(resolve));
      await route.fulfill({ response });
    });

    await openWizard(run);
    await button(run.page, HEBREW.accept).click();
    await eventually(() => assert.ok(held.length >= 3, `${held.length} replies reporting the end held`));
    held.shift()();
    await openDialog(run.page, 'success-dialog');
    holding = false;
    for (const release of held) release();
    // Material would queue a second dialog behind the first one's opening and
    // closing; the page settles only once all of that is over.
    await settled(run.page);
    assert.equal(await dialogsOpened(), 1);
    assert.equal(await run.page.locator('md-dialog').count(), 1);
    // The timer is stopped: no poll goes out while a timer of its period
    // fires five times.
    const polls = count(await run.sent(), SUCCESS_POLL);
    await timerTicks(run.page, 100, 5);
    assert.equal(count(await run.sent(), SUCCESS_POLL), polls, 'no poll after the end');
    assert.equal(count(await run.sent(), '/install'), 1);
    assertNoPageErrors(run);
  });
});

describe('the progress bar', () => {
  test('a full run fills it at its last line, one step per store', async (t) => {
    const run = await startRun(t);
    await openWizard(run);
    const polls = await holdPolls(run.page);
    await button(run.page, HEBREW.accept).click();
    // The program's own lines, handed to the page one at a time.
    assert.equal((await polls.final()).log.length, STORES.length, 'a line per store');
    assert.deepEqual(await barAtEachLine(run.page, polls), expectedBar(STORES.length));
    await openDialog(run.page, 'success-dialog');
    assertNoPageErrors(run);
  });

  test('named, it tells its step, and the live region says each step and the outcome', async (t) => {
    const run = await startRun(t);
    await openWizard(run);
    const polls = await holdPolls(run.page);
    await button(run.page, HEBREW.accept).click();
    const final = await polls.final();
    const bar = run.page.locator('md-progress-linear');
    const announced = () => run.page.locator('.announcer').textContent();
    assert.equal(await bar.getAttribute('aria-label'), 'התקדמות ההתקנה');
    for (const lines of [1, 2, 7]) {
      await polls.release({ log: final.log.slice(0, lines), error: '', finish: false });
      const step = HEBREW.step(lines, STORES.length);
      await eventually(async () => assert.equal(await announced(), step));
      assert.equal(await bar.getAttribute('aria-valuetext'), step);
      assert.equal(await run.page.locator('.announcer').getAttribute('aria-live'), 'polite');
    }
    polls.passThrough(final);
    await openDialog(run.page, 'success-dialog');
    await eventually(async () => assert.equal(await announced(), HEBREW.success));
    assert.equal(await bar.getAttribute('aria-valuetext'), HEBREW.step(STORES.length, STORES.length));
    assertNoPageErrors(run);
  });
});

describe('the success dialog follows the registration', () => {
  const cases = [
    { name: 'a registered user closes the program', user: {}, offered: HEBREW.close, sends: '/shutdown' },
    { name: 'an unregistered user goes on to the sign-up', user: { registered: [] },
      offered: HEBREW.signup, sends: '/complete-reg' },
    { name: 'a failed registration lookup offers the sign-up', user: { mode: 'close' },
      offered: HEBREW.signup, sends: '/complete-reg' },
  ];
  for (const c of cases) {
    test(c.name, async (t) => {
      const run = await startRun(t, ({ service }) => service.configure({ user: c.user }));
      await openWizard(run);
      await button(run.page, HEBREW.accept).click();
      const dialog = await openDialog(run.page, 'success-dialog');
      await eventually(async () => assert.deepEqual(await buttonTexts(dialog), ['X', c.offered]));

      await button(dialog, c.offered).click();
      assert.equal(await run.program.exitStatus(), 0);
      assert.equal((await run.sent()).at(-1), c.sends);
      const signUp = [['cmd', '/c', 'start', `https://${run.service.host}/go/redirect-from-ardentix`]];
      // The sign-up page is started as the desktop user and not waited for:
      // its call is logged a moment later.
      await eventually(() => assert.deepEqual(run.box.callsOf('cmd'), c.sends === '/complete-reg' ? signUp : []));
      assertNoPageErrors(run);
    });
  }

  test('a registration reply after the dialog has opened turns the sign-up into Close', async (t) => {
    const run = await startRun(t);
    // The lookup's reply is held back until the success dialog is open.
    let releaseRegistration;
    const registrationHeld = new Promise((resolve) => { releaseRegistration = resolve; });
    await run.page.route('**/user-is-registered', async (route) => {
      await registrationHeld;
      await route.continue();
    });
    await openWizard(run);
    await button(run.page, HEBREW.accept).click();
    const dialog = await openDialog(run.page, 'success-dialog');
    assert.deepEqual(await buttonTexts(dialog), ['X', HEBREW.signup]);

    releaseRegistration();
    await button(dialog, HEBREW.close).waitFor();
    assert.deepEqual(await buttonTexts(dialog), ['X', HEBREW.close]);
    await button(dialog, HEBREW.close).click();
    assert.equal(await run.program.exitStatus(), 0);
    assert.equal((await run.sent()).at(-1), '/shutdown');
    assert.deepEqual(run.box.callsOf('cmd'), []);
    assertNoPageErrors(run);
  });
});
