// The pages and the scripts they run, put together from our sources and the
// libraries' releases: index.html and style.css as they are, app.js (the
// wizard), old-browser/ (the legacy page) and the CA bundle.
'use strict';

const path = require('path');
const { SRC, fail, rel, readInput, jsString, npmPackageDir, packageVersion } = require('./common');
const { checkEs5, readOwnScript, checkInlineScripts, checkAllListed, readCurlBundle } = require('./check');
const { splitThemeTemplate, materialStyles } = require('./theme');

const SUPPORT_PHONE_MARK = '%SUPPORT_PHONE%';

// The wizard's own scripts, in the order they run. module.js registers the
// module that the others add to; AngularJS starts it, as index.html's html
// element names it (ng-app), once the page has loaded.
const WIZARD_SCRIPTS = ['module.js', 'translate.js', 'controller.js', 'service.js'];
// Its templates, by the name under which the code finds them in `templates`.
const WIZARD_TEMPLATES = {
  main: 'main.html',
  browsersDialog: 'browsers-dialog.html',
  successDialog: 'success-dialog.html',
  errorDialog: 'error-dialog.html',
  removedDialog: 'removed-dialog.html',
  removeErrorDialog: 'remove-error-dialog.html',
};
const WIZARD_VENDOR = [
  ['angular', 'angular.min.js'],
  ['angular-animate', 'angular-animate.min.js'],
  ['angular-aria', 'angular-aria.min.js'],
];
// The Angular Material components that the wizard uses, from the package's
// per-component build (modules/js/<name>/<name>.min.js and .min.css): the
// templates use md-button, md-dialog, md-select and md-progress-linear;
// md-dialog and md-select need backdrop, and md-select's menu holds an
// md-content. Core first, then the order of the package's full build. A
// module named `ngMaterial` made of these stands in for the full build's.
const MATERIAL_MODULES = ['core', 'backdrop', 'button', 'content', 'dialog', 'progressLinear', 'select'];
const LEGACY_SCRIPTS = ['script.js'];

// A vendor file as its package ships it, minus the source map comment (the
// maps are not served).
function vendorScript(pkg, file) {
  const text = readInput(path.join(npmPackageDir(pkg), file)).toString('utf8');
  return text.replace(/\n?\/\/# sourceMappingURL=\S+\s*$/, '\n');
}

function withSupportPhone(text, phone) {
  if (!text.includes(SUPPORT_PHONE_MARK)) return text;
  return text.split(SUPPORT_PHONE_MARK).join(phone);
}

function buildPages({ out }) {
  const index = path.join(SRC, 'index.html');
  checkInlineScripts(index);
  out.copy(index, 'index.html');
  out.copy(path.join(SRC, 'style.css'), 'style.css');
}

async function buildWizard({ config, out, cache }) {
  const dir = path.join(SRC, 'app');
  checkAllListed(dir, WIZARD_SCRIPTS, 'WIZARD_SCRIPTS');

  // [label, code] of each library file, in the order they run.
  const libraries = WIZARD_VENDOR.map(([pkg, file]) => [`${pkg} ${packageVersion(pkg)}: ${file}`, vendorScript(pkg, file)]);
  const materialDir = npmPackageDir('angular-material');
  const label = `angular-material ${packageVersion('angular-material')}`;
  const material = MATERIAL_MODULES.map((m) => {
    const file = path.join('modules', 'js', m, m + '.min.js');
    return [`${label}: ${file}`, vendorScript('angular-material', file)];
  });
  const core = MATERIAL_MODULES.indexOf('core');
  const coreParts = splitThemeTemplate(material[core][1]);
  const [coreBefore, , coreAfter] = coreParts;

  // Templates hold the telephone number as part of translation keys, inside
  // Angular string literals; the options admit only digits, spaces, "+", "-",
  // "(" and ")", none of which needs escaping there or in HTML.
  const templateHtml = Object.entries(WIZARD_TEMPLATES).map(([name, file]) =>
    [name, withSupportPhone(readInput(path.join(dir, 'templates', file)).toString('utf8'), config.supportPhone)]);
  const templates = templateHtml.map(([name, html]) => `    ${name}: ${jsString(html)}`);
  const ownScripts = WIZARD_SCRIPTS.map((f) => [path.join(dir, f), readOwnScript(path.join(dir, f))]);

  // What the pages may show: our page, templates and scripts, and the
  // libraries' scripts (without the theme template, which names every
  // component's selectors and says nothing of what the scripts add).
  const content = [
    ['html', readInput(path.join(SRC, 'index.html')).toString('utf8')],
    ...templateHtml.map(([, html]) => ['html', html]),
    ...ownScripts.map(([, code]) => ['js', code]),
    ...libraries.map(([, code]) => ['js', code]),
    ...material.map(([, code], i) => ['js', i === core ? coreBefore + coreAfter : code]),
  ];
  const { css, themeCss } = await materialStyles(cache, {
    libraries, material, core, coreParts, content,
    cssFiles: MATERIAL_MODULES.map((m) => path.join(materialDir, 'modules', 'js', m, m + '.min.css')),
  });
  // The theme's style sheets are made at build time from the purged
  // template; app.js carries them, and an empty template, which Material
  // leaves alone.
  material[core][1] = coreBefore + jsString('') + coreAfter;
  const materialModules = ['ng', 'ngAnimate', 'ngAria',
    ...MATERIAL_MODULES.map((m) => (m === 'core' ? 'material.core' : 'material.components.' + m))];

  const parts = [...libraries, ...material].map(([name, code]) => `/* ${name} */\n` + code + '\n;');
  const own = [
    '(function (window, document, angular) {',
    "'use strict';",
    `angular.module('ngMaterial', ${JSON.stringify(materialModules)});`,
    `var supportPhone = ${jsString(config.supportPhone)};`,
    `var materialStylesheet = ${jsString(css)};`,
    `var materialThemeStylesheet = ${jsString(themeCss)};`,
    `var templates = {\n${templates.join(',\n')}\n};`,
  ];
  for (const [file, code] of ownScripts) {
    own.push(`// ---- ${rel(file)}`, code);
  }
  own.push('})(window, document, window.angular);');
  const ownCode = own.join('\n');
  // The glue written here runs on the same engines as the sources.
  checkEs5(ownCode, 'app.js (generated part)');

  out.write('app.js', parts.join('\n') + '\n' + ownCode + '\n');
}

function buildLegacy({ config, out }) {
  const dir = path.join(SRC, 'old-browser');
  const parts = ['/* jquery ' + packageVersion('jquery') +
                 ': dist/jquery.min.js */\n' + vendorScript('jquery', path.join('dist', 'jquery.min.js')) + '\n;'];
  for (const f of LEGACY_SCRIPTS) {
    const file = path.join(dir, f);
    parts.push(`// ---- ${rel(file)}\n` + readOwnScript(file));
  }
  out.write('old-browser/script.js', parts.join('\n') + '\n');

  const view = readInput(path.join(dir, 'view.html')).toString('utf8');
  out.write('old-browser/view.html', withSupportPhone(view, config.supportPhone));
}

function buildCurlBundle({ out }) {
  out.write('curl-cacert.crt', readCurlBundle(path.join(SRC, 'curl-cacert.crt')));
}

module.exports = { buildPages, buildWizard, buildLegacy, buildCurlBundle, withSupportPhone };
