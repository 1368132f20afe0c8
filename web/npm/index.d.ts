// Types of the quenfold package: load() gives a runner whose run() is one run
// of the program, in memory.

/** A text: a string (written as UTF-8) or its bytes. */
export type Text = string | Uint8Array;

/**
 * Limits of one run, each a non-negative safe integer (a TypeError for what is
 * not a number, a RangeError for any other number), 0 or absent for none. A
 * run that reaches one ends with status 1 and an error line of its own.
 */
export interface Limits {
  /** Logical lines read, @READLINE's included ("Line limit of this run reached"). */
  lines?: number;
  /** Bytes of one expansion ("Text limit of this run reached"). */
  text?: number;
  /** Bytes of output, kept up to the limit ("Output limit of this run reached"). */
  output?: number;
  /** Units of work: lines read, references expanded, bytes scanned and written ("Work limit of this run reached"). */
  work?: number;
  /** Milliseconds from the start of the run ("Time limit of this run reached"). */
  time?: number;
  /** Bytes the run holds in memory at once ("Memory limit of this run reached"). */
  memory?: number;
  /** Inputs open at once ("Input limit of this run reached"). */
  inputs?: number;
}

/** One run: the command line, and all that the run may see. */
export interface RunOptions {
  /** The words after the program name, as on the command line. */
  args?: Text[];
  /** The files of the run's working directory, by relative path; the only files it can read. */
  files?: Record<string, Text>;
  /** Empty directories to make in the working directory. */
  dirs?: string[];
  /** Standard input. */
  stdin?: Text;
  /** The whole environment of the run: it sees no other variable. */
  env?: Record<string, Text>;
  /**
   * Macros whose values are data: inserted byte for byte wherever they are
   * referred to, never expanded, with nothing in them read as syntax. The way
   * to pass what comes from outside (not `-D`, whose values are expanded).
   */
  vars?: Record<string, Text>;
  limits?: Limits;
  /**
   * Keep the run's events in the result: true for up to 100 000, or the most
   * to keep (an integer from 0 to 2**32-1; 0 and false for none).
   */
  events?: boolean | number;
}

/** The kinds of events, in the order of quenfold(3)'s QUENFOLD_EVENT_*. */
export type EventKind =
  | 'open' | 'close' | 'line' | 'directive' | 'define' | 'change' | 'remove' | 'taken' | 'skipped' | 'loop'
  | 'iteration' | 'call' | 'result' | 'output';

/** One step of a run, as the C library's observer is told it (quenfold(3)). */
export interface Event {
  kind: EventKind;
  /** The input it happened in ("" before any), and its line. */
  file: string;
  line: number;
  /** Inputs open, for open and close; else the expansions in progress around it (0 in a line). */
  depth: number;
  /**
   * For open and close, how the input was opened; for call and result, where
   * the macro's value comes from (null for a special form); else null.
   */
  how: 'operand' | 'include' | 'directory' | 'tcp' | 'stdin' | 'file' | 'option' | 'variable' | 'predefined' | null;
  /** The input, directive word, macro or special form's mark, as the kind says; "" when none. */
  name: string;
  /** The line, argument, value, reference as written or its result, as the kind says; "" when none. */
  text: string;
  /** A call's arguments as they were cut at their commas, or a loop's values. */
  args: string[];
  /** Where a macro's value was defined, when how is "file"; else "" and 0. */
  originFile: string;
  originLine: number;
}

/** How a run failed, as data beside its error line. */
export interface RunError {
  /** The kind of failure. */
  code: "script" | "limit" | "options" | "memory" | "io";
  /** The input being read ("stdin" for standard input, a file as the script named it), or null when none was open. */
  name: string | null;
  /** Its line, from 1 (that of the place below when it is known); 0 when no input was open. */
  line: number;
  /** Where on the line the run failed, from 1, in bytes; 0 when not known. */
  column: number;
  /** The same in UTF-16 code units, as JavaScript strings count. */
  columnUtf16: number;
}

/** What a run wrote, and how it ended. */
export interface RunResult {
  /** Standard output, decoded as UTF-8. */
  out: string;
  /** Standard error: the error line, or empty. */
  err: string;
  /** The exit status: 0, or 1 after an error. */
  status: number;
  /** The bytes of standard output, as written. */
  outBytes: Uint8Array;
  /** The bytes of standard error, as written. */
  errBytes: Uint8Array;
  /** With `events`: the run's events, in order, up to the most asked for. */
  events?: Event[];
  /** With `events`: how many more the run had, not kept. */
  eventsOmitted?: number;
  /** How the run failed, or null after a run that did not. */
  error: RunError | null;
}

/** What check() is given: the command line's -D and -i options, and the scripts. */
export interface CheckOptions {
  /** Words of a quenfold command line; its -D and -i options are taken, the rest ignored. */
  args?: Text[];
  /** The scripts to check, by relative path, as run() takes them. */
  files?: Record<string, Text>;
}

/** One of quenfold-check's warnings. */
export interface Warning {
  /** The file, named as in `files`. */
  file: string;
  /** The line, from 1. */
  line: number;
  /** The column, from 1, in bytes. */
  column: number;
  /** The warning's name, which a "# quenfold-check: ignore NAME" line silences. */
  name: string;
  text: string;
}

/** A loaded module. Runs share nothing: each starts from an empty working directory. */
export interface Quenfold {
  /** The library's version, "3.3". */
  readonly version: string;
  run(options?: RunOptions): RunResult;
  /**
   * A run of a script the caller did not write: run() from the limits of the C
   * library's quenfold_options_untrusted; those given in `limits` replace them
   * (0 removes one).
   */
  runUntrusted(options?: RunOptions): RunResult;
  /** quenfold-check's warnings on the scripts of `files`, file by file and line by line; nothing is run. */
  check(options?: CheckOptions): Warning[];
}

/** Loads the module; `moduleOptions` go to Emscripten's module factory. */
export declare function load(moduleOptions?: Record<string, unknown>): Promise<Quenfold>;
