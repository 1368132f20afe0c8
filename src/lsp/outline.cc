/*
 * Builds an outline of a script without running it. read_outline feeds each logical line from the
 * traced line reader to a Reading. Reading stores the line's text, then either parses it as a
 * directive (definitions, name uses, includes, opened and closed blocks) or scans the whole line
 * for references. Reading keeps a stack of open block indices, so each new block gets the
 * innermost open one as its parent and each closing directive pairs with the right kind of block;
 * finish must run after the last line. Every byte position is mapped back to the file through the
 * trace's per-byte source offsets.
 */
#include "lsp/outline.h"

#include <algorithm>
#include <cstdlib>

#include "base/chars.h"
#include "base/reference.h"
#include "base/words.h"
#include "check/check.h"
#include "driver/dispatch.h"
#include "input/line_reader.h"
#include "input/reader.h"

namespace quenfold::lsp {

namespace {

// References nested deeper than this are not looked into (the program would
// end such a run with "Macro expansion nested too deeply" long before).
constexpr int kMaxNesting = 64;
// A block title longer than this many bytes is cut to at most this length and then gets "..."
// appended.
constexpr size_t kTitleLength = 60;

// Any '$' counts, so a name built from references is never recorded as a definition, a use or an
// include.
bool holds_reference(std::string_view text) { return text.find('$') != std::string_view::npos; }

class Reading {
 public:
  // Only a reference to the outline is kept, so the outline must outlive this Reading.
  explicit Reading(Outline& outline) : out_(outline) {}

  // The logical line `text`, whose bytes came from `source`.
  void line(std::string_view text, const std::vector<uint64_t>& source, uint64_t last_line) {
    // text_ and source_ point into the caller's buffers, so they are valid only while this line is
    // handled; span() reads through both.
    text_ = text;
    source_ = &source;
    LogicalLine logical;
    logical.text_at = out_.texts.size();
    logical.text_size = text.size();
    logical.span = span(0, text.size());
    logical.last_line = last_line;
    out_.texts.append(text);
    out_.lines.push_back(logical);
    index_ = out_.lines.size() - 1;
    // text is never empty here because read_outline skips empty lines. A leading '!' is skipped
    // before testing for '@', so "!@DEFINE" is still handled as a directive.
    size_t at = text[0] == '!' ? 1 : 0;
    if (at < text.size() && text[at] == '@') {
      directive(at);
      return;
    }
    if (at == 1 && text.size() > 1 && text[1] == '!') at = 2;
    references(text_.substr(at), false, 0);
  }

  void finish() {
    for (size_t open : open_) {
      Block& block = out_.blocks[open];
      block.close = block.open;
      block.closed = false;
    }
  }

 private:
  // Bytes [from, to) of the current line as bytes of the file.
  Span span(size_t from, size_t to) const {
    const std::vector<uint64_t>& source = *source_;
    // An empty range, or one past the trace, gives {0, 0}. Otherwise the span runs from the file
    // offset of the first byte to one past the last byte, so on a joined line it also covers the
    // backslash-newline in between.
    if (from >= to || to > source.size()) return {};
    return {static_cast<size_t>(source[from]), static_cast<size_t>(source[to - 1]) + 1};
  }
  Span span(std::string_view part) const {
    // part must be a view into text_; the pointer difference is its offset in the line.
    size_t from = static_cast<size_t>(part.data() - text_.data());
    return span(from, from + part.size());
  }

  void directive(size_t at) {
    // For "@DEFINE greet Hello, $(0:you)" the word is "@DEFINE", the name is "greet" and the value
    // is "Hello, $(0:you)"; a missing piece gives an empty view.
    SplitWord cut = split_word(text_.substr(at));
    int code = directive_code(cut.word);
    out_.directives.push_back(DirectiveWord{code, span(cut.word), index_});
    std::string_view rest = cut.has_rest ? cut.rest : std::string_view();
    SplitWord named = split_word(rest);
    std::string_view name = cut.has_rest ? named.word : std::string_view();
    std::string_view value = named.has_rest ? named.rest : std::string_view();
    switch (code) {
      case kGetenv:
      case kReadline:
      case kDefine:
      case kDefault:
      case kRedefine:
      case kExtend:
        if (!name.empty()) define(name, value, code);
        if (code == kExtend) references(name, false, 0);
        references(value, true, 0);
        break;
      case kFor:
        // A loop variable is recorded as a definition only when it is written out literally; the
        // whole argument is still scanned for references.
        if (!name.empty() && !holds_reference(name)) define(name, value, code);
        references(rest, false, 0);
        open_block(code, cut.word, rest);
        break;
      case kIfdef:
      case kIfndef:
        use_name(name);
        references(rest, false, 0);
        open_block(code, cut.word, rest);
        break;
      case kElifdef:
      case kElifndef:
      case kUndef:
      case kClear:
        use_name(name);
        references(rest, false, 0);
        break;
      case kEndif:
        // @ENDIF closes the innermost conditional block and @END the innermost @FOR, each skipping
        // blocks of the other kind.
        close_block(false);
        break;
      case kEnd:
        references(rest, false, 0);
        close_block(true);
        break;
      case kInclude:
        if (!name.empty() && !holds_reference(name)) out_.includes.push_back(Include{as_written(name), span(name), index_});
        references(rest, false, 0);
        break;
      default:
        references(rest, false, 0);
        break;
    }
  }

  void define(std::string_view name, std::string_view value, int code) {
    Definition d;
    d.name = std::string(name);
    d.value = std::string(value);
    d.code = code;
    d.name_span = span(name);
    d.line_span = out_.lines[index_].span;
    d.line = index_;
    out_.definitions.push_back(std::move(d));
  }

  void use_name(std::string_view name) {
    if (name.empty() || holds_reference(name)) return;
    Span s = span(name);
    out_.uses.push_back(NameUse{std::string(name), s, s, false, index_});
  }

  // The references in `text`, a part of the current line; `in_value`: a
  // macro's value, where digits are parameters.
  void references(std::string_view text, bool in_value, int depth) {
    // The depth cap stops the recursion on deeply nested input.
    if (text.empty() || depth > kMaxNesting) return;
    for (const check::ReferenceSpan& r : check::references(text)) {
      std::string_view name = called_name(r.text);
      if (!name.empty()) {
        // r.at is relative to text, so adding text's offset in the line gives the line offset that
        // span() maps to file bytes.
        size_t from = static_cast<size_t>(text.data() - text_.data()) + r.at;
        // With parentheses, the name is the first name.size() bytes of r.text; in the "$x" form
        // the whole text is the name.
        std::string_view name_part = r.parens ? r.text.substr(0, name.size()) : r.text;
        out_.uses.push_back(NameUse{std::string(name), span(from, from + (r.end - r.at)), span(name_part), true, index_});
      }
      // The outer reference is recorded before the ones inside it: "$(greet:$(who))" gives greet
      // first, then who.
      if (r.parens) references(r.text, in_value, depth + 1);
    }
  }

  void open_block(int code, std::string_view word, std::string_view rest) {
    Block block;
    std::string title = as_written(word);
    if (!rest.empty()) title += " " + as_written(rest);
    if (title.size() > kTitleLength) {
      size_t cut = kTitleLength;
      while (cut > 0 && (static_cast<unsigned char>(title[cut]) & 0xC0) == 0x80) --cut;  // whole characters
      title.resize(cut);
      title += "...";
    }
    block.title = std::move(title);
    block.code = code;
    block.open = index_;
    block.close = index_;
    block.parent = open_.empty() ? -1 : static_cast<int>(open_.back());
    out_.blocks.push_back(std::move(block));
    open_.push_back(out_.blocks.size() - 1);
  }

  // Closes the innermost open loop (`loop`) or conditional block; blocks
  // opened inside it and still open are left unclosed.
  void close_block(bool loop) {
    // This scans from the innermost block outwards. With [IFDEF, FOR] open, @ENDIF closes the
    // IFDEF, marks the FOR as not closed and pops both. If no block of the right kind is open,
    // nothing changes.
    for (size_t i = open_.size(); i-- > 0;) {
      Block& block = out_.blocks[open_[i]];
      if ((block.code == kFor) != loop) continue;
      block.close = index_;
      block.closed = true;
      for (size_t j = i + 1; j < open_.size(); ++j) out_.blocks[open_[j]].closed = false;
      open_.resize(i);
      return;
    }
  }

  Outline& out_;
  size_t index_ = 0;
  std::string_view text_;                          // the current line
  const std::vector<uint64_t>* source_ = nullptr;  // where its bytes came from
  std::vector<size_t> open_;                       // blocks not yet closed
};

}  // namespace

Outline read_outline(std::string_view bytes) {
  Outline outline;
  // These reservations are capacity hints: one line per newline, plus a final line that has no
  // newline.
  outline.texts.reserve(bytes.size());
  size_t newlines = static_cast<size_t>(std::count(bytes.begin(), bytes.end(), '\n'));
  outline.lines.reserve(newlines + 1);
  outline.uses.reserve(newlines);
  Reading reading(outline);
  Reader reader(bytes);
  LineTrace trace;
  uint64_t count = 0;
  std::string text;
  // count holds the physical lines read so far and becomes last_line; trace.source gives the file
  // offset of each byte of text.
  while (read_line_traced(reader, text, &count, trace)) {
    if (text.empty()) continue;  // a NUL byte first: the program ignores the line
    reading.line(text, trace.source, count);
  }
  reading.finish();
  return outline;
}

std::string_view called_name(std::string_view text) {
  std::string_view name;
  return quenfold::called_name(text, &name) ? name : std::string_view();
}

// For "$(m:$(": the '$' at 0 is never closed, so open=0, base=2 and the scan goes on in "m:$(".
// There the '$' at 2 is unclosed, so open=2+2=4.
size_t open_reference(std::string_view before) {
  size_t open = std::string_view::npos;
  size_t base = 0;  // where `text`, the innermost open reference's text, begins
  std::string_view text = before;
  for (size_t i = 0; i < text.size();) {
    if (text[i] != '$') {
      ++i;
      continue;
    }
    ReferenceAt r = reference_at(text, i);
    if (r.ref.closed) {
      i = r.end;
      continue;
    }
    // Never closed: the rest is its text, where a reference may be open in turn.
    open = base + i;
    // The extra 2 steps past the "$(" so the scan continues inside the reference's text.
    base += i + 2;
    text = text.substr(i + 2);
    i = 0;
  }
  return open;
}

namespace {

// A reference whose text starts with a digit is a parameter. strtoul with base 0 reads its index
// up to the first ':', so "0x1" gives index 1.
void collect_parameters(std::string_view value, std::vector<Parameter>& out, int depth) {
  if (depth > kMaxNesting) return;
  for (const check::ReferenceSpan& r : check::references(value)) {
    std::string_view text = r.text;
    if (!text.empty() && is_digit(static_cast<unsigned char>(text[0]))) {
      size_t colon = text.find(':');
      std::string_view index_text = text.substr(0, colon);
      if (!holds_reference(index_text)) {
        std::string digits(index_text);
        unsigned index = static_cast<unsigned>(std::strtoul(digits.c_str(), nullptr, 0));
        // Only the first use of an index is kept: in "$(1:none) $(0) $(1)", index 1 keeps the
        // fallback "none".
        bool known = std::any_of(out.begin(), out.end(), [&](const Parameter& p) { return p.index == index; });
        if (!known) {
          Parameter p;
          p.index = index;
          if (colon != std::string_view::npos) {
            p.has_fallback = true;
            std::string_view fallback = text.substr(colon + 1);
            while (!fallback.empty() && is_space(static_cast<unsigned char>(fallback[0]))) fallback.remove_prefix(1);
            p.fallback = std::string(fallback);
          }
          out.push_back(std::move(p));
        }
      }
    }
    if (r.parens) collect_parameters(text, out, depth + 1);
  }
}

}  // namespace

std::vector<Parameter> parameters_of(std::string_view value) {
  std::vector<Parameter> out;
  collect_parameters(value, out, 0);
  // Parameters are collected in order of first use, then sorted by index.
  std::sort(out.begin(), out.end(), [](const Parameter& a, const Parameter& b) { return a.index < b.index; });
  return out;
}

// A marker followed by a marker becomes one marker byte. A marker followed by any other byte
// becomes a backslash plus that byte with its high bit cleared. A marker at the very end is copied
// unchanged.
std::string as_written(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    if (c == kMarker && i + 1 < text.size()) {
      unsigned char escaped = static_cast<unsigned char>(text[++i]);
      if (escaped == kMarker) {
        out.push_back(static_cast<char>(kMarker));
      } else {
        out.push_back('\\');
        out.push_back(static_cast<char>(escaped & 0x7F));
      }
    } else {
      out.push_back(static_cast<char>(c));
    }
  }
  return out;
}

}  // namespace quenfold::lsp
