/*
 * Builds the engine from its io settings, handing one meter to the macros, the output, the line
 * buffer and the stdin reader, and picks where stdin comes from. start_limits then sets the
 * deadline and the stack floor that deep expansion must stay above. The die functions prefix a
 * message with the top input's name and line and throw Fatal for run to catch and report.
 */
#include "engine/engine.h"

#include <pthread.h>
#include <unistd.h>

#include <cinttypes>
#include <cstdarg>

#ifdef __EMSCRIPTEN__
#include <emscripten/stack.h>
#endif
#if defined(__FreeBSD__) || defined(__OpenBSD__)
#include <pthread_np.h>
#endif

#include "diag/diag.h"

namespace quenfold {

void OwnedFd::reset(int fd) {
  // A negative descriptor means none is held, so nothing is closed.
  if (fd_ >= 0) close(fd_);
  fd_ = fd;
}

Engine::Engine(const EngineIo& io_)
    : io(io_), out(io_.stdout_fd, io_.stdout_sink, io_.write, io_.context, io_.stdout_text), line(&meter) {
  // A run under a root with no input cap of its own gets kConfinedInputs.
  if (io.root != nullptr && io.max_inputs == 0) io.max_inputs = kConfinedInputs;
  meter.set_memory_limit(io.max_memory);
  meter.set_work_limit(io.max_work);
  meter.set_line_limit(io.max_lines);
  // A text limit of zero, or of SIZE_MAX/2 or more, leaves line_text as it was.
  if (io.max_text != 0 && io.max_text < SIZE_MAX / 2) line_text = io.max_text;
  macros.set_meter(&meter);
  out.set_meter(&meter);
  out.set_limit(io.max_output);
  // Given data comes first, then the read callback, then the descriptor.
  if (io.stdin_data) {
    stdin_reader = std::make_unique<Reader>(*io.stdin_data);
  } else if (io.read != nullptr) {
    stdin_reader = std::make_unique<Reader>(io.read, io.context);
  } else {
    stdin_reader = std::make_unique<Reader>(io.stdin_fd, false);
  }
  stdin_reader->set_meter(&meter);
  // Any limit or an observer makes the run metered, so main_loop takes a metered loop.
  metered = io.max_lines != 0 || io.max_text != 0 || io.max_work != 0 || io.max_time_ms != 0 || io.max_memory != 0 ||
            io.observer != nullptr;
}

namespace {

// The lowest address of the calling thread's stack, or 0 when the platform
// does not say. Asked once a thread: some systems read it from a file.
uintptr_t stack_bottom(uintptr_t here) {
  thread_local uintptr_t bottom = 0;
  thread_local uintptr_t top = 0;
  // Cached bounds serve only while `here` lies inside them; otherwise they are asked for again.
  if (bottom != 0 && here > bottom && here <= top) return bottom;
  bottom = top = 0;
#if defined(__EMSCRIPTEN__)
  bottom = emscripten_stack_get_end();
  top = emscripten_stack_get_base();
#elif defined(__linux__) || defined(__FreeBSD__) || defined(__OpenBSD__)
  pthread_attr_t attr;
#if defined(__linux__)
  int rc = pthread_getattr_np(pthread_self(), &attr);
#else
  pthread_attr_init(&attr);
  int rc = pthread_attr_get_np(pthread_self(), &attr);
#endif
  if (rc == 0) {
    void* address = nullptr;
    size_t size = 0;
    if (pthread_attr_getstack(&attr, &address, &size) == 0) {
      bottom = reinterpret_cast<uintptr_t>(address);
      top = bottom + size;
    }
    pthread_attr_destroy(&attr);
  }
#endif
  if (!(here > bottom && here <= top)) bottom = top = 0;  // not the stack it described
  return bottom;
}

}  // namespace

void start_limits(Engine& engine) {
  if (engine.io.max_time_ms != 0) {
    uint64_t ms = engine.io.max_time_ms;
    // The cap keeps ms * 1000000 at about half of INT64_MAX, leaving room for now_ns to be added.
    if (ms > INT64_MAX / 2000000) ms = INT64_MAX / 2000000;
    engine.meter.set_deadline(RunMeter::now_ns() + static_cast<int64_t>(ms) * 1000000);
  }
  char probe = 0;
  uintptr_t here = reinterpret_cast<uintptr_t>(&probe);
  uintptr_t bottom = stack_bottom(here);
  // With here at bottom + 65536 and no max_stack, room is 65536 and the floor sits kStackReserve
  // above here - 65536; room no larger than the reserve puts the floor at here.
  size_t room = bottom != 0 ? here - bottom : kAssumedStack;
  if (engine.io.max_stack != 0 && engine.io.max_stack < room) room = engine.io.max_stack;
  engine.stack_floor = room > kStackReserve ? here - room + kStackReserve : here;
}

const char* limit_message(LimitReached::Kind kind) {
  switch (kind) {
    case LimitReached::kMemory:
      return "Memory limit of this run reached";
    case LimitReached::kWork:
      return "Work limit of this run reached";
    case LimitReached::kLines:
      return "Line limit of this run reached";
    case LimitReached::kTime:
      // kTime breaks out to the final return.
      break;
  }
  return "Time limit of this run reached";
}

std::string die_prefix(const Engine& engine) {
  // With no input open, the prefix names no file or line.
  if (engine.inputs.empty()) return "quenfold: ";
  const Input& top = engine.inputs.back();
  return format_string("quenfold: file %s line %" PRIu64 ": ", top.name.c_str(), top.line);
}

void die(const Engine& engine, const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::string message = vformat_string(format, args);
  va_end(args);
  // These failures have kind kScript and no place.
  throw Fatal(die_prefix(engine) + message);
}

void die_as(const Engine& engine, ErrorKind kind, const char* place, const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::string message = vformat_string(format, args);
  va_end(args);
  throw Fatal(die_prefix(engine) + message, kind, place);
}

void die_literal(const Engine& engine, std::string_view text) {
  std::string line = die_prefix(engine);
  line.append(text);
  // The text is appended as it stands, so a '%' in it is never read as a format.
  throw Fatal(std::move(line));
}

}  // namespace quenfold
