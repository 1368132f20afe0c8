// quenfold-check: finds the lines of a script where the language's exact
// rules most likely do something other than what the writer meant (a '#'
// that drops the rest of "color: #fff;", an apostrophe that keeps the rest of
// a line from being expanded, ...). It reads a script with the program's own
// line reader, and the scripts it includes by names written out, and looks
// at them; it runs nothing: no macro is expanded, no host contacted.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quenfold::check {

struct Warning {
  std::string file;
  uint64_t line = 0;    // from 1
  uint64_t column = 0;  // from 1, counted in bytes
  std::string name;     // what a "# quenfold-check: ignore NAME" line silences
  std::string text;
};

struct Options {
  // -D name[=value], in the order given.
  std::vector<std::pair<std::string, std::string>> defines;
  // -i dir: where names without a leading '.' or '/' are looked up.
  std::string include_dir = "/usr/package";
};

// Where the checker reads the scripts that a script includes.
class Files {
 public:
  virtual ~Files() = default;
  // The file that quenfold reads for `path` (an include name, joined to the
  // include directory when it needs to be): false when there is none. Else
  // `name` is how warnings name it (a directory stands for its file
  // "script"), `key` is the same for every path to one file, and `bytes`
  // holds it.
  virtual bool read(const std::string& path, std::string& name, std::string& key, std::string& bytes) = 0;
};

// The file system, as quenfold opens inputs: relative paths from the
// working directory.
class DiskFiles : public Files {
 public:
  bool read(const std::string& path, std::string& name, std::string& key, std::string& bytes) override;
  // The key of the file at `path` as read() gives it, or an empty text.
  static std::string key_of(const std::string& path);
};

// Files held in memory, by their paths from the working directory ("a.qf",
// "parts/b.qf"): the playground's files. A file is named by that path.
class MemoryFiles : public Files {
 public:
  explicit MemoryFiles(std::map<std::string, std::string> files) : files_(std::move(files)) {}
  bool read(const std::string& path, std::string& name, std::string& key, std::string& bytes) override;

 private:
  std::map<std::string, std::string> files_;
};

// A script to check: how warnings name it, its bytes, and its key as Files
// gives it (empty for standard input, or a script read from no file).
struct Script {
  std::string name;
  std::string bytes;
  std::string key;
};

// Every warning for the scripts, file by file and line by line. Each is read
// with the scripts it includes (through `files`, unless it is null), so the
// macros they define are known in one another, and each file is checked
// once: a script that another one includes is checked where it is
// included.
std::vector<Warning> check_scripts(const std::vector<Script>& scripts, const Options& options, Files* files);

// Every warning for the script `bytes`, named `file` in the warnings, in the
// order of the lines; its includes are not followed.
std::vector<Warning> check_script(std::string_view bytes, std::string_view file, const Options& options);

// "FILE:LINE:COLUMN: warning: TEXT [NAME]", without a newline.
std::string format_warning(const Warning& warning);

// A reference as expansion reads it at a '$', for tools that point at one.
struct ReferenceSpan {
  size_t at = 0;          // the '$'
  size_t end = 0;         // just after the reference
  std::string_view text;  // the one character after '$', or what "$(" and its ')' hold
  bool parens = false;
};

// The references that expanding `text` meets at its top level (those
// outside quotes), in order. The references nested in one are those of its
// `text`.
std::vector<ReferenceSpan> references(std::string_view text);

// Reads the options -D, -i (and -q, -v, which a quenfold command line may
// hold and which change nothing here) and the operands from argv[1..], with
// the program's own option scanner, after the words of `environment` (the
// value of quenfold's environment variable, "quenfold", or null), as
// quenfold reads them. Returns an empty text, or what is wrong.
std::string parse_command_line(int argc, const char* const* argv, Options& options,
                               std::vector<std::string>& operands, const char* environment = nullptr);

// The whole command: checks the operands (standard input when there is
// none) and what they include, with the words of the environment variable
// "quenfold" before the command line's, as quenfold takes them; writes the
// warnings to `out` and any usage or read error to `err`.
// Returns 0 when nothing was found, 1 after a warning, 2 after an error.
// `stdin_fd` is read for an empty operand or when there is no operand.
int check_command(int argc, const char* const* argv, std::string& out, std::string& err, int stdin_fd = 0);

}  // namespace quenfold::check
