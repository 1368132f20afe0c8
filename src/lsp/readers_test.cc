// Every reader of references against the shared scanner, over generated
// lines: the expander's quick path, quenfold-check's reading, quenfold-lsp's
// outline, and the expander itself against a small expander built on the
// scanner.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "base/reference.h"
#include "check/check.h"
#include "check/scan.h"
#include "diag/diag.h"
#include "engine/engine.h"
#include "expr/expr.h"
#include "input/line_reader.h"
#include "input/reader.h"
#include "lsp/outline.h"
#include "macros/macros.h"
#include "macros/usual_reference.h"
#include "output/writer.h"

namespace quenfold {
namespace {

// Lines of script as a person might write them, and get them wrong: text,
// quotes, escapes, references of every form, nested, with arguments,
// parameters and special forms, and bad ones ("$(" never closed, a '$' at
// the end, stray parentheses). A fixed seed gives the same lines everywhere
// (one call of the generator per statement: the operands of + are not
// evaluated in an order the language fixes).
class LineMaker {
 public:
  explicit LineMaker(uint64_t seed) : state_(seed) {}

  std::string line() {
    std::string s = "L";
    for (unsigned n = 1 + below(6); n > 0; --n) s += below(3) == 0 ? piece() : reference(0);
    return s;
  }

 private:
  unsigned below(unsigned n) {
    state_ = state_ * 6364136223846793005ULL + 1442695040888963407ULL;
    return static_cast<unsigned>(state_ >> 33) % n;
  }
  template <size_t N>
  const char* pick(const char* const (&list)[N]) {
    return list[below(N)];
  }

  std::string piece() {
    static const char* const pieces[] = {"a",    " ",    "word", ",",    ":",    "(",    ")",    "'",
                                         "\"",   "\\$",  "\\(",  "\\)",  "\\,",  "\\'",  "\\\"", "-",
                                         "1",    "\xC3\xA9", " x ", "\\n", "it's", "=", "?", "@"};
    return pick(pieces);
  }
  std::string name() {
    static const char* const names[] = {"a", "b", "ab", "m", "name", "x_y", "longname9", "n", "q", "e", "ref", "nosuch"};
    return pick(names);
  }
  // A text inside a reference: pieces and, not too deep, references.
  std::string text(int depth) {
    std::string s;
    for (unsigned n = below(4); n > 0; --n) s += depth < 3 && below(3) == 0 ? reference(depth + 1) : piece();
    return s;
  }
  std::string args(int depth) {
    std::string s = text(depth);
    for (unsigned n = below(3); n > 0; --n) s += "," + text(depth);
    return s;
  }

  std::string reference(int depth) {
    switch (below(12)) {
      case 0: {
        static const char* const after[] = {"a", "b", "n", "$", ":", ")", "1", "=", " ", "'", "\xC3\xA9", ""};
        return std::string("$") + pick(after);
      }
      case 1:
      case 2:
        return "$(" + name() + ")";
      case 3: {
        std::string s = "$(" + name();
        return s + ":" + args(depth) + ")";
      }
      case 4: {
        static const char* const params[] = {"0", "1", "2", "08", "0x1", "1abc"};
        std::string s = std::string("$(") + pick(params);
        if (below(2) == 0) s += ":" + text(depth);
        return s + ")";
      }
      case 5: {
        static const char* const exprs[] = {"1+2", " 2 * (3 - 1)", "7/0", "1 +", "$(a)*3", "$(0)"};
        return std::string("$(=:") + pick(exprs) + ")";
      }
      case 6: {
        static const char* const bodies[] = {"1-3", " 2 5", "-2", "$(a)-3", "5-3", "", "0x10-0x11"};
        return std::string("$(%:") + pick(bodies) + ")";
      }
      case 7: {
        std::string s = "$(?:" + text(depth);
        s += ":" + text(depth);
        if (below(4) != 0) s += ":" + text(depth);
        return s + ")";
      }
      case 8:
        return "$(@:" + text(depth) + ")";
      case 9: {
        if (depth >= 3) return "$(a)";
        if (below(2) == 0) return "$(" + reference(depth + 1) + ")";
        std::string s = "$(" + name();
        return s + reference(depth + 1) + ")";
      }
      case 10: {
        static const char* const odd[] = {"$(=1)", "$(@)", "$()", "$(())", "$(a(b)c)", "$(a:(b,c))", "$(')')", "$(:x)"};
        return pick(odd);
      }
      default:
        return "$(" + text(depth);  // never closed: the rest of the line is its text
    }
  }

  uint64_t state_;
};

// A reference as one reader sees it: where its '$' is and where it ends in
// the line, its text, and the macro it calls when the text tells (a name
// that is not empty: calls of the empty name have their own tests).
struct Seen {
  size_t at = 0;
  size_t end = 0;
  std::string text;
  bool parens = false;
  bool named = false;
  std::string name;
  bool operator==(const Seen&) const = default;
};

std::ostream& operator<<(std::ostream& os, const Seen& s) {
  return os << s.at << "-" << s.end << " [" << s.text << "]" << (s.parens ? " parens" : "")
            << (s.named ? " calls [" + s.name + "]" : "");
}

size_t offset_in(std::string_view line, std::string_view part) { return static_cast<size_t>(part.data() - line.data()); }

// A reference at [at, end) of `level`, a part of `line`, that calls `name`
// (empty: none that the text tells, or the empty name).
Seen seen(std::string_view line, std::string_view level, size_t at, size_t end, std::string_view text, bool parens,
          std::string_view name) {
  size_t base = offset_in(line, level);
  return Seen{base + at, base + end, std::string(text), parens, !name.empty(), std::string(name)};
}

// The scanner's view: the references of each level, outside its quotes, a
// reference before those in its text.
void scanner_view(std::string_view line, std::string_view level, std::vector<Seen>& out) {
  const char* end = level.data() + level.size();
  for (const char* p = level.data();;) {
    const char* q = next_reference(p, end);
    if (q == end) return;
    ReferenceAt r = reference_at(level, static_cast<size_t>(q - level.data()));
    std::string_view name;
    if (!called_name(r.ref.text, &name)) name = {};
    out.push_back(seen(line, level, r.at, r.end, r.ref.text, r.parens, name));
    if (r.parens) scanner_view(line, r.ref.text, out);
    p = level.data() + r.end;
  }
}

// quenfold-check's view, through its own walk of a level.
void checker_view(std::string_view line, std::string_view level, std::vector<Seen>& out) {
  for (const check::ReferenceSpan& r : check::references(level)) {
    check::Reference ref{r.at, r.end, r.text, r.parens};
    out.push_back(seen(line, level, r.at, r.end, r.text, r.parens, check::called_name(ref)));
    if (r.parens) checker_view(line, r.text, out);
  }
}

// What the expander's quick path says of each reference the scanner finds:
// when it takes one, the same end, name and first ':'. Returns how many it took.
size_t check_quick_path(std::string_view line, std::string_view level) {
  size_t taken = 0;
  const char* end = level.data() + level.size();
  for (const char* p = level.data();;) {
    const char* q = next_reference(p, end);
    if (q == end) return taken;
    ReferenceAt r = reference_at(level, static_cast<size_t>(q - level.data()));
    UsualReference usual;
    if (read_usual_reference(level.data(), q, end, &usual)) {
      ++taken;
      std::string_view name;
      EXPECT_TRUE(called_name(r.ref.text, &name) && !r.ref.nested) << "at " << offset_in(line, level) + r.at;
      EXPECT_EQ(usual.after, level.data() + r.end) << "at " << offset_in(line, level) + r.at;
      EXPECT_EQ(usual.length, name.size());
      EXPECT_EQ(usual.word, load_padded(name.data(), name.size()));
      EXPECT_EQ(usual.colon, r.ref.colon);
    }
    if (r.parens) taken += check_quick_path(line, r.ref.text);
    p = level.data() + r.end;
  }
}

// An expander of its own, built on the scanner and on what each form does, to hold
// the engine's expansions against: the same text or the same message.
class Model {
 public:
  explicit Model(const std::map<std::string, std::string>& macros) : macros_(macros) {}

  std::string expand(std::string_view text, const std::vector<std::string>* params) {
    std::string out;
    const char* end = text.data() + text.size();
    for (const char* p = text.data();;) {
      const char* q = next_reference(p, end);
      out.append(p, q);
      if (q == end) return out;
      ReferenceAt r = reference_at(text, static_cast<size_t>(q - text.data()));
      if (!r.ref.closed) fail("Missing close paren for macro '" + plain_text(r.ref.text) + "'");
      std::string ref = r.ref.nested ? expand(r.ref.text, params) : std::string(r.ref.text);
      resolve(ref, params, out);
      p = text.data() + r.end;
    }
  }

 private:
  [[noreturn]] static void fail(const std::string& message) { throw Fatal("quenfold: " + message); }

  void resolve(std::string_view ref, const std::vector<std::string>* params, std::string& out) {
    size_t colon = ref.find(':');
    if (!ref.empty() && is_digit(static_cast<unsigned char>(ref[0]))) {
      auto index = static_cast<uint32_t>(std::strtoll(std::string(ref.substr(0, colon)).c_str(), nullptr, 0));
      if (params != nullptr && index < params->size()) {
        out += (*params)[index];
      } else if (colon != std::string_view::npos) {
        out += skip_space(ref.substr(colon + 1));
      }
    } else if (ref.empty() || is_special_mark(static_cast<unsigned char>(ref[0]))) {
      special(ref, params, out);
    } else {
      std::string name(ref.substr(0, colon));
      auto found = macros_.find(name);
      if (found == macros_.end()) fail("Macro " + plain_text(name) + " not defined");
      std::vector<std::string> args;
      if (colon != std::string_view::npos) {
        for_each_argument(ref.substr(colon + 1), [&](std::string_view a) { args.emplace_back(a); });
      }
      out += expand(found->second, colon != std::string_view::npos ? &args : nullptr);
    }
  }

  void special(std::string_view ref, const std::vector<std::string>* params, std::string& out) {
    if (ref.size() < 2 || ref[1] != ':') fail("Invalid special macro '" + plain_text(ref) + "'");
    std::string expanded = expand(ref.substr(2), params);
    std::string_view body = skip_space(expanded);
    switch (ref[0]) {
      case '=':
        out += std::to_string(eval_expr(body));
        break;
      case '@':
        out += std::to_string(body.size());
        break;
      case '?': {
        size_t first = body.find(':');
        size_t second = first == std::string_view::npos ? first : body.find(':', first + 1);
        if (second == std::string_view::npos) fail("Invalid macro usage for '?' - '$(?:<expr1>:<expr2>:<expr3>)'");
        out += first != 0 ? body.substr(first + 1, second - first - 1) : skip_space(body.substr(second + 1));
        break;
      }
      default: {  // '%'
        std::string numbers(body);
        const char* s = numbers.c_str();
        long long last = 0;
        int count = 0;
        auto produce = [&](long long v) {
          if (count == 2049) fail("Sequence too long");
          out += (count++ != 0 ? " " : "") + std::to_string(v);
          last = v;
        };
        while (*s != '\0') {
          char* after;
          if (is_space(static_cast<unsigned char>(*s))) {
            ++s;
          } else if (*s == '-') {
            long long to = std::strtoll(s + 1, &after, 0);
            s = after;
            for (long long k = last + 1; k <= to; ++k) produce(k);
          } else {
            produce(std::strtoll(s, &after, 0));
            s = after;
          }
        }
      }
    }
  }

  const std::map<std::string, std::string>& macros_;
};

TEST(Readers, AgreeOnGeneratedLines) {
  // Values of every kind the expander treats apart: inline, empty, with
  // parameters, references, quotes, an escape, a long name.
  const std::map<std::string, std::string> macros = {
      {"a", "1"},           {"b", "two words"}, {"ab", "[$(0)|$(1)]"},      {"m", "<$(0:none)>"},
      {"name", "$(a)-$b"},  {"x_y", ""},        {"longname9", "L$(0)"},     {"n", "a"},
      {"q", "'$(a)' $(a)"}, {"e", "\xFF\xA4"},  {"ref", "$(m:$(0)) $(1)"},
  };
  Model model(macros);
  LineMaker maker(29);
  const int kLines = 20000;
  size_t references = 0, quick = 0, named_uses = 0, expanded = 0, failed = 0;
  for (int i = 0; i < kLines; ++i) {
    std::string source = maker.line() + "\n";
    Reader reader{std::string_view(source)};
    LineTrace trace;
    std::string line;
    ASSERT_TRUE(read_line_traced(reader, line, nullptr, trace)) << source;
    SCOPED_TRACE("line " + std::to_string(i) + ": " + source);

    std::vector<Seen> scanned;
    scanner_view(line, line, scanned);
    references += scanned.size();
    std::vector<Seen> checked;
    checker_view(line, line, checked);
    EXPECT_EQ(checked, scanned);

    quick += check_quick_path(line, line);

    // quenfold-lsp: each use of a name, from its '$' to its end in the file.
    std::vector<std::string> want;
    for (const Seen& s : scanned) {
      if (!s.named || s.name.empty()) continue;
      want.push_back(std::to_string(trace.source[s.at]) + "-" + std::to_string(trace.source[s.end - 1] + 1) + " " + s.name);
    }
    std::vector<std::string> got;
    for (const lsp::NameUse& use : lsp::read_outline(source).uses) {
      if (use.reference) got.push_back(std::to_string(use.span.begin) + "-" + std::to_string(use.span.end) + " " + use.name);
    }
    EXPECT_EQ(got, want);
    named_uses += want.size();

    // The expander, as a whole, in both its forms: counting work (as a run
    // under limits does) and not.
    std::string from_model;
    try {
      from_model = model.expand(line, nullptr);
      ++expanded;
    } catch (const Fatal& fatal) {
      from_model = "ERROR " + fatal.line();
      ++failed;
    }
    for (bool metered : {false, true}) {
      Engine engine;
      engine.metered = metered;
      for (const auto& [name, value] : macros) define_macro(engine, name, value, true);
      std::string from_engine;
      try {
        from_engine = expand_macros(engine, line).str();
      } catch (const Fatal& fatal) {
        from_engine = "ERROR " + fatal.line();
      }
      EXPECT_EQ(from_engine, from_model) << (metered ? "metered" : "");
    }
    if (HasFailure()) break;  // one line's story is enough
  }
  // What the lines held, for the record; enough of each to mean something.
  std::printf("%d lines, %zu references (%zu by the quick path, %zu named uses); %zu expanded, %zu ended in an error\n",
              kLines, references, quick, named_uses, expanded, failed);
  if (HasFailure()) return;
  EXPECT_GT(quick, references / 10);
  EXPECT_GT(expanded, static_cast<size_t>(kLines) / 10);
  EXPECT_GT(failed, static_cast<size_t>(kLines) / 10);
}

}  // namespace
}  // namespace quenfold
