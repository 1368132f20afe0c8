// Hostile scripts under the limits of a run: each one run by limit_run in a
// process of its own, which says what the run counted and how much memory
// the process held at its peak. The table asserts the message, the status,
// the work counted and the memory; never the time a run took.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

constexpr unsigned long long kMiB = 1 << 20;

// The most a run's peak resident memory may pass its memory limit by, over
// what the process held before it began (quenfold(3) documents it).
constexpr unsigned long long kMemoryOvershoot = 2 * kMiB;

// Under AddressSanitizer a process keeps freed memory aside and maps its
// shadow: its resident memory says nothing of the run's.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool kResidentMemoryMeans = false;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool kResidentMemoryMeans = false;
#else
constexpr bool kResidentMemoryMeans = true;
#endif
#else
constexpr bool kResidentMemoryMeans = true;
#endif

// A value of 786,432 bytes, made by nesting from a 64-byte one: d0 is 64
// bytes, each d<i> four of the one below, e three of d6.
std::string grown_value() {
  std::string s = "@DEFINE d0 " + std::string(64, 'v') + "\n";
  for (int i = 1; i <= 6; ++i) {
    std::string below = "$(d" + std::to_string(i - 1) + ")";
    s += "@DEFINE d" + std::to_string(i) + " " + below + below + below + below + "\n";
  }
  return s + "@DEFINE e $(d6)$(d6)$(d6)\n";
}

// The value of `name` doubled at each of `levels` levels from `first`, all
// in one line: the definitions of n0 ... n<levels>.
std::string doubling(const std::string& name, const std::string& first, int levels, const std::string& glue = "") {
  std::string s = "@DEFINE " + name + "0 " + first + "\n";
  for (int i = 1; i <= levels; ++i) {
    std::string below = "$(" + name + std::to_string(i - 1) + ")";
    s += "@DEFINE " + name + std::to_string(i) + " " + below + glue + below + glue + below + glue + below + "\n";
  }
  return s;
}

std::string repeat(const std::string& text, int n) {
  std::string s;
  for (int i = 0; i < n; ++i) s += text;
  return s;
}

// Two loops, one in the other, of 2,000 rounds each around `body`.
std::string looped(const std::string& body) { return "@FOR i $(%:1-2000)\n@FOR j $(%:1-2000)\n" + body + "@END\n@END\n"; }

struct Attack {
  const char* name;
  std::string script;             // the operand ./script.qf
  std::vector<std::string> limits;  // limit_run's options
  std::string message;            // what the error line ends with
  std::map<std::string, std::string> files = {};
  bool sparse_512mib_line = false;  // ./big.qf: 512 MiB of NUL bytes and no newline
};

struct Report {
  int status = -1;
  unsigned long long work = 0;
  unsigned long long memory = 0;
  unsigned long long rss_kib = 0;
  unsigned long long base_rss_kib = 0;
  std::string err;
};

std::string quoted(const std::string& word) { return "'" + word + "'"; }

Report run_limited(const fs::path& dir, const std::vector<std::string>& words) {
  std::string command = "cd " + quoted(dir.string()) + " && " + quoted(LIMIT_RUN);
  for (const std::string& w : words) command += " " + quoted(w);
  command += " 2>&1 >/dev/null";
  Report r;
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return r;
  char line[4096];
  while (std::fgets(line, sizeof line, pipe) != nullptr) {
    std::string text(line);
    auto value = [&](const char* key) { return std::strtoull(text.c_str() + std::strlen(key), nullptr, 10); };
    if (text.rfind("status ", 0) == 0) r.status = static_cast<int>(value("status "));
    if (text.rfind("work ", 0) == 0) r.work = value("work ");
    if (text.rfind("memory ", 0) == 0) r.memory = value("memory ");
    if (text.rfind("rss_kib ", 0) == 0) r.rss_kib = value("rss_kib ");
    if (text.rfind("base_rss_kib ", 0) == 0) r.base_rss_kib = value("base_rss_kib ");
    if (text.rfind("err ", 0) == 0) r.err = text.substr(4);
  }
  pclose(pipe);
  return r;
}

unsigned long long option(const std::vector<std::string>& limits, const std::string& name) {
  for (size_t i = 0; i + 1 < limits.size(); ++i) {
    if (limits[i] == name) return std::strtoull(limits[i + 1].c_str(), nullptr, 0);
  }
  return 0;
}

class Limits : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("quenfold-limits-" + std::to_string(getpid()));
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  void write(const std::string& name, const std::string& text) {
    fs::create_directories((dir_ / name).parent_path());
    std::ofstream(dir_ / name, std::ios::binary) << text;
  }

  fs::path dir_;
};

const std::string k16MiB = std::to_string(16 * kMiB);
const std::string kBudget = "10000000";  // ten million units

TEST_F(Limits, HostileScriptsEndWithinEveryLimit) {
  const std::string cpu28 = [] {
    std::string s = "@DEFINE l0 x\n";
    for (int i = 1; i <= 28; ++i) {
      std::string below = "$(l" + std::to_string(i - 1) + ")";
      s += "@DEFINE l" + std::to_string(i) + " $(?:" + below + below + "::)\n";
    }
    return s + "done[$(l28)]\n";
  }();
  const std::string the_issues_limits_lines = "100", the_issues_limits_text = "64", the_issues_limits_output = "1024";
  const std::vector<Attack> attacks = {
      // CPU: exponential work that writes nothing.
      {"choices 28 deep, work", cpu28, {"--work", kBudget}, "Work limit of this run reached"},
      {"choices 28 deep, work beside the other limits", cpu28,
       {"--lines", the_issues_limits_lines, "--text", the_issues_limits_text, "--output", the_issues_limits_output, "--work",
        kBudget},
       "Work limit of this run reached"},
      {"choices 28 deep, time", cpu28, {"--time-ms", "50"}, "Time limit of this run reached"},
      // Memory: a value grown by @EXTEND, one loop and three.
      {"extend a value 2,000 times", grown_value() + "@DEFINE x\n" + "@FOR i $(%:1-2000)\n@EXTEND x $(e)\n@END\n",
       {"--memory", k16MiB, "--text", std::to_string(kMiB)}, "Memory limit of this run reached"},
      {"extend a value in three loops", grown_value() + "@DEFINE x\n" + "@FOR k $(%:1-2000)\n" + looped("@EXTEND x $(e)\n") + "@END\n",
       {"--memory", k16MiB}, "Memory limit of this run reached"},
      // Memory: forty loops open at once over a value of 786 KB of words.
      {"forty loops over long values",
       doubling("w", "a b c d e f g h a b c d e f g h a b c d e f g h a b c d e f g h", 6, " ") +
           "@DEFINE e2 $(w6) $(w6) $(w6)\n" + [] {
             std::string s;
             for (int n = 0; n < 40; ++n) s += "@FOR v" + std::to_string(n) + " $(e2)\n";
             return s;
           }(),
       {"--memory", k16MiB}, "Memory limit of this run reached"},
      // Memory: a value that holds itself, expanded a thousand deep.
      {"a value that holds itself", grown_value() + "@DEFINE r $(e)$($(r))\n$(r)\n", {"--memory", k16MiB},
       "Memory limit of this run reached"},
      // Memory and work: a file of one line of 512 MiB in the root.
      {"a line of 512 MiB, memory", "", {"--memory", k16MiB, "--lines", "100", "--text", "1024", "--output", "1024"},
       "Memory limit of this run reached", {}, true},
      {"a line of 512 MiB, work", "", {"--work", kBudget}, "Work limit of this run reached", {}, true},
      {"a line of 512 MiB, time", "", {"--time-ms", "50"}, "Time limit of this run reached", {}, true},
      // Memory: conditional blocks and loop names without end.
      {"300,000 blocks open", "@DEFINE a 1\n" + repeat("@IFDEF a\n", 300000), {"--memory", k16MiB},
       "Memory limit of this run reached"},
      {"loops with names of 4 MiB", doubling("n", std::string(64, 'n'), 8) + repeat("@FOR $(n8) a b\n", 100), {"--memory", k16MiB},
       "Memory limit of this run reached"},
      {"a reference text of 16 MiB", doubling("c", repeat(",", 64), 9) + "@DEFINE f $(0)\n$(f:$(c9))\n", {"--memory", k16MiB},
       "Memory limit of this run reached"},
      // Work that writes little: comments read again, @SHOW, arguments,
      // expressions, sequences, plain text.
      {"a long comment in a loop", looped("# " + std::string(100000, 'c') + "\n"), {"--work", kBudget},
       "Work limit of this run reached"},
      {"@SHOW in a loop", doubling("s", std::string(1000, 'x'), 1) + looped("@SHOW\n"), {"--work", kBudget},
       "Work limit of this run reached"},
      {"calls with 262,144 arguments", "@DEFINE f $(0)\n" + doubling("c", repeat(",", 16), 7) + "@DEFINE big $(f:$(c7))\n" + looped("$(big)\n"),
       {"--work", kBudget}, "Work limit of this run reached"},
      {"long expressions", doubling("t", "1 + 1 + 1 + 1 + ", 7) + looped("$(=:$(t7) 1)\n"), {"--work", kBudget},
       "Work limit of this run reached"},
      {"sequences measured", looped("$(@:$(%:1-2049))\n"), {"--work", kBudget}, "Work limit of this run reached"},
      {"plain lines in a loop", looped(std::string(1000, 'p') + "\n"), {"--work", kBudget}, "Work limit of this run reached"},
      {"lines in a loop", looped("x\n"), {"--lines", "1000"}, "Line limit of this run reached"},
      // Inputs: a script that includes itself, confined (the default limit)
      // and not.
      {"including itself, confined", "@INCLUDE ./script.qf\n", {"--root", "."}, "Input limit of this run reached"},
      {"including itself", "@INCLUDE ./script.qf\n", {"--inputs", "16"}, "Input limit of this run reached"},
      // Nesting: references and values nested past the depth.
      {"references nested 5,000 deep", "@DEFINE x 1\n" + repeat("$(", 5000) + "x" + repeat(")", 5000) + "\n", {"--memory", k16MiB},
       "Macro expansion nested too deeply"},
  };
  for (const Attack& a : attacks) {
    SCOPED_TRACE(a.name);
    write("script.qf", a.script);
    for (const auto& [name, text] : a.files) write(name, text);
    std::vector<std::string> words = a.limits;
    if (a.sparse_512mib_line) {
      fs::path big = dir_ / "big.qf";
      { std::ofstream(big, std::ios::binary); }
      fs::resize_file(big, 512 * kMiB);
      words.insert(words.end(), {"--root", ".", "--", "./big.qf"});
    } else {
      words.insert(words.end(), {"--", "./script.qf"});
    }
    Report r = run_limited(dir_, words);
    if (std::getenv("QUENFOLD_LIMITS_REPORT") != nullptr) {
      // The figures of each attack, for people measuring: QUENFOLD_LIMITS_REPORT=1.
      std::printf("%-45s status %d  work %12llu  held %10llu  rss +%6llu KiB  %s", a.name, r.status, r.work, r.memory,
                  r.rss_kib - r.base_rss_kib, r.err.c_str());
    }
    EXPECT_EQ(r.status, 1);
    ASSERT_GE(r.err.size(), a.message.size() + 1);
    EXPECT_EQ(r.err.substr(r.err.size() - a.message.size() - 1), a.message + "\n");
    EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << "one line";
    // The work counted stops at the budget, but for what the last count took.
    if (unsigned long long budget = option(a.limits, "--work")) {
      EXPECT_LE(r.work, budget + kMiB);
    }
    // The memory the run held stays under its limit as it counts it, and the
    // process's peak passes the limit by less than the documented constant.
    if (unsigned long long limit = option(a.limits, "--memory")) {
      EXPECT_LE(r.memory, limit);
      if (kResidentMemoryMeans) {
        EXPECT_LE((r.rss_kib - r.base_rss_kib) * 1024, limit + kMemoryOvershoot)
            << "peak " << r.rss_kib << " KiB over " << r.base_rss_kib << " KiB before";
      }
    } else if (kResidentMemoryMeans) {
      EXPECT_LE(r.rss_kib - r.base_rss_kib, 64 * 1024) << "bounded by the other limits";
    }
    fs::remove(dir_ / "big.qf");
  }
}

// A confined run reads files only: a FIFO in its root would keep it waiting
// for a writer before any limit could end it.
TEST_F(Limits, AFifoInTheRootIsRefused) {
  ASSERT_EQ(mkfifo((dir_ / "fifo").c_str(), 0600), 0);
  ASSERT_EQ(mkfifo((dir_ / "pkg").c_str(), 0600), 0);
  write("script.qf", "@INCLUDE ./fifo\n");
  Report r = run_limited(dir_, {"--root", ".", "--time-ms", "60000", "--", "./script.qf"});
  EXPECT_EQ(r.err, "quenfold: file ./script.qf line 1: Can't open ./fifo (Permission denied)\n");
  r = run_limited(dir_, {"--root", ".", "--", "./pkg"});
  EXPECT_EQ(r.err, "quenfold: Can't open ./pkg (Permission denied)\n");
}

// Recursion of every kind ends with its message in threads whose stacks are
// the smallest a run is said to need and more: never a crash.
TEST_F(Limits, RecursionEndsWithItsMessageOnSmallStacks) {
  struct Case {
    const char* name;
    std::string script;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"two values calling each other", "@DEFINE p $(q:$(0))\n@DEFINE q $(p:$(0))\n$(p:x)\n", "Macro expansion nested too deeply"},
      {"a value naming itself", "@DEFINE a $(a)\n$(a)\n", "Macro expansion nested too deeply"},
      {"a value nesting itself", "@DEFINE a $($(a))\n$(a)\n", "Macro expansion nested too deeply"},
      {"nested references", "@DEFINE x 1\n" + repeat("$(", 3000) + "x" + repeat(")", 3000) + "\n", "Macro expansion nested too deeply"},
      {"special forms", "@DEFINE s $(?:$(s)::)\n$(s)\n", "Macro expansion nested too deeply"},
      {"@EXTEND of a value naming itself", "@DEFINE a $(a)\n@EXTEND a x\n", "Macro expansion nested too deeply"},
      {"parentheses in an expression", "$(=:" + repeat("(", 5000) + "1" + repeat(")", 5000) + ")\n", "Expression nested too deeply"},
      {"a file including itself", "@INCLUDE ./script.qf\n", "Input limit of this run reached"},
  };
  for (const char* stack : {"262144", "524288", "8388608"}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.name) + " on a stack of " + stack);
      write("script.qf", c.script);
      Report r = run_limited(dir_, {"--thread-stack", stack, "--inputs", "200", "--", "./script.qf"});
      EXPECT_EQ(r.status, 1);
      EXPECT_NE(r.err.find(c.message + "\n"), std::string::npos) << r.err;
    }
  }
}

}  // namespace
