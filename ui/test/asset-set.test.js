// The set of files the program carries: build.js leaves in its output folder
// exactly the files it made and lists them, and cmake/pack_assets.py packs
// exactly the listed files, whatever else lies in the folder.
//
//   cd ui && node --test test/
'use strict';

const test = require('node:test');
const assert = require('node:assert');
const childProcess = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const zlib = require('node:zlib');

const UI = path.join(__dirname, '..');
const PACK = path.join(UI, '..', 'cmake', 'pack_assets.py');

// What the program serves.
const SERVED = [
  'app.js', 'curl-cacert.crt', 'fonts/assistant-bold.ttf', 'fonts/assistant-ligth.ttf',
  'img/chrome.png', 'img/firefox.png', 'img/internet-explorer.png', 'img/kestrune_logo.png',
  'img/microsoft-edge.png', 'index.html', 'old-browser/script.js', 'old-browser/view.html', 'style.css',
];

function scratch(t) {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'ui-assets-'));
  t.after(() => fs.rmSync(dir, { recursive: true, force: true }));
  return dir;
}

function plant(dir, files) {
  for (const [name, text] of Object.entries(files)) {
    fs.mkdirSync(path.dirname(path.join(dir, name)), { recursive: true });
    fs.writeFileSync(path.join(dir, name), text);
  }
}

function filesUnder(dir, base = dir) {
  return fs.readdirSync(dir, { withFileTypes: true }).flatMap((e) => {
    const full = path.join(dir, e.name);
    return e.isDirectory() ? filesUnder(full, base) : [path.relative(base, full).split(path.sep).join('/')];
  }).sort();
}

function run(program, args) {
  // A build from a cold cache converts fonts and renders the logo: minutes on
  // a loaded machine, which the time limit leaves room for.
  const r = childProcess.spawnSync(program, args, { encoding: 'utf8', timeout: 10 * 60 * 1000 });
  if (r.error) throw r.error;
  return r;
}

test('the build leaves exactly the files it made in its folder, and lists them', { timeout: 11 * 60 * 1000 }, (t) => {
  const dir = scratch(t);
  const dest = path.join(dir, 'dest');
  const list = path.join(dir, 'files.txt');
  // A developer's file, an interrupted write, a file and a folder that no
  // build makes any more, and one that this build rewrites.
  plant(dest, {
    'notes.txt': 'scratch',
    'app.js.tmp-4242': 'half',
    'img/old-logo.png': 'old',
    'gone/page.html': '<p>old</p>',
    'index.html': 'outdated',
  });

  const r = run(process.execPath, [path.join(UI, 'build.js'), '--dest=' + dest, '--list=' + list]);
  assert.strictEqual(r.status, 0, r.stderr);

  const listed = fs.readFileSync(list, 'utf8').split('\n');
  assert.strictEqual(listed.pop(), '');
  assert.deepStrictEqual(listed, SERVED);
  assert.deepStrictEqual(filesUnder(dest), SERVED);
  assert.ok(!fs.existsSync(path.join(dest, 'gone')));
  assert.strictEqual(fs.readFileSync(path.join(dest, 'index.html'), 'utf8'),
    fs.readFileSync(path.join(UI, 'src', 'index.html'), 'utf8'));
});

// name -> bytes of each file in the table of a source pack_assets.py wrote.
function packedFiles(source) {
  const files = new Map();
  const re = /\/\/ (\S+): \d+ bytes, \d+ stored\nconst unsigned char \w+Data\[\] = \{\n([0-9,\s]*)\};/g;
  let m;
  while ((m = re.exec(source)) !== null) {
    files.set(m[1], zlib.gunzipSync(Buffer.from(m[2].split(',').filter((x) => x.trim()).map(Number))));
  }
  const table = /const AssetTable assetTable\{\n([\s\S]*?)\};/.exec(source);
  assert.ok(table, 'no asset table');
  assert.deepStrictEqual([...table[1].matchAll(/\{"([^"]+)", &\w+\}/g)].map((x) => x[1]), [...files.keys()]);
  return files;
}

test('the pack holds exactly the listed files; a list it cannot follow stops it', async (t) => {
  const dir = scratch(t);
  const src = path.join(dir, 'dest');
  plant(src, {
    'index.html': '<p>page</p>',
    'img/a.png': 'picture',
    'notes.txt': 'a developer\'s',
    'app.js.tmp-4242': 'half-written',
    'img/b.png.tmp': 'half-written',
  });
  const pack = (listText) => {
    const list = path.join(dir, 'files.txt');
    const out = path.join(dir, 'out.cpp');
    fs.writeFileSync(list, listText);
    fs.rmSync(out, { force: true });
    const r = run('/usr/bin/python3', [PACK, '--src', src, '--list', list, '--prefix', 'ui/dest',
      '--out', out, '--cache', path.join(dir, 'cache')]);
    return { ...r, out: fs.existsSync(out) ? fs.readFileSync(out, 'utf8') : null };
  };

  await t.test('only the listed files, with their bytes', () => {
    const r = pack('index.html\nimg/a.png\n');
    assert.strictEqual(r.status, 0, r.stderr);
    assert.deepStrictEqual(packedFiles(r.out), new Map([
      ['ui/dest/img/a.png', Buffer.from('picture')],
      ['ui/dest/index.html', Buffer.from('<p>page</p>')],
    ]));
  });

  // [list, what the error names]
  const REFUSED = [
    ['index.html\nstyle.css\n', /style\.css is listed but is not a file/],
    ['index.html\nimg\n', /img is listed but is not a file/],
    ['index.html\n../outside.txt\n', /not a file name inside the folder: '\.\.\/outside\.txt'/],
    ['/etc/passwd\n', /not a file name inside the folder/],
    ['index.html\n\nimg/a.png\n', /files\.txt:2: not a file name/],
    ['index.html\nindex.html\n', /index\.html is listed twice/],
  ];
  for (const [listText, expected] of REFUSED) {
    await t.test(`refused: ${JSON.stringify(listText)}`, () => {
      const r = pack(listText);
      assert.notStrictEqual(r.status, 0);
      assert.match(r.stderr, expected);
      assert.strictEqual(r.out, null);
    });
  }
});
