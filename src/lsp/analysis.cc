#include "lsp/analysis.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <utility>

#include "check/check.h"
#include "driver/args.h"
#include "driver/dispatch.h"
#include "driver/driver.h"
#include "input/line_reader.h"
#include "macros/macros.h"
#include "quenfold/quenfold.h"

extern char** environ;

namespace quenfold::lsp {

namespace {

using Clock = std::chrono::steady_clock;

// What is kept of the macros a run leaves, for hover.
constexpr size_t kKeptValues = 100000;
constexpr size_t kKeptValueBytes = 4096;

double since(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// What is kept of the run's events: the bytes of what lines wrote and of
// what references gave, each cut at kKeptValueBytes, and the places where
// macros were given values, at most kKeptPlaces a macro. Past
// kKeptEventBytes in all, nothing more is kept (the run goes on).
constexpr size_t kKeptEventBytes = size_t{8} << 20;
constexpr size_t kKeptPlaces = 32;

// The run's events, turned into what hover and definitions show.
class Observed {
 public:
  Observed(const RunRequest& request, bool as_file, RunOutcome& outcome)
      : request_(request), as_file_(as_file), outcome_(outcome) {}

  static void take(void* context, const quenfold_event* event) {
    static_cast<Observed*>(context)->take(*event);
  }

 private:
  void take(const quenfold_event& e) {
    if (kept_ >= kKeptEventBytes) return;
    switch (e.kind) {
      case QUENFOLD_EVENT_OUTPUT: {
        Written& w = outcome_.written[place(e.file, e.line)];
        if (w.lines++ != 0) keep(w.text, "\n");
        keep(w.text, std::string_view(e.text.data, e.text.len));
        break;
      }
      case QUENFOLD_EVENT_RESULT: {
        if (e.how == 0) break;  // a special form
        auto& by_name = outcome_.gave[place(e.file, e.line)];
        auto [at, fresh] = by_name.try_emplace(std::string(e.name.data, e.name.len));
        Gave& g = at->second;
        ++g.times;
        // A reference written in the line outdoes one met deeper, inside a
        // value, and those are kept only until one is: their results, as
        // many as the references a value makes, are not read again.
        if (!fresh && e.depth > 0) break;
        if (fresh) kept_ += at->first.size();
        // Kept anew each time: only what the result grows by counts.
        size_t had = g.result.size();
        g.result = as_written(std::string_view(e.text.data, std::min(e.text.len, kKeptValueBytes)));
        if (g.result.size() > kKeptValueBytes) g.result.resize(kKeptValueBytes);
        if (g.result.size() > had) kept_ += g.result.size() - had;
        g.depth = e.depth;
        g.origin = e.how;
        g.from = e.how == QUENFOLD_ORIGIN_FILE ? place(e.origin_file, e.origin_line) : Place{};
        break;
      }
      case QUENFOLD_EVENT_DEFINE:
      case QUENFOLD_EVENT_CHANGE: {
        std::vector<Place>& places = outcome_.defined[std::string(e.name.data, e.name.len)];
        Place p = place(e.file, e.line);
        if (places.size() < kKeptPlaces && std::find(places.begin(), places.end(), p) == places.end()) {
          kept_ += e.name.len + p.path.size();
          places.push_back(std::move(p));
        }
        break;
      }
      default:
        break;
    }
  }

  void keep(std::string& to, std::string_view bytes) {
    size_t room = to.size() < kKeptValueBytes ? kKeptValueBytes - to.size() : 0;
    bytes = bytes.substr(0, room);
    to.append(bytes);
    kept_ += bytes.size();
  }

  // A name of the run as the file it stands for.
  Place place(const char* name, uint64_t line) {
    std::string_view n(name != nullptr ? name : "");
    if (n != last_name_) {
      last_name_.assign(n);
      last_path_ = !as_file_ && n == "stdin" ? request_.path : input_path(request_.root, last_name_);
    }
    return Place{last_path_, line};
  }

  const RunRequest& request_;
  bool as_file_;
  RunOutcome& outcome_;
  size_t kept_ = 0;
  std::string last_name_ = "\n";  // no name of an input
  std::string last_path_;
};

// The editor's texts, found by the file they stand for.
struct Overlay {
  std::map<std::pair<dev_t, ino_t>, const std::string*> texts;

  explicit Overlay(const std::vector<OpenText>& open) {
    for (const OpenText& o : open) {
      struct stat st;
      if (!o.path.empty() && stat(o.path.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
        texts[{st.st_dev, st.st_ino}] = &o.text;
      }
    }
  }

  static bool give(void* context, const std::string&, int fd, std::string_view* text) {
    const auto* self = static_cast<const Overlay*>(context);
    struct stat st;
    if (fstat(fd, &st) != 0) return false;
    auto found = self->texts.find({st.st_dev, st.st_ino});
    if (found == self->texts.end()) return false;
    *text = *found->second;
    return true;
  }
};

// Output goes nowhere; the error line is kept.
int write_stream(void* context, int stream, const char* data, size_t size) {
  if (stream == 2) static_cast<std::string*>(context)->append(data, size);
  return 0;
}

bool read_file(const std::string& path, std::string& text) {
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    close(fd);
    return false;
  }
  text.clear();
  char buffer[65536];
  for (;;) {
    ssize_t n = read(fd, buffer, sizeof buffer);
    if (n > 0) {
      text.append(buffer, static_cast<size_t>(n));
    } else if (n == 0 || errno != EINTR) {
      close(fd);
      return n == 0;
    }
  }
}

bool exists(const std::string& path) {
  struct stat st;
  return !path.empty() && stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// name=value of -D, as the program cuts it.
std::pair<std::string, std::string> cut_define(const std::string& define) {
  size_t equals = define.find('=');
  if (equals == std::string::npos) return {define, ""};
  return {define.substr(0, equals), define.substr(equals + 1)};
}

// A file met while diagnostics are made: its text, lines and outline.
struct FileView {
  std::string text;
  LineIndex index;
  Outline outline;
  bool found = false;
};

class Files {
 public:
  explicit Files(const RunRequest& request) : request_(request) {}

  const FileView& get(const std::string& path) {
    auto found = files_.find(path);
    if (found != files_.end()) return *found->second;
    auto view = std::make_unique<FileView>();
    if (path == request_.path) {
      view->text = request_.text;
      view->found = true;
    } else {
      view->found = file_text(request_.open, path, view->text);
    }
    view->index = LineIndex(view->text);
    view->outline = read_outline(view->text);
    return *files_.emplace(path, std::move(view)).first->second;
  }

 private:
  const RunRequest& request_;
  std::map<std::string, std::unique_ptr<FileView>> files_;
};

// The logical line that the program counted as line `line`, or null.
const LogicalLine* line_numbered(const Outline& outline, uint64_t line) {
  auto found = std::lower_bound(outline.lines.begin(), outline.lines.end(), line,
                                [](const LogicalLine& l, uint64_t n) { return l.last_line < n; });
  return found != outline.lines.end() && found->last_line == line ? &*found : nullptr;
}

// Where the program's line `line` of a file is: its logical line, or the
// physical line of that number when no logical line ends there.
Range line_range(const FileView& file, uint64_t line, const LogicalLine** logical) {
  *logical = line_numbered(file.outline, line);
  if (*logical != nullptr) {
    Span s = (*logical)->span;
    return file.index.range(s.begin, s.end);
  }
  size_t physical = line == 0 ? 0 : static_cast<size_t>(line - 1);
  return file.index.range(file.index.line_start(physical), file.index.line_end(physical));
}

// Narrows an error's range to the reference it names, when it names one.
Range narrow(const FileView& file, const LogicalLine* logical, const std::string& message, Range whole) {
  if (logical == nullptr) return whole;
  constexpr std::string_view kNotDefined = " not defined";
  if (message.starts_with("Macro ") && message.ends_with(kNotDefined)) {
    std::string name = message.substr(6, message.size() - 6 - kNotDefined.size());
    size_t index = static_cast<size_t>(logical - file.outline.lines.data());
    for (const NameUse& use : file.outline.uses) {
      if (use.line == index && use.reference && use.name == name) return file.index.range(use.span.begin, use.span.end);
    }
  }
  return whole;
}

void add_run_error(const RunRequest& request, const RunOutcome& run, Files& files, Analysis& out) {
  Diagnostic d;
  d.source = "quenfold";
  d.severity = 1;
  d.message = run.message;
  if (run.stack.empty()) {
    // Start-up or the end of the run: on the document, at the block left
    // open when the message is about one, else at its first line.
    const FileView& doc = files.get(request.path);
    d.range = doc.index.range(0, 0);
    bool loop = run.message == "Missing @END";
    bool block = run.message.starts_with("Missing @ENDIF");
    for (auto b = doc.outline.blocks.rbegin(); (loop || block) && b != doc.outline.blocks.rend(); ++b) {
      if (!b->closed && (b->code == kFor) == loop) {
        Span s = doc.outline.lines[b->open].span;
        d.range = doc.index.range(s.begin, s.end);
        break;
      }
    }
    out.diagnostics[request.path].push_back(std::move(d));
    return;
  }
  const Frame& top = run.stack.back();
  const FileView& file = files.get(top.path);
  const LogicalLine* logical = nullptr;
  Range whole = line_range(file, top.line, &logical);
  d.range = narrow(file, logical, run.message, whole);
  Related where{top.path, d.range, run.message};
  out.diagnostics[top.path].push_back(d);
  // Each @INCLUDE that led there, in the file that holds it.
  for (size_t i = run.stack.size() - 1; i-- > 0;) {
    const Frame& frame = run.stack[i];
    const FileView& including = files.get(frame.path);
    const LogicalLine* include_line = nullptr;
    Diagnostic e;
    e.source = "quenfold";
    e.severity = 1;
    e.range = line_range(including, frame.line, &include_line);
    if (include_line != nullptr) {
      size_t index = static_cast<size_t>(include_line - including.outline.lines.data());
      for (const Include& inc : including.outline.includes) {
        if (inc.line == index) e.range = including.index.range(inc.span.begin, inc.span.end);
      }
    }
    std::string shown = top.path;
    if (!request.root.empty() && shown.starts_with(request.root + "/")) shown = shown.substr(request.root.size() + 1);
    e.message = "in the included file " + shown + ", line " + std::to_string(top.line) + ": " + run.message;
    e.related.push_back(where);
    out.diagnostics[frame.path].push_back(std::move(e));
  }
}

// The files the checker follows includes into: the editor's texts, else
// the disk, found from the root as the run finds them, and never outside it.
class EditorFiles : public check::Files {
 public:
  explicit EditorFiles(const RunRequest& request) : request_(request) {}
  bool read(const std::string& path, std::string& name, std::string& key, std::string& bytes) override {
    std::string full = input_path(request_.root, path);
    struct stat st;
    if (stat(full.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) full += "/script";
    if (!request_.root.empty() && full != request_.root && !full.starts_with(request_.root + "/")) return false;
    if (!file_text(request_.open, full, bytes)) return false;
    name = full;
    key = full;
    return true;
  }

 private:
  const RunRequest& request_;
};

// The checker's options: -D and -i as the run gets them, from the settings
// and the options variable, read by the program's own scanner.
check::Options checker_options(const RunRequest& request) {
  check::Options options;
  std::vector<std::string> words{"quenfold"};
  for (const std::string& define : request.settings.defines) {
    words.emplace_back("-D");
    words.push_back(define);
  }
  if (!request.settings.include_dir.empty()) {
    words.emplace_back("-i");
    words.push_back(request.settings.include_dir);
  }
  std::vector<const char*> argv;
  argv.reserve(words.size());
  for (const std::string& w : words) argv.push_back(w.c_str());
  std::string variable = "quenfold=" + request.settings.options;
  const char* envp[] = {variable.c_str(), nullptr};
  ArgList args;
  if (args.init_args(static_cast<int>(argv.size()), argv.data(), envp) < 0) return options;
  for (int option; (option = args.get_option("D:i:qv")) != 0;) {
    std::string arg = args.option_arg() != nullptr ? args.option_arg() : "";
    if (option == 'D') {
      options.defines.push_back(cut_define(arg));
    } else if (option == 'i') {
      options.include_dir = arg;
    }
  }
  return options;
}

void add_warnings(const RunRequest& request, Files& files, Analysis& out) {
  check::Options options = checker_options(request);
  std::string name = request.path.empty() ? std::string("stdin") : request.path;
  EditorFiles editor_files(request);
  std::vector<check::Script> scripts{check::Script{name, request.text, request.path}};
  for (const check::Warning& w : check::check_scripts(scripts, options, &editor_files)) {
    std::string path = w.file == name ? request.path : input_path(request.root, w.file);
    const FileView& file = files.get(path);
    if (w.line == 0) continue;
    size_t line_start = file.index.line_start(static_cast<size_t>(w.line - 1));
    size_t line_end = file.index.line_end(static_cast<size_t>(w.line - 1));
    size_t begin = std::min(line_start + static_cast<size_t>(w.column - 1), line_end);
    size_t end = begin;
    for (const NameUse& use : file.outline.uses) {
      if (use.reference && use.span.begin == begin) end = use.span.end;
    }
    if (end == begin) {
      while (end < line_end && file.text[end] != ' ' && file.text[end] != '\t') ++end;
      if (end == begin && end < line_end) end += utf8_length(file.text, end);
    }
    Diagnostic d;
    d.range = file.index.range(begin, std::min(end, std::max(line_end, begin)));
    // The run's error says it already, and with authority.
    std::vector<Diagnostic>& there = out.diagnostics[path];
    if (w.name == "undefined-macro" && std::any_of(there.begin(), there.end(), [&](const Diagnostic& e) {
          return e.severity == 1 && e.range.start == d.range.start;
        })) {
      continue;
    }
    d.severity = 2;
    d.code = w.name;
    d.source = "quenfold-check";
    d.message = w.text;
    out.diagnostics[path].push_back(std::move(d));
  }
}

}  // namespace

bool file_text(const std::vector<OpenText>& open, const std::string& path, std::string& text) {
  for (const OpenText& o : open) {
    if (o.path == path) {
      text = o.text;
      return true;
    }
  }
  return read_file(path, text);
}

std::string input_path(const std::string& root, const std::string& name) {
  std::filesystem::path p(name);
  if (p.is_relative() && !root.empty()) p = std::filesystem::path(root) / p;
  return p.lexically_normal().string();
}

RunOutcome run_document(const RunRequest& request) {
  RunOutcome outcome;
  Clock::time_point start = Clock::now();
  std::string errors;
  EngineIo io;
  io.write = &write_stream;
  io.context = &errors;
  io.stdin_data = std::string_view();
  io.allow_network = false;
  io.root = request.root.empty() ? nullptr : request.root.c_str();
  io.max_lines = request.limits.lines;
  io.max_text = request.limits.text;
  io.max_output = request.limits.output;
  io.max_work = request.limits.work;
  io.max_time_ms = request.limits.time_ms;
  io.max_memory = request.limits.memory;
  io.max_inputs = request.limits.inputs;
  Overlay overlay(request.open);
  io.file_text = &Overlay::give;
  io.file_text_context = &overlay;

  // The process's environment, with the options variable of the settings.
  std::vector<std::string> own;
  std::vector<const char*> envp;
  std::string variable = "quenfold=" + request.settings.options;
  for (char** e = environ; e != nullptr && *e != nullptr; ++e) {
    if (!request.settings.options.empty() && std::string_view(*e).starts_with("quenfold=")) continue;
    envp.push_back(*e);
  }
  if (!request.settings.options.empty()) envp.push_back(variable.c_str());
  envp.push_back(nullptr);
  io.envp = envp.data();

  std::vector<std::string> args{"quenfold"};
  for (const std::string& define : request.settings.defines) {
    args.emplace_back("-D");
    args.push_back(define);
  }
  if (!request.settings.include_dir.empty()) {
    args.emplace_back("-i");
    std::string dir = request.settings.include_dir;
    // A directory in the workspace named by its whole path: the same named from the root.
    if (!request.root.empty() && dir.starts_with(request.root + "/")) dir = "./" + dir.substr(request.root.size() + 1);
    args.push_back(dir);
  }
  // A document saved on disk is run as its file, so that it is named as the
  // program names it; one without a file, as standard input.
  bool as_file = exists(request.path) && !request.root.empty();
  std::string operand;
  if (as_file) {
    std::filesystem::path relative = std::filesystem::path(request.path).lexically_relative(request.root);
    operand = relative.empty() || relative.string().starts_with("..") ? request.path : "./" + relative.string();
    args.emplace_back("--");
    args.push_back(operand);
  } else {
    io.stdin_data = std::string_view(request.text);
  }
  std::vector<const char*> argv;
  argv.reserve(args.size());
  for (const std::string& a : args) argv.push_back(a.c_str());

  Observed observed(request, as_file, outcome);
  io.observer = &Observed::take;
  io.observer_context = &observed;
  auto engine = std::make_unique<Engine>(io);
  outcome.ran = true;
  outcome.status = run(*engine, static_cast<int>(argv.size()), argv.data());
  if (outcome.status != 0) {
    outcome.error = errors;
    while (!outcome.error.empty() && outcome.error.back() == '\n') outcome.error.pop_back();
    std::string prefix = die_prefix(*engine);
    if (outcome.error.starts_with(prefix)) {
      outcome.message = outcome.error.substr(prefix.size());
    } else if (outcome.error.starts_with("quenfold: ")) {
      outcome.message = outcome.error.substr(10);
    } else {
      outcome.message = outcome.error;
    }
    for (const Input& input : engine->inputs) {
      std::string path = !as_file && input.name == "stdin" ? request.path : input_path(request.root, input.name);
      outcome.stack.push_back(Frame{path, input.line});
    }
  }
  // The macros left, each by its first entry, as a reference finds it.
  MacroTable& table = engine->macros;
  for (MacroId id = table.head(); id != kNoMacro && outcome.values.size() < kKeptValues; id = table.next(id)) {
    if (!table.user_defined(id)) continue;
    std::string_view value = table.value(id);
    outcome.values.emplace(std::string(table.name(id)), as_written(value.substr(0, kKeptValueBytes)));
  }
  outcome.milliseconds = since(start);
  return outcome;
}

Analysis analyze(const RunRequest& request) {
  Clock::time_point start = Clock::now();
  Analysis out;
  out.diagnostics[request.path];
  Files files(request);
  // A run is always confined: without a directory to confine it to (or with
  // the whole file system as one), none.
  if (request.settings.trusted && !request.root.empty() && request.root != "/") {
    out.run = run_document(request);
    if (out.run.status != 0) add_run_error(request, out.run, files, out);
  }
  add_warnings(request, files, out);
  out.milliseconds = since(start);
  return out;
}

}  // namespace quenfold::lsp
