#!/usr/bin/env node
// Builds the installer's web front-end into ui/dest/.
//
//   node ui/build.js [--support-phone=NUMBER] [--store-count=N] [--dest=DIR] [--list=FILE]
//
// Runs from any working directory. Every output file is written only when
// its bytes change, so file times stay put on a re-run; it is written beside
// the cache and moved into place, so the output folder never holds a
// half-written or temporary file. Once everything is built, the output folder
// holds exactly the files this run made: anything else there (a file of an
// earlier build, a leftover of a developer's) is removed. --list writes the
// names of those files, one per line, relative to the output folder: the
// set that cmake/pack_assets.py packs into the program. The slow steps
// (font conversion, logo rendering, style sheet purging, the engine check)
// keep their results in ui/.cache/ with a stamp of their inputs and are
// skipped while that stamp still matches.
'use strict';

const childProcess = require('child_process');
const crypto = require('crypto');
const fs = require('fs');
const path = require('path');
const vm = require('vm');

const UI = __dirname;
const SRC = path.join(UI, 'src');
const CACHE = path.join(UI, '.cache');
// Where output files are written before they are moved into place.
const TMP = path.join(CACHE, 'tmp');
// The output folder: ui/dest unless --dest names another.
let DEST = path.join(UI, 'dest');
const NODE_MODULES = path.join(UI, 'node_modules');

const engines = require('./engines');

const PYTHON = '/usr/bin/python3';
const CONVERT = '/usr/bin/convert';

const DEFAULT_SUPPORT_PHONE = '03-3741234';
// The number of trust stores the program handles: a full installation or
// removal writes one log line for each, so the progress bars divide by it.
const DEFAULT_STORE_COUNT = 8;

const LOGO_WIDTH = 2063;
const LOGO_HEIGHT = 491;
const ICON_SIZE = 48;

class BuildError extends Error {}

function fail(message) {
  throw new BuildError(message);
}

// ---------------------------------------------------------------------------
// Command line

function usage() {
  return 'usage: node build.js [--support-phone=NUMBER] [--store-count=N] [--dest=DIR] [--list=FILE]';
}

function parseArgs(argv) {
  const config = { supportPhone: DEFAULT_SUPPORT_PHONE, storeCount: String(DEFAULT_STORE_COUNT), dest: null, list: null };
  const options = { '--support-phone': 'supportPhone', '--store-count': 'storeCount', '--dest': 'dest', '--list': 'list' };
  for (let i = 0; i < argv.length; i++) {
    const arg = argv[i];
    const eq = arg.indexOf('=');
    const name = eq < 0 ? arg : arg.slice(0, eq);
    if (arg === '-h' || arg === '--help') {
      console.log(usage());
      process.exit(0);
    } else if (Object.hasOwn(options, name)) {
      if (eq < 0 && i + 1 >= argv.length) fail(name + ' needs a value\n' + usage());
      config[options[name]] = eq < 0 ? argv[++i] : arg.slice(eq + 1);
    } else {
      fail('unknown argument: ' + arg + '\n' + usage());
    }
  }
  if (config.dest === '' || config.list === '') fail('--dest and --list need a value\n' + usage());
  if (!/^\+?[0-9][0-9 ()-]*$/.test(config.supportPhone)) {
    fail('--support-phone: not a phone number: ' + JSON.stringify(config.supportPhone));
  }
  if (!/^[1-9][0-9]{0,2}$/.test(config.storeCount)) {
    fail('--store-count: not a whole number from 1 to 999: ' + JSON.stringify(config.storeCount));
  }
  config.storeCount = Number(config.storeCount);
  return config;
}

// ---------------------------------------------------------------------------
// Output bookkeeping

const stats = { written: [], removed: [], unchanged: 0, skippedSteps: [] };

// The files this run made, by their names in the output folder ("img/x.png").
const made = new Set();

function rel(p) {
  return path.relative(UI, p) || '.';
}

// The name of an output file in the output folder, with "/" between folders.
function destName(file) {
  const name = path.relative(DEST, file);
  if (!name || name.startsWith('..') || path.isAbsolute(name)) fail(`not an output file: ${file}`);
  return name.split(path.sep).join('/');
}

// Writes `file` through a temporary file outside the output folder, renamed
// over it, so a reader sees the old bytes or the new ones and nothing else.
function replaceFile(file, bytes) {
  fs.mkdirSync(TMP, { recursive: true });
  const tmp = path.join(TMP, `${path.basename(file)}.${process.pid}`);
  fs.writeFileSync(tmp, bytes);
  try {
    fs.renameSync(tmp, file);
  } catch (err) {
    fs.rmSync(tmp, { force: true });
    if (err.code !== 'EXDEV') throw err;
    // An output folder on another file system (--dest): written in place.
    fs.writeFileSync(file, bytes);
  }
}

// Writes the output file `file` unless it already holds exactly `data`.
function writeIfChanged(file, data) {
  const name = destName(file);
  if (made.has(name)) fail(`${name}: made twice`);
  made.add(name);
  const bytes = Buffer.isBuffer(data) ? data : Buffer.from(data, 'utf8');
  let old = null;
  try {
    old = fs.readFileSync(file);
  } catch (err) {
    if (err.code !== 'ENOENT') throw err;
  }
  if (old !== null && old.equals(bytes)) {
    stats.unchanged++;
    return false;
  }
  fs.mkdirSync(path.dirname(file), { recursive: true });
  replaceFile(file, bytes);
  stats.written.push(rel(file));
  return true;
}

// Removes from the output folder everything this run did not make, folders
// left empty included. Returns the names of the files made, sorted.
function removeUnmade() {
  const prune = (dir) => {
    for (const entry of fs.readdirSync(dir, { withFileTypes: true })) {
      const full = path.join(dir, entry.name);
      if (entry.isDirectory()) {
        prune(full);
        if (fs.readdirSync(full).length === 0) {
          fs.rmdirSync(full);
          stats.removed.push(rel(full) + '/');
        }
      } else if (!(entry.isFile() && made.has(destName(full)))) {
        fs.rmSync(full, { force: true });
        stats.removed.push(rel(full));
      }
    }
  };
  prune(DEST);
  return [...made].sort();
}

// The list of the files made, for cmake/pack_assets.py.
function writeList(file, names) {
  const text = names.map((n) => n + '\n').join('');
  try {
    if (fs.readFileSync(file, 'utf8') === text) return;
  } catch (err) {
    if (err.code !== 'ENOENT') throw err;
  }
  fs.mkdirSync(path.dirname(file), { recursive: true });
  replaceFile(file, text);
}

function copyIfChanged(from, to) {
  return writeIfChanged(to, readInput(from));
}

function readInput(file) {
  try {
    return fs.readFileSync(file);
  } catch (err) {
    if (err.code === 'ENOENT') fail('missing input file: ' + file);
    throw err;
  }
}

function sha256(data) {
  return crypto.createHash('sha256').update(data).digest('hex');
}

// Runs `produce` only when the stamp of (command, inputs) differs from the one
// saved next to the cached output. The cached output is then copied to `dest`
// if its bytes differ.
function cachedStep(name, { cacheFile, dest, inputs, command, produce }) {
  const stampFile = cacheFile + '.stamp';
  const stamp = JSON.stringify({
    command,
    inputs: inputs.map((f) => [rel(f), sha256(readInput(f))]),
  });
  let fresh = false;
  try {
    fresh = fs.existsSync(cacheFile) && fs.readFileSync(stampFile, 'utf8') === stamp;
  } catch (err) {
    if (err.code !== 'ENOENT') throw err;
  }
  if (fresh) {
    stats.skippedSteps.push(name);
  } else {
    fs.mkdirSync(path.dirname(cacheFile), { recursive: true });
    try {
      fs.unlinkSync(stampFile);
    } catch (err) {
      if (err.code !== 'ENOENT') throw err;
    }
    // Builds run side by side (the front-end's tests start several) share
    // the cache: each produces into files of its own and renames them into
    // place, so no build ever reads or replaces another's half-made file.
    const out = `${cacheFile}.${process.pid}.part`;
    produce(out);
    if (!fs.existsSync(out)) fail(name + ': produced no ' + out);
    fs.renameSync(out, cacheFile);
    fs.writeFileSync(stampFile + '.' + process.pid, stamp);
    fs.renameSync(stampFile + '.' + process.pid, stampFile);
  }
  copyIfChanged(cacheFile, dest);
}

// The same for a step whose inputs and result are text held in memory:
// returns the cached result while the stamp of `inputs` (strings) and `options`
// matches, else runs `produce` (async) and caches what it returns.
async function cachedText(name, { inputs, options, produce }) {
  // The stamp and the result in one file, renamed into place whole: builds
  // side by side with other inputs (another support number) share the name.
  const file = path.join(CACHE, 'text', name + '.json');
  const stamp = JSON.stringify({ options, inputs: inputs.map((t) => sha256(t)) });
  try {
    const cached = JSON.parse(fs.readFileSync(file, 'utf8'));
    if (cached.stamp === stamp) {
      stats.skippedSteps.push(name);
      return cached.result;
    }
  } catch (err) {
    if (err.code !== 'ENOENT' && !(err instanceof SyntaxError)) throw err;
  }
  const result = await produce();
  fs.mkdirSync(path.dirname(file), { recursive: true });
  const part = `${file}.${process.pid}.part`;
  fs.writeFileSync(part, JSON.stringify({ stamp, result }));
  fs.renameSync(part, file);
  return result;
}

// ---------------------------------------------------------------------------
// Tools

function findOnPath(name) {
  for (const dir of (process.env.PATH || '').split(path.delimiter)) {
    if (!dir) continue;
    const candidate = path.join(dir, name);
    try {
      fs.accessSync(candidate, fs.constants.X_OK);
      return candidate;
    } catch (err) {
      // not in this directory
    }
  }
  return null;
}

const toolCache = new Map();

// Returns the path of a required program, or stops the build naming the
// Debian package that provides it.
function requireTool(name, debianPackage) {
  if (toolCache.has(name)) return toolCache.get(name);
  const found = name.startsWith('/') ? (fs.existsSync(name) ? name : null) : findOnPath(name);
  if (!found) {
    fail(`required tool "${name}" not found; install the Debian package "${debianPackage}"` +
         ` (apt-get install ${debianPackage})`);
  }
  toolCache.set(name, found);
  return found;
}

function requirePythonFontTools() {
  const python = requireTool(PYTHON, 'python3');
  if (!toolCache.has('fontTools')) {
    const r = childProcess.spawnSync(python, ['-c', 'import fontTools.merge, fontTools.ttLib'], {
      stdio: ['ignore', 'ignore', 'pipe'],
    });
    if (r.status !== 0) {
      fail(`${python} cannot import fontTools; install the Debian package "fonttools"` +
           ' (apt-get install fonttools)');
    }
    toolCache.set('fontTools', true);
  }
  return python;
}

function run(program, args, { quiet = false } = {}) {
  const r = childProcess.spawnSync(program, args, { stdio: ['ignore', quiet ? 'ignore' : 'inherit', 'inherit'] });
  if (r.error) fail(`${program}: ${r.error.message}`);
  if (r.status !== 0) {
    fail(`${path.basename(program)} ${args.join(' ')}: exited with ` +
         (r.status === null ? 'signal ' + r.signal : 'status ' + r.status));
  }
}

function npmPackageDir(name) {
  const dir = path.join(NODE_MODULES, ...name.split('/'));
  if (!fs.existsSync(path.join(dir, 'package.json'))) {
    fail(`npm package ${name} is not installed; run "npm ci" in ${UI}`);
  }
  return dir;
}

// ---------------------------------------------------------------------------
// PNG checks (reads the IHDR chunk only)

function pngInfo(file) {
  const buf = readInput(file);
  const signature = Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]);
  if (buf.length < 33 || !buf.subarray(0, 8).equals(signature) ||
      buf.toString('latin1', 12, 16) !== 'IHDR') {
    fail(`${file}: not a PNG file`);
  }
  const colorType = buf[25];
  // Colour types 4 and 6 carry alpha; palette/grey/RGB images may add tRNS.
  const hasAlpha = colorType === 4 || colorType === 6 || buf.includes(Buffer.from('tRNS'));
  return { width: buf.readUInt32BE(16), height: buf.readUInt32BE(20), hasAlpha };
}

function checkPng(file, width, height) {
  const info = pngInfo(file);
  if (info.width !== width || info.height !== height) {
    fail(`${file}: is ${info.width}x${info.height}, expected ${width}x${height}`);
  }
  if (!info.hasAlpha) fail(`${file}: has no transparency`);
}

// ---------------------------------------------------------------------------
// TrueType check (reads the table directory and the OS/2 table only)

// Internet Explorer 9 to 11 use a web font only if its OS/2 fsType allows
// installable embedding (0); otherwise they draw the fallback face.
function checkInstallableFont(file) {
  const buf = readInput(file);
  const tables = buf.readUInt16BE(4);
  for (let i = 0; i < tables; i++) {
    const entry = 12 + 16 * i;
    if (buf.toString('latin1', entry, entry + 4) === 'OS/2') {
      const fsType = buf.readUInt16BE(buf.readUInt32BE(entry + 8) + 8);
      if (fsType !== 0) fail(`${file}: fsType is ${fsType}; Internet Explorer uses only installable (0) web fonts`);
      return;
    }
  }
  fail(`${file}: no OS/2 table`);
}

// ---------------------------------------------------------------------------
// Steps

function buildPages() {
  const index = path.join(SRC, 'index.html');
  checkInlineScripts(index);
  copyIfChanged(index, path.join(DEST, 'index.html'));
  copyIfChanged(path.join(SRC, 'style.css'), path.join(DEST, 'style.css'));
}

// ---- Scripts that the pages run -------------------------------------------
//
// The window's engine may be as old as Internet Explorer 9, so everything of
// our own that a page runs must be ES5. acorn checks that at build time; the
// vendor files are left alone (they are minified releases that already run
// there).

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
// Classes that Angular and Angular Material put together at run time (so no
// script holds them whole): ngAnimate's "ng-enter" / "-active" steps, the ink
// ripple's states and md-progress-linear's "md-mode-" + mode.
const MATERIAL_CSS_SAFELIST = [/^ng-/, /^md-ripple/, /^md-mode-/];
const LEGACY_SCRIPTS = ['script.js'];

function loadAcorn() {
  const dir = npmPackageDir('acorn');
  return require(path.join(dir, 'dist', 'acorn.js'));
}

// Parses `code` as an ES5 script; stops the build naming `label` (a file,
// optionally with the line where `code` starts in it) and the position.
function checkEs5(code, label, firstLine = 1) {
  const acorn = loadAcorn();
  try {
    acorn.parse(code, { ecmaVersion: 5, sourceType: 'script', locations: true });
  } catch (err) {
    if (!(err instanceof SyntaxError) || !err.loc) throw err;
    const line = err.loc.line + firstLine - 1;
    fail(`${label}:${line}:${err.loc.column + 1}: not ES5 (Internet Explorer 9 to 11 must run it): ` +
         err.message.replace(/ \(\d+:\d+\)$/, ''));
  }
}

function readOwnScript(file) {
  const code = readInput(file).toString('utf8');
  checkEs5(code, rel(file));
  return code;
}

// The inline scripts of an HTML page of ours run on the same engines.
function checkInlineScripts(file) {
  const html = readInput(file).toString('utf8');
  const re = /<script\b[^>]*>([\s\S]*?)<\/script>/gi;
  let m;
  while ((m = re.exec(html)) !== null) {
    const before = html.slice(0, m.index + m[0].indexOf('>') + 1);
    checkEs5(m[1], rel(file), before.split('\n').length);
  }
}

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

function jsString(text) {
  // JSON is a JavaScript string literal, except for U+2028/U+2029 in old
  // engines; "</" is broken up so the text could sit in an inline script too.
  return JSON.stringify(text)
    .replace(/\u2028/g, '\\u2028')
    .replace(/\u2029/g, '\\u2029')
    .replace(/<\//g, '<\\/');
}

function packageVersion(pkg) {
  return require(path.join(npmPackageDir(pkg), 'package.json')).version;
}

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
async function purgeCss(name, css, content, safelist) {
  return cachedText(name, {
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

async function buildWizard(config) {
  const dir = path.join(SRC, 'app');
  const listed = new Set(WIZARD_SCRIPTS);
  for (const f of fs.readdirSync(dir)) {
    if (f.endsWith('.js') && !listed.has(f)) fail(`${rel(path.join(dir, f))}: not listed in WIZARD_SCRIPTS`);
  }

  // [label, code] of each library file, in the order they run.
  const vendor = WIZARD_VENDOR.map(([pkg, file]) => [`${pkg} ${packageVersion(pkg)}: ${file}`, vendorScript(pkg, file)]);
  const materialDir = npmPackageDir('angular-material');
  const material = `angular-material ${packageVersion('angular-material')}`;
  for (const m of MATERIAL_MODULES) {
    const file = path.join('modules', 'js', m, m + '.min.js');
    vendor.push([`${material}: ${file}`, vendorScript('angular-material', file)]);
  }
  const core = WIZARD_VENDOR.length + MATERIAL_MODULES.indexOf('core');
  const [coreBefore, themeTemplate, coreAfter] = splitThemeTemplate(vendor[core][1]);

  // Templates hold the telephone number as part of translation keys, inside
  // Angular string literals; parseArgs admits only digits, spaces, "+", "-",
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
    ...vendor.map(([, code], i) => ['js', i === core ? coreBefore + coreAfter : code]),
  ];
  const css = await purgeCss('angular-material.css',
    MATERIAL_MODULES.map((m) => materialCss(path.join(materialDir, 'modules', 'js', m, m + '.min.css'))).join('\n'),
    content, MATERIAL_CSS_SAFELIST);
  // The theme template's selectors all carry the theme's class, which
  // Material writes as md-THEME_NAME-theme until it fills in the name.
  const theme = await purgeCss('angular-material-theme.css', themeTemplate, content,
    [...MATERIAL_CSS_SAFELIST, /^md-THEME_NAME-theme$/]);
  const materialModules = ['ng', 'ngAnimate', 'ngAria',
    ...MATERIAL_MODULES.map((m) => (m === 'core' ? 'material.core' : 'material.components.' + m))];
  // The theme's style sheets are made here from the purged template; app.js
  // carries them, and an empty template, which Material leaves alone.
  // Only core takes part in theming: the other scripts never name the
  // theming provider, so leaving them out changes nothing of the result.
  const theming = vendor.filter(([, code], i) => i === core || /\$mdThemingProvider|\$MD_THEME_CSS/.test(code));
  if (theming.length !== 1) fail(`${theming.map(([label]) => label).join(', ')}: more than Material's core configures its theme`);
  const themeStyles = materialThemeStyles(
    [...vendor.slice(0, WIZARD_VENDOR.length), [vendor[core][0], coreBefore + jsString(theme) + coreAfter]],
    ['material.core']);
  vendor[core][1] = coreBefore + jsString('') + coreAfter;
  // Material writes every rule once more for each of the hues 1 to 3 (class
  // md-hue-N), which nothing here uses: purged like the rest. Its elements
  // carry the default theme's class, md-default-theme.
  const themeCss = await purgeCss('angular-material-theme-made.css', themeStyles.join('\n'), content,
    [...MATERIAL_CSS_SAFELIST, /^md-default-theme$/]);

  const parts = vendor.map(([label, code]) => `/* ${label} */\n` + code + '\n;');
  const own = [
    '(function (window, document, angular) {',
    "'use strict';",
    `angular.module('ngMaterial', ${JSON.stringify(materialModules)});`,
    `var supportPhone = ${jsString(config.supportPhone)};`,
    `var storeCount = ${config.storeCount};`,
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

  writeIfChanged(path.join(DEST, 'app.js'), parts.join('\n') + '\n' + ownCode + '\n');
}

function buildLegacy(config) {
  const dir = path.join(SRC, 'old-browser');
  const parts = ['/* jquery ' + require(path.join(npmPackageDir('jquery'), 'package.json')).version +
                 ': dist/jquery.min.js */\n' + vendorScript('jquery', path.join('dist', 'jquery.min.js')) + '\n;'];
  for (const f of LEGACY_SCRIPTS) {
    const file = path.join(dir, f);
    parts.push(`// ---- ${rel(file)}\n` + readOwnScript(file));
  }
  writeIfChanged(path.join(DEST, 'old-browser', 'script.js'), parts.join('\n') + '\n');

  const view = readInput(path.join(dir, 'view.html')).toString('utf8');
  writeIfChanged(path.join(DEST, 'old-browser', 'view.html'), withSupportPhone(view, config.supportPhone));
}

function buildFonts() {
  const files = path.join(npmPackageDir('@fontsource/assistant'), 'files');
  const script = path.join(UI, 'scripts', 'fonts.py');
  const faces = [
    { out: 'assistant-ligth.ttf', weight: 300, style: 'Light' },
    { out: 'assistant-bold.ttf', weight: 700, style: 'Bold' },
  ];
  for (const face of faces) {
    const inputs = ['hebrew', 'latin'].map(
      (subset) => path.join(files, `assistant-${subset}-${face.weight}-normal.woff2`));
    const cacheFile = path.join(CACHE, 'fonts', face.out);
    const args = ['--weight', String(face.weight), '--style-name', face.style];
    cachedStep('font ' + face.out, {
      cacheFile,
      dest: path.join(DEST, 'fonts', face.out),
      inputs: [script, ...inputs],
      command: args,
      produce(out) {
        const python = requirePythonFontTools();
        requireTool('woff2_decompress', 'woff2');
        const work = path.join(CACHE, 'fonts', 'work.' + process.pid);
        run(python, [script, ...args, '--out', out, '--work', work, ...inputs]);
        fs.rmSync(work, { recursive: true, force: true });
      },
    });
    checkInstallableFont(path.join(DEST, 'fonts', face.out));
  }
  // The licence travels inside the font files (name record 13); ui/fonts/OFL.txt
  // keeps the full text in the repository. dest/ holds only what the program serves.
}

function buildBrowserIcons() {
  const icons = [
    { out: 'chrome.png', pkg: '@browser-logos/chrome', base: 'chrome' },
    { out: 'firefox.png', pkg: '@browser-logos/firefox', base: 'firefox' },
    { out: 'internet-explorer.png', pkg: '@browser-logos/internet-explorer_9-11', base: 'internet-explorer_9-11' },
    { out: 'microsoft-edge.png', pkg: '@browser-logos/edge', base: 'edge' },
  ];
  for (const icon of icons) {
    const dir = npmPackageDir(icon.pkg);
    const dest = path.join(DEST, 'img', icon.out);
    const sized = path.join(dir, `${icon.base}_${ICON_SIZE}x${ICON_SIZE}.png`);
    if (fs.existsSync(sized)) {
      copyIfChanged(sized, dest);
    } else {
      // No ready-made 48x48 file: scale the large PNG down, with no
      // timestamps or other varying chunks in the output.
      const big = path.join(dir, `${icon.base}.png`);
      const cacheFile = path.join(CACHE, 'img', icon.out);
      const args = ['-background', 'none', '-resize', `${ICON_SIZE}x${ICON_SIZE}`,
        '-gravity', 'center', '-extent', `${ICON_SIZE}x${ICON_SIZE}`, '-strip',
        '-define', 'png:exclude-chunks=date,time', '-define', 'png:color-type=6'];
      cachedStep('icon ' + icon.out, {
        cacheFile,
        dest,
        inputs: [big],
        command: args,
        produce(out) {
          run(requireTool(CONVERT, 'imagemagick'), [big, ...args, 'PNG32:' + out]);
        },
      });
    }
    checkPng(dest, ICON_SIZE, ICON_SIZE);
  }
}

// Rendered by rsvg-convert, then recompressed without loss by zopflipng
// (same pixels, about a sixth smaller; the same input gives the same bytes).
function buildLogo() {
  const svg = path.join(SRC, 'kestrune_logo.svg');
  const cacheFile = path.join(CACHE, 'img', 'kestrune_logo.png');
  const dest = path.join(DEST, 'img', 'kestrune_logo.png');
  const args = ['-w', String(LOGO_WIDTH), '-h', String(LOGO_HEIGHT), '-f', 'png'];
  const zopfliArgs = ['-y'];
  cachedStep('logo', {
    cacheFile,
    dest,
    inputs: [svg],
    command: [args, ['zopflipng', ...zopfliArgs]],
    produce(out) {
      const zopflipng = requireTool('zopflipng', 'zopfli');
      const rendered = out + '.rendered';
      run(requireTool('rsvg-convert', 'librsvg2-bin'), [...args, '-o', rendered, svg]);
      run(zopflipng, [...zopfliArgs, rendered, out], { quiet: true });
      fs.unlinkSync(rendered);
    },
  });
  checkPng(dest, LOGO_WIDTH, LOGO_HEIGHT);
}

// ---- Engines ----------------------------------------------------------------
//
// engines.js checks that our scripts and style sheets use only what the
// engines that run them have (see there). It runs again only when a source,
// the check itself or the pinned tools and data change.

async function checkEngines() {
  const inputs = [...engines.sourceFiles(SRC), path.join(UI, 'engines.js'), path.join(UI, 'package-lock.json')];
  const stampFile = path.join(CACHE, 'engines.stamp');
  const stamp = JSON.stringify(inputs.map((f) => [rel(f), sha256(readInput(f))]));
  try {
    if (fs.readFileSync(stampFile, 'utf8') === stamp) {
      stats.skippedSteps.push('engine check');
      return;
    }
  } catch (err) {
    if (err.code !== 'ENOENT') throw err;
  }
  const problems = await engines.checkSources(SRC);
  if (problems.length) {
    fail('code that the engines running it lack (fix it, or allow a harmless finding with a comment that says ' +
         'why; see engines.js):\n  ' + problems.join('\n  '));
  }
  fs.mkdirSync(CACHE, { recursive: true });
  fs.writeFileSync(stampFile, stamp);
}

// ---- CA bundle in curl's cacert.pem layout --------------------------------

// The public roots are kept in the repository (ui/src/curl-cacert.crt), so
// every machine builds the same bytes; ui/scripts/refresh-ca-bundle.js
// remakes that file from Debian's ca-certificates, and a refresh is a
// reviewed commit. The build only checks it and copies it.
const PEM_BLOCK = /-----BEGIN CERTIFICATE-----\n[A-Za-z0-9+/=\n]+?-----END CERTIFICATE-----/g;

function buildCurlBundle() {
  const file = path.join(SRC, 'curl-cacert.crt');
  const text = readInput(file).toString('utf8');
  if (text.includes('\r')) fail(`${rel(file)}: carriage returns; the bundle uses line feeds alone`);
  const stated = /^## \(.*, (\d+) certificates\)\.$/m.exec(text);
  if (!stated) fail(`${rel(file)}: no certificate count in its header`);
  const blocks = text.match(PEM_BLOCK) || [];
  if (blocks.length !== Number(stated[1])) {
    fail(`${rel(file)}: ${blocks.length} certificates, its header says ${stated[1]}`);
  }
  for (const pem of blocks) {
    try {
      new crypto.X509Certificate(pem);
    } catch (err) {
      fail(`${rel(file)}: a block is not a valid certificate: ${err.message}`);
    }
  }
  writeIfChanged(path.join(DEST, 'curl-cacert.crt'), text);
}

// ---------------------------------------------------------------------------

async function main() {
  const started = process.hrtime.bigint();
  const config = parseArgs(process.argv.slice(2));
  if (config.dest) DEST = path.resolve(config.dest);

  await checkEngines();
  buildPages();
  await buildWizard(config);
  buildLegacy(config);
  buildFonts();
  buildBrowserIcons();
  buildLogo();
  buildCurlBundle();
  const names = removeUnmade();
  if (config.list) writeList(path.resolve(config.list), names);

  const ms = Number(process.hrtime.bigint() - started) / 1e6;
  for (const f of stats.written) console.log('wrote ' + f);
  for (const f of stats.removed) console.log('removed ' + f);
  const skipped = stats.skippedSteps.length ? `; cached: ${stats.skippedSteps.join(', ')}` : '';
  const removed = stats.removed.length ? `, ${stats.removed.length} removed` : '';
  console.log(`ui build: ${stats.written.length} written, ${stats.unchanged} unchanged${removed}` +
              `${skipped} (${ms.toFixed(0)} ms)`);
}

main().catch((err) => {
  if (err instanceof BuildError) {
    console.error('ui build failed: ' + err.message);
    process.exit(1);
  }
  console.error(err);
  process.exit(1);
});
