// callerid-inspect.html in headless Chromium, opened from its file://
// address with the network off, given files as a person gives them (the
// file picker, DOM.setFileInputFiles): it must show the program's verdict
// and number, offer the program's JSON, say the program's reason for files
// that are not a recording, read a zip, and fetch nothing.
//
//   node page_in_browser.mjs PAGE PROGRAM CIDGEN CHROMIUM SCRATCH

import {deflateRawSync} from 'node:zlib';
import {existsSync, mkdirSync, readFileSync, rmSync, writeFileSync} from 'node:fs';
import path from 'node:path';
import {pathToFileURL} from 'node:url';

import {difference, programAnswer, recordingCases, signalFiles} from './cases.mjs';
import {Browser, delay} from './devtools.mjs';

const [pagePath, program, cidgen, chromium, scratch] =
    process.argv.slice(2).map(p => (p.includes('/') ? path.resolve(p) : p));

// A zip of the files, deflated, as an archiver makes one.
function zip(files) {
  const crcTable = Array.from({length: 256}, (_, n) => {
    let c = n;
    for (let k = 0; k < 8; ++k) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
    return c >>> 0;
  });
  const crc32 = bytes => {
    let c = 0xffffffff;
    for (const b of bytes) c = crcTable[(c ^ b) & 0xff] ^ (c >>> 8);
    return (c ^ 0xffffffff) >>> 0;
  };
  const locals = [], directory = [];
  let offset = 0;
  for (const f of files) {
    const name = Buffer.from(f.name), data = deflateRawSync(f.bytes);
    const header = Buffer.alloc(30);
    header.writeUInt32LE(0x04034b50, 0);
    header.writeUInt16LE(20, 4);
    header.writeUInt16LE(8, 8);
    header.writeUInt32LE(crc32(f.bytes), 14);
    header.writeUInt32LE(data.length, 18);
    header.writeUInt32LE(f.bytes.length, 22);
    header.writeUInt16LE(name.length, 26);
    const entry = Buffer.alloc(46);
    entry.writeUInt32LE(0x02014b50, 0);
    entry.writeUInt16LE(20, 4);
    entry.writeUInt16LE(20, 6);
    entry.writeUInt16LE(8, 10);
    entry.writeUInt32LE(crc32(f.bytes), 16);
    entry.writeUInt32LE(data.length, 20);
    entry.writeUInt32LE(f.bytes.length, 24);
    entry.writeUInt16LE(name.length, 28);
    entry.writeUInt32LE(offset, 42);
    locals.push(header, name, data);
    directory.push(entry, name);
    offset += header.length + name.length + data.length;
  }
  const size = directory.reduce((n, b) => n + b.length, 0);
  const end = Buffer.alloc(22);
  end.writeUInt32LE(0x06054b50, 0);
  end.writeUInt16LE(files.length, 8);
  end.writeUInt16LE(files.length, 10);
  end.writeUInt32LE(size, 12);
  end.writeUInt32LE(offset, 16);
  return Buffer.concat([...locals, ...directory, end]);
}

async function waitForFile(file, seconds) {
  for (const until = Date.now() + seconds * 1000; Date.now() < until; await delay(100))
    if (existsSync(file)) return readFileSync(file, 'utf8');
  return '';
}

// The page's answer: what it shows, and the JSON it offers as a person
// gets it, by clicking its link (the download lands in downloads/).
async function pageAnswer(browser, paths, downloads) {
  const page = await browser.newPage();
  await page.send('Network.enable');
  await page.send('Network.emulateNetworkConditions',
                  {offline: true, latency: 0, downloadThroughput: -1, uploadThroughput: -1});
  await page.send('Runtime.enable');
  await page.send('Log.enable');
  await page.send('Page.enable');
  await page.send('Page.navigate', {url: pathToFileURL(path.resolve(pagePath)).href});
  await page.waitFor("document.body && document.body.dataset.state === 'ready'", 60);
  const {root} = await page.send('DOM.getDocument');
  const {nodeId} = await page.send('DOM.querySelector', {nodeId: root.nodeId, selector: '#files'});
  await page.send('DOM.setFileInputFiles', {nodeId, files: paths});
  await page.waitFor("['done', 'error'].includes(document.body.dataset.state)", 120);
  const answer = await page.evaluate(`(async () => {
    const q = s => document.querySelector(s);
    const json = q('a[download="report.json"]');
    return {
      state: document.body.dataset.state,
      status: Number(document.body.dataset.status),
      status_line: q('#status').textContent,
      verdict_class: q('#verdict') ? q('#verdict').className : '',
      verdict: q('#verdict') ? q('#verdict').textContent : '',
      number: q('.number') ? q('.number').textContent : '',
      players: Array.from(document.querySelectorAll('audio'), a => a.src),
      pictures: document.querySelectorAll('figure img').length,
      offers: Array.from(document.querySelectorAll('#downloads a'), a => a.download),
    };
  })()`);
  answer.json = '';
  if (answer.offers.includes('report.json')) {
    mkdirSync(downloads, {recursive: true});
    await browser.send('Browser.setDownloadBehavior', {behavior: 'allow', downloadPath: downloads});
    await page.evaluate(`document.querySelector('a[download="report.json"]').click()`);
    answer.json = await waitForFile(path.join(downloads, 'report.json'), 30);
  }
  const problems = [];
  for (const e of page.events) {
    if (e.method === 'Network.requestWillBeSent' &&
        !/^(file|data|blob):/.test(e.params.request.url))
      problems.push(`it asked the network for ${e.params.request.url.slice(0, 200)}`);
    if (e.method === 'Runtime.exceptionThrown')
      problems.push(`a script error: ${JSON.stringify(e.params.exceptionDetails).slice(0, 300)}`);
    if (e.method === 'Log.entryAdded' && e.params.entry.level === 'error')
      problems.push(`the console: ${e.params.entry.text.slice(0, 200)}`);
  }
  await page.send('Page.close');
  return {...answer, problems};
}

function check(name, want, got) {
  const why = [...got.problems];
  if (got.status !== want.status) why.push(`exit status ${got.status} against ${want.status}`);
  if (want.status === 2) {
    if (got.state !== 'error' || got.status_line !== want.error)
      why.push(`said "${got.status_line}" where the program said "${want.error}"`);
  } else {
    const json = JSON.parse(want.json);
    if (got.verdict_class !== `verdict ${json.verdict}`)
      why.push(`verdict ${got.verdict_class} against ${json.verdict}`);
    if (got.verdict !== json.reason) why.push(`reason "${got.verdict}" against "${json.reason}"`);
    const number = json.messages.length ? json.messages[0].number || 'withheld' : '';
    if (number && got.number !== number) why.push(`number ${got.number} against ${number}`);
    const d = difference(JSON.parse(got.json || 'null'), json, 'json');
    if (d) why.push(d);
    if (got.players.length !== 4 || !got.players.every(src => src.startsWith('blob:')))
      why.push(`players ${got.players.join(' ')}`);
    if (got.pictures < 1) why.push('no picture');
    const offered = ['report.json', 'report.html', 'sinyal0.wav', 'sinyal1.wav', 'sinyal2.wav',
                     'sinyal3.wav'];
    if (got.offers.join() !== offered.join()) why.push(`offers ${got.offers.join(' ')}`);
  }
  console.log(`${why.length ? 'DIFFERS' : 'same   '} ${name} (status ${want.status})` +
              (why.length ? ': ' + why.join('; ') : ''));
  return why.length === 0;
}

const browser = await Browser.launch(chromium, [
  // Nowhere to go even if the page tried: no proxy answers, no name resolves.
  '--proxy-server=127.0.0.1:9', '--host-resolver-rules=MAP * ~NOTFOUND',
]);
let failed = 0, total = 0;
try {
  const cases = recordingCases(cidgen, scratch).filter(
      c => ['v23', 'dtmf', 'broken_checksum', 'no_burst', 'call_between_rings'].includes(c.name));
  const bad = [
    {name: 'an_empty_file', files: signalFiles([[1, 2], [], [1, 2], [1, 2]].map(b => Uint8Array.from(b)))},
    {name: 'lengths_differ', files: signalFiles([[1, 2, 3], [1, 2], [1, 2], [1, 2]].map(b => Uint8Array.from(b)))},
  ];
  for (const c of [...cases, ...bad]) {
    const dir = path.join(scratch, 'browser', c.name);
    rmSync(dir, {recursive: true, force: true});
    mkdirSync(dir, {recursive: true});
    const want = programAnswer(program, dir, c.files);
    const got = await pageAnswer(browser, c.files.map(f => path.join(dir, f.name)),
                                 path.join(dir, 'downloads'));
    ++total;
    if (!check(c.name, want, got)) ++failed;
    if (c.name === 'v23') {
      // The same four files in a zip, in a folder of it.
      const zipped = path.join(dir, 'case.zip');
      writeFileSync(zipped, zip(c.files.map(f => ({name: `case/${f.name}`, bytes: f.bytes}))));
      ++total;
      const got = await pageAnswer(browser, [zipped], path.join(dir, 'zip-downloads'));
      if (!check('v23_in_a_zip', want, got)) ++failed;
    }
  }
} finally {
  await browser.close();
}
console.log(`${total - failed} of ${total} cases: the page gives the program's answer`);
process.exit(failed ? 1 : 0);
