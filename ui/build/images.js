// The pictures: the browsers' icons from the @browser-logos/* packages and
// the logo rendered from src/kestrune_logo.svg.
'use strict';

const fs = require('fs');
const path = require('path');
const { SRC, fail, readInput, requireTool, run, npmPackageDir } = require('./common');

const CONVERT = '/usr/bin/convert';

const LOGO_WIDTH = 2063;
const LOGO_HEIGHT = 491;
const ICON_SIZE = 48;

const ICONS = [
  { out: 'chrome.png', pkg: '@browser-logos/chrome', base: 'chrome' },
  { out: 'firefox.png', pkg: '@browser-logos/firefox', base: 'firefox' },
  { out: 'internet-explorer.png', pkg: '@browser-logos/internet-explorer_9-11', base: 'internet-explorer_9-11' },
  { out: 'microsoft-edge.png', pkg: '@browser-logos/edge', base: 'edge' },
];

// Reads the IHDR chunk only.
function pngInfo(file) {
  const buf = readInput(file);
  const signature = Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]);
  if (buf.length < 33 || !buf.subarray(0, 8).equals(signature) ||
      buf.toString('latin1', 12, 16) !== 'IHDR') {
    fail(`${file}: not a PNG file`);
  }
  const colorType = buf[25];
  // Colour types 4 and 6 carry alpha; palette/grey/RGB images may add tRNS.
  const hasAlpha = colorType === 4 || colorType === 6 || buf.includes(Buffer.from('tRNS'));
  return { width: buf.readUInt32BE(16), height: buf.readUInt32BE(20), hasAlpha };
}

function checkPng(file, width, height) {
  const info = pngInfo(file);
  if (info.width !== width || info.height !== height) {
    fail(`${file}: is ${info.width}x${info.height}, expected ${width}x${height}`);
  }
  if (!info.hasAlpha) fail(`${file}: has no transparency`);
}

function buildBrowserIcons({ out, cache }) {
  for (const icon of ICONS) {
    const dir = npmPackageDir(icon.pkg);
    const name = 'img/' + icon.out;
    const sized = path.join(dir, `${icon.base}_${ICON_SIZE}x${ICON_SIZE}.png`);
    if (fs.existsSync(sized)) {
      out.copy(sized, name);
    } else {
      // No ready-made 48x48 file: scale the large PNG down, with no
      // timestamps or other varying chunks in the output.
      const big = path.join(dir, `${icon.base}.png`);
      const args = ['-background', 'none', '-resize', `${ICON_SIZE}x${ICON_SIZE}`,
        '-gravity', 'center', '-extent', `${ICON_SIZE}x${ICON_SIZE}`, '-strip',
        '-define', 'png:exclude-chunks=date,time', '-define', 'png:color-type=6'];
      const made = cache.file('icon ' + icon.out, {
        file: path.join('img', icon.out),
        inputs: [big],
        command: args,
        produce(part) {
          run(requireTool(CONVERT, 'imagemagick'), [big, ...args, 'PNG32:' + part]);
        },
      });
      out.copy(made, name);
    }
    checkPng(out.path(name), ICON_SIZE, ICON_SIZE);
  }
}

// Rendered by rsvg-convert, then recompressed without loss by zopflipng
// (same pixels, about a sixth smaller; the same input gives the same bytes).
function buildLogo({ out, cache }) {
  const svg = path.join(SRC, 'kestrune_logo.svg');
  const args = ['-w', String(LOGO_WIDTH), '-h', String(LOGO_HEIGHT), '-f', 'png'];
  const zopfliArgs = ['-y'];
  const made = cache.file('logo', {
    file: path.join('img', 'kestrune_logo.png'),
    inputs: [svg],
    command: [args, ['zopflipng', ...zopfliArgs]],
    produce(part) {
      const zopflipng = requireTool('zopflipng', 'zopfli');
      const rendered = part + '.rendered';
      run(requireTool('rsvg-convert', 'librsvg2-bin'), [...args, '-o', rendered, svg]);
      run(zopflipng, [...zopfliArgs, rendered, part], { quiet: true });
      fs.unlinkSync(rendered);
    },
  });
  out.copy(made, 'img/kestrune_logo.png');
  checkPng(out.path('img/kestrune_logo.png'), LOGO_WIDTH, LOGO_HEIGHT);
}

module.exports = { buildBrowserIcons, buildLogo, pngInfo, checkPng };
