// The slow steps (font conversion, logo rendering, style sheet purging, the
// engine check) keep their results in ui/.cache/ with a stamp of their
// inputs and are skipped while that stamp still matches. A stamp holds the
// step's arguments and the SHA-256 of each input file's bytes (by its name
// relative to ui/) or of each input text; file times play no part.
'use strict';

const fs = require('fs');
const path = require('path');
const { fail, rel, readInput, sha256 } = require('./common');

function readIfThere(file) {
  try {
    return fs.readFileSync(file, 'utf8');
  } catch (err) {
    if (err.code !== 'ENOENT') throw err;
    return null;
  }
}

// [name relative to ui/, SHA-256 of its bytes] of each file.
function fileStamps(files) {
  return files.map((f) => [rel(f), sha256(readInput(f))]);
}

class Cache {
  constructor(dir) {
    this.dir = dir;
    // The names of the steps skipped because their stamp matched.
    this.skipped = [];
  }

  // Runs `produce(out)` only when the stamp of (command, inputs) differs from
  // the one saved next to the cached output `file` (a path under the cache).
  // Returns the path of the cached output.
  file(name, { file, inputs, command, produce }) {
    const cacheFile = path.join(this.dir, file);
    const stampFile = cacheFile + '.stamp';
    const stamp = JSON.stringify({ command, inputs: fileStamps(inputs) });
    if (fs.existsSync(cacheFile) && readIfThere(stampFile) === stamp) {
      this.skipped.push(name);
      return cacheFile;
    }
    fs.mkdirSync(path.dirname(cacheFile), { recursive: true });
    fs.rmSync(stampFile, { force: true });
    // Builds run side by side (the front-end's tests start several) share
    // the cache: each produces into files of its own and renames them into
    // place, so no build ever reads or replaces another's half-made file.
    const out = `${cacheFile}.${process.pid}.part`;
    produce(out);
    if (!fs.existsSync(out)) fail(name + ': produced no ' + out);
    fs.renameSync(out, cacheFile);
    fs.writeFileSync(stampFile + '.' + process.pid, stamp);
    fs.renameSync(stampFile + '.' + process.pid, stampFile);
    return cacheFile;
  }

  // The same for a step whose inputs and result are text held in memory:
  // returns the cached result while the stamp of `inputs` (strings) and
  // `options` matches, else runs `produce` (async) and caches what it returns.
  async text(name, { inputs, options, produce }) {
    // The stamp and the result in one file, renamed into place whole: builds
    // side by side with other inputs (another support number) share the name.
    const file = path.join(this.dir, 'text', name + '.json');
    const stamp = JSON.stringify({ options, inputs: inputs.map((t) => sha256(t)) });
    try {
      const cached = JSON.parse(readIfThere(file));
      if (cached && cached.stamp === stamp) {
        this.skipped.push(name);
        return cached.result;
      }
    } catch (err) {
      if (!(err instanceof SyntaxError)) throw err;
    }
    const result = await produce();
    fs.mkdirSync(path.dirname(file), { recursive: true });
    const part = `${file}.${process.pid}.part`;
    fs.writeFileSync(part, JSON.stringify({ stamp, result }));
    fs.renameSync(part, file);
    return result;
  }

  // A check that makes nothing: runs `check` (async) unless the stamp of the
  // `inputs` files matches the one `stampName` holds, and saves the stamp only
  // once the check has passed.
  async check(name, { stampName, inputs, check }) {
    const stampFile = path.join(this.dir, stampName);
    const stamp = JSON.stringify(fileStamps(inputs));
    if (readIfThere(stampFile) === stamp) {
      this.skipped.push(name);
      return;
    }
    await check();
    fs.mkdirSync(this.dir, { recursive: true });
    fs.writeFileSync(stampFile, stamp);
  }
}

module.exports = { Cache };
