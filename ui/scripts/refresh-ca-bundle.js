#!/usr/bin/env node
// Remakes ui/src/curl-cacert.crt, the public CA bundle the program carries,
// from the Mozilla roots of Debian's ca-certificates package, in the layout
// of curl's cacert.pem. The build copies the committed file and never reads
// the build machine's store, so the bundle is the same bytes wherever the
// program is built; a refresh is a reviewed commit of this script's output.
//
//   node ui/scripts/refresh-ca-bundle.js      (apt-get install ca-certificates)
'use strict';

const childProcess = require('child_process');
const crypto = require('crypto');
const fs = require('fs');
const path = require('path');

const MOZILLA_CERTS = '/usr/share/ca-certificates/mozilla';
const OUT = path.join(__dirname, '..', 'src', 'curl-cacert.crt');
const PEM_BLOCK = /-----BEGIN CERTIFICATE-----\n[A-Za-z0-9+/=\n]+?-----END CERTIFICATE-----/g;

function fail(message) {
  console.error('refresh-ca-bundle: ' + message);
  process.exit(1);
}

// Date of the Mozilla root data: taken from the ca-certificates package
// version (YYYYMMDD...), or else from the newest certificate file.
function certificateDataDate(files) {
  const r = childProcess.spawnSync('dpkg-query', ['-W', '-f=${Version}', 'ca-certificates'], {
    encoding: 'utf8',
    stdio: ['ignore', 'pipe', 'ignore'],
  });
  const m = r.status === 0 && /^(\d{4})(\d{2})(\d{2})/.exec(r.stdout.trim());
  if (m) {
    return {
      date: new Date(Date.UTC(Number(m[1]), Number(m[2]) - 1, Number(m[3]))),
      source: `Debian package ca-certificates ${r.stdout.trim()}`,
    };
  }
  let newest = 0;
  for (const f of files) newest = Math.max(newest, Math.floor(fs.statSync(f).mtimeMs / 1000) * 1000);
  return { date: new Date(newest), source: MOZILLA_CERTS };
}

// "Sat Mar 11 00:00:00 2023 GMT", the way cacert.pem headers write dates.
function formatHeaderDate(d) {
  const days = ['Sun', 'Mon', 'Tue', 'Wed', 'Thu', 'Fri', 'Sat'];
  const months = ['Jan', 'Feb', 'Mar', 'Apr', 'May', 'Jun', 'Jul', 'Aug', 'Sep', 'Oct', 'Nov', 'Dec'];
  const p = (n) => String(n).padStart(2, '0');
  return `${days[d.getUTCDay()]} ${months[d.getUTCMonth()]} ${p(d.getUTCDate())} ` +
    `${p(d.getUTCHours())}:${p(d.getUTCMinutes())}:${p(d.getUTCSeconds())} ${d.getUTCFullYear()} GMT`;
}

function compareNames(a, b) {
  const la = a.toLowerCase();
  const lb = b.toLowerCase();
  if (la !== lb) return la < lb ? -1 : 1;
  return a < b ? -1 : a > b ? 1 : 0;
}

function main() {
  if (!fs.existsSync(MOZILLA_CERTS)) {
    fail(`${MOZILLA_CERTS} not found; install the Debian package "ca-certificates"`);
  }
  const files = fs.readdirSync(MOZILLA_CERTS)
    .filter((f) => f.endsWith('.crt'))
    .map((f) => path.join(MOZILLA_CERTS, f));
  if (files.length === 0) fail(`${MOZILLA_CERTS} holds no .crt files`);

  const entries = files.map((file) => {
    const text = fs.readFileSync(file, 'utf8').replace(/\r\n?/g, '\n');
    const blocks = text.match(PEM_BLOCK) || [];
    if (blocks.length !== 1) fail(`${file}: expected one PEM certificate, found ${blocks.length}`);
    try {
      new crypto.X509Certificate(blocks[0]);
    } catch (err) {
      fail(`${file}: not a valid certificate: ${err.message}`);
    }
    const name = path.basename(file, '.crt').replace(/_/g, ' ');
    return { name, pem: blocks[0] };
  });
  entries.sort((a, b) => compareNames(a.name, b.name));

  const { date, source } = certificateDataDate(files);
  const header = [
    '##',
    '## Bundle of CA Root Certificates',
    '##',
    `## Certificate data from Mozilla as of: ${formatHeaderDate(date)}`,
    '##',
    '## This is a bundle of X.509 certificates of public Certificate Authorities',
    '## (CA), in PEM format, one after the other, each under its name.',
    `## Made by the Kestrune installer build from ${source}`,
    `## (${MOZILLA_CERTS}, ${entries.length} certificates).`,
    '##',
  ];
  const body = entries.map((e) => `\n${e.name}\n${'='.repeat(e.name.length)}\n${e.pem}\n`);
  const out = header.join('\n') + '\n\n' + body.join('');
  fs.writeFileSync(OUT, out);
  console.log(`wrote ${path.relative(process.cwd(), OUT)}: ${entries.length} certificates, ${source}`);
}

main();
