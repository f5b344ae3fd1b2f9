// Looking at the pages: the texts they show and small waiting helpers. Every
// wait is for a condition, with a time limit.
'use strict';

const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { SUPPORT_PHONE, OWN_SESSION, count } = require('./harness');

const HEBREW = {
  heading: 'התקנת תעודת אבטחה - Kestrune',
  // The page's heading above each screen, by the program's mode.
  headings: { install: 'התקנת תעודת אבטחה - Kestrune', remove: 'הסרת תעודת אבטחה - Kestrune',
    check: 'מצב תעודת אבטחה - Kestrune', repair: 'תיקון תעודת אבטחה - Kestrune' },
  welcome: 'ברוכים הבאים לאשף ההתקנה של אישור אבטחה - Kestrune',
  terms: 'תנאי שימוש',
  accept: 'קבל והתקן',
  closeBrowsersPlease: 'סגור את כל הדפדפנים לפני שנמשיך',
  alreadyClosed: 'כבר סגרתי, אפשר להמשיך',
  closeForMe: 'סגור בשבילי את הדפדפנים והמשך את ההתקנה',
  success: 'ההתקנה הסתיימה בהצלחה',
  signup: 'המשך את הרישום לKestrune',
  close: 'סגור',
  downloadTitle: 'שגיאה בהורדת התעודה',
  installTitle: 'שגיאה בהתקנת התעודה',
  notConnected: 'נראה שאינכם מחוברים לרשת של Kestrune',
  contactProvider: 'אנא צרו קשר עם ספק האינטרנט שלכם',
  orCall: 'או התקשרו לתמיכה הטלפונית שלנו במספר: ' + SUPPORT_PHONE,
  contactSupport: 'אנא צרו קשר עם התמיכה הטלפונית שלנו במספר: ' + SUPPORT_PHONE,
  removeTitle: 'הסרת תעודת האבטחה של Kestrune',
  removeExplanation: ['התוכנה תסיר את תעודת האבטחה של Kestrune מכל רכיב שהיא הותקנה בו.',
    'הגדרות ששונו מאז יישארו כפי שהן.'],
  removeButton: 'הסר את התעודה',
  removed: 'התעודה הוסרה בהצלחה',
  removeErrorTitle: 'שגיאה בהסרת התעודה',
  notRemovedFrom: 'לא הצלחנו להסיר את התעודה מהרכיבים הבאים:',
  statusTitle: 'מצב תעודת האבטחה במחשב זה',
  checking: 'בודק את הרכיבים...',
  checkFailed: 'הבדיקה לא הושלמה',
  checkAgain: 'בדוק שוב',
  // The repair screen and the status screen's last repair; putBack takes
  // the labels as shown, joined.
  repairing: 'מתקן את הרכיבים...',
  repairProgress: 'התקדמות התיקון',
  putBack: (labels) => `התעודה הותקנה מחדש ב: ${labels}.`,
  // Past three stores the rest are counted.
  putBackMore: (labels, more) => `התעודה הותקנה מחדש ב: ${labels} ועוד ${more}.`,
  nothingNeeded: 'לא היה צורך בתיקון.',
  nothingInstalled: 'התעודה אינה מותקנת במחשב זה: לא היה מה לתקן.',
  repairFailed: 'התיקון לא הושלם.',
  lastRepair: 'התיקון האחרון:',
  states: { 'trusted': 'התעודה מותקנת', 'not trusted': 'התעודה אינה מותקנת', 'absent': 'לא קיים במחשב זה' },
  // The program's own row: the program installed or not.
  programStates: { 'trusted': 'מותקנת', 'not trusted': 'אינה מותקנת', 'absent': 'לא קיים במחשב זה' },
  // The summary above the rows, its count of stores not on the machine, and
  // the removal's versions.
  summary: (trusted, present) => `${trusted} מתוך ${present} רכיבים סומכים על תעודת האבטחה של Kestrune.`,
  absentCount: (n) => `לא קיימים במחשב זה: ${n}.`,
  stillTrusted: (trusted, present) => `${trusted} מתוך ${present} רכיבים עדיין סומכים על תעודת האבטחה של Kestrune.`,
  noneTrusts: 'אף רכיב במחשב זה אינו סומך על תעודת האבטחה של Kestrune.',
  // A store's row after a removal, by the check after it, and a store it could not clean.
  removalStates: { 'trusted': 'עדיין סומך על התעודה', 'not trusted': 'אין תעודה של Kestrune',
    'absent': 'לא קיים במחשב זה' },
  notRemoved: 'לא הוסרה',
  // What the live region says after each step.
  step: (n, total) => `שלב ${n} מתוך ${total} הסתיים`,
  stores: {
    'ca files': 'קובצי התעודה של Kestrune',
    'program': 'התוכנה של Kestrune (אפליקציות ותכונות)',
    'windows': 'מאגר התעודות של Windows',
    'firefox': 'Firefox',
    'nodejs': 'Node.js',
    'git': 'Git',
    'composer': 'Composer',
    'java': 'Java',
    'google drive': 'Google Drive',
    'google drive for desktop': 'Google Drive למחשב',
    'thunderbird': 'Thunderbird',
    'python': 'Python',
    'openssl': 'כלי OpenSSL (SSL_CERT_FILE)',
    'aws': 'שורת הפקודה של AWS',
    'gcloud': 'שורת הפקודה של Google Cloud',
    'firefox policy': 'Firefox (מדיניות ארגונית)',
    'thunderbird policy': 'Thunderbird (מדיניות ארגונית)',
    'wsl': 'הפצות WSL',
    'scheduled repair': 'תיקון מתוזמן (מתזמן המשימות)',
  },
};

const ENGLISH = {
  headings: { install: 'Kestrune Certificate Installation', remove: 'Kestrune Certificate Removal',
    check: 'Kestrune Certificate Status', repair: 'Kestrune Certificate Repair' },
  welcome: 'Welcome to the Kestrune Certificate Installation Wizard',
  terms: 'End-User License Agreement',
  accept: 'Accept and install',
  closeBrowsersPlease: 'Please close all open browsers before continuing',
  alreadyClosed: "I've already closed, can continue",
  closeForMe: 'Close browsers for me and continue the installation',
  success: 'The installation was successful',
  signup: 'Continue Kestrune signup',
  close: 'Close',
  downloadTitle: 'Error downloading certificate',
  installTitle: 'Error installing certificate',
  notConnected: "You don't seem to be connected to a Kestrune network",
  contactProvider: 'Please contact your Internet provider',
  orCall: 'or call our support at: ' + SUPPORT_PHONE,
  contactSupport: 'Please contact our support at: ' + SUPPORT_PHONE,
  removeTitle: 'Remove the Kestrune certificate',
  removeExplanation: ['This will remove the Kestrune certificate from every component it was added to.',
    'Settings that were changed since are left as they are.'],
  removeButton: 'Remove the certificate',
  removed: 'The certificate was removed',
  removeErrorTitle: 'Error removing certificate',
  notRemovedFrom: 'The certificate could not be removed from:',
  statusTitle: 'Certificate status on this computer',
  checking: 'Checking the components...',
  checkFailed: 'The check could not be completed',
  checkAgain: 'Check again',
  repairing: 'Repairing the components...',
  repairProgress: 'Repair progress',
  putBack: (labels) => `Put back: ${labels}.`,
  putBackMore: (labels, more) => `Put back: ${labels} and ${more} more.`,
  nothingNeeded: 'Nothing needed repair.',
  nothingInstalled: 'The certificate is not installed on this computer: there was nothing to repair.',
  repairFailed: 'The repair could not be completed.',
  lastRepair: 'Last repair:',
  states: { 'trusted': 'Trusted', 'not trusted': 'Not trusted', 'absent': 'Not on this computer' },
  programStates: { 'trusted': 'Installed', 'not trusted': 'Not installed', 'absent': 'Not on this computer' },
  summary: (trusted, present) => `${trusted} of ${present} components trust the Kestrune certificate.`,
  absentCount: (n) => `Not on this computer: ${n}.`,
  stillTrusted: (trusted, present) => `${trusted} of ${present} components still trust the Kestrune certificate.`,
  noneTrusts: 'No component on this computer trusts the Kestrune certificate.',
  removalStates: { 'trusted': 'Still trusts the certificate', 'not trusted': 'No Kestrune certificate',
    'absent': 'Not on this computer' },
  notRemoved: 'Could not be removed',
  step: (n, total) => `Step ${n} of ${total} done`,
  stores: {
    'ca files': 'Kestrune certificate files',
    'program': 'Kestrune program (Apps & features)',
    'windows': 'Windows certificate store',
    'firefox': 'Firefox',
    'nodejs': 'Node.js',
    'git': 'Git',
    'composer': 'Composer',
    'java': 'Java',
    'google drive': 'Google Drive',
    'google drive for desktop': 'Google Drive for desktop',
    'thunderbird': 'Thunderbird',
    'python': 'Python',
    'openssl': 'OpenSSL tools (SSL_CERT_FILE)',
    'aws': 'AWS CLI',
    'gcloud': 'Google Cloud CLI',
    'firefox policy': 'Firefox (enterprise policy)',
    'thunderbird policy': 'Thunderbird (enterprise policy)',
    'wsl': 'WSL distributions',
    'scheduled repair': 'Scheduled repair (Task Scheduler)',
  },
};

const TEXTS = { he: HEBREW, en: ENGLISH };

// The program's stores in the installation's order: a full run writes one
// log line for each, and the progress bars divide by their number.
const STORES = ['ca files', 'program', 'windows', 'firefox', 'nodejs', 'git', 'composer', 'java', 'google drive',
  'google drive for desktop', 'thunderbird', 'python', 'openssl', 'aws', 'gcloud', 'firefox policy', 'thunderbird policy', 'wsl', 'scheduled repair'];
// What a bare sandbox holds of them (see bareLog): before an installation
// only the CA files' place, the root store and the machine variables that
// need no tool exist; an installation makes Google Drive's default profile too.
const VARIABLES = ['nodejs', 'openssl', 'aws', 'gcloud'];
// The Mozilla policies need neither application.
const POLICIES = ['firefox policy', 'thunderbird policy'];
// The Task Scheduler is on every machine.
const TASKS = ['scheduled repair'];
const BARE_PRESENT = ['ca files', 'program', 'windows', ...VARIABLES, ...POLICIES, ...TASKS];
const BARE_INSTALLED = ['ca files', 'program', 'windows', ...VARIABLES, 'google drive', ...POLICIES, ...TASKS];

// The state of each store in a bare sandbox, in order, before or after an
// installation, as /check-stores reports it.
function bareStates(installed) {
  return STORES.map((name) => {
    if (installed) return [name, BARE_INSTALLED.includes(name) ? 'trusted' : 'absent'];
    return [name, BARE_PRESENT.includes(name) ? 'not trusted' : 'absent'];
  });
}

// The removal's log after an installation in a bare sandbox: the CA files
// and then the program last; with the root store refusing
// (Sandbox.lockRootStore), its line says so and both are kept.
function bareRemovalLog(rootStoreLocked) {
  const order = [...STORES.slice(2), STORES[0], STORES[1]];
  return order.map((name) => {
    if (name === 'windows' && rootStoreLocked) return 'windows: remove failed';
    if ((name === 'ca files' || name === 'program') && rootStoreLocked) return name + ': kept, a store above failed';
    return BARE_INSTALLED.includes(name) ? name + ' remove certificate' : name + ': nothing of ours';
  });
}

// The state text of a store's row on the status screen.
function stateText(language, name, state) {
  return (name === 'program' ? TEXTS[language].programStates : TEXTS[language].states)[state];
}

// Retries `check` (which throws while the condition is not met) until it
// passes; the last failure is reported when time runs out.
async function eventually(check, ms = 15000, what = 'condition') {
  const deadline = Date.now() + ms;
  let last;
  for (;;) {
    try {
      return await check();
    } catch (err) {
      last = err;
    }
    if (Date.now() > deadline) {
      last.message = `${what} not met within ${ms} ms: ${last.message}`;
      throw last;
    }
    await new Promise((r) => setTimeout(r, 50));
  }
}

// Waits until the page's POST to `target` has been answered `times` times.
async function replied(run, target, times = 1) {
  await eventually(() => {
    const n = count(run.answered, target);
    assert.ok(n >= times, `${target} answered ${n} of ${times} times`);
  }, 15000, 'the reply to ' + target);
}

// Waits in the page until a timer of `period` ms has fired `times` times.
// A page's timers run on one thread, each when it falls due, so a timer of
// the same period that still runs there fires in between: this bounds a check
// that the page's poll timer (100 ms on both pages) has stopped.
async function timerTicks(page, period, times) {
  await page.evaluate(([ms, n]) => new Promise((resolve) => {
    let fired = 0;
    const id = setInterval(() => {
      fired += 1;
      if (fired === n) {
        clearInterval(id);
        resolve();
      }
    }, ms);
  }), [period, times]);
}

// Waits until the wizard is idle for three frames in a row: nothing pending
// in AngularJS's testability count (its requests, timeouts and async tasks)
// and no CSS animation or transition running. Angular Material opens and
// closes a dialog through such steps (a timeout, then animations that wait a
// frame or two for their start and their end), so a dialog that began to
// close or to open is gone or open by then.
async function settled(page, ms = 15000) {
  await page.evaluate(async (limit) => {
    const testability = window.angular.getTestability(document.body);
    const deadline = Date.now() + limit;
    const late = () => new Error(`the page did not settle within ${limit} ms`);
    let quietFrames = 0;
    while (quietFrames < 3) {
      await new Promise((resolve, reject) => {
        const timer = setTimeout(() => reject(late()), Math.max(0, deadline - Date.now()));
        testability.whenStable(() => {
          clearTimeout(timer);
          resolve();
        });
      });
      await new Promise((resolve) => requestAnimationFrame(resolve));
      // whenStable calls back at once when nothing is pending.
      let idle = false;
      testability.whenStable(() => { idle = true; });
      const running = document.getAnimations().filter((a) => a.playState === 'running').length;
      quietFrames = idle && running === 0 ? quietFrames + 1 : 0;
      if (Date.now() > deadline) throw late();
    }
  }, ms);
}

function button(scope, name) {
  return scope.getByRole('button', { name, exact: true });
}

// The texts of the buttons inside `scope`, as shown on screen (after CSS).
async function buttonTexts(scope) {
  return scope.locator('button:visible').evaluateAll((els) => els.map((e) => e.innerText.trim()));
}

// Picks the wizard's language in its menu (Hebrew is the default).
async function chooseLanguage(page, language) {
  if (language === 'he') return;
  await page.locator('#language md-select').click();
  await page.locator(`md-option[value="${language}"]`).click();
  await page.locator('md-select-menu').waitFor({ state: 'hidden' });
}

// The text of `scope` as shown, one trimmed line per entry, without empty lines.
async function shownLines(scope) {
  return (await scope.innerText()).split('\n').map((l) => l.trim()).filter((l) => l !== '');
}

// Starts the wizard and waits until the terms stage is on screen.
async function openWizard(run) {
  await run.page.goto(run.url);
  await run.page.locator('#terms button').waitFor();
}

// The one dialog on screen, once it has finished opening.
async function openDialog(page, cssClass) {
  const dialog = page.locator('md-dialog.' + cssClass);
  // Clicks wait for the opening animation on their own (Playwright waits for
  // a stable box).
  await dialog.waitFor();
  return dialog;
}

async function logLines(page) {
  return page.locator('p.log').evaluateAll((els) => els.map((e) => e.textContent));
}

async function progress(page) {
  const bar = page.locator('md-progress-linear');
  return {
    value: Number(await bar.getAttribute('aria-valuenow')),
    warn: ((await bar.getAttribute('class')) || '').split(/\s+/).includes('md-warn'),
    colour: await bar.locator('.md-bar2').evaluate((e) => getComputedStyle(e).backgroundColor),
  };
}

// Holds back every poll of the status record, so that a test can hand the
// page the run's own record one line at a time. `final()` waits for the
// program's record of the run's end; `release(record)` answers the oldest
// held poll with `record`; `passThrough(record)` answers every held and
// later poll with it.
async function holdPolls(page) {
  const held = [];
  let final = null;
  let answer = null;
  await page.route('**/get-installation-info', async (route) => {
    const response = await route.fetch();
    const info = await response.json();
    if (info.finish === true && final === null) final = info;
    const record = answer || await new Promise((resolve) => held.push(resolve));
    await route.fulfill({ response, json: record });
  });
  return {
    final: () => eventually(() => {
      assert.ok(final, 'the run has not ended');
      return final;
    }, 60000, 'the end of the run'),
    async release(record) {
      await eventually(() => assert.ok(held.length > 0, 'no poll held'));
      held.shift()(record);
    },
    passThrough(record) {
      answer = record;
      for (const release of held.splice(0)) release(record);
    },
  };
}

// Hands the page the run's final record line by line (see holdPolls) and
// returns the bar's value as each line shows: [[lines, value], ...].
async function barAtEachLine(page, polls) {
  const final = await polls.final();
  const seen = [];
  for (let lines = 1; lines <= final.log.length; lines += 1) {
    const last = lines === final.log.length;
    await polls.release(last ? final : { log: final.log.slice(0, lines), error: '', finish: false });
    await eventually(async () => assert.equal((await logLines(page)).length, lines));
    // The bar follows in the same digest; Material writes its value a moment later.
    // A wrong value shows in the caller's comparison of the whole series.
    const expected = Math.min(100, lines / STORES.length * 100);
    await eventually(async () => assert.equal((await progress(page)).value, expected), 3000)
      .catch(() => {});
    seen.push([lines, (await progress(page)).value]);
  }
  polls.passThrough(final);
  return seen;
}

// The bar's expected value at each line of a run of `n` lines.
function expectedBar(n) {
  return Array.from({ length: n }, (_, i) => [i + 1, Math.min(100, (i + 1) / STORES.length * 100)]);
}

// Counts md-dialog elements ever added to the page (installed before the
// page's scripts run).
async function countDialogs(page) {
  await page.addInitScript(() => {
    window.__dialogsOpened = 0;
    new MutationObserver((records) => {
      for (const r of records) {
        for (const n of r.addedNodes) {
          if (n.nodeType !== 1) continue;
          window.__dialogsOpened += (n.tagName === 'MD-DIALOG' ? 1 : 0) + n.querySelectorAll('md-dialog').length;
        }
      }
    }).observe(document, { childList: true, subtree: true });
  });
  return () => page.evaluate(() => window.__dialogsOpened);
}

// The stand-in calls that close every browser of the program's session, in
// the program's order, and the one that lists them.
const KILLS = ['chrome.exe', 'firefox.exe', 'iexplore.exe', 'MicrosoftEdge.exe', 'msedge.exe']
  .map((name) => ['taskkill', '/F', '/FI', OWN_SESSION, '/IM', name]);
const LIST = ['tasklist', '/FI', OWN_SESSION];

// The log of a run that completed every step on a bare sandbox: a line per
// store (STORES), empty where the store is not there (no Firefox, git,
// Composer or Java...; Google Drive's default profile gets made).
function bareLog(serviceHost) {
  const lines = {
    'ca files': `download certificate from https://${serviceHost}/kestrune-ca.crt`,
    'program': 'program installed',
    'windows': 'windows install certificate',
    'nodejs': 'nodejs install certificate',
    'google drive': 'google drive, profile user_default',
    'openssl': 'openssl install certificate',
    'aws': 'aws install certificate',
    'gcloud': 'gcloud install certificate',
    'firefox policy': 'firefox policy install certificate',
    'thunderbird policy': 'thunderbird policy install certificate',
    'scheduled repair': 'scheduled repair install certificate',
  };
  return STORES.map((name) => lines[name] ?? '');
}

// The fonts Chromium drew the texts of the elements matching `selectors`
// with, as "Family" or "Family (web font)".
async function fontsUsed(page, selectors) {
  const cdp = await page.context().newCDPSession(page);
  await cdp.send('DOM.enable');
  await cdp.send('CSS.enable');
  const { root } = await cdp.send('DOM.getDocument', { depth: -1 });
  const names = new Set();
  for (const selector of selectors) {
    const { nodeIds } = await cdp.send('DOM.querySelectorAll', { nodeId: root.nodeId, selector });
    for (const nodeId of nodeIds) {
      const { fonts } = await cdp.send('CSS.getPlatformFontsForNode', { nodeId });
      for (const f of fonts) names.add(`${f.familyName}${f.isCustomFont ? ' (web font)' : ''}`);
    }
  }
  await cdp.detach();
  return [...names].sort();
}

// Appends lines ([time, text]) to the machine's log in `box` (or to its
// older generation, `file`), each after its date and time as the program
// writes them.
function appendToLog(box, lines, file = 'ardentix.log') {
  fs.appendFileSync(path.join(box.logs, file), lines.map(([time, line]) => `${time} ${line}\n`).join(''));
}

// Hands the page a repair run as the program reports it: the "repair" POST
// answered at once, and the polled record growing by one of `lines` at each
// `step()`, finished (with `error`) once it holds them all.
async function serveRepair(page, lines, error = '') {
  let shown = 0;
  await page.route('**/repair', (route) => route.fulfill({ json: {} }));
  await page.route('**/get-installation-info', (route) => route.fulfill({ json: {
    log: lines.slice(0, shown), error: shown === lines.length ? error : '', finish: shown === lines.length,
  } }));
  return { step: () => { shown = Math.min(lines.length, shown + 1); } };
}

// The repair screen's address on the program's own server.
function repairUrl(run) {
  return run.url.replace(/#.*$/, '') + '#repair';
}

// A table of twenty stores, more than the program's: its own stores, the
// two that are coming (a per-user and a machine one) where it does not have
// them yet, and invented ones of a realistic length up to twenty; with a
// check of it (every state, the program's row) and the last repair that put
// some of them back. `routeLongTable` answers the page's /stores and
// /check-stores with them.
const COMING_STORES = [
  ['wsl', 'WSL distributions', 'הפצות WSL'],
  ['scheduled repair', 'Scheduled repair (Task Scheduler)', 'תיקון מתוזמן (מתזמן המשימות)'],
];
const INVENTED_STORES = [
  ['docker desktop', 'Docker Desktop (engine certificates)', 'Docker Desktop (תעודות המנוע)'],
  ['jetbrains', 'JetBrains IDEs (trusted certificates)', 'סביבות הפיתוח של JetBrains (תעודות מהימנות)'],
  ['podman', 'Podman machines', 'מכונות Podman'],
];
const LONG_TABLE = [...STORES.map((name) => [name, ENGLISH.stores[name], HEBREW.stores[name]]),
  ...COMING_STORES.filter(([name]) => !STORES.includes(name)), ...INVENTED_STORES].slice(0, 20);
const LONG_STATES = LONG_TABLE.map(([name], i) => [name, ['trusted', 'not trusted', 'absent'][i % 3]]);
// A new certificate's repair: nearly every store put back.
const LONG_LAST_REPAIR = { time: '2027/01/02 03:04:05', outcome: 'put back',
  putBack: ['ca files', 'program', 'windows', 'nodejs', 'git', 'java', 'google drive', 'openssl', 'aws', 'gcloud',
    'firefox policy', 'thunderbird policy', 'scheduled repair'] };

function longLabel(language, name) {
  return LONG_TABLE.find(([n]) => n === name)[language === 'he' ? 2 : 1];
}

async function routeLongTable(page) {
  await page.route('**/stores', (route) => route.fulfill({ json: { steps: LONG_TABLE.length,
    stores: LONG_TABLE.map(([name, en, he]) => ({ name, en, he })) } }));
  await page.route('**/check-stores', (route) => route.fulfill({ json: {
    stores: LONG_STATES.map(([name, state]) => ({ name, state })), lastRepair: LONG_LAST_REPAIR } }));
}

// Opens the legacy page, served with its marker in place as Internet Explorer 9
// and older make it from the comment, and waits for the button of its first
// block: `first`, the block the program's mode shows.
const MARKER_COMMENT = '<!--[if IE]><div id="old-browser"></div><![endif]-->';
async function openLegacyPage(run, first = 'terms') {
  await run.page.route('**/index.html', async (route) => {
    const response = await route.fetch();
    const html = await response.text();
    assert.ok(html.includes(MARKER_COMMENT), 'the entry page holds the legacy marker comment');
    await route.fulfill({ response, body: html.replace(MARKER_COMMENT, '<div id="old-browser"></div>') });
  });
  await run.page.goto(run.url);
  await run.page.locator(`#old-browser #${first} button`).first().waitFor();
}

function assertNoPageErrors(run) {
  assert.deepEqual(run.errors.map((e) => e.message), []);
}

module.exports = {
  HEBREW, ENGLISH, TEXTS, STORES, BARE_INSTALLED, KILLS, LIST, eventually, replied, timerTicks, settled, button, buttonTexts, openWizard,
  openDialog, logLines, progress, countDialogs, chooseLanguage, shownLines, bareLog, bareStates, bareRemovalLog,
  holdPolls, barAtEachLine, expectedBar, assertNoPageErrors, fontsUsed, stateText, appendToLog, serveRepair, repairUrl,
  openLegacyPage, LONG_TABLE, LONG_STATES, LONG_LAST_REPAIR, longLabel, routeLongTable,
};
