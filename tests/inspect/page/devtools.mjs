// Chromium driven through its DevTools protocol, over the pipe it opens with
// --remote-debugging-pipe (commands on its fd 3, answers on its fd 4, each a
// JSON message ended by a NUL byte): a real client of the browser itself,
// with no library and no browser of its own.

import {spawn} from 'node:child_process';
import {mkdtempSync, rmSync} from 'node:fs';
import os from 'node:os';
import path from 'node:path';

export class Browser {
  // flags: Chromium's command line beyond what every run needs.
  static async launch(chromium, flags = []) {
    const profile = mkdtempSync(path.join(os.tmpdir(), 'callerid-page-profile-'));
    const args = ['--headless=new', '--remote-debugging-pipe', `--user-data-dir=${profile}`,
                  '--no-first-run', '--no-default-browser-check', '--disable-gpu',
                  '--disable-dev-shm-usage', '--mute-audio', ...flags];
    // Chromium refuses to run as root inside its own sandbox.
    if (process.getuid && process.getuid() === 0) args.push('--no-sandbox');
    const child = spawn(chromium, [...args, 'about:blank'],
                        {stdio: ['ignore', 'ignore', 'pipe', 'pipe', 'pipe']});
    const browser = new Browser(child, profile);
    await browser.send('Target.setDiscoverTargets', {discover: true});
    return browser;
  }

  constructor(child, profile) {
    this.child = child;
    this.profile = profile;
    this.nextId = 1;
    this.pending = new Map();  // id → {resolve, reject, method}
    this.listeners = [];       // (message) => void, for events
    this.stderr = '';
    let buffered = Buffer.alloc(0);
    child.stdio[4].on('data', chunk => {
      buffered = Buffer.concat([buffered, chunk]);
      for (let end; (end = buffered.indexOf(0)) >= 0; buffered = buffered.subarray(end + 1))
        this.receive(JSON.parse(buffered.subarray(0, end).toString('utf8')));
    });
    child.stderr.on('data', chunk => { this.stderr += chunk; });
    this.exited = new Promise(resolve => child.on('exit', resolve));
    this.exited.then(() => {
      for (const {reject, method} of this.pending.values())
        reject(new Error(`Chromium ended before answering ${method}: ${this.stderr.slice(-2000)}`));
      this.pending.clear();
    });
  }

  receive(message) {
    if (message.id !== undefined && this.pending.has(message.id)) {
      const {resolve, reject, method} = this.pending.get(message.id);
      this.pending.delete(message.id);
      if (message.error) reject(new Error(`${method}: ${message.error.message}`));
      else resolve(message.result);
    } else {
      for (const listener of this.listeners) listener(message);
    }
  }

  send(method, params = {}, sessionId = undefined) {
    const id = this.nextId++;
    const message = {id, method, params};
    if (sessionId) message.sessionId = sessionId;
    return new Promise((resolve, reject) => {
      this.pending.set(id, {resolve, reject, method});
      this.child.stdio[3].write(JSON.stringify(message) + '\0');
    });
  }

  // A new tab, attached: its commands carry its session.
  async newPage() {
    const {targetId} = await this.send('Target.createTarget', {url: 'about:blank'});
    const {sessionId} = await this.send('Target.attachToTarget', {targetId, flatten: true});
    return new Page(this, sessionId);
  }

  async close() {
    try {
      await Promise.race([this.send('Browser.close'), delay(5000)]);
    } catch {
      // Already gone: nothing to close.
    }
    const ended = await Promise.race([this.exited.then(() => true), delay(5000).then(() => false)]);
    if (!ended) {
      this.child.kill('SIGKILL');
      await this.exited;
    }
    rmSync(this.profile, {recursive: true, force: true});
  }
}

export function delay(ms) { return new Promise(resolve => setTimeout(resolve, ms)); }

export class Page {
  constructor(browser, sessionId) {
    this.browser = browser;
    this.sessionId = sessionId;
    this.events = [];  // every event of this tab, in order
    browser.listeners.push(m => { if (m.sessionId === sessionId) this.events.push(m); });
  }

  send(method, params = {}) { return this.browser.send(method, params, this.sessionId); }

  // The value of a JavaScript expression in the page (awaited if a promise).
  async evaluate(expression) {
    const r = await this.send('Runtime.evaluate',
                              {expression, awaitPromise: true, returnByValue: true});
    if (r.exceptionDetails)
      throw new Error(`${expression}: ${JSON.stringify(r.exceptionDetails).slice(0, 500)}`);
    return r.result.value;
  }

  // Polls the expression until it is true, for at most seconds.
  async waitFor(expression, seconds) {
    const until = Date.now() + seconds * 1000;
    while (Date.now() < until) {
      if (await this.evaluate(expression)) return;
      await delay(50);
    }
    throw new Error(`still not true after ${seconds} s: ${expression}`);
  }
}
