// Makes callerid-inspect.html, one file: the page's template with the
// WebAssembly module (emscripten's JavaScript, the module inside it) and the
// page's script put in, and a Content-Security-Policy that lets those two
// scripts run and nothing else: no other script, no event handler in markup,
// nothing fetched from anywhere.
//
//   node assemble.mjs TEMPLATE MODULE_JS OUT VERSION SCRIPT_JS...

import {createHash} from 'node:crypto';
import {readFileSync, writeFileSync} from 'node:fs';

const [template, moduleJs, out, version, ...scripts] = process.argv.slice(2);
const read = path => readFileSync(path, 'utf8');
const module = read(moduleJs);
const script = scripts.map(read).join('\n');
for (const [name, text] of [['module', module], ['script', script]])
  if (text.includes('</script')) throw new Error(`the ${name} holds "</script"`);

const hash = text => `'sha256-${createHash('sha256').update(text, 'utf8').digest('base64')}'`;
const policy = [
  "default-src 'none'",
  // The module compiles its WebAssembly from bytes it holds.
  `script-src ${hash(module)} ${hash(script)} 'wasm-unsafe-eval'`,
  "style-src 'unsafe-inline'",  // the report's style, and its timeline's bars
  'img-src data:',              // the pictures
  // The module reads the WebAssembly it holds as a data: URL (fetch first).
  'connect-src data:',
  'media-src blob:',            // the WAVs, made in memory
  "base-uri 'none'",
  "form-action 'none'",
].join('; ');

const page = read(template)
                 .replace('@CSP@', () => policy)
                 .replace('@VERSION@', () => version)
                 .replace('@MODULE@', () => module)
                 .replace('@SCRIPT@', () => script);
writeFileSync(out, page);
