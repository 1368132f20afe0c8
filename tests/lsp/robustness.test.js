// quenfold-lsp ($QUENFOLD_LSP) under what a client or a file system may do
// to it, over its real standard streams: malformed JSON, bad headers,
// unknown methods, requests out of order, a 10 MB document, a thousand
// changes in a second, a document deleted while open, and the ways it ends
// (shutdown and exit, exit alone, a closed input). It must answer as the
// protocol says, stay responsive and never crash.
'use strict';

const { test } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('fs');
const os = require('os');
const path = require('path');
const { spawn } = require('child_process');

const SERVER = process.env.QUENFOLD_LSP;

// A server over its standard streams, read message by message.
class Session {
  constructor(dir) {
    this.dir = dir;
    this.child = spawn(SERVER, [], { stdio: ['pipe', 'pipe', 'pipe'] });
    this.buffer = Buffer.alloc(0);
    this.messages = [];
    this.waiters = [];
    this.stderr = '';
    this.nextId = 0;
    this.exit = new Promise((resolve) => this.child.on('exit', (code, signal) => resolve({ code, signal })));
    this.child.stderr.on('data', (d) => { this.stderr += d; });
    this.child.stdout.on('data', (d) => { this.buffer = Buffer.concat([this.buffer, d]); this.parse(); });
  }
  parse() {
    for (;;) {
      const end = this.buffer.indexOf('\r\n\r\n');
      if (end < 0) return;
      const length = Number(/Content-Length: (\d+)/i.exec(this.buffer.subarray(0, end).toString())[1]);
      if (this.buffer.length < end + 4 + length) return;
      const message = JSON.parse(this.buffer.subarray(end + 4, end + 4 + length).toString());
      this.buffer = this.buffer.subarray(end + 4 + length);
      this.messages.push(message);
      for (let i = this.waiters.length - 1; i >= 0; --i) {
        if (this.waiters[i].test(message)) { this.waiters[i].resolve(message); this.waiters.splice(i, 1); }
      }
    }
  }
  wait(test, ms = 20000) {
    const found = this.messages.find(test);
    if (found) return Promise.resolve(found);
    return new Promise((resolve, reject) => {
      const timer = setTimeout(() => reject(new Error('no such message in ' + ms + ' ms; stderr: ' + this.stderr)), ms);
      this.waiters.push({ test, resolve: (m) => { clearTimeout(timer); resolve(m); } });
    });
  }
  raw(bytes) { this.child.stdin.write(bytes); }
  send(message) {
    const body = Buffer.from(JSON.stringify(message));
    this.raw(Buffer.concat([Buffer.from(`Content-Length: ${body.length}\r\n\r\n`), body]));
  }
  request(method, params) {
    const id = ++this.nextId;
    this.send({ jsonrpc: '2.0', id, method, params });
    return this.wait((m) => m.id === id && !('method' in m));
  }
  notify(method, params) { this.send({ jsonrpc: '2.0', method, params }); }
  async initialize(options = { debounce: 20 }) {
    const r = await this.request('initialize', { processId: null, rootUri: 'file://' + this.dir, capabilities: {}, initializationOptions: options });
    assert.ok(r.result.capabilities);
    this.notify('initialized', {});
  }
  uri(name) { return 'file://' + path.join(this.dir, name); }
  open(name, text, version = 1) {
    this.notify('textDocument/didOpen', { textDocument: { uri: this.uri(name), languageId: 'quenfold', version, text } });
  }
  diagnostics(name, version) {
    return this.wait((m) => m.method === 'textDocument/publishDiagnostics' && m.params.uri === this.uri(name) &&
      (version === undefined || m.params.version === version));
  }
  async close() {
    const r = await this.request('shutdown', null);
    assert.equal(r.result, null);
    this.notify('exit');
    return this.exit;
  }
}

function workspace() {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'quenfold-lsp-robust-'));
  fs.writeFileSync(path.join(dir, 'page.qf'), '');
  return dir;
}

test('malformed input gets errors as the protocol says, and the server goes on', async () => {
  const s = new Session(workspace());
  // A request before initialize.
  const early = await s.request('textDocument/hover', { textDocument: { uri: s.uri('page.qf') }, position: { line: 0, character: 0 } });
  assert.equal(early.error.code, -32002);
  await s.initialize();
  const before = s.messages.length;
  s.raw('Content-Length: 9\r\n\r\n{"bad":,}');
  const parse = await s.wait((m, i) => m.error && m.error.code === -32700);
  assert.equal(parse.id, null);
  s.raw('Content-Type: none\r\n\r\n');           // no length: dropped, logged
  s.raw('Content-Length: zz\r\n\r\n');
  s.send([1, 2, 3]);
  const invalid = await s.wait((m) => m.error && m.error.code === -32600);
  assert.equal(invalid.id, null);
  const unknown = await s.request('quenfold/noSuchMethod', {});
  assert.equal(unknown.error.code, -32601);
  const badParams = await s.request('textDocument/hover', { textDocument: 'not an object' });
  assert.equal(badParams.error.code, -32602);
  // Requests about documents never opened, and changes to them, out of order.
  s.notify('textDocument/didChange', { textDocument: { uri: s.uri('nowhere.qf'), version: 9 }, contentChanges: [{ text: 'x' }] });
  s.notify('textDocument/didClose', { textDocument: { uri: s.uri('nowhere.qf') } });
  const none = await s.request('textDocument/hover', { textDocument: { uri: s.uri('nowhere.qf') }, position: { line: 0, character: 0 } });
  assert.equal(none.result, null);
  // A second initialize is refused.
  assert.equal((await s.request('initialize', { capabilities: {} })).error.code, -32600);
  assert.ok(s.messages.length > before);
  assert.match(s.stderr, /without a valid Content-Length/);
  assert.deepEqual(await s.close(), { code: 0, signal: null });
});

test('a 10 MB document', async () => {
  const s = new Session(workspace());
  await s.initialize();
  const lines = ['@DEFINE base value with $(0:a default)'];
  for (let size = 0; size < 10 * 1024 * 1024;) {
    lines.push(`line ${lines.length}: $(base:${lines.length}) é😀 text to fill the line a little`);
    size += Buffer.byteLength(lines[lines.length - 1]) + 1;
  }
  lines.push('$(not_defined_at_the_end)');
  const text = lines.join('\n') + '\n';
  s.open('page.qf', text);
  const d = await s.diagnostics('page.qf', 1);
  assert.equal(d.params.diagnostics.length, 1);
  assert.equal(d.params.diagnostics[0].range.start.line, lines.length - 1);
  // Still answering, at once.
  const started = Date.now();
  const hover = await s.request('textDocument/hover', { textDocument: { uri: s.uri('page.qf') }, position: { line: lines.length - 2, character: 20 } });
  assert.match(hover.result.contents.value, /value with/);
  assert.ok(Date.now() - started < 5000);
  assert.deepEqual(await s.close(), { code: 0, signal: null });
});

test('a thousand changes in a second end in the diagnostics of the last', async () => {
  const s = new Session(workspace());
  await s.initialize();
  s.open('page.qf', '@DEFINE n 0\n');
  await s.diagnostics('page.qf', 1);
  const started = Date.now();
  let version = 1;
  for (let i = 0; i < 1000; ++i) {
    ++version;
    // Type one character at the end, the way an editor sends each keystroke.
    s.notify('textDocument/didChange', {
      textDocument: { uri: s.uri('page.qf'), version },
      contentChanges: [{ range: { start: { line: 1, character: i }, end: { line: 1, character: i } }, text: i === 999 ? '$' : 'x' }],
    });
    if (i % 100 === 99) await new Promise((r) => setTimeout(r, 90));
  }
  const last = await s.diagnostics('page.qf', version);
  assert.ok(Date.now() - started < 10000);
  // The last line ends in a lone '$': an empty reference.
  assert.equal(last.params.diagnostics.length, 1);
  assert.match(last.params.diagnostics[0].message, /Invalid special macro ''/);
  const runs = s.messages.filter((m) => m.method === 'textDocument/publishDiagnostics').length;
  assert.ok(runs < 200, `${runs} analyses for 1000 changes: the changes are taken together`);
  assert.deepEqual(await s.close(), { code: 0, signal: null });
});

test('a document deleted while open, and an include deleted under it', async () => {
  const dir = workspace();
  fs.writeFileSync(path.join(dir, 'part.qf'), '@DEFINE p from part\n');
  const s = new Session(dir);
  await s.initialize();
  s.open('page.qf', '@INCLUDE ./part.qf\n$(p)\n');
  assert.deepEqual((await s.diagnostics('page.qf', 1)).params.diagnostics, []);
  fs.rmSync(path.join(dir, 'part.qf'));
  fs.rmSync(path.join(dir, 'page.qf'));
  s.notify('workspace/didChangeWatchedFiles', { changes: [{ uri: s.uri('part.qf'), type: 3 }, { uri: s.uri('page.qf'), type: 3 }] });
  s.notify('textDocument/didChange', { textDocument: { uri: s.uri('page.qf'), version: 2 }, contentChanges: [{ text: '@INCLUDE ./part.qf\n$(p)\n' }] });
  const d = await s.diagnostics('page.qf', 2);
  assert.equal(d.params.diagnostics[0].message, "Can't stat ./part.qf (No such file or directory)");
  s.notify('textDocument/didSave', { textDocument: { uri: s.uri('page.qf') } });
  const hover = await s.request('textDocument/hover', { textDocument: { uri: s.uri('page.qf') }, position: { line: 0, character: 2 } });
  assert.match(hover.result.contents.value, /@INCLUDE name/);
  assert.deepEqual(await s.close(), { code: 0, signal: null });
});

test('the ways the server ends', async () => {
  // exit without shutdown: status 1.
  let s = new Session(workspace());
  await s.initialize();
  s.notify('exit');
  assert.deepEqual(await s.exit, { code: 1, signal: null });
  // Requests after shutdown are refused; exit then ends it with 0.
  s = new Session(workspace());
  await s.initialize();
  assert.equal((await s.request('shutdown', null)).result, null);
  assert.equal((await s.request('textDocument/hover', {})).error.code, -32600);
  s.notify('exit');
  assert.deepEqual(await s.exit, { code: 0, signal: null });
  // The client goes away: the input closes mid-message, the server ends by itself.
  s = new Session(workspace());
  await s.initialize();
  s.open('page.qf', '$(x)\n');
  s.raw('Content-Length: 100\r\n\r\n{"jsonrpc"');
  s.child.stdin.end();
  assert.deepEqual(await s.exit, { code: 1, signal: null });
});
