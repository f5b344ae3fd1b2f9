// Angular Material's style sheets and theme, made at build time: the
// components' style sheets and the theme template in core.min.js lose every
// rule whose selector names something that neither our pages nor the
// libraries' scripts mention (PurgeCSS), and the theme is filled in here, by
// Material's own code, instead of in the window at start-up.
'use strict';

const vm = require('vm');
const { fail, readInput, jsString, npmPackageDir, packageVersion } = require('./common');
const { loadAcorn } = require('./check');

// Classes that Angular and Angular Material put together at run time (so no
// script holds them whole): ngAnimate's "ng-enter" / "-active" steps, the ink
// ripple's states and md-progress-linear's "md-mode-" + mode.
const MATERIAL_CSS_SAFELIST = [/^ng-/, /^md-ripple/, /^md-mode-/];

// A CSS file of Angular Material without its licence banner (the package's
// scripts in app.js carry it).
function materialCss(file) {
  return readInput(file).toString('utf8').replace(/^\/\*![\s\S]*?\*\/\s*/, '');
}

// core.min.js holds the theme template, the style sheet of every component's
// colours with placeholders that Material fills in and puts into style
// elements at start-up. Returns [the code before it, its text, the code after].
const THEME_TEMPLATE = /constant\("\$MD_THEME_CSS",('(?:[^'\\]|\\.)*')\)/;

function splitThemeTemplate(code) {
  const m = THEME_TEMPLATE.exec(code);
  if (!m) fail('angular-material core: no theme template ($MD_THEME_CSS) where expected');
  const literal = loadAcorn().parseExpressionAt(m[1], 0, { ecmaVersion: 5 });
  const at = m.index + m[0].indexOf(m[1]);
  return [code.slice(0, at), literal.value, code.slice(at + m[1].length)];
}

// Angular Material fills its theme template in at start-up with the default
// theme's colours, once per colour type (primary, accent, warn, background)
// and hue (the default and hue-1 to hue-3), and puts each result in a style
// element at the start of the head. The result is the same every time, so the
// build runs that code instead: `scripts` (the libraries as app.js carries
// them) in a Node.js context with just enough of a window and a document for
// them to start, then an injector of the modules named. Returns the style
// sheets in the order Material makes them.
function materialThemeStyles(scripts, modules) {
  const element = (name) => ({
    nodeType: 1,
    nodeName: name.toUpperCase(),
    attributes: {},
    childNodes: [],
    style: {},
    setAttribute(key, value) {
      this.attributes[key] = String(value);
      // AngularJS resolves addresses through an anchor's parts.
      if (key === 'href') {
        const url = new URL(String(value), 'http://localhost/');
        for (const part of ['href', 'protocol', 'host', 'hostname', 'port', 'pathname', 'search', 'hash']) {
          this[part] = url[part];
        }
      }
    },
    getAttribute(key) {
      return Object.hasOwn(this.attributes, key) ? this.attributes[key] : null;
    },
    appendChild(child) {
      this.childNodes.push(child);
      return child;
    },
    addEventListener() {},
    removeEventListener() {},
  });
  const styles = [];
  const head = element('head');
  head.firstElementChild = element('meta');
  head.insertBefore = (node) => {
    if (node.nodeName !== 'STYLE' || node.getAttribute('md-theme-style') === null || node.childNodes.length !== 1) {
      fail('angular-material: put into the head something other than a theme style sheet');
    }
    styles.push(node.childNodes[0].nodeValue);
    return node;
  };
  const document = {
    nodeType: 9,
    // Never ready: AngularJS starts no application of its own.
    readyState: 'loading',
    head,
    documentElement: element('html'),
    body: element('body'),
    addEventListener() {},
    removeEventListener() {},
    // An ng-csp element: AngularJS then adds no style sheet of its own and
    // tries no eval.
    querySelector: (selector) => (selector === '[ng-csp]' ? { getAttribute: () => 'no-inline-style no-unsafe-eval' } : null),
    createElement: element,
    createTextNode: (text) => ({ nodeType: 3, nodeValue: text }),
  };
  const window = {
    document,
    location: { href: 'http://localhost/index.html' },
    navigator: { userAgent: 'Node.js' },
    Node: function Node() {},
    Element: function Element() {},
    addEventListener() {},
    removeEventListener() {},
    setTimeout() {},
    clearTimeout() {},
  };
  window.window = window;
  const context = vm.createContext(window);
  for (const [label, code] of scripts) vm.runInContext(code, context, { filename: label });
  window.angular.module('themeAtBuildTime', modules)
    .value('$rootElement', window.angular.element(document.documentElement));
  window.angular.injector(['ng', 'themeAtBuildTime']);
  if (styles.length === 0) fail('angular-material made no theme style sheet');
  return styles;
}

// Removes from a style sheet every rule whose selector names a class,
// element or attribute that none of `content` mentions (PurgeCSS), except
// the `safelist` (patterns of names). The content is our pages and the
// libraries' scripts, so the classes that the scripts add are kept.
async function purgeCss(cache, name, css, content, safelist) {
  return cache.text(name, {
    inputs: [css, ...content.map(([, raw]) => raw)],
    options: { purgecss: packageVersion('purgecss'), safelist: safelist.map(String) },
    async produce() {
      const { PurgeCSS } = require(npmPackageDir('purgecss'));
      const [result] = await new PurgeCSS().purge({
        content: content.map(([extension, raw]) => ({ raw, extension })),
        css: [{ raw: css }],
        safelist: { standard: safelist },
      });
      return result.css;
    },
  });
}

// The style sheets that app.js carries for Material. `libraries` are the
// scripts ([label, code]) that run before Material's, `material` Material's
// own, of which `material[core]` is its core, split by splitThemeTemplate
// into `coreParts`; `cssFiles` are the components' style sheets and `content`
// ([extension, text]) what the pages may show. Returns the components' style
// sheet (`css`) and the theme's (`themeCss`), both purged.
async function materialStyles(cache, { libraries, material, core, coreParts, cssFiles, content }) {
  const [coreBefore, themeTemplate, coreAfter] = coreParts;
  const css = await purgeCss(cache, 'angular-material.css', cssFiles.map(materialCss).join('\n'),
    content, MATERIAL_CSS_SAFELIST);
  // The theme template's selectors all carry the theme's class, which
  // Material writes as md-THEME_NAME-theme until it fills in the name.
  const theme = await purgeCss(cache, 'angular-material-theme.css', themeTemplate, content,
    [...MATERIAL_CSS_SAFELIST, /^md-THEME_NAME-theme$/]);
  // Only core takes part in theming: the other scripts never name the
  // theming provider, so leaving them out changes nothing of the result.
  const theming = [...libraries, ...material].filter(([, code], i) =>
    i === libraries.length + core || /\$mdThemingProvider|\$MD_THEME_CSS/.test(code));
  if (theming.length !== 1) fail(`${theming.map(([label]) => label).join(', ')}: more than Material's core configures its theme`);
  const themeStyles = materialThemeStyles(
    [...libraries, [material[core][0], coreBefore + jsString(theme) + coreAfter]], ['material.core']);
  // Material writes every rule once more for each of the hues 1 to 3 (class
  // md-hue-N), which nothing here uses: purged like the rest. Its elements
  // carry the default theme's class, md-default-theme.
  const themeCss = await purgeCss(cache, 'angular-material-theme-made.css', themeStyles.join('\n'), content,
    [...MATERIAL_CSS_SAFELIST, /^md-default-theme$/]);
  return { css, themeCss };
}

module.exports = { MATERIAL_CSS_SAFELIST, splitThemeTemplate, materialThemeStyles, purgeCss, materialStyles };
