// quenfold-trace: the words of its command line, the trace of a run's events
// as text for people or JSON for tools, and the dependency file of the files
// the run read.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "quenfold/quenfold.h"

namespace quenfold::trace {

// What the program's own options ask for.
struct Settings {
  bool trace = true;         // write the trace (off when only a dependency file is asked for)
  std::string trace_path;    // where: a file, or standard error when empty
  bool json = false;         // one JSON object a line instead of text
  std::vector<std::string> watch;  // only these macros' events (and the lines that hold them)
  std::vector<std::string> files;  // only events in these inputs
  long max_depth = -1;       // only references nested at most this deep; -1 for all
  size_t width = 72;         // longer texts are cut, with their length shown (text form)
  std::string depfile;       // the dependency file to write, or none
  std::string target;        // its target
  bool help = false;
  bool version = false;
};

// Takes the program's own options out of `args` (the words after the
// program's name): the words before the first "--", when each of them
// begins with "--" (a command line that quenfold itself refuses). The words
// for the run are left in `words`. Returns "" or what is wrong with them.
std::string take_settings(const std::vector<std::string>& args, Settings& settings, std::vector<std::string>& words);

// The trace as its events come, filtered as the settings say, and the files
// the run read.
class Tracer {
 public:
  explicit Tracer(const Settings& settings) : settings_(settings) {}
  // Takes one event; what it adds to the trace is appended to text().
  void take(const quenfold_event& event);
  std::string& text() { return text_; }
  // The files the run read (operands, includes, directories' scripts), each
  // once, in the order they were opened.
  const std::vector<std::string>& files_read() const { return files_read_; }

 private:
  bool shown(const quenfold_event& event) const;

  const Settings& settings_;
  std::string text_;
  std::vector<std::string> files_read_;
  // Per nesting depth of calls: whether the CALL was shown, so that its
  // RESULT is shown with it.
  std::vector<bool> calls_shown_;
  // The last line read, shown before the first watched event it leads to.
  std::string pending_line_;
};

// Appends one event as a line of the text trace, `width` bytes of each text
// at most.
void append_text_line(std::string& out, const quenfold_event& e, size_t width);
// One event as a JSON object on a line.
std::string json_line(const quenfold_event& event);

// A dependency file for make and ninja: `target` depends on `files`, and
// each file has a rule of its own with nothing to do, so that a file that
// is gone breaks no build. Names are escaped as make reads them.
std::string depfile_text(std::string_view target, const std::vector<std::string>& files);
// Writes `text` to `path` whole or not at all: to a file beside it, renamed
// over it once complete. Returns "" or the reason it failed.
std::string write_whole(const std::string& path, std::string_view text);

}  // namespace quenfold::trace
