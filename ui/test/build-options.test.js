// build.js's settings: the store count reaches the wizard's scripts, and a
// value that is not a count stops the build before anything is written.
//
//   cd ui && node --test test/
'use strict';

const test = require('node:test');
const assert = require('node:assert');
const childProcess = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');

const BUILD = path.join(__dirname, '..', 'build.js');

function build(t, args) {
  const dest = path.join(fs.mkdtempSync(path.join(os.tmpdir(), 'ui-options-')), 'dest');
  t.after(() => fs.rmSync(path.dirname(dest), { recursive: true, force: true }));
  const r = childProcess.spawnSync(process.execPath, [BUILD, '--dest=' + dest, ...args],
    { encoding: 'utf8', timeout: 10 * 60 * 1000 });
  if (r.error) throw r.error;
  return { ...r, dest };
}

const STORE_COUNT = /^var storeCount = (.*);$/m;

test('--store-count', { timeout: 30 * 60 * 1000 }, async (t) => {
  const cases = [
    { args: [], count: '8' },
    { args: ['--store-count=11'], count: '11' },
    { args: ['--store-count', '3'], count: '3' },
    { args: ['--store-count=0'], error: /--store-count: not a whole number from 1 to 999: "0"/ },
    { args: ['--store-count=8;alert(1)'], error: /--store-count: not a whole number/ },
    { args: ['--store-count=-8'], error: /--store-count: not a whole number/ },
    { args: ['--store-count=1000'], error: /--store-count: not a whole number/ },
    { args: ['--store-count='], error: /--store-count: not a whole number/ },
  ];
  for (const c of cases) {
    await t.test(c.args.join(' ') || '(none)', (t) => {
      const r = build(t, c.args);
      if (c.error) {
        assert.equal(r.status, 1, r.stdout + r.stderr);
        assert.match(r.stderr, c.error);
        assert.equal(fs.existsSync(r.dest), false, 'nothing written');
      } else {
        assert.equal(r.status, 0, r.stdout + r.stderr);
        const m = STORE_COUNT.exec(fs.readFileSync(path.join(r.dest, 'app.js'), 'utf8'));
        assert.ok(m, 'app.js sets storeCount');
        assert.equal(m[1], c.count);
      }
    });
  }
});
