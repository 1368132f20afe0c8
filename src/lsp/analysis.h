// One analysis of a document: a run of the engine on the document as the
// editor holds it (its includes from the workspace, with the editor's
// unsaved texts), confined to the workspace with no network and every limit
// of a script one does not trust, and the checker's warnings; both turned
// into diagnostics on the files they concern.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "lsp/outline.h"
#include "lsp/text.h"

namespace quenfold::lsp {

// What the program would be given: -D values, -i, the options variable.
struct Settings {
  std::vector<std::string> defines;  // as -D takes them: name[=value]
  std::string include_dir;           // as -i takes it; empty for the program's own
  std::string options;               // words of the options variable, as the program reads them
  bool trusted = true;               // false: the checker only, no run
  int debounce_ms = 10;              // wait after a change before analysing
};

// The limits every run is held to; a script that loops or grows without end
// stops at them.
struct Limits {
  uint64_t lines = 1000000;
  size_t text = size_t{1} << 20;
  size_t output = size_t{16} << 20;
  uint64_t work = 100000000;
  uint64_t time_ms = 2000;
  size_t memory = size_t{64} << 20;
  size_t inputs = 64;
};

struct OpenText {
  std::string path;
  std::string text;
};

struct RunRequest {
  std::string path;  // the document's file, empty when it has none
  std::string root;  // the directory the run is confined to and resolves names from
  std::string text;  // the document as the editor holds it
  Settings settings;
  Limits limits;
  std::vector<OpenText> open;  // the editor's texts of open files, the document's own included
};

// An input open when the run stopped: its file and the program's line.
struct Frame {
  std::string path;
  uint64_t line = 0;
};

// Where the run gave a macro its value or used it: a file and the
// program's line there (the last physical line of a logical line).
struct Place {
  std::string path;
  uint64_t line = 0;
  bool operator==(const Place&) const = default;
  bool operator<(const Place& o) const { return path != o.path ? path < o.path : line < o.line; }
};

// What the lines of one logical line of a script wrote, as the run's events
// told it: the first bytes of it, and how many lines in all (a line in a
// loop writes once a round).
struct Written {
  std::string text;
  size_t lines = 0;
};

// What the references to one macro on one logical line gave, the last time.
struct Gave {
  std::string result;  // as a script would write it
  size_t times = 0;
  int depth = 0;       // expansions around the reference: 0 when written in the line
  int origin = 0;      // a quenfold_origin: where the macro's value came from
  Place from;          // with QUENFOLD_ORIGIN_FILE, the directive that gave it
};

struct RunOutcome {
  bool ran = false;
  int status = 0;
  std::string error;          // the error line as the program writes it
  std::string message;        // the error without the place
  std::vector<Frame> stack;   // the outermost input first; empty when none was open
  std::map<std::string, std::string> values;  // macros left at the end: name, value as written
  // From the run's events, within bounds: what each line wrote, what the
  // references written in it gave (by line, then macro), and where the run
  // gave each macro a value.
  std::map<Place, Written> written;
  std::map<Place, std::map<std::string, Gave>> gave;
  std::map<std::string, std::vector<Place>> defined;
  double milliseconds = 0;
};

struct Related {
  std::string path;
  Range range;
  std::string message;
};

struct Diagnostic {
  Range range;
  int severity = 1;  // 1 error, 2 warning
  std::string code;
  std::string source;
  std::string message;
  std::vector<Related> related;
  bool operator==(const Diagnostic& o) const {
    return range == o.range && severity == o.severity && code == o.code && message == o.message;
  }
};

struct Analysis {
  RunOutcome run;
  // Diagnostics by file; the document's own path (or "" without one) is always there.
  std::map<std::string, std::vector<Diagnostic>> diagnostics;
  double milliseconds = 0;  // the whole analysis
};

// Runs the document (when the settings trust it and it has a root to be
// confined to) and checks it.
Analysis analyze(const RunRequest& request);

// Only the run.
RunOutcome run_document(const RunRequest& request);

// A name of the run (an operand or an include as resolved) as a file.
std::string input_path(const std::string& root, const std::string& name);

// A file's text: from the open texts, else from disk. False when neither has it.
bool file_text(const std::vector<OpenText>& open, const std::string& path, std::string& text);

}  // namespace quenfold::lsp
