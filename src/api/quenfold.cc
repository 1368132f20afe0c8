// The C API: runs of the engine for programs in any language.
#include "quenfold/quenfold.h"

#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <unistd.h>
#include <string>
#include <vector>

#include "base/text_buffer.h"
#include "driver/driver.h"

namespace {


// The limits of quenfold_options_untrusted: one web request's worth.
constexpr unsigned long long kUntrustedLines = 1000000;
constexpr size_t kUntrustedText = size_t{1} << 20;
constexpr size_t kUntrustedOutput = size_t{16} << 20;
constexpr unsigned long long kUntrustedWork = 50000000;
constexpr unsigned long long kUntrustedMilliseconds = 1000;
constexpr size_t kUntrustedMemory = size_t{64} << 20;

// A malloc'd copy of `text` with a terminator, for the caller to free.
char* copy_out(const std::string& text) {
  char* copy = static_cast<char*>(std::malloc(text.size() + 1));
  if (copy != nullptr) {
    if (!text.empty()) std::memcpy(copy, text.data(), text.size());
    copy[text.size()] = '\0';
  }
  return copy;
}

int run_engine(const quenfold::EngineIo& io, int argc, const char* const* argv) {
  auto engine = std::make_unique<quenfold::Engine>(io);
  return quenfold::run(*engine, argc, argv);
}

static_assert(QUENFOLD_ERROR_SCRIPT == static_cast<int>(quenfold::ErrorKind::kScript) &&
                  QUENFOLD_ERROR_LIMIT == static_cast<int>(quenfold::ErrorKind::kLimit) &&
                  QUENFOLD_ERROR_OPTIONS == static_cast<int>(quenfold::ErrorKind::kOptions) &&
                  QUENFOLD_ERROR_MEMORY == static_cast<int>(quenfold::ErrorKind::kMemory) &&
                  QUENFOLD_ERROR_IO == static_cast<int>(quenfold::ErrorKind::kIo),
              "the codes of the C API are the engine's kinds");

// The error structure of the first version that had it (3.3): the least a
// caller may pass.
constexpr size_t kFirstErrorSize = offsetof(quenfold_error, column_utf16) + sizeof(unsigned long long);

// The caller's error structure, when the options reach as far as its member
// and it is large enough to be filled; null otherwise.
quenfold_error* error_of(const quenfold_options* options) {
  if (options == nullptr || options->size < offsetof(quenfold_options, error) + sizeof(quenfold_error*)) return nullptr;
  quenfold_error* error = options->error;
  return error != nullptr && error->size >= kFirstErrorSize ? error : nullptr;
}

// Fills the caller's error structure (when there is one) with `run`: the
// members this version knows, the bytes past them within its size zeroed.
void fill_error(quenfold_error* error, const quenfold::RunError& run) {
  if (error == nullptr) return;
  quenfold_error filled;
  std::memset(&filled, 0, sizeof filled);
  filled.size = error->size;
  filled.code = static_cast<int>(run.kind);
  if (run.in_input) {
    filled.name = copy_out(run.name);
    filled.line = run.line;
    filled.column = run.column;
    filled.column_utf16 = run.column_utf16;
  }
  size_t size = error->size;
  std::memcpy(error, &filled, sizeof filled);
  if (size > sizeof filled) std::memset(reinterpret_cast<char*>(error) + sizeof filled, 0, size - sizeof filled);
}

// The same for a run that failed without the engine: memory, or options.
void fill_error(quenfold_error* error, quenfold::ErrorKind kind) {
  quenfold::RunError run;
  run.kind = kind;
  fill_error(error, run);
}

// The structure of the first version that had options (3.2): the least a
// caller may pass.
constexpr size_t kFirstOptionsSize = offsetof(quenfold_options, max_output) + sizeof(size_t);

// Takes the caller's options into `io`, as sized structures are read: the
// members past a smaller size are zero, and a larger one may only hold zero
// bytes past this version's members. False when they cannot be read: too
// small for the first version's members, or a member this version does not
// know is set, or variables without names.
bool take_options(const quenfold_options* options, quenfold::EngineIo& io, std::vector<const char*>& no_env) {
  if (options == nullptr) return true;
  if (options->size < kFirstOptionsSize) return false;
  quenfold_options known;
  std::memset(&known, 0, sizeof known);
  std::memcpy(&known, options, options->size < sizeof known ? options->size : sizeof known);
  const unsigned char* bytes = reinterpret_cast<const unsigned char*>(options);
  for (size_t i = sizeof(quenfold_options); i < options->size; ++i) {
    if (bytes[i] != 0) return false;
  }
  if (known.var_count != 0 && known.vars == nullptr) return false;
  if (known.error != nullptr && known.error->size < kFirstErrorSize) return false;
  for (size_t i = 0; i < known.var_count; ++i) {
    const quenfold_var& var = known.vars[i];
    if (var.name == nullptr || (var.value == nullptr && var.value_len != 0)) return false;
  }
  io.root = known.root;
  io.allow_network = known.no_network == 0;
  io.max_lines = known.max_lines;
  io.max_text = known.max_text;
  io.max_output = known.max_output;
  io.max_work = known.max_work;
  io.max_time_ms = known.max_time_ms;
  io.max_memory = known.max_memory;
  io.max_inputs = known.max_inputs;
  io.max_stack = known.max_stack;
  io.observer = known.observer;
  io.observer_context = known.observer_context;
  for (size_t i = 0; i < known.var_count; ++i) {
    const quenfold_var& var = known.vars[i];
    io.vars.emplace_back(var.name, std::string_view(var.value_len != 0 ? var.value : "", var.value_len));
  }
  if (known.hide_environment != 0 && io.envp == nullptr) {
    no_env.assign(1, nullptr);
    io.envp = no_env.data();
  }
  return true;
}

const char kOutOfMemory[] = "quenfold: Out of memory\n";
const char kBadOptions[] = "quenfold: Invalid run options\n";

// Says why a run could not even start, where its error stream goes.
void report_unstarted(const quenfold_io* io, const char* line) {
  size_t size = std::strlen(line);
  if (io != nullptr && io->write != nullptr) {
    io->write(io->context, 2, line, size);
  } else {
    ssize_t ignored = ::write(io != nullptr ? io->err_fd : 2, line, size);
    (void)ignored;
  }
}

}  // namespace

extern "C" {

int quenfold_run_opts(int argc, const char* const* argv, const char* input, size_t input_len,
                      const char* const* envp, const quenfold_options* options, quenfold_result* result) {
  quenfold_error* error = error_of(options);
  if (result == nullptr) {
    fill_error(error, quenfold::ErrorKind::kOptions);
    return -1;
  }
  int saved_errno = errno;
  *result = quenfold_result{};
  quenfold::RunError run_error;
  try {
    // The output is kept where it is made, charged to the run's memory, and
    // handed over as it is: it is never copied.
    quenfold::TextBuffer out;
    std::string err;
    quenfold::EngineIo io;
    io.stdin_data = std::string_view(input_len != 0 ? input : "", input_len);
    io.stdout_text = &out;
    io.stderr_sink = &err;
    io.envp = envp;
    if (error != nullptr) io.error = &run_error;
    std::vector<const char*> no_env;
    int status = 1;
    if (take_options(options, io, no_env)) {
      status = run_engine(io, argc, argv);
    } else {
      err = kBadOptions;
      run_error.kind = quenfold::ErrorKind::kOptions;
    }
    result->out_len = out.size();
    result->out = out.release_text();
    result->err = copy_out(err);
    if (result->out == nullptr || result->err == nullptr) {
      quenfold_result_free(result);
      fill_error(error, quenfold::ErrorKind::kMemory);
      errno = saved_errno;
      return -1;
    }
    result->err_len = err.size();
    result->status = status;
  } catch (...) {
    // Only the engine's own making can fail here: memory is exhausted.
    quenfold_result_free(result);
    fill_error(error, quenfold::ErrorKind::kMemory);
    errno = saved_errno;
    return -1;
  }
  fill_error(error, run_error);
  errno = saved_errno;
  return result->status;
}

int quenfold_run(int argc, const char* const* argv, const char* input, size_t input_len,
                 quenfold_result* result) {
  return quenfold_run_opts(argc, argv, input, input_len, nullptr, nullptr, result);
}

void quenfold_error_free(quenfold_error* error) {
  if (error == nullptr) return;
  std::free(error->name);
  error->name = nullptr;
  error->code = QUENFOLD_ERROR_NONE;
  error->line = error->column = error->column_utf16 = 0;
}

void quenfold_result_free(quenfold_result* result) {
  if (result == nullptr) return;
  std::free(result->out);
  std::free(result->err);
  *result = quenfold_result{};
}

const char* quenfold_version(void) { return QUENFOLD_VERSION; }

int quenfold_options_untrusted(quenfold_options* options, size_t size, const char* root) {
  if (options == nullptr || size < kFirstOptionsSize || root == nullptr || *root == '\0') {
    errno = EINVAL;
    return -1;
  }
  quenfold_options preset = QUENFOLD_OPTIONS_INIT;
  preset.root = root;
  preset.no_network = 1;
  preset.hide_environment = 1;
  preset.max_lines = kUntrustedLines;
  preset.max_text = kUntrustedText;
  preset.max_output = kUntrustedOutput;
  preset.max_work = kUntrustedWork;
  preset.max_time_ms = kUntrustedMilliseconds;
  preset.max_memory = kUntrustedMemory;
  preset.max_inputs = quenfold::kConfinedInputs;
  // The caller's structure may be older (smaller) or newer (larger) than
  // this library's: what both know is filled, the rest of it zeroed.
  size_t known = size < sizeof preset ? size : sizeof preset;
  preset.size = known;
  std::memcpy(options, &preset, known);
  if (size > known) std::memset(reinterpret_cast<char*>(options) + known, 0, size - known);
  return 0;
}

int quenfold_run_io_opts(int argc, const char* const* argv, const quenfold_io* io,
                         const quenfold_options* options) {
  int saved_errno = errno;
  quenfold::EngineIo engine_io;
  if (io != nullptr) {
    engine_io.read = io->read;
    engine_io.write = io->write;
    engine_io.context = io->context;
    engine_io.stdin_fd = io->in_fd;
    engine_io.stdout_fd = io->out_fd;
    engine_io.stderr_fd = io->err_fd;
    engine_io.envp = io->envp;
  }
  quenfold_error* error = error_of(options);
  quenfold::RunError run_error;
  if (error != nullptr) engine_io.error = &run_error;
  std::vector<const char*> no_env;
  if (!take_options(options, engine_io, no_env)) {
    report_unstarted(io, kBadOptions);
    fill_error(error, quenfold::ErrorKind::kOptions);
    errno = saved_errno;
    return 1;
  }
  int status;
  try {
    status = run_engine(engine_io, argc, argv);
    fill_error(error, run_error);
  } catch (...) {
    // The engine could not even be made: say so as any error is said.
    report_unstarted(io, kOutOfMemory);
    fill_error(error, quenfold::ErrorKind::kMemory);
    status = 1;
  }
  errno = saved_errno;
  return status;
}

int quenfold_run_io(int argc, const char* const* argv, const quenfold_io* io) {
  return quenfold_run_io_opts(argc, argv, io, nullptr);
}

}  // extern "C"
