// One analysis, two front ends: for the same four files, the WebAssembly
// module that the page runs gives what callerid-inspect gives: the same exit
// status, the same JSON (numbers equal to within a part in 10^9, as the two
// builds' maths libraries may differ in a last bit), or the same one-line
// reason when the files are not a recording.
//
//   node same_answer.mjs MODULE_JS PROGRAM CIDGEN SCRATCH_DIR CORPUS_DIR...
//
// The cases: recordings made by cidgen as the recorder saves them (the
// round trip's cases), and the fuzz seeds of the inspector's reader and
// of its analysis (those that are four channels interleaved), cut into
// four files.

import {mkdirSync, readdirSync, readFileSync, rmSync} from 'node:fs';
import {createRequire} from 'node:module';
import path from 'node:path';

import {difference, programAnswer, recordingCases, signalFiles} from './cases.mjs';

const [moduleJs, program, cidgen, scratch, ...corpora] =
    process.argv.slice(2).map(p => path.resolve(p));
const createInspector = createRequire(import.meta.url)(path.resolve(moduleJs));
const inspector = await createInspector();

const kJson = 0, kError = 3;

function pageAnswer(files) {
  const encoder = new TextEncoder();
  inspector._cid_reset();
  for (const f of files) {
    const name = encoder.encode(f.name);
    const namePtr = inspector._malloc(name.length + 1);
    const bytesPtr = inspector._malloc(f.bytes.length + 1);
    inspector.HEAPU8.set(name, namePtr);
    inspector.HEAPU8.set(f.bytes, bytesPtr);
    inspector._cid_add_file(namePtr, name.length, bytesPtr, f.bytes.length);
    inspector._free(namePtr);
    inspector._free(bytesPtr);
  }
  const status = inspector._cid_analyse(0);
  const text = which => new TextDecoder().decode(inspector.HEAPU8.subarray(
      inspector._cid_output(which), inspector._cid_output(which) + inspector._cid_output_size(which)));
  return {status, json: text(kJson), error: text(kError)};
}

// The reader's seeds: three bytes that cut the rest into four files.
function readerSeed(name, bytes) {
  const rest = bytes.subarray(3);
  const cuts = [0, 0, 0, 0, rest.length];
  for (let i = 0; i < 3; ++i) cuts[i + 1] = Math.floor(rest.length * bytes[i] / 255);
  for (let i = 1; i < 4; ++i) cuts[i] = Math.max(cuts[i], cuts[i - 1]);
  return {name, files: signalFiles([0, 1, 2, 3].map(c => rest.slice(cuts[c], cuts[c + 1])))};
}

// The analysis' seeds in raw mode with no header: the rest is four
// channels interleaved, a byte a sample.
function analysisSeed(name, bytes) {
  const flags = bytes[0];
  if ((flags & 3) === 1 || (flags & 3) === 2 || (flags & (0x04 | 0x10))) return null;
  const rest = bytes.subarray(1), n = Math.floor(rest.length / 4);
  if (n === 0) return null;
  return {name, files: signalFiles([0, 1, 2, 3].map(
                    c => Uint8Array.from({length: n}, (_, i) => rest[4 * i + c])))};
}

const cases = recordingCases(cidgen, scratch);
for (const corpus of corpora) {
  const kind = path.basename(corpus);
  for (const seed of readdirSync(corpus).sort()) {
    const bytes = new Uint8Array(readFileSync(path.join(corpus, seed)));
    const c = kind === 'inspect_reader_fuzz' ? readerSeed(`${kind}/${seed}`, bytes)
                                             : analysisSeed(`${kind}/${seed}`, bytes);
    if (c) cases.push(c);
  }
}

let failed = 0, exact = 0;
for (const c of cases) {
  const dir = path.join(scratch, 'run');
  rmSync(dir, {recursive: true, force: true});
  mkdirSync(dir, {recursive: true});
  const want = programAnswer(program, dir, c.files), got = pageAnswer(c.files);
  let why = null;
  if (got.status !== want.status) why = `exit status ${got.status} against ${want.status}`;
  else if (got.error !== want.error) why = `error "${got.error}" against "${want.error}"`;
  else if (want.status !== 2) why = difference(JSON.parse(got.json), JSON.parse(want.json), 'json');
  if (!why && got.json === want.json) ++exact;
  console.log(`${why ? 'DIFFERS' : 'same   '} ${c.name} (status ${want.status})${why ? ': ' + why : ''}`);
  if (why) ++failed;
}
console.log(`${cases.length - failed} of ${cases.length} cases give the same answer ` +
            `(${exact} of them the same JSON to the byte)`);
process.exit(failed ? 1 : 0);
