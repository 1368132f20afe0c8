/*
 * Turns the events of a quenfold run into this tool's outputs. take_settings splits the tool's own
 * options from the words quenfold gets. A Tracer then takes each event in run order: it records
 * each file input the first time it is opened and, when the trace is on, filters the event through
 * shown and formats it with append_text_line or json_line into its text buffer. The calls_shown_
 * stack and pending_line_ carry state from one event to the next, so each RESULT must come after
 * its CALL. depfile_text turns the files read into make rules, and write_whole puts a text on disk
 * through a temporary file renamed into place.
 */
#include "trace/trace.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <nlohmann/json.hpp>

namespace quenfold::trace {

namespace {

std::string_view view(quenfold_text text) {
  // An empty text gives an empty view without reading data, so data may be null when len is 0.
  return text.len != 0 ? std::string_view(text.data, text.len) : std::string_view();
}

// The same word serves the text and JSON forms. ITERATION is shown as "round", and an unknown kind
// as "event".
const char* kind_word(int kind) {
  switch (kind) {
    case QUENFOLD_EVENT_OPEN:
      return "open";
    case QUENFOLD_EVENT_CLOSE:
      return "close";
    case QUENFOLD_EVENT_LINE:
      return "line";
    case QUENFOLD_EVENT_DIRECTIVE:
      return "directive";
    case QUENFOLD_EVENT_DEFINE:
      return "define";
    case QUENFOLD_EVENT_CHANGE:
      return "change";
    case QUENFOLD_EVENT_REMOVE:
      return "remove";
    case QUENFOLD_EVENT_TAKEN:
      return "taken";
    case QUENFOLD_EVENT_SKIPPED:
      return "skipped";
    case QUENFOLD_EVENT_LOOP:
      return "loop";
    case QUENFOLD_EVENT_ITERATION:
      return "round";
    case QUENFOLD_EVENT_CALL:
      return "call";
    case QUENFOLD_EVENT_RESULT:
      return "result";
    case QUENFOLD_EVENT_OUTPUT:
      return "output";
    default:
      return "event";
  }
}

// The word shown in parentheses after an opened or closed input's name; an unknown way of opening
// gives "input".
const char* input_word(int how) {
  switch (how) {
    case QUENFOLD_INPUT_OPERAND:
      return "operand";
    case QUENFOLD_INPUT_INCLUDE:
      return "include";
    case QUENFOLD_INPUT_DIRECTORY:
      return "directory";
    case QUENFOLD_INPUT_TCP:
      return "tcp";
    case QUENFOLD_INPUT_STDIN:
      return "stdin";
    default:
      return "input";
  }
}

// Appends a text in brackets, cut after `width` bytes with its length
// shown; a newline in it is shown as \n, so that an event stays on its line.
void append_shown(std::string& out, std::string_view text, size_t width) {
  out.push_back('[');
  // Only the kept bytes are escaped; a width larger than the text keeps all of it.
  std::string_view kept = text.substr(0, width);
  const char* run = kept.data();
  const char* end = run + kept.size();
  // Runs of ordinary bytes are copied whole, and each CR or LF becomes a two-character escape:
  // "a\nb" is written as a, backslash, n, b.
  for (const char* p = run; p != end; ++p) {
    if (*p == '\n' || *p == '\r') {
      out.append(run, static_cast<size_t>(p - run)).append(*p == '\n' ? "\\n" : "\\r");
      run = p + 1;
    }
  }
  out.append(run, static_cast<size_t>(end - run));
  out.push_back(']');
  // The cut is judged on the raw length, not the escaped one. With width 20 and a 28-byte text,
  // "..." goes inside the closing bracket and " (28 bytes)" follows it.
  if (text.size() > width) {
    out.insert(out.size() - 1, "...");
    out.append(" (").append(std::to_string(text.size())).append(" bytes)");
  }
}

// Appends where a macro's value comes from, as the text trace says it, in
// parentheses after its name; nothing for a special form.
void append_origin(std::string& out, const quenfold_event& e) {
  // Any `how` outside the range FILE..PREDEFINED adds nothing at all, not even the parentheses.
  if (e.how < QUENFOLD_ORIGIN_FILE || e.how > QUENFOLD_ORIGIN_PREDEFINED) return;
  out.append("  (").append(view(e.name));
  switch (e.how) {
    case QUENFOLD_ORIGIN_FILE:
      out.append(" defined at ").append(e.origin_file).append(":").append(std::to_string(e.origin_line));
      break;
    case QUENFOLD_ORIGIN_OPTION:
      out.append(" defined by -D");
      break;
    case QUENFOLD_ORIGIN_VARIABLE:
      out.append(" a variable");
      break;
    // Reached for PREDEFINED and for any other value inside the range checked above.
    default:
      out.append(" predefined");
      break;
  }
  out.push_back(')');
}

// The name an input is known by in the trace's filters and the dependency
// file: without a leading "./".
std::string_view plain_name(std::string_view name) {
  while (name.size() > 2 && name.substr(0, 2) == "./") name.remove_prefix(2);
  // Every leading "./" is gone by here, so "././a.qf" gives "a.qf". A name of exactly "./" is
  // kept, because the loop needs more than two bytes.
  return name;
}

// Only these inputs count as files read; tcp and stdin inputs never reach the dependency file.
bool is_file_input(int how) {
  return how == QUENFOLD_INPUT_OPERAND || how == QUENFOLD_INPUT_INCLUDE || how == QUENFOLD_INPUT_DIRECTORY;
}

// Whether `name` is the value of the option `word` ("--word=...").
bool option_value(std::string_view arg, std::string_view word, std::string* value) {
  // The word must be followed by '=', so "--tracer=x" does not match "--trace". "--trace=" matches
  // with an empty value.
  if (arg.substr(0, word.size()) != word || arg.size() <= word.size() || arg[word.size()] != '=') return false;
  *value = std::string(arg.substr(word.size() + 1));
  return true;
}

// Adds the comma-separated names of `list` to `names`.
void add_names(const std::string& list, std::vector<std::string>& names) {
  // Empty pieces are dropped, so "x,,y," adds only x and y, and an empty list adds nothing.
  size_t at = 0;
  for (;;) {
    size_t comma = list.find(',', at);
    std::string name = list.substr(at, comma == std::string::npos ? std::string::npos : comma - at);
    if (!name.empty()) names.push_back(name);
    if (comma == std::string::npos) break;
    at = comma + 1;
  }
}

// A count from an option's value: digits only.
bool count_of(const std::string& text, long* count) {
  // At most nine digits, so strtol cannot overflow a long. A sign is refused, which is why
  // "--depth=-1" gives "Bad depth -1".
  if (text.empty() || text.size() > 9 || text.find_first_not_of("0123456789") != std::string::npos) return false;
  *count = std::strtol(text.c_str(), nullptr, 10);
  return true;
}

}  // namespace

std::string take_settings(const std::vector<std::string>& args, Settings& settings, std::vector<std::string>& words) {
  // The program's options are the words before the first "--", when there
  // are any and each begins with "--": quenfold ends such a command line
  // with "Unknown option", so no command line of its own is read otherwise.
  size_t separator = 0;
  while (separator < args.size() && args[separator] != "--") ++separator;
  // A "--" in first place leaves own false. Otherwise every word before the "--" must start with
  // "--" and be longer than it, so {"-D", "--trace=x", "--", "a.qf"} goes to quenfold whole.
  bool own = separator > 0 && separator < args.size();
  for (size_t i = 0; own && i < separator; ++i) own = args[i].size() > 2 && args[i].compare(0, 2, "--") == 0;
  if (!own) {
    // Not the tool's words: quenfold gets every word, any "--" included, and settings keep their
    // defaults.
    words = args;
    return "";
  }
  // Only the first "--" is dropped; a later one stays quenfold's, as in {"a.qf", "--", "b"}.
  words.assign(args.begin() + static_cast<std::ptrdiff_t>(separator) + 1, args.end());
  bool trace_named = false;
  for (size_t i = 0; i < separator; ++i) {
    const std::string& arg = args[i];
    std::string value;
    if (arg == "--json") {
      settings.json = true;
    } else if (option_value(arg, "--trace", &value)) {
      // "--trace=-" asks for standard error, which an empty trace_path stands for.
      settings.trace_path = value == "-" ? std::string() : value;
      trace_named = true;
    } else if (option_value(arg, "--watch", &value)) {
      add_names(value, settings.watch);
    } else if (option_value(arg, "--file", &value)) {
      add_names(value, settings.files);
    } else if (option_value(arg, "--depth", &value)) {
      if (!count_of(value, &settings.max_depth)) return "Bad depth " + value;
    } else if (option_value(arg, "--width", &value)) {
      long width = 0;
      if (!count_of(value, &width) || width < 8) return "Bad width " + value;
      settings.width = static_cast<size_t>(width);
    } else if (option_value(arg, "--depfile", &value)) {
      if (value.empty()) return "No name for the dependency file";
      settings.depfile = value;
    } else if (option_value(arg, "--target", &value)) {
      if (value.empty()) return "No name for the target";
      settings.target = value;
    } else if (arg == "--help") {
      settings.help = true;
    } else if (arg == "--version") {
      settings.version = true;
    } else {
      // The first bad word ends the parse, and settings may already hold what the words before it
      // set.
      return "Unknown option " + arg;
    }
  }
  // The two options are checked only after all words are read, so their order does not matter.
  if (!settings.depfile.empty() && settings.target.empty()) return "--depfile needs --target";
  if (settings.depfile.empty() && !settings.target.empty()) return "--target needs --depfile";
  // Asked for a dependency file alone, the program writes no trace.
  settings.trace = settings.depfile.empty() || trace_named || settings.json || !settings.watch.empty() ||
                   !settings.files.empty() || settings.max_depth >= 0;
  return "";
}

void append_text_line(std::string& out, const quenfold_event& e, size_t width) {
  // The place: the input and its line, as compilers give it.
  if (*e.file != '\0') {
    out.append(e.file).append(":").append(std::to_string(e.line)).append(": ");
  } else if (e.kind == QUENFOLD_EVENT_OPEN) {
    out.append(view(e.name)).append(":0: ");
  } else {
    out.append("-: ");
  }
  std::string_view name = view(e.name);
  std::string_view text = view(e.text);
  switch (e.kind) {
    case QUENFOLD_EVENT_OPEN:
    case QUENFOLD_EVENT_CLOSE:
      out.append(kind_word(e.kind)).append(" ").append(name).append(" (").append(input_word(e.how)).append(")");
      break;
    case QUENFOLD_EVENT_LINE:
      append_shown(out, text, width);
      break;
    case QUENFOLD_EVENT_DIRECTIVE:
    case QUENFOLD_EVENT_TAKEN:
    case QUENFOLD_EVENT_SKIPPED:
      out.append("  ");
      // A directive's name is shown bare, while TAKEN and SKIPPED are prefixed with their word.
      if (e.kind != QUENFOLD_EVENT_DIRECTIVE) out.append(kind_word(e.kind)).append(" ");
      out.append(name);
      if (!text.empty()) {
        out.push_back(' ');
        append_shown(out, text, width);
      }
      break;
    case QUENFOLD_EVENT_DEFINE:
    case QUENFOLD_EVENT_CHANGE:
    case QUENFOLD_EVENT_ITERATION:
      out.append("  ").append(kind_word(e.kind)).append(" ").append(name).append(" = ");
      append_shown(out, text, width);
      break;
    case QUENFOLD_EVENT_REMOVE:
      out.append("  remove ").append(name);
      break;
    case QUENFOLD_EVENT_LOOP:
      out.append("  loop ").append(name).append(":");
      for (size_t i = 0; i < e.arg_count; ++i) {
        out.push_back(' ');
        append_shown(out, view(e.args[i]), width);
      }
      break;
    case QUENFOLD_EVENT_CALL:
      // Indent is two spaces plus two per depth, so $(who) at depth 1 inside $(row:$(who),next)
      // gets four. The call text is cut without brackets or escaping.
      out.append(2 + 2 * static_cast<size_t>(e.depth), ' ').append(text.substr(0, width));
      if (text.size() > width) out.append("... (").append(std::to_string(text.size())).append(" bytes)");
      // A null args prints no argument list. A non-null one with arg_count 0 still prints "0
      // arguments:".
      if (e.args != nullptr) {
        out.append("  ").append(std::to_string(e.arg_count)).append(e.arg_count == 1 ? " argument:" : " arguments:");
        for (size_t i = 0; i < e.arg_count; ++i) {
          out.push_back(' ');
          append_shown(out, view(e.args[i]), width);
        }
      }
      append_origin(out, e);
      break;
    case QUENFOLD_EVENT_RESULT:
      // The same indent as the CALL, so each result lines up under its reference.
      out.append(2 + 2 * static_cast<size_t>(e.depth), ' ').append("= ");
      append_shown(out, text, width);
      break;
    case QUENFOLD_EVENT_OUTPUT:
      out.append("  output ");
      append_shown(out, text, width);
      break;
    default:
      out.append("  event ").append(std::to_string(e.kind));
      break;
  }
  out.push_back('\n');
}

std::string json_line(const quenfold_event& e) {
  using nlohmann::json;
  auto str = [](std::string_view text) { return std::string(text); };
  json object = json::object();
  // Every object has event, file and line; the other fields depend on the kind.
  object["event"] = kind_word(e.kind);
  object["file"] = e.file;
  object["line"] = e.line;
  switch (e.kind) {
    case QUENFOLD_EVENT_OPEN:
    case QUENFOLD_EVENT_CLOSE:
      object["name"] = str(view(e.name));
      object["how"] = input_word(e.how);
      // For OPEN and CLOSE, depth is written under the key "inputs".
      object["inputs"] = e.depth;
      break;
    case QUENFOLD_EVENT_CALL:
    case QUENFOLD_EVENT_RESULT:
      object["name"] = str(view(e.name));
      object["text"] = str(view(e.text));
      object["depth"] = e.depth;
      // args is left out when null, but written as an empty array when there are no arguments.
      if (e.args != nullptr) {
        json args = json::array();
        for (size_t i = 0; i < e.arg_count; ++i) args.push_back(str(view(e.args[i])));
        object["args"] = args;
      }
      if (e.how == QUENFOLD_ORIGIN_FILE) {
        object["defined"] = {{"file", e.origin_file}, {"line", e.origin_line}};
      } else if (e.how == QUENFOLD_ORIGIN_OPTION) {
        object["defined"] = "option";
      } else if (e.how == QUENFOLD_ORIGIN_VARIABLE) {
        object["defined"] = "variable";
      } else if (e.how == QUENFOLD_ORIGIN_PREDEFINED) {
        object["defined"] = "predefined";
      }
      break;
    case QUENFOLD_EVENT_LOOP: {
      object["name"] = str(view(e.name));
      json values = json::array();
      for (size_t i = 0; i < e.arg_count; ++i) values.push_back(str(view(e.args[i])));
      object["values"] = values;
      break;
    }
    default:
      // Other kinds get a name only when it is non-empty. Their text is written even when empty
      // for LINE, OUTPUT, ITERATION, DEFINE and CHANGE, so an empty definition still shows
      // "text":"".
      if (e.name.len != 0) object["name"] = str(view(e.name));
      if (e.text.len != 0 || e.kind == QUENFOLD_EVENT_LINE || e.kind == QUENFOLD_EVENT_OUTPUT ||
          e.kind == QUENFOLD_EVENT_ITERATION || e.kind == QUENFOLD_EVENT_DEFINE || e.kind == QUENFOLD_EVENT_CHANGE) {
        object["text"] = str(view(e.text));
      }
      break;
  }
  // Bytes that are not UTF-8 are shown as U+FFFD: the trace is for reading.
  return object.dump(-1, ' ', false, json::error_handler_t::replace) + "\n";
}

bool Tracer::shown(const quenfold_event& e) const {
  if (!settings_.files.empty()) {
    // A chosen name matches the plain file name exactly or as its trailing components: "names.qf"
    // matches "./names.qf" and "dir/names.qf", but not "surnames.qf", because the byte before the
    // match must be '/'.
    std::string_view file = plain_name(e.file);
    bool chosen = false;
    for (const std::string& f : settings_.files) {
      std::string_view want = plain_name(f);
      chosen = chosen || file == want ||
               (file.size() > want.size() && file.substr(file.size() - want.size()) == want &&
                file[file.size() - want.size() - 1] == '/');
    }
    if (!chosen) return false;
  }
  // The depth limit applies only to CALL and RESULT events. Depth 0 is a reference written in a
  // line.
  if (settings_.max_depth >= 0 && (e.kind == QUENFOLD_EVENT_CALL || e.kind == QUENFOLD_EVENT_RESULT) &&
      e.depth > settings_.max_depth) {
    return false;
  }
  // An event must pass the file and depth checks before the watch list. With a watch list, only
  // the seven macro kinds below can pass, and only for a watched name. Lines are handled by take.
  if (!settings_.watch.empty()) {
    switch (e.kind) {
      case QUENFOLD_EVENT_CALL:
      case QUENFOLD_EVENT_RESULT:
      case QUENFOLD_EVENT_DEFINE:
      case QUENFOLD_EVENT_CHANGE:
      case QUENFOLD_EVENT_REMOVE:
      case QUENFOLD_EVENT_LOOP:
      case QUENFOLD_EVENT_ITERATION:
        for (const std::string& name : settings_.watch) {
          if (view(e.name) == name) return true;
        }
        return false;
      default:
        return false;
    }
  }
  return true;
}

void Tracer::take(const quenfold_event& e) {
  // Files are recorded before the trace setting is checked, so a dependency file alone still
  // collects them. A repeated name is found by a linear search and kept once.
  if (e.kind == QUENFOLD_EVENT_OPEN && is_file_input(e.how)) {
    std::string name(plain_name(view(e.name)));
    bool known = false;
    for (const std::string& file : files_read_) known = known || file == name;
    if (!known) files_read_.push_back(std::move(name));
  }
  if (!settings_.trace) return;
  bool show = shown(e);
  // A result is shown with its call, and only then.
  if (e.kind == QUENFOLD_EVENT_CALL) {
    // Each CALL pushes its verdict and its RESULT pops it, so a RESULT follows its CALL even if
    // its own name or depth would judge otherwise. A RESULT with an empty stack keeps its own
    // verdict.
    calls_shown_.push_back(show);
  } else if (e.kind == QUENFOLD_EVENT_RESULT && !calls_shown_.empty()) {
    show = calls_shown_.back();
    calls_shown_.pop_back();
  }
  // With a watch list, a line is shown before the first watched event it
  // leads to, and not at all without one.
  bool pending = !settings_.watch.empty() && e.kind == QUENFOLD_EVENT_LINE;
  if (!show && !pending) return;
  std::string& out = pending ? pending_line_ : text_;
  if (pending) {
    // Only the latest line is kept; an earlier one that led to nothing watched is dropped.
    out.clear();
  } else if (!pending_line_.empty()) {
    text_ += pending_line_;
    pending_line_.clear();
  }
  if (settings_.json) {
    out += json_line(e);
  } else {
    append_text_line(out, e, settings_.width);
  }
}

std::string depfile_text(std::string_view target, const std::vector<std::string>& files) {
  // make reads a blank, '#' and '$' as syntax: they are escaped, as
  // compilers escape them; ninja reads the same escapes.
  auto escaped = [](std::string_view name) {
    std::string out;
    for (char c : name) {
      if (c == ' ' || c == '\t' || c == '#') out.push_back('\\');
      if (c == '$') out.push_back('$');
      out.push_back(c);
    }
    return out;
  };
  std::string text = escaped(target) + ":";
  // Each prerequisite goes on a continuation line of its own.
  for (const std::string& file : files) text += " \\\n  " + escaped(file);
  text += "\n";
  // Each file then gets an empty rule, each rule preceded by a blank line.
  for (const std::string& file : files) text += "\n" + escaped(file) + ":\n";
  return text;
}

std::string write_whole(const std::string& path, std::string_view text) {
  // The temporary file sits beside path, in the same directory, which the rename into place needs.
  std::string temp = path + ".XXXXXX";
  // mkstemp rewrites the six X's in its argument, so it gets a writable, NUL-terminated copy.
  std::vector<char> name(temp.begin(), temp.end());
  name.push_back('\0');
  int fd = mkstemp(name.data());
  if (fd < 0) return std::strerror(errno);
  size_t done = 0;
  int err = 0;
  while (done < text.size() && err == 0) {
    ssize_t n = write(fd, text.data() + done, text.size() - done);
    // An interrupted write is retried rather than treated as a failure.
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // A write that returns 0 counts as EIO, so the loop cannot spin forever.
      err = n < 0 ? errno : EIO;
      break;
    }
    done += static_cast<size_t>(n);
  }
  // Readable as files a program writes are (mkstemp's are its owner's only).
  mode_t mask = umask(0);
  umask(mask);
  if (err == 0 && fchmod(fd, 0666 & ~mask) != 0) err = errno;
  if (close(fd) != 0 && err == 0) err = errno;
  // The rename comes only after a complete write, chmod and close, so a reader of path sees either
  // the old file or the whole new one.
  if (err == 0 && rename(name.data(), path.c_str()) != 0) err = errno;
  if (err != 0) {
    // On any failure the temporary file is removed, so nothing is left beside path.
    unlink(name.data());
    return std::strerror(err);
  }
  return "";
}

}  // namespace quenfold::trace
