// The removal screen (the program started with --uninstall) after an
// installation in the same sandbox: its texts in both languages, the bar and
// the log line by line, the closing dialog of a full removal and of one that
// left a store, and Close ending the program.
'use strict';

const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { describe, test } = require('node:test');
const { startRun, count } = require('./support/harness');
const {
  TEXTS, STORES, BARE_INSTALLED, settled, button, buttonTexts, openDialog, logLines, progress, countDialogs, chooseLanguage,
  shownLines, bareRemovalLog, holdPolls, barAtEachLine, expectedBar, assertNoPageErrors,
} = require('./support/pages');

const WARN_COLOUR = 'rgb(255, 87, 34)';
const PRIMARY_COLOUR = 'rgb(63, 81, 181)';

// A button's label as shown: Material's upper case is turned into each
// word capitalised (style.css).
function capitalised(text) {
  return text.split(' ').map((w) => w.charAt(0).toUpperCase() + w.slice(1)).join(' ');
}

// The root store entries the certutil stand-in holds.
function rootStore(box) {
  try {
    return fs.readdirSync(path.join(box.standins, 'root-store'));
  } catch (err) {
    if (err.code === 'ENOENT') return [];
    throw err;
  }
}

// The removal's rows as shown: [label, state text, state class].
async function removalRows(page) {
  return page.locator('.removal-result tr.store').evaluateAll((trs) => trs.map((tr) => {
    const state = tr.querySelector('.store-state');
    return [tr.querySelector('.store-name').innerText, state.innerText,
      [...state.classList].filter((k) => k.startsWith('state-')).join(' ')];
  }));
}

async function openRemoval(run, language) {
  await run.page.goto(run.url);
  await run.page.locator('#remove button').waitFor();
  await chooseLanguage(run.page, language);
  await run.page.locator('#remove h3').getByText(TEXTS[language].removeTitle, { exact: true }).waitFor();
}

describe('removal after an installation', () => {
  const cases = [
    { name: 'in Hebrew, every store cleared', language: 'he', locked: false },
    { name: 'in English, every store cleared', language: 'en', locked: false },
    { name: 'in Hebrew, the root store keeps the certificate', language: 'he', locked: true },
    { name: 'in English, the root store keeps the certificate', language: 'en', locked: true },
  ];
  for (const c of cases) {
    test(c.name, async (t) => {
      const texts = TEXTS[c.language];
      const run = await startRun(t, null, {
        args: ['--uninstall'],
        installFirst: true,
        afterInstall: ({ box }) => c.locked && box.lockRootStore(),
      });
      const page = run.page;
      const dialogsOpened = await countDialogs(page);
      assert.equal(rootStore(run.box).length, 1, 'the installation put the CA into the root store');
      await openRemoval(run, c.language);

      // The removal's first screen: its texts, one button, the page's direction.
      const direction = (selector) => page.locator(selector).evaluate((e) => getComputedStyle(e).direction);
      assert.equal(await direction('#app-component'), c.language === 'he' ? 'rtl' : 'ltr');
      assert.deepEqual(await shownLines(page.locator('#remove')),
        [texts.removeTitle, ...texts.removeExplanation, capitalised(texts.removeButton)]);
      assert.deepEqual(await buttonTexts(page.locator('#remove')), [capitalised(texts.removeButton)]);
      assert.equal(await page.locator('#terms').count(), 0, 'no terms on the removal screen');
      assert.deepEqual(await run.sent(), [], 'nothing is sent before the button is pressed');

      // The bar and the log, line by line, with the program's own lines.
      const polls = await holdPolls(page);
      await button(page, texts.removeButton).click();
      await page.locator('#language').waitFor({ state: 'detached' });
      const bar = await barAtEachLine(page, polls);
      assert.deepEqual(bar, expectedBar(STORES.length));
      assert.deepEqual(await logLines(page), bareRemovalLog(c.locked));
      assert.equal(await page.locator('p.log').first().evaluate((e) => getComputedStyle(e).direction), 'ltr');

      const dialog = await openDialog(page, c.locked ? 'remove-error-dialog' : 'removed-dialog');
      assert.equal(await direction('md-dialog'), c.language === 'he' ? 'rtl' : 'ltr');
      const closeLabel = capitalised(texts.close);
      if (c.locked) {
        assert.deepEqual(await shownLines(dialog), [texts.removeErrorTitle, texts.notRemovedFrom,
          texts.stores.windows, texts.stores['ca files'], texts.stores.program, texts.contactSupport, closeLabel]);
        assert.equal(await dialog.getAttribute('aria-label'), texts.removeErrorTitle);
      } else {
        assert.deepEqual(await shownLines(dialog), [texts.removed, closeLabel]);
        assert.equal(await dialog.getAttribute('aria-label'), texts.removed);
      }
      const end = await progress(page);
      assert.deepEqual(end, { value: 100, warn: c.locked, colour: c.locked ? WARN_COLOUR : PRIMARY_COLOUR });
      assert.deepEqual(rootStore(run.box).length, c.locked ? 1 : 0);

      // Behind the dialog, a row per store as the check after the removal
      // finds it, in the user's words, and what is left summed up.
      await page.locator('.removal-result tr.store').first().waitFor();
      const failed = c.locked ? ['windows', 'ca files', 'program'] : [];
      const expected = STORES.map((name) => {
        if (failed.includes(name)) return [texts.stores[name], texts.notRemoved, 'state-not-trusted'];
        if (!BARE_INSTALLED.includes(name)) return [texts.stores[name], texts.removalStates.absent, 'state-absent'];
        const shown = name === 'program' ? texts.programStates['not trusted'] : texts.removalStates['not trusted'];
        return [texts.stores[name], shown, 'state-trusted'];
      });
      assert.deepEqual(await removalRows(page), expected);
      const present = BARE_INSTALLED.length;
      const summary = [c.locked ? texts.stillTrusted(failed.length, present) : texts.noneTrusts,
        texts.absentCount(STORES.length - present)];
      assert.deepEqual(await page.locator('.removal-result p').allInnerTexts(), summary);
      assert.equal(await page.locator('.announcer').textContent(),
        [c.locked ? texts.removeErrorTitle : texts.removed, ...summary].join(' '));
      assert.deepEqual(await logLines(page), bareRemovalLog(c.locked), 'the log stays below the rows');

      if (c.locked) {
        // Escape (once the dialog has taken the focus) leaves the page with
        // the rows and its own Close.
        await settled(page);
        await page.keyboard.press('Escape');
        await dialog.waitFor({ state: 'detached' });
        await button(page.locator('.final-buttons'), texts.close).click();
      } else {
        await button(dialog, texts.close).click();
      }
      assert.equal(await run.program.exitStatus(), 0);
      const sent = await run.sent();
      assert.deepEqual([sent[0], sent[1], sent.at(-1)], ['/stores', '/remove', '/shutdown'], 'the table first');
      for (const action of ['/install', '/get-opened-browsers', '/user-is-registered', '/close-browsers']) {
        assert.equal(count(sent, action), 0, action);
      }
      assert.equal(count(sent, '/remove'), 1);
      assert.equal(await dialogsOpened(), 1, 'one dialog, no browsers dialog');
      assertNoPageErrors(run);
    });
  }
});

describe('the address picks the screen', () => {
  test('#remove and #check exactly; anything else is the installation', async (t) => {
    const run = await startRun(t);
    const base = run.url.replace(/#.*$/, '');
    const cases = [
      ['', '#terms', []],
      ['#remove', '#remove', []],
      ['#check', '#check', ['/stores', '/check-stores']],
      ['#removeall', '#terms', []],
      ['#Check', '#terms', []],
      ['#/remove', '#terms', []],
    ];
    for (const [hash, screen, posts] of cases) {
      await run.page.goto('about:blank');
      await run.page.goto(base + hash);
      await run.page.locator(screen).first().waitFor();
      const shown = [];
      for (const id of ['#terms', '#remove', '#check']) {
        if (await run.page.locator(id).count()) shown.push(id);
      }
      assert.deepEqual(shown, [screen], hash);
      assert.deepEqual(await run.sent(), posts, hash);
    }
    assertNoPageErrors(run);
  });
});
