// How quenfold-check reads a text as expansion would: its references, the
// quotes that keep them literal, its separators; and script text shown as
// the writer wrote it.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace quenfold::check {

constexpr size_t kNone = std::string_view::npos;

bool is_word_byte(unsigned char c);

// A reference as expansion reads it at a '$'.
struct Reference {
  size_t at = 0;          // the '$'
  size_t end = 0;         // just after the reference
  std::string_view text;  // the one character after '$', or what the parentheses hold
  bool parens = false;
};

Reference read_reference(std::string_view text, size_t at);

// A reference that a quote keeps literal.
struct QuotedReference {
  Reference ref;
  size_t quote = 0;  // the quote character that opened the quote
};

// One level of a text as expansion reads it: the references outside quotes,
// the quote characters that open a quote, and the references that stand
// whole inside a quote. The quote character at `plain` is taken as an
// ordinary character.
struct Scan {
  std::vector<Reference> refs;
  std::vector<size_t> opening;
  std::vector<QuotedReference> quoted;
};

Scan scan(std::string_view text, size_t plain = kNone);

// Where `c` stands in `text` outside the references it holds.
std::vector<size_t> outside_references(std::string_view text, char c);

// What a reference names when it is a macro call: the name, or an empty
// view for a parameter, a special form, or a name built by a reference.
std::string_view called_name(const Reference& r);

// The names that expanding `text` looks up, at any depth of references,
// outside quotes, each once. Names built by references are left out.
std::vector<std::string> referenced_names(std::string_view text);

// The digits of the first number in `text`, outside its references, that
// begins with 0 and holds an 8 or a 9: strtol in base 0 reads it as octal
// and stops before that digit. Empty when there is none.
std::string_view octal_trap(std::string_view text);

// A letter or digit beside a quote character; bytes of UTF-8 sequences
// count as letters, the bytes of an escaped character do not.
bool is_letter_at(std::string_view text, size_t i);

// Script text as the writer wrote it: escaped characters with their
// backslash again, cut after `limit` bytes.
std::string shown(std::string_view text, size_t limit = 40);

inline std::string reference_shown(std::string_view text, const Reference& r) {
  return shown(text.substr(r.at, r.end - r.at));
}

// The fewest edits (a byte inserted, removed or changed, two neighbours
// swapped) that turn `a` into `b`; counting stops above `limit`, which is
// then returned plus one.
size_t edit_distance(std::string_view a, std::string_view b, size_t limit);

}  // namespace quenfold::check
