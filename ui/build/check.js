// Reading and checking our sources before anything is built from them.
//
// The window's engine may be as old as Internet Explorer 9, so everything of
// our own that a page runs must be ES5: acorn checks that. The vendor files
// are left alone (they are minified releases that already run there).
// engines.js checks that our scripts and style sheets use only what the
// engines that run them have.
'use strict';

const crypto = require('crypto');
const fs = require('fs');
const path = require('path');
const { UI, fail, rel, readInput, npmPackageDir } = require('./common');
const engines = require('../engines');

function loadAcorn() {
  return require(path.join(npmPackageDir('acorn'), 'dist', 'acorn.js'));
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

// Stops the build at a script in `dir` that `listed` (the scripts a page
// runs, named `listName` in the build) leaves out: it would never run.
function checkAllListed(dir, listed, listName) {
  const names = new Set(listed);
  for (const f of fs.readdirSync(dir)) {
    if (f.endsWith('.js') && !names.has(f)) fail(`${rel(path.join(dir, f))}: not listed in ${listName}`);
  }
}

// The engine check runs again only when a source, the check itself or the
// pinned tools and data change.
async function checkEngines(cache, src) {
  await cache.check('engine check', {
    stampName: 'engines.stamp',
    inputs: [...engines.sourceFiles(src), path.join(UI, 'engines.js'), path.join(UI, 'package-lock.json')],
    async check() {
      const problems = await engines.checkSources(src);
      if (problems.length) {
        fail('code that the engines running it lack (fix it, or allow a harmless finding with a comment that says ' +
             'why; see engines.js):\n  ' + problems.join('\n  '));
      }
    },
  });
}

// The CA bundle in curl's cacert.pem layout: the public roots are kept in the
// repository (ui/src/curl-cacert.crt), so every machine builds the same
// bytes; ui/scripts/refresh-ca-bundle.js remakes that file from Debian's
// ca-certificates, and a refresh is a reviewed commit. The build only checks
// it and copies it. Returns its text.
const PEM_BLOCK = /-----BEGIN CERTIFICATE-----\n[A-Za-z0-9+/=\n]+?-----END CERTIFICATE-----/g;

function readCurlBundle(file) {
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
  return text;
}

module.exports = { loadAcorn, checkEs5, readOwnScript, checkInlineScripts, checkAllListed, checkEngines, readCurlBundle };
