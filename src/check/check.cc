#include "check/check.h"

#include <algorithm>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <set>

#include "base/chars.h"
#include "base/reference.h"
#include "base/words.h"
#include "check/scan.h"
#include "driver/dispatch.h"
#include "input/line_reader.h"
#include "input/reader.h"
#include "macros/table.h"

namespace quenfold::check {

namespace {

constexpr int kMaxDepth = 1000;          // nested references looked into, as deep as the program expands
constexpr int kQuotesTried = 32;         // quote characters of one text tried for quote-protects
constexpr int kMaxIncludeDepth = 64;     // includes followed inside includes
constexpr size_t kMaxFiles = 1000;       // files read in one run of the checker
constexpr size_t kMaxMacrosFollowed = 1000;  // macros looked through from one value

const char kCommentInText[] = "comment-in-text";
const char kQuoteProtects[] = "quote-protects";
const char kQuotedReference[] = "quoted-reference";
const char kBareParameter[] = "bare-parameter";
const char kSeparatorInValue[] = "separator-in-value";
const char kChoiceNeverEmpty[] = "choice-never-empty";
const char kOctalNumber[] = "octal-number";
const char kUnknownEscape[] = "unknown-escape";
const char kSelfReference[] = "self-reference";
const char kUndefinedMacro[] = "undefined-macro";
const char kLoopShadows[] = "loop-shadows";
const char kByteOrderMark[] = "byte-order-mark";
const char kDefineVsOption[] = "define-vs-option";
const char kUnknownDirectiveSkipped[] = "unknown-directive-skipped";

const char kEscapes[] = "; \\n writes a newline, and a backslash escapes only ! \" # $ % & ' ( ) , @ | ~";

// What the checker needs to know of a directive.
enum class Kind {
  kGetenv, kReadline, kDefine, kDefault, kRedefine, kExtend,  // name [value], the value as written
  kUndef,
  kClear,
  kOpen,    // @IFDEF, @IFNDEF
  kBranch,  // @ELSE, @ELIFDEF, @ELIFNDEF
  kEndif,
  kFor,
  kEnd,
  kInclude,
  kOther,  // @PRINT, @SHOW, @QUOTE, @ERROR, @RETURN: the argument is expanded
  kUnknown,
};

// The directive word, its '@' included, as the program's directive table
// reads it (without regard to case).
Kind directive_kind(std::string_view word) {
  switch (directive_code(word)) {
    case kGetenv: return Kind::kGetenv;
    case kReadline: return Kind::kReadline;
    case kDefine: return Kind::kDefine;
    case kDefault: return Kind::kDefault;
    case kRedefine: return Kind::kRedefine;
    case kExtend: return Kind::kExtend;
    case kUndef: return Kind::kUndef;
    case kClear: return Kind::kClear;
    case kIfdef:
    case kIfndef: return Kind::kOpen;
    case kElse:
    case kElifdef:
    case kElifndef: return Kind::kBranch;
    case kEndif: return Kind::kEndif;
    case kFor: return Kind::kFor;
    case kEnd: return Kind::kEnd;
    case kInclude: return Kind::kInclude;
    case kPrint:
    case kShow:
    case kQuote:
    case kError:
    case kReturn: return Kind::kOther;
    default: return Kind::kUnknown;
  }
}

// The directive of a logical line, when it is one: its word, and its
// argument cut into a first word and a value.
struct Directive {
  Kind kind = Kind::kUnknown;
  SplitWord cut;           // the directive word and its argument
  std::string_view rest;   // the argument, empty when there is none
  std::string_view name;   // the argument's first word
  std::string_view value;  // what follows it
};

std::optional<Directive> directive_of(std::string_view line) {
  size_t at = !line.empty() && line[0] == '!' ? 1 : 0;
  if (at >= line.size() || line[at] != '@') return std::nullopt;
  Directive d;
  d.cut = split_word(line.substr(at));
  d.kind = directive_kind(d.cut.word);
  d.rest = d.cut.has_rest ? d.cut.rest : std::string_view();
  SplitWord named = split_word(d.rest);
  d.name = d.cut.has_rest ? named.word : std::string_view();
  d.value = named.has_rest ? named.rest : std::string_view();
  return d;
}

bool defines_a_name(Kind kind) {
  return kind == Kind::kGetenv || kind == Kind::kReadline || kind == Kind::kDefine || kind == Kind::kDefault;
}

struct File;

// A macro value met in a file of the run (or given with -D).
struct Value {
  Value(std::string value, const File* in, uint64_t at)
      : text(std::move(value)),
        file(in),
        line(at),
        comma(!outside_references(text, ',').empty()),
        colon(!outside_references(text, ':').empty()),
        octal(octal_trap(text)),
        refers(referenced_names(text)) {
    for (const Reference& r : scan(text).refs) {
      std::string_view name = called_name(r);
      if (!name.empty()) outer.emplace_back(name);
    }
  }
  std::string text;
  const File* file;        // null for -D
  uint64_t line;           // 0 for -D
  bool comma;              // holds ',' outside its references
  bool colon;              // holds ':' outside its references
  std::string_view octal;  // its first number that begins with 0 and holds an 8 or 9
  std::vector<std::string> refers;  // the macros its expansion looks up
  std::vector<std::string> outer;   // those whose text it takes in as it stands (not as arguments)
  Value(const Value&) = delete;
  Value& operator=(const Value&) = delete;
};

// A file of the run, as the first reading found it.
struct File {
  std::string name;
  std::string key;
  std::string bytes;
  std::vector<uint64_t> line_starts;  // offset of each line's first byte
  std::vector<std::pair<std::string, std::unique_ptr<Value>>> values;  // in the order of the lines
  std::vector<std::string> defines;        // the names it defines, loop variables included
  std::vector<std::string> include_paths;  // for each @INCLUDE line, the path it opens, or empty
  std::vector<long> includes;              // for each @INCLUDE line, the file it reads, or -1
  bool open_ended = false;  // it reads a file that is not followed, or defines a name built at run time
  bool checked = false;
  int depth = 0;  // includes from the script it was first found from

  // Line and column of a byte.
  std::pair<uint64_t, uint64_t> where(uint64_t offset) const {
    auto after = std::upper_bound(line_starts.begin(), line_starts.end(), offset);
    size_t line = static_cast<size_t>(after - line_starts.begin());
    return {line, offset - line_starts[line - 1] + 1};
  }
};

// What the checks of the files read from one script know: the values of
// all of them.
struct Tree {
  std::map<std::string, std::vector<const Value*>, std::less<>> values;
  bool open_ended = false;  // some name may be defined where the checker cannot look
};

// What has been defined so far, as the lines are read in order, through
// the includes.
struct Defined {
  std::string name;
  bool by_option;  // given with -D
  const File* file;
  uint64_t line;
};
struct Loop {
  std::string name;
  const File* file;
  uint64_t line;
};
// An open conditional block: the macro that is surely defined in the
// branch being read (empty for none), and whether that branch is only taken
// when -D gives a name that no file defines (and may give others).
struct Guard {
  std::string name;
  bool negated;  // @IFNDEF
  std::string defined;
  bool free = false;
};
struct Flow {
  std::vector<Defined> defined;  // in order
  std::vector<Loop> loops;       // open loops
  std::vector<Guard> guards;     // open blocks
  std::vector<Defined>::iterator find(std::string_view name) {
    return std::find_if(defined.begin(), defined.end(), [&](const Defined& d) { return d.name == name; });
  }
};

std::string where_defined(const Value& value, const File& here) {
  if (value.file == nullptr) return "given with -D";
  if (value.file == &here) return "line " + std::to_string(value.line);
  return value.file->name + " line " + std::to_string(value.line);
}

std::string defined_at(const File* file, uint64_t line, const File& here) {
  if (file == &here) return "on line " + std::to_string(line);
  return "in " + file->name + " on line " + std::to_string(line);
}

class FileCheck;

// One run of the checker over a set of scripts and what they include.
class Run {
 public:
  Run(const Options& options, Files* files) : options_(options), files_(files) {}

  std::vector<Warning> check(const std::vector<Script>& scripts);

  // Whether some file read, -D or the program itself defines `name`.
  bool known(std::string_view name) const { return known_.find(name) != known_.end(); }
  // Whether a reference of some file read names `name`.
  bool used(std::string_view name) const { return used_.find(name) != used_.end(); }
  // The defined name nearest to `name`, for a "did you mean"; empty when none is near.
  std::string nearest(std::string_view name);
  File& file(long index) { return *files_read_[static_cast<size_t>(index)]; }
  void check_file(long index, const Tree& tree, Flow& flow, int depth);

 private:
  std::string find_nearest(std::string_view name) const;
  long add(std::string name, const std::string& key, std::string bytes, int depth);
  void read(File& file);
  long open(const std::string& path, int depth);
  std::optional<std::string> include_path(std::string_view argument) const;
  std::vector<long> closure(long root);
  void check_tree(long root);

  const Options& options_;
  Files* files_;
  std::vector<std::unique_ptr<File>> files_read_;
  std::map<std::string, long> by_key_;
  std::map<std::string, long> by_path_;  // paths opened, and the file each gave (-1: none)
  std::vector<long> unread_;
  std::set<std::string, std::less<>> known_;
  std::set<std::string, std::less<>> used_;
  std::map<std::string, std::string, std::less<>> nearest_;  // nearest's answers
  std::deque<std::vector<Warning>> blocks_;  // the warnings of each file, in the order files are checked
};

// The checks of one file.
class FileCheck {
 public:
  FileCheck(Run& run, File& file, const Tree& tree, Flow& flow, std::vector<Warning>& out, int depth)
      : run_(run), file_(file), bytes_(file.bytes), tree_(tree), flow_(flow), out_(out), depth_(depth),
        guard_floor_(flow.guards.size()) {}

  void run() {
    if (bytes_.starts_with("\xEF\xBB\xBF")) {
      add(0, kByteOrderMark,
          "the file begins with a UTF-8 byte-order mark, which is written out as text (and a directive on "
          "the first line is taken for text); save the file without it");
    }
    Reader reader(bytes_);
    LineTrace trace;
    std::string line;
    while (read_line_traced(reader, line, nullptr, trace)) check_line(line, trace);
    // Blocks this file left open end with it (the program stops there).
    flow_.guards.resize(guard_floor_);
    std::stable_sort(out_.begin(), out_.end(), [](const Warning& a, const Warning& b) {
      return a.line != b.line ? a.line < b.line : a.column < b.column;
    });
  }

 private:
  void add(uint64_t offset, const char* name, std::string text) {
    auto [line, column] = file_.where(offset);
    out_.push_back(Warning{file_.name, line, column, name, std::move(text)});
  }

  // A warning at a byte of the current line, unless the lines above it
  // silence it.
  void warn(std::string_view at, const char* name, std::string text) {
    if (std::find(ignored_.begin(), ignored_.end(), name) != ignored_.end()) return;
    size_t i = static_cast<size_t>(at.data() - line_.data());
    add((*source_)[std::min(i, source_->size() - 1)], name, std::move(text));
  }

  uint64_t line_of(std::string_view at) const {
    return file_.where((*source_)[static_cast<size_t>(at.data() - line_.data())]).first;
  }

  // The values the tree gives `name`.
  const std::vector<const Value*>* values_of(std::string_view name) const {
    auto found = tree_.values.find(name);
    return found == tree_.values.end() ? nullptr : &found->second;
  }

  // A value of `name`, or of a macro whose text a value of `name` takes in,
  // and so on, that holds `c` (',' or ':') outside its references; `owner`
  // gets the macro whose value it is.
  const Value* value_holding(std::string_view name, char c, std::string& owner) {
    if (name.empty()) return nullptr;
    auto memo = holding_.find(std::make_pair(std::string(name), c));
    if (memo != holding_.end()) {
      owner = memo->second.second;
      return memo->second.first;
    }
    const Value* found = find_holding(name, c, owner);
    holding_[std::make_pair(std::string(name), c)] = {found, owner};
    return found;
  }
  const Value* find_holding(std::string_view name, char c, std::string& owner) const {
    std::vector<std::string> queue = {std::string(name)};
    std::set<std::string, std::less<>> seen = {std::string(name)};
    for (size_t next = 0; next < queue.size() && next < kMaxMacrosFollowed; ++next) {
      const std::vector<const Value*>* values = values_of(queue[next]);
      if (values == nullptr) continue;
      for (const Value* value : *values) {
        if (c == ',' ? value->comma : value->colon) {
          owner = queue[next];
          return value;
        }
        for (const std::string& inner : value->outer) {
          if (seen.insert(inner).second) queue.push_back(inner);
        }
      }
    }
    return nullptr;
  }

  // Names from "# quenfold-check: ignore NAME..." lines right above the line.
  void read_ignores(const LineTrace& trace) {
    ignored_.clear();
    uint64_t want = file_.where(trace.source[0]).first - 1;
    for (auto c = trace.comments.rbegin(); c != trace.comments.rend() && want != 0; ++c) {
      if (c->at != 0) continue;  // after text of the line itself
      auto [line, column] = file_.where(c->begin);
      if (line != want) break;
      std::string_view text = bytes_.substr(c->begin + 1, c->end - c->begin - 1);
      text = skip_space(text);
      if (text.starts_with("quenfold-check:")) {
        text = skip_space(text.substr(15));
        if (text.starts_with("ignore")) {
          text = text.substr(6);
          size_t i = 0;
          while (i < text.size()) {
            while (i < text.size() && (is_space(static_cast<unsigned char>(text[i])) || text[i] == ',')) ++i;
            size_t from = i;
            while (i < text.size() && !is_space(static_cast<unsigned char>(text[i])) && text[i] != ',') ++i;
            if (i > from) ignored_.emplace_back(text.substr(from, i - from));
          }
        }
      }
      --want;
    }
  }

  void check_line(const std::string& line, const LineTrace& trace) {
    if (line.empty()) return;  // a NUL byte first: the program ignores the line
    line_ = line;
    source_ = &trace.source;
    read_ignores(trace);
    check_comments(trace);
    check_backslashes();
    std::optional<Directive> d = directive_of(line_);
    if (d) {
      check_directive(*d);
      return;
    }
    size_t at = line[0] == '!' ? 1 : 0;
    if (at == 1 && line.size() > 1 && line[1] == '!') at = 2;
    check_text(line_.substr(at), false);
  }

  // comment-in-text: a '#' after text that touches it, or that stands inside quotes.
  void check_comments(const LineTrace& trace) {
    for (const LineTrace::Comment& c : trace.comments) {
      if (c.at == 0) continue;
      uint64_t line_start = file_.line_starts[file_.where(c.begin).first - 1];
      bool first_on_line = true;
      for (uint64_t i = line_start; i < c.begin && first_on_line; ++i) {
        first_on_line = is_space(static_cast<unsigned char>(bytes_[i]));
      }
      if (first_on_line) continue;
      std::string_view dropped = bytes_.substr(c.begin, c.end - c.begin);
      while (!dropped.empty() && is_space(static_cast<unsigned char>(dropped.back()))) dropped.remove_suffix(1);
      bool touches = !is_space(static_cast<unsigned char>(bytes_[c.begin - 1])) ||
                     (dropped.size() > 1 && !is_space(static_cast<unsigned char>(dropped[1])));
      if (!touches) {
        // Blanks on both sides: a comment, unless a quote open before it
        // closes in what it drops.
        std::string_view before = line_.substr(0, std::min(c.at, line_.size()));
        char quote = 0;
        for (size_t i = 0; i < before.size(); ++i) {
          if (quote != 0) {
            if (before[i] == quote) quote = 0;
          } else if (before[i] == '\'' || before[i] == '"') {
            quote = before[i];
          } else if (before[i] == '$') {
            i = read_reference(before, i).end - 1;
          }
        }
        if (quote == 0 || dropped.find(quote) == kNone) continue;
      }
      if (std::find(ignored_.begin(), ignored_.end(), kCommentInText) != ignored_.end()) continue;
      add(c.begin, kCommentInText,
          "'#' begins a comment, so \"" + shown(dropped) + "\" is dropped; write \\# for the character itself");
    }
  }

  // Where the quote characters of the line stand, plain or escaped: for
  // each kind, their places in order.
  struct LineQuotes {
    std::vector<size_t> at[2];  // '"', '\''
  };
  LineQuotes quotes_of_line() const {
    LineQuotes q;
    for (size_t j = 0; j < line_.size(); ++j) {
      unsigned char c = static_cast<unsigned char>(line_[j]);
      size_t from = j;
      if (c == kMarker && j + 1 < line_.size()) c = static_cast<unsigned char>(line_[++j]) & 0x7F;
      if (c == '"') q.at[0].push_back(from);
      if (c == '\'') q.at[1].push_back(from);
    }
    return q;
  }

  // Whether the byte at `i` of the line stands between two quote characters
  // of a kind, plain or escaped: in a string of the text being made, whose
  // own escape a backslash there most likely is.
  static bool in_string(const LineQuotes& quotes, size_t i) {
    for (const std::vector<size_t>& at : quotes.at) {
      size_t before = static_cast<size_t>(std::lower_bound(at.begin(), at.end(), i) - at.begin());
      if (before % 2 == 1 && before < at.size()) return true;
    }
    return false;
  }

  // Whether the byte at `i` of the line stands inside one of `refs`, in order.
  static bool in_reference(const std::vector<Reference>& refs, size_t i) {
    auto after = std::upper_bound(refs.begin(), refs.end(), i, [](size_t at, const Reference& r) { return at < r.at; });
    return after != refs.begin() && i < std::prev(after)->end;
  }

  // unknown-escape: a backslash before a character that it does not escape
  // (it is then written as it stands) where it most likely was meant as an
  // escape of other languages (\t, \r, \\, and \: in a reference); and one
  // that blanks keep from continuing its line. Between quotes it is most
  // likely an escape of the text being made, a string of a program.
  void check_backslashes() {
    if (line_.find('\\') == kNone) return;
    LineQuotes quotes = quotes_of_line();
    std::optional<std::vector<Reference>> refs;  // read when needed
    for (size_t i = 0; i < line_.size(); ++i) {
      unsigned char c = static_cast<unsigned char>(line_[i]);
      if (c == kMarker) {
        ++i;  // an escaped character
        continue;
      }
      if (c != '\\') continue;
      if (i + 1 == line_.size()) {
        check_line_end(i);
        return;
      }
      // The byte after a backslash that escapes nothing is taken as it
      // stands, a second backslash too.
      char next = line_[++i];
      std::string_view at = line_.substr(i - 1);
      if (in_string(quotes, i - 1)) continue;
      if (next == ':' && !refs) refs = scan(line_).refs;
      if (next == '\\') {
        warn(at, kUnknownEscape, std::string("\\\\ is no escape: both backslashes are written") + kEscapes);
      } else if (next == ':' && in_reference(*refs, i - 1)) {
        warn(at, kUnknownEscape,
             "\\: is no escape: a colon cannot be escaped, so the backslash is written and the colon still "
             "separates");
      } else if (next == 't' || next == 'r') {
        warn(at, kUnknownEscape,
             std::string("\\") + next + " is no escape: the backslash and the " + next + " are written" + kEscapes);
      }
    }
  }

  // A backslash that ends a logical line: in the file, blanks may stand
  // between it and the line's end, which then does not continue the line.
  void check_line_end(size_t i) {
    uint64_t at = (*source_)[i] + 1;
    bool blank = false;
    bool carriage_return = false;
    for (; at < bytes_.size() && bytes_[at] != '\n'; ++at) {
      unsigned char c = static_cast<unsigned char>(bytes_[at]);
      if (!is_space(c)) return;
      if (c == '\r') {
        carriage_return = true;
      } else {
        blank = true;
      }
    }
    if (at == bytes_.size()) return;
    if (blank) {
      warn(line_.substr(i), kUnknownEscape,
           "the blanks after this backslash keep it from continuing the line: it is written, and the next "
           "line stands on its own; remove them");
    } else if (carriage_return) {
      warn(line_.substr(i), kUnknownEscape,
           "the carriage return of this CR LF line end keeps the backslash from continuing the line: it is "
           "written, and the next line stands on its own; save the file with LF line ends");
    }
  }

  void check_directive(const Directive& d) {
    std::string_view name = d.name;
    std::string_view value = d.value;
    switch (d.kind) {
      case Kind::kDefine:
      case Kind::kGetenv:
      case Kind::kReadline:
      case Kind::kDefault:
      case Kind::kRedefine:
        if (d.kind == Kind::kDefine) {
          auto found = flow_.find(name);
          if (found != flow_.defined.end() && found->by_option) {
            warn(name, kDefineVsOption,
                 std::string(name) + " is also given with -D, and @DEFINE of a defined name ends the run; "
                 "write @DEFAULT to let -D set it");
          }
        }
        // @REDEFINE changes a name that is defined already.
        if (d.kind != Kind::kRedefine && d.cut.has_rest) {
          flow_.defined.push_back(Defined{std::string(name), false, &file_, line_of(name)});
        }
        check_self(d.kind, name, value);
        // A value no reference uses is never expanded.
        unused_value_ = !run_.used(name);
        check_text(value, true);
        unused_value_ = false;
        break;
      case Kind::kExtend:
        // The argument is expanded when @EXTEND runs.
        check_self(d.kind, name, value);
        check_text(value, true);
        break;
      case Kind::kUndef: {
        auto found = flow_.find(name);
        if (found != flow_.defined.end()) flow_.defined.erase(found);
        check_text(d.rest, false);
        break;
      }
      case Kind::kClear: {
        if (d.rest.empty()) {
          flow_.defined.clear();
        } else {
          auto found = flow_.find(name);
          while (found != flow_.defined.end() && found + 1 != flow_.defined.end() && found[1].name == name) ++found;
          if (found != flow_.defined.end()) flow_.defined.erase(found + 1, flow_.defined.end());
        }
        check_text(d.rest, false);
        break;
      }
      case Kind::kOpen: {
        ++open_blocks_;
        bool negated = directive_code(d.cut.word) == kIfndef;
        std::string tested = literal(name);
        flow_.guards.push_back(Guard{tested, negated, negated ? std::string() : tested, !negated && given_only(tested)});
        check_text(d.rest, false);
        break;
      }
      case Kind::kBranch:
        if (flow_.guards.size() > guard_floor_) {
          Guard& guard = flow_.guards.back();
          int code = directive_code(d.cut.word);
          if (code == kElse) {
            guard.defined = guard.negated ? guard.name : std::string();
            guard.free = guard.negated && given_only(guard.name);
          } else {
            guard.defined = code == kElifdef ? literal(name) : std::string();
            guard.free = code == kElifdef && given_only(guard.defined);
          }
        }
        check_text(d.rest, false);
        break;
      case Kind::kEndif:
        if (open_blocks_ > 0) --open_blocks_;
        if (flow_.guards.size() > guard_floor_) flow_.guards.pop_back();
        break;
      case Kind::kFor:
        check_loop(name);
        check_text(d.rest, false);
        break;
      case Kind::kEnd:
        if (!flow_.loops.empty()) flow_.loops.pop_back();
        check_text(d.rest, false);
        break;
      case Kind::kInclude: {
        check_text(d.rest, false);
        size_t n = includes_met_++;
        long target = n < file_.includes.size() ? file_.includes[n] : -1;
        if (target >= 0 && !run_.file(target).checked && depth_ < kMaxIncludeDepth) {
          run_.check_file(target, tree_, flow_, depth_ + 1);
        }
        break;
      }
      case Kind::kOther:
        check_text(d.rest, false);
        break;
      case Kind::kUnknown:
        if (open_blocks_ > 0 && d.cut.has_rest) {
          warn(d.cut.word, kUnknownDirectiveSkipped,
               shown(d.cut.word) + " is no directive: it is ignored while this block is skipped, and ends the run "
               "when the block is taken; write \\@ for text that begins with @");
        }
        break;
    }
  }

  // Whether only -D can define `name`: no file does.
  bool given_only(const std::string& name) const { return !name.empty() && !run_.known(name); }

  // A name as the line gives it, or empty when a reference builds it.
  static std::string literal(std::string_view name) {
    return name.find('$') == kNone ? std::string(name) : std::string();
  }

  // loop-shadows: a loop variable named like a macro defined before it, or
  // like the variable of a loop it stands in.
  void check_loop(std::string_view name) {
    if (name.empty() || name.find('$') != kNone) {
      flow_.loops.push_back(Loop{std::string(name), &file_, 0});
      return;
    }
    uint64_t line = line_of(name);
    for (const Loop& outer : flow_.loops) {
      if (outer.name == name) {
        std::string where = "line " + std::to_string(outer.line);
        if (outer.file != &file_) where += " of " + outer.file->name;
        warn(name, kLoopShadows,
             "loop variable " + shown(name) + " is also the variable of the loop on " + where +
                 ", whose values this loop takes over; choose another name");
        flow_.loops.push_back(Loop{std::string(name), &file_, line});
        return;
      }
    }
    auto found = flow_.find(name);
    if (found != flow_.defined.end()) {
      std::string origin = found->by_option ? std::string("given with -D") : "defined " + defined_at(found->file, found->line, file_);
      warn(name, kLoopShadows,
           "loop variable " + shown(name) + " is also a macro " + origin +
               ": the loop runs once more, first with that value, and leaves " + shown(name) +
               " undefined; choose another name");
      flow_.defined.erase(found);  // the loop's last @END removes the earlier entry too
    }
    flow_.loops.push_back(Loop{std::string(name), &file_, line});
  }

  // Where, in `text`, a reference looks up `name` (at any depth, outside
  // quotes), or kNone.
  static size_t reference_to(std::string_view text, std::string_view name) {
    // The first met reads first: the one that begins first.
    size_t first = kNone;
    std::vector<std::pair<std::string_view, int>> pending = {{text, 0}};
    while (!pending.empty()) {
      auto [level, depth] = pending.back();
      pending.pop_back();
      if (depth > kMaxDepth) continue;
      for (const Reference& r : scan(level).refs) {
        size_t at = static_cast<size_t>(level.data() - text.data()) + r.at;
        if (called_name(r) == name) first = std::min(first, at);
        if (r.parens && at < first) pending.emplace_back(r.text, depth + 1);
      }
    }
    return first;
  }

  // self-reference: a value that looks up its own macro, at once or through
  // other macros: expanding it never ends.
  void check_self(Kind kind, std::string_view name, std::string_view value) {
    if (name.empty() || value.empty() || name.find('$') != kNone) return;
    std::string ending = ": " + shown(name) + " never stops expanding, and using it ends the run with "
                         "\"Macro expansion nested too deeply\"";
    size_t at = reference_to(value, name);
    if (at != kNone) {
      if (kind == Kind::kExtend) {
        warn(value.substr(at), kSelfReference,
             "the text that @EXTEND adds to " + shown(name) + " refers to " + shown(name) +
                 " itself, and it is expanded each time " + shown(name) + " is used" + ending);
      } else {
        warn(value.substr(at), kSelfReference,
             "the value of " + shown(name) + " refers to " + shown(name) +
                 " itself, and a value is expanded each time it is used" + ending +
                 "; @EXTEND adds to a value as it is now");
      }
      return;
    }
    std::string what = kind == Kind::kExtend ? "the text that @EXTEND adds to " + shown(name)
                                             : "the value of " + shown(name);
    // Through macros that have one value only: the way back to `name`.
    std::vector<std::pair<std::string, size_t>> queue;  // a macro, and the entry it was reached from
    std::set<std::string, std::less<>> seen;
    for (const std::string& inner : referenced_names(value)) {
      if (seen.insert(inner).second) queue.emplace_back(inner, kNone);
    }
    for (size_t next = 0; next < queue.size() && next < kMaxMacrosFollowed; ++next) {
      const std::vector<const Value*>* values = values_of(queue[next].first);
      if (values == nullptr || values->size() != 1) continue;
      for (const std::string& inner : values->front()->refers) {
        if (inner == name) {
          std::vector<std::string> path;
          for (size_t i = next; i != kNone; i = queue[i].second) path.push_back(queue[i].first);
          std::reverse(path.begin(), path.end());
          std::string text = what + " leads back to " + shown(name) + " through ";
          for (const std::string& step : path) {
            if (&step != &path.front()) text += ", ";
            text += shown(step);
          }
          text += ending;
          warn(value.substr(reference_to(value, path.front())), kSelfReference, std::move(text));
          return;
        }
        if (seen.insert(inner).second) queue.emplace_back(inner, next);
      }
    }
  }

  // A text that is expanded: a line of text or a directive's argument
  // (`in_value` false: no parameters), or a macro's value (`in_value` true).
  void check_text(std::string_view text, bool in_value) {
    // Level by level, without recursion: references nest as deep as the
    // line is long. Deeper than the program expands, a run fails anyway.
    std::vector<std::pair<std::string_view, int>> pending = {{text, 0}};
    while (!pending.empty()) {
      auto [level, depth] = pending.back();
      pending.pop_back();
      if (level.empty() || depth > kMaxDepth) continue;
      for (std::string_view inner : check_level(level, in_value)) pending.emplace_back(inner, depth + 1);
    }
  }

  // The checks of one level of a text; returns the texts of its references.
  std::vector<std::string_view> check_level(std::string_view text, bool in_value) {
    std::vector<std::string_view> inner;
    Scan s = scan(text);
    check_quotes(text, s);
    check_quoted(text, s, in_value);
    for (const Reference& r : s.refs) {
      std::string_view ref = r.text;
      ReferenceKind kind = reference_kind(ref);
      if (kind == ReferenceKind::kEmpty) continue;
      if (kind == ReferenceKind::kParameter) {
        if (!in_value && ref.find(':') == kNone && ref.find('$') == kNone) {
          warn(text.substr(r.at), kBareParameter,
               reference_shown(text, r) + " is parameter " + shown(ref) +
                   ", always empty outside a macro's value; write \\$ for a dollar sign");
        }
      } else if (kind == ReferenceKind::kSpecial) {
        bool form = r.parens && ref.size() >= 2 && ref[1] == ':';
        if (form && (ref[0] == '=' || ref[0] == '%')) check_number_form(ref.substr(2));
        if (form && ref[0] == '?') check_choice(ref.substr(2));
      } else if (r.parens) {
        check_call(ref);  // by name, or built by references
      }
      check_defined(text, r);
      if (r.parens) inner.push_back(ref);
    }
    return inner;
  }

  // undefined-macro: a reference to a macro that no file read, no -D and
  // not the program defines, where every file it may come from was read.
  void check_defined(std::string_view text, const Reference& r) {
    std::string_view name;
    if (!quenfold::called_name(r.text, &name) || unused_value_ || tree_.open_ended || run_.known(name)) return;
    for (const Guard& guard : flow_.guards) {
      if (guard.defined == name || guard.free) return;  // in @IFDEF name, or in a block for -D only
    }
    std::string hint = run_.nearest(name);
    if (!hint.empty()) {
      hint = "; did you mean " + shown(hint) + "?";
    } else if (!r.parens) {
      hint = "; write \\$ for a dollar sign";
    }
    // A name of other bytes than letters, digits and '_' between quotes ("$:"
    // calls the empty name).
    std::string named = shown(name);
    if (name.empty() || !std::all_of(name.begin(), name.end(), [](char c) { return is_word_byte(static_cast<unsigned char>(c)); })) {
      named = "'" + named + "'";
    }
    warn(text.substr(r.at), kUndefinedMacro,
         "no file defines " + named + " and no -D gives it, so " + reference_shown(text, r) +
             " ends the run with \"Macro " + shown(name) + " not defined\"" + hint);
  }

  // quote-protects: a quote character between two letters that opens a
  // quote and so hides a reference that would be expanded without it.
  void check_quotes(std::string_view text, const Scan& s) {
    int tried = 0;
    for (size_t q : s.opening) {
      if (q == 0 || !is_letter_at(text, q - 1) || !is_letter_at(text, q + 1)) continue;
      // Each try reads the text again: a line of prose is not read for ever.
      if (text.find('$', q) == kNone || ++tried > kQuotesTried) return;
      Scan without = scan(text, q);
      for (const Reference& r : without.refs) {
        bool hidden = std::none_of(s.refs.begin(), s.refs.end(), [&](const Reference& o) { return o.at == r.at; });
        if (!hidden) continue;
        size_t from = q;
        while (from > 0 && is_letter_at(text, from - 1)) --from;
        size_t to = q + 1;
        while (to < text.size() && is_letter_at(text, to)) ++to;
        std::string word = shown(text.substr(from, to - from));
        bool apostrophe = text[q] == '\'';
        warn(text.substr(q), kQuoteProtects,
             std::string(apostrophe ? "the apostrophe in \"" : "the double quote in '") + word +
                 (apostrophe ? "\"" : "'") + " opens a quote, so " + reference_shown(text, r) +
                 " after it is not expanded; write " + (apostrophe ? "\\' for a plain apostrophe" : "\\\" for a plain double quote"));
        return;
      }
    }
  }

  // quoted-reference: a quote, at a word's edge, that keeps a reference
  // literal which names a defined macro, a special form, or (in a value) a
  // parameter. (A quote inside a word is quote-protects'.)
  void check_quoted(std::string_view text, const Scan& s, bool in_value) {
    size_t done = kNone;  // one warning a quote
    for (const QuotedReference& q : s.quoted) {
      if (q.quote == done) continue;
      if (q.quote != 0 && is_letter_at(text, q.quote - 1) && is_letter_at(text, q.quote + 1)) continue;
      const Reference& r = q.ref;
      std::string_view name = called_name(r);
      unsigned char first = r.text.empty() ? 0 : static_cast<unsigned char>(r.text[0]);
      bool special = r.parens && r.text.size() >= 2 && r.text[1] == ':' &&
                     (first == '=' || first == '%' || first == '?' || first == '@');
      bool parameter = in_value && r.parens && is_digit(first);
      if (!special && !parameter && (name.empty() || !run_.known(name))) continue;
      done = q.quote;
      bool apostrophe = text[q.quote] == '\'';
      std::string ref = reference_shown(text, r);
      std::string message = apostrophe ? "the apostrophe before " : "the double quote before ";
      message += ref;
      message += " opens a quote, so ";
      message += ref;
      message += " is written as it stands, not expanded; write ";
      message += apostrophe ? "\\' for a plain apostrophe" : "\\\" for a plain double quote";
      warn(text.substr(q.quote), kQuotedReference, std::move(message));
    }
  }

  // octal-number, in the body of $(=:...) or $(%:...): a number written
  // there, or the value of a macro referenced there.
  void check_number_form(std::string_view body) {
    std::string_view number = octal_trap(body);
    if (!number.empty()) {
      warn(number, kOctalNumber,
           std::string(number) + " begins with 0, so it is read as an octal number, which stops before the " +
               std::string(number.substr(number.find_first_of("89"), 1)) + "; drop the leading 0");
    }
    for (const Reference& r : scan(body).refs) {
      if (!r.parens && r.text.empty()) continue;
      const std::vector<const Value*>* values = values_of(r.text);
      if (values == nullptr) continue;
      // Glued to digits before it, as in 1$(month), the value's first
      // number does not begin the number read.
      bool glued = r.at != 0 && is_word_byte(static_cast<unsigned char>(body[r.at - 1]));
      for (const Value* value : *values) {
        std::string_view trap = value->octal;
        if (trap.empty() || (glued && trap.data() == value->text.data())) continue;
        warn(body.substr(r.at), kOctalNumber,
             "the value of " + shown(r.text) + " (" + where_defined(*value, file_) + ") holds " + std::string(trap) +
                 ", which is read here as an octal number that stops before the " +
                 std::string(trap.substr(trap.find_first_of("89"), 1)) + "; drop the leading 0");
        break;
      }
    }
  }

  // "the value of NAME (WHERE) holds 'C'", or, when the value is that of
  // another macro that NAME's value takes in, "the value of NAME leads to
  // OWNER, whose value (WHERE) holds 'C'".
  std::string holding_shown(std::string_view name, const Value& value, const std::string& owner, char c) const {
    std::string text = "the value of " + shown(name);
    if (owner != name) text += " leads to " + shown(owner) + ", whose value";
    return text + " (" + where_defined(value, file_) + ") holds '" + c + "'";
  }

  // separator-in-value, in $(?:test:then:else): a value holding ':' in the
  // test or the first branch moves the cuts; choice-never-empty: a test
  // that is a number, never empty.
  void check_choice(std::string_view body) {
    std::vector<size_t> colons = outside_references(body, ':');
    size_t last_branch = colons.size() >= 2 ? colons[1] : kNone;
    for (const Reference& r : scan(body).refs) {
      if (r.at > last_branch) break;
      std::string_view name = called_name(r);
      std::string owner;
      const Value* value = value_holding(name, ':', owner);
      if (value == nullptr) continue;
      warn(body.substr(r.at), kSeparatorInValue,
           holding_shown(name, *value, owner, ':') +
               ", which cuts this $(?:...) in the wrong place; only its last branch may hold ':'");
    }
    if (colons.empty()) return;
    std::string_view test = body.substr(0, colons[0]);
    Scan t = scan(test);
    for (const Reference& r : t.refs) {
      if (!r.parens || r.text.size() < 2 || r.text[1] != ':' || (r.text[0] != '=' && r.text[0] != '@')) continue;
      std::string form = reference_shown(test, r);
      if (r.text[0] == '=') {
        std::string message = "the test " + form;
        message += " gives a number, never an empty text (0 is not empty), so this $(?:...) always takes its "
                   "first branch; $(%:-N) is empty when N is 0 or less: test $(%:-";
        message += form;
        message += ")";
        warn(test.substr(r.at), kChoiceNeverEmpty, std::move(message));
      } else {
        warn(test.substr(r.at), kChoiceNeverEmpty,
             "the test " + form + " gives a length, never an empty text (0 is not empty), so this $(?:...) "
             "always takes its first branch; test the text itself, which is empty when its length is 0");
      }
      return;
    }
  }

  // separator-in-value, in a macro call: a value holding ',' passed as an
  // argument becomes several arguments.
  void check_call(std::string_view ref) {
    std::vector<size_t> colons = outside_references(ref, ':');
    if (colons.empty()) return;
    std::string_view arguments = ref.substr(colons[0] + 1);
    for (const Reference& r : scan(arguments).refs) {
      std::string_view name = called_name(r);
      std::string owner;
      const Value* value = value_holding(name, ',', owner);
      if (value == nullptr) continue;
      std::string message = holding_shown(name, *value, owner, ',');
      message += ", which splits this call's arguments; write \\, in the value";
      if (owner != name) message += " of " + shown(owner);
      warn(arguments.substr(r.at), kSeparatorInValue, std::move(message));
    }
  }

  Run& run_;
  File& file_;
  std::string_view bytes_;
  const Tree& tree_;
  Flow& flow_;
  std::vector<Warning>& out_;
  int depth_;                 // includes above this file
  size_t guard_floor_;        // the blocks open when the file began
  size_t includes_met_ = 0;   // @INCLUDE lines read so far
  int open_blocks_ = 0;       // blocks opened in this file and open
  bool unused_value_ = false;  // checking a value that no reference uses
  std::map<std::pair<std::string, char>, std::pair<const Value*, std::string>> holding_;  // value_holding's answers

  // The line being checked.
  std::string_view line_;
  const std::vector<uint64_t>* source_ = nullptr;
  std::vector<std::string> ignored_;
};

std::string Run::nearest(std::string_view name) {
  auto memo = nearest_.find(name);
  if (memo != nearest_.end()) return memo->second;
  std::string found = find_nearest(name);
  nearest_.emplace(std::string(name), found);
  return found;
}

std::string Run::find_nearest(std::string_view name) const {
  // Near enough: a third of the name's bytes changed at most, and never
  // the whole name.
  auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
  // A name that differs only in case comes first.
  for (const std::string& candidate : known_) {
    if (candidate.size() == name.size() && std::equal(name.begin(), name.end(), candidate.begin(),
                                                      [&](char a, char b) { return lower(a) == lower(b); })) {
      return candidate;
    }
  }
  size_t limit = name.size() < 2 ? 0 : std::min(std::max<size_t>(1, name.size() / 3), name.size() - 1);
  if (limit == 0) return {};
  std::string best;
  size_t best_distance = limit + 1;
  for (const std::string& candidate : known_) {
    size_t distance = edit_distance(name, candidate, limit);
    if (distance < best_distance) {
      best = candidate;
      best_distance = distance;
    }
  }
  return best;
}

long Run::add(std::string name, const std::string& key, std::string bytes, int depth) {
  if (!key.empty()) {
    auto found = by_key_.find(key);
    if (found != by_key_.end()) return found->second;
  }
  auto file = std::make_unique<File>();
  file->name = std::move(name);
  file->key = key;
  file->bytes = std::move(bytes);
  file->depth = depth;
  long index = static_cast<long>(files_read_.size());
  if (!key.empty()) by_key_[key] = index;
  files_read_.push_back(std::move(file));
  unread_.push_back(index);
  return index;
}

// The path that an @INCLUDE line opens, when it can be known without
// running the script: the argument holds no reference but to
// __INCLUDE__ (which only -i sets), and names a file, not standard input
// or a host:port source.
std::optional<std::string> Run::include_path(std::string_view argument) const {
  std::string expanded;
  size_t from = 0;
  for (const Reference& r : scan(argument).refs) {
    if (!r.parens || r.text != "__INCLUDE__") return std::nullopt;
    expanded.append(argument.substr(from, r.at - from));
    expanded += options_.include_dir;
    from = r.end;
  }
  expanded.append(argument.substr(from));
  std::string_view word = split_word(expanded).word;
  if (word.empty() || word.find(':') != kNone) return std::nullopt;
  if (word[0] == '.' || word[0] == '/') return std::string(word);
  return options_.include_dir + "/" + std::string(word);
}

long Run::open(const std::string& path, int depth) {
  auto known = by_path_.find(path);
  if (known != by_path_.end()) return known->second;
  long index = -1;
  std::string name;
  std::string key;
  std::string bytes;
  if (files_ != nullptr && depth <= kMaxIncludeDepth && files_read_.size() < kMaxFiles &&
      files_->read(path, name, key, bytes)) {
    index = add(std::move(name), key, std::move(bytes), depth);
  }
  by_path_[path] = index;
  return index;
}

// The first reading of a file: the values it gives, the names it defines
// and the files it includes.
void Run::read(File& file) {
  file.line_starts.push_back(0);
  for (size_t i = 0; i < file.bytes.size(); ++i) {
    if (file.bytes[i] == '\n') file.line_starts.push_back(i + 1);
  }
  Reader reader{std::string_view(file.bytes)};
  LineTrace trace;
  std::string line;
  while (read_line_traced(reader, line, nullptr, trace)) {
    for (std::string& name : referenced_names(line)) used_.insert(std::move(name));
    std::optional<Directive> d = directive_of(line);
    if (!d) continue;
    uint64_t at = file.where(trace.source[0]).first;
    if (d->kind <= Kind::kExtend && d->cut.has_rest) {
      file.values.emplace_back(std::string(d->name), std::make_unique<Value>(std::string(d->value), &file, at));
      if (defines_a_name(d->kind)) file.defines.emplace_back(d->name);
    } else if (d->kind == Kind::kFor && d->cut.has_rest) {
      if (d->name.find('$') != kNone) {
        file.open_ended = true;  // a variable named at run time
      } else {
        file.defines.emplace_back(d->name);
        // Values written out: each is a value of the variable.
        if (d->value.find('$') == kNone) {
          for (SplitWord word = split_word(d->value); !word.word.empty(); word = split_word(word.rest)) {
            file.values.emplace_back(std::string(d->name), std::make_unique<Value>(std::string(word.word), &file, at));
            if (!word.has_rest) break;
          }
        }
      }
    } else if (d->kind == Kind::kInclude) {
      std::optional<std::string> path = d->cut.has_rest ? include_path(d->rest) : std::nullopt;
      file.include_paths.push_back(path.value_or(std::string()));
    }
  }
}

std::vector<long> Run::closure(long root) {
  std::vector<long> found = {root};
  std::set<long> seen = {root};
  for (size_t next = 0; next < found.size(); ++next) {
    for (long inner : file(found[next]).includes) {
      if (inner >= 0 && seen.insert(inner).second) found.push_back(inner);
    }
  }
  return found;
}

void Run::check_file(long index, const Tree& tree, Flow& flow, int depth) {
  File& f = file(index);
  f.checked = true;
  blocks_.emplace_back();
  FileCheck(*this, f, tree, flow, blocks_.back(), depth).run();
}

void Run::check_tree(long root) {
  Tree tree;
  std::vector<std::unique_ptr<Value>> given;
  for (const auto& [name, value] : options_.defines) {
    given.push_back(std::make_unique<Value>(value, nullptr, 0));
    tree.values[name].push_back(given.back().get());
  }
  for (long index : closure(root)) {
    const File& f = file(index);
    tree.open_ended = tree.open_ended || f.open_ended;
    for (const auto& [name, value] : f.values) tree.values[name].push_back(value.get());
  }
  Flow flow;
  for (const auto& [name, value] : options_.defines) flow.defined.push_back(Defined{name, true, nullptr, 0});
  check_file(root, tree, flow, 0);
}

std::vector<Warning> Run::check(const std::vector<Script>& scripts) {
  // Every file, read once: the scripts, then what they include.
  std::vector<long> roots;
  for (const Script& script : scripts) {
    long index = add(script.name, script.key, script.bytes, 0);
    if (std::find(roots.begin(), roots.end(), index) == roots.end()) roots.push_back(index);
  }
  // Reading a file may add the files it includes to those unread.
  size_t next = 0;
  while (next < unread_.size()) {
    File& f = file(unread_[next++]);
    read(f);
    for (const std::string& path : f.include_paths) {
      long index = path.empty() ? -1 : open(path, f.depth + 1);
      if (index < 0) f.open_ended = true;
      f.includes.push_back(index);
    }
  }
  MacroTable table;
  for (MacroId row = 0; row < kPredefinedCount; ++row) known_.emplace(table.name(row));
  for (const auto& [name, value] : options_.defines) known_.insert(name);
  for (const std::unique_ptr<File>& f : files_read_) known_.insert(f->defines.begin(), f->defines.end());

  // A script that another one includes is checked where it is included,
  // with what that one defined before; the others first, in order.
  std::set<long> included;
  for (long root : roots) {
    for (long inner : closure(root)) {
      if (inner != root) included.insert(inner);
    }
  }
  std::vector<long> first;
  std::vector<long> later;
  for (long root : roots) (included.count(root) != 0 ? later : first).push_back(root);
  for (const std::vector<long>* list : {&first, &later}) {
    for (long root : *list) {
      if (!file(root).checked) check_tree(root);
    }
  }
  // Files that nesting kept from being checked where they are included.
  for (size_t i = 0; i < files_read_.size(); ++i) {
    if (!files_read_[i]->checked) check_tree(static_cast<long>(i));
  }
  std::vector<Warning> warnings;
  for (std::vector<Warning>& block : blocks_) {
    for (Warning& w : block) warnings.push_back(std::move(w));
  }
  return warnings;
}

}  // namespace

std::vector<Warning> check_scripts(const std::vector<Script>& scripts, const Options& options, Files* files) {
  return Run(options, files).check(scripts);
}

std::vector<Warning> check_script(std::string_view bytes, std::string_view file, const Options& options) {
  return check_scripts({Script{std::string(file), std::string(bytes), std::string()}}, options, nullptr);
}

std::vector<ReferenceSpan> references(std::string_view text) {
  std::vector<ReferenceSpan> spans;
  for (const Reference& r : scan(text).refs) spans.push_back(ReferenceSpan{r.at, r.end, r.text, r.parens});
  return spans;
}

std::string format_warning(const Warning& w) {
  return w.file + ":" + std::to_string(w.line) + ":" + std::to_string(w.column) + ": warning: " + w.text + " [" +
         w.name + "]";
}

}  // namespace quenfold::check
