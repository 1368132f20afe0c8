// quenfold-lsp ($QUENFOLD_LSP) driven as VS Code drives it: through
// vscode-languageclient's protocol and JSON-RPC packages
// (vscode-languageserver-protocol, vscode-jsonrpc), over the server's standard
// streams, with the client capabilities VS Code announces. And the
// extension's bundled code (from the .vsix that tools/build-editors made)
// loaded with a stand-in for the vscode module: what it says when the server
// is missing.
'use strict';

const { test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('fs');
const os = require('os');
const path = require('path');
const Module = require('module');
const { spawn } = require('child_process');
const rpc = require('vscode-jsonrpc/node');
const protocol = require('vscode-languageserver-protocol');
const yauzl = require('yauzl');

const repo = path.join(__dirname, '../..');
const SERVER = process.env.QUENFOLD_LSP;
const version = JSON.parse(fs.readFileSync(path.join(repo, 'contrib/vscode/package.json'), 'utf8')).version;
const VSIX = path.join(repo, 'build-editors', `quenfold-${version}.vsix`);

let dir;
let child;
let connection;
const published = new Map();  // uri -> diagnostics
const waiters = [];

const uri = (name) => 'file://' + path.join(dir, name);
// Resolves when the diagnostics of `name` satisfy `want`.
function diagnostics(name, want) {
  return new Promise((resolve) => {
    const check = () => {
      const d = published.get(uri(name));
      if (d && want(d)) { resolve(d); return true; }
      return false;
    };
    if (!check()) waiters.push(check);
  });
}

before(async () => {
  assert.ok(SERVER, 'QUENFOLD_LSP names the server');
  dir = fs.mkdtempSync(path.join(os.tmpdir(), 'quenfold-vscode-'));
  fs.mkdirSync(path.join(dir, 'lib'));
  fs.writeFileSync(path.join(dir, 'lib/links.qf'), '@DEFINE link <a href=$(0)>$(1:here)</a>\n');
  fs.writeFileSync(path.join(dir, 'page.qf'), '');
  child = spawn(SERVER, [], { stdio: ['pipe', 'pipe', 'inherit'] });
  connection = protocol.createProtocolConnection(new rpc.StreamMessageReader(child.stdout),
    new rpc.StreamMessageWriter(child.stdin));
  connection.onNotification(protocol.PublishDiagnosticsNotification.type, (params) => {
    published.set(params.uri, params.diagnostics);
    for (let i = waiters.length - 1; i >= 0; --i) if (waiters[i]()) waiters.splice(i, 1);
  });
  connection.listen();
  // What VS Code 1.9x announces, in the parts the server reads.
  const result = await connection.sendRequest(protocol.InitializeRequest.type, {
    processId: process.pid,
    clientInfo: { name: 'Visual Studio Code', version: '1.95.0' },
    rootUri: 'file://' + dir,
    workspaceFolders: [{ uri: 'file://' + dir, name: 'site' }],
    capabilities: {
      general: { positionEncodings: ['utf-16'] },
      textDocument: {
        synchronization: { dynamicRegistration: true, didSave: true },
        hover: { contentFormat: ['markdown', 'plaintext'] },
        completion: { completionItem: { snippetSupport: true } },
        documentSymbol: { hierarchicalDocumentSymbolSupport: true },
        foldingRange: { lineFoldingOnly: true },
        publishDiagnostics: { relatedInformation: true, versionSupport: false },
      },
      workspace: { configuration: true, workspaceFolders: true, didChangeConfiguration: { dynamicRegistration: true } },
    },
    initializationOptions: { defines: ['site=Example'], includeDirectory: './lib', options: '', debounce: 10, trusted: true },
  });
  assert.equal(result.serverInfo.name, 'quenfold-lsp');
  assert.equal(result.capabilities.textDocumentSync.change, protocol.TextDocumentSyncKind.Incremental);
  connection.sendNotification(protocol.InitializedNotification.type, {});
  // The middleware of vscode-languageclient sends the section as it stands.
  connection.sendNotification(protocol.DidChangeConfigurationNotification.type,
    { settings: { quenfold: { defines: ['site=Example'], includeDirectory: './lib', options: '', debounce: 10 } } });
});

after(async () => {
  await connection.sendRequest(protocol.ShutdownRequest.type);
  const exited = new Promise((resolve) => child.on('exit', resolve));
  connection.sendNotification(protocol.ExitNotification.type);
  assert.equal(await exited, 0);
  connection.dispose();
  fs.rmSync(dir, { recursive: true, force: true });
});

const text = '@INCLUDE links.qf\n@DEFINE title Home of $(site)\n<h1>$(title)</h1>\n$(link:/about, about) $(missing)\n';

test('diagnostics as you type, at their place', async () => {
  connection.sendNotification(protocol.DidOpenTextDocumentNotification.type,
    { textDocument: { uri: uri('page.qf'), languageId: 'quenfold', version: 1, text } });
  let d = await diagnostics('page.qf', (list) => list.length > 0);
  assert.equal(d.length, 1);
  assert.equal(d[0].message, 'Macro missing not defined');
  assert.equal(d[0].severity, protocol.DiagnosticSeverity.Error);
  assert.deepEqual(d[0].range, { start: { line: 3, character: 22 }, end: { line: 3, character: 32 } });
  // Typing the definition in (an incremental change) clears it.
  connection.sendNotification(protocol.DidChangeTextDocumentNotification.type, {
    textDocument: { uri: uri('page.qf'), version: 2 },
    contentChanges: [{ range: { start: { line: 1, character: 0 }, end: { line: 1, character: 0 } }, text: '@DEFINE missing found\n' }],
  });
  d = await diagnostics('page.qf', (list) => list.length === 0);
  assert.deepEqual(d, []);
});

test('hover shows a value, where it was defined and its parameters', async () => {
  const hover = await connection.sendRequest(protocol.HoverRequest.type,
    { textDocument: { uri: uri('page.qf') }, position: { line: 4, character: 4 } });
  assert.equal(hover.contents.kind, 'markdown');
  assert.match(hover.contents.value, /<a href=\$\(0\)>\$\(1:here\)<\/a>/);
  assert.match(hover.contents.value, /`@DEFINE` at lib\/links\.qf line 1/);
  assert.match(hover.contents.value, /Parameters: `\$\(0\)`, `\$\(1:here\)`/);
  const site = await connection.sendRequest(protocol.HoverRequest.type,
    { textDocument: { uri: uri('page.qf') }, position: { line: 2, character: 25 } });
  assert.match(site.contents.value, /given with `-D`/);
});

test('definition of a reference and of an included file', async () => {
  const defs = await connection.sendRequest(protocol.DefinitionRequest.type,
    { textDocument: { uri: uri('page.qf') }, position: { line: 3, character: 8 } });
  assert.deepEqual(defs, [{ uri: uri('page.qf'), range: { start: { line: 2, character: 8 }, end: { line: 2, character: 13 } } }]);
  const file = await connection.sendRequest(protocol.DefinitionRequest.type,
    { textDocument: { uri: uri('page.qf') }, position: { line: 0, character: 12 } });
  assert.equal(file.uri, uri('lib/links.qf'));
});

test('completion of macro names, directive words and special forms', async () => {
  connection.sendNotification(protocol.DidChangeTextDocumentNotification.type, {
    textDocument: { uri: uri('page.qf'), version: 3 },
    contentChanges: [{ range: { start: { line: 5, character: 0 }, end: { line: 5, character: 0 } }, text: '$(' }],
  });
  let list = await connection.sendRequest(protocol.CompletionRequest.type,
    { textDocument: { uri: uri('page.qf') }, position: { line: 5, character: 2 }, context: { triggerKind: 2, triggerCharacter: '(' } });
  const labels = list.items.map((i) => i.label);
  for (const want of ['title', 'link', 'site', '__FILE__', '=:']) assert.ok(labels.includes(want), want);
  assert.equal(list.items.find((i) => i.label === 'title').detail, 'Home of $(site)');
  // As more is typed, the names that hold those letters.
  connection.sendNotification(protocol.DidChangeTextDocumentNotification.type, {
    textDocument: { uri: uri('page.qf'), version: 4 },
    contentChanges: [{ range: { start: { line: 5, character: 2 }, end: { line: 5, character: 2 } }, text: 'li' }],
  });
  list = await connection.sendRequest(protocol.CompletionRequest.type,
    { textDocument: { uri: uri('page.qf') }, position: { line: 5, character: 4 }, context: { triggerKind: 1 } });
  assert.deepEqual(list.items.map((i) => i.label), ['link', '__LINE__']);
  assert.deepEqual(list.items[0].textEdit.range, { start: { line: 5, character: 2 }, end: { line: 5, character: 4 } });
});

test('symbols, folding and references', async () => {
  const symbols = await connection.sendRequest(protocol.DocumentSymbolRequest.type, { textDocument: { uri: uri('page.qf') } });
  assert.deepEqual(symbols.map((s) => s.name), ['missing', 'title']);
  const refs = await connection.sendRequest(protocol.ReferencesRequest.type,
    { textDocument: { uri: uri('page.qf') }, position: { line: 2, character: 9 }, context: { includeDeclaration: false } });
  assert.equal(refs.length, 1);
  const folds = await connection.sendRequest(protocol.FoldingRangeRequest.type, { textDocument: { uri: uri('page.qf') } });
  assert.deepEqual(folds, []);
});

test('an unknown method is an error the client reports, and the server goes on', async () => {
  await assert.rejects(connection.sendRequest('quenfold/nothing', {}),
    (e) => e.code === protocol.ErrorCodes.MethodNotFound);
  const hover = await connection.sendRequest(protocol.HoverRequest.type,
    { textDocument: { uri: uri('page.qf') }, position: { line: 0, character: 2 } });
  assert.match(hover.contents.value, /@INCLUDE name/);
});

// The bundled extension, loaded with a stand-in for the vscode module.
function unzipEntry(file, name) {
  return new Promise((resolve, reject) => {
    yauzl.open(file, { lazyEntries: true }, (error, zip) => {
      if (error) return reject(error);
      zip.on('entry', (entry) => {
        if (entry.fileName !== name) { zip.readEntry(); return; }
        zip.openReadStream(entry, (e, stream) => {
          if (e) return reject(e);
          const chunks = [];
          stream.on('data', (c) => chunks.push(c));
          stream.on('end', () => resolve(Buffer.concat(chunks).toString()));
        });
      });
      zip.on('end', () => reject(new Error(name + ' is not in ' + file)));
      zip.readEntry();
    });
  });
}

test('the extension says clearly when the server is missing', async () => {
  const code = await unzipEntry(VSIX, 'extension/dist/extension.js');
  const file = path.join(dir, 'extension.js');
  fs.writeFileSync(file, code);
  const shown = [];
  const given = {
    workspace: {
      getConfiguration: () => ({ get: (key, fallback) => (key === 'server.path' ? './no/such/quenfold-lsp' : fallback) }),
      workspaceFolders: [{ uri: { fsPath: dir } }],
      isTrusted: true,
      onDidGrantWorkspaceTrust: () => ({ dispose() {} }),
    },
    window: { showErrorMessage: (m) => shown.push(m) },
  };
  // The classes and enums that vscode-languageclient extends or reads as it loads.
  const vscode = new Proxy(given, { get: (target, key) => (key in target ? target[key] : class {}) });
  const load = Module._load;
  Module._load = function (request, ...rest) { return request === 'vscode' ? vscode : load.call(this, request, ...rest); };
  try {
    const extension = require(file);
    assert.equal(await extension.activate({ subscriptions: [] }), undefined);
    assert.equal(shown.length, 1);
    assert.match(shown[0], /language server was not found: no program "\.\/no\/such\/quenfold-lsp" \(the setting quenfold\.server\.path\)/);
    assert.equal(extension.findServer(SERVER), SERVER);
  } finally {
    Module._load = load;
  }
});
