// build.js's command line (build/options.js): the values it takes, and the
// ones that stop the build before anything is built.
//
//   cd ui && node --test test/
'use strict';

const test = require('node:test');
const assert = require('node:assert');
const { BuildError } = require('../build/common');
const { parseArgs } = require('../build/options');

const DEFAULTS = { supportPhone: '03-3741234', dest: null, list: null };

test('the options it takes, in both forms', () => {
  // [arguments, what differs from the defaults]
  const CASES = [
    [[], {}],
    [['--support-phone=+972 (3) 555-1234'], { supportPhone: '+972 (3) 555-1234' }],
    [['--support-phone', '1-800-000'], { supportPhone: '1-800-000' }],
    [['--dest=out', '--list', 'files.txt'], { dest: 'out', list: 'files.txt' }],
    [['--dest', '--list=x'], { dest: '--list=x' }],
  ];
  for (const [args, differs] of CASES) {
    assert.deepStrictEqual(parseArgs(args), { ...DEFAULTS, ...differs }, args.join(' '));
  }
});

test('what stops the build', () => {
  // [arguments, the message]
  const CASES = [
    [['--support-phone=03;alert(1)'], /--support-phone: not a phone number: "03;alert\(1\)"/],
    [['--support-phone=<b>03</b>'], /--support-phone: not a phone number/],
    [['--support-phone='], /--support-phone: not a phone number: ""/],
    [['--support-phone=-03'], /--support-phone: not a phone number/],
    // The stores and their count come from the program at run time.
    [['--store-count=12'], /unknown argument: --store-count=12\nusage: /],
    [['--dest='], /--dest and --list need a value/],
    [['--list='], /--dest and --list need a value/],
    [['--list'], /--list needs a value\nusage: /],
    [['--out=dest'], /unknown argument: --out=dest\nusage: /],
    [['dest'], /unknown argument: dest/],
  ];
  for (const [args, message] of CASES) {
    assert.throws(() => parseArgs(args), (err) => err instanceof BuildError && message.test(err.message), args.join(' '));
  }
});
