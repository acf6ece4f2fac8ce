// The page's own part: it takes the files the person picks or drops, hands
// their bytes to the analysis (the WebAssembly module, the same code as
// callerid-inspect), and shows the report it makes, with its sound and its
// JSON to download. Everything stays in this browser tab.
'use strict';

const kOutput = {json: 0, html: 1, text: 2, error: 3, wav0: 4};
const kSignalFile = /^sinyal[0-3]\.dat$/i;
const kFarTooLong = 64 << 20;

const page = {
  status: document.getElementById('status'),
  downloads: document.getElementById('downloads'),
  report: document.getElementById('report'),
  pick: document.getElementById('pick'),
  input: document.getElementById('files'),
  urls: [],  // the blob: URLs of the last report, let go with it
};

function say(text, isError) {
  page.status.textContent = text;
  page.status.className = isError ? 'error' : '';
}

function baseName(path) { return path.slice(path.lastIndexOf('/') + 1); }

// The four files: those given, or those a zip holds (its sinyalN.dat,
// wherever they lie in it; macOS's "._" shadows left out).
async function gatherFiles(fileList) {
  const given = Array.from(fileList);
  if (given.length === 1 && /\.zip$/i.test(given[0].name)) {
    let inside;
    try {
      inside = await ZipReader.read(await given[0].arrayBuffer());
    } catch (e) {
      throw new Error(`${given[0].name}: ${e.message}`);
    }
    const signals = inside.filter(f => kSignalFile.test(baseName(f.name)) &&
                                       !baseName(f.name).startsWith('._'));
    if (signals.length === 0)
      throw new Error(`${given[0].name}: the zip holds no sinyal0.dat to sinyal3.dat`);
    return signals.map(f => ({name: baseName(f.name), bytes: f.bytes}));
  }
  // A file far beyond a recording's 4 MiB is not read into the page at all,
  // and is said of in the analysis' own words.
  const tooLong = given.find(f => f.size > kFarTooLong);
  if (tooLong)
    throw new Error(`${tooLong.name}: ${tooLong.size} bytes, far more than a recording holds ` +
                    '(at most 4194304 accepted)');
  return Promise.all(given.map(async f => ({name: f.name,
                                            bytes: new Uint8Array(await f.arrayBuffer())})));
}

function analyse(module, files) {
  const encoder = new TextEncoder();
  module._cid_reset();
  for (const f of files) {
    const name = encoder.encode(f.name);
    const namePtr = module._malloc(name.length + 1), bytesPtr = module._malloc(f.bytes.length + 1);
    if (!namePtr || !bytesPtr) throw new Error(`${f.name}: the browser gave no memory to hold it`);
    module.HEAPU8.set(name, namePtr);
    module.HEAPU8.set(f.bytes, bytesPtr);
    module._cid_add_file(namePtr, name.length, bytesPtr, f.bytes.length);
    module._free(namePtr);
    module._free(bytesPtr);
  }
  const status = module._cid_analyse(0);
  // Copies: the module's memory may move when it next grows.
  const output = which => module.HEAPU8.slice(module._cid_output(which),
                                              module._cid_output(which) +
                                              module._cid_output_size(which));
  const text = which => new TextDecoder().decode(output(which));
  if (status === 2) return {status, error: text(kOutput.error)};
  const wavs = [0, 1, 2, 3].map(c => output(kOutput.wav0 + c));
  return {status, json: text(kOutput.json), html: text(kOutput.html), wavs};
}

function download(name, blob) {
  const url = URL.createObjectURL(blob);
  page.urls.push(url);
  const a = document.createElement('a');
  a.href = url;
  a.download = name;
  a.textContent = name;
  page.downloads.append(a);
  return url;
}

// The report as callerid-inspect writes it, its style and body moved into
// this page; its players get the WAVs from memory instead of from beside it.
// DOMParser runs no script, and the report's text is escaped where it is made.
function show(result) {
  const report = new DOMParser().parseFromString(result.html, 'text/html');
  page.downloads.replaceChildren('Download: ');
  download('report.json', new Blob([result.json], {type: 'application/json'}));
  download('report.html', new Blob([result.html], {type: 'text/html'}));
  const wavUrls = {};
  result.wavs.forEach((bytes, c) => {
    const name = `sinyal${c}.wav`;
    wavUrls[name] = download(name, new Blob([bytes], {type: 'audio/wav'}));
  });
  for (const audio of report.querySelectorAll('audio'))
    audio.src = wavUrls[audio.getAttribute('src')] || '';
  const style = document.createElement('style');
  style.textContent = Array.from(report.querySelectorAll('style'), s => s.textContent).join('\n');
  // A copy of the list first: adopting a node takes it out of the live one.
  const nodes = Array.from(report.body.childNodes);
  page.report.replaceChildren(style, ...nodes.map(n => document.adoptNode(n)));
  page.downloads.hidden = false;
}

function forgetLastReport() {
  for (const url of page.urls) URL.revokeObjectURL(url);
  page.urls = [];
  page.report.replaceChildren();
  page.downloads.hidden = true;
}

// The module, made anew after it failed: an abort leaves it unusable.
let inspector = null;
async function theModule() {
  if (!inspector) inspector = await createInspector();
  return inspector;
}

// Files given again while the last are still being read: only the newest
// get to show their report.
let newest = 0;

async function inspectFiles(fileList) {
  const ticket = ++newest;
  forgetLastReport();
  document.body.dataset.state = 'working';
  say('Reading the files…');
  try {
    const files = await gatherFiles(fileList);
    if (ticket !== newest) return;
    say('Analysing…');
    // Let the browser draw the words above before the analysis holds the tab.
    await new Promise(resolve => setTimeout(resolve, 20));
    if (ticket !== newest) return;
    const module = await theModule();
    const started = performance.now();
    let result;
    try {
      result = analyse(module, files);
    } catch (e) {
      inspector = null;
      throw new Error(`the analysis failed (${e.message || e}); the files were not judged`);
    }
    document.body.dataset.seconds = ((performance.now() - started) / 1000).toFixed(3);
    document.body.dataset.status = result.status;
    if (result.status === 2) throw new Error(result.error);
    show(result);
    say(`Analysed ${files.map(f => f.name).join(', ')} in ` +
        `${document.body.dataset.seconds} s.`);
    document.body.dataset.state = 'done';
  } catch (e) {
    if (ticket !== newest) return;
    say(e.message, true);
    document.body.dataset.state = 'error';
  }
}

theModule().then(() => {
  page.input.addEventListener('change', () => {
    if (page.input.files.length) inspectFiles(page.input.files);
  });
  // Dropped files, on the box or anywhere: a file dropped elsewhere must not
  // make the browser leave the page to show it.
  window.addEventListener('dragover', e => {
    e.preventDefault();
    page.pick.classList.add('over');
  });
  window.addEventListener('dragleave', () => page.pick.classList.remove('over'));
  window.addEventListener('drop', e => {
    e.preventDefault();
    page.pick.classList.remove('over');
    if (e.dataTransfer.files.length) inspectFiles(e.dataTransfer.files);
  });
  say('Ready: pick or drop the files.');
  document.body.dataset.state = 'ready';
}, e => {
  say(`This browser could not start the analysis: ${e}`, true);
  document.body.dataset.state = 'error';
});
