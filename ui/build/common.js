// What every step of the front-end build shares: where things are, how a
// step stops the build, how it reads an input and finds the tools it runs.
'use strict';

const childProcess = require('child_process');
const crypto = require('crypto');
const fs = require('fs');
const path = require('path');

const UI = path.join(__dirname, '..');
const SRC = path.join(UI, 'src');
const CACHE = path.join(UI, '.cache');
const NODE_MODULES = path.join(UI, 'node_modules');

class BuildError extends Error {}

function fail(message) {
  throw new BuildError(message);
}

// A file's name as messages and cache stamps give it: relative to ui/.
function rel(p) {
  return path.relative(UI, p) || '.';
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

function jsString(text) {
  // JSON is a JavaScript string literal, except for U+2028/U+2029 in old
  // engines; "</" is broken up so the text could sit in an inline script too.
  return JSON.stringify(text)
    .replace(/\u2028/g, '\\u2028')
    .replace(/\u2029/g, '\\u2029')
    .replace(/<\//g, '<\\/');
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

function packageVersion(pkg) {
  return require(path.join(npmPackageDir(pkg), 'package.json')).version;
}

module.exports = {
  UI, SRC, CACHE, BuildError, fail, rel, readInput, sha256, jsString,
  toolCache, requireTool, run, npmPackageDir, packageVersion,
};
