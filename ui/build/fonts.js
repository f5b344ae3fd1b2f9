// The web fonts: @fontsource/assistant's WOFF2 subsets (Hebrew + Latin),
// decompressed and merged into one TrueType file per weight by
// scripts/fonts.py.
'use strict';

const childProcess = require('child_process');
const fs = require('fs');
const path = require('path');
const { UI, fail, readInput, toolCache, requireTool, run, npmPackageDir } = require('./common');

const PYTHON = '/usr/bin/python3';

const FACES = [
  { out: 'assistant-ligth.ttf', weight: 300, style: 'Light' },
  { out: 'assistant-bold.ttf', weight: 700, style: 'Bold' },
];

function requirePythonFontTools() {
  const python = requireTool(PYTHON, 'python3');
  if (!toolCache.has('fontTools')) {
    const r = childProcess.spawnSync(python, ['-c', 'import fontTools.merge, fontTools.ttLib'], {
      stdio: ['ignore', 'ignore', 'pipe'],
    });
    if (r.status !== 0) {
      fail(`${python} cannot import fontTools; install the Debian package "fonttools"` +
           ' (apt-get install fonttools)');
    }
    toolCache.set('fontTools', true);
  }
  return python;
}

// Internet Explorer 9 to 11 use a web font only if its OS/2 fsType allows
// installable embedding (0); otherwise they draw the fallback face. Reads the
// table directory and the OS/2 table only.
function checkInstallableFont(file) {
  const buf = readInput(file);
  const tables = buf.readUInt16BE(4);
  for (let i = 0; i < tables; i++) {
    const entry = 12 + 16 * i;
    if (buf.toString('latin1', entry, entry + 4) === 'OS/2') {
      const fsType = buf.readUInt16BE(buf.readUInt32BE(entry + 8) + 8);
      if (fsType !== 0) fail(`${file}: fsType is ${fsType}; Internet Explorer uses only installable (0) web fonts`);
      return;
    }
  }
  fail(`${file}: no OS/2 table`);
}

function buildFonts({ out, cache }) {
  const files = path.join(npmPackageDir('@fontsource/assistant'), 'files');
  const script = path.join(UI, 'scripts', 'fonts.py');
  for (const face of FACES) {
    const inputs = ['hebrew', 'latin'].map(
      (subset) => path.join(files, `assistant-${subset}-${face.weight}-normal.woff2`));
    const args = ['--weight', String(face.weight), '--style-name', face.style];
    const made = cache.file('font ' + face.out, {
      file: path.join('fonts', face.out),
      inputs: [script, ...inputs],
      command: args,
      produce(part) {
        const python = requirePythonFontTools();
        requireTool('woff2_decompress', 'woff2');
        const work = path.join(cache.dir, 'fonts', 'work.' + process.pid);
        run(python, [script, ...args, '--out', part, '--work', work, ...inputs]);
        fs.rmSync(work, { recursive: true, force: true });
      },
    });
    out.copy(made, 'fonts/' + face.out);
    checkInstallableFont(out.path('fonts/' + face.out));
  }
  // The licence travels inside the font files (name record 13); ui/fonts/OFL.txt
  // keeps the full text in the repository. dest/ holds only what the program serves.
}

module.exports = { buildFonts, checkInstallableFont };
