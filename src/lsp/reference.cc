/*
 * Holds the short manual text used for hover and completion in three tables: directive words,
 * predefined macros and special forms. Each entry pairs a name with a synopsis and a one-paragraph
 * summary. Each table is built once, on first call, as a function-local static, and returned by
 * reference. Callers may therefore keep the reference, and the string_views in it, for the rest of
 * the program. directive_entry maps a directive code back to its entry through directive_code.
 */
#include "lsp/reference.h"

#include "driver/dispatch.h"

namespace quenfold::lsp {

// Completion pushes these entries in this order, so it is the order of the directive list sent to
// the client. Each summary is written as markdown, with *name* marking an argument.
const std::vector<Entry>& directive_entries() {
  static const std::vector<Entry> entries{
      {"@DEFINE", "@DEFINE name [value]",
       "Define *name*, with an empty value when none is given. A name that is already defined, a predefined one "
       "included, ends the run. The value is kept as written and expanded each time the macro is used."},
      {"@DEFAULT", "@DEFAULT name [value]", "Define *name* unless it is already defined, in which case nothing happens."},
      {"@REDEFINE", "@REDEFINE name [value]",
       "Give the macro *name* a new value. It must be defined and not be predefined."},
      {"@EXTEND", "@EXTEND name [text]",
       "Replace the value of *name* with its current value, expanded now, a blank and *text*, which stays "
       "unexpanded until the macro is used. It must be defined and not be predefined."},
      {"@UNDEF", "@UNDEF name",
       "Remove *name*. A name that is not defined is no error; a predefined one ends the run."},
      {"@GETENV", "@GETENV name [default]",
       "Define *name* with the value of the environment variable of that name, even when it is empty; when the "
       "variable is not set, with *default*, and when no default is given either, leave *name* undefined."},
      {"@READLINE", "@READLINE name [default]",
       "Read the next logical line from standard input and define *name* with it; at the end of standard input, "
       "with *default*, or empty."},
      {"@SHOW", "@SHOW",
       "Write every macro, the predefined ones first, as `[name] = [value]` to standard output, values "
       "unexpanded. `-q` does not silence it."},
      {"@CLEAR", "@CLEAR [name]",
       "Without argument, remove every macro that is not predefined. With a *name*, remove every macro defined "
       "after it; the name itself stays."},
      {"@IFDEF", "@IFDEF name [value]",
       "Open a block whose lines are processed when the macro *name* is defined and, when a *value* is given, "
       "its expanded value is exactly *value*."},
      {"@IFNDEF", "@IFNDEF name [value]", "Open a block, as `@IFDEF` does, with the test reversed."},
      {"@ELIFDEF", "@ELIFDEF name [value]",
       "Go on with a further branch, taken when no earlier branch of the block was and the test holds."},
      {"@ELIFNDEF", "@ELIFNDEF name [value]",
       "Go on with a further branch, taken when no earlier branch of the block was and the test fails."},
      {"@ELSE", "@ELSE", "Go on with a branch taken when no earlier one was."},
      {"@ENDIF", "@ENDIF", "Close the innermost block. Whatever follows the word is ignored."},
      {"@FOR", "@FOR name value ...",
       "Repeat the lines up to the matching `@END` once for each *value*, in order, with the macro *name* "
       "standing for the current value. The argument is expanded first, then cut at blanks."},
      {"@END", "@END", "End the body of the innermost loop."},
      {"@INCLUDE", "@INCLUDE name",
       "Read the input *name* at this point, then go on after this line. A name without `./` or `/` in front is "
       "looked up in the include directory."},
      {"@RETURN", "@RETURN",
       "Stop reading the current input and go on with the one that included it. Blocks that the input opened "
       "and left open are closed."},
      {"@PRINT", "@PRINT text", "Write *text* as a line, like a text line, unless `-q` is given."},
      {"@ERROR", "@ERROR text", "End the run with *text* as the message, after the usual prefix, and status 1."},
      {"@QUOTE", "@QUOTE text",
       "Expand *text* and throw the result away: nothing is written. It stops the run if *text* refers to a "
       "macro that is not defined."},
  };
  return entries;
}

// macro_markdown compares hovered names against these by exact string equality. Completion offers
// them only after -D names and names the document defines, and it skips any name already offered
// from those sources.
const std::vector<Entry>& predefined_entries() {
  static const std::vector<Entry> entries{
      {"__PID__", "__PID__", "The process id of the run."},
      {"__DATE__", "__DATE__", "The date when the run started, as `Fri Dec 11 2026`."},
      {"__TIME__", "__TIME__", "The time when the run started, as `09:05:00`."},
      {"__USER__", "__USER__", "The user: `USER`, else `LOGNAME`, else the login name."},
      {"__LINE__", "__LINE__", "The number of the line being processed in the current input."},
      {"__FILE__", "__FILE__", "The name of the current input."},
      {"__OFILE__", "__OFILE__", "The output: `stdout`."},
      {"__INCLUDE__", "__INCLUDE__", "The include directory (`-i`), by default `/usr/package`."},
      {"__V_MAJOR__", "__V_MAJOR__", "The major version of the language: `3`."},
      {"__V_MINOR__", "__V_MINOR__", "The minor version of the language: `2`."},
      {"__UNIX__", "__UNIX__", "`UNIX version of quenfold`."},
      {"__OS__", "__OS__", "`UNIX`."},
  };
  return entries;
}

// These names are the prefixes typed right after "$(", not macro names. Completion offers them
// whenever the typed letters match, and it does not check them against names already offered.
const std::vector<Entry>& special_form_entries() {
  static const std::vector<Entry> entries{
      {"=:", "$(=:expression)", "The integer value of *expression*: `$(=:2 + 3 * 4)` is `14`."},
      {"%:", "$(%:numbers)", "A sequence of numbers and ranges: `$(%:1-3 7)` is `1 2 3 7`."},
      {"?:", "$(?:test:then:else)",
       "*then* when *test* is not empty, else *else*; the test is not evaluated: `0` is not empty."},
      {"@:", "$(@:text)", "The length of *text* in bytes: `$(@:hello)` is `5`."},
  };
  return entries;
}

// Linear search that maps each table word through directive_code and returns the first entry whose
// code matches. An entry is found only when directive_code recognizes its name. When no name in
// the table maps to code, the result is null.
const Entry* directive_entry(int code) {
  for (const Entry& e : directive_entries()) {
    if (directive_code(e.name) == code) return &e;
  }
  return nullptr;
}

}  // namespace quenfold::lsp
