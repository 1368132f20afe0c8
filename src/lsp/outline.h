// The outline of a script, read with the engine's line reader and directive
// table and the checker's reading of references, without running it: its
// logical lines with the bytes they came from, the macros it defines, its
// blocks, its includes and the places where macro names are used.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace quenfold::lsp {

// Bytes [begin, end) of the file.
struct Span {
  size_t begin = 0;
  size_t end = 0;
};

struct LogicalLine {
  size_t text_at = 0;      // where its text is in Outline::texts
  size_t text_size = 0;
  Span span;               // from its first byte to just after its last
  uint64_t last_line = 0;  // the count of lines read when it was (the program's line number)
};

// A directive that gives a macro a value: @DEFINE, @DEFAULT, @REDEFINE,
// @EXTEND, @GETENV, @READLINE, or @FOR for its variable.
struct Definition {
  std::string name;
  std::string value;  // as written (for @FOR its values, for @GETENV and @READLINE the default)
  int code = 0;       // the directive's code
  Span name_span;
  Span line_span;
  size_t line = 0;  // index into Outline::lines
};

// A use of a macro's name: a reference, or the name of @IFDEF, @IFNDEF,
// @ELIFDEF, @ELIFNDEF, @UNDEF, @CLEAR, @REDEFINE or @EXTEND.
struct NameUse {
  std::string name;
  Span span;            // the reference from its '$', or the name
  Span name_span;       // the name alone
  bool reference = true;
  size_t line = 0;
};

// A parameter of a macro's value: $(N) or $(N:default).
struct Parameter {
  unsigned index = 0;
  std::string fallback;
  bool has_fallback = false;
};

// An @IFDEF/@IFNDEF ... @ENDIF or @FOR ... @END block.
struct Block {
  std::string title;     // the opening line's directive and argument, shortened
  int code = 0;          // of the opening directive
  size_t open = 0;       // index of its opening line
  size_t close = 0;      // index of its closing line (== open when never closed)
  bool closed = false;
  int parent = -1;       // the enclosing block, -1 for none
};

struct Include {
  std::string name;  // the argument's first word as written, when it holds no reference
  Span span;         // of the name
  size_t line = 0;
};

struct DirectiveWord {
  int code = 0;
  Span span;  // the word from its '@'
  size_t line = 0;
};

struct Outline {
  std::vector<LogicalLine> lines;
  std::string texts;  // the lines' texts as the reader gives them: escapes as marker pairs
  std::string_view text(const LogicalLine& line) const { return std::string_view(texts).substr(line.text_at, line.text_size); }
  std::vector<Definition> definitions;
  std::vector<NameUse> uses;
  std::vector<Block> blocks;
  std::vector<Include> includes;
  std::vector<DirectiveWord> directives;
};

Outline read_outline(std::string_view bytes);

// The parameters that `value` uses, by index, each once (its first use).
std::vector<Parameter> parameters_of(std::string_view value);

// The name a reference's text calls, or empty for a parameter, a special
// form or a name built from other references.
std::string_view called_name(std::string_view reference_text);

// The '$' of the innermost reference that `before` leaves open ("$(" not yet
// closed), or npos.
size_t open_reference(std::string_view before);

// Script text as written: marker pairs with their backslash again.
std::string as_written(std::string_view text);

}  // namespace quenfold::lsp
