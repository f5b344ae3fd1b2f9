// The status screen's last repair, read by the program from the machine's log
// (and its older generation), in both languages; and the repair screen
// (index.html#repair): the status screen's heading with the repair running,
// then its outcome from the run's last line, the rows of the check after it,
// and the whole screen within the window.
//
// Most of the repair screen's runs are handed to the page (page.route) as the
// program reports them, line by line, so that every outcome and the running
// state can be looked at; the check after them is the real program's. The
// last cases run the program's own repair (--repair).
'use strict';

const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { describe, test } = require('node:test');
const { startRun } = require('./support/harness');
const {
  TEXTS, HEBREW, button, chooseLanguage, bareStates, assertNoPageErrors, stateText, eventually, appendToLog, serveRepair,
  repairUrl,
} = require('./support/pages');

const CHECK = '/check-stores';
const REPAIR = '/repair';
const INFO = '/get-installation-info';

async function lastRepairText(page) {
  const line = page.locator('#check .last-repair');
  return (await line.count()) === 0 ? null : (await line.innerText()).replace(/\s+/g, ' ').trim();
}

async function rows(page) {
  return page.locator('#check tr.store').evaluateAll((trs) => trs.map((tr) => [
    tr.querySelector('.store-name').innerText, tr.querySelector('.store-state').innerText]));
}

function expectedRows(language, states) {
  return states.map(([name, state]) => [TEXTS[language].stores[name], stateText(language, name, state)]);
}

// Whether the screen fits the 600 x 600 window: no scrolling, the buttons inside.
async function fits(page) {
  return page.evaluate(() => {
    const buttons = document.querySelector('#check .buttons').getBoundingClientRect();
    return { scrolls: document.documentElement.scrollHeight > innerHeight, buttonsInside: buttons.bottom <= innerHeight };
  });
}

describe('the status screen names the last repair', () => {
  const time = '2027/01/02 03:04:05';
  const cases = [
    { name: 'stores put back, in Hebrew', language: 'he',
      log: [['2027/01/01 09:00:00', 'repair: nothing to put back'], [time, 'repair: put back git, java, python']],
      shown: (t) => `${t.lastRepair} ${time} ${t.putBack('Git, Java, Python')}` },
    { name: 'stores put back, in English', language: 'en',
      log: [[time, 'repair: put back windows, google drive for desktop'], [time, 'outcome: done']],
      shown: (t) => `${t.lastRepair} ${time} ${t.putBack(t.stores.windows + ', ' + t.stores['google drive for desktop'])}` },
    { name: 'nothing to put back', language: 'en',
      log: [[time, 'repair: nothing to put back']], shown: (t) => `${t.lastRepair} ${time} ${t.nothingNeeded}` },
    { name: 'nothing installed, in Hebrew', language: 'he',
      log: [[time, 'repair: nothing installed, nothing to do']],
      shown: (t) => `${t.lastRepair} ${time} ${t.nothingInstalled}` },
    { name: 'only in the older generation of the log', language: 'en', older: [[time, 'repair: put back nodejs']],
      log: [['2027/01/03 10:00:00', 'windows install certificate']],
      shown: (t) => `${t.lastRepair} ${time} ${t.putBack('Node.js')}` },
    { name: 'no repair ever', language: 'he', log: [], shown: () => null },
    { name: 'a repair line inside another entry is none', language: 'en',
      log: [[time, 'git: fatal:\n  2027/01/04 00:00:00 repair: put back windows']], shown: () => null },
  ];
  for (const c of cases) {
    test(c.name, async (t) => {
      const texts = TEXTS[c.language];
      const run = await startRun(t, null, {
        args: ['--check'], installFirst: true,
        afterInstall: ({ box }) => {
          if (c.older) appendToLog(box, c.older, 'ardentix.1.log');
          appendToLog(box, c.log);
        },
      });
      const page = run.page;
      await page.goto(run.url);
      await page.locator('#check tr.store').first().waitFor();
      await chooseLanguage(page, c.language);
      assert.equal(await lastRepairText(page), c.shown(texts));
      // The time reads left to right in either language.
      if (c.shown(texts)) {
        assert.equal(await page.locator('.last-repair-time').evaluate((e) => getComputedStyle(e).direction), 'ltr');
      }
      assert.deepEqual(await fits(page), { scrolls: false, buttonsInside: true });
      assertNoPageErrors(run);
    });
  }

  test('checking again shows a repair logged since', async (t) => {
    const run = await startRun(t, null, { args: ['--check'], installFirst: true });
    const page = run.page;
    await page.goto(run.url);
    await page.locator('#check tr.store').first().waitFor();
    assert.equal(await lastRepairText(page), null);
    appendToLog(run.box, [['2027/01/05 06:07:08', 'repair: put back composer']]);
    await button(page, HEBREW.checkAgain).click();
    await eventually(async () => assert.equal(await lastRepairText(page),
      `${HEBREW.lastRepair} 2027/01/05 06:07:08 ${HEBREW.putBack('Composer')}`));
    assertNoPageErrors(run);
  });

  test('a last repair the page does not know is not shown', async (t) => {
    const run = await startRun(t, null, { args: ['--check'] });
    const page = run.page;
    const replies = [
      { time: '2027/01/02 03:04:05', outcome: 'rebuilt everything', putBack: [] },
      { time: 42, outcome: 'put back', putBack: ['git'] },
      'yesterday',
      { time: '2027/01/02 03:04:05', outcome: 'put back', putBack: ['kestrune vault'] },
    ];
    const shown = [null, null, null, `${HEBREW.lastRepair} 2027/01/02 03:04:05 ${HEBREW.putBack('kestrune vault')}`];
    await page.route('**' + CHECK, async (route) => {
      const reply = await route.fetch();
      route.fulfill({ response: reply, json: { ...(await reply.json()), lastRepair: replies.shift() } });
    });
    await page.goto(run.url);
    for (let i = 0; i < shown.length; i += 1) {
      if (i > 0) await button(page, HEBREW.checkAgain).click();
      await eventually(async () => {
        assert.equal(replies.length, shown.length - i - 1);
        assert.equal(await page.locator('#check tr.store').count() > 0, true);
        assert.equal(await page.locator('#check .checking').count(), 0);
      });
      assert.equal(await lastRepairText(page), shown[i]);
    }
    assertNoPageErrors(run);
  });
});

describe('the repair screen', () => {
  const before = ['Ardentix repair', 'windows: in place'];
  const cases = [
    { name: 'stores put back, in Hebrew', language: 'he', last: 'repair: put back git, java',
      outcome: (t) => t.putBack('Git, Java') },
    { name: 'stores put back, in English', language: 'en', last: 'repair: put back google drive, ca files',
      outcome: (t) => t.putBack(t.stores['google drive'] + ', ' + t.stores['ca files']) },
    { name: 'nothing needed repair', language: 'en', last: 'repair: nothing to put back',
      outcome: (t) => t.nothingNeeded },
    { name: 'nothing installed, in Hebrew', language: 'he', last: 'repair: nothing installed, nothing to do',
      outcome: (t) => t.nothingInstalled },
    { name: 'a repair that failed', language: 'en', last: 'outcome: error install certificate',
      error: 'error install certificate', outcome: (t) => t.repairFailed, failed: true },
  ];
  for (const c of cases) {
    test(c.name, async (t) => {
      const texts = TEXTS[c.language];
      const run = await startRun(t, null, { args: ['--check'], installFirst: true });
      const page = run.page;
      const repair = await serveRepair(page, [...before, c.last], c.error);
      await page.goto(repairUrl(run));
      await page.locator('#check').waitFor();
      await chooseLanguage(page, c.language);

      // While it runs: the status screen's heading, the running bar and its
      // text, no buttons, no check yet; each new line keeps it so.
      const check = page.locator('#check');
      for (let i = 0; i < before.length; i += 1) {
        repair.step();
        await check.getByText(texts.repairing, { exact: true }).waitFor();
        assert.equal(await page.locator('#check h3').innerText(), texts.statusTitle);
        assert.equal(await page.locator('#logo h2').innerText(), texts.headings.repair);
        const bar = check.locator('.repairing md-progress-linear');
        assert.equal(await bar.getAttribute('md-mode'), 'indeterminate');
        assert.equal(await bar.getAttribute('aria-label'), texts.repairProgress);
        assert.equal(await check.locator('.buttons').count(), 0);
        assert.equal(await page.locator('.announcer').textContent(), texts.repairing);
      }
      assert.equal((await run.sent()).filter((p) => p === CHECK).length, 0, 'no check while the repair runs');

      // Its end: the outcome, then the real check's rows under it.
      repair.step();
      await page.locator('#check tr.store').first().waitFor();
      assert.equal(await check.locator('.repair-outcome').innerText(), c.outcome(texts));
      assert.equal(await check.locator('.repairing').count(), 0);
      assert.deepEqual(await rows(page), expectedRows(c.language, bareStates(true)));
      const colour = await check.locator('.repair-outcome').evaluate((e) => getComputedStyle(e).color);
      assert.equal(colour, c.failed ? 'rgb(183, 28, 28)' : 'rgb(27, 94, 32)');
      const sent = await run.sent();
      assert.equal(sent[0], REPAIR);
      assert.equal(sent.filter((p) => p === REPAIR).length, 1);
      assert.equal(sent.filter((p) => p === CHECK).length, 1);
      assert.ok(sent.lastIndexOf(INFO) < sent.indexOf(CHECK), 'the check comes after the last poll: ' + sent);
      const states = bareStates(true);
      const absent = states.filter(([, state]) => state === 'absent').length;
      const summary = [texts.summary(states.length - absent, states.length - absent), texts.absentCount(absent)];
      await eventually(async () => assert.equal(await page.locator('.announcer').textContent(),
        c.outcome(texts) + ' ' + summary.join(' ')));
      assert.deepEqual(await fits(page), { scrolls: false, buttonsInside: true });

      await button(page, texts.close).click();
      assert.equal(await run.program.exitStatus(), 0);
      assertNoPageErrors(run);
    });
  }

  // The log's last repair under the rows: its time alone when it is the one
  // just shown above them, its time and outcome when it is another (a
  // failed repair logs none); the screen fits the window either way.
  const withLog = [
    { name: 'the repair just logged', logged: 'repair: put back git, java', run: ['repair: put back git, java'],
      shown: (t) => `${t.lastRepair} 2027/01/02 03:04:05` },
    { name: 'an earlier repair, after one that failed', error: 'error install certificate',
      logged: 'repair: put back ca files, windows, google drive, google drive for desktop, nodejs, python',
      run: ['outcome: error install certificate'],
      // Six stores put back: three by name, the other three counted.
      shown: (t) => `${t.lastRepair} 2027/01/02 03:04:05 ${t.putBackMore([t.stores['ca files'], t.stores.windows,
        t.stores['google drive']].join(', '), 3)}` },
  ];
  for (const c of withLog) {
    test('the last repair under the rows: ' + c.name, async (t) => {
      const run = await startRun(t, null, {
        args: ['--check'], installFirst: true,
        afterInstall: ({ box }) => appendToLog(box, [['2027/01/02 03:04:05', c.logged]]),
      });
      const page = run.page;
      const repair = await serveRepair(page, c.run, c.error);
      await page.goto(repairUrl(run));
      await page.locator('#check').waitFor();
      repair.step();
      await page.locator('#check tr.store').first().waitFor();
      for (const language of ['he', 'en']) {
        await chooseLanguage(page, language);
        assert.equal(await lastRepairText(page), c.shown(TEXTS[language]));
        assert.deepEqual(await fits(page), { scrolls: false, buttonsInside: true });
      }
      assertNoPageErrors(run);
    });
  }
});

// The legacy page (Internet Explorer 9 and older, Hebrew only): the status
// table's last repair, and the repair first at #repair.
describe('the legacy page', () => {
  const MARKER_COMMENT = '<!--[if IE]><div id="old-browser"></div><![endif]-->';
  const time = '2027/01/02 03:04:05';
  const cases = [
    { name: 'the status table names the last repair', hash: '#check', logged: 'repair: put back git, java',
      lastRepair: `${HEBREW.lastRepair} ${time} ${HEBREW.putBack('Git, Java')}` },
    { name: 'the repair puts stores back', hash: '#repair', logged: 'repair: put back git, java',
      run: ['windows: in place', 'repair: put back git, java'], outcome: HEBREW.putBack('Git, Java'),
      lastRepair: `${HEBREW.lastRepair} ${time}` },
    { name: 'a repair that failed, after an earlier one', hash: '#repair', logged: 'repair: nothing to put back',
      run: ['outcome: error install certificate'], error: 'error install certificate', outcome: HEBREW.repairFailed,
      failed: true, lastRepair: `${HEBREW.lastRepair} ${time} ${HEBREW.nothingNeeded}` },
    { name: 'a repair with nothing installed', hash: '#repair',
      run: ['repair: nothing installed, nothing to do'], outcome: HEBREW.nothingInstalled, lastRepair: null },
  ];
  for (const c of cases) {
    test(c.name, async (t) => {
      const run = await startRun(t, null, {
        args: ['--check'], installFirst: true,
        afterInstall: ({ box }) => (c.logged ? appendToLog(box, [[time, c.logged]]) : undefined),
      });
      const page = run.page;
      await page.route('**/index.html', async (route) => {
        const response = await route.fetch();
        await route.fulfill({ response,
          body: (await response.text()).replace(MARKER_COMMENT, '<div id="old-browser"></div>') });
      });
      const repair = c.run ? await serveRepair(page, c.run, c.error) : null;
      await page.goto(run.url.replace(/#.*$/, '') + c.hash);
      if (repair) {
        await page.locator('#old-browser #repairing').waitFor();
        assert.equal(await page.locator('#repairing').innerText(), HEBREW.repairing);
        assert.equal(await page.locator('#announcer').textContent(), HEBREW.repairing);
        assert.equal(await page.locator('#logo h2').innerText(), HEBREW.headings.repair);
        assert.equal(await page.locator('#checking').isVisible(), false);
        assert.equal(await page.locator('#old-browser #check button:visible').count(), 0);
        assert.equal((await run.sent()).filter((p) => p === CHECK).length, 0);
        for (let i = 0; i < c.run.length; i += 1) repair.step();
        await page.locator('#old-browser #repair-outcome').waitFor();
        assert.equal(await page.locator('#repair-outcome').innerText(), c.outcome);
        assert.equal(await page.locator('#repairing').isVisible(), false);
        assert.equal(await page.locator('#repair-outcome').evaluate((e) => getComputedStyle(e).color),
          c.failed ? 'rgb(183, 28, 28)' : 'rgb(27, 94, 32)');
      }
      await page.locator('#store-table tr').first().waitFor();
      assert.equal(await page.locator('#store-table tr').count(), bareStates(true).length);
      const shown = await page.locator('#last-repair').isVisible() ?
        (await page.locator('#last-repair').innerText()).replace(/\s+/g, ' ').trim() : null;
      assert.equal(shown, c.lastRepair);
      if (repair) assert.ok((await page.locator('#announcer').textContent()).startsWith(c.outcome + ' '));
      assert.deepEqual(await page.evaluate(() => {
        const buttons = document.querySelector('#check-again').getBoundingClientRect();
        return { scrolls: document.documentElement.scrollHeight > innerHeight, buttonsInside: buttons.bottom <= innerHeight };
      }), { scrolls: false, buttonsInside: true });
      assertNoPageErrors(run);
    });
  }
});

// The program's own repair (started with --repair): the window opens on the
// repair screen, which runs it and then shows what it did, the rows, and the
// repair just logged under them by its time.
describe('the real repair', () => {
  const cases = [
    { name: 'puts back the root store, in Hebrew', language: 'he', installFirst: true,
      afterInstall: ({ box }) => fs.rmSync(path.join(box.standins, 'root-store'), { recursive: true }),
      outcome: (t) => t.putBack(t.stores.windows) },
    { name: 'with nothing to put back, in English', language: 'en', installFirst: true,
      outcome: (t) => t.nothingNeeded },
    { name: 'with nothing installed, in English', language: 'en', installFirst: false,
      outcome: (t) => t.nothingInstalled },
  ];
  for (const c of cases) {
    test(c.name, async (t) => {
      const texts = TEXTS[c.language];
      const run = await startRun(t, null, { args: ['--repair'], installFirst: c.installFirst,
        afterInstall: c.afterInstall });
      const page = run.page;
      await page.goto(run.url);
      await page.locator('#check').waitFor();
      await chooseLanguage(page, c.language);
      await page.locator('#check tr.store').first().waitFor();
      assert.equal(await page.locator('#check .repair-outcome').innerText(), c.outcome(texts));
      assert.deepEqual(await rows(page), expectedRows(c.language, bareStates(c.installFirst)));
      const shown = await lastRepairText(page);
      assert.match(shown, new RegExp(`^${texts.lastRepair} \\d{4}/\\d\\d/\\d\\d \\d\\d:\\d\\d:\\d\\d$`));
      const sent = await run.sent();
      assert.equal(sent[0], REPAIR);
      assert.equal(sent.filter((p) => p === CHECK).length, 1);
      await button(page, texts.close).click();
      assert.equal(await run.program.exitStatus(), 0);
      assertNoPageErrors(run);
    });
  }
});
