// The command line of build.js.
'use strict';

const { fail } = require('./common');

const DEFAULT_SUPPORT_PHONE = '03-3741234';

function usage() {
  return 'usage: node build.js [--support-phone=NUMBER] [--dest=DIR] [--list=FILE]';
}

// Returns { supportPhone, dest, list (null when not
// given) }; stops the build at an argument it does not know or a value it
// cannot take.
function parseArgs(argv) {
  const config = { supportPhone: DEFAULT_SUPPORT_PHONE, dest: null, list: null };
  const options = { '--support-phone': 'supportPhone', '--dest': 'dest', '--list': 'list' };
  for (let i = 0; i < argv.length; i++) {
    const arg = argv[i];
    const eq = arg.indexOf('=');
    const name = eq < 0 ? arg : arg.slice(0, eq);
    if (arg === '-h' || arg === '--help') {
      console.log(usage());
      process.exit(0);
    } else if (Object.hasOwn(options, name)) {
      if (eq < 0 && i + 1 >= argv.length) fail(name + ' needs a value\n' + usage());
      config[options[name]] = eq < 0 ? argv[++i] : arg.slice(eq + 1);
    } else {
      fail('unknown argument: ' + arg + '\n' + usage());
    }
  }
  if (config.dest === '' || config.list === '') fail('--dest and --list need a value\n' + usage());
  if (!/^\+?[0-9][0-9 ()-]*$/.test(config.supportPhone)) {
    fail('--support-phone: not a phone number: ' + JSON.stringify(config.supportPhone));
  }
  return config;
}

module.exports = { parseArgs };
