// What the page's tests share: the program's answer for four files, the
// first difference between two JSON reports, and recordings made by cidgen.

import {execFileSync, spawnSync} from 'node:child_process';
import {mkdirSync, readFileSync, writeFileSync} from 'node:fs';
import path from 'node:path';

// callerid-inspect run in dir on the files, by their names, as support runs it.
export function programAnswer(program, dir, files) {
  for (const f of files) writeFileSync(path.join(dir, f.name), f.bytes);
  const run = spawnSync(program, ['--json', '--no-wav', '--no-pictures', '--no-html',
                                  ...files.map(f => f.name)],
                        {cwd: dir, encoding: 'utf8', maxBuffer: 1 << 28});
  const error = run.stderr.replace(/^callerid-inspect: /, '').replace(/\n$/, '');
  return {status: run.status, json: run.status === 2 ? '' : run.stdout, error};
}

// The first difference between two JSON values, or null.
export function difference(a, b, where) {
  if (typeof a === 'number' && typeof b === 'number') {
    const tolerance = 1e-9 * Math.max(1, Math.abs(a), Math.abs(b));
    return Math.abs(a - b) <= tolerance ? null : `${where}: ${a} against ${b}`;
  }
  if (Array.isArray(a) && Array.isArray(b)) {
    if (a.length !== b.length) return `${where}: ${a.length} items against ${b.length}`;
    for (let i = 0; i < a.length; ++i) {
      const d = difference(a[i], b[i], `${where}[${i}]`);
      if (d) return d;
    }
    return null;
  }
  if (a && b && typeof a === 'object' && typeof b === 'object') {
    const keys = Object.keys(a);
    if (keys.join() !== Object.keys(b).join())
      return `${where}: keys ${keys.join()} against ${Object.keys(b).join()}`;
    for (const k of keys) {
      const d = difference(a[k], b[k], `${where}.${k}`);
      if (d) return d;
    }
    return null;
  }
  return a === b ? null : `${where}: ${JSON.stringify(a)} against ${JSON.stringify(b)}`;
}

export const signalFiles = channels => channels.map((bytes, c) => ({name: `sinyal${c}.dat`, bytes}));

export function cidgenCase(cidgen, scratch, name, args) {
  const dir = path.join(scratch, 'cidgen', name);
  mkdirSync(dir, {recursive: true});
  execFileSync(cidgen, [...args, '--saved', dir], {stdio: 'ignore'});
  return {name, files: signalFiles([0, 1, 2, 3].map(
                    c => new Uint8Array(readFileSync(path.join(dir, `sinyal${c}.dat`)))))};
}


// The round trip's cases, made as the recorder saves them, and a call as an
// exchange places it: a reversal, a ring, the message, a second ring.
export function recordingCases(cidgen, scratch) {
  const case_ = (name, args) => cidgenCase(cidgen, scratch, name, args);
  return [
    case_('v23', ['--at', '1.5', '--seconds', '3.5']),
    case_('bell202', ['--standard', 'bell202', '--at', '1.5', '--seconds', '3.5']),
    case_('dtmf', ['--standard', 'dtmf', '--channel', '2', '--at', '1.5', '--seconds', '3.5']),
    case_('broken_checksum', ['--break-checksum', '--at', '1.5', '--seconds', '3.5']),
    case_('no_burst', ['--no-burst', '--seconds', '3.5']),
    case_('device_at_7120', ['--rate', '7120', '--at', '1.5', '--seconds', '3.5']),
    case_('ring_indicator_then_bell202',
      ['--standard', 'bell202', '--ring-indicator', '1:0.3013:1.2:25:30', '--at', '2.0013',
       '--seconds', '3.5']),
    case_('call_between_rings',
      ['--step', '1:0.105', '--ring', '1:0.3:1.5', '--ring', '1:3.8:1.2', '--channel', '1',
                '--at', '2.6', '--seconds', '5.5']),
  ];
}
