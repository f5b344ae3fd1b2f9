// The status screen (the program started with --check): the check running,
// then one row per store with its state, in both languages, before and after
// an installation in the same sandbox; checking again; names and replies the
// page does not know; Close ending the program.
'use strict';

const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { describe, test } = require('node:test');
const { startRun, count } = require('./support/harness');
const {
  TEXTS, HEBREW, ENGLISH, STORES, eventually, button, chooseLanguage, bareStates, assertNoPageErrors, stateText,
} = require('./support/pages');

const CHECK = '/check-stores';
const STORES_ACTION = '/stores';

// The rows as shown: [label, state text, state class].
async function rows(page) {
  return page.locator('#check tr.store').evaluateAll((trs) => trs.map((tr) => {
    const state = tr.querySelector('.store-state');
    const stateClass = [...state.classList].filter((c) => c.startsWith('state-'));
    return [tr.querySelector('.store-name').innerText, state.innerText, stateClass.join(' ')];
  }));
}

// Each state shown has colours of its own, the same on every row.
async function assertStatesLookApart(page) {
  const looks = await page.locator('#check .store-state').evaluateAll((els) => els.map((e) => [
    [...e.classList].filter((c) => c.startsWith('state-')).join(' '),
    getComputedStyle(e).color + ' on ' + getComputedStyle(e).backgroundColor,
  ]));
  const byState = new Map();
  for (const [state, look] of looks) {
    assert.equal(byState.get(state) ?? look, look, `rows of ${state} look alike`);
    byState.set(state, look);
  }
  assert.equal(new Set(byState.values()).size, byState.size, JSON.stringify([...byState]));
}

const STATE_CLASS = { 'trusted': 'state-trusted', 'not trusted': 'state-not-trusted', 'absent': 'state-absent' };

function expectedRows(language, states) {
  const texts = TEXTS[language];
  return states.map(([name, state]) => [texts.stores[name], stateText(language, name, state), STATE_CLASS[state]]);
}

// Holds the page's first check until `release()`, so that the running check
// can be looked at.
async function holdFirstCheck(page) {
  let release;
  const held = new Promise((resolve) => { release = resolve; });
  let first = true;
  await page.route('**' + CHECK, async (route) => {
    if (first) {
      first = false;
      await held;
    }
    await route.continue();
  });
  return release;
}

describe('the status screen', () => {
  const cases = [
    { name: 'in Hebrew before an installation', language: 'he', installed: false },
    { name: 'in English before an installation', language: 'en', installed: false },
    { name: 'in Hebrew after an installation', language: 'he', installed: true },
    { name: 'in English after an installation', language: 'en', installed: true },
  ];
  for (const c of cases) {
    test(c.name, async (t) => {
      const texts = TEXTS[c.language];
      const run = await startRun(t, null, { args: ['--check'], installFirst: c.installed });
      const page = run.page;
      const release = await holdFirstCheck(page);
      await page.goto(run.url);
      await page.locator('#check').waitFor();
      await chooseLanguage(page, c.language);

      // While the check runs: the title, the running bar and its text, the
      // second check disabled.
      const check = page.locator('#check');
      await check.getByText(texts.checking, { exact: true }).waitFor();
      assert.equal(await page.locator('#check h3').innerText(), texts.statusTitle);
      assert.equal(await check.locator('md-progress-linear').getAttribute('md-mode'), 'indeterminate');
      // It moves: Material's animations of that mode survived the build's purging.
      assert.ok(await check.locator('md-progress-linear .md-bar1').evaluate((e) => e.getAnimations().length > 0));
      assert.equal(await button(page, texts.checkAgain).isDisabled(), true);
      assert.equal(await page.locator('#check tr.store').count(), 0);
      assert.deepEqual(await run.sent(), [STORES_ACTION, CHECK], 'the check starts by itself, once, after the table');

      release();
      await page.locator('#check tr.store').first().waitFor();
      assert.deepEqual(await rows(page), expectedRows(c.language, bareStates(c.installed)));
      assert.equal(await check.locator('md-progress-linear').count(), 0);
      assert.equal(await button(page, texts.checkAgain).isEnabled(), true);
      const direction = await page.locator('#check table').evaluate((e) => getComputedStyle(e).direction);
      assert.equal(direction, c.language === 'he' ? 'rtl' : 'ltr');
      await assertStatesLookApart(page);

      // The summary, the stores not on the machine counted apart, said by
      // the live region too; and the whole screen in the window.
      const states = bareStates(c.installed);
      const absent = states.filter(([, state]) => state === 'absent').length;
      const trusted = states.filter(([, state]) => state === 'trusted').length;
      const summary = [texts.summary(trusted, states.length - absent), texts.absentCount(absent)];
      assert.deepEqual([await check.locator('.summary').innerText(), await check.locator('.summary-absent').innerText()],
        summary);
      assert.equal(await page.locator('.announcer').textContent(), summary.join(' '));
      assert.deepEqual(await page.evaluate(() => {
        const buttons = document.querySelector('#check .buttons').getBoundingClientRect();
        return { scrolls: document.documentElement.scrollHeight > innerHeight, buttonsInside: buttons.bottom <= innerHeight };
      }), { scrolls: false, buttonsInside: true });

      await button(page, texts.close).click();
      assert.equal(await run.program.exitStatus(), 0);
      assert.deepEqual(await run.sent(), [STORES_ACTION, CHECK, '/shutdown']);
      assertNoPageErrors(run);
    });
  }

  test('checking again shows what changed since', async (t) => {
    const run = await startRun(t, null, { args: ['--check'], installFirst: true });
    const page = run.page;
    await page.goto(run.url);
    await page.locator('#check tr.store').first().waitFor();
    assert.deepEqual(await rows(page), expectedRows('he', bareStates(true)));

    // The root store loses the CA meanwhile.
    fs.rmSync(path.join(run.box.standins, 'root-store'), { recursive: true });
    await button(page, HEBREW.checkAgain).click();
    const expected = bareStates(true).map(([name, state]) => [name, name === 'windows' ? 'not trusted' : state]);
    await eventually(async () => assert.deepEqual(await rows(page), expectedRows('he', expected)));
    assert.equal(count(await run.sent(), CHECK), 2);
    assertNoPageErrors(run);
  });

  test('a store the page does not know shows by its name, and an unknown state as given', async (t) => {
    const run = await startRun(t, null, { args: ['--check'] });
    const page = run.page;
    // A newer program's reply: a name the page has no label for, one that is
    // also a text of the page, and a state it does not know.
    await page.route('**' + CHECK, (route) => route.fulfill({ json: { stores: [
      { name: 'ca files', state: 'trusted' },
      { name: 'kestrune vault', state: 'absent' },
      { name: 'Close', state: 'not trusted' },
      { name: 'git', state: 'pending' },
    ] } }));
    await page.goto(run.url);
    await page.locator('#check tr.store').first().waitFor();
    assert.deepEqual(await rows(page), [
      [HEBREW.stores['ca files'], HEBREW.states.trusted, 'state-trusted'],
      ['kestrune vault', HEBREW.states.absent, 'state-absent'],
      ['Close', HEBREW.states['not trusted'], 'state-not-trusted'],
      [HEBREW.stores.git, 'pending', ''],
    ]);
    await assertStatesLookApart(page);
    await chooseLanguage(page, 'en');
    assert.deepEqual((await rows(page)).map((r) => r[0]), [ENGLISH.stores['ca files'], 'kestrune vault', 'Close',
      ENGLISH.stores.git]);
    assertNoPageErrors(run);
  });

  test('the rows take their labels from the program\'s table of stores, in both languages', async (t) => {
    const run = await startRun(t, null, { args: ['--check'] });
    const page = run.page;
    // A table that labels two of the stores its own way and leaves the rest out.
    await page.route('**' + STORES_ACTION, (route) => route.fulfill({ json: { steps: 2, stores: [
      { name: 'git', en: 'Git of the table', he: 'גיט של הטבלה' },
      { name: 'windows', en: 'Windows of the table', he: 'חלונות של הטבלה' },
    ] } }));
    await page.goto(run.url);
    await page.locator('#check tr.store').first().waitFor();
    const labels = { he: { git: 'גיט של הטבלה', windows: 'חלונות של הטבלה' },
      en: { git: 'Git of the table', windows: 'Windows of the table' } };
    for (const language of ['he', 'en']) {
      await chooseLanguage(page, language);
      assert.deepEqual((await rows(page)).map((r) => r[0]), STORES.map((name) => labels[language][name] ?? name));
    }
    assertNoPageErrors(run);
  });

  test('a check without a usable reply says so, and checking again gets the rows', async (t) => {
    const run = await startRun(t, null, { args: ['--check'] });
    const page = run.page;
    const failures = [
      (route) => route.abort('connectionreset'),
      (route) => route.fulfill({ json: { stores: 'none' } }),
    ];
    await page.route('**' + CHECK, (route) => (failures.length ? failures.shift()(route) : route.continue()));
    await page.goto(run.url);
    for (let i = 0; i < 2; i += 1) {
      if (i > 0) await button(page, HEBREW.checkAgain).click();
      await page.locator('#check').getByText(HEBREW.checkFailed, { exact: true }).waitFor();
      assert.equal(await page.locator('#check tr.store').count(), 0);
      assert.equal(await button(page, HEBREW.checkAgain).isEnabled(), true);
    }
    await button(page, HEBREW.checkAgain).click();
    await page.locator('#check tr.store').first().waitFor();
    assert.deepEqual(await rows(page), expectedRows('he', bareStates(false)));
    assert.equal(await page.locator('#check').getByText(HEBREW.checkFailed).count(), 0);
    assert.equal(count(await run.sent(), CHECK), 3);
    // The abort is the browser's: the page reports no error of its own.
    assertNoPageErrors(run);
  });
});
