// The output folder's bookkeeping (build/output.js): a file is rewritten only
// when its bytes change, each is made once, and the folder ends holding
// exactly the files made.
//
//   cd ui && node --test test/
'use strict';

const test = require('node:test');
const assert = require('node:assert');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { Output } = require('../build/output');

function scratch(t) {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'ui-output-'));
  t.after(() => fs.rmSync(dir, { recursive: true, force: true }));
  return { dest: path.join(dir, 'dest'), tmp: path.join(dir, 'tmp') };
}

test('a file is rewritten only when its bytes change', (t) => {
  const { dest, tmp } = scratch(t);
  const first = new Output(dest, tmp);
  assert.strictEqual(first.write('img/a.png', Buffer.from('picture')), true);
  assert.strictEqual(first.write('app.js', 'code'), true);
  const past = new Date('2020-01-01T00:00:00Z');
  fs.utimesSync(first.path('img/a.png'), past, past);
  fs.utimesSync(first.path('app.js'), past, past);

  const second = new Output(dest, tmp);
  assert.strictEqual(second.write('img/a.png', 'picture'), false);
  assert.strictEqual(second.write('app.js', 'new code'), true);
  assert.strictEqual(fs.statSync(second.path('img/a.png')).mtimeMs, past.getTime());
  assert.strictEqual(fs.readFileSync(second.path('app.js'), 'utf8'), 'new code');
  assert.strictEqual(second.unchanged, 1);
  assert.deepStrictEqual(fs.readdirSync(tmp), [], 'no temporary file left behind');
});

test('each file is made once, inside the folder', async (t) => {
  const { dest, tmp } = scratch(t);
  const out = new Output(dest, tmp);
  out.write('index.html', 'page');
  assert.throws(() => out.write('index.html', 'page'), /index\.html: made twice/);
  for (const name of ['../outside.txt', 'img/../../outside.txt', '', '.']) {
    assert.throws(() => out.write(name, 'x'), /not an output file/, JSON.stringify(name));
  }
  assert.ok(!fs.existsSync(path.join(dest, '..', 'outside.txt')));
});

test('the folder ends holding exactly the files made, and the list names them', (t) => {
  const { dest, tmp } = scratch(t);
  for (const name of ['notes.txt', 'img/old.png', 'gone/deep/page.html', 'img/a.png']) {
    fs.mkdirSync(path.dirname(path.join(dest, name)), { recursive: true });
    fs.writeFileSync(path.join(dest, name), 'old');
  }
  fs.mkdirSync(path.join(dest, 'empty'));
  const out = new Output(dest, tmp);
  out.write('index.html', 'page');
  out.write('img/a.png', 'old');
  const names = out.removeUnmade();
  assert.deepStrictEqual(names, ['img/a.png', 'index.html']);
  assert.deepStrictEqual(fs.readdirSync(dest).sort(), ['img', 'index.html']);
  assert.deepStrictEqual(fs.readdirSync(path.join(dest, 'img')), ['a.png']);

  const list = path.join(path.dirname(dest), 'list', 'files.txt');
  out.writeList(list, names);
  assert.strictEqual(fs.readFileSync(list, 'utf8'), 'img/a.png\nindex.html\n');
});
