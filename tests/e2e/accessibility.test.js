// Every screen of both pages against WCAG 2.1 A and AA (axe-core): the
// wizard's terms (both languages, the language menu open), the browsers
// dialog, the installation part-way, the success dialog and the page after
// it, both installation errors; the removal's screens and dialogs, the
// status screen (with a last repair too) and the repair screen running and
// done, in both languages; the legacy page's blocks. A serious or
// critical violation fails the test.
'use strict';

const assert = require('node:assert/strict');
const { describe, test } = require('node:test');
const { startRun } = require('./support/harness');
const { axeViolations } = require('./support/axe');
const {
  TEXTS, HEBREW, STORES, button, openWizard, openDialog, chooseLanguage, holdPolls, logLines, settled, eventually,
  progress, appendToLog, serveRepair, repairUrl,
} = require('./support/pages');

const MARKER_COMMENT = '<!--[if IE]><div id="old-browser"></div><![endif]-->';
const BROWSERS = ({ box }) => box.answer('tasklist', { out: 'chrome.exe 1 Console\nfirefox.exe 1 Console\n' });

async function accept(run, language) {
  await openWizard(run);
  await chooseLanguage(run.page, language);
  await button(run.page, TEXTS[language].accept).click();
}

async function startRemoval(run, language) {
  await run.page.goto(run.url);
  await run.page.locator('#remove button').waitFor();
  await chooseLanguage(run.page, language);
  await button(run.page, TEXTS[language].removeButton).click();
}

// A run part-way has a poll held back, so the page never settles: its bar
// is waited for instead.
async function barAt(page, lines) {
  await eventually(async () => assert.equal((await progress(page)).value, lines / STORES.length * 100));
}

// Each screen: how to reach it from the program's start, in `language`.
const WIZARD = [
  { name: 'the terms', reach: async (run, language) => {
    await openWizard(run);
    await chooseLanguage(run.page, language);
  } },
  { name: 'the terms with the language menu open', reach: async (run) => {
    await openWizard(run);
    await run.page.locator('#language md-select').click();
    await run.page.locator('.md-select-menu-container.md-active.md-clickable').waitFor();
  } },
  { name: 'the browsers dialog', prepare: BROWSERS, reach: async (run, language) => {
    await accept(run, language);
    await openDialog(run.page, 'browsers-dialog');
  } },
  { name: 'the installation part-way', held: true, reach: async (run, language) => {
    const polls = await holdPolls(run.page);
    await accept(run, language);
    const final = await polls.final();
    await polls.release({ log: final.log.slice(0, 3), error: '', finish: false });
    await eventually(async () => assert.equal((await logLines(run.page)).length, 3));
    await barAt(run.page, 3);
  } },
  { name: 'the success dialog', reach: async (run, language) => {
    await accept(run, language);
    await openDialog(run.page, 'success-dialog');
  } },
  { name: 'the page after the success dialog', reach: async (run, language) => {
    await accept(run, language);
    await button(await openDialog(run.page, 'success-dialog'), 'X').click();
    await run.page.locator('.final-buttons button').waitFor();
  } },
  { name: 'the download error', prepare: ({ service }) => service.configure({ cert: { mode: 'close' } }),
    reach: async (run, language) => {
      await accept(run, language);
      await openDialog(run.page, 'error-dialog');
    } },
  { name: 'the installation error', prepare: ({ box }) => box.answer('certutil', { rc: 1 }),
    reach: async (run, language) => {
      await accept(run, language);
      await openDialog(run.page, 'error-dialog');
    } },
  { name: 'the removal screen', options: { args: ['--uninstall'] }, reach: async (run, language) => {
    await run.page.goto(run.url);
    await run.page.locator('#remove button').waitFor();
    await chooseLanguage(run.page, language);
  } },
  { name: 'the removal part-way', held: true, options: { args: ['--uninstall'], installFirst: true },
    reach: async (run, language) => {
      const polls = await holdPolls(run.page);
      await startRemoval(run, language);
      const final = await polls.final();
      await polls.release({ log: final.log.slice(0, 4), error: '', finish: false });
      await eventually(async () => assert.equal((await logLines(run.page)).length, 4));
      await barAt(run.page, 4);
    } },
  { name: 'the removal done, its rows and dialog', options: { args: ['--uninstall'], installFirst: true },
    reach: async (run, language) => {
      await startRemoval(run, language);
      await openDialog(run.page, 'removed-dialog');
      await run.page.locator('.removal-result tr.store').first().waitFor();
    } },
  { name: 'the removal failed, its rows and the page after the dialog',
    options: { args: ['--uninstall'], installFirst: true, afterInstall: ({ box }) => box.lockRootStore() },
    reach: async (run, language) => {
      await startRemoval(run, language);
      await openDialog(run.page, 'remove-error-dialog');
      await run.page.locator('.removal-result tr.store').first().waitFor();
      await settled(run.page);
      assert.deepEqual(await axeViolations(run.page), [], 'with the dialog open');
      await run.page.keyboard.press('Escape');
      await run.page.locator('.final-buttons button').waitFor();
    } },
  { name: 'the status screen', options: { args: ['--check'], installFirst: true }, reach: async (run, language) => {
    await run.page.goto(run.url);
    await run.page.locator('#check tr.store').first().waitFor();
    await chooseLanguage(run.page, language);
  } },
  { name: 'the status screen with its last repair', options: { args: ['--check'], installFirst: true,
    afterInstall: ({ box }) => appendToLog(box, [['2027/01/02 03:04:05', 'repair: put back git, java']]) },
  reach: async (run, language) => {
    await run.page.goto(run.url);
    await run.page.locator('#check .last-repair').waitFor();
    await chooseLanguage(run.page, language);
  } },
  { name: 'the repair running', options: { args: ['--check'], installFirst: true }, held: true,
    reach: async (run, language) => {
      const repair = await serveRepair(run.page, ['windows: in place', 'repair: nothing to put back']);
      await run.page.goto(repairUrl(run));
      repair.step();
      await run.page.locator('#check .repairing').waitFor();
      await chooseLanguage(run.page, language);
    } },
  { name: 'the repair done', options: { args: ['--check'], installFirst: true,
    afterInstall: ({ box }) => appendToLog(box, [['2027/01/02 03:04:05', 'repair: put back nodejs']]) },
  reach: async (run, language) => {
    const repair = await serveRepair(run.page, ['outcome: error install certificate'], 'error install certificate');
    await run.page.goto(repairUrl(run));
    repair.step();
    await run.page.locator('#check .last-repair').waitFor();
    await chooseLanguage(run.page, language);
  } },
];

describe('the wizard meets WCAG 2.1 AA', () => {
  for (const screen of WIZARD) {
    for (const language of ['he', 'en']) {
      if (screen.name.includes('menu open') && language === 'en') continue;
      test(`${screen.name}, ${language}`, async (t) => {
        const run = await startRun(t, screen.prepare, screen.options);
        await screen.reach(run, language);
        if (!screen.held) await settled(run.page);
        assert.deepEqual(await axeViolations(run.page), []);
      });
    }
  }
});

// The legacy page's blocks: [name, options, the button that leads there, the block].
const LEGACY = [
  ['the terms', {}, null, '#terms'],
  ['the finished installation', {}, '#terms button', '#finish'],
  ['the installation error', { prepare: ({ box }) => box.answer('certutil', { rc: 1 }) }, '#terms button', '#error'],
  ['the removal', { args: ['--uninstall'] }, null, '#remove'],
  ['the removal done', { args: ['--uninstall'], installFirst: true }, '#remove button', '#removed'],
  ['the removal failed', { args: ['--uninstall'], installFirst: true, afterInstall: ({ box }) => box.lockRootStore() },
    '#remove button', '#remove-failed'],
  ['the status table', { args: ['--check'], installFirst: true }, null, '#store-table tr'],
];

describe('the legacy page meets WCAG 2.1 AA', () => {
  for (const [name, { prepare, ...options }, act, end] of LEGACY) {
    test(name, async (t) => {
      const run = await startRun(t, prepare, options);
      await run.page.route('**/index.html', async (route) => {
        const response = await route.fetch();
        await route.fulfill({ response,
          body: (await response.text()).replace(MARKER_COMMENT, '<div id="old-browser"></div>') });
      });
      await run.page.goto(run.url);
      await run.page.locator('#old-browser button:visible').first().waitFor();
      if (act) await run.page.locator('#old-browser ' + act).click();
      await run.page.locator('#old-browser ' + end).first().waitFor();
      assert.deepEqual(await axeViolations(run.page), []);
      assert.equal(await run.page.evaluate(() => document.title), HEBREW.headings[options.args?.[0] === '--uninstall' ?
        'remove' : options.args?.[0] === '--check' ? 'check' : 'install']);
    });
  }
});
