// Putting the pages together (build/pack.js): texts go into app.js as string
// literals that old engines read back unchanged, the support number replaces
// its mark everywhere, and app.js carries the theme made at build time with
// an empty template, so Material makes none of its own at start-up.
//
//   cd ui && node --test test/
'use strict';

const test = require('node:test');
const assert = require('node:assert');
const childProcess = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const vm = require('node:vm');
const { jsString } = require('../build/common');
const { withSupportPhone } = require('../build/pack');

test('a text as a string literal: the same text back, safe in an inline script and in ES5 engines', () => {
  const acorn = require('acorn');
  for (const text of ['', 'plain', '"quoted" \'both\'', 'back\\slash\n\ttab', '</script><script>alert(1)</script>',
    'line\u2028para\u2029end', 'עברית', '%SUPPORT_PHONE%']) {
    const literal = jsString(text);
    assert.ok(!literal.includes('</') && !/[\u2028\u2029]/.test(literal), literal);
    acorn.parse('var s = ' + literal + ';', { ecmaVersion: 5 });
    assert.strictEqual(vm.runInNewContext(literal), text);
  }
});

test('the support number replaces each of its marks', () => {
  assert.strictEqual(withSupportPhone('call %SUPPORT_PHONE% or %SUPPORT_PHONE%.', '03-1'), 'call 03-1 or 03-1.');
  assert.strictEqual(withSupportPhone('no number', '03-1'), 'no number');
});

test('the pages as built', { timeout: 11 * 60 * 1000 }, (t) => {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'ui-pack-'));
  t.after(() => fs.rmSync(dir, { recursive: true, force: true }));
  const phone = '+972 (3) 555-1234';
  const r = childProcess.spawnSync(process.execPath,
    [path.join(__dirname, '..', 'build.js'), '--dest=' + dir, '--support-phone=' + phone],
    { encoding: 'utf8', timeout: 10 * 60 * 1000 });
  if (r.error) throw r.error;
  assert.strictEqual(r.status, 0, r.stdout + r.stderr);
  const app = fs.readFileSync(path.join(dir, 'app.js'), 'utf8');
  const view = fs.readFileSync(path.join(dir, 'old-browser', 'view.html'), 'utf8');

  for (const [name, text] of [['app.js', app], ['view.html', view]]) {
    assert.ok(!text.includes('%SUPPORT_PHONE%'), name);
    assert.ok(text.includes(phone), name);
  }
  assert.match(app, /^var supportPhone = "\+972 \(3\) 555-1234";$/m);
  // Our scripts, in the order they run, after the libraries.
  assert.deepStrictEqual([...app.matchAll(/^\/\/ ---- (\S+)$/gm)].map((m) => m[1]),
    ['src/app/module.js', 'src/app/translate.js', 'src/app/controller.js', 'src/app/service.js']);
  assert.ok(app.indexOf('/* angular-material ') < app.indexOf('// ---- src/app/module.js'));

  assert.strictEqual(app.split('constant("$MD_THEME_CSS","")').length, 2, 'one empty theme template');
  const theme = JSON.parse(/^var materialThemeStylesheet = (".*");$/m.exec(app)[1].replace(/<\\\//g, '</'));
  assert.match(theme, /\.md-button\.md-default-theme\.md-primary/);
  assert.doesNotMatch(theme, /md-hue-|THEME_NAME|\{\{/);
});
