/* quenfold: the text macro processor as a library. One call runs the program
   as its command line would, in-process, with its standard input, output and
   error stream in memory (quenfold_run) or handed over piece by piece
   (quenfold_run_io). Runs share nothing: any number may go on at once in
   different threads, and no run ends or disturbs the calling process. */
#ifndef QUENFOLD_QUENFOLD_H
#define QUENFOLD_QUENFOLD_H

#include <stddef.h>

#if defined(QUENFOLD_BUILDING) && defined(__GNUC__)
#define QUENFOLD_API __attribute__((visibility("default")))
#else
#define QUENFOLD_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

#define QUENFOLD_VERSION "3.3"
#define QUENFOLD_VERSION_MAJOR 3
#define QUENFOLD_VERSION_MINOR 3

/* What one run wrote, and how it ended. */
typedef struct quenfold_result {
  char *out;      /* bytes written to standard output (NUL-terminated, may contain NULs) */
  size_t out_len;
  char *err;      /* bytes written to standard error: the error line, or empty */
  size_t err_len;
  int status;     /* the exit status: 0, or 1 after an error */
} quenfold_result;

/* Runs quenfold exactly as the command line would with these words (argv[0]
   is the program name; options, the options variable named after it,
   operands and every directive behave as in the program), with standard
   input read from the input_len bytes at input (input may be NULL when
   input_len is 0). Fills *result and returns result->status, or -1 when
   *result could not be made (memory exhausted): then nothing needs freeing. */
QUENFOLD_API int quenfold_run(int argc, const char *const *argv, const char *input,
                              size_t input_len, quenfold_result *result);

/* Releases what quenfold_run put in *result and empties it. */
QUENFOLD_API void quenfold_result_free(quenfold_result *result);

/* The version of the library, "3.3". */
QUENFOLD_API const char *quenfold_version(void);

/* The streaming form. Each member may be left zero (QUENFOLD_IO_INIT sets
   them so): a stream without a callback uses its file descriptor. This
   structure is frozen as it is: what runs need from now on goes into
   quenfold_options, which can grow. */
typedef struct quenfold_io {
  /* Pulls standard input: stores up to size bytes at buffer and returns how
     many, 0 at the end of the input, or -1 after a failure (errno says why;
     the run then ends with "Can't read stdin (...)"). */
  long (*read)(void *context, char *buffer, size_t size);
  /* Takes output as it is produced: stream 1 is standard output, stream 2
     the error line. Returns 0, or -1 when the bytes could not be written
     (the run then ends with "Can't write to file"). */
  int (*write)(void *context, int stream, const char *data, size_t size);
  void *context;
  /* Descriptors used where the callback is null (0, 1 and 2 by default). */
  int in_fd, out_fd, err_fd;
  /* The environment the run sees, as "NAME=value" words ending with NULL;
     NULL means the process's own. A run given an environment of its own
     sees nothing else of the process's: its __USER__ comes from USER or
     LOGNAME there, or is empty. */
  const char *const *envp;
} quenfold_io;

#define QUENFOLD_IO_INIT {NULL, NULL, NULL, 0, 1, 2, NULL}

/* Runs quenfold as quenfold_run does, with the streams io names (NULL for
   the process's standard streams). Returns the exit status, 0 or 1. */
QUENFOLD_API int quenfold_run_io(int argc, const char *const *argv, const quenfold_io *io);

/* A variable passed to a run as data: a macro whose value is inserted
   exactly as given, never expanded, with nothing in it read as syntax. */
typedef struct quenfold_var {
  const char *name;  /* NUL-terminated */
  const char *value; /* value_len bytes, which may hold any byte */
  size_t value_len;
} quenfold_var;

struct quenfold_event; /* one event of a run, for an observer (below) */
struct quenfold_error; /* how a run failed, as data (below) */

/* A text of an event: len bytes at data, which may hold any byte. */
typedef struct quenfold_text {
  const char *data;
  size_t len;
} quenfold_text;

/* The kinds of events, in quenfold_event's kind. Members an event does not
   use are zero (texts empty, args NULL). */
enum quenfold_event_kind {
  /* An input was opened. name: the input as opened (a file's name as the
     run resolved it, "stdin", or host:port); how: QUENFOLD_INPUT_*; depth:
     inputs open, this one counted; file and line: where it was opened from
     (an @INCLUDE's line; "" and 0 for an operand). */
  QUENFOLD_EVENT_OPEN = 1,
  /* An input ended, or left by @RETURN. name, how and depth as for OPEN;
     file and line: the input itself and its last line. */
  QUENFOLD_EVENT_CLOSE = 2,
  /* A logical line was read (continued lines joined, comments and the
     blanks around it dropped). text: the line as the script writes it. */
  QUENFOLD_EVENT_LINE = 3,
  /* A directive is carried out. name: its word as written ("@DEFINE");
     text: its argument as the directive takes it (expanded, except for the
     directives that define macros, which take it as written). What it did
     follows as the events below. */
  QUENFOLD_EVENT_DIRECTIVE = 4,
  /* A macro was defined, its value changed (@REDEFINE, @EXTEND), or an
     entry of it removed (@UNDEF, @CLEAR). name: the macro; text: its value
     (empty for REMOVE). */
  QUENFOLD_EVENT_DEFINE = 5,
  QUENFOLD_EVENT_CHANGE = 6,
  QUENFOLD_EVENT_REMOVE = 7,
  /* A branch of a conditional block was taken, or skipped. name: the
     directive's word (@IFDEF, @ELSE, ...), whose DIRECTIVE event, just
     before, gives its argument. */
  QUENFOLD_EVENT_TAKEN = 8,
  QUENFOLD_EVENT_SKIPPED = 9,
  /* A loop began. name: its macro; args: its values, in order. */
  QUENFOLD_EVENT_LOOP = 10,
  /* A round of a loop begins. name: the loop's macro; text: its value. */
  QUENFOLD_EVENT_ITERATION = 11,
  /* A reference is expanded (CALL), and what it gave (RESULT): each CALL is
     followed by the events of its value's expansion, then by its RESULT,
     which names the same reference. text: the reference as written
     ("$(name:a,b)") (CALL), or the result (RESULT); name: the macro, or
     for a special form its mark ("=", "?", "%", "@"); args: the arguments
     as they were cut at their commas, blanks around them dropped (CALL);
     depth: expansions in progress around it (0 in a line); how: where the
     macro's value comes from (QUENFOLD_ORIGIN_*, 0 for a special form),
     origin_file and origin_line: for QUENFOLD_ORIGIN_FILE, the line of the
     directive that gave it its value. */
  QUENFOLD_EVENT_CALL = 12,
  QUENFOLD_EVENT_RESULT = 13,
  /* A line was written to standard output (a text line or @PRINT). text:
     its bytes, without the newline that ends it. */
  QUENFOLD_EVENT_OUTPUT = 14
};

/* How an input was opened, in OPEN and CLOSE events' how. */
enum quenfold_input_how {
  QUENFOLD_INPUT_OPERAND = 1,   /* a file named on the command line */
  QUENFOLD_INPUT_INCLUDE = 2,   /* a file named by @INCLUDE */
  QUENFOLD_INPUT_DIRECTORY = 3, /* the file "script" of a directory named either way */
  QUENFOLD_INPUT_TCP = 4,       /* host:port */
  QUENFOLD_INPUT_STDIN = 5      /* standard input */
};

/* Where a macro's value comes from, in CALL and RESULT events' how. */
enum quenfold_origin {
  QUENFOLD_ORIGIN_FILE = 1,       /* a directive of a script: origin_file, origin_line */
  QUENFOLD_ORIGIN_OPTION = 2,     /* -D */
  QUENFOLD_ORIGIN_VARIABLE = 3,   /* a variable of the run's options */
  QUENFOLD_ORIGIN_PREDEFINED = 4  /* __FILE__, __LINE__, __DATE__ and the others */
};

/* One event of a run, given to the observer of quenfold_options. It and
   every text it points to last until the observer returns: copy what is
   kept. The structure grows at its end as versions add members; size says
   how much of it the library filled. The observer is C: it must return, and
   nothing it does can fail the run. */
typedef struct quenfold_event {
  size_t size;                /* sizeof (quenfold_event) of the library */
  int kind;                   /* QUENFOLD_EVENT_* */
  const char *file;           /* the current input's name (NUL-terminated), "" before any */
  unsigned long long line;    /* its line: the last line of the logical line read */
  int depth;                  /* as each kind says; else expansions in progress */
  int how;                    /* as each kind says */
  quenfold_text name;
  quenfold_text text;
  const quenfold_text *args;  /* arg_count texts */
  size_t arg_count;
  const char *origin_file;    /* NUL-terminated, "" when how is not QUENFOLD_ORIGIN_FILE */
  unsigned long long origin_line;
} quenfold_event;

/* Options of a run, for scripts the caller did not write. Every member left
   zero keeps the program's own behaviour. The structure grows at its end as
   versions add members: size tells the library how much of it the caller
   knows. Members past a smaller size are taken as zero, and a larger size is
   accepted when the bytes this version does not know are all zero; so
   initialise it whole, with QUENFOLD_OPTIONS_INIT (or quenfold_options_untrusted),
   and then change what is needed. */
typedef struct quenfold_options {
  size_t size; /* sizeof (quenfold_options) */
  /* A directory that every file input is opened beneath: relative names are
     taken from it (never from the working directory), and a name that leads
     out of it, being absolute or through "..", a symbolic link, the include
     directory or a directory operand, ends the run as a file that cannot be
     opened does, with the reason "Permission denied". Opened when the run
     starts; NULL for none. */
  const char *root;
  /* Nonzero: a host:port input ends the run as an unreachable host does. */
  int no_network;
  /* Limits, 0 for none. Each ends the run with status 1 and an error line
     of its own, with the input and line where the run stopped:
     max_lines    logical lines read from all inputs and by @READLINE,
                  each round of a loop again ("Line limit of this run reached");
     max_text     bytes of one expansion: a line, a directive's argument, a
                  reference's text ("Text limit of this run reached");
     max_output   bytes of standard output, @PRINT and @SHOW included; the
                  run ends at the line that crosses it, and the output kept
                  is exactly its first max_output bytes ("Output limit of
                  this run reached"). */
  unsigned long long max_lines;
  size_t max_text;
  size_t max_output;
  /* Since 3.3. Units of work: one for every line read and for every
     reference expanded, and one for every byte read, scanned or written by
     an expansion; quenfold(3) gives the most time a unit takes ("Work limit
     of this run reached"). */
  unsigned long long max_work;
  /* Milliseconds of wall-clock time from the start of the run ("Time limit
     of this run reached"). */
  unsigned long long max_time_ms;
  /* Bytes that the run holds in memory at once: macros, loops, lines,
     expansions, input and output buffers ("Memory limit of this run
     reached"); quenfold(3) gives the most a run may pass it by. */
  size_t max_memory;
  /* Inputs open at once ("Input limit of this run reached"). A run with a
     root has a limit of 64 when this is 0. */
  size_t max_inputs;
  /* Bytes of its thread's stack that the run may use; 0 for what the
     platform says the thread has. Nesting that would go deeper ends the run
     with "Macro expansion nested too deeply"; quenfold(3) gives the least
     stack a run needs. */
  size_t max_stack;
  /* var_count variables, defined before the options' -D: each a macro whose
     value is inserted byte for byte, never expanded, so that no '$', '#',
     ',', quote, backslash or newline in it is read as syntax. */
  const quenfold_var *vars;
  size_t var_count;
  /* Nonzero: a run given no environment of its own (envp NULL) sees an
     empty one rather than the process's. */
  int hide_environment;
  /* Called for every event of the run, in the order it happened, with
     observer_context (quenfold_event says what each holds); NULL for none,
     which costs the run nothing. */
  void (*observer)(void *context, const struct quenfold_event *event);
  void *observer_context;
  /* When not NULL, filled as the run ends with what failed and where
     (quenfold_error, above), beside the error line. Its size must be at
     least that of 3.3's structure, or the options are not taken. */
  struct quenfold_error *error;
} quenfold_options;

#define QUENFOLD_OPTIONS_INIT {sizeof(quenfold_options), NULL, 0, 0, 0, 0, 0, 0, 0, 0, 0, NULL, 0, 0, NULL, NULL, NULL}

/* Since 3.3. How a run failed, as data beside its error line, for programs
   that show it (an editor marking the place, a service answering with it).
   The kind of failure: */
#define QUENFOLD_ERROR_NONE 0    /* the run succeeded */
#define QUENFOLD_ERROR_SCRIPT 1  /* the script: an undefined macro, a bad directive, @ERROR... */
#define QUENFOLD_ERROR_LIMIT 2   /* a limit of the run, or macros nested too deeply */
#define QUENFOLD_ERROR_OPTIONS 3 /* quenfold_options, or the command line, could not be taken */
#define QUENFOLD_ERROR_MEMORY 4  /* memory ran out */
#define QUENFOLD_ERROR_IO 5      /* an input could not be opened or read, or the output written */

/* Like quenfold_options, the structure grows at its end: the caller sets size
   (QUENFOLD_ERROR_INIT does) and the library fills the members it knows
   within it and zeroes the bytes past them. Filled for every run given it,
   whatever its outcome, from one that never started to one that ran out of
   memory. */
typedef struct quenfold_error {
  size_t size; /* sizeof (quenfold_error) */
  int code;    /* QUENFOLD_ERROR_* */
  /* The input being read when the run failed, as the error line names it
     ("stdin" for standard input): NUL-terminated, allocated by the library
     and released by quenfold_error_free. NULL when no input was open (an
     option, an operand that cannot be opened, the checks at the end of the
     run) or when there was no memory to copy it. */
  char *name;
  /* The line in that input, from 1; 0 when there is no input. It is the
     line of the place below when that is known, else the one the error
     line names (which, for lines joined by a backslash, is the last of them). */
  unsigned long long line;
  /* Where on that line the run failed, from 1: in bytes, and in UTF-16 code
     units (what editors and JavaScript count; bytes of invalid UTF-8 count
     as none). The place is the '$' of the reference that failed (in the
     script's line: a reference that fails inside a macro's value is placed
     where the macro was used), the token of an expression that failed, or
     the word of a directive that failed. 0 when it is not known: the error
     has no place on a line, or the line was one the reader rewrites (with
     an escape, a comment or a continuation) in an input that can no longer
     be read from its start (a pipe, a socket or a read callback past its
     first 64 KiB). */
  unsigned long long column;
  unsigned long long column_utf16;
} quenfold_error;

#define QUENFOLD_ERROR_INIT {sizeof(quenfold_error), 0, NULL, 0, 0, 0}

/* Releases the name in *error and empties the structure (its size stays).
   Call it before the structure is passed to another run. */
QUENFOLD_API void quenfold_error_free(quenfold_error *error);

/* Fills the size bytes of *options (sizeof *options) for a script the caller
   did not write, every protection on: confined to root (which must be
   named), no network, an empty environment (unless the call gives one), and
   limits suited to one web request, which quenfold(3) lists. Returns 0, or
   -1 when root is NULL or empty or size too small. */
QUENFOLD_API int quenfold_options_untrusted(quenfold_options *options, size_t size, const char *root);

/* quenfold_run with options (NULL for none) and the environment the run
   sees (as quenfold_io's envp: NULL for the process's own). */
QUENFOLD_API int quenfold_run_opts(int argc, const char *const *argv, const char *input,
                                   size_t input_len, const char *const *envp,
                                   const quenfold_options *options, quenfold_result *result);

/* quenfold_run_io with options (NULL for none). */
QUENFOLD_API int quenfold_run_io_opts(int argc, const char *const *argv, const quenfold_io *io,
                                      const quenfold_options *options);

#ifdef __cplusplus
}
#endif

#endif /* QUENFOLD_QUENFOLD_H */
