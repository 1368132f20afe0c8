// A run's error as data: its kind, the input, the line and the columns of
// the place that failed, for every outcome, beside an error line that stays
// as it was.
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "quenfold/quenfold.h"

namespace {

namespace fs = std::filesystem;

// What a run gave: its error line and its error as data.
struct Reported {
  // Sentinel starting values, so a member the run leaves unset stands out.
  int status = -2;
  std::string err;
  int code = -1;
  std::string name;  // "(null)" for none
  unsigned long long line = 99, column = 99, column_utf16 = 99;
};

// Copies code and place. The name is copied into a string so it survives quenfold_error_free, and
// a null name becomes "(null)".
Reported take(const quenfold_error& error) {
  Reported r;
  r.code = error.code;
  r.name = error.name != nullptr ? error.name : "(null)";
  r.line = error.line;
  r.column = error.column;
  r.column_utf16 = error.column_utf16;
  return r;
}

// Runs with `options` (a copy: its error member is pointed at a fresh structure).
Reported run(const std::vector<std::string>& args, const std::string& input,
             quenfold_options options = QUENFOLD_OPTIONS_INIT) {
  // argv[0] is always "quenfold", so every error line begins "quenfold:".
  std::vector<const char*> argv{"quenfold"};
  for (const std::string& a : args) argv.push_back(a.c_str());
  quenfold_error error = QUENFOLD_ERROR_INIT;
  error.code = 77;  // whatever the caller left in it is overwritten
  // options is a copy, so the caller's options never point at this local error.
  options.error = &error;
  quenfold_result result;
  int status = quenfold_run_opts(static_cast<int>(argv.size()), argv.data(), input.data(), input.size(), nullptr,
                                 &options, &result);
  // The error is read before quenfold_error_free, which leaves name null as checked at 496.
  Reported r = take(error);
  r.status = status;
  // A negative status gives no result to read or free.
  if (status >= 0) {
    r.err.assign(result.err, result.err_len);
    quenfold_result_free(&result);
  }
  quenfold_error_free(&error);
  EXPECT_EQ(error.name, nullptr);
  return r;
}

class TempDir {
 public:
  TempDir() {
    char tmpl[] = "/tmp/quenfold-error-XXXXXX";
    path_ = mkdtemp(tmpl);
  }
  // Deletes the directory and everything written into it.
  ~TempDir() { fs::remove_all(path_); }
  std::string file(const std::string& name, const std::string& text) const {
    std::string path = path_ + "/" + name;
    // The temporary stream is closed at the end of this statement, so the file is complete before
    // its path is returned.
    std::ofstream(path, std::ios::binary) << text;
    return path;
  }

 private:
  std::string path_;
};

struct Case {
  const char* what;
  std::string input;
  int code;
  const char* name;
  // Line and columns are 1-based, and column 0 means no place within the line. column counts
  // bytes, so a tab counts as one, while column_utf16 counts UTF-16 units.
  unsigned long long line, column, column_utf16;
  const char* message;  // the error line, which must not change
};

TEST(Error, ScriptsGiveTheKindTheInputAndThePlace) {
  // For "ab $(nosuch)", the '$' is byte 4. In the non-ASCII case, é, € and 😀 take 2 + 3 + 4 bytes,
  // so the '$' after the space is byte 11. In UTF-16 they take 1 + 1 + 2 units, giving column 6.
  const Case cases[] = {
      {"undefined macro: its '$'", "kept\nab $(nosuch) c\n", QUENFOLD_ERROR_SCRIPT, "stdin", 2, 4, 4,
       "quenfold: file stdin line 2: Macro nosuch not defined\n"},
      {"leading white space counts", "\t  $x\n", QUENFOLD_ERROR_SCRIPT, "stdin", 1, 4, 4,
       "quenfold: file stdin line 1: Macro x not defined\n"},
      {"inside a macro's value: where it is used", "@DEFINE m x$(nosuch)\n  a $(m)\n", QUENFOLD_ERROR_SCRIPT,
       "stdin", 2, 5, 5, "quenfold: file stdin line 2: Macro nosuch not defined\n"},
      {"a call with plain arguments", "@DEFINE m $(1)$(nosuch)\nab $(m:x,y)\n", QUENFOLD_ERROR_SCRIPT, "stdin", 2,
       4, 4, "quenfold: file stdin line 2: Macro nosuch not defined\n"},
      {"a reference nested in a reference", "x $(a$(nosuch))\n", QUENFOLD_ERROR_SCRIPT, "stdin", 1, 6, 6,
       "quenfold: file stdin line 1: Macro nosuch not defined\n"},
      {"unclosed reference", "ab $(x\n", QUENFOLD_ERROR_SCRIPT, "stdin", 1, 4, 4,
       "quenfold: file stdin line 1: Missing close paren for macro 'x'\n"},
      {"unknown directive: its word", "\n  @NOSUCH x\n", QUENFOLD_ERROR_SCRIPT, "stdin", 2, 3, 3,
       "quenfold: file stdin line 2: Unknown directive '@NOSUCH' (-1)\n"},
      {"directive's own failure: its word", "!@UNDEF __FILE__\n", QUENFOLD_ERROR_SCRIPT, "stdin", 1, 2, 2,
       "quenfold: file stdin line 1: Can't delete predefined macro __FILE__\n"},
      {"@ERROR", "  @ERROR boom\n", QUENFOLD_ERROR_SCRIPT, "stdin", 1, 3, 3, "quenfold: file stdin line 1: boom\n"},
      {"reference in a directive's argument", "@PRINT a $(nosuch)\n", QUENFOLD_ERROR_SCRIPT, "stdin", 1, 10, 10,
       "quenfold: file stdin line 1: Macro nosuch not defined\n"},
      {"expression: the token", "v=$(=:1 + x)\n", QUENFOLD_ERROR_SCRIPT, "stdin", 1, 11, 11,
       "expr: Invalid operator x\n"},
      {"expression: the end it ran into", "$(=:1 +)\n", QUENFOLD_ERROR_SCRIPT, "stdin", 1, 8, 8,
       "expr: Syntax error - token != LP\n"},
      {"expression: a number too many", "$(=:(1 2))\n", QUENFOLD_ERROR_SCRIPT, "stdin", 1, 8, 8,
       "expr: Syntax error - token != RP\n"},
      {"expression: two-byte operator", "$(=:1 <= <= 2)\n", QUENFOLD_ERROR_SCRIPT, "stdin", 1, 10, 10,
       "expr: Syntax error - token != LP\n"},
      {"expression after expansion: its reference", "@DEFINE z 0\n $(=:4 / $z)\n", QUENFOLD_ERROR_SCRIPT,
       "stdin", 2, 2, 2, "expr: division by zero\n"},
      {"continuation: the physical line of the place", "$(nosuch) \\\nmore\n", QUENFOLD_ERROR_SCRIPT, "stdin", 1,
       1, 1, "quenfold: file stdin line 2: Macro nosuch not defined\n"},
      {"continuation: on the line joined", "a \\\n  b $(nosuch)\n", QUENFOLD_ERROR_SCRIPT, "stdin", 2, 5, 5,
       "quenfold: file stdin line 2: Macro nosuch not defined\n"},
      {"comment and escapes before it", "\\$\\# x $(nosuch) # note\n", QUENFOLD_ERROR_SCRIPT, "stdin", 1, 8, 8,
       "quenfold: file stdin line 1: Macro nosuch not defined\n"},
      {"non-ASCII before it: UTF-16 units", "\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80 $(nosuch)\n",
       QUENFOLD_ERROR_SCRIPT, "stdin", 1, 11, 6, "quenfold: file stdin line 1: Macro nosuch not defined\n"},
      {"last line without a newline", "a\n $(nosuch)", QUENFOLD_ERROR_SCRIPT, "stdin", 2, 2, 2,
       "quenfold: file stdin line 1: Macro nosuch not defined\n"},
      {"inside a loop, repeated", "@FOR i 1 2\n$(=:2 / ($i - 2))\n@END\n", QUENFOLD_ERROR_SCRIPT, "stdin", 2, 1,
       1, "expr: division by zero\n"},
      {"no place: end of the input", "@IFDEF x\n", QUENFOLD_ERROR_SCRIPT, "stdin", 1, 0, 0,
       "quenfold: file stdin line 1: Missing @ENDIF (@IFDEF)\n"},
      {"no input open: the end of the run", "@FOR i 1\n", QUENFOLD_ERROR_SCRIPT, "(null)", 0, 0, 0,
       "quenfold: Missing @END\n"},
      {"nesting too deep is a limit", "@DEFINE r $(r)\nx $(r)\n", QUENFOLD_ERROR_LIMIT, "stdin", 2, 3, 3,
       "quenfold: file stdin line 2: Macro expansion nested too deeply\n"},
      {"a file that cannot be opened", "\n@INCLUDE /no/such/file\n", QUENFOLD_ERROR_IO, "stdin", 2, 1, 1,
       "quenfold: file stdin line 2: Can't stat /no/such/file (No such file or directory)\n"},
      {"success", "fine $(__LINE__)\n", QUENFOLD_ERROR_NONE, "(null)", 0, 0, 0, ""},
  };
  for (const Case& c : cases) {
    // Labels any failure with the case's description.
    SCOPED_TRACE(c.what);
    Reported r = run({}, c.input);
    EXPECT_EQ(r.err, c.message);
    EXPECT_EQ(r.code, c.code);
    EXPECT_EQ(r.name, c.name);
    EXPECT_EQ(r.line, c.line);
    EXPECT_EQ(r.column, c.column);
    EXPECT_EQ(r.column_utf16, c.column_utf16);
  }
}

TEST(Error, FilesOperandsAndIncludedFilesAreNamed) {
  TempDir dir;
  // On inner's third line, "  two " takes 6 bytes, so the reference starts at column 7. The name
  // reported is the inner file, not outer.
  std::string inner = dir.file("inner.qf", "one\n\n  two $(=:1 / 0)\n");
  std::string outer = dir.file("outer.qf", "@INCLUDE " + inner + "\n");
  Reported r = run({outer}, "");
  EXPECT_EQ(r.err, "expr: division by zero\n");
  EXPECT_EQ(r.code, QUENFOLD_ERROR_SCRIPT);
  EXPECT_EQ(r.name, inner);
  EXPECT_EQ(r.line, 3u);
  EXPECT_EQ(r.column, 7u);
  EXPECT_EQ(r.column_utf16, 7u);

  // An operand that cannot be opened fails before any input is open.
  r = run({dir.file("x", "") + ".missing"}, "");
  EXPECT_EQ(r.code, QUENFOLD_ERROR_IO);
  EXPECT_EQ(r.name, "(null)");
  EXPECT_EQ(r.line, 0u);
  EXPECT_EQ(r.column, 0u);
}

TEST(Error, OptionsLimitsAndCommandLine) {
  quenfold_options limited = QUENFOLD_OPTIONS_INIT;
  limited.max_lines = 2;
  Reported r = run({}, "a\nb\nc $x\n", limited);
  EXPECT_EQ(r.err, "quenfold: file stdin line 3: Line limit of this run reached\n");
  EXPECT_EQ(r.code, QUENFOLD_ERROR_LIMIT);
  EXPECT_EQ(r.name, "stdin");
  EXPECT_EQ(r.line, 3u);
  EXPECT_EQ(r.column, 0u);

  limited = QUENFOLD_OPTIONS_INIT;
  limited.max_output = 3;
  r = run({}, "abcdef\n", limited);
  EXPECT_EQ(r.code, QUENFOLD_ERROR_LIMIT);

  // Options that cannot be taken: the run never starts.
  quenfold_options bad = QUENFOLD_OPTIONS_INIT;
  // A var_count of 1 with nothing else set is rejected as invalid options.
  bad.var_count = 1;
  r = run({}, "x\n", bad);
  EXPECT_EQ(r.err, "quenfold: Invalid run options\n");
  EXPECT_EQ(r.code, QUENFOLD_ERROR_OPTIONS);
  EXPECT_EQ(r.name, "(null)");
  EXPECT_EQ(r.line, 0u);

  r = run({"-x"}, "");
  EXPECT_EQ(r.err, "quenfold: Unknown option\n");
  EXPECT_EQ(r.code, QUENFOLD_ERROR_OPTIONS);
}

TEST(Error, TheStructureIsSized) {
  const char* argv[] = {"quenfold"};
  const char script[] = "$x\n";
  // A larger structure from a later version: what this one does not know is zeroed.
  struct Later {
    quenfold_error error;
    unsigned char more[16];
  } later;
  // Filling with 0xAB shows any byte the run leaves unwritten. size set to the whole struct
  // declares the larger size.
  std::memset(&later, 0xAB, sizeof later);
  later.error.size = sizeof later;
  quenfold_options options = QUENFOLD_OPTIONS_INIT;
  options.error = &later.error;
  quenfold_result result;
  EXPECT_EQ(quenfold_run_opts(1, argv, script, sizeof script - 1, nullptr, &options, &result), 1);
  quenfold_result_free(&result);
  EXPECT_EQ(later.error.size, sizeof later);
  EXPECT_EQ(later.error.code, QUENFOLD_ERROR_SCRIPT);
  EXPECT_STREQ(later.error.name, "stdin");
  for (unsigned char b : later.more) EXPECT_EQ(b, 0);
  quenfold_error_free(&later.error);
  // Freeing keeps the declared size and resets the code to none.
  EXPECT_EQ(later.error.size, sizeof later);
  EXPECT_EQ(later.error.code, QUENFOLD_ERROR_NONE);

  // One too small to be filled makes the options unusable.
  quenfold_error small = QUENFOLD_ERROR_INIT;
  // This size ends before column_utf16, too small for the run to fill, so the options are refused.
  small.size = offsetof(quenfold_error, column_utf16);
  options.error = &small;
  EXPECT_EQ(quenfold_run_opts(1, argv, script, sizeof script - 1, nullptr, &options, &result), 1);
  EXPECT_STREQ(result.err, "quenfold: Invalid run options\n");
  quenfold_result_free(&result);
  EXPECT_EQ(small.code, 0);
  EXPECT_EQ(small.name, nullptr);

  quenfold_error_free(nullptr);  // harmless
}

// Memory running out, in a child whose address space is too small for what
// the script makes: the run ends with the memory error, as data too.
TEST(Error, MemoryRunningOutIsReported) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "an address-space limit cannot be combined with AddressSanitizer";
#else
  // Under an emulator the address space is the emulator's, not the run's.
  if (std::getenv("QUENFOLD_TEST_EMULATED") != nullptr) GTEST_SKIP() << "run under an emulator";
  std::string script = "@DEFINE m0 0123456789abcdef\n";
  for (int i = 1; i <= 40; ++i) {
    script += "@DEFINE m" + std::to_string(i) + " $(m" + std::to_string(i - 1) + ")$(m" + std::to_string(i - 1) + ")\n";
  }
  script += "$(m40)\n";
  // The address-space limit is set only in the child, so the test process keeps its own.
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    // What the child reports, as its exit status: 0 when all is as it should be.
    struct rlimit limit;
    getrlimit(RLIMIT_AS, &limit);
    long pages = 0;
    if (std::FILE* f = std::fopen("/proc/self/statm", "r")) {
      if (std::fscanf(f, "%ld", &pages) != 1) pages = 0;
      std::fclose(f);
    }
    // The first field of statm is the total program size in pages. The limit is that size plus 64
    // MiB: room to run, but not to build m40.
    limit.rlim_cur = static_cast<rlim_t>(pages) * static_cast<rlim_t>(sysconf(_SC_PAGESIZE)) + (rlim_t{64} << 20);
    // _exit reports through the exit status without running the child's copy of the test
    // framework's shutdown.
    if (pages == 0 || setrlimit(RLIMIT_AS, &limit) != 0) _exit(10);
    quenfold_error error = QUENFOLD_ERROR_INIT;
    quenfold_options options = QUENFOLD_OPTIONS_INIT;
    options.error = &error;
    const char* argv[] = {"quenfold"};
    quenfold_result result;
    int status = quenfold_run_opts(1, argv, script.data(), script.size(), nullptr, &options, &result);
    // The code must be the memory error whatever the status. Status 1 also needs the exact line
    // and place, -1 is accepted, and any other status fails.
    if (error.code != QUENFOLD_ERROR_MEMORY) _exit(11);
    if (status == 1) {
      if (std::strcmp(result.err, "quenfold: file stdin line 42: Out of memory\n") != 0) _exit(12);
      if (error.name == nullptr || std::strcmp(error.name, "stdin") != 0 || error.line != 42) _exit(13);
    } else if (status != -1) {
      _exit(14);
    }
    _exit(0);
  }
  int wstatus = 0;
  ASSERT_EQ(waitpid(pid, &wstatus, 0), pid);
  // Death by a signal would mean running out of memory crashed the run instead of being reported.
  ASSERT_TRUE(WIFEXITED(wstatus)) << "the child was killed by signal " << WTERMSIG(wstatus);
  EXPECT_EQ(WEXITSTATUS(wstatus), 0) << "10: no limit set, 11: another code, 12: another line, 13: another input";
#endif
}

// Hands over as much as fits and removes it from the string, returning 0 once it is empty. The
// same string can then be refilled for the next run.
long read_all(void* context, char* buffer, size_t size) {
  auto* text = static_cast<std::string*>(context);
  size_t n = std::min(size, text->size());
  std::memcpy(buffer, text->data(), n);
  text->erase(0, n);
  return static_cast<long>(n);
}

TEST(Error, StreamsReportToo) {
  std::string script = "a\n\\\nb $(nosuch)\n";
  std::string err;
  quenfold_io io = QUENFOLD_IO_INIT;
  io.read = read_all;
  io.context = &script;
  // The write lambda captures nothing so it converts to a function pointer, so it reaches err
  // through this static.
  static std::string* sink;
  sink = &err;
  io.write = [](void*, int stream, const char* data, size_t size) {
    if (stream == 2) sink->append(data, size);
    return 0;
  };
  quenfold_error error = QUENFOLD_ERROR_INIT;
  quenfold_options options = QUENFOLD_OPTIONS_INIT;
  options.error = &error;
  const char* argv[] = {"quenfold"};
  EXPECT_EQ(quenfold_run_io_opts(1, argv, &io, &options), 1);
  EXPECT_EQ(err, "quenfold: file stdin line 3: Macro nosuch not defined\n");
  EXPECT_EQ(error.code, QUENFOLD_ERROR_SCRIPT);
  EXPECT_STREQ(error.name, "stdin");
  // The start of the input is still at hand: the column is found.
  EXPECT_EQ(error.line, 3u);
  EXPECT_EQ(error.column, 3u);
  quenfold_error_free(&error);

  // Far into a stream, whose start is no longer at hand: a line that needed
  // no rewriting is still placed; one that did keeps the message's line.
  std::string lines;
  // 50000 lines of "x\n" put 100000 bytes before the failing line.
  for (int i = 0; i < 50000; ++i) lines += "x\n";
  script = lines + "ab $(nosuch)\n";
  EXPECT_EQ(quenfold_run_io_opts(1, argv, &io, &options), 1);
  EXPECT_EQ(error.line, 50001u);
  EXPECT_EQ(error.column, 4u);
  quenfold_error_free(&error);
  script = lines + "a\\# $(nosuch) \\\n\n";
  err.clear();
  EXPECT_EQ(quenfold_run_io_opts(1, argv, &io, &options), 1);
  EXPECT_EQ(err, "quenfold: file stdin line 50002: Macro nosuch not defined\n");
  EXPECT_EQ(error.line, 50002u);
  EXPECT_EQ(error.column, 0u);
  quenfold_error_free(&error);

  // Options that cannot be taken, through the streaming entry.
  quenfold_options bad = QUENFOLD_OPTIONS_INIT;
  bad.var_count = 1;
  bad.error = &error;
  err.clear();
  // The refusal arrives through the write callback on stream 2, as the test expects for the
  // streaming entry.
  EXPECT_EQ(quenfold_run_io_opts(1, argv, &io, &bad), 1);
  EXPECT_EQ(err, "quenfold: Invalid run options\n");
  EXPECT_EQ(error.code, QUENFOLD_ERROR_OPTIONS);
  EXPECT_EQ(error.name, nullptr);

  // Success fills it too.
  script = "fine\n";
  // Set to 77 so the check shows that a successful run writes the code.
  error.code = 77;
  EXPECT_EQ(quenfold_run_io_opts(1, argv, &io, &options), 0);
  EXPECT_EQ(error.code, QUENFOLD_ERROR_NONE);
}

}  // namespace
