// The fonts' check (build/fonts.js): Internet Explorer takes a web font only
// when its OS/2 table allows installable embedding (fsType 0).
//
//   cd ui && node --test test/
'use strict';

const test = require('node:test');
const assert = require('node:assert');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { BuildError } = require('../build/common');
const { checkInstallableFont } = require('../build/fonts');

// The smallest TrueType file the check reads: the offset table, a directory
// of `tables` ([tag, fsType for OS/2]) and each table's first 16 bytes.
function font(tables) {
  const directory = 12 + 16 * tables.length;
  const buf = Buffer.alloc(directory + 16 * tables.length);
  buf.writeUInt32BE(0x00010000, 0);
  buf.writeUInt16BE(tables.length, 4);
  tables.forEach(([tag, fsType], i) => {
    const entry = 12 + 16 * i;
    const offset = directory + 16 * i;
    buf.write(tag, entry, 'latin1');
    buf.writeUInt32BE(offset, entry + 8);
    buf.writeUInt32BE(16, entry + 12);
    // OS/2: version, xAvgCharWidth, usWeightClass, usWidthClass, fsType.
    if (fsType !== undefined) buf.writeUInt16BE(fsType, offset + 8);
    else buf.fill(0xff, offset, offset + 16);
  });
  return buf;
}

test('only installable fonts pass', (t) => {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'ui-fonts-'));
  t.after(() => fs.rmSync(dir, { recursive: true, force: true }));
  // [tables, the message (null: taken)]
  const CASES = [
    [[['OS/2', 0]], null],
    [[['cmap'], ['glyf'], ['OS/2', 0]], null],
    [[['cmap'], ['OS/2', 2]], /fsType is 2; Internet Explorer uses only installable \(0\) web fonts/],
    [[['OS/2', 8], ['name']], /fsType is 8/],
    [[['cmap'], ['name']], /no OS\/2 table/],
  ];
  CASES.forEach(([tables, message], i) => {
    const file = path.join(dir, `font${i}.ttf`);
    fs.writeFileSync(file, font(tables));
    if (message === null) {
      checkInstallableFont(file);
    } else {
      assert.throws(() => checkInstallableFont(file), (err) => err instanceof BuildError && message.test(err.message),
        tables.map(([tag]) => tag).join(' '));
    }
  });
});
