// The WebAssembly module's JavaScript API in Node (quenfold-node.js, or
// $QUENFOLD_NODE_MODULE), the examples menu made from examples/, and the
// playground's pure parts: syntax colouring and command-line words.
'use strict';

const { test, before } = require('node:test');
const assert = require('node:assert/strict');
const path = require('path');

const repo = path.join(__dirname, '../..');
const modulePath = path.resolve(process.env.QUENFOLD_NODE_MODULE ||
  path.join(repo, 'build-web/module/web/quenfold-node.js'));
const { examples } = require(path.join(repo, 'playground/gen-examples.js'));
const words = require(path.join(repo, 'playground/words.js'));

let quenfold;
before(async () => {
  quenfold = await require(modulePath).load();
});

const run = (request) => {
  const { out, err, status } = quenfold.run(request);
  return { out, err, status };
};

test('a run reads its script, files and standard input and writes output', () => {
  assert.equal(quenfold.version, '3.3');
  assert.deepEqual(run({
    args: ['-D', 'who=Ann', './page.qf'],
    files: { 'page.qf': '@READLINE city\n@INCLUDE ./parts/greet.qf\n', 'parts/greet.qf': 'Hello $(who) from $(city)\n' },
    stdin: 'Paris\n',
  }), { out: 'Hello Ann from Paris\n', err: '', status: 0 });
});

test('a run that fails gives its error as data: kind, input, line and columns', () => {
  const cases = [
    [{ stdin: 'kept\n  ab $(nosuch)\n' }, { code: 'script', name: 'stdin', line: 2, column: 6, columnUtf16: 6 }],
    // UTF-16 units are what a JavaScript string counts.
    [{ stdin: '\u00e9\u20ac\u{1F600} $(=:1 / 0)\n' },
      { code: 'script', name: 'stdin', line: 1, column: 11, columnUtf16: '\u00e9\u20ac\u{1F600} '.length + 1 }],
    [{ args: ['./a.qf'], files: { 'a.qf': 'one\n@INCLUDE ./b.qf\n', 'b.qf': '\n$(=:1 +)\n' } },
      { code: 'script', name: './b.qf', line: 2, column: 8, columnUtf16: 8 }],
    [{ stdin: '$(x) \\\nsecond\n' }, { code: 'script', name: 'stdin', line: 1, column: 1, columnUtf16: 1 }],
    [{ stdin: '@INCLUDE ./none.qf\n' }, { code: 'io', name: 'stdin', line: 1, column: 1, columnUtf16: 1 }],
    [{ args: ['-x'] }, { code: 'options', name: null, line: 0, column: 0, columnUtf16: 0 }],
    [{ stdin: 'a\nb\nc\n', limits: { lines: 2 } }, { code: 'limit', name: 'stdin', line: 3, column: 0, columnUtf16: 0 }],
  ];
  for (const [request, error] of cases) {
    const r = quenfold.run(request);
    assert.equal(r.status, 1, JSON.stringify(request));
    assert.deepEqual(r.error, error, JSON.stringify(request));
  }
  assert.equal(quenfold.run({ stdin: 'fine\n' }).error, null);
  // The error of one run is not the next one's.
  assert.equal(quenfold.run({ stdin: '$(nosuch)\n' }).error.code, 'script');
  assert.equal(quenfold.runUntrusted({ stdin: 'fine\n' }).error, null);
});

test('every run starts in a fresh directory holding only its own files', () => {
  assert.equal(run({ args: ['./a.qf'], files: { 'a.qf': 'A\n', 'd/b.qf': 'B\n' } }).out, 'A\n');
  assert.deepEqual(run({ stdin: '@INCLUDE ./a.qf\n' }), {
    out: '', err: "quenfold: file stdin line 1: Can't stat ./a.qf (No such file or directory)\n", status: 1,
  });
  // Not even after a run that ended with an error, nor its directories.
  run({ args: ['./x.qf'], files: { 'x.qf': '$(nosuch)\n', 'sub/y.qf': '' } });
  assert.match(run({ args: ['./sub/y.qf'] }).err, /Can't stat \.\/sub\/y\.qf \(No such file or directory\)/);
  // A run that used up every descriptor leaves none of them open.
  assert.match(run({ args: ['./s.qf'], files: { 's.qf': '@INCLUDE ./s.qf\n' } }).err, /Can't open \.\/s\.qf/);
  assert.equal(run({ args: ['./s.qf'], files: { 's.qf': '@INCLUDE ./t.qf\n', 't.qf': 'T\n' } }).out, 'T\n');
  // An empty directory given in `dirs` stands for its missing script.
  assert.equal(run({ args: ['./d'], dirs: ['d'] }).err, "quenfold: Can't open ./d/script (No such file or directory)\n");
});

test('the environment is empty unless the caller passes one', () => {
  const script = '@GETENV HOME none\n$(HOME) [$(__USER__)]\n';
  assert.equal(run({ stdin: script }).out, 'none []\n');
  assert.equal(run({ stdin: script, env: { HOME: '/home/ada', USER: 'ada' } }).out, '/home/ada [ada]\n');
  // The options variable is read from it too.
  assert.equal(run({ stdin: '$X\n', env: { quenfold: '-DX=from-env' } }).out, 'from-env\n');
});

test('inputs the module cannot offer end with the program\'s error line', () => {
  assert.deepEqual(run({ args: ['example.org:80'] }), {
    out: '', err: "quenfold: Can't open input socket on example.org:80 (Network is unreachable)\n", status: 1,
  });
  assert.deepEqual(run({ stdin: 'ok\n@INCLUDE 127.0.0.1:7\n' }), {
    out: 'ok\n', err: "quenfold: file stdin line 2: Can't open input socket on 127.0.0.1:7 (Network is unreachable)\n",
    status: 1,
  });
  assert.equal(run({ args: ['/etc/passwd'] }).err, "quenfold: Can't stat /etc/passwd (No such file or directory)\n");
  assert.equal(run({ stdin: '@INCLUDE lib.qf\n' }).err,
    "quenfold: file stdin line 1: Can't stat /usr/package/lib.qf (No such file or directory)\n");
});

test('limits end a runaway run with an error line', () => {
  const loops = '@FOR i $(%:1-2000)\n@FOR j $(%:1-2000)\n$i $j\n@END\n@END\n';
  const limited = run({ stdin: loops, limits: { lines: 1000 } });
  assert.equal(limited.status, 1);
  assert.match(limited.err, /^quenfold: file stdin line 3: Line limit of this run reached\n$/);
  const doubling = '@DEFINE a xxxxxxxxxxxxxxxx\n@DEFINE b $a$a$a$a$a$a$a$a\n@DEFINE c $b$b$b$b$b$b$b$b\n$c$c$c\n';
  assert.match(run({ stdin: doubling, limits: { text: 1000 } }).err, /Text limit of this run reached/);
  assert.equal(run({ stdin: doubling }).status, 0);
  // Output stops at its limit, the bytes before it kept, at the line whose
  // output crosses it.
  const many = run({ stdin: '@FOR i $(%:1-2000)\n$(%:1-40)\n@END\n', limits: { output: 100 } });
  const line = Array.from({ length: 40 }, (_, i) => i + 1).join(' ') + '\n';
  assert.equal(many.out, line.repeat(2).slice(0, 100));
  assert.match(many.err, /^quenfold: file stdin line 2: Output limit of this run reached\n$/);
  assert.equal(many.status, 1);
  assert.deepEqual(run({ stdin: 'short\n', limits: { output: 3 } }), {
    out: 'sho', err: 'quenfold: file stdin line 1: Output limit of this run reached\n', status: 1,
  });
});

test('variables are data: inserted byte for byte, never expanded', () => {
  const value = "$(k) #x a,b 'q' \"d\" x:y \\n \\ ";
  const r = quenfold.run({
    args: ['./page.qf'],
    files: { 'page.qf': '@DEFINE k s3cr3t\n@DEFINE f [$(0)|$(1)]\n$(v)\n$(f:$(v),2)\n@FOR w $(v)\n<$w>\n@END\n[$(e)]\n' },
    vars: { v: value, e: '' },
  });
  assert.equal(r.err, '');
  const words = value.split(' ').filter((w) => w !== '').map((w) => '<' + w + '>\n').join('');
  assert.equal(r.out, value + '\n[' + value + '|2]\n' + words + '[]\n');
  // Bytes, NULs and newlines included, as given.
  const raw = Uint8Array.from([0x61, 0x00, 0xff, 0x0a, 0x24]);
  const bytes = quenfold.run({ stdin: '[$(raw)]\n', vars: { raw } }).outBytes;
  assert.deepEqual(Array.from(bytes), [0x5b, 0x61, 0x00, 0xff, 0x0a, 0x24, 0x5d, 0x0a]);
  // A variable is a macro: -D cannot define it again.
  assert.equal(run({ args: ['-D', 'v=1'], stdin: '$(v)\n', vars: { v: 'x' } }).err, 'quenfold: Macro v already defined\n');
  assert.throws(() => quenfold.run({ vars: { 'a\0b': 'x' } }), TypeError);
  assert.throws(() => quenfold.run({ vars: { v: 5 } }), TypeError);
  assert.throws(() => quenfold.run({ vars: 'v=1' }), TypeError);
});

test('limits are non-negative safe integers, and nothing else', () => {
  for (const value of ['10', null, true, 10n, {}, [1]]) {
    assert.throws(() => quenfold.run({ limits: { lines: value } }), TypeError, String(value));
  }
  for (const value of [-1, 0.5, NaN, Infinity, -Infinity, 2 ** 53, 2 ** 64]) {
    assert.throws(() => quenfold.run({ limits: { work: value } }), RangeError, String(value));
  }
  // A name that is no limit is a mistake, not a run without limits.
  assert.throws(() => quenfold.run({ limits: { line: 10 } }), TypeError);
  assert.throws(() => quenfold.run({ limits: 10 }), TypeError);
  // 0 is none; the largest safe integer is as good as none.
  for (const value of [0, 2 ** 53 - 1]) {
    const limits = { lines: value, text: value, output: value, work: value, time: value, memory: value, inputs: value };
    assert.deepEqual(run({ stdin: 'a\nb\n', limits }), { out: 'a\nb\n', err: '', status: 0 });
  }
});

// An event as a line, in the form of the C library's own event table.
function render(e) {
  let line = `${e.file}:${e.line} ${e.kind.toUpperCase()}`;
  if (e.name !== '') line += ' name=' + e.name;
  if (e.text !== '' || e.kind === 'result') line += ' text=[' + e.text + ']';
  if (e.args.length > 0) line += ' args=[' + e.args.join('|') + ']';
  if (e.kind === 'open' || e.kind === 'close') line += ` how=${e.how} depth=${e.depth}`;
  if (e.kind === 'call' || e.kind === 'result') {
    line += ' depth=' + e.depth;
    if (e.how === 'file') line += ` from=${e.originFile}:${e.originLine}`;
    else if (e.how !== null) line += ' from=' + (e.how === 'option' ? '-D' : e.how);
  }
  return line + '\n';
}

test('a run asked for its events lists them as the C library tells them, in order', () => {
  // A value with a comma, defined in one file and passed in another: the
  // call shows its arguments as they were cut, and where the value came from.
  const files = {
    'main.qf': '@INCLUDE ./names.qf\n@DEFINE row [$(0)|$(1)|$(2)]\n$(row:$(who),next)\n',
    'names.qf': '# who is a name with a comma\n@DEFINE who Smith, J.\n',
  };
  let r = quenfold.run({ args: ['./main.qf'], files, events: true });
  assert.equal(r.out, '[Smith|J.|next]\n');
  assert.equal(r.eventsOmitted, 0);
  assert.equal(r.events.map(render).join(''),
    ':0 OPEN name=./main.qf how=operand depth=1\n' +
    './main.qf:1 LINE text=[@INCLUDE ./names.qf]\n' +
    './main.qf:1 DIRECTIVE name=@INCLUDE text=[./names.qf]\n' +
    './main.qf:1 OPEN name=./names.qf how=include depth=2\n' +
    './names.qf:2 LINE text=[@DEFINE who Smith, J.]\n' +
    './names.qf:2 DIRECTIVE name=@DEFINE text=[who Smith, J.]\n' +
    './names.qf:2 DEFINE name=who text=[Smith, J.]\n' +
    './names.qf:2 CLOSE name=./names.qf how=include depth=2\n' +
    './main.qf:2 LINE text=[@DEFINE row [$(0)|$(1)|$(2)]]\n' +
    './main.qf:2 DIRECTIVE name=@DEFINE text=[row [$(0)|$(1)|$(2)]]\n' +
    './main.qf:2 DEFINE name=row text=[[$(0)|$(1)|$(2)]]\n' +
    './main.qf:3 LINE text=[$(row:$(who),next)]\n' +
    './main.qf:3 CALL name=who text=[$(who)] depth=1 from=./names.qf:2\n' +
    './main.qf:3 RESULT name=who text=[Smith, J.] depth=1 from=./names.qf:2\n' +
    './main.qf:3 CALL name=row text=[$(row:$(who),next)] args=[Smith|J.|next] depth=0 from=./main.qf:2\n' +
    './main.qf:3 RESULT name=row text=[[Smith|J.|next]] depth=0 from=./main.qf:2\n' +
    './main.qf:3 OUTPUT text=[[Smith|J.|next]]\n' +
    './main.qf:3 CLOSE name=./main.qf how=operand depth=1\n');
  // Standard input, a directory's script, -D, a variable, a predefined
  // macro, @RETURN, and a run that fails: its last event is the line it
  // failed on. runUntrusted gives them too.
  r = quenfold.runUntrusted({
    args: ['-Dd=D', './dir', ''],
    files: { 'dir/script': '$(d) $(who) $(__LINE__)\n@RETURN\nnot read\n' },
    stdin: '@INCLUDE ./dir\n$(nowhere)\n',
    vars: { who: 'a,b' },
    events: true,
  });
  assert.equal(r.status, 1);
  assert.equal(r.events.map(render).join(''),
    ':0 DEFINE name=who text=[a\\,b]\n' +
    ':0 DEFINE name=d text=[D]\n' +
    ':0 OPEN name=./dir/script how=directory depth=1\n' +
    ':0 OPEN name=stdin how=stdin depth=2\n' +
    'stdin:1 LINE text=[@INCLUDE ./dir]\n' +
    'stdin:1 DIRECTIVE name=@INCLUDE text=[./dir]\n' +
    'stdin:1 OPEN name=./dir/script how=directory depth=3\n' +
    './dir/script:1 LINE text=[$(d) $(who) $(__LINE__)]\n' +
    './dir/script:1 CALL name=d text=[$(d)] depth=0 from=-D\n' +
    './dir/script:1 RESULT name=d text=[D] depth=0 from=-D\n' +
    './dir/script:1 CALL name=who text=[$(who)] depth=0 from=variable\n' +
    './dir/script:1 RESULT name=who text=[a\\,b] depth=0 from=variable\n' +
    './dir/script:1 CALL name=__LINE__ text=[$(__LINE__)] depth=0 from=predefined\n' +
    './dir/script:1 RESULT name=__LINE__ text=[1] depth=0 from=predefined\n' +
    './dir/script:1 OUTPUT text=[D a,b 1]\n' +
    './dir/script:2 LINE text=[@RETURN]\n' +
    './dir/script:2 DIRECTIVE name=@RETURN\n' +
    './dir/script:2 CLOSE name=./dir/script how=directory depth=3\n' +
    'stdin:2 LINE text=[$(nowhere)]\n');
  // Every member is there in every event, the unused ones empty.
  assert.deepEqual(r.events[3], {
    kind: 'open', file: '', line: 0, depth: 2, how: 'stdin', name: 'stdin', text: '', args: [], originFile: '',
    originLine: 0,
  });
});

test('events are kept up to the most asked for, and only when asked', () => {
  const script = '@FOR i $(%:1-100)\n$i\n@END\n';
  const plain = quenfold.run({ stdin: script });
  assert.equal('events' in plain, false);
  assert.equal('eventsOmitted' in plain, false);
  const all = quenfold.run({ stdin: script, events: true });
  assert.equal(all.out, plain.out);
  // The input opened; @FOR's line, the call of $(%:...) and its result, the
  // directive and its loop; each round's 7 events; the input closed.
  assert.equal(all.events.length, 6 + 100 * 7 + 1);
  const few = quenfold.run({ stdin: script, events: 10 });
  assert.deepEqual(few.events, all.events.slice(0, 10));
  assert.equal(few.eventsOmitted, all.events.length - 10);
  assert.equal(few.out, plain.out);
  for (const none of [false, 0, null]) assert.equal('events' in quenfold.run({ stdin: script, events: none }), false);
  for (const value of ['yes', {}, [1], 10n]) {
    assert.throws(() => quenfold.run({ events: value }), TypeError, String(value));
  }
  for (const value of [-1, 1.5, NaN, Infinity, 2 ** 32]) {
    assert.throws(() => quenfold.run({ events: value }), RangeError, String(value));
  }
  // Past 32 MiB of events, the rest are counted, not kept; the run goes on.
  const mib = 'x'.repeat(1 << 20);
  const big = quenfold.run({ stdin: '@FOR i $(%:1-40)\n$(big)\n@END\n', vars: { big: mib }, events: true });
  assert.equal(big.out, (mib + '\n').repeat(40));
  assert.ok(big.eventsOmitted > 0);
  const kept = big.events.reduce((n, e) => n + e.text.length, 0);
  assert.ok(kept <= 32 << 20 && kept > 28 << 20, String(kept));
  // Bytes that are not UTF-8 are shown as U+FFFD.
  const raw = quenfold.run({ stdin: Uint8Array.from([0x61, 0xff, 0x0a]), events: true });
  assert.deepEqual(raw.events.filter((e) => e.kind === 'output').map((e) => e.text), ['a\ufffd']);
});

// The 28 levels of conditional references that double the work at each level.
const doubling = Array.from({ length: 28 }, (_, i) => `@DEFINE l${i + 1} $(?:$(l${i})$(l${i})::)\n`).join('');
const levels = '@DEFINE l0 x\n' + doubling + 'done[$(l28)]\n';

test('work, time, memory and open inputs are bounded', () => {
  assert.deepEqual(run({ stdin: levels, limits: { work: 1000000 } }), {
    out: '', err: 'quenfold: file stdin line 30: Work limit of this run reached\n', status: 1,
  });
  assert.equal(run({ stdin: levels, limits: { time: 50 } }).err,
    'quenfold: file stdin line 30: Time limit of this run reached\n');
  const growing = '@DEFINE d ' + 'x'.repeat(1000) + '\n@DEFINE x\n@FOR i $(%:1-2000)\n@EXTEND x $(d)\n@END\n';
  assert.equal(run({ stdin: growing }).status, 0);
  assert.match(run({ stdin: growing, limits: { memory: 256 * 1024 } }).err,
    /^quenfold: file stdin line \d: Memory limit of this run reached\n$/);
  const files = { 's.qf': 'x\n@INCLUDE ./s.qf\n' };
  assert.deepEqual(run({ args: ['./s.qf'], files, limits: { inputs: 3 } }), {
    out: 'x\nx\nx\n', err: 'quenfold: file ./s.qf line 2: Input limit of this run reached\n', status: 1,
  });
});

test('runUntrusted starts from the C preset\'s limits, which limits may change', () => {
  // The preset's work budget ends what no other limit would.
  assert.equal(quenfold.runUntrusted({ stdin: levels }).err,
    'quenfold: file stdin line 30: Work limit of this run reached\n');
  // It keeps 64 inputs open at most, unless told otherwise.
  const files = { 's.qf': 'x\n@INCLUDE ./s.qf\n' };
  const selfish = quenfold.runUntrusted({ args: ['./s.qf'], files });
  assert.equal(selfish.err, 'quenfold: file ./s.qf line 2: Input limit of this run reached\n');
  assert.equal(selfish.out, 'x\n'.repeat(64));
  assert.equal(quenfold.runUntrusted({ args: ['./s.qf'], files, limits: { inputs: 2 } }).out, 'x\nx\n');
  // Otherwise a run as any other: variables, files and the environment given.
  assert.deepEqual(run({ stdin: '$(who)\n', vars: { who: 'Ann' } }), { out: 'Ann\n', err: '', status: 0 });
  const r = quenfold.runUntrusted({ args: ['./p.qf'], files: { 'p.qf': '@GETENV H none\n$(who) $(H)\n' },
    vars: { who: '$(H)' }, env: { H: 'h' } });
  assert.deepEqual([r.out, r.err, r.status], ['$(H) h\n', '', 0]);
  assert.throws(() => quenfold.runUntrusted({ limits: { lines: -1 } }), RangeError);
});

test('no file but those given: the devices and directories of Emscripten\'s file system are gone', () => {
  // Those Emscripten makes, Node's /dev/tty among them, which would read the
  // host process's standard input.
  const made = ['/dev', '/dev/null', '/dev/tty', '/dev/tty1', '/dev/random', '/dev/urandom', '/dev/stdin',
    '/dev/stdout', '/dev/stderr', '/dev/shm', '/dev/shm/tmp', '/proc', '/proc/self', '/proc/self/fd',
    '/proc/self/fd/0', '/proc/self/fd/1', '/proc/self/fd/2', '/proc/self/fd/3', '/tmp', '/home',
    '/home/web_user', '/no/such/file'];
  const files = { 'page.qf': 'page\n' };
  for (const name of made) {
    const missing = `Can't stat ${name} (No such file or directory)\n`;
    assert.deepEqual(run({ args: [name], files }), { out: '', err: 'quenfold: ' + missing, status: 1 }, name);
    assert.equal(run({ stdin: `@INCLUDE ${name}\n`, files }).err, 'quenfold: file stdin line 1: ' + missing, name);
    const relative = '..' + name;
    assert.equal(run({ args: [relative], files }).err, `quenfold: Can't stat ${relative} (No such file or directory)\n`);
  }
  // Nothing is left in it between runs.
  const FS = quenfold.module.FS;
  assert.deepEqual(FS.readdir('/'), ['.', '..']);
  const seen = [];
  (function walk(path) {
    FS.readdir(path).forEach((entry) => {
      if (entry === '.' || entry === '..') return;
      const child = (path === '/' ? '' : path) + '/' + entry;
      seen.push(child);
      if (FS.isDir(FS.lstat(child).mode)) walk(child);
    });
  })('/');
  assert.deepEqual(seen, []);
});

test('a run whose request does not fit in the module\'s memory ends as the C API ends it', () => {
  const malloc = quenfold.module._malloc;
  let calls = 0;
  for (const failing of [1, 3, 6]) {
    // The failing-th allocation of the run fails, as when memory is exhausted.
    calls = 0;
    quenfold.module._malloc = (size) => (++calls === failing ? 0 : malloc(size));
    try {
      const r = quenfold.run({ args: ['./a.qf'], files: { 'a.qf': '$(v)\n' }, vars: { v: 'x' } });
      assert.deepEqual({ out: r.out, err: r.err, status: r.status }, {
        out: '', err: 'quenfold: Out of memory\n', status: 1,
      });
      assert.equal(r.error.code, 'memory');
    } finally {
      quenfold.module._malloc = malloc;
    }
  }
  // Nothing of it is left behind.
  assert.deepEqual(quenfold.module.FS.readdir('/'), ['.', '..']);
  assert.deepEqual(run({ args: ['./a.qf'], files: { 'a.qf': '$(v)\n' }, vars: { v: 'x' } }),
    { out: 'x\n', err: '', status: 0 });
});

test('bytes go through unchanged, and names must stay in the directory', () => {
  const input = Uint8Array.from([0x61, 0xff, 0xe2, 0x82, 0xac, 0x0a]);
  const result = quenfold.run({ stdin: input, files: { 'ü.qf': 'é\n' } });
  assert.deepEqual(Array.from(result.outBytes), Array.from(input));
  assert.equal(run({ args: ['./ü.qf'], files: { 'ü.qf': 'é\n' } }).out, 'é\n');
  assert.throws(() => quenfold.run({ files: { '../x': '' } }), TypeError);
  assert.throws(() => quenfold.run({ files: { '/abs': '' } }), TypeError);
  assert.throws(() => quenfold.run({ stdin: 5 }), TypeError);
});

test('check gives quenfold-check\'s warnings for each file, with the -D options of the command line', () => {
  const warnings = quenfold.check({
    args: ['-q', '-D', 'mode=x', './page.qf'],
    files: { 'page.qf': 'color: #fff;\n@DEFINE mode y\n', 'parts/inc.qf': 'Price: $5\nGrüße #1\n', 'ok.qf': 'fine\n' },
  });
  assert.deepEqual(warnings.map((w) => [w.file, w.line, w.column, w.name]), [
    ['page.qf', 1, 8, 'comment-in-text'],
    ['page.qf', 2, 9, 'define-vs-option'],
    ['parts/inc.qf', 1, 8, 'bare-parameter'],
    ['parts/inc.qf', 2, 9, 'comment-in-text'],  // columns count bytes, as the native checker's
  ]);
  assert.equal(warnings[0].text, '\'#\' begins a comment, so "#fff;" is dropped; write \\# for the character itself');
  // The text a comment drops comes back as it was written, UTF-8 or not.
  assert.match(quenfold.check({ files: { 'a.qf': 'Grüße#ü\n' } })[0].text, /"#ü" is dropped/);
  const raw = quenfold.check({ files: { 'b.qf': Uint8Array.from([0x61, 0x23, 0xff, 0x0a]) } });
  assert.equal(raw.length, 1);
  // Nothing to find, nothing to check, or options the run refuses: no warning.
  assert.deepEqual(quenfold.check({ files: { 'c.qf': 'Price: \\$5\n' } }), []);
  assert.deepEqual(quenfold.check({}), []);
  assert.deepEqual(quenfold.check({ args: ['-x'], files: { 'd.qf': '$5\n' } }), []);
});

test('check follows includes among the files, and checks each file once', () => {
  const files = {
    'page.qf': '@DEFINE title Hello, world\n@INCLUDE nav.qf\n@INCLUDE ./page.qf\n',
    'lib/nav.qf': '@DEFINE link <a>$(0)|$(1)</a>\n$(link:/a, $(title))\n$(titel)\n',
  };
  const warnings = quenfold.check({ args: ['-i', 'lib', './page.qf'], files });
  assert.deepEqual(warnings.map((w) => [w.file, w.line, w.column, w.name]), [
    ['lib/nav.qf', 2, 12, 'separator-in-value'],
    ['lib/nav.qf', 3, 1, 'undefined-macro'],
  ]);
  assert.match(warnings[0].text, /^the value of title \(page\.qf line 1\) holds ','/);
  assert.match(warnings[1].text, /; did you mean title\?$/);
  // Without -i lib the include is not found (as the run would not find it):
  // nav.qf is checked on its own, knowing the names the other files define.
  assert.deepEqual(quenfold.check({ files }).map((w) => [w.file, w.line, w.name]), [
    ['lib/nav.qf', 3, 'undefined-macro'],
  ]);
  // A file named as the run would write it comes back under its own name.
  assert.deepEqual(quenfold.check({ files: { './a.qf': '$(nosuch)\n' } }).map((w) => w.file), ['./a.qf']);
});

test('the examples menu runs each example as its session shows', () => {
  const list = examples(path.join(repo, 'examples'));
  assert.equal(list[0].name, 'hello.qf');
  assert.ok(list.length >= 5);
  for (const example of list) {
    const result = run({
      args: words.split(example.options).concat(['./' + example.main]),
      files: Object.fromEntries(example.files),
      stdin: example.stdin,
      env: words.assignments(example.env),
    });
    assert.equal(result.out + result.err, example.shows, example.name);
  }
  const config = list.find((e) => e.name === 'config/');
  assert.deepEqual(config.files.map(([name]) => name), ['config/app.qf', 'config/logging.qf']);
  assert.equal(config.options, '-i config');
});

test('command-line words split as a shell splits them', () => {
  assert.deepEqual(words.split(`-D 'X=a b' -i\\ x "q\\"r" a''b ''`), ['-D', 'X=a b', '-i x', 'q"r', 'ab', '']);
  assert.throws(() => words.split("-D 'open"), SyntaxError);
  assert.deepEqual(words.assignments("A=1 B='x y' C="), { A: '1', B: 'x y', C: '' });
  assert.throws(() => words.assignments('A=1 oops'), SyntaxError);
  assert.equal(words.quote("it's"), "'it'\\''s'");
  assert.equal(words.quote('-DX=1'), '-DX=1');
});
