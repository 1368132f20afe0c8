#include <unistd.h>

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <new>
#include <stdexcept>

#include "diag/diag.h"
#include "driver/args.h"
#include "driver/driver.h"
#include "input/inputs.h"
#include "macros/macros.h"

namespace quenfold {

void start_up(Engine& engine, int argc, const char* const* argv) {
  open_root(engine);
  init_macros(engine);
  for (const auto& [name, value] : engine.io.vars) {
    define_macro(engine, name, data_value(value), true, QUENFOLD_ORIGIN_VARIABLE);
  }
  ArgList args;
  std::vector<std::string> operands;
  if (args.init_args(argc, argv, engine.io.envp) < 0) {
    die_as(engine, ErrorKind::kMemory, nullptr, "Error initializing arguments");
  }

  // Every option is handled before any input is opened.
  for (;;) {
    int option = args.get_option("D:i:qv");
    if (option == 0) break;
    std::string_view arg = args.option_arg() ? args.option_arg() : "";
    switch (option) {
      case 'D': {
        size_t equals = arg.find('=');
        std::string_view name = arg.substr(0, equals);
        std::string_view value =
            equals == std::string_view::npos ? std::string_view() : arg.substr(equals + 1);
        define_macro(engine, name, value, true, QUENFOLD_ORIGIN_OPTION);
        break;
      }
      case 'i':
        engine.macros.set_value(kRowInclude, arg);
        break;
      case 'q':
        engine.quiet = true;
        break;
      case 'v':
        engine.quiet = false;
        break;
      case -1:
        operands.emplace_back(arg);
        break;
      default:
        die_as(engine, ErrorKind::kOptions, nullptr, "Unknown option");
    }
  }

  // The last operand ends on top of the stack and is read first.
  if (operands.empty()) {
    open_input(engine, "");
  } else {
    for (const std::string& operand : operands) open_input(engine, operand);
  }
}

namespace {

// Writes the error line to the run's error stream; allocates nothing.
void put_error(Engine& engine, const char* text, size_t size) {
  if (engine.io.stderr_sink != nullptr) {
    try {
      engine.io.stderr_sink->append(text, size);
    } catch (const std::exception&) {
      // Nothing more can be said when even the line cannot be kept.
    }
  } else if (engine.io.write != nullptr) {
    engine.io.write(engine.io.context, 2, text, size);
  } else {
    size_t done = 0;
    while (done < size) {
      ssize_t n = ::write(engine.io.stderr_fd, text + done, size - done);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      done += static_cast<size_t>(n);
    }
  }
}

void report(Engine& engine, const std::string& line) {
  engine.meter.disarm();
  engine.out.flush();  // what was written before the error still goes out
  // One line, whatever the text it quotes holds: a newline or carriage
  // return in it is written as the escape that stands for it.
  std::string text;
  text.reserve(line.size() + 1);
  for (char c : line) {
    if (c == '\n') {
      text += "\\n";
    } else if (c == '\r') {
      text += "\\r";
    } else {
      text.push_back(c);
    }
  }
  text.push_back('\n');
  put_error(engine, text.data(), text.size());
}

// The prefix of die, made without allocating, for when memory has run out.
void report_exhaustion(Engine& engine) {
  engine.meter.disarm();
  char line[512];
  if (engine.inputs.empty()) {
    std::snprintf(line, sizeof line, "quenfold: Out of memory\n");
  } else {
    const Input& top = engine.inputs.back();
    std::snprintf(line, sizeof line, "quenfold: file %.300s line %" PRIu64 ": Out of memory\n",
                  top.name.c_str(), top.line);
  }
  engine.out.flush();
  put_error(engine, line, std::strlen(line));
}

// Tells the caller that asked for it how the run failed: the kind, the
// input, its line and, where the place is known, the columns. After the
// error line, whose limits are disarmed; when memory has run out nothing is
// looked for that would need more.
void note_error(Engine& engine, ErrorKind kind, const char* place) {
  RunError* error = engine.io.error;
  if (error == nullptr) return;
  error->kind = kind;
  if (engine.inputs.empty()) return;
  const Input& top = engine.inputs.back();
  error->in_input = true;
  error->line = top.line;
  try {
    error->name = top.name;
    if (kind != ErrorKind::kMemory) locate_place(engine, place, *error);
  } catch (const std::exception&) {
    // What could not be found stays unknown: the error itself is told.
  }
}

}  // namespace

int run(Engine& engine, int argc, const char* const* argv) {
  try {
    start_limits(engine);
    start_up(engine, argc, argv);
    main_loop(engine);
    return 0;
  } catch (const Fatal& fatal) {
    report(engine, fatal.line());
    note_error(engine, fatal.kind(), fatal.place());
  } catch (const LimitReached& limit) {
    report(engine, die_prefix(engine) + limit_message(limit.kind()));
    note_error(engine, ErrorKind::kLimit, nullptr);
  } catch (const std::bad_alloc&) {
    report_exhaustion(engine);
    note_error(engine, ErrorKind::kMemory, nullptr);
  } catch (const std::length_error&) {
    report_exhaustion(engine);
    note_error(engine, ErrorKind::kMemory, nullptr);
  }
  return 1;
}

}  // namespace quenfold
