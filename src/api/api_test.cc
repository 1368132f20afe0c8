// The C API as a caller sees it: results, errors, streams, environment.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "quenfold/quenfold.h"

namespace {

// Outcome: one run's standard output, error text and status, copied out of the result so they stay
// readable after quenfold_result_free.
struct Outcome {
  std::string out;
  std::string err;
  int status;
};

// Calls quenfold_run and checks the result's shape on every call. The return value must equal
// r.status, and out and err must each end with a NUL at their length. Both are copied by length
// before the free, so the Outcome stays valid after free sets r.out to null.
Outcome run(std::vector<const char*> argv, const std::string& input) {
  quenfold_result r;
  int rc = quenfold_run(static_cast<int>(argv.size()), argv.data(), input.data(), input.size(), &r);
  EXPECT_EQ(rc, r.status);
  EXPECT_EQ(r.out[r.out_len], '\0');
  EXPECT_EQ(r.err[r.err_len], '\0');
  Outcome o{std::string(r.out, r.out_len), std::string(r.err, r.err_len), r.status};
  quenfold_result_free(&r);
  EXPECT_EQ(r.out, nullptr);
  return o;
}

TEST(Api, RunsAScriptFromStandardInput) {
  // -Dwho=world defines who before the script runs. greet comes from the script itself, and $(=:6
  // * 7) evaluates to 42.
  Outcome o = run({"quenfold", "-Dwho=world"}, "@DEFINE greet hello\n$(greet), $(who)!\n$(=:6 * 7)\n");
  EXPECT_EQ(o.out, "hello, world!\n42\n");
  EXPECT_EQ(o.err, "");
  EXPECT_EQ(o.status, 0);
}

TEST(Api, AnErrorComesBackAsItsLineAndStatusOne) {
  // What was written before the error is kept.
  Outcome o = run({"quenfold"}, "kept\n$(nosuch)\n");
  EXPECT_EQ(o.out, "kept\n");
  EXPECT_EQ(o.err, "quenfold: file stdin line 2: Macro nosuch not defined\n");
  EXPECT_EQ(o.status, 1);

  // The option error carries no file or line because no input is open yet.
  o = run({"quenfold", "-x"}, "");
  EXPECT_EQ(o.err, "quenfold: Unknown option\n");
  EXPECT_EQ(o.status, 1);

  o = run({"quenfold", "./no/such/file.qf"}, "");
  EXPECT_EQ(o.err, "quenfold: Can't stat ./no/such/file.qf (No such file or directory)\n");
  EXPECT_EQ(o.status, 1);
}

TEST(Api, EmptyInputAndNoArguments) {
  quenfold_result r;
  const char* argv[] = {"quenfold"};
  // A null input with length zero counts as empty input. The run succeeds and gives an empty but
  // NUL-terminated out.
  EXPECT_EQ(quenfold_run(1, argv, nullptr, 0, &r), 0);
  EXPECT_EQ(r.out_len, 0u);
  EXPECT_STREQ(r.out, "");
  quenfold_result_free(&r);
  quenfold_result_free(&r);  // freeing twice, or a null result, is harmless
  quenfold_result_free(nullptr);
  // A null result pointer is rejected with -1, a status apart from the 0 and 1 a script can give.
  EXPECT_EQ(quenfold_run(1, argv, nullptr, 0, nullptr), -1);
}

TEST(Api, TheOptionsVariableIsNamedAfterTheProgram) {
  ::setenv("qfapitest", "-Dx=from_env", 1);
  Outcome o = run({"/some/dir/qfapitest"}, "$x\n");
  ::unsetenv("qfapitest");
  EXPECT_EQ(o.out, "from_env\n");
}

TEST(Api, ErrnoIsLeftAsItWas) {
  errno = 1234;
  // The failed stat gives the message "No such file or directory", yet the caller's errno must
  // come back unchanged.
  Outcome o = run({"quenfold", "./no/such/file.qf"}, "");
  EXPECT_EQ(errno, 1234);
}

TEST(Api, Version) {
  // The run-time version string must match both the header macro and the project version.
  EXPECT_STREQ(quenfold_version(), QUENFOLD_PROJECT_VERSION);
  EXPECT_STREQ(QUENFOLD_VERSION, QUENFOLD_PROJECT_VERSION);
}

// A caller's streams for quenfold_run_io.
struct Streams {
  std::string input;
  // Index of the next unread byte of input.
  size_t at = 0;
  size_t chunk = 1;  // bytes handed over per read
  // Makes read fail with EIO only once all input has been handed over, so the text before it is
  // still processed.
  bool fail_read = false;
  // Fails writes to stream 1 only, so error messages still arrive in err.
  bool fail_write = false;
  std::string out;
  std::string err;
  // Counts successful writes to standard output.
  int out_calls = 0;

  // Hands over at most min(size, chunk, bytes left). With chunk 1, each call gives one byte, and 0
  // marks the end of input.
  static long read(void* context, char* buffer, size_t size) {
    auto* s = static_cast<Streams*>(context);
    if (s->fail_read && s->at >= s->input.size()) {
      errno = EIO;
      return -1;
    }
    size_t n = std::min({size, s->chunk, s->input.size() - s->at});
    std::memcpy(buffer, s->input.data() + s->at, n);
    s->at += n;
    return static_cast<long>(n);
  }
  // Stream 1 is standard output and any other stream goes to err. 0 means success and -1 failure.
  static int write(void* context, int stream, const char* data, size_t size) {
    auto* s = static_cast<Streams*>(context);
    if (stream == 1) {
      if (s->fail_write) return -1;
      ++s->out_calls;
      s->out.append(data, size);
    } else {
      s->err.append(data, size);
    }
    return 0;
  }
  // Starts from QUENFOLD_IO_INIT so other members keep their defaults. context is this, so the
  // Streams must outlive the run.
  quenfold_io io(const char* const* envp = nullptr) {
    quenfold_io io = QUENFOLD_IO_INIT;
    io.read = &Streams::read;
    io.write = &Streams::write;
    io.context = this;
    io.envp = envp;
    return io;
  }
};

TEST(ApiIo, StreamsThroughCallbacks) {
  Streams s;
  // A loop read one byte at a time still repeats its body.
  s.input = "@FOR i a b c\nline $i\n@END\n";
  quenfold_io io = s.io();
  const char* argv[] = {"quenfold"};
  EXPECT_EQ(quenfold_run_io(1, argv, &io), 0);
  EXPECT_EQ(s.out, "line a\nline b\nline c\n");
  EXPECT_EQ(s.err, "");
}

TEST(ApiIo, LargeOutputArrivesInPieces) {
  Streams s;
  s.chunk = 4096;
  // $(%:1-2000) gives the numbers 1 to 2000 for the loop. Each output line is 100 x's, a space,
  // the number and a newline.
  s.input = "@FOR i $(%:1-2000)\n" + std::string(100, 'x') + " $i\n@END\n";
  quenfold_io io = s.io();
  const char* argv[] = {"quenfold"};
  EXPECT_EQ(quenfold_run_io(1, argv, &io), 0);
  // More than one write shows the output is handed over in pieces, not all at once.
  EXPECT_GT(s.out_calls, 1);
  // Each of the 2000 lines has 102 fixed bytes plus its digits: 9 one-digit, 90 two-digit, 900
  // three-digit and 1001 four-digit numbers (1000 to 2000). That gives 204000 + 9 + 180 + 2700 +
  // 4004 = 210893 bytes.
  EXPECT_EQ(s.out.size(), 2000 * 102u + 9 * 1 + 90 * 2 + 900 * 3 + 1001 * 4);
}

TEST(ApiIo, FailingStreamsEndTheRunWithTheirMessages) {
  Streams s;
  s.input = "text\n";
  s.fail_write = true;
  quenfold_io io = s.io();
  const char* argv[] = {"quenfold"};
  EXPECT_EQ(quenfold_run_io(1, argv, &io), 1);
  EXPECT_EQ(s.err, "quenfold: Can't write to file\n");

  Streams r;
  r.input = "partial\n";
  r.fail_read = true;
  io = r.io();
  EXPECT_EQ(quenfold_run_io(1, argv, &io), 1);
  EXPECT_EQ(r.out, "partial\n");
  EXPECT_EQ(r.err, "quenfold: file stdin line 1: Can't read stdin (Input/output error)\n");
}

TEST(ApiIo, AnEnvironmentOfTheCallersOwn) {
  // The given envp replaces the process environment. USER supplies __USER__, and "prog" matches
  // argv[0], so it is the options variable.
  const char* env[] = {"USER=ada", "HOME=/home/ada", "prog=-Dfrom=variable", nullptr};
  Streams s;
  // PATH is absent from this environment, so @GETENV uses its second word, "unset".
  s.input = "@GETENV HOME\n@GETENV PATH unset\n$(__USER__) $(HOME) $(PATH) $(from)\n";
  quenfold_io io = s.io(env);
  const char* argv[] = {"prog"};
  EXPECT_EQ(quenfold_run_io(1, argv, &io), 0) << s.err;
  EXPECT_EQ(s.out, "ada /home/ada unset variable\n");

  // An empty environment: no user at all, and @GETENV finds nothing.
  const char* none[] = {nullptr};
  Streams e;
  // With no USER entry, __USER__ expands to nothing.
  e.input = "[$(__USER__)]\n@GETENV HOME none\n$(HOME)\n";
  io = e.io(none);
  EXPECT_EQ(quenfold_run_io(1, argv, &io), 0) << e.err;
  EXPECT_EQ(e.out, "[]\nnone\n");
}

}  // namespace
