// The cache of the slow steps (build/cache.js): what makes a step run again
// and what lets it be skipped.
//
//   cd ui && node --test test/
'use strict';

const test = require('node:test');
const assert = require('node:assert');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { Cache } = require('../build/cache');

function scratch(t) {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'ui-cache-'));
  t.after(() => fs.rmSync(dir, { recursive: true, force: true }));
  return dir;
}

// A cached file step over one input file, counting the times it produces.
function fileStep(dir) {
  const input = path.join(dir, 'in.txt');
  fs.writeFileSync(input, 'first');
  const step = { cache: new Cache(path.join(dir, 'cache')), runs: 0, command: ['-w', '10'], input };
  step.run = () => step.cache.file('step', {
    file: path.join('out', 'result.bin'),
    inputs: [input],
    command: step.command,
    produce(part) {
      step.runs++;
      fs.writeFileSync(part, 'made from ' + fs.readFileSync(input, 'utf8') + ' ' + step.command.join(' '));
    },
  });
  return step;
}

test('a file step runs again exactly when its inputs, its command or its result change', async (t) => {
  // [what happens between two runs, whether the second run produces]
  const CASES = [
    ['nothing', () => {}, false],
    ['the input gets a new time, same bytes', (s) => {
      const later = new Date(Date.now() + 60 * 1000);
      fs.utimesSync(s.input, later, later);
    }, false],
    ['the input changes', (s) => fs.writeFileSync(s.input, 'second'), true],
    ['the command changes', (s) => { s.command = ['-w', '20']; }, true],
    ['the cached result is gone', (s) => fs.rmSync(path.join(s.cache.dir, 'out', 'result.bin')), true],
    ['the stamp is gone', (s) => fs.rmSync(path.join(s.cache.dir, 'out', 'result.bin.stamp')), true],
  ];
  for (const [what, change, reruns] of CASES) {
    await t.test(what, (t) => {
      const s = fileStep(scratch(t));
      const file = s.run();
      assert.strictEqual(s.runs, 1);
      change(s);
      assert.strictEqual(s.run(), file);
      assert.strictEqual(s.runs, reruns ? 2 : 1);
      assert.deepStrictEqual(s.cache.skipped, reruns ? [] : ['step']);
      assert.strictEqual(fs.readFileSync(file, 'utf8'), `made from ${fs.readFileSync(s.input, 'utf8')} ${s.command.join(' ')}`);
      assert.deepStrictEqual(fs.readdirSync(path.join(s.cache.dir, 'out')).sort(), ['result.bin', 'result.bin.stamp']);
    });
  }
});

test('a file step that fails or makes nothing is not taken as done', (t) => {
  const s = fileStep(scratch(t));
  s.run();
  fs.writeFileSync(s.input, 'second');
  const failing = new Cache(s.cache.dir);
  assert.throws(() => failing.file('step', {
    file: path.join('out', 'result.bin'), inputs: [s.input], command: s.command, produce() { throw new Error('tool crashed'); },
  }), /tool crashed/);
  s.run();
  assert.strictEqual(s.runs, 2);
  const empty = new Cache(s.cache.dir);
  assert.throws(() => empty.file('quiet', {
    file: 'nothing.bin', inputs: [s.input], command: [], produce() {},
  }), /quiet: produced no /);
});

test('a text step runs again when its input texts or its options change', async (t) => {
  const CASES = [
    ['nothing', { inputs: ['a', 'b'], options: { v: 1 } }, false],
    ['an input text', { inputs: ['a', 'c'], options: { v: 1 } }, true],
    ['the texts\' order', { inputs: ['b', 'a'], options: { v: 1 } }, true],
    ['an option', { inputs: ['a', 'b'], options: { v: 2 } }, true],
  ];
  for (const [what, second, reruns] of CASES) {
    await t.test(what, async (t) => {
      const cache = new Cache(scratch(t));
      let runs = 0;
      const step = ({ inputs, options }) => cache.text('purge', {
        inputs, options, produce: async () => `result ${++runs}`,
      });
      assert.strictEqual(await step({ inputs: ['a', 'b'], options: { v: 1 } }), 'result 1');
      assert.strictEqual(await step(second), reruns ? 'result 2' : 'result 1');
    });
  }
  await t.test('a damaged cache file', async (t) => {
    const cache = new Cache(scratch(t));
    await cache.text('purge', { inputs: ['a'], options: {}, produce: async () => 'first' });
    fs.writeFileSync(path.join(cache.dir, 'text', 'purge.json'), '{"stamp":');
    assert.strictEqual(await cache.text('purge', { inputs: ['a'], options: {}, produce: async () => 'again' }), 'again');
  });
});

test('a check is skipped only after it has passed on the same inputs', async (t) => {
  const dir = scratch(t);
  const input = path.join(dir, 'page.js');
  fs.writeFileSync(input, 'var a = 1;');
  const cache = new Cache(path.join(dir, 'cache'));
  let runs = 0;
  const check = (passes) => cache.check('engine check', {
    stampName: 'check.stamp',
    inputs: [input],
    async check() {
      runs++;
      if (!passes) throw new Error('finding');
    },
  });
  await assert.rejects(check(false), /finding/);
  await assert.rejects(check(false), /finding/);
  await check(true);
  await check(true);
  assert.strictEqual(runs, 3);
  fs.writeFileSync(input, 'var a = 2;');
  await check(true);
  assert.strictEqual(runs, 4);
  assert.deepStrictEqual(cache.skipped, ['engine check']);
});
