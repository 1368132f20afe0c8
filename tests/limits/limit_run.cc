// limit_run: one run of the engine under the limits given on its command
// line, in a process of its own, reporting what the run spent: for the table
// of hostile scripts, which asserts the work counted and the peak memory.
//
//   limit_run [--lines N] [--text N] [--output N] [--work N] [--time-ms N]
//             [--memory N] [--inputs N] [--stack N] [--root DIR]
//             [--thread-stack BYTES] [--stdin FILE] -- WORD...
//
// Runs quenfold with WORD... after the program name (standard input from
// FILE, or empty), in a thread with a stack of BYTES when given. What the
// run writes to standard output goes to limit_run's; then limit_run writes
// to its standard error
//   status N
//   work N            units of work counted
//   memory N          the most bytes the run held, as it counted them
//   rss_kib N         the process's peak resident memory
//   base_rss_kib N    its resident memory before the run
//   err LINE          the error line, if any
#include <pthread.h>
#include <sys/resource.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "driver/driver.h"
#include "engine/engine.h"

namespace {

struct Job {
  quenfold::EngineIo io;
  std::vector<const char*> argv;
  std::string err;
  int status = -1;
  uint64_t work = 0;
  size_t memory = 0;
};

void* run_job(void* arg) {
  Job& job = *static_cast<Job*>(arg);
  quenfold::Engine engine(job.io);
  job.status = quenfold::run(engine, static_cast<int>(job.argv.size()), job.argv.data());
  job.work = engine.meter.work();
  job.memory = engine.meter.peak_memory();
  return nullptr;
}

long rss_kib() {
  rusage usage;
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

unsigned long long number(const char* text) { return std::strtoull(text, nullptr, 0); }

}  // namespace

int main(int argc, char** argv) {
  long base_rss = rss_kib();
  Job job;
  std::string input;
  size_t thread_stack = 0;
  job.io.stderr_sink = &job.err;
  static const char* const kEmpty[] = {nullptr};
  job.io.envp = kEmpty;
  int i = 1;
  for (; i < argc; ++i) {
    std::string option = argv[i];
    if (option == "--") {
      ++i;
      break;
    }
    if (i + 1 >= argc) {
      std::fprintf(stderr, "limit_run: %s needs a value\n", argv[i]);
      return 2;
    }
    const char* value = argv[++i];
    if (option == "--lines") job.io.max_lines = number(value);
    else if (option == "--text") job.io.max_text = number(value);
    else if (option == "--output") job.io.max_output = number(value);
    else if (option == "--work") job.io.max_work = number(value);
    else if (option == "--time-ms") job.io.max_time_ms = number(value);
    else if (option == "--memory") job.io.max_memory = number(value);
    else if (option == "--inputs") job.io.max_inputs = number(value);
    else if (option == "--stack") job.io.max_stack = number(value);
    else if (option == "--root") job.io.root = value;
    else if (option == "--thread-stack") thread_stack = number(value);
    else if (option == "--stdin") {
      std::ifstream file(value, std::ios::binary);
      input.assign(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
    } else {
      std::fprintf(stderr, "limit_run: unknown option %s\n", argv[i - 1]);
      return 2;
    }
  }
  job.io.stdin_data = std::string_view(input);
  job.argv.push_back("quenfold");
  for (; i < argc; ++i) job.argv.push_back(argv[i]);

  pthread_attr_t attr;
  pthread_attr_init(&attr);
  if (thread_stack != 0 && pthread_attr_setstacksize(&attr, thread_stack) != 0) {
    std::fprintf(stderr, "limit_run: no thread with a stack of %zu bytes\n", thread_stack);
    return 2;
  }
  pthread_t thread;
  if (pthread_create(&thread, &attr, run_job, &job) != 0) return 2;
  pthread_join(thread, nullptr);
  std::fprintf(stderr, "status %d\nwork %llu\nmemory %zu\nrss_kib %ld\nbase_rss_kib %ld\n", job.status,
               static_cast<unsigned long long>(job.work), job.memory, rss_kib(), base_rss);
  if (!job.err.empty()) std::fprintf(stderr, "err %s", job.err.c_str());
  return 0;
}
