// quenfold-trace: runs a script exactly as quenfold does, with the same
// words, streams and status, and writes the trace of the run's events to a
// file or to standard error, and the dependency file of what it read.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "quenfold/quenfold.h"
#include "trace/trace.h"

namespace {

constexpr char kUsage[] =
    "Usage: quenfold-trace [OPTIONS --] [QUENFOLD WORDS...]\n"
    "Runs quenfold with QUENFOLD WORDS, as quenfold itself does, and writes the trace of the run\n"
    "to standard error. OPTIONS, each before a \"--\":\n"
    "  --trace=FILE              the trace to FILE instead\n"
    "  --json                    one JSON object an event\n"
    "  --watch=NAME,...          only these macros' events\n"
    "  --file=NAME,...           only events in these inputs\n"
    "  --depth=N                 only references nested at most N deep\n"
    "  --width=N                 texts cut after N bytes (72)\n"
    "  --depfile=FILE --target=TARGET\n"
    "                            the files the run read, as make and ninja read them;\n"
    "                            with these alone, no trace\n";

bool write_all(int fd, const char* data, size_t size) {
  size_t done = 0;
  while (done < size) {
    ssize_t n = write(fd, data + done, size - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

// The trace as the run goes: written out in blocks, and before anything the
// run writes to standard error, so that the two keep their order there.
struct Run {
  quenfold::trace::Tracer tracer;
  int trace_fd = 2;
  int trace_error = 0;  // errno of the first failed write of the trace

  explicit Run(const quenfold::trace::Settings& settings) : tracer(settings) {}
  void flush() {
    std::string& text = tracer.text();
    if (!text.empty() && trace_error == 0 && !write_all(trace_fd, text.data(), text.size())) {
      trace_error = errno != 0 ? errno : EIO;
    }
    text.clear();
  }
};

void observe(void* context, const quenfold_event* event) {
  Run* run = static_cast<Run*>(context);
  run->tracer.take(*event);
  if (run->tracer.text().size() >= 64 * 1024) run->flush();
}

int write_stream(void* context, int stream, const char* data, size_t size) {
  Run* run = static_cast<Run*>(context);
  if (stream == 2) run->flush();
  return write_all(stream == 2 ? 2 : 1, data, size) ? 0 : -1;
}

void say(const std::string& message) {
  std::string line = "quenfold-trace: " + message + "\n";
  write_all(2, line.data(), line.size());
}

}  // namespace

int main(int argc, char** argv) {
  quenfold::trace::Settings settings;
  std::vector<std::string> words;
  std::string wrong = quenfold::trace::take_settings(std::vector<std::string>(argv + 1, argv + argc), settings, words);
  if (!wrong.empty()) {
    say(wrong);
    write_all(2, kUsage, sizeof kUsage - 1);
    return 2;
  }
  if (settings.help) return write_all(1, kUsage, sizeof kUsage - 1) ? 0 : 1;
  if (settings.version) {
    std::string line = std::string("quenfold-trace ") + quenfold_version() + "\n";
    return write_all(1, line.data(), line.size()) ? 0 : 1;
  }

  Run run(settings);
  if (settings.trace && !settings.trace_path.empty()) {
    run.trace_fd = open(settings.trace_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (run.trace_fd < 0) {
      say("Can't open " + settings.trace_path + " (" + std::strerror(errno) + ")");
      return 2;
    }
  }

  // The run is quenfold's own: its name, which names the variable its
  // options are taken from too, and its words.
  std::vector<const char*> args{"quenfold"};
  for (const std::string& word : words) args.push_back(word.c_str());
  args.push_back(nullptr);
  quenfold_io io = QUENFOLD_IO_INIT;
  io.write = write_stream;
  io.context = &run;
  quenfold_options options = QUENFOLD_OPTIONS_INIT;
  options.observer = observe;
  options.observer_context = &run;
  int status = quenfold_run_io_opts(static_cast<int>(words.size() + 1), args.data(), &io, &options);

  run.flush();
  if (run.trace_fd != 2 && close(run.trace_fd) != 0 && run.trace_error == 0) run.trace_error = errno;
  if (run.trace_error != 0) {
    say(std::string("Can't write the trace (") + std::strerror(run.trace_error) + ")");
    status = 1;
  }
  if (!settings.depfile.empty()) {
    std::string why;
    for (const std::string& file : run.tracer.files_read()) {
      if (file.find('\n') != std::string::npos) why = "a name holds a newline";
    }
    if (why.empty()) {
      why = quenfold::trace::write_whole(settings.depfile,
                                         quenfold::trace::depfile_text(settings.target, run.tracer.files_read()));
    }
    if (!why.empty()) {
      say("Can't write " + settings.depfile + " (" + why + ")");
      status = 1;
    }
  }
  return status;
}
