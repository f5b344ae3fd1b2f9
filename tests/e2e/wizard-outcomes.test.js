// How a run's end looks: the two installation errors, English, and log lines
// that hold markup characters.
'use strict';

const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { describe, test } = require('node:test');
const { startRun, pki } = require('./support/harness');
const {
  HEBREW, ENGLISH, STORES, bareLog, eventually, button, buttonTexts, openWizard, openDialog, logLines, progress,
  assertNoPageErrors, fontsUsed,
} = require('./support/pages');

const WARN_COLOUR = 'rgb(255, 87, 34)';  // deep orange, the default theme's warn colour
// A red dark enough for text on the dialog's white (5.6:1).
const ERROR_RED = 'rgb(198, 40, 40)';

describe('installation errors', () => {
  const downloadLine = (host) => `download certificate from https://${host}/kestrune-ca.crt`;
  const cases = [
    {
      name: 'the certificate request gets no answer',
      prepare: ({ service }) => service.configure({ cert: { mode: 'close' } }),
      log: () => [],
      bar: 0,
      title: HEBREW.downloadTitle,
      lines: [HEBREW.notConnected, HEBREW.contactProvider, HEBREW.orCall],
    },
    {
      name: 'the answer holds no certificate',
      prepare: ({ service }) => service.configure({
        cert: { status: 200, contentType: 'text/html', body: '<html><body>Welcome to the hotel network</body></html>' },
      }),
      log: (host) => [downloadLine(host)],
      bar: 1 / STORES.length * 100,  // one line of a full run's one per store
      title: HEBREW.downloadTitle,
      lines: [HEBREW.notConnected, HEBREW.contactProvider, HEBREW.orCall],
    },
    {
      // Over valid TLS, but a server's own certificate rather than a CA: the
      // reply is refused before anything is written.
      name: 'the answer is a certificate that is not a CA',
      prepare: ({ service }) => service.configure({ cert: { bodyFile: pki('server') } }),
      log: (host) => [downloadLine(host)],
      bar: 1 / STORES.length * 100,  // one line of a full run's one per store
      title: HEBREW.downloadTitle,
      lines: [HEBREW.notConnected, HEBREW.contactProvider, HEBREW.orCall],
    },
    {
      name: 'the Windows root store refuses the certificate',
      prepare: ({ box }) => box.answer('certutil', { out: 'CertUtil: -addstore command FAILED', rc: 1 }),
      log: (host) => [downloadLine(host), 'program installed'],
      bar: 2 / STORES.length * 100,  // two lines of a full run's one per store
      title: HEBREW.installTitle,
      lines: [HEBREW.contactSupport],
    },
  ];
  for (const c of cases) {
    test(c.name, async (t) => {
      const run = await startRun(t, c.prepare);
      await openWizard(run);
      await button(run.page, HEBREW.accept).click();
      const dialog = await openDialog(run.page, 'error-dialog');

      assert.deepEqual(await logLines(run.page), c.log(run.service.host));
      await eventually(async () => assert.deepEqual(await progress(run.page),
        { value: c.bar, warn: true, colour: WARN_COLOUR }));

      const title = dialog.locator('.error-title');
      assert.equal(await title.innerText(), c.title);
      assert.equal(await run.page.locator('.announcer').textContent(), c.title, 'the live region says the outcome');
      assert.deepEqual(await title.evaluate((e) => [getComputedStyle(e).color, getComputedStyle(e).fontWeight]),
        [ERROR_RED, '700']);
      const text = (await dialog.innerText()).split('\n').map((l) => l.trim()).filter((l) => l !== '');
      assert.deepEqual(text, [c.title, ...c.lines, HEBREW.close]);
      assert.deepEqual(await buttonTexts(dialog), [HEBREW.close]);

      // A failed download calls no tool.
      if (c.title === HEBREW.downloadTitle) assert.deepEqual(run.box.runCalls(), []);

      await button(dialog, HEBREW.close).click();
      assert.equal(await run.program.exitStatus(), 0);
      assert.equal((await run.sent()).at(-1), '/shutdown');
      assertNoPageErrors(run);
    });
  }
});

describe('typeface', () => {
  test('Hebrew and Latin texts are drawn with the Assistant faces', async (t) => {
    const run = await startRun(t);
    await openWizard(run);
    await run.page.evaluate(() => document.fonts.ready);
    // Bold text takes the 600 face (named plain Assistant), the rest the light one.
    assert.deepEqual(await fontsUsed(run.page, ['#logo h2', '#terms h4']), ['Assistant (web font)']);
    assert.deepEqual(await fontsUsed(run.page, ['#terms p', '#terms button']), ['Assistant Light (web font)']);
    await run.page.locator('#language md-select').click();
    await run.page.locator('md-option[value="en"]').click();
    await run.page.getByText(ENGLISH.welcome, { exact: true }).waitFor();
    await run.page.evaluate(() => document.fonts.ready);
    assert.deepEqual(await fontsUsed(run.page, ['#terms p']), ['Assistant Light (web font)']);
    assertNoPageErrors(run);
  });
});

describe('English', () => {
  test('the wizard in English, through the browsers dialog to an error', async (t) => {
    const run = await startRun(t, ({ box }) => {
      box.answer('tasklist', { out: 'chrome.exe 1 Console\n' });
      box.answer('certutil', { rc: 1 });
    });
    await openWizard(run);
    const page = run.page;
    const direction = (selector) => page.locator(selector).evaluate((e) => getComputedStyle(e).direction);
    assert.equal(await direction('#app-component'), 'rtl');

    await page.locator('#language md-select').click();
    await page.locator('md-option[value="en"]').click();
    await page.getByText(ENGLISH.welcome, { exact: true }).waitFor();

    assert.equal(await page.locator('#app-component').getAttribute('dir'), 'ltr');
    assert.equal(await direction('#app-component'), 'ltr');
    // The document's language and direction follow, for screen readers.
    assert.equal(await direction('body'), 'ltr');
    assert.deepEqual(await page.evaluate(() => [document.documentElement.lang, document.documentElement.dir,
      document.title]), ['en', 'ltr', ENGLISH.headings.install]);
    // The heading follows the language, as the screen below it does.
    assert.equal(await direction('#logo h2'), 'ltr');
    assert.equal(await page.locator('#logo h2').innerText(), ENGLISH.headings.install);
    assert.equal(await page.locator('#terms h4').innerText(), ENGLISH.terms);
    const terms = await page.locator('#terms p').innerText();
    assert.deepEqual(terms.split('\n').map((l) => l.trim()), [
      'The program is adding the certificate to all detected components.',
      'I am aware that installing this certificate will allow Kestrune to decrypt my network traffic.',
      'I am aware that Kestrune decrypts my network traffic for the purpose of filtering it.',
      'Kestrune invests a reasonable amount of effort to provide you with a correctly working program, however it ' +
        'is very possible that despite our efforts there are still bugs/mistakes that may cause your computer to ' +
        'function incorrectly.',
      'This software is provided "as-is". All rights reserved.',
    ]);
    // The selector's labels are fixed texts in both languages.
    assert.deepEqual(await page.locator('md-option').evaluateAll((els) => els.map((e) => e.textContent.trim())),
      ['עברית - Hebrew', 'אנגלית - English']);
    // Buttons show each word capitalised, over Material's upper case.
    assert.deepEqual(await buttonTexts(page.locator('#terms')), ['Accept And Install']);

    await button(page, ENGLISH.accept).click();
    const browsers = await openDialog(page, 'browsers-dialog');
    assert.equal(await direction('md-dialog'), 'ltr');
    assert.match(await browsers.innerText(), new RegExp(ENGLISH.closeBrowsersPlease));
    assert.deepEqual(await buttonTexts(browsers),
      ['Close Browsers For Me And Continue The Installation', "I've Already Closed, Can Continue"]);

    await button(browsers, ENGLISH.closeForMe).click();
    const error = await openDialog(page, 'error-dialog');
    assert.equal(await direction('md-dialog'), 'ltr');
    const text = (await error.innerText()).split('\n').map((l) => l.trim()).filter((l) => l !== '');
    // The closing button's Hebrew label is not translated.
    assert.deepEqual(text, [ENGLISH.installTitle, ENGLISH.contactSupport, HEBREW.close]);
    assertNoPageErrors(run);
  });

  test('the success dialog in English', async (t) => {
    const run = await startRun(t, ({ service }) => service.configure({ user: { registered: [] } }));
    await openWizard(run);
    await run.page.locator('#language md-select').click();
    await run.page.locator('md-option[value="en"]').click();
    await button(run.page, ENGLISH.accept).click();
    const dialog = await openDialog(run.page, 'success-dialog');
    await eventually(async () => assert.deepEqual(await buttonTexts(dialog), ['X', 'Continue Kestrune Signup']));
    assert.match(await dialog.innerText(), new RegExp(ENGLISH.success));
    assert.equal(await dialog.getAttribute('aria-label'), 'The installation was successful');
    assertNoPageErrors(run);
  });
});

describe('log lines', () => {
  test('a line with markup characters is shown as typed, and more lines than stores fill the bar', async (t) => {
    const profile = '<b>&amp;';
    const run = await startRun(t, ({ box }) => {
      fs.mkdirSync(path.join(box.localAppData, 'Google', 'Drive', profile), { recursive: true });
    });
    await openWizard(run);
    await button(run.page, HEBREW.accept).click();
    await openDialog(run.page, 'success-dialog');

    // A line more than there are stores. Empty lines get paragraphs of
    // their own and count towards the progress.
    const expected = bareLog(run.service.host);
    expected.splice(STORES.indexOf('google drive'), 0, 'google drive, profile <b>&amp;');
    assert.deepEqual(await logLines(run.page), expected);
    assert.equal(await run.page.locator('p.log b').count(), 0);
    assert.equal((await progress(run.page)).value, 100);
    assertNoPageErrors(run);
  });
});
