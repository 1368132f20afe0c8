// Engine: the whole state of one run, threaded through every operation, so a
// run can be embedded, tested and fuzzed in-process. It is made of the parts
// that know nothing of it (reader, writer, macro table); every operation on a
// run includes this header, and `die` names the run's current input.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/run_meter.h"
#include "base/text_buffer.h"
#include "diag/diag.h"
#include "input/reader.h"
#include "macros/table.h"
#include "output/writer.h"
#include "quenfold/quenfold.h"

namespace quenfold {

// One open input on the input stack.
struct Input {
  std::string name;
  Reader* reader;                 // the shared standard-input reader, or `owned`
  std::unique_ptr<Reader> owned;  // null for standard input
  uint64_t line = 0;              // newlines read so far
  uint64_t if_at_open = 0;        // id of the block on top when pushed, 0 for none
  uint64_t id = 0;
  int how = 0;                    // a quenfold_input_how, in observed runs
};

// One open conditional block.
struct IfState {
  // The directive word that opened it as written, with the line's leading
  // '!': "!@IFNDEF" at the longest.
  char text[16];
  int skipping;  // 0 processing, 1 no branch taken yet, -1 a branch was taken
  int nesting;   // blocks opened (and not yet closed) while skipping
  uint64_t id;
};

// One open loop.
struct LoopFrame {
  std::string name;
  uint64_t line;      // line count right after the @FOR line
  uint64_t offset;    // reader position right after the @FOR line
  uint64_t input_id;  // the input whose reader holds `offset`
};

// Positional parameters of a macro call: a window of Engine::params.
struct Params {
  size_t begin = 0;
  size_t count = 0;
};

// How a run failed, as data beside its error line: filled as the run ends.
struct RunError {
  ErrorKind kind = ErrorKind::kNone;
  bool in_input = false;      // an input was open: `name` and `line` are its
  std::string name;           // the input's name ("stdin" for standard input)
  uint64_t line = 0;          // the line of the place that failed, or the one the message names
  uint64_t column = 0;        // of the place that failed, from 1, in bytes; 0 when not known
  uint64_t column_utf16 = 0;  // the same in UTF-16 code units
};

// Where a run reads standard input from and writes its streams to.
struct EngineIo {
  int stdin_fd = 0;
  int stdout_fd = 1;
  int stderr_fd = 2;
  // Standard input: the bytes of stdin_data when set (they must outlive the
  // run), else what `read` pulls, else stdin_fd.
  std::optional<std::string_view> stdin_data;
  Reader::ReadFn read = nullptr;
  // Standard output and the error line: collected in the sinks when set,
  // else handed to `write` (stream 1 or 2), else written to the descriptors.
  Writer::WriteFn write = nullptr;
  void* context = nullptr;  // passed to read and write
  // The environment as "NAME=value" words ending with a null; null means the
  // process's own.
  const char* const* envp = nullptr;
  std::string* stdout_sink = nullptr;       // collect output instead of stdout_fd
  TextBuffer* stdout_text = nullptr;        // the same, charged to the run's memory
  std::string* stderr_sink = nullptr;       // collect the error line instead

  // Limits and confinement for running scripts one does not trust; 0 and
  // null mean none. A run that passes a limit ends with an error line of its
  // own, and one that reaches for what it may not gets the error line of a
  // name that cannot be opened.
  uint64_t max_lines = 0;        // logical lines read from all inputs and by @READLINE
  size_t max_text = 0;           // bytes of one expansion result
  size_t max_output = 0;         // bytes written to standard output
  uint64_t max_work = 0;         // units of work (lines, references, bytes)
  uint64_t max_time_ms = 0;      // wall-clock milliseconds from the start
  size_t max_memory = 0;         // bytes held at once
  size_t max_inputs = 0;         // inputs open at once; with a root, 0 is kConfinedInputs
  size_t max_stack = 0;          // bytes of stack; 0: what the thread has
  // Macros defined before the options' -D, whose values are data: inserted
  // as they are, never expanded. The views must outlive the run.
  std::vector<std::pair<std::string_view, std::string_view>> vars;
  bool allow_network = true;     // host:port inputs
  bool (*allow_path)(const std::string& name) = nullptr;  // files and directories
  // The directory that every file input is opened beneath (relative names
  // from it, none leading out of it), opened when the run starts.
  const char* root = nullptr;
  bool root_walk = false;  // open beneath the root by the walk alone, not openat2 (tests)
  // The text of a file input as another program holds it (an editor's
  // unsaved buffer) in place of its bytes on disk. Consulted for every file
  // input once it is open, with its name as resolved and its descriptor (so
  // the file can be told by what it is, not by how it was named); returns
  // true with `text`, which must outlive the run, to have those bytes read
  // instead. The file was found and opened under every rule above first.
  bool (*file_text)(void* context, const std::string& name, int fd, std::string_view* text) = nullptr;
  void* file_text_context = nullptr;
  // Told every event of the run (engine/observe.h), with its context; null
  // for none, which costs the run nothing.
  void (*observer)(void* context, const quenfold_event* event) = nullptr;
  void* observer_context = nullptr;
  // Where the run tells how it failed, as data, when it fails; null for
  // nowhere. Finding the column may read the input again from its start.
  RunError* error = nullptr;
};

// A descriptor closed when its owner goes.
class OwnedFd {
 public:
  OwnedFd() = default;
  ~OwnedFd() { reset(-1); }
  OwnedFd(const OwnedFd&) = delete;
  OwnedFd& operator=(const OwnedFd&) = delete;
  int get() const { return fd_; }
  void reset(int fd);

 private:
  int fd_ = -1;
};

// Deepest nesting of expansions; beyond it the run ends with
// "Macro expansion nested too deeply".
constexpr int kMaxExpansionDepth = 1000;

// Inputs a run with a root may have open at once, unless told otherwise.
constexpr size_t kConfinedInputs = 64;

// Bytes of stack kept below the deepest nesting for what ends the run (the
// error's message and its unwinding) and for the library calls a level makes.
constexpr size_t kStackReserve = 48 * 1024;
// The stack a run assumes its thread has when the platform does not say.
constexpr size_t kAssumedStack = 256 * 1024;

// Where the value of a macro entry was given, kept while a run is observed.
struct Origin {
  int how = 0;  // a quenfold_origin; 0 (unknown) is taken as predefined
  std::string file;
  uint64_t line = 0;
};

struct Engine {
  explicit Engine(const EngineIo& io = EngineIo());

  EngineIo io;
  RunMeter meter;  // before everything whose memory it is charged with
  MacroTable macros;
  std::vector<Input> inputs;  // back() is the current input
  std::vector<IfState> ifs;   // back() is the innermost block
  std::vector<LoopFrame> loops;
  Writer out;
  std::unique_ptr<Reader> stdin_reader;
  bool quiet = false;

  std::vector<std::string_view> params;  // arguments of the macro calls in progress
  int depth = 0;                         // expansions in progress
  bool escapes = false;  // the line being expanded may hold something to decode
  uint64_t next_id = 1;
  TextBuffer line;  // where a line that must be rewritten is read into
  OwnedFd root;     // io.root, open, while the run is confined to it

  // Limits. `metered`: some limit is set, so that each line read and each
  // level of expansion is counted, and the containers that grow with the
  // script are charged as they grow; or the run is observed, whose events
  // are told on that path (the other is left without a trace of them).
  bool metered = false;
  // Nesting stops (with "Macro expansion nested too deeply") before the
  // stack reaches below this address.
  uintptr_t stack_floor = 0;
  // The expansion whose text is being limited and counted (metered runs):
  // the buffer it writes to, how much of it has been counted as work, where
  // the text limit ends it, and where the next look at the limits is due
  // (the nearer of that end and the work allowed before a look).
  const TextBuffer* text_buffer = nullptr;
  size_t text_mark = 0;
  size_t text_limit_end = SIZE_MAX;
  size_t text_end = SIZE_MAX;
  // The most bytes one line's expansion may write: max_text, or (without a
  // text limit) more than any buffer can hold.
  size_t line_text = SIZE_MAX / 2;
  // What the run's containers are charged with.
  size_t charged_ifs = 0;
  size_t charged_loops = 0;
  size_t charged_inputs = 0;
  size_t charged_params = 0;

  // Observed runs only: the origin of each entry's value, by its id.
  std::vector<Origin> origins;
};

// Makes room for one more element in `v` (one of the engine's containers),
// charging the meter with its growth first; `charged` is what it holds.
template <class V>
inline void room_for_one(Engine& engine, V& v, size_t& charged) {
  if (v.size() != v.capacity()) return;
  size_t capacity = v.capacity() < 8 ? 8 : 2 * v.capacity();
  size_t bytes = capacity * sizeof(typename V::value_type);
  engine.meter.charge(bytes - charged);
  v.reserve(capacity);
  charged = bytes;
}

// Where the next look at the limits of the expansion writing to the buffer
// whose end is at `at` is due: at the nearer of the end the text limit sets
// and the bytes the work allowance still takes.
inline void plan_text(Engine& engine, size_t at) {
  size_t end = engine.text_limit_end;
  if (engine.meter.counting()) {
    uint64_t allowance = engine.meter.allowance();
    if (allowance < end - at) end = at + static_cast<size_t>(allowance);
  }
  engine.text_end = end;
}

// In a metered run, the expansion of a text line into the writer's buffer
// `out`, which begins at its end: the text limit is measured from there.
// The buffer stays the one the expansion of lines writes to, so that a line
// begins no expansion of its own; what it writes is counted as the output.
inline void begin_line_text(Engine& engine, const TextBuffer& out) {
  size_t at = out.size();
  engine.text_buffer = &out;
  engine.text_mark = at;
  engine.text_limit_end = at + engine.line_text;
  uint64_t allowance = engine.meter.planned_allowance();
  engine.text_end = allowance < engine.line_text ? at + static_cast<size_t>(allowance) : engine.text_limit_end;
}

// Begins the run's limits: its deadline, and the stack it may use from here.
void start_limits(Engine& engine);

// The message of a limit, as the run's error line gives it.
const char* limit_message(LimitReached::Kind kind);

// "quenfold: file NAME line N: " while an input is open, "quenfold: " otherwise.
std::string die_prefix(const Engine& engine);

// Ends the run: the prefix of the current input, then the formatted message.
[[noreturn]] void die(const Engine& engine, const char* format, ...)
    __attribute__((format(printf, 2, 3)));

// die for a failure of another kind than the script's, or at a known place
// (a byte of the text being read; null for none).
[[noreturn]] void die_as(const Engine& engine, ErrorKind kind, const char* place, const char* format, ...)
    __attribute__((format(printf, 4, 5)));

// Ends the run with the prefix of the current input and `text` taken literally.
[[noreturn]] void die_literal(const Engine& engine, std::string_view text);

}  // namespace quenfold
