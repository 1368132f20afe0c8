/* A program written for quenfold 3.2, built on that version's header (kept
   beside it) and run on this library: every call it makes, the options
   structure of its version among them, must work as they did. Exits 0 when
   every run gives what 3.2 gave, and says which did not. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <quenfold/quenfold.h>

/* Runs scripts through the library's two entry points, quenfold_run with plain arguments and
   quenfold_run_opts with a 3.2 options structure. It checks each run's status, output and error
   text against fixed strings. expect prints and counts each mismatch in failures. main returns 0
   when the count stays zero and 1 otherwise, and 2 when a run or its scratch file could not be set
   up. Each result is freed before r is filled again. */
static int failures;

static void expect(const char *what, const quenfold_result *r, int status, const char *out, const char *err) {
  /* Lengths are compared before bytes, so memcmp only runs once out_len equals strlen(out) and
     never reads past the expected string. */
  if (r->status != status || r->out_len != strlen(out) || memcmp(r->out, out, r->out_len) != 0 ||
      r->err_len != strlen(err) || memcmp(r->err, err, r->err_len) != 0) {
    fprintf(stderr, "%s: status %d, out [%.*s], err [%.*s]\n", what, r->status, (int)r->out_len, r->out,
            (int)r->err_len, r->err);
    ++failures;
  }
}

/* Every options run shares this one-element argv and the USER=ada environment; the root case reads
   ada back through __USER__. */
static int run_opts(const char *script, const quenfold_options *options, quenfold_result *r) {
  const char *argv[] = {"quenfold"};
  const char *env[] = {"USER=ada", NULL};
  return quenfold_run_opts(1, argv, script, strlen(script), env, options, r);
}

int main(int argc, char **argv) {
  quenfold_result r;
  const char *plain[] = {"quenfold", "-D", "who=world"};
  const char *script = "Hello, $(who)!\n";
  if (argc != 2) {
    fprintf(stderr, "usage: %s SCRATCH-DIRECTORY\n", argv[0]);
    return 2;
  }
  if (quenfold_run(3, plain, script, strlen(script), &r) < 0) return 2;
  expect("quenfold_run", &r, 0, "Hello, world!\n", "");
  quenfold_result_free(&r);

  {
    quenfold_options options = QUENFOLD_OPTIONS_INIT;
    options.max_lines = 2;
    if (run_opts("a\nb\nc\n", &options, &r) < 0) return 2;
    expect("max_lines", &r, 1, "a\nb\n", "quenfold: file stdin line 3: Line limit of this run reached\n");
    quenfold_result_free(&r);
  }
  {
    quenfold_options options = QUENFOLD_OPTIONS_INIT;
    options.max_output = 4;
    if (run_opts("abc\ndef\n", &options, &r) < 0) return 2;
    expect("max_output", &r, 1, "abc\n", "quenfold: file stdin line 2: Output limit of this run reached\n");
    quenfold_result_free(&r);
  }
  {
    quenfold_options options = QUENFOLD_OPTIONS_INIT;
    options.no_network = 1;
    if (run_opts("@INCLUDE 127.0.0.1:9\n", &options, &r) < 0) return 2;
    expect("no_network", &r, 1, "",
           "quenfold: file stdin line 1: Can't open input socket on 127.0.0.1:9 (Network is unreachable)\n");
    quenfold_result_free(&r);
  }
  {
    /* A root with one file in it; a name leading out is refused. */
    char path[4096];
    FILE *f;
    quenfold_options options = QUENFOLD_OPTIONS_INIT;
    snprintf(path, sizeof path, "%s/head", argv[1]);
    /* The result of mkdir is not checked, so an existing directory is fine; only a failing fopen
       ends the program. */
    mkdir(argv[1], 0755);
    f = fopen(path, "w");
    if (f == NULL) return 2;
    fputs("@DEFINE title Welcome\n", f);
    fclose(f);
    options.root = argv[1];
    if (run_opts("@INCLUDE ./head\n<h1>$(title)</h1> $(__USER__)\n", &options, &r) < 0) return 2;
    expect("root", &r, 0, "<h1>Welcome</h1> ada\n", "");
    quenfold_result_free(&r);
    if (run_opts("@INCLUDE ../etc/passwd\n", &options, &r) < 0) return 2;
    expect("root, leading out", &r, 1, "", "quenfold: file stdin line 1: Can't stat ../etc/passwd (Permission denied)\n");
    quenfold_result_free(&r);
  }
  /* Passes only when the version string starts with "3." and compares, as a string, no lower than
     the header's QUENFOLD_VERSION. */
  if (strcmp(quenfold_version(), QUENFOLD_VERSION) < 0 || strncmp(quenfold_version(), "3.", 2) != 0) {
    fprintf(stderr, "version %s is not a later 3.x than %s\n", quenfold_version(), QUENFOLD_VERSION);
    ++failures;
  }
  return failures == 0 ? 0 : 1;
}
