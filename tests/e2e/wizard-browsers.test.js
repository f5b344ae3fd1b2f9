// The browsers dialog: which browsers it lists, the re-check, closing them
// for the user, and that it cannot be dismissed.
'use strict';

const assert = require('node:assert/strict');
const { describe, test } = require('node:test');
const { startRun, count } = require('./support/harness');
const {
  HEBREW, KILLS, LIST, eventually, replied, settled, button, buttonTexts, openWizard, openDialog, logLines,
  assertNoPageErrors, bareLog,
} = require('./support/pages');

// What the browsers dialog lists: display name and icon, in order.
async function listedBrowsers(dialog) {
  return dialog.locator('p.browser').evaluateAll((rows) => rows.map((row) => {
    const img = row.querySelector('img');
    return [row.textContent.trim(), new URL(img.src).pathname, img.complete && img.naturalWidth];
  }));
}

describe('the browsers dialog lists what runs', () => {
  const cases = [
    {
      name: 'Chrome and the new Edge, in the program\'s order',
      tasklist: 'msedge.exe                   4100 Console  1   90,112 K\nchrome.exe   2200 Console  1  120,000 K\n',
      listed: [['Google Chrome', '/img/chrome.png', 48], ['Microsoft Edge', '/img/microsoft-edge.png', 48]],
    },
    {
      name: 'both Edge names give Microsoft Edge twice, with the Edge icon',
      tasklist: 'MicrosoftEdge.exe  10 Console\nmsedge.exe  11 Console\n',
      listed: [['Microsoft Edge', '/img/microsoft-edge.png', 48], ['Microsoft Edge', '/img/microsoft-edge.png', 48]],
    },
    {
      name: 'Firefox and Internet Explorer',
      tasklist: 'iexplore.exe 1 Console\nfirefox.exe 2 Console\nfirefox.exe 3 Console\n',
      listed: [['Firefox', '/img/firefox.png', 48], ['Internet Explorer', '/img/internet-explorer.png', 48]],
    },
  ];
  for (const c of cases) {
    test(c.name, async (t) => {
      const run = await startRun(t, ({ box }) => box.answer('tasklist', { out: c.tasklist }));
      await openWizard(run);
      await button(run.page, HEBREW.accept).click();
      const dialog = await openDialog(run.page, 'browsers-dialog');
      assert.match(await dialog.innerText(), new RegExp(HEBREW.closeBrowsersPlease));
      await eventually(async () => assert.deepEqual(await listedBrowsers(dialog), c.listed));
      assert.deepEqual(await buttonTexts(dialog), [HEBREW.closeForMe, HEBREW.alreadyClosed]);
      assert.deepEqual(await run.sent(), ['/get-opened-browsers'], 'nothing is installed while the dialog is open');
      assertNoPageErrors(run);
    });
  }
});

describe('going on from the browsers dialog', () => {
  test('a re-check while a browser still runs leaves only the closing button, which closes them all', async (t) => {
    const run = await startRun(t, ({ box }) => box.answer('tasklist', { out: 'chrome.exe 1 Console\n' }));
    await openWizard(run);
    await button(run.page, HEBREW.accept).click();
    let dialog = await openDialog(run.page, 'browsers-dialog');

    await button(dialog, HEBREW.alreadyClosed).click();
    await eventually(async () => {
      assert.equal(count(run.posts, '/get-opened-browsers'), 2);
      dialog = run.page.locator('md-dialog.browsers-dialog');
      assert.equal(await dialog.count(), 1);
      assert.deepEqual(await buttonTexts(dialog), [HEBREW.closeForMe]);
    });
    assert.deepEqual(run.box.callsOf('tasklist'), [LIST, LIST]);

    // While the closing is on its way (its reply held back here) the button
    // is disabled, so a second press sends nothing more.
    let releaseClosing;
    const closingHeld = new Promise((resolve) => { releaseClosing = resolve; });
    await run.page.route('**/close-browsers', async (route) => {
      await closingHeld;
      await route.continue();
    });
    const closeForMe = button(dialog, HEBREW.closeForMe);
    await closeForMe.click();
    assert.equal(await closeForMe.isDisabled(), true);
    await closeForMe.click({ force: true }).catch(() => {});
    releaseClosing();

    await openDialog(run.page, 'success-dialog');
    assert.deepEqual(run.box.callsOf('taskkill'), KILLS);
    const sent = await run.sent();
    assert.equal(count(sent, '/close-browsers'), 1);
    assert.equal(count(sent, '/install'), 1);
    assert.ok(sent.indexOf('/install') > sent.indexOf('/close-browsers'));
    assert.deepEqual(await logLines(run.page), bareLog(run.service.host));
    assertNoPageErrors(run);
  });

  test('a re-check after the user closed the browsers starts the installation', async (t) => {
    const run = await startRun(t, ({ box }) => box.answer('tasklist', { out: 'firefox.exe 1 Console\n' }));
    await openWizard(run);
    await button(run.page, HEBREW.accept).click();
    const dialog = await openDialog(run.page, 'browsers-dialog');
    run.box.answer('tasklist', { out: 'explorer.exe 1 Console\n' });
    await button(dialog, HEBREW.alreadyClosed).click();

    await openDialog(run.page, 'success-dialog');
    assert.deepEqual(run.posts.slice(0, 5),
      ['/get-opened-browsers', '/get-opened-browsers', '/stores', '/user-is-registered', '/install']);
    assert.equal(count(run.posts, '/close-browsers'), 0);
    assert.deepEqual(run.box.callsOf('taskkill'), []);
    assertNoPageErrors(run);
  });

  test('pressing both buttons at once installs once', async (t) => {
    const run = await startRun(t, ({ box }) => box.answer('tasklist', { out: 'chrome.exe 1 Console\n' }));
    await openWizard(run);
    await button(run.page, HEBREW.accept).click();
    const dialog = await openDialog(run.page, 'browsers-dialog');
    run.box.answer('tasklist', { out: '' });
    // The closing's reply is held back until the re-check has led to a
    // finished run, so it comes second, into a page that has installed.
    let releaseClosing;
    const closingHeld = new Promise((resolve) => { releaseClosing = resolve; });
    await run.page.route('**/close-browsers', async (route) => {
      await closingHeld;
      await route.continue();
    });
    // Both presses land before either reply, the way a quick user could.
    await dialog.evaluate((el) => {
      for (const b of el.querySelectorAll('button')) b.click();
    });
    await openDialog(run.page, 'success-dialog');
    releaseClosing();
    await replied(run, '/close-browsers');
    await settled(run.page);
    const sent = await run.sent();
    assert.equal(count(sent, '/close-browsers'), 1);
    assert.equal(count(sent, '/install'), 1);
    assert.equal(count(sent, '/user-is-registered'), 1);
    assert.equal(await run.page.locator('md-dialog').count(), 1);
    assert.deepEqual(run.box.callsOf('taskkill'), KILLS);
    assertNoPageErrors(run);
  });
});

describe('dialogs cannot be dismissed', () => {
  test('Escape and a click outside leave the browsers dialog open', async (t) => {
    const run = await startRun(t, ({ box }) => box.answer('tasklist', { out: 'chrome.exe 1 Console\n' }));
    await openWizard(run);
    await button(run.page, HEBREW.accept).click();
    const dialog = await openDialog(run.page, 'browsers-dialog');
    // Once open, the dialog holds the focus, so Escape goes to it.
    await settled(run.page);
    const box = await dialog.boundingBox();

    await run.page.keyboard.press('Escape');
    // Well outside the dialog, on the backdrop.
    await run.page.mouse.click(10, 590);
    await run.page.mouse.click(box.x + box.width + 20, box.y + 10);
    // Material would close the dialog from a timeout and then animate it
    // out; once the page has settled, a dismissal would be over.
    await settled(run.page);
    assert.equal(await run.page.locator('md-dialog.browsers-dialog').count(), 1);
    assert.equal(await dialog.isVisible(), true);
    assert.deepEqual(await buttonTexts(dialog), [HEBREW.closeForMe, HEBREW.alreadyClosed]);
    assert.deepEqual(await run.sent(), ['/get-opened-browsers']);

    // And it still works. The success dialog, which only reports, stays
    // for a click outside but goes on Escape, leaving its buttons on the page.
    await button(dialog, HEBREW.closeForMe).click();
    const success = await openDialog(run.page, 'success-dialog');
    await settled(run.page);
    await run.page.mouse.click(10, 590);
    await settled(run.page);
    assert.equal(await run.page.locator('md-dialog').count(), 1);
    assert.equal(await success.isVisible(), true);
    await run.page.keyboard.press('Escape');
    await run.page.locator('md-dialog').waitFor({ state: 'detached' });
    await settled(run.page);
    assert.deepEqual(await buttonTexts(run.page.locator('.final-buttons')), [HEBREW.close]);
    assertNoPageErrors(run);
  });
});
