// Angular Material's theme at build time (build/theme.js): the theme template
// is cut out of core's code and put back exactly, Material's start-up code
// runs in a stand-in document whose head collects the style sheets it makes,
// and purging keeps what the pages mention and the safelist.
//
//   cd ui && node --test test/
'use strict';

const test = require('node:test');
const assert = require('node:assert');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { BuildError, jsString } = require('../build/common');
const { Cache } = require('../build/cache');
const { splitThemeTemplate, materialThemeStyles, purgeCss } = require('../build/theme');

const stopsWith = (message) => (err) => err instanceof BuildError && message.test(err.message);

test('the theme template is cut out of core and put back exactly', () => {
  const template = "md-THEME_NAME-theme .md-button { color: '{{primary-color}}'; }\n\\o/";
  const literal = "'" + template.replace(/\\/g, '\\\\').replace(/'/g, "\\'").replace(/\n/g, '\\n') + "'";
  const code = `a.module("material.core").constant("$MD_THEME_CSS",${literal}).run(f);`;
  const [before, text, after] = splitThemeTemplate(code);
  assert.strictEqual(text, template);
  assert.strictEqual(before + literal + after, code);
  assert.strictEqual(before, 'a.module("material.core").constant("$MD_THEME_CSS",');
  // The build puts an empty template back the way it puts the purged one.
  assert.strictEqual(before + jsString('') + after, 'a.module("material.core").constant("$MD_THEME_CSS","").run(f);');
  assert.throws(() => splitThemeTemplate('a.constant("$MD_THEME",\'x\')'), stopsWith(/no theme template/));
});

const ANGULAR = ['angular 1.7.8', fs.readFileSync(path.join(__dirname, '..', 'node_modules', 'angular', 'angular.min.js'), 'utf8')];

// A stand-in for Material's core: a module whose start-up puts `nodes` (ES5
// expressions of a node, given `doc`) at the start of the head.
function core(nodes) {
  return ['fake core', `angular.module('fakeCore', []).run(['$document', function ($document) {
    var doc = $document[0];
    function themeStyle(css) {
      var style = doc.createElement('style');
      style.setAttribute('md-theme-style', '');
      style.appendChild(doc.createTextNode(css));
      return style;
    }
    var nodes = [${nodes.join(', ')}];
    for (var i = 0; i < nodes.length; i++) doc.head.insertBefore(nodes[i], doc.head.firstElementChild);
  }]);`];
}

test('the style sheets that Material\'s start-up puts in the head, in its order', () => {
  assert.deepStrictEqual(
    materialThemeStyles([ANGULAR, core(["themeStyle('.a { color: red; }')", "themeStyle('.b { color: blue; }')"])], ['fakeCore']),
    ['.a { color: red; }', '.b { color: blue; }']);
  // [what the start-up puts in the head, the message]
  const CASES = [
    [[], /made no theme style sheet/],
    [["themeStyle('.a {}')", "doc.createElement('script')"], /put into the head something other than a theme style sheet/],
    [["doc.createElement('style')"], /something other than a theme style sheet/],
  ];
  for (const [nodes, message] of CASES) {
    assert.throws(() => materialThemeStyles([ANGULAR, core(nodes)], ['fakeCore']), stopsWith(message), nodes.join(', '));
  }
});

test('purging keeps the rules the pages mention and the safelist, and its cache keys on the safelist', async (t) => {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'ui-theme-'));
  t.after(() => fs.rmSync(dir, { recursive: true, force: true }));
  const cache = new Cache(dir);
  const css = '.used { color: red; }\n.unused { color: blue; }\n.ng-enter-active { opacity: 1; }\n' +
    'md-dialog { display: block; }\n.md-mode-query { left: 0; }';
  const content = [['html', '<md-dialog class="used"></md-dialog>'], ['js', 'el.addClass("md-mode-" + mode);']];
  const selectors = (text) => [...text.matchAll(/^([^{\n]+?) \{/gm)].map((m) => m[1]);
  assert.deepStrictEqual(selectors(await purgeCss(cache, 'sheet.css', css, content, [/^ng-/, /^md-mode-/])),
    ['.used', '.ng-enter-active', 'md-dialog', '.md-mode-query']);
  assert.deepStrictEqual(selectors(await purgeCss(cache, 'sheet.css', css, content, [/^ng-/])),
    ['.used', '.ng-enter-active', 'md-dialog']);
  assert.deepStrictEqual(cache.skipped, []);
  await purgeCss(cache, 'sheet.css', css, content, [/^ng-/]);
  assert.deepStrictEqual(cache.skipped, ['sheet.css']);
});
