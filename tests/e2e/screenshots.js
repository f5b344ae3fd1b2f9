#!/usr/bin/env node
// Pictures of every stage of the pages at the window's size, 600 x 600, in
// both languages, for looking at: the terms (and their open language menu),
// the browsers dialog, the installation in progress, the success dialog and
// the page once it is dismissed, and the error dialog; the removal screen,
// its progress, its two closing dialogs and the rows under each; the status screen while it checks and its rows before and after
// an installation, and with the last repair the machine's log records; the
// repair screen while the repair runs and at its end; and the legacy page's terms, finished and error blocks,
// its removal (finished and failed) and its status table; and the status
// screen after a repair and the removal's outcome with twenty stores, on both pages.
//
//   node tests/e2e/screenshots.js [OUTPUT_DIR]     (default build/screenshots)
//
// Uses the program named by ARDENTIX_PROGRAM (default build/linux/ardentix).
// Prints, per picture, the fonts that Chromium drew the page's texts with.
'use strict';

const fs = require('node:fs');
const path = require('node:path');
const { REPO, startRun } = require('./support/harness');
const {
  HEBREW, ENGLISH, TEXTS, button, openDialog, logLines, fontsUsed, chooseLanguage, holdPolls, settled, serveRepair,
  repairUrl, routeLongTable, LONG_LAST_REPAIR,
} = require('./support/pages');

const OUT = path.resolve(process.argv[2] || path.join(REPO, 'build', 'screenshots'));

// A stand-in for node:test's context: clean-ups run when the picture is taken.
function session() {
  const cleanups = [];
  return {
    after(f) { cleanups.push(f); },
    async end() { for (const f of cleanups.reverse()) await f(); },
  };
}

async function shoot(page, name, textSelectors) {
  await page.evaluate(() => document.fonts.ready);
  const file = path.join(OUT, name + '.png');
  await page.screenshot({ path: file, animations: 'disabled' });
  const fonts = await fontsUsed(page, textSelectors);
  console.log(`${path.relative(REPO, file)}: ${fonts.join(', ')}`);
}

async function wizard(language) {
  const texts = language === 'he' ? HEBREW : ENGLISH;
  const prefix = 'wizard-' + language;

  // A run with browsers open, a slow Node.js step (to catch the bar
  // part-way) and a Google Drive profile whose name looks like markup.
  let t = session();
  let run = await startRun(t, ({ box, service }) => {
    fs.mkdirSync(path.join(box.localAppData, 'Google', 'Drive', '<b>&amp;'), { recursive: true });
    // Every browser the program knows: the tallest browsers dialog.
    box.answer('tasklist', { out: 'chrome.exe\nfirefox.exe\niexplore.exe\nMicrosoftEdge.exe\nmsedge.exe\n' });
    box.answer('setx', { sleep: 3 });
    return service.configure({ user: { registered: [] } });
  });
  try {
    await run.page.goto(run.url);
    await run.page.locator('#terms button').waitFor();
    await chooseLanguage(run.page, language);
    await shoot(run.page, `${prefix}-1-terms`, ['#logo h2', '#terms p', '#terms button', 'md-select']);
    await run.page.locator('#language md-select').click();
    await run.page.locator('.md-select-menu-container.md-active.md-clickable').waitFor();
    await shoot(run.page, `${prefix}-1-terms-menu`, ['md-option']);
    await run.page.keyboard.press('Escape');
    await run.page.locator('md-select-menu').waitFor({ state: 'hidden' });
    await button(run.page, texts.accept).click();
    const browsers = await openDialog(run.page, 'browsers-dialog');
    await shoot(run.page, `${prefix}-2-browsers`, ['md-dialog p', 'md-dialog button']);
    await button(browsers, texts.closeForMe).click();
    await run.page.locator('md-dialog').waitFor({ state: 'detached' });
    while ((await logLines(run.page)).length < 2) await run.page.waitForTimeout(50);
    await shoot(run.page, `${prefix}-3-installing`, ['p.log']);
    await openDialog(run.page, 'success-dialog');
    await button(run.page, texts.signup).waitFor();
    await shoot(run.page, `${prefix}-4-success`, ['md-dialog p', 'md-dialog button']);
    // Its X leaves the page's own button, which takes the focus.
    await button(run.page.locator('md-dialog'), 'X').click();
    await run.page.locator('.final-buttons button').waitFor();
    await settled(run.page);
    await shoot(run.page, `${prefix}-4-success-dismissed`, ['.final-buttons button', 'p.log']);
  } finally {
    await t.end();
  }

  t = session();
  run = await startRun(t, ({ service }) => service.configure({ cert: { mode: 'close' } }));
  try {
    await run.page.goto(run.url);
    await run.page.locator('#terms button').waitFor();
    await chooseLanguage(run.page, language);
    await button(run.page, texts.accept).click();
    await openDialog(run.page, 'error-dialog');
    await shoot(run.page, `${prefix}-5-error`, ['md-dialog p', 'md-dialog button']);
  } finally {
    await t.end();
  }
}

async function removal(language) {
  const texts = TEXTS[language];
  const prefix = 'remove-' + language;
  for (const locked of [false, true]) {
    const t = session();
    const run = await startRun(t, null, {
      args: ['--uninstall'],
      installFirst: true,
      afterInstall: ({ box }) => locked && box.lockRootStore(),
    });
    try {
      await run.page.goto(run.url);
      await run.page.locator('#remove button').waitFor();
      await chooseLanguage(run.page, language);
      if (!locked) await shoot(run.page, `${prefix}-1-screen`, ['#logo h2', '#remove h3', '#remove p', '#remove button']);
      // Part-way: the first half of the program's lines.
      const polls = await holdPolls(run.page);
      await button(run.page, texts.removeButton).click();
      const final = await polls.final();
      const half = Math.ceil(final.log.length / 2);
      await polls.release({ log: final.log.slice(0, half), error: '', finish: false });
      while ((await logLines(run.page)).length < half) await run.page.waitForTimeout(50);
      if (!locked) await shoot(run.page, `${prefix}-2-removing`, ['p.log']);
      polls.passThrough(final);
      await openDialog(run.page, locked ? 'remove-error-dialog' : 'removed-dialog');
      await run.page.locator('.removal-result tr.store').first().waitFor();
      await settled(run.page);
      await shoot(run.page, `${prefix}-${locked ? '4-failed' : '3-removed'}`, ['md-dialog p', 'md-dialog button']);
      // Escape leaves the rows, the page's Close and the log below.
      await run.page.keyboard.press('Escape');
      await run.page.locator('.final-buttons button').waitFor();
      await settled(run.page);
      await shoot(run.page, `${prefix}-${locked ? '4-failed' : '3-removed'}-rows`, ['.removal-result td', 'p.log']);
    } finally {
      await t.end();
    }
  }
}

async function status(language) {
  const texts = TEXTS[language];
  const prefix = 'check-' + language;
  for (const installed of [false, true]) {
    const t = session();
    const run = await startRun(t, null, { args: ['--check'], installFirst: installed });
    try {
      let release;
      const held = new Promise((resolve) => { release = resolve; });
      await run.page.route('**/check-stores', async (route) => {
        await held;
        await route.continue();
      });
      await run.page.goto(run.url);
      await run.page.locator('#check').waitFor();
      await chooseLanguage(run.page, language);
      await run.page.locator('#check').getByText(texts.checking, { exact: true }).waitFor();
      if (!installed) await shoot(run.page, `${prefix}-1-checking`, ['#check h3', '#check p', '#check button']);
      release();
      await run.page.locator('#check tr.store').first().waitFor();
      await shoot(run.page, `${prefix}-${installed ? '3-installed' : '2-bare'}`, ['#check td', '#check button']);
    } finally {
      await t.end();
    }
  }
}

// The status screen with a last repair in the machine's log, and the repair
// screen (index.html#repair) while it runs and once it has put stores back.
// The repair's run is handed to the page as the record it polls.
async function repair(language) {
  const texts = TEXTS[language];
  const t = session();
  const run = await startRun(t, null, {
    args: ['--check'], installFirst: true,
    afterInstall: ({ box }) => fs.appendFileSync(path.join(box.logs, 'ardentix.log'),
      '2027/01/02 03:04:05 repair: put back git, java, google drive for desktop\n'),
  });
  try {
    await run.page.goto(run.url);
    await run.page.locator('#check tr.store').first().waitFor();
    await chooseLanguage(run.page, language);
    await run.page.locator('#check .last-repair').waitFor();
    await shoot(run.page, `check-${language}-4-last-repair`, ['#check td', '#check .last-repair', '#check button']);

    let finished = false;
    const lines = ['windows: in place', 'repair: put back git, java, google drive for desktop'];
    await run.page.route('**/repair', (route) => route.fulfill({ json: {} }));
    await run.page.route('**/get-installation-info', (route) => route.fulfill({ json: {
      log: finished ? lines : lines.slice(0, 1), error: '', finish: finished } }));
    await run.page.goto(run.url.replace(/#.*$/, '') + '#repair');
    await run.page.reload();
    await run.page.locator('#check .repairing').waitFor();
    await chooseLanguage(run.page, language);
    await shoot(run.page, `repair-${language}-1-running`, ['#check h3', '#check .repairing p']);
    finished = true;
    await run.page.locator('#check tr.store').first().waitFor();
    await shoot(run.page, `repair-${language}-2-put-back`, ['#check .repair-outcome', '#check td', '#check button']);
  } finally {
    await t.end();
  }
}

// A table of twenty stores (LONG_TABLE): the repair screen at its end, with
// the last repair under the rows, and the removal's outcome once its dialog
// is dismissed; the rows' region scrolled to its end in a second picture.
async function longTable(language) {
  const texts = TEXTS[language];
  const scrolled = async (page, scope, name, selectors) => {
    await shoot(page, name, selectors);
    await page.locator(scope + ' .store-rows').evaluate((e) => { e.scrollTop = e.scrollHeight; e.focus(); });
    await shoot(page, name + '-end', selectors);
  };
  let t = session();
  let run = await startRun(t, null, { args: ['--check'], installFirst: true });
  try {
    await routeLongTable(run.page);
    const repairRun = await serveRepair(run.page, ['windows: in place',
      'repair: put back ' + LONG_LAST_REPAIR.putBack.join(', ')]);
    await run.page.goto(repairUrl(run));
    await run.page.locator('#check').waitFor();
    await chooseLanguage(run.page, language);
    repairRun.step();
    repairRun.step();
    await run.page.locator('#check .last-repair').waitFor();
    await settled(run.page);
    await scrolled(run.page, '#check', `repair-${language}-3-twenty-stores`, ['#check td', '#check .last-repair']);
  } finally {
    await t.end();
  }
  t = session();
  run = await startRun(t, null, { args: ['--uninstall'], installFirst: true });
  try {
    await routeLongTable(run.page);
    await run.page.goto(run.url);
    await run.page.locator('#remove button').waitFor();
    await chooseLanguage(run.page, language);
    await button(run.page, texts.removeButton).click();
    await openDialog(run.page, 'removed-dialog');
    await run.page.locator('.removal-result tr.store').first().waitFor();
    await settled(run.page);
    await run.page.keyboard.press('Escape');
    await run.page.locator('.final-buttons button').waitFor();
    await settled(run.page);
    await scrolled(run.page, '.install', `remove-${language}-5-twenty-stores`, ['.removal-result td']);
  } finally {
    await t.end();
  }
}

const MARKER_COMMENT = '<!--[if IE]><div id="old-browser"></div><![endif]-->';

// The legacy page at `hash` (the program's mode, shown by the address):
// `act` goes from its first block to the one to picture, `end`.
// `rows`: the removal's rows, which follow the outcome, are waited for too.
// `long`: the rows of LONG_TABLE in place of the program's.
async function legacy(name, prepare, { args = [], installFirst = false, afterInstall, act, end, rows, long } = {}) {
  const t = session();
  const run = await startRun(t, prepare, { args, installFirst, afterInstall });
  try {
    if (long) await routeLongTable(run.page);
    await run.page.route('**/index.html', async (route) => {
      const response = await route.fetch();
      const html = (await response.text()).replace(MARKER_COMMENT, '<div id="old-browser"></div>');
      await route.fulfill({ response, body: html });
    });
    await run.page.goto(run.url);
    await run.page.locator('#old-browser button:visible').first().waitFor();
    if (act) await run.page.locator(act).click();
    await run.page.locator('#' + end).first().waitFor();
    if (rows) await run.page.locator('#removal-rows tr').first().waitFor();
    await shoot(run.page, name, ['#old-browser p', '#old-browser button', '#old-browser td']);
  } finally {
    await t.end();
  }
}

async function main() {
  fs.mkdirSync(OUT, { recursive: true });
  await wizard('he');
  await wizard('en');
  await removal('he');
  await removal('en');
  await status('he');
  await status('en');
  await repair('he');
  await repair('en');
  await longTable('he');
  await longTable('en');
  await legacy('legacy-1-terms', null, { end: 'terms' });
  await legacy('legacy-2-finished', ({ box }) => {
    fs.mkdirSync(path.join(box.localAppData, 'Google', 'Drive', '<b>&amp;'), { recursive: true });
  }, { act: '#terms button', end: 'finish' });
  await legacy('legacy-3-error', ({ box }) => box.answer('certutil', { rc: 1 }), { act: '#terms button', end: 'error' });
  await legacy('legacy-4-remove', null, { args: ['--uninstall'], end: 'remove' });
  await legacy('legacy-5-removed', null, { args: ['--uninstall'], installFirst: true, act: '#remove button',
    end: 'removed', rows: true });
  await legacy('legacy-6-remove-failed', null, { args: ['--uninstall'], installFirst: true,
    afterInstall: ({ box }) => box.lockRootStore(), act: '#remove button', end: 'remove-failed', rows: true });
  await legacy('legacy-7-check', null, { args: ['--check'], installFirst: true, end: 'store-table tr' });
  await legacy('legacy-8-check-twenty-stores', null, { args: ['--check'], installFirst: true, end: 'last-repair',
    long: true });
  await legacy('legacy-9-removed-twenty-stores', null, { args: ['--uninstall'], installFirst: true,
    act: '#remove button', end: 'removed', rows: true, long: true });
}

main().catch((err) => {
  console.error(err);
  process.exit(1);
});
