// Runs of the C API at the same time in several threads give the results
// they give one at a time. Built under ThreadSanitizer by the test script.
#include <gtest/gtest.h>

#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "quenfold/quenfold.h"

namespace {

// Run options: a root, no network and limits.
struct Options {
  // An empty root is passed to the run as null, which means no root.
  std::string root;
  // Copied into each run's options as-is by run.
  bool no_network = false;
  unsigned long long max_lines = 0;
  size_t max_text = 0;
  size_t max_output = 0;
  unsigned long long max_work = 0;
  size_t max_memory = 0;
};

// args becomes argv with args[0] as the program name, and input is the standard input text. The
// options default to an empty root and zero for every other member.
struct Job {
  Job(std::vector<std::string> args_, std::string input_, Options options_ = Options())
      : args(std::move(args_)), input(std::move(input_)), options(std::move(options_)) {}
  std::vector<std::string> args;
  std::string input;
  Options options;
};

Options confined(std::string root) {
  Options o;
  o.root = std::move(root);
  return o;
}

// Besides the three limits, it also turns the network off, as job 19's "Network is unreachable"
// depends on.
Options limited(unsigned long long lines, size_t text, size_t output) {
  Options o;
  o.no_network = true;
  o.max_lines = lines;
  o.max_text = text;
  o.max_output = output;
  return o;
}

Options bounded(unsigned long long work, size_t memory) {
  Options o;
  o.max_work = work;
  o.max_memory = memory;
  return o;
}

struct Outcome {
  std::string out;
  std::string err;
  // The defaulted == compares out, err and status, so a threaded run must match its baseline
  // exactly.
  int status = -2;
  bool operator==(const Outcome&) const = default;
};

// argv holds c_str pointers, which stay valid while job lives. The argument before the options is
// passed as null. On a negative status no result is read or freed, so out and err stay empty.
Outcome run(const Job& job) {
  std::vector<const char*> argv;
  for (const std::string& a : job.args) argv.push_back(a.c_str());
  quenfold_options options = QUENFOLD_OPTIONS_INIT;
  options.root = job.options.root.empty() ? nullptr : job.options.root.c_str();
  options.no_network = job.options.no_network;
  options.max_lines = job.options.max_lines;
  options.max_text = job.options.max_text;
  options.max_output = job.options.max_output;
  options.max_work = job.options.max_work;
  options.max_memory = job.options.max_memory;
  quenfold_result r;
  Outcome o;
  o.status = quenfold_run_opts(static_cast<int>(argv.size()), argv.data(), job.input.data(), job.input.size(),
                               nullptr, &options, &r);
  if (o.status >= 0) {
    o.out.assign(r.out, r.out_len);
    o.err.assign(r.err, r.err_len);
    quenfold_result_free(&r);
  }
  return o;
}

TEST(ApiThreads, ConcurrentRunsGiveTheSameResults) {
  // mkdtemp fills in the XXXXXX in place, and the buffer then names the new directory.
  char dir_template[] = "/tmp/quenfold-threads-XXXXXX";
  ASSERT_NE(mkdtemp(dir_template), nullptr);
  std::string dir = dir_template;
  std::string include = dir + "/part.qf";
  FILE* f = std::fopen(include.c_str(), "w");
  ASSERT_NE(f, nullptr);
  std::fputs("@DEFINE part included\nfrom part $(0:none)\n", f);
  std::fclose(f);
  f = std::fopen((dir + "/self.qf").c_str(), "w");
  ASSERT_NE(f, nullptr);
  // self.qf includes itself; the last job uses it to reach the input limit checked at 359.
  std::fputs("@INCLUDE ./self.qf\n", f);
  std::fclose(f);

  // Two roots with the same names in them, and a link out of each.
  for (const char* root : {"/a", "/b"}) {
    ASSERT_EQ(mkdir((dir + root).c_str(), 0700), 0);
    ASSERT_EQ(mkdir((dir + root + "/lib").c_str(), 0700), 0);
    f = std::fopen((dir + root + "/lib/part.qf").c_str(), "w");
    ASSERT_NE(f, nullptr);
    // root + 1 skips the slash, so the files read "root a" and "root b", checked at 347 and 348.
    std::fprintf(f, "root %s\n", root + 1);
    std::fclose(f);
    // out points at the include file outside the root. Following it from inside the root is
    // refused with Permission denied (349).
    ASSERT_EQ(symlink(include.c_str(), (dir + root + "/out").c_str()), 0);
    // A directory whose script is a link out.
    ASSERT_EQ(mkdir((dir + root + "/pkg").c_str(), 0700), 0);
    // From dir/a/pkg, "../../part.qf" resolves to dir/part.qf, outside the root, so opening pkg's
    // script fails (351, 352).
    ASSERT_EQ(symlink("../../part.qf", (dir + root + "/pkg/script").c_str()), 0);
  }

  std::string many;
  // 300 macros m0 to m299. The loop names each one through a nested reference, $(m$(i)).
  for (int i = 0; i < 300; ++i) many += "@DEFINE m" + std::to_string(i) + " v" + std::to_string(i) + "\n";
  many += "@FOR i $(%:0-299)\n$(m$(i))\n@END\n";

  // The expected checks below use these jobs by index, so their order must not change.
  const std::vector<Job> jobs = {
      {{"quenfold"}, "@DEFINE x 1\n$x $(=:2 * 21)\n"},
      {{"quenfold", "-Dn=5"}, "@FOR i $(%:1-$n)\n$i$i\n@END\n"},
      {{"quenfold"}, "$(@:$(__DATE__)) $(@:$(__TIME__))\n"},
      {{"quenfold"}, "@GETENV QUENFOLD_THREADS_UNSET fallback\n$(QUENFOLD_THREADS_UNSET)\n"},
      {{"quenfold"}, "ok\n$(nosuch)\n"},
      {{"quenfold"}, "@INCLUDE ./no/such/file\n"},
      {{"quenfold", "127.0.0.1:1"}, ""},
      {{"quenfold", "-i", dir}, "@INCLUDE part.qf\n$(part)\n"},
      {{"quenfold"}, "$(=:1 / 0)\n"},
      {{"quenfold"}, "@IFDEF x\nnever\n"},
      {{"quenfold"}, many},
      {{"quenfold", "-x"}, ""},
      {{"quenfold", "-i", "lib", "part.qf"}, "", confined(dir + "/a")},
      {{"quenfold", "-i", "lib", "part.qf"}, "", confined(dir + "/b")},
      {{"quenfold", "./out"}, "", confined(dir + "/a")},
      {{"quenfold"}, "@INCLUDE ../part.qf\n", confined(dir + "/b")},
      {{"quenfold", "./pkg"}, "", confined(dir + "/a")},
      {{"quenfold"}, "@INCLUDE ./pkg\n", confined(dir + "/b")},
      {{"quenfold", include}, "", confined(dir + "/a")},
      {{"quenfold", "127.0.0.1:1"}, "", limited(0, 0, 0)},
      {{"quenfold"}, many, limited(100, 0, 0)},
      {{"quenfold"}, many, limited(0, 64, 0)},
      {{"quenfold"}, many, limited(0, 0, 1000)},
      // Work and memory: limited runs beside the unlimited ones.
      {{"quenfold"}, "@DEFINE s $(?:$(s)$(s)::)\n@FOR i $(%:1-2000)\n@FOR j $(%:1-2000)\n$(=:$i * $j)\n@END\n@END\n",
       bounded(200000, 0)},
      {{"quenfold"},
       "@DEFINE a 0123456789abcdef0123456789abcdef\n@DEFINE b $a$a$a$a$a$a$a$a\n@DEFINE c $b$b$b$b$b$b$b$b\n"
       "@DEFINE d $c$c$c$c$c$c$c$c\n@DEFINE x\n@FOR i $(%:1-2000)\n@EXTEND x $(d)\n@END\n",
       bounded(0, 4 << 20)},
      {{"quenfold"}, "@INCLUDE ./part.qf\n$(part)\n@INCLUDE ./self.qf\n", confined(dir)},
  };
  // The baseline is built one run at a time before any thread starts. The threaded runs are then
  // compared against it.
  std::vector<Outcome> expected;
  for (const Job& job : jobs) expected.push_back(run(job));
  EXPECT_EQ(expected[0].out, "1 42\n");
  EXPECT_EQ(expected[4].err, "quenfold: file stdin line 2: Macro nosuch not defined\n");
  EXPECT_EQ(expected[12].out, "root a\n");
  EXPECT_EQ(expected[13].out, "root b\n");
  EXPECT_EQ(expected[14].err, "quenfold: Can't stat ./out (Permission denied)\n");
  EXPECT_EQ(expected[15].err, "quenfold: file stdin line 1: Can't stat ../part.qf (Permission denied)\n");
  EXPECT_EQ(expected[16].err, "quenfold: Can't open ./pkg/script (Permission denied)\n");
  EXPECT_EQ(expected[17].err, "quenfold: file stdin line 1: Can't open ./pkg/script (Permission denied)\n");
  EXPECT_EQ(expected[18].err, "quenfold: Can't stat " + include + " (Permission denied)\n");
  EXPECT_EQ(expected[19].err, "quenfold: Can't open input socket on 127.0.0.1:1 (Network is unreachable)\n");
  // Jobs 20 to 22 each stop at their limit of lines, text or output, with status 1.
  for (size_t k = 20; k < 23; ++k) EXPECT_EQ(expected[k].status, 1);
  // An output limit of 1000 leaves exactly 1000 bytes of output.
  EXPECT_EQ(expected[22].out.size(), 1000u);
  EXPECT_EQ(expected[23].err, "quenfold: file stdin line 5: Work limit of this run reached\n");
  EXPECT_EQ(expected[24].err, "quenfold: file stdin line 7: Memory limit of this run reached\n");
  // Only the end is checked, because the text before it depends on where the include chain is.
  EXPECT_TRUE(expected[25].err.ends_with("Input limit of this run reached\n")) << expected[25].err;

  constexpr int kThreads = 8;
  constexpr int kRounds = 40;
  std::atomic<int> mismatches{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int round = 0; round < kRounds; ++round) {
        // Thread t starts at job t and steps one job per round. Threads running at the same moment
        // mostly run different jobs, and 8 × 40 runs cover every job.
        size_t k = static_cast<size_t>(t + round) % jobs.size();
        // Several threads increment the counter, so it is atomic.
        if (!(run(jobs[k]) == expected[k])) ++mismatches;
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(mismatches.load(), 0);

  // Files are removed before their directories, because rmdir fails on a directory that is not
  // empty.
  for (const char* root : {"/a", "/b"}) {
    std::remove((dir + root + "/lib/part.qf").c_str());
    std::remove((dir + root + "/out").c_str());
    std::remove((dir + root + "/pkg/script").c_str());
    rmdir((dir + root + "/pkg").c_str());
    rmdir((dir + root + "/lib").c_str());
    rmdir((dir + root).c_str());
  }
  std::remove(include.c_str());
  std::remove((dir + "/self.qf").c_str());
  rmdir(dir.c_str());
}

// Recursion in threads with small stacks ends with its message, beside runs
// that go on as usual: the run checks the room left on its own thread's stack.
TEST(ApiThreads, RecursionOnSmallStacksEndsWithItsMessage) {
  struct Task {
    Job job;
    std::string want_err;
    Outcome got;
  };
  std::vector<Task> tasks;
  std::string nested;
  // Builds 3000 nested $( around x, closed by 3000 parens.
  for (int i = 0; i < 3000; ++i) nested += "$(";
  nested += "x";
  for (int i = 0; i < 3000; ++i) nested += ")";
  for (int round = 0; round < 3; ++round) {
    // p and q call each other without end, giving mutual recursion through call arguments.
    tasks.push_back({{{"quenfold"}, "@DEFINE p $(q:$(0))\n@DEFINE q $(p:$(0))\n$(p:x)\n"},
                     "quenfold: file stdin line 3: Macro expansion nested too deeply\n", {}});
    tasks.push_back({{{"quenfold"}, "@DEFINE a $(a)\n$(a)\n"}, "quenfold: file stdin line 2: Macro expansion nested too deeply\n", {}});
    tasks.push_back({{{"quenfold"}, "@DEFINE x 1\n" + nested + "\n"},
                     "quenfold: file stdin line 2: Macro expansion nested too deeply\n", {}});
    tasks.push_back({{{"quenfold"}, "@DEFINE x 1\n$x $(=:2 * 21)\n"}, "", {}});
  }
  // Stacks of 256 KiB, 512 KiB and 8 MiB. With four tasks per round, task i is kind i % 4 on stack
  // i % 3, so the 12 tasks cover all 12 pairs of kind and stack size.
  const size_t stacks[] = {256 << 10, 512 << 10, 8 << 20};
  std::vector<pthread_t> threads(tasks.size());
  for (size_t i = 0; i < tasks.size(); ++i) {
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    ASSERT_EQ(pthread_attr_setstacksize(&attr, stacks[i % 3]), 0);
    ASSERT_EQ(pthread_create(
                  &threads[i], &attr,
                  [](void* arg) -> void* {
                    Task& task = *static_cast<Task*>(arg);
                    // Each thread writes only its own Task. tasks is fully built before any thread
                    // starts, so &tasks[i] stays valid.
                    task.got = run(task.job);
                    return nullptr;
                  },
                  &tasks[i]),
              0);
    pthread_attr_destroy(&attr);
  }
  for (pthread_t& thread : threads) pthread_join(thread, nullptr);
  for (const Task& task : tasks) {
    EXPECT_EQ(task.got.err, task.want_err);
    // An empty want_err marks the normal job, which must succeed with status 0.
    EXPECT_EQ(task.got.status, task.want_err.empty() ? 0 : 1);
  }
}

}  // namespace
