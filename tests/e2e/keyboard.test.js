// The keyboard alone (Tab, Enter, Space; no pointer) through an installation
// with the browsers dialog, a removal and a check, with the focused control
// ringed every step of the way. Each step's picture goes to
// build/screenshots/keyboard-*.png for looking at.
'use strict';

const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { describe, test } = require('node:test');
const { REPO, startRun, count } = require('./support/harness');
const { HEBREW, openDialog, replied, settled } = require('./support/pages');

const PICTURES = path.join(REPO, 'build', 'screenshots');

// The focused element: its text and whether a ring of at least 2 px is drawn
// around it.
async function focused(page) {
  return page.evaluate(() => {
    const e = document.activeElement;
    const style = getComputedStyle(e);
    return { text: (e.innerText || e.getAttribute('aria-label') || '').trim(),
      ringed: style.outlineStyle !== 'none' && parseFloat(style.outlineWidth) >= 2 };
  });
}

// Presses Tab until the control named `text` has the focus (at most 20
// times), checks its ring, pictures the page and presses `key` on it.
async function press(page, text, key, picture) {
  // A dialog takes the focus once it has opened: Tab from there.
  await settled(page);
  let now = await focused(page);
  for (let i = 0; i < 20 && now.text !== text; i += 1) {
    await page.keyboard.press('Tab');
    now = await focused(page);
  }
  assert.equal(now.text, text, 'Tab reaches the control');
  assert.equal(now.ringed, true, `the focused "${text}" is ringed`);
  fs.mkdirSync(PICTURES, { recursive: true });
  await page.screenshot({ path: path.join(PICTURES, `keyboard-${picture}.png`) });
  await page.keyboard.press(key);
}

describe('the keyboard alone', () => {
  test('an installation, through the language menu and the browsers dialog', async (t) => {
    const run = await startRun(t, ({ box }) => box.answer('tasklist', { out: 'chrome.exe 1 Console\n' }));
    const page = run.page;
    await page.goto(run.url);
    await page.locator('#terms button').waitFor();

    // The language menu opens with Space and closes with Enter on the
    // option that has the focus (its arrow keys are not for this test).
    await press(page, 'עברית - Hebrew', 'Space', 'install-1-language');
    const menu = page.locator('.md-select-menu-container.md-active');
    await menu.waitFor();
    await page.keyboard.press('Enter');
    await menu.waitFor({ state: 'detached' });

    await press(page, HEBREW.accept, 'Enter', 'install-2-accept');
    await openDialog(page, 'browsers-dialog');
    await press(page, HEBREW.closeForMe, 'Space', 'install-3-browsers');
    await openDialog(page, 'success-dialog');
    await press(page, HEBREW.close, 'Enter', 'install-4-success');
    assert.equal(await run.program.exitStatus(), 0);
    assert.equal(count(run.posts, '/close-browsers'), 1);
    assert.equal(count(run.posts, '/install'), 1);
  });

  test('a removal', async (t) => {
    const run = await startRun(t, null, { args: ['--uninstall'], installFirst: true });
    const page = run.page;
    await page.goto(run.url);
    await page.locator('#remove button').waitFor();
    await press(page, HEBREW.removeButton, 'Enter', 'remove-1-remove');
    await openDialog(page, 'removed-dialog');
    await page.locator('.removal-result tr.store').first().waitFor();
    await press(page, HEBREW.close, 'Enter', 'remove-2-removed');
    assert.equal(await run.program.exitStatus(), 0);
  });

  test('a check, checked again', async (t) => {
    const run = await startRun(t, null, { args: ['--check'] });
    const page = run.page;
    await page.goto(run.url);
    await page.locator('#check tr.store').first().waitFor();
    await press(page, HEBREW.checkAgain, 'Enter', 'check-1-again');
    await replied(run, '/check-stores', 2);
    await page.locator('#check tr.store').first().waitFor();
    await press(page, HEBREW.close, 'Space', 'check-2-close');
    assert.equal(await run.program.exitStatus(), 0);
  });
});
