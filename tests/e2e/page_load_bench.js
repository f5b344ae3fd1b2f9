// Benchmark, not a test: time from navigation to the terms button being
// clickable in headless Chromium (median of N loads, each in a fresh browser
// profile so nothing is cached), and the bytes the window loads.
// Usage: ARDENTIX_PROGRAM=build/linux/ardentix node tests/e2e/page_load_bench.js [--in-page] [loads]
//        node tests/e2e/page_load_bench.js [--in-page] LOADS PROGRAM_A PROGRAM_B ...
// With several programs (say the builds before and after a change) each gets
// LOADS loads, taken in turns, so that both see the same machine.
// --in-page also gives, by the page's own clock, when the terms button
// entered the document: the page's share without Playwright's (its script,
// the stability check and the trial click take about the same time after
// any page). It watches the document for changes, which costs a little.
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
    inPage: [],
    bytes: 0,
    files: 0,
    stop() {
      running.stop();
      service.stop();
      box.remove();
    },
  };
}

async function load(target, inPage) {
  const browser = await target.openBrowser();
  if (inPage) {
    await browser.page.addInitScript(() => {
      const observer = new MutationObserver(() => {
        if (document.querySelector('#terms button')) {
          window.__termsButtonAt = performance.now();
          observer.disconnect();
        }
      });
      observer.observe(document, { childList: true, subtree: true });
    });
  }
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
  if (inPage) target.inPage.push(await browser.page.evaluate(() => window.__termsButtonAt));
  await browser.page.waitForLoadState('networkidle');
  target.bytes = sizes.reduce((a, b) => a + b, 0);
  target.files = sizes.length;
  await browser.close();
}

function median(values) {
  const sorted = [...values].sort((a, b) => a - b);
  return sorted[Math.floor((sorted.length - 1) / 2)];
}

async function main() {
  const args = process.argv.slice(2);
  const inPage = args[0] === '--in-page';
  if (inPage) args.shift();
  const loads = Number(args[0] || 20);
  const programs = args.slice(1);
  const targets = [];
  try {
    for (const p of programs.length ? programs : [undefined]) targets.push(await start(p));
    for (let i = 0; i < loads; i++) {
      // Each round in the other order, so neither program always goes first.
      const round = i % 2 ? [...targets].reverse() : targets;
      for (const target of round) await load(target, inPage);
    }
  } finally {
    for (const target of targets) target.stop();
  }
  for (const target of targets) {
    const times = [...target.times].sort((a, b) => a - b);
    if (targets.length > 1) console.log(target.name + ':');
    console.log(`navigation to a clickable terms button: median ${median(times).toFixed(0)} ms over ${loads} loads ` +
      `(min ${times[0].toFixed(0)}, max ${times[times.length - 1].toFixed(0)})`);
    if (inPage) console.log(`terms button in the document: median ${median(target.inPage).toFixed(0)} ms (the page's clock)`);
    console.log(`the window loads ${target.files} files, ${target.bytes} bytes`);
  }
}

main().catch((e) => {
  console.error(e);
  process.exit(1);
});
