// How long the page takes over a full recording in headless Chromium, beside
// the native program on the same four files: a measurement, not a test.
// The recording: a minute at 7200 samples a second (60.6 s), a call on
// channel 1 with a line reversal, three rings and a V.23 burst between the
// first two, as the recorder saves it. The page's figures: the analysis as
// the page times it (the report, the pictures and the WAVs made), and the
// wall time from the files given to the report shown (polled every 50 ms).
// The program's: its whole run writing the same (the page, the pictures and
// the WAVs), wall clock. Each the median of RUNS.
//
//   node bench/page_speed.mjs PAGE PROGRAM CIDGEN CHROMIUM [RUNS]

import {execFileSync} from 'node:child_process';
import {mkdtempSync, rmSync, statSync} from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import {pathToFileURL} from 'node:url';

import {Browser} from '../tests/inspect/page/devtools.mjs';

const [pagePath, program, cidgen, chromium, runsText] =
    process.argv.slice(2).map(p => (p.includes('/') ? path.resolve(p) : p));
const runs = Number(runsText || 5);
const scratch = mkdtempSync(path.join(os.tmpdir(), 'callerid-page-speed-'));
const median = values => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];

const recording = path.join(scratch, 'rec');
execFileSync(cidgen, ['--seconds', String(436149 / 7200), '--step', '1:38.705',
                      '--ring', '1:39:1.5', '--ring', '1:43.5:1.5', '--ring', '1:48:1.5',
                      '--channel', '1', '--at', '41.3', '--saved', recording]);
const files = [0, 1, 2, 3].map(c => path.join(recording, `sinyal${c}.dat`));

const native = [];
for (let i = 0; i < runs; ++i) {
  const started = process.hrtime.bigint();
  try {
    execFileSync(program, ['--out', path.join(scratch, 'out'), recording], {stdio: 'ignore'});
  } catch (e) {
    if (e.status !== 0 && e.status !== 1) throw e;
  }
  native.push(Number(process.hrtime.bigint() - started) / 1e9);
}

const browser = await Browser.launch(chromium);
const inPage = [], shown = [];
try {
  for (let i = 0; i < runs; ++i) {
    const page = await browser.newPage();
    await page.send('Page.navigate', {url: pathToFileURL(path.resolve(pagePath)).href});
    await page.waitFor("document.body && document.body.dataset.state === 'ready'", 60);
    const {root} = await page.send('DOM.getDocument');
    const {nodeId} = await page.send('DOM.querySelector', {nodeId: root.nodeId, selector: '#files'});
    const started = process.hrtime.bigint();
    await page.send('DOM.setFileInputFiles', {nodeId, files});
    await page.waitFor("['done', 'error'].includes(document.body.dataset.state)", 300);
    shown.push(Number(process.hrtime.bigint() - started) / 1e9);
    if (await page.evaluate('document.body.dataset.state') !== 'done')
      throw new Error(await page.evaluate("document.getElementById('status').textContent"));
    inPage.push(Number(await page.evaluate('document.body.dataset.seconds')));
    await page.send('Page.close');
  }
} finally {
  await browser.close();
  rmSync(scratch, {recursive: true, force: true});
}

const n = median(native), p = median(inPage);
console.log(`recording: 4 x 436149 samples (60.6 s at 7200)`);
console.log(`native callerid-inspect: ${n.toFixed(3)} s (median of ${runs})`);
console.log(`page in headless Chromium: ${p.toFixed(3)} s the analysis, ` +
            `${median(shown).toFixed(3)} s from the files given to the report shown ` +
            `(medians of ${runs})`);
console.log(`page / native: ${(p / n).toFixed(2)}`);
console.log(`page size: ${statSync(pagePath).size} bytes`);
