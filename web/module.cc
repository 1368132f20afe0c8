// The WebAssembly entry points: runs of the C API (quenfold_run_opts) with the
// command line, environment, standard input, variables and limits that the
// JavaScript side hands over, their output, error line and (when asked) events
// kept in memory until the next run; and quenfold-check on the playground's
// files. api.js wraps these functions in the module's JavaScript API.
#include <emscripten/emscripten.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <map>
#include <new>
#include <string>
#include <string_view>
#include <vector>

#include "check/check.h"
#include "quenfold/quenfold.h"

namespace {

// What the last run wrote, and how it failed, released when the next one begins.
quenfold_result last = {};
quenfold_error last_error = QUENFOLD_ERROR_INIT;
// The last run could not even be made (memory was exhausted): it ends as the
// C API's streaming form ends such a run, with this line and status 1.
bool unmade = false;
const char kOutOfMemory[] = "quenfold: Out of memory\n";

// The limits api.js passes, in this order, each a 64-bit count: 0 for none,
// kNotGiven for the value of the options the run starts from.
enum Limit { kLines, kText, kOutput, kWork, kTime, kMemory, kInputs, kLimitCount };
constexpr uint64_t kNotGiven = UINT64_MAX;

// Sets `member` to `limit` unless it was not given; a count past what a size
// holds here can never be reached, so it is as good as the largest.
template <typename T>
void set_limit(T& member, uint64_t limit) {
  if (limit == kNotGiven) return;
  member = limit > static_cast<uint64_t>(T(-1)) ? T(-1) : static_cast<T>(limit);
}

// The events of the last run, when they were asked for, in the compact form
// that api.js reads: for each event, four 32-bit numbers (kind, depth, how,
// argument count), two 64-bit floating-point numbers (line, origin line),
// then its texts (file, name, text, each argument, origin file), each a
// 32-bit length and its bytes; little-endian, as WebAssembly is. Events past
// `limit`, or past kEventBytes in all, are counted in `omitted`.
struct EventLog {
  std::string bytes;
  uint32_t count = 0;
  uint32_t limit = 0;
  uint32_t omitted = 0;
};
EventLog events;
constexpr size_t kEventBytes = size_t{32} << 20;

template <typename T>
void put_number(std::string& out, T n) {
  char bytes[sizeof n];
  std::memcpy(bytes, &n, sizeof n);
  out.append(bytes, sizeof n);
}
void put_text(std::string& out, std::string_view text) {
  put_number(out, static_cast<uint32_t>(text.size()));
  out.append(text);
}
std::string_view view_of(quenfold_text text) { return text.len != 0 ? std::string_view(text.data, text.len) : ""; }

// The observer of a run whose events are asked for.
void log_event(void* context, const quenfold_event* e) {
  EventLog& log = *static_cast<EventLog*>(context);
  size_t size = 4 * sizeof(uint32_t) + 2 * sizeof(double) + (4 + e->arg_count) * sizeof(uint32_t) +
                std::strlen(e->file) + e->name.len + e->text.len + std::strlen(e->origin_file);
  for (size_t i = 0; i < e->arg_count; ++i) size += e->args[i].len;
  if (log.count == log.limit || size > kEventBytes - log.bytes.size()) {
    ++log.omitted;
    return;
  }
  std::string& out = log.bytes;
  try {
    // Room for it first, growing as a vector does, so that nothing is left
    // half written when memory runs out.
    if (out.capacity() - out.size() < size) {
      out.reserve(std::min(kEventBytes, std::max(out.size() + size, 2 * out.capacity())));
    }
  } catch (const std::bad_alloc&) {
    ++log.omitted;
    return;
  }
  put_number(out, static_cast<uint32_t>(e->kind));
  put_number(out, static_cast<uint32_t>(e->depth));
  put_number(out, static_cast<uint32_t>(e->how));
  put_number(out, static_cast<uint32_t>(e->arg_count));
  put_number(out, static_cast<double>(e->line));
  put_number(out, static_cast<double>(e->origin_line));
  put_text(out, e->file);
  put_text(out, view_of(e->name));
  put_text(out, view_of(e->text));
  for (size_t i = 0; i < e->arg_count; ++i) put_text(out, view_of(e->args[i]));
  put_text(out, e->origin_file);
  ++log.count;
}

// `text` as a JSON string; bytes of 0x80 and above pass as they are.
std::string json_string(std::string_view text) {
  std::string out = "\"";
  for (unsigned char c : text) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20 || c == 0x7F) {
      static const char hex[] = "0123456789abcdef";
      out += "\\u00";
      out += hex[c >> 4];
      out += hex[c & 15];
    } else {
      out += static_cast<char>(c);
    }
  }
  return out + "\"";
}

}  // namespace

extern "C" {

// Runs quenfold once, as its command line would: argv (argc words, argv[0]
// the program name) and envp (the whole environment, ending with a null) as
// given, standard input the input_size bytes at input. var_count variables
// are passed as data: names[i] (NUL-terminated) with the sizes[i] bytes at
// values[i]. limits holds kLimitCount counts (see Limit). With `untrusted`
// the run starts from the options of quenfold_options_untrusted, without
// their root: this file system holds nothing but the run's own files. The
// first max_events events of the run are kept (see EventLog); 0 for none.
// Returns the exit status, 0 or 1.
EMSCRIPTEN_KEEPALIVE int quenfold_web_run(int argc, const char* const* argv, const char* const* envp,
                                          const char* input, size_t input_size, const char* const* names,
                                          const char* const* values, const uint32_t* sizes, size_t var_count,
                                          const uint64_t* limits, int untrusted, uint32_t max_events) {
  quenfold_result_free(&last);
  quenfold_error_free(&last_error);
  unmade = false;
  events = EventLog{};
  events.limit = max_events;
  quenfold_options options = QUENFOLD_OPTIONS_INIT;
  if (untrusted != 0) {
    // The preset's defaults, from the one place that holds them. Its root is
    // left out: this file system holds nothing but the run's own files, and
    // any other name is as missing as a file that is not there.
    quenfold_options_untrusted(&options, sizeof options, "/");
    options.root = nullptr;
  }
  set_limit(options.max_lines, limits[kLines]);
  set_limit(options.max_text, limits[kText]);
  set_limit(options.max_output, limits[kOutput]);
  set_limit(options.max_work, limits[kWork]);
  set_limit(options.max_time_ms, limits[kTime]);
  set_limit(options.max_memory, limits[kMemory]);
  set_limit(options.max_inputs, limits[kInputs]);
  // The variables come as three arrays, made into quenfold_vars here, so that
  // api.js need not know the structure's layout.
  quenfold_var* vars = static_cast<quenfold_var*>(std::calloc(var_count + 1, sizeof(quenfold_var)));
  if (vars == nullptr) {
    unmade = true;
    last_error.code = QUENFOLD_ERROR_MEMORY;
    return 1;
  }
  for (size_t i = 0; i < var_count; ++i) vars[i] = quenfold_var{names[i], values[i], sizes[i]};
  options.vars = vars;
  options.var_count = var_count;
  if (max_events != 0) {
    options.observer = log_event;
    options.observer_context = &events;
  }
  options.error = &last_error;
  int status = quenfold_run_opts(argc, argv, input, input_size, envp, &options, &last);
  std::free(vars);
  if (status < 0) {
    unmade = true;
    return 1;
  }
  return status;
}

// The bytes the last run wrote to standard output (stream 1) or standard
// error (stream 2), and how many there are.
EMSCRIPTEN_KEEPALIVE const char* quenfold_web_stream(int stream) {
  if (stream != 2) return last.out;
  return unmade ? kOutOfMemory : last.err;
}
EMSCRIPTEN_KEEPALIVE size_t quenfold_web_stream_size(int stream) {
  if (stream != 2) return last.out_len;
  return unmade ? sizeof kOutOfMemory - 1 : last.err_len;
}

// The events the last run kept, their size in bytes, and how many more it had.
EMSCRIPTEN_KEEPALIVE const char* quenfold_web_events() { return events.bytes.data(); }
EMSCRIPTEN_KEEPALIVE size_t quenfold_web_events_size() { return events.bytes.size(); }
EMSCRIPTEN_KEEPALIVE uint32_t quenfold_web_events_omitted() { return events.omitted; }
// How the last run failed (quenfold_error): field 0 its code, 1 its line, 2
// and 3 its column in bytes and in UTF-16 units; and the input's name, or null.
EMSCRIPTEN_KEEPALIVE double quenfold_web_error(int field) {
  switch (field) {
    case 0:
      return last_error.code;
    case 1:
      return static_cast<double>(last_error.line);
    case 2:
      return static_cast<double>(last_error.column);
    default:
      return static_cast<double>(last_error.column_utf16);
  }
}
EMSCRIPTEN_KEEPALIVE const char* quenfold_web_error_name() { return last_error.name; }

}  // extern "C"

// quenfold-check on the files of a run, for the playground: the -D and -i
// options among the words at `words` (the words after the program name, each
// ended by a NUL, `words_size` bytes in all; the other words are ignored),
// and `count` files, named by their paths from the working directory at
// `names` (each ended by a NUL), of `sizes[i]` bytes each, one after another
// at `bytes`. Each file is checked once, with what it includes among them (a
// file another one includes is checked where it is included). Returns the
// warnings as a JSON array of {"file", "line", "column", "name", "text"} in a
// malloc'd block that the caller frees; the texts hold bytes of the scripts
// (UTF-8, unless the scripts are not). The array is empty when the options
// are wrong, which the run itself then reports.
extern "C" EMSCRIPTEN_KEEPALIVE char* quenfold_web_check(const char* words, size_t words_size, const char* names,
                                                         const uint32_t* sizes, size_t count, const char* bytes) {
  std::string json = "[";
  try {
    std::vector<const char*> argv = {"quenfold-check"};
    for (size_t at = 0; at < words_size; at += std::strlen(words + at) + 1) argv.push_back(words + at);
    quenfold::check::Options options;
    std::vector<std::string> operands;
    if (quenfold::check::parse_command_line(static_cast<int>(argv.size()), argv.data(), options, operands).empty()) {
      std::map<std::string, std::string> files;
      std::vector<quenfold::check::Script> scripts;
      const char* name = names;
      size_t from = 0;
      for (size_t i = 0; i < count; ++i) {
        quenfold::check::Script script;
        script.name = name;
        script.key = name;
        script.bytes.assign(sizes[i] != 0 ? bytes + from : "", sizes[i]);
        files[script.name] = script.bytes;
        scripts.push_back(std::move(script));
        name += std::strlen(name) + 1;
        from += sizes[i];
      }
      quenfold::check::MemoryFiles memory(std::move(files));
      for (const quenfold::check::Warning& w : quenfold::check::check_scripts(scripts, options, &memory)) {
        if (json.size() > 1) json += ',';
        json += "{\"file\":" + json_string(w.file) + ",\"line\":" + std::to_string(w.line) +
                ",\"column\":" + std::to_string(w.column) + ",\"name\":" + json_string(w.name) +
                ",\"text\":" + json_string(w.text) + "}";
      }
    }
  } catch (const std::bad_alloc&) {
    json = "[";
  }
  json += ']';
  char* block = static_cast<char*>(std::malloc(json.size() + 1));
  if (block != nullptr) std::memcpy(block, json.c_str(), json.size() + 1);
  return block;
}
