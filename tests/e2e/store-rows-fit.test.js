// The status screen with the last repair under its rows, and after a repair
// (its outcome above them too), and the removal's outcome, with a table of stores longer
// than the program's (LONG_TABLE: 20 rows), in both languages and on the
// legacy page: the rows keep their 14px type and scroll in a labelled,
// focusable region, and everything else (the summary, the outcome, the last
// repair, the buttons) stays inside the 600 x 600 window, nothing cut off at
// the sides; axe-core finds nothing serious.
'use strict';

const assert = require('node:assert/strict');
const { describe, test } = require('node:test');
const { startRun } = require('./support/harness');
const { axeViolations } = require('./support/axe');
const {
  TEXTS, HEBREW, button, chooseLanguage, openDialog, settled, serveRepair, repairUrl, assertNoPageErrors,
  openLegacyPage, LONG_TABLE, LONG_LAST_REPAIR, longLabel, routeLongTable,
} = require('./support/pages');

// How the screen inside `scope` lies in the window, with its row region
// scrolled to the end. `shown` are the selectors that must be on screen
// whole (the buttons, the outcome, the last repair).
async function layout(page, scope, shown) {
  return page.evaluate(([scopeSelector, selectors]) => {
    const root = document.querySelector(scopeSelector);
    const region = root.querySelector('.store-rows');
    region.scrollTop = region.scrollHeight;
    const inWindow = (r) => r.top >= 0 && r.left >= 0 && r.bottom <= innerHeight && r.right <= innerWidth;
    const rows = region.querySelectorAll('tbody tr');
    const last = rows[rows.length - 1].getBoundingClientRect();
    const box = region.getBoundingClientRect();
    const outside = [];
    for (const selector of selectors) {
      const found = [...root.querySelectorAll(selector)].filter((e) => e.getClientRects().length > 0);
      if (found.length === 0) outside.push(selector + ' (not shown)');
      for (const e of found) if (!inWindow(e.getBoundingClientRect())) outside.push(selector);
    }
    const cells = [...region.querySelectorAll('td, th, .store-state')];
    return {
      scrollsDown: document.documentElement.scrollHeight > innerHeight,
      scrollsSideways: document.documentElement.scrollWidth > innerWidth,
      regionInWindow: inWindow(box),
      lastRowInRegion: last.top >= box.top && last.bottom <= box.bottom + 0.5,
      outside,
      clipped: [region, ...cells].filter((e) => e.scrollWidth > e.clientWidth + 1 && e.clientWidth > 0)
        .map((e) => e.textContent.trim() || e.className),
      smallestRowType: Math.min(...[...region.querySelectorAll('td')].map((e) => parseFloat(getComputedStyle(e).fontSize))),
      rows: [...rows].map((tr) => tr.querySelector('td').innerText),
      region: { role: region.getAttribute('role'), tabIndex: region.tabIndex,
        labelled: (region.getAttribute('aria-label') || '').trim() !== '' },
    };
  }, [scope, shown]);
}

// The checks every case makes once its screen is complete. The removal's
// log follows its rows and may go on below the window (`logBelow`).
async function assertFits(page, scope, shown, language, logBelow = false) {
  const seen = await layout(page, scope, shown);
  assert.deepEqual(seen.rows, LONG_TABLE.map(([name]) => longLabel(language, name)));
  assert.deepEqual({ scrollsDown: seen.scrollsDown && !logBelow, scrollsSideways: seen.scrollsSideways,
    regionInWindow: seen.regionInWindow, lastRowInRegion: seen.lastRowInRegion, outside: seen.outside,
    clipped: seen.clipped },
  { scrollsDown: false, scrollsSideways: false, regionInWindow: true, lastRowInRegion: true, outside: [], clipped: [] });
  assert.ok(seen.smallestRowType >= 14, `rows in ${seen.smallestRowType}px type`);
  assert.deepEqual(seen.region, { role: 'region', tabIndex: 0, labelled: true });
  // The region takes the keyboard's focus with a ring around it.
  const region = page.locator(scope + ' .store-rows');
  await region.focus();
  const ring = await region.evaluate((e) => {
    const style = getComputedStyle(e);
    return { focused: document.activeElement === e, ringed: style.outlineStyle !== 'none' && parseFloat(style.outlineWidth) >= 2 };
  });
  assert.deepEqual(ring, { focused: true, ringed: true });
  assert.deepEqual(await axeViolations(page), []);
}

const WIZARD_SHOWN = {
  check: ['.summary', '.summary-absent', '.last-repair', '.buttons button'],
  repair: ['.repair-outcome', '.summary', '.summary-absent', '.last-repair', '.buttons button'],
  removal: ['.summary', '.summary-absent', '.final-buttons button'],
};

describe('twenty stores fit the window', () => {
  for (const language of ['he', 'en']) {
    const texts = TEXTS[language];

    test(`the status screen after a repair, in ${language === 'he' ? 'Hebrew' : 'English'}`, async (t) => {
      const run = await startRun(t, null, { args: ['--check'], installFirst: true });
      const page = run.page;
      await routeLongTable(page);
      const repair = await serveRepair(page, ['windows: in place',
        'repair: put back ' + LONG_LAST_REPAIR.putBack.join(', ')]);
      await page.goto(repairUrl(run));
      await page.locator('#check').waitFor();
      await chooseLanguage(page, language);
      repair.step();
      repair.step();
      await page.locator('#check .last-repair').waitFor();
      await settled(page);
      await assertFits(page, '#check', WIZARD_SHOWN.repair, language);
      // Three stores by name, the other ten counted.
      assert.match(await page.locator('#check .repair-outcome').innerText(), language === 'he' ? /ועוד 10\./ : /and 10 more\./);
      await button(page, texts.close).click();
      assert.equal(await run.program.exitStatus(), 0);
      assertNoPageErrors(run);
    });

    test(`the status screen with the last repair, in ${language === 'he' ? 'Hebrew' : 'English'}`, async (t) => {
      const run = await startRun(t, null, { args: ['--check'], installFirst: true });
      const page = run.page;
      await routeLongTable(page);
      await page.goto(run.url);
      await page.locator('#check').waitFor();
      await chooseLanguage(page, language);
      await page.locator('#check .last-repair-outcome').waitFor();
      await settled(page);
      await assertFits(page, '#check', WIZARD_SHOWN.check, language);
      assertNoPageErrors(run);
    });

    test(`the removal's outcome, in ${language === 'he' ? 'Hebrew' : 'English'}`, async (t) => {
      const run = await startRun(t, null, { args: ['--uninstall'], installFirst: true });
      const page = run.page;
      await routeLongTable(page);
      await page.goto(run.url);
      await page.locator('#remove button').waitFor();
      await chooseLanguage(page, language);
      await button(page, texts.removeButton).click();
      await openDialog(page, 'removed-dialog');
      await page.locator('.removal-result tr.store').first().waitFor();
      await settled(page);
      await page.keyboard.press('Escape');
      await page.locator('.final-buttons button').waitFor();
      await settled(page);
      await assertFits(page, '.install', WIZARD_SHOWN.removal, language, true);
      assertNoPageErrors(run);
    });
  }

  test('the legacy status screen', async (t) => {
    const run = await startRun(t, null, { args: ['--check'], installFirst: true });
    await routeLongTable(run.page);
    await openLegacyPage(run, 'check');
    await run.page.locator('#last-repair').waitFor();
    await assertFits(run.page, '#check', ['#store-summary', '#store-summary-absent', '#last-repair', 'button'], 'he');
    assertNoPageErrors(run);
  });

  test('the legacy removal outcome', async (t) => {
    const run = await startRun(t, null, { args: ['--uninstall'], installFirst: true });
    await routeLongTable(run.page);
    await openLegacyPage(run, 'remove');
    await button(run.page, HEBREW.removeButton).click();
    await run.page.locator('#removal-rows tr').first().waitFor();
    await assertFits(run.page, '#removing', ['#removed button', '#removal-summary', '#removal-summary-absent'], 'he',
      true);
    assertNoPageErrors(run);
  });
});
