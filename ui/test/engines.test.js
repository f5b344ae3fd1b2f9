// The engine check of engines.js (which build.js runs): it passes on our
// sources and fails on each kind of code that the engines running it lack,
// planted in a copy of src/ where the pages really have such code.
//
//   cd ui && node --test test/
'use strict';

const test = require('node:test');
const assert = require('node:assert');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const engines = require('../engines');

const SRC = path.join(__dirname, '..', 'src');

test('our sources use only what their engines have', async () => {
  assert.deepStrictEqual(await engines.checkSources(SRC), []);
});

const append = (code) => (text) => text + '\n' + code + '\n';
const replace = (from, to) => (text) => {
  assert.ok(text.includes(from), `the fixture expects ${JSON.stringify(from)}`);
  return text.replace(from, to);
};
const inlineScript = (code) => replace('        function addScript(src) {', '        ' + code + '\n        function addScript(src) {');

// [file under src/, change, text that marks the planted line, the finding
// expected (null: none, the engines running that file have it)]
const PLANTED = [
  // The wizard: Internet Explorer 11.
  ['app/controller.js', append('var started = [1, 2].includes(1);'), '.includes(', /'Array\.prototype\.includes' method is forbidden/],
  ['app/service.js', append("fetch('/install');"), 'fetch(', /fetch is not supported in IE 11/],
  ['app/service.js', append('var later = new Promise(function () {});'), 'Promise', /Promise is not supported in IE 11/],
  ['app/module.js', append('var merged = Object.assign({}, {});'), 'assign', /Object\.assign\(\) is not supported in IE 11/],
  ['app/translate.js', append('var up = "he".startsWith("h");'), 'startsWith', /'String\.prototype\.startsWith' method is forbidden/],
  ['app/controller.js', append('var keys = Object.keys({});'), 'keys', null],
  ['app/controller.js', append("document.body.classList.add('busy');"), 'classList', null],
  // The legacy page: Internet Explorer 5.5 to 9.
  ['old-browser/script.js', append('var keys = Object.keys({});'), 'keys', /ES5 'Object\.keys' method is forbidden/],
  ['old-browser/script.js', append('[1].forEach(function () {});'), 'forEach', /'Array\.prototype\.forEach' method is forbidden/],
  ['old-browser/script.js', append('var shown = { log: 1, };'), 'shown', /trailing commas/],
  ['old-browser/script.js', append("document.body.classList.add('busy');"), 'classList', /IE 9 and older lack Element\.classList/],
  ['old-browser/script.js', append("var first = document.querySelector('p');"), 'querySelector', /document\.querySelector\(\) is not supported in IE 5\.5/],
  ['old-browser/script.js', append("window.addEventListener('load', function () {});"), 'addEventListener', /IE 8 and older lack addEventListener/],
  // The entry page's inline script: every version.
  ['index.html', inlineScript("fetch('/app.js');"), 'fetch(', /fetch is not supported in IE 5\.5/],
  ['index.html', inlineScript('var keys = Object.keys({});'), 'keys', /ES5 'Object\.keys' method is forbidden/],
  // style.css: every version.
  ['style.css', append(':root { --gap: 4px; }'), '--gap', /"css-variables" is not supported by IE 6-11/],
  ['style.css', append('#wrapper { display: grid; }'), 'grid', /"css-grid" is .*partially supported by IE 10-11/],
  ['style.css', append('#wrapper { display: flex; }'), 'flex', /"flexbox" is .*partially supported by IE 10-11/],
  ['style.css', append('#logo h2 { text-shadow: 1px 1px #fff; }'), 'text-shadow', /"css-textshadow" is not supported by IE .*9/],
  // The templates' style attributes: the wizard.
  ['app/templates/main.html', replace('style="text-align: justify; max-width: 400px;"',
    'style="text-align: justify; max-width: 400px; display: grid;"'), 'grid', /"css-grid" is .*IE 11/],
  ['app/templates/main.html', replace('style="text-align: justify; max-width: 400px;"',
    'style="text-align: justify; max-width: 400px; border-radius: 2px;"'), 'radius', null],
  // The legacy page's style attributes: IE 5.5 to 9.
  ['old-browser/view.html', replace('<p style="color: red;">', '<p style="color: red; border-radius: 2px;">'),
    'radius', /"border-radius" is not supported by IE .*8/],
  // An allowance needs its reason, and must allow something.
  ['style.css', append('/* stylelint-disable-next-line plugin/no-unsupported-browser-features */\n' +
    '#wrapper { display: grid; }'), 'next-line plugin/no-unsupported-browser-features */', /missing a description/],
  ['style.css', append('/* stylelint-disable-next-line plugin/no-unsupported-browser-features -- nothing to allow */\n' +
    '#wrapper { color: red; }'), 'nothing to allow', /Needless disable/],
  ['app/controller.js', append('// eslint-disable-next-line compat/compat -- nothing here needs it\nvar none = 1;'),
    'eslint-disable', /Unused eslint-disable directive/],
];

test('planted code the engines lack fails the check, at the planted line', async (t) => {
  const scratch = fs.mkdtempSync(path.join(os.tmpdir(), 'ui-engines-'));
  t.after(() => fs.rmSync(scratch, { recursive: true, force: true }));
  for (const [file, change, mark, expected] of PLANTED) {
    await t.test(`${file}: ${mark} -> ${expected || 'allowed'}`, async () => {
      const src = path.join(scratch, 'src');
      fs.rmSync(src, { recursive: true, force: true });
      fs.cpSync(SRC, src, { recursive: true });
      const planted = change(fs.readFileSync(path.join(src, file), 'utf8'));
      fs.writeFileSync(path.join(src, file), planted);
      const line = planted.split('\n').findIndex((l) => l.includes(mark)) + 1;
      assert.ok(line > 0);

      const problems = await engines.checkSources(src);
      if (expected === null) {
        assert.deepStrictEqual(problems, []);
        return;
      }
      const at = path.join('src', file) + ':' + line + ':';
      assert.ok(problems.some((p) => p.startsWith(at) && expected.test(p)),
        `expected ${at} ... ${expected}, got:\n${problems.join('\n')}`);
    });
  }
});
