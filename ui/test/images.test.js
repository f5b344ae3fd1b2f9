// The pictures' check (build/images.js): each PNG has the size the pages
// expect and a transparent background.
//
//   cd ui && node --test test/
'use strict';

const test = require('node:test');
const assert = require('node:assert');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const zlib = require('node:zlib');
const { BuildError } = require('../build/common');
const { checkPng } = require('../build/images');

function chunk(type, data) {
  const body = Buffer.concat([Buffer.from(type, 'latin1'), data]);
  const length = Buffer.alloc(4);
  length.writeUInt32BE(data.length);
  // The check reads no CRC: left zero.
  return Buffer.concat([length, body, Buffer.alloc(4)]);
}

// A PNG of `width` x `height` in colour type `colorType`, with the extra
// chunks named in `chunks` ([type, data]).
function png(width, height, colorType, chunks = []) {
  const ihdr = Buffer.alloc(13);
  ihdr.writeUInt32BE(width, 0);
  ihdr.writeUInt32BE(height, 4);
  ihdr[8] = 8;
  ihdr[9] = colorType;
  return Buffer.concat([
    Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]),
    chunk('IHDR', ihdr),
    ...chunks.map(([type, data]) => chunk(type, data)),
    chunk('IDAT', zlib.deflateSync(Buffer.alloc(1))),
    chunk('IEND', Buffer.alloc(0)),
  ]);
}

test('the size and the transparency that the pages expect', (t) => {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'ui-images-'));
  t.after(() => fs.rmSync(dir, { recursive: true, force: true }));
  const palette = ['PLTE', Buffer.alloc(3)];
  const transparent = ['tRNS', Buffer.alloc(1)];
  // [name, bytes, the message (null: taken)]
  const CASES = [
    ['RGBA', png(48, 48, 6), null],
    ['grey and alpha', png(48, 48, 4), null],
    ['palette with tRNS', png(48, 48, 3, [palette, transparent]), null],
    ['RGB with tRNS', png(48, 48, 2, [['tRNS', Buffer.alloc(6)]]), null],
    ['RGB', png(48, 48, 2), /has no transparency/],
    ['palette', png(48, 48, 3, [palette]), /has no transparency/],
    ['too wide', png(49, 48, 6), /is 49x48, expected 48x48/],
    ['too low', png(48, 24, 6), /is 48x24, expected 48x48/],
    ['cut short', png(48, 48, 6).subarray(0, 30), /not a PNG file/],
    ['not a PNG', Buffer.concat([Buffer.from('GIF89a'), Buffer.alloc(40)]), /not a PNG file/],
  ];
  for (const [name, bytes, message] of CASES) {
    const file = path.join(dir, name + '.png');
    fs.writeFileSync(file, bytes);
    if (message === null) checkPng(file, 48, 48);
    else assert.throws(() => checkPng(file, 48, 48), (err) => err instanceof BuildError && message.test(err.message), name);
  }
});
