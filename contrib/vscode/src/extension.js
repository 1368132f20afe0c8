// The quenfold extension's code: starts quenfold-lsp (the path in the
// setting quenfold.server.path, else quenfold-lsp on PATH) as the language
// server of quenfold scripts, and tells it whether the workspace is trusted:
// the scripts of an untrusted one are only checked, never run.
'use strict';

const fs = require('fs');
const path = require('path');
const vscode = require('vscode');
const { LanguageClient } = require('vscode-languageclient/node');

let client;

// The server's program: an absolute or relative path as given, or a name
// looked up in PATH. Null when it is not there.
function findServer(setting) {
  const name = setting || 'quenfold-lsp';
  const executable = (file) => {
    try {
      fs.accessSync(file, fs.constants.X_OK);
      return fs.statSync(file).isFile();
    } catch {
      return false;
    }
  };
  if (name.includes('/') || name.includes(path.sep)) {
    const folder = vscode.workspace.workspaceFolders && vscode.workspace.workspaceFolders[0];
    const full = path.isAbsolute(name) || !folder ? name : path.join(folder.uri.fsPath, name);
    return executable(full) ? full : null;
  }
  for (const dir of (process.env.PATH || '').split(path.delimiter)) {
    if (dir && executable(path.join(dir, name))) return path.join(dir, name);
  }
  return null;
}

function settings() {
  const config = vscode.workspace.getConfiguration('quenfold');
  return {
    defines: config.get('defines', []),
    includeDirectory: config.get('includeDirectory', ''),
    options: config.get('options', ''),
    debounce: config.get('debounce', 10),
    trusted: vscode.workspace.isTrusted,
  };
}

async function activate(context) {
  const setting = vscode.workspace.getConfiguration('quenfold').get('server.path', '');
  const command = findServer(setting);
  if (!command) {
    const what = setting ? `"${setting}" (the setting quenfold.server.path)` : 'quenfold-lsp on PATH';
    vscode.window.showErrorMessage(
      `quenfold: the language server was not found: no program ${what}. Install quenfold-lsp, or set ` +
        'quenfold.server.path to it; colours, snippets and the problem matcher work without it.');
    return undefined;
  }
  client = new LanguageClient(
    'quenfold',
    'quenfold',
    { command, args: [] },
    {
      documentSelector: [
        { scheme: 'file', language: 'quenfold' },
        { scheme: 'untitled', language: 'quenfold' },
      ],
      initializationOptions: settings(),
      synchronize: { configurationSection: 'quenfold' },
    });
  context.subscriptions.push(
    vscode.workspace.onDidGrantWorkspaceTrust(() => {
      client.sendNotification('workspace/didChangeConfiguration', { settings: { quenfold: settings() } });
    }));
  await client.start();
  return client;
}

function deactivate() {
  return client ? client.stop() : undefined;
}

module.exports = { activate, deactivate, findServer };
