// Benchmark, not a test: time from navigation to the terms button being
// clickable in headless Chromium (median of N loads, each in a fresh browser
// profile so nothing is cached), and the bytes the window loads.
// Usage: ARDENTIX_PROGRAM=build/linux/ardentix node tests/e2e/page_load_bench.js [loads]
'use strict';

const { Sandbox, Service, Program, openBrowser } = require('./support/harness');

async function main() {
  const loads = Number(process.argv[2] || 20);
  const box = new Sandbox();
  const service = await Service.start();
  const program = await Program.start(box.env(service.host));
  const times = [];
  let bytes = 0;
  let files = 0;
  try {
    for (let i = 0; i < loads; i++) {
      const browser = await openBrowser();
      const sizes = [];
      browser.page.on('response', async (r) => {
        try {
          sizes.push((await r.body()).length);
        } catch {
          // a response without a body (none here)
        }
      });
      const t0 = process.hrtime.bigint();
      await browser.page.goto(program.url);
      await browser.page.locator('#terms button').click({ trial: true });
      times.push(Number(process.hrtime.bigint() - t0) / 1e6);
      await browser.page.waitForLoadState('networkidle');
      bytes = sizes.reduce((a, b) => a + b, 0);
      files = sizes.length;
      await browser.close();
    }
  } finally {
    program.stop();
    service.stop();
    box.remove();
  }
  times.sort((a, b) => a - b);
  const median = times[Math.floor((times.length - 1) / 2)];
  console.log(`navigation to a clickable terms button: median ${median.toFixed(0)} ms over ${loads} loads ` +
    `(min ${times[0].toFixed(0)}, max ${times[times.length - 1].toFixed(0)})`);
  console.log(`the window loads ${files} files, ${bytes} bytes`);
}

main().catch((e) => {
  console.error(e);
  process.exit(1);
});
