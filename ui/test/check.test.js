// Reading and checking our sources (build/check.js): the ES5 check names the
// file, line and column of the first offence, inline scripts included; a
// script that no list names stops the build; the CA bundle must hold what its
// header says.
//
//   cd ui && node --test test/
'use strict';

const test = require('node:test');
const assert = require('node:assert');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { BuildError } = require('../build/common');
const { checkEs5, checkInlineScripts, checkAllListed, readCurlBundle } = require('../build/check');

function scratch(t) {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'ui-check-'));
  t.after(() => fs.rmSync(dir, { recursive: true, force: true }));
  return dir;
}

// Throws unless `run` stops the build with a message that `message` matches.
function stops(run, message) {
  assert.throws(run, (err) => {
    assert.ok(err instanceof BuildError, err.stack);
    assert.match(err.message, message);
    return true;
  });
}

test('ES5 only, with the place of the first offence', () => {
  checkEs5('var a = [1, 2];\nfunction f() { return a; }', 'ok.js');
  // [code, line where it starts in its file, where the offence is]
  const CASES = [
    ['var a = 1;\nlet b = 2;', 1, /^x\.js:2:5: not ES5 \(Internet Explorer 9 to 11 must run it\): /],
    ['var f = () => 1;', 1, /^x\.js:1:10: not ES5/],
    ['var a = 1;\nvar s = `t`;', 7, /^x\.js:8:9: not ES5/],
    ['class A {}', 3, /^x\.js:3:1: not ES5/],
  ];
  for (const [code, firstLine, message] of CASES) stops(() => checkEs5(code, 'x.js', firstLine), message);
});

test('an inline script is checked at its line in the page', (t) => {
  const page = path.join(scratch(t), 'page.html');
  const html = (script) => '<!DOCTYPE html>\n<html>\n<head>\n<script src="a.js"></script>\n' +
    `<script type="text/javascript">\n  var ok = 1;\n${script}\n</script>\n</head>\n</html>\n`;
  fs.writeFileSync(page, html('  var fine = function () {};'));
  checkInlineScripts(page);
  fs.writeFileSync(page, html('  const late = 1;'));
  stops(() => checkInlineScripts(page), /page\.html:7:3: not ES5/);
  fs.writeFileSync(page, html('  var one = 1;') + '<SCRIPT>\nvar f = () => 1;\n</SCRIPT>\n');
  stops(() => checkInlineScripts(page), /page\.html:12:10: not ES5/);
});

test('a script that no list names stops the build', (t) => {
  const dir = scratch(t);
  for (const f of ['module.js', 'service.js', 'notes.txt']) fs.writeFileSync(path.join(dir, f), '');
  checkAllListed(dir, ['module.js', 'service.js'], 'WIZARD_SCRIPTS');
  fs.writeFileSync(path.join(dir, 'extra.js'), '');
  stops(() => checkAllListed(dir, ['module.js', 'service.js'], 'WIZARD_SCRIPTS'), /extra\.js: not listed in WIZARD_SCRIPTS/);
});

test('the CA bundle holds the certificates its header counts', async (t) => {
  const dir = scratch(t);
  const real = fs.readFileSync(path.join(__dirname, '..', 'src', 'curl-cacert.crt'), 'utf8');
  const pems = real.match(/-----BEGIN CERTIFICATE-----\n[\s\S]+?-----END CERTIFICATE-----/g).slice(0, 2);
  const bundle = (count, blocks) => `##\n## Bundle\n## (/usr/share/ca-certificates/mozilla, ${count} certificates).\n##\n\n` +
    blocks.map((pem, i) => `Root ${i}\n======\n${pem}\n`).join('\n');
  const damaged = pems[1].replace(/\n(.{10})/, '\nAAAAAAAAAA');
  // [name, text, the message (null: taken)]
  const CASES = [
    ['whole', bundle(2, pems), null],
    ['one more than it says', bundle(1, pems), /2 certificates, its header says 1/],
    ['one less', bundle(3, pems), /2 certificates, its header says 3/],
    ['no count', bundle(2, pems).replace(/, 2 certificates/, ''), /no certificate count in its header/],
    ['carriage returns', bundle(2, pems).replace(/\n/g, '\r\n'), /carriage returns/],
    ['a damaged block', bundle(2, [pems[0], damaged]), /a block is not a valid certificate/],
  ];
  for (const [name, text, message] of CASES) {
    await t.test(name, () => {
      const file = path.join(dir, name + '.crt');
      fs.writeFileSync(file, text);
      if (message) stops(() => readCurlBundle(file), message);
      else assert.strictEqual(readCurlBundle(file), text);
    });
  }
});
