// The page's heading names the screen the program opened (installation,
// removal, status) on the wizard in both languages and on the legacy page;
// and the program's own store ("program") has its label on the status and
// removal screens of both pages.
'use strict';

const assert = require('node:assert/strict');
const { describe, test } = require('node:test');
const { startRun } = require('./support/harness');
const { TEXTS, eventually, button, chooseLanguage, assertNoPageErrors } = require('./support/pages');

const MARKER_COMMENT = '<!--[if IE]><div id="old-browser"></div><![endif]-->';
const MODES = { install: [], remove: ['--uninstall'], check: ['--check'] };
// The block each mode shows first, with a button once it is ready.
const FIRST = { install: '#terms', remove: '#remove', check: '#check' };

// Serves the entry page with the legacy marker made, as Internet Explorer 9
// and older make it from the conditional comment.
async function asLegacyPage(page) {
  await page.route('**/index.html', async (route) => {
    const response = await route.fetch();
    const html = await response.text();
    await route.fulfill({ response, body: html.replace(MARKER_COMMENT, '<div id="old-browser"></div>') });
  });
}

async function heading(page) {
  return (await page.locator('#logo h2').innerText()).trim();
}

describe('the heading names the screen', () => {
  const cases = [];
  for (const mode of Object.keys(MODES)) {
    cases.push({ mode, legacy: false, language: 'he' }, { mode, legacy: false, language: 'en' });
    cases.push({ mode, legacy: true, language: 'he' });
  }
  for (const c of cases) {
    test(`${c.mode}, ${c.legacy ? 'legacy page' : 'wizard'}, ${c.language}`, async (t) => {
      const run = await startRun(t, null, { args: MODES[c.mode] });
      if (c.legacy) await asLegacyPage(run.page);
      await run.page.goto(run.url);
      await run.page.locator(FIRST[c.mode] + ' button').first().waitFor();
      await chooseLanguage(run.page, c.language);
      await eventually(async () => assert.equal(await heading(run.page), TEXTS[c.language].headings[c.mode]));
      assertNoPageErrors(run);
    });
  }
});

// A reply that names the program's own store, as the program will once the
// store is in its table.
const STATES_WITH_PROGRAM = { stores: [
  { name: 'ca files', state: 'trusted' },
  { name: 'program', state: 'not trusted' },
  { name: 'windows', state: 'trusted' },
] };

describe('the program\'s own store has its label', () => {
  for (const c of [{ legacy: false, language: 'he' }, { legacy: false, language: 'en' }, { legacy: true, language: 'he' }]) {
    const where = `${c.legacy ? 'legacy page' : 'wizard'}, ${c.language}`;
    const texts = TEXTS[c.language];

    test(`on the status screen (${where})`, async (t) => {
      const run = await startRun(t, null, { args: ['--check'] });
      await run.page.route('**/check-stores', (route) => route.fulfill({ json: STATES_WITH_PROGRAM }));
      if (c.legacy) await asLegacyPage(run.page);
      await run.page.goto(run.url);
      await run.page.locator('#check .store-name').first().waitFor();
      await chooseLanguage(run.page, c.language);
      await eventually(async () => assert.deepEqual(
        await run.page.locator('#check .store-name').evaluateAll((els) => els.map((e) => e.innerText.trim())),
        [texts.stores['ca files'], texts.stores.program, texts.stores.windows]));
      assertNoPageErrors(run);
    });

    test(`in the removal's list of stores not cleaned (${where})`, async (t) => {
      const run = await startRun(t, null, { args: ['--uninstall'] });
      // The record of a removal that could not clean the program's store.
      await run.page.route('**/get-installation-info', (route) => route.fulfill({ json: {
        log: ['program: remove failed'], error: 'remove', finish: true, failed: ['program', 'ca files'],
      } }));
      if (c.legacy) await asLegacyPage(run.page);
      await run.page.goto(run.url);
      await run.page.locator('#remove button').first().waitFor();
      await chooseLanguage(run.page, c.language);
      await button(run.page, texts.removeButton).click();
      const list = c.legacy ? '#failed-store-list li' : 'md-dialog.remove-error-dialog p.failed-store';
      await eventually(async () => assert.deepEqual(
        await run.page.locator(list).evaluateAll((els) => els.map((e) => e.innerText.trim())),
        [texts.stores.program, texts.stores['ca files']]));
      assertNoPageErrors(run);
    });
  }
});
