// Every option of run() and every member of its result, as a TypeScript
// program written against the installed package uses them; checked with
// tsc --strict --noEmit. The lines marked @ts-expect-error must not compile,
// so declarations that let anything through fail the check too.
import { load } from 'quenfold';
import type { CheckOptions, Event, Limits, Quenfold, RunError, RunOptions, RunResult, Warning } from 'quenfold';

const bytes = new Uint8Array([0x68, 0x69, 0x0a]);
const limits: Limits = {
  lines: 1000, text: 65536, output: 1 << 20, work: 10_000_000, time: 500, memory: 16 << 20, inputs: 8,
};
const options: RunOptions = {
  args: ['-D', 'greeting=Hello', bytes, './page.qf'],
  files: { 'page.qf': '$(greeting) $(who)\n', 'data.bin': bytes },
  dirs: ['empty'],
  stdin: bytes,
  env: { HOME: '/home/ann', RAW: bytes },
  vars: { who: 'Ann', raw: bytes },
  limits,
  events: true,
};
const checked: CheckOptions = { args: ['-D', 'x=1'], files: { 'page.qf': '$(x)\n' } };

export async function render(): Promise<string> {
  const quenfold: Quenfold = await load();
  const version: string = quenfold.version;
  const result: RunResult = quenfold.run(options);
  const out: string = result.out;
  const err: string = result.err;
  const status: number = result.status;
  const outBytes: Uint8Array = result.outBytes;
  const errBytes: Uint8Array = result.errBytes;
  const error: RunError | null = result.error;
  const place = error === null ? '' : `${error.code} ${error.name ?? '-'}:${error.line}:${error.column}:${error.columnUtf16}`;
  quenfold.run();
  quenfold.run({ stdin: 'x\n' });
  const untrusted: RunResult = quenfold.runUntrusted({ args: ['./page.qf'], vars: { who: 'Ann' } });
  const events: Event[] = result.events ?? [];
  const omitted: number = result.eventsOmitted ?? 0;
  const calls = events.filter((e) => e.kind === 'call').map((e) =>
    `${e.file}:${e.line} ${e.name} ${e.text} ${e.args.join('|')} ${e.how ?? ''} ${e.originFile}:${e.originLine} ${e.depth}`);
  quenfold.run({ events: 100 });
  const warnings: Warning[] = quenfold.check(checked);
  const where = warnings.map((w) => `${w.file}:${w.line}:${w.column}: ${w.text} [${w.name}]`);
  // @ts-expect-error words are texts
  quenfold.run({ args: [1] });
  // @ts-expect-error there is no such option
  quenfold.run({ cwd: '/' });
  // @ts-expect-error limits are numbers
  quenfold.run({ limits: { lines: '10' } });
  // @ts-expect-error there is no such limit
  quenfold.run({ limits: { line: 10 } });
  // @ts-expect-error variables are texts
  quenfold.runUntrusted({ vars: { n: 1 } });
  // @ts-expect-error events are asked for with true or a number
  quenfold.run({ events: 'all' });
  // @ts-expect-error there is no such kind
  const kind: Event['kind'] = 'expand';
  // @ts-expect-error the status is a number
  const wrong: string = result.status;
  // @ts-expect-error the error may be null
  const line: number = result.error.line;
  // @ts-expect-error codes are the five kinds
  const code: 'syntax' = result.error?.code;
  return [version, out, err, status, outBytes.length, errBytes.length, wrong, untrusted.status, place, line, code,
    ...where, omitted, kind, ...calls].join(' ');
}
