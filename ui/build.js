#!/usr/bin/env node
// Builds the installer's web front-end into ui/dest/.
//
//   node ui/build.js [--support-phone=NUMBER] [--dest=DIR] [--list=FILE]
//
// Runs from any working directory. The steps live in build/, one file each:
// options (the command line), check (reading and checking our sources),
// pack (the pages and scripts), theme (Angular Material's style sheets),
// fonts, images, and the bookkeeping they share: output (the output folder,
// whose files are written only when their bytes change and which ends holding
// exactly the files this run made) and cache (ui/.cache/, where the slow
// steps keep their results with a stamp of their inputs). --list writes the
// names of the files made, one per line, relative to the output folder: the
// set that cmake/pack_assets.py packs into the program.
'use strict';

const path = require('path');
const { UI, CACHE, BuildError } = require('./build/common');
const { parseArgs } = require('./build/options');
const { Output } = require('./build/output');
const { Cache } = require('./build/cache');
const { checkEngines } = require('./build/check');
const { buildPages, buildWizard, buildLegacy, buildCurlBundle } = require('./build/pack');
const { buildFonts } = require('./build/fonts');
const { buildBrowserIcons, buildLogo } = require('./build/images');

async function main() {
  const started = process.hrtime.bigint();
  const config = parseArgs(process.argv.slice(2));
  const build = {
    config,
    out: new Output(config.dest ? path.resolve(config.dest) : path.join(UI, 'dest'), path.join(CACHE, 'tmp')),
    cache: new Cache(CACHE),
  };

  await checkEngines(build.cache, path.join(UI, 'src'));
  buildPages(build);
  await buildWizard(build);
  buildLegacy(build);
  buildFonts(build);
  buildBrowserIcons(build);
  buildLogo(build);
  buildCurlBundle(build);
  const { out, cache } = build;
  const names = out.removeUnmade();
  if (config.list) out.writeList(path.resolve(config.list), names);

  const ms = Number(process.hrtime.bigint() - started) / 1e6;
  for (const f of out.written) console.log('wrote ' + f);
  for (const f of out.removed) console.log('removed ' + f);
  const skipped = cache.skipped.length ? `; cached: ${cache.skipped.join(', ')}` : '';
  const removed = out.removed.length ? `, ${out.removed.length} removed` : '';
  console.log(`ui build: ${out.written.length} written, ${out.unchanged} unchanged${removed}` +
              `${skipped} (${ms.toFixed(0)} ms)`);
}

main().catch((err) => {
  if (err instanceof BuildError) {
    console.error('ui build failed: ' + err.message);
    process.exit(1);
  }
  console.error(err);
  process.exit(1);
});
