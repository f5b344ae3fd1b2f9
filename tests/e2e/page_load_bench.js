// Benchmark, not a test: time from navigation to the terms button being
// clickable in headless Chromium (median of N loads, each in a fresh browser
// profile so nothing is cached), and the bytes the window loads.
// Usage: ARDENTIX_PROGRAM=build/linux/ardentix node tests/e2e/page_load_bench.js [loads]
//        node tests/e2e/page_load_bench.js LOADS PROGRAM_A PROGRAM_B ...
// With several programs (say the builds before and after a change) each gets
// LOADS loads, taken in turns, so that both see the same machine.
'use strict';

const path = require('node:path');

// support/harness.js takes the program from ARDENTIX_PROGRAM when it loads:
// one copy of it per program.
function harnessFor(program) {
  const file = require.resolve('./support/harness');
  const saved = process.env.ARDENTIX_PROGRAM;
  delete require.cache[file];
  if (program !== undefined) process.env.ARDENTIX_PROGRAM = path.resolve(program);
  try {
    return require(file);
  } finally {
    if (saved === undefined) delete process.env.ARDENTIX_PROGRAM;
    else process.env.ARDENTIX_PROGRAM = saved;
  }
}

async function start(program) {
  const { Sandbox, Service, Program, openBrowser } = harnessFor(program);
  const box = new Sandbox();
  const service = await Service.start();
  const running = await Program.start(box.env(service.host));
  return {
    name: program || process.env.ARDENTIX_PROGRAM || 'build/linux/ardentix',
    openBrowser,
    url: running.url,
    times: [],
    bytes: 0,
    files: 0,
    stop() {
      running.stop();
      service.stop();
      box.remove();
    },
  };
}

async function load(target) {
  const browser = await target.openBrowser();
  const sizes = [];
  browser.page.on('response', async (r) => {
    try {
      sizes.push((await r.body()).length);
    } catch {
      // a response without a body (none here)
    }
  });
  const t0 = process.hrtime.bigint();
  await browser.page.goto(target.url);
  await browser.page.locator('#terms button').click({ trial: true });
  target.times.push(Number(process.hrtime.bigint() - t0) / 1e6);
  await browser.page.waitForLoadState('networkidle');
  target.bytes = sizes.reduce((a, b) => a + b, 0);
  target.files = sizes.length;
  await browser.close();
}

async function main() {
  const loads = Number(process.argv[2] || 20);
  const programs = process.argv.slice(3);
  const targets = [];
  try {
    for (const p of programs.length ? programs : [undefined]) targets.push(await start(p));
    for (let i = 0; i < loads; i++) {
      // Each round in the other order, so neither program always goes first.
      const round = i % 2 ? [...targets].reverse() : targets;
      for (const target of round) await load(target);
    }
  } finally {
    for (const target of targets) target.stop();
  }
  for (const target of targets) {
    const times = [...target.times].sort((a, b) => a - b);
    const median = times[Math.floor((times.length - 1) / 2)];
    if (targets.length > 1) console.log(target.name + ':');
    console.log(`navigation to a clickable terms button: median ${median.toFixed(0)} ms over ${loads} loads ` +
      `(min ${times[0].toFixed(0)}, max ${times[times.length - 1].toFixed(0)})`);
    console.log(`the window loads ${target.files} files, ${target.bytes} bytes`);
  }
}

main().catch((e) => {
  console.error(e);
  process.exit(1);
});
