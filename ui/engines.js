// Checks that our page code uses only what its engines have: script APIs
// (ESLint with eslint-plugin-compat and eslint-plugin-es-x) and CSS features
// (stylelint with stylelint-no-unsupported-browser-features), both judged
// against the browserslist targets below and the caniuse / MDN data pinned by
// package-lock.json. build.js runs it on src/; test/engines.test.js shows that
// it fails on planted code.
//
// A finding judged harmless is allowed where it stands, with the reason:
//   // eslint-disable-next-line compat/compat -- why
//   /* stylelint-disable-next-line plugin/no-unsupported-browser-features -- why */
'use strict';

const fs = require('fs');
const path = require('path');

// The caniuse data is pinned on purpose; browserslist's "data is old" notice
// is noise here.
process.env.BROWSERSLIST_IGNORE_OLD_DATA = '1';

// Who runs what. The entry page's conditional comment is "[if IE]": Internet
// Explorer 5 to 9 honour it and get the legacy page, 10 and later the wizard
// (the window asks for IE 11 mode). IE 5.5 is the oldest that the caniuse data
// knows. The entry page's inline script and style.css run on every one.
const TARGETS = {
  wizard: { browsers: ['ie 11'], es: 'es5' },
  legacy: { browsers: ['ie 5.5-9'], es: 'es3' },
  everyIe: { browsers: ['ie 5.5-11'], es: 'es3' },
};

// Members of DOM objects that eslint-plugin-compat cannot see (it checks
// globals and static members, not members of an object whose type it does not
// know) and that Internet Explorer 8 or 9 lacks.
const OLD_IE_DOM_MEMBERS = [
  ['classList', 'IE 9 and older lack Element.classList (use jQuery\'s class methods)'],
  ['dataset', 'IE 10 and older lack HTMLElement.dataset (use jQuery\'s .data or attributes)'],
  ['addEventListener', 'IE 8 and older lack addEventListener (use jQuery\'s .on)'],
  ['textContent', 'IE 8 and older lack textContent (use jQuery\'s .text)'],
];

// Our sources under src/, each with the engines that run it.
const SCRIPT_SOURCES = [
  { dir: 'app', ext: '.js', target: 'wizard' },
  { dir: 'old-browser', ext: '.js', target: 'legacy' },
];
const PAGE_SOURCES = [
  // HTML whose inline scripts and style attributes we check
  { file: 'index.html', target: 'everyIe' },
  { dir: path.join('app', 'templates'), ext: '.html', target: 'wizard' },
  { dir: 'old-browser', ext: '.html', target: 'legacy' },
];
const STYLE_SOURCES = [{ file: 'style.css', target: 'everyIe' }];

// ---------------------------------------------------------------------------
// Scripts

function missingPackage(name, err) {
  if (err.code !== 'MODULE_NOT_FOUND' && err.code !== 'ERR_MODULE_NOT_FOUND') return err;
  return new Error(`npm package ${name} is not installed; run "npm ci" in ${__dirname}`);
}

function need(name) {
  try {
    return require(name);
  } catch (err) {
    throw missingPackage(name, err);
  }
}

let eslintParts = null;

function loadEslint() {
  if (!eslintParts) {
    eslintParts = {
      Linter: need('eslint').Linter,
      compat: need('eslint-plugin-compat'),
      esx: need('eslint-plugin-es-x'),
    };
  }
  return eslintParts;
}

function scriptConfig(target) {
  const { compat, esx } = loadEslint();
  const { browsers, es } = TARGETS[target];
  const rules = {
    'compat/compat': 'error',
    ...esx.configs['flat/restrict-to-' + es].rules,
  };
  if (target !== 'wizard') {
    rules['no-restricted-properties'] = ['error',
      ...OLD_IE_DOM_MEMBERS.map(([property, message]) => ({ property, message }))];
  }
  return [{
    languageOptions: { ecmaVersion: 5, sourceType: 'script' },
    linterOptions: { reportUnusedDisableDirectives: 'error' },
    plugins: { compat, 'es-x': esx },
    // "aggressive": also report `x.includes()` and the like when the type of
    // `x` is unknown, which it always is in our code.
    settings: { browsers, 'es-x': { aggressive: true } },
    rules,
  }];
}

// Returns the problems of one script as "file:line:col: message (rule)".
// `firstLine` is the line of the file where `code` starts (inline scripts).
function checkScript({ file, code, target, firstLine = 1 }) {
  const { Linter } = loadEslint();
  const linter = new Linter({ configType: 'flat' });
  const messages = linter.verify(code, scriptConfig(target), { filename: 'page.js' });
  return messages.map((m) => `${file}:${(m.line || 1) + firstLine - 1}:${m.column || 1}: ` +
    `${m.message} (${m.ruleId || 'parse'}; ${TARGETS[target].browsers.join(', ')})`);
}

// ---------------------------------------------------------------------------
// Style sheets

let stylelintModule = null;

async function loadStylelint() {
  if (!stylelintModule) {
    // The CommonJS entry point of stylelint 16 prints a deprecation notice.
    try {
      stylelintModule = (await import('stylelint')).default;
    } catch (err) {
      throw missingPackage('stylelint', err);
    }
  }
  return stylelintModule;
}

function styleConfig(target) {
  return {
    plugins: ['stylelint-no-unsupported-browser-features'],
    reportNeedlessDisables: true,
    reportDescriptionlessDisables: true,
    rules: {
      'plugin/no-unsupported-browser-features': [true, {
        browsers: TARGETS[target].browsers,
        severity: 'error',
        // doiuse reports every class and id selector as "css-sel2" for IE 5.5
        // and 6, which have them (CSS 1); the check would flag every rule.
        ignore: ['css-sel2'],
      }],
    },
  };
}

// `line` and `column` place `code` in `file` (style attributes).
async function checkStyle({ file, code, target, line = 1, column = 1 }) {
  const stylelint = await loadStylelint();
  const result = await stylelint.lint({
    code,
    config: styleConfig(target),
    configBasedir: __dirname,
  });
  const problems = [];
  for (const r of result.results) {
    const all = [...r.warnings, ...(r.invalidOptionWarnings || []).map((w) => ({ text: w.text }))];
    for (const w of all) {
      const l = (w.line || 1) + line - 1;
      const c = (w.line || 1) === 1 ? (w.column || 1) + column - 1 : (w.column || 1);
      problems.push(`${file}:${l}:${c}: ${w.text.trim()}; ${TARGETS[target].browsers.join(', ')}`);
    }
  }
  return problems;
}

// ---------------------------------------------------------------------------
// HTML: inline scripts and style attributes

function lineAndColumn(text, index) {
  const before = text.slice(0, index);
  const line = before.split('\n').length;
  return { line, column: index - before.lastIndexOf('\n') };
}

function inlineScripts(html) {
  const found = [];
  const re = /<script\b[^>]*>([\s\S]*?)<\/script>/gi;
  let m;
  while ((m = re.exec(html)) !== null) {
    const start = m.index + m[0].indexOf('>') + 1;
    found.push({ code: m[1], firstLine: lineAndColumn(html, start).line });
  }
  return found;
}

// Each style attribute as a rule of its own, placed where its value starts.
function styleAttributes(html) {
  const found = [];
  const re = /\sstyle\s*=\s*("([^"]*)"|'([^']*)')/gi;
  let m;
  while ((m = re.exec(html)) !== null) {
    const value = m[2] !== undefined ? m[2] : m[3];
    const at = lineAndColumn(html, m.index + m[0].length - m[1].length + 1);
    // "a{" is two characters: the declarations start at the value's column.
    found.push({ code: 'a{' + value + '}', line: at.line, column: at.column - 2 });
  }
  return found;
}

// ---------------------------------------------------------------------------

function listed(srcDir, entries) {
  const files = [];
  for (const e of entries) {
    if (e.file) {
      files.push({ rel: e.file, target: e.target });
      continue;
    }
    for (const f of fs.readdirSync(path.join(srcDir, e.dir)).sort()) {
      if (f.endsWith(e.ext)) files.push({ rel: path.join(e.dir, f), target: e.target });
    }
  }
  return files.map((f) => ({ ...f, text: fs.readFileSync(path.join(srcDir, f.rel), 'utf8') }));
}

// Every file that checkSources reads.
function sourceFiles(srcDir) {
  return [...SCRIPT_SOURCES, ...PAGE_SOURCES, ...STYLE_SOURCES].flatMap((e) => e.file
    ? [path.join(srcDir, e.file)]
    : fs.readdirSync(path.join(srcDir, e.dir)).sort().filter((f) => f.endsWith(e.ext))
      .map((f) => path.join(srcDir, e.dir, f)));
}

// Checks every source of ours under `srcDir`; returns the problems (none: []).
async function checkSources(srcDir) {
  const label = (rel) => path.join('src', rel);
  const problems = [];
  for (const f of listed(srcDir, SCRIPT_SOURCES)) {
    problems.push(...checkScript({ file: label(f.rel), code: f.text, target: f.target }));
  }
  for (const f of listed(srcDir, PAGE_SOURCES)) {
    for (const s of inlineScripts(f.text)) {
      problems.push(...checkScript({ file: label(f.rel), code: s.code, target: f.target, firstLine: s.firstLine }));
    }
    for (const s of styleAttributes(f.text)) {
      problems.push(...await checkStyle({ file: label(f.rel), target: f.target, ...s }));
    }
  }
  for (const f of listed(srcDir, STYLE_SOURCES)) {
    problems.push(...await checkStyle({ file: label(f.rel), code: f.text, target: f.target }));
  }
  return problems;
}

module.exports = { TARGETS, checkScript, checkStyle, checkSources, sourceFiles };
