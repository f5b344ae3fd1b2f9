// The output folder (ui/dest unless --dest names another). Every file is
// written only when its bytes change, so file times stay put on a re-run; it
// is written beside the cache and moved into place, so the folder never holds
// a half-written or temporary file. Once everything is built, the folder holds
// exactly the files this run made: anything else there (a file of an earlier
// build, a leftover of a developer's) is removed.
'use strict';

const fs = require('fs');
const path = require('path');
const { fail, rel, readInput } = require('./common');

// Writes `file` through a temporary file in `tmpDir` (outside the output
// folder), renamed over it, so a reader sees the old bytes or the new ones and
// nothing else.
function replaceFile(tmpDir, file, bytes) {
  fs.mkdirSync(tmpDir, { recursive: true });
  const tmp = path.join(tmpDir, `${path.basename(file)}.${process.pid}`);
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

class Output {
  constructor(dest, tmpDir) {
    this.dest = dest;
    this.tmpDir = tmpDir;
    // The files this run made, by their names in the output folder ("img/x.png").
    this.made = new Set();
    this.written = [];
    this.removed = [];
    this.unchanged = 0;
  }

  // The name of an output file in the output folder, with "/" between folders.
  nameOf(file) {
    const name = path.relative(this.dest, file);
    if (!name || name.startsWith('..') || path.isAbsolute(name)) fail(`not an output file: ${file}`);
    return name.split(path.sep).join('/');
  }

  // The path of the output file `name` ("img/x.png").
  path(name) {
    return path.join(this.dest, ...name.split('/'));
  }

  // Writes the output file `name` unless it already holds exactly `data`.
  write(name, data) {
    const file = this.path(name);
    name = this.nameOf(file);
    if (this.made.has(name)) fail(`${name}: made twice`);
    this.made.add(name);
    const bytes = Buffer.isBuffer(data) ? data : Buffer.from(data, 'utf8');
    let old = null;
    try {
      old = fs.readFileSync(file);
    } catch (err) {
      if (err.code !== 'ENOENT') throw err;
    }
    if (old !== null && old.equals(bytes)) {
      this.unchanged++;
      return false;
    }
    fs.mkdirSync(path.dirname(file), { recursive: true });
    replaceFile(this.tmpDir, file, bytes);
    this.written.push(rel(file));
    return true;
  }

  copy(from, name) {
    return this.write(name, readInput(from));
  }

  // Removes from the output folder everything this run did not make, folders
  // left empty included. Returns the names of the files made, sorted.
  removeUnmade() {
    const prune = (dir) => {
      for (const entry of fs.readdirSync(dir, { withFileTypes: true })) {
        const full = path.join(dir, entry.name);
        if (entry.isDirectory()) {
          prune(full);
          if (fs.readdirSync(full).length === 0) {
            fs.rmdirSync(full);
            this.removed.push(rel(full) + '/');
          }
        } else if (!(entry.isFile() && this.made.has(this.nameOf(full)))) {
          fs.rmSync(full, { force: true });
          this.removed.push(rel(full));
        }
      }
    };
    prune(this.dest);
    return [...this.made].sort();
  }

  // The list of the files made, one per line, for cmake/pack_assets.py.
  writeList(file, names) {
    const text = names.map((n) => n + '\n').join('');
    try {
      if (fs.readFileSync(file, 'utf8') === text) return;
    } catch (err) {
      if (err.code !== 'ENOENT') throw err;
    }
    fs.mkdirSync(path.dirname(file), { recursive: true });
    replaceFile(this.tmpDir, file, text);
  }
}

module.exports = { Output };
