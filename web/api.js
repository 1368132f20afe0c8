// The JavaScript API of the quenfold WebAssembly module. The build appends
// this file to both flavours of the module, after Emscripten's factory
// createQuenfoldModule: quenfold.js for web pages (a global `Quenfold`) and
// quenfold-node.js for Node (`require('./quenfold-node.js')`).
//
//   const quenfold = await Quenfold.load();
//   const result = quenfold.run({
//     args: ['./page.qf'],                   // the words after the program name
//     files: {'page.qf': 'Hello $(who)\n'},  // the working directory's files
//     vars: {who: 'Ann'},                    // macros whose values are data
//     stdin: '',                             // standard input
//     env: {},                               // the whole environment
//     limits: {lines: 1000},                 // limits of the run
//     events: true,                          // keep the run's events
//   });
//   // result: {out, err, status, outBytes, errBytes, error, events, eventsOmitted}
//   // error: null, or how the run failed: {code, name, line, column, columnUtf16}
//   quenfold.runUntrusted({...});            // the same, from the preset's limits
//   const warnings = quenfold.check({args: [...], files: {...}});
//   // quenfold-check's warnings: [{file, line, column, name, text}]
//
// Every run starts in a fresh, empty in-memory working directory holding
// only `files` (and the empty directories named in `dirs`); nothing of a run
// is left for the next, and the module's file system holds nothing else: no
// device, no /proc, no /tmp. The environment is exactly `env`: a run sees no
// variable the caller did not pass. `vars` are macros whose values are
// inserted byte for byte, never expanded. Texts may be strings (written as
// UTF-8) or Uint8Arrays. `limits` (LIMITS below, each a non-negative safe
// integer, 0 for none) end a run with an error line of its own. With
// `events` (true, or the most to keep), the result lists the run's events:
// {kind, file, line, depth, how, name, text, args, originFile, originLine},
// as the C API's observer is told them (quenfold(3)), texts decoded as UTF-8;
// eventsOmitted counts those past the most kept (or past 32 MiB of them).
// Inputs a browser cannot offer end the run with the program's own error
// line: host:port names (no sockets here) and files outside `files`.
var Quenfold = (function () {
  'use strict';

  var WORKDIR = '/work';
  // The limits of a run, in the order module.cc takes them.
  var LIMITS = ['lines', 'text', 'output', 'work', 'time', 'memory', 'inputs'];
  // Events kept with `events: true`.
  var EVENTS = 100000;
  // Event kinds, and what how means for inputs and for values, by the C API's numbers.
  var KINDS = [null, 'open', 'close', 'line', 'directive', 'define', 'change', 'remove', 'taken', 'skipped', 'loop',
    'iteration', 'call', 'result', 'output'];
  var INPUT_HOWS = [null, 'operand', 'include', 'directory', 'tcp', 'stdin'];
  var ORIGINS = [null, 'file', 'option', 'variable', 'predefined'];
  var encoder = new TextEncoder();
  var decoder = new TextDecoder('utf-8');

  function bytesOf(text, what) {
    if (text === undefined || text === null) return new Uint8Array(0);
    if (typeof text === 'string') return encoder.encode(text);
    if (text instanceof Uint8Array) return text;
    throw new TypeError(what + ' must be a string or a Uint8Array');
  }

  // The components of a path relative to the working directory.
  function relativePath(name) {
    if (typeof name !== 'string' || name === '' || name.charAt(0) === '/' || name.indexOf('\0') >= 0) {
      throw new TypeError('file names are relative paths: ' + JSON.stringify(name));
    }
    var parts = name.split('/').filter(function (part) { return part !== '' && part !== '.'; });
    if (parts.length === 0 || parts.indexOf('..') >= 0) {
      throw new TypeError('file names stay inside the working directory: ' + JSON.stringify(name));
    }
    return parts;
  }

  function removeTree(FS, path) {
    var stat;
    try {
      stat = FS.lstat(path);
    } catch (e) {
      return;
    }
    if (FS.isDir(stat.mode)) {
      FS.readdir(path).forEach(function (entry) {
        if (entry !== '.' && entry !== '..') removeTree(FS, path + '/' + entry);
      });
      FS.rmdir(path);
    } else {
      FS.unlink(path);
    }
  }

  // An object of options by name: `value`, or {} when it is absent.
  function record(value, what) {
    if (value === undefined || value === null) return {};
    if (typeof value !== 'object' || Array.isArray(value) || value instanceof Uint8Array) {
      throw new TypeError(what + ' must be an object');
    }
    return value;
  }

  // The limits of `request` as module.cc takes them: each a non-negative
  // safe integer, or -1 where none is given.
  function limitsOf(request) {
    var limits = record(request.limits, 'limits');
    Object.keys(limits).forEach(function (name) {
      if (LIMITS.indexOf(name) < 0) throw new TypeError('unknown limit ' + JSON.stringify(name));
    });
    return LIMITS.map(function (name) {
      var value = limits[name];
      if (value === undefined) return -1;
      if (typeof value !== 'number') throw new TypeError('limits.' + name + ' must be a number');
      if (!Number.isSafeInteger(value) || value < 0) {
        throw new RangeError('limits.' + name + ' must be a non-negative safe integer, not ' + value);
      }
      return value;
    });
  }

  // How many events `request` asks for: none, EVENTS for true, or a count.
  function eventsWanted(request) {
    var wanted = request.events;
    if (wanted === undefined || wanted === null || wanted === false) return 0;
    if (wanted === true) return EVENTS;
    if (typeof wanted !== 'number') throw new TypeError('events must be true, false or a number');
    if (!Number.isSafeInteger(wanted) || wanted < 0 || wanted > 0xffffffff) {
      throw new RangeError('events must be an integer from 0 to 4294967295, not ' + wanted);
    }
    return wanted;
  }

  // The events the last run kept, read from module.cc's compact form.
  function eventsOf(M) {
    var ptr = M._quenfold_web_events();
    var bytes = M.HEAPU8.subarray(ptr, ptr + M._quenfold_web_events_size());
    var view = new DataView(bytes.buffer, bytes.byteOffset, bytes.byteLength);
    var at = 0;
    function text() {
      var n = view.getUint32(at, true);
      at += 4 + n;
      return n === 0 ? '' : decoder.decode(bytes.subarray(at - n, at));
    }
    var list = [];
    while (at < bytes.length) {
      var kind = view.getUint32(at, true);
      var depth = view.getInt32(at + 4, true);
      var how = view.getInt32(at + 8, true);
      var count = view.getUint32(at + 12, true);
      var line = view.getFloat64(at + 16, true);
      var originLine = view.getFloat64(at + 24, true);
      at += 32;
      var name = KINDS[kind] || String(kind);
      var hows = name === 'open' || name === 'close' ? INPUT_HOWS : name === 'call' || name === 'result' ? ORIGINS : [];
      var event = { kind: name, file: text(), line: line, depth: depth, how: hows[how] || null };
      event.name = text();
      event.text = text();
      event.args = [];
      for (var i = 0; i < count; i++) event.args.push(text());
      event.originFile = text();
      event.originLine = originLine;
      list.push(event);
    }
    return list;
  }

  // Emscripten's file system starts with entries of its own: /dev (null,
  // random, urandom, tty, which in Node reads the process's standard input,
  // and the standard streams), /proc/self/fd, /tmp and /home/web_user. A run
  // may read only the files it is given, so they all go, and any other name
  // is missing as a file that is not there is. The streams the module opened
  // on them stay open, unused: a run's standard streams are in memory.
  function emptyFileSystem(FS) {
    (function remove(path) {
      // Until the name is gone: Emscripten's /proc/self/fd is a node that
      // cannot be listed, standing over the mount point under it, and each
      // goes in turn.
      while (FS.analyzePath(path, true).exists) {
        var node = FS.lookupPath(path, { follow: false, follow_mount: false }).node;
        if (FS.isMountpoint(node)) {
          FS.unmount(path);
        } else if (FS.isDir(node.mode)) {
          if (node.node_ops.readdir) {
            FS.readdir(path).forEach(function (entry) {
              if (entry !== '.' && entry !== '..') remove((path === '/' ? '' : path) + '/' + entry);
            });
          }
          if (path === '/') return;
          FS.rmdir(path);
        } else {
          FS.unlink(path);
        }
      }
    })('/');
  }

  // Emscripten's file system takes a name as text, which Linux does not:
  // it drops ".." with the component before it and a final "/", so
  // "./a.qf/" and "./nosuch/../a.qf" find a.qf, and takes names of any
  // length. So that a run fails where the program fails, with its reason,
  // each name is first walked as Linux walks it: a component followed by
  // more (a final "/" too) must be a directory that is there (else "No such
  // file or directory" or "Not a directory"), a component holds at most 255
  // bytes and a name fewer than 4096 (else "File name too long").
  var ENAMETOOLONG = 37, ENOTDIR = 54;  // Emscripten's numbers
  function walkAsLinux(FS) {
    var lookupPath = FS.lookupPath;
    function walk(path) {
      if (encoder.encode(path).length >= 4096) throw new FS.ErrnoError(ENAMETOOLONG);
      var parts = path.split('/');
      var at = path.charAt(0) === '/' ? '' : '.';
      for (var i = 0; i < parts.length; i++) {
        if (parts[i] === '') continue;
        if (encoder.encode(parts[i]).length > 255) throw new FS.ErrnoError(ENAMETOOLONG);
        at += '/' + parts[i];
        if (i === parts.length - 1) break;  // the name's last component: the call's own to find
        if (!FS.isDir(lookupPath(at, { follow: true }).node.mode)) throw new FS.ErrnoError(ENOTDIR);
      }
    }
    FS.lookupPath = function (path, opts) {
      if (typeof path === 'string') walk(path);
      return lookupPath(path, opts);
    };
  }

  function makeDirs(FS, parts) {
    var path = WORKDIR;
    parts.forEach(function (part) {
      path += '/' + part;
      if (!FS.analyzePath(path).exists) FS.mkdir(path);
    });
    return path;
  }

  function Runner(module) {
    this.module = module;
    this.version = module.UTF8ToString(module._quenfold_version());
    module.FS.chdir('/');
    emptyFileSystem(module.FS);
    walkAsLinux(module.FS);
  }

  // Thrown when the module's memory cannot hold what a run is given.
  var OUT_OF_MEMORY = {};

  // The C API's QUENFOLD_ERROR_* codes, by number.
  var CODES = [null, 'script', 'limit', 'options', 'memory', 'io'];

  function result(outBytes, errBytes, status, error) {
    return {
      out: decoder.decode(outBytes),
      err: decoder.decode(errBytes),
      status: status,
      outBytes: outBytes,
      errBytes: errBytes,
      error: error,
    };
  }

  // How the last run failed, or null when it did not.
  function errorOf(M) {
    var code = M._quenfold_web_error(0);
    if (code === 0) return null;
    var name = M._quenfold_web_error_name();
    return {
      code: CODES[code] || 'script',
      name: name === 0 ? null : M.UTF8ToString(name),
      line: M._quenfold_web_error(1),
      column: M._quenfold_web_error(2),
      columnUtf16: M._quenfold_web_error(3),
    };
  }

  // One run; with `untrusted`, from the options of the C API's preset.
  function runWith(M, request, untrusted) {
    request = request || {};
    var FS = M.FS;
    var args = request.args || [];
    var env = request.env || {};
    var vars = record(request.vars, 'vars');
    var limits = limitsOf(request);
    var wanted = eventsWanted(request);
    var blocks = [];  // malloc'd memory to free after the run

    function alloc(size) {
      var ptr = M._malloc(size);
      if (ptr === 0) throw OUT_OF_MEMORY;
      blocks.push(ptr);
      return ptr;
    }
    function store(bytes) {
      var ptr = alloc(bytes.length + 1);
      M.HEAPU8.set(bytes, ptr);
      M.HEAPU8[ptr + bytes.length] = 0;
      return ptr;
    }
    function storeWords(words) {
      var ptrs = words.map(function (word) { return store(bytesOf(word, 'a word')); });
      var table = alloc(4 * (ptrs.length + 1));
      ptrs.concat([0]).forEach(function (ptr, i) { M.HEAPU32[(table >> 2) + i] = ptr; });
      return table;
    }
    function storeUint32(numbers) {
      var ptr = alloc(4 * numbers.length + 4);
      numbers.forEach(function (n, i) { M.HEAPU32[(ptr >> 2) + i] = n; });
      return ptr;
    }

    removeTree(FS, WORKDIR);
    FS.mkdir(WORKDIR);
    FS.chdir(WORKDIR);
    try {
      (request.dirs || []).forEach(function (dir) { makeDirs(FS, relativePath(dir)); });
      var files = request.files || {};
      Object.keys(files).forEach(function (name) {
        var parts = relativePath(name);
        var dir = makeDirs(FS, parts.slice(0, -1));
        FS.writeFile(dir + '/' + parts[parts.length - 1], bytesOf(files[name], 'file ' + name));
      });
      var words = ['quenfold'].concat(args);
      var variables = Object.keys(env).map(function (name) {
        var head = encoder.encode(name + '=');
        var value = bytesOf(env[name], 'variable ' + name);
        var word = new Uint8Array(head.length + value.length);
        word.set(head);
        word.set(value, head.length);
        return word;
      });
      var argv = storeWords(words);
      var envp = storeWords(variables);
      var input = bytesOf(request.stdin, 'stdin');
      var inputPtr = store(input);
      var names = Object.keys(vars);
      names.forEach(function (name) {
        if (name.indexOf('\0') >= 0) throw new TypeError('variable names hold no NUL: ' + JSON.stringify(name));
      });
      var values = names.map(function (name) { return bytesOf(vars[name], 'vars.' + name); });
      var namesPtr = storeWords(names);
      var valuesPtr = storeUint32(values.map(store));
      var sizesPtr = storeUint32(values.map(function (bytes) { return bytes.length; }));
      // Each limit as two 32-bit halves, low first; -1 (none given) as all ones.
      var limitsPtr = storeUint32([].concat.apply([], limits.map(function (n) {
        return n < 0 ? [0xffffffff, 0xffffffff] : [n % 0x100000000, Math.floor(n / 0x100000000)];
      })));
      var status = M._quenfold_web_run(words.length, argv, envp, inputPtr, input.length,
                                       namesPtr, valuesPtr, sizesPtr, names.length, limitsPtr, untrusted ? 1 : 0,
                                       wanted);
      var stream = function (n) {
        var ptr = M._quenfold_web_stream(n);
        return M.HEAPU8.slice(ptr, ptr + M._quenfold_web_stream_size(n));
      };
      var done = result(stream(1), stream(2), status, errorOf(M));
      if (wanted !== 0) {
        done.events = eventsOf(M);
        done.eventsOmitted = M._quenfold_web_events_omitted();
      }
      return done;
    } catch (e) {
      if (e !== OUT_OF_MEMORY) throw e;
      // What the run was to be given did not fit: it ends as a run that
      // could not be made does, with no event.
      var unmade = result(new Uint8Array(0), encoder.encode('quenfold: Out of memory\n'), 1,
                          {code: 'memory', name: null, line: 0, column: 0, columnUtf16: 0});
      if (wanted !== 0) {
        unmade.events = [];
        unmade.eventsOmitted = 0;
      }
      return unmade;
    } finally {
      blocks.forEach(function (ptr) { M._free(ptr); });
      FS.chdir('/');
      removeTree(FS, WORKDIR);
    }
  }

  Runner.prototype.run = function (request) {
    return runWith(this.module, request, false);
  };

  // A run of a script the caller did not write: as run, from the limits of
  // the C API's quenfold_options_untrusted (those given in `limits` replace
  // them; 0 removes one). The module has no network and sees only `files`
  // and `env`, as every run.
  Runner.prototype.runUntrusted = function (request) {
    return runWith(this.module, request, true);
  };

  // What quenfold-check finds in the scripts of `request.files` (named and
  // given as for run), with the -D and -i options among `request.args`: a
  // list of {file, line, column, name, text}, file by file and line by line.
  // Nothing is run. Each file is checked once, with the files it includes
  // among them (named as the run would open them: ./x, or x in the directory
  // of -i), so what one defines is known in the other; a file that another
  // includes is checked where it is included.
  Runner.prototype.check = function (request) {
    request = request || {};
    var M = this.module;
    function joined(list) {
      var all = new Uint8Array(list.reduce(function (n, bytes) { return n + bytes.length + 1; }, 0));
      list.reduce(function (at, bytes) { all.set(bytes, at); return at + bytes.length + 1; }, 0);
      return all;
    }
    function onHeap(bytes) {
      var ptr = M._malloc(bytes.length + 1);
      M.HEAPU8.set(bytes, ptr);
      return ptr;
    }
    var files = request.files || {};
    var names = Object.keys(files);
    // Paths as the checker walks them ("./a//b" is "a/b"), and back.
    var paths = names.map(function (name) { return relativePath(name).join('/'); });
    var scripts = names.map(function (name) { return bytesOf(files[name], 'file ' + name); });
    var words = joined((request.args || []).map(function (word) { return bytesOf(word, 'a word'); }));
    var nameList = joined(paths.map(function (path) { return encoder.encode(path); }));
    var sizes = new Uint8Array(new Uint32Array(scripts.map(function (bytes) { return bytes.length; })).buffer);
    var all = new Uint8Array(scripts.reduce(function (n, bytes) { return n + bytes.length; }, 0));
    scripts.reduce(function (at, bytes) { all.set(bytes, at); return at + bytes.length; }, 0);
    var blocks = [onHeap(words), onHeap(nameList), onHeap(sizes), onHeap(all)];
    try {
      var found = M._quenfold_web_check(blocks[0], words.length, blocks[1], blocks[2], names.length, blocks[3]);
      try {
        return JSON.parse(M.UTF8ToString(found)).map(function (w) {
          return { file: names[paths.indexOf(w.file)], line: w.line, column: w.column, name: w.name, text: w.text };
        });
      } finally {
        M._free(found);
      }
    } finally {
      blocks.forEach(function (ptr) { M._free(ptr); });
    }
  };

  return {
    // Resolves to an object with run(request) and version. `options` go to
    // Emscripten's module factory.
    load: function (options) {
      return createQuenfoldModule(options || {}).then(function (module) {
        return new Runner(module);
      });
    },
  };
})();

if (typeof module === 'object' && module.exports) module.exports = Quenfold;
