// Macro references as expansion reads them (where one ends, its name, its arguments), for the expander, quenfold-check and quenfold-lsp alike.
#pragma once

#include <cstddef>
#include <cstring>
#include <string_view>

#include "base/byte_scan.h"
#include "base/chars.h"

namespace quenfold {

// Bytes that end a plain stretch of a reference text.
struct RefBytes {
  bool special[256] = {};
  constexpr RefBytes() {
    for (unsigned char c : {'(', ')', '$', ':'}) special[c] = true;
  }
};
inline constexpr RefBytes kRefBytes;

// A reference read at the character after its '$'.
//   "$x"          the text is the one character after '$' ("x"); so is the
//                 text of "$$" ("$") and of "$)" (")")
//   "$" at the end  an empty text, at the end
//   "$(...)"      the text is what the parentheses hold: the character after
//                 "$(" whatever it is, then up to the ')' that brings the
//                 count of parentheses back to 0, quote characters or not
//   "$(" unclosed the text is everything after "$(", and `closed` is false
// An escaped character is a marker pair, neither of whose bytes is syntax.
struct Reference {
  std::string_view text;
  const char* colon = nullptr;  // the first ':' of the text, if any
  bool nested = false;          // the text holds a '$'
  bool closed = true;           // false when "$(" is never closed
};

// Takes note of a byte at `at` that matters inside a reference: a '(' or
// ')' changes the nesting, a '$' makes it nested, the first ':' is kept.
// True when the byte closes the reference.
inline bool note_reference_byte(Reference& ref, int& nesting, const char* at) {
  switch (*at) {
    case ')':
      return --nesting == 0;
    case '(':
      ++nesting;
      break;
    case '$':
      ref.nested = true;
      break;
    default:
      if (ref.colon == nullptr) ref.colon = at;
      break;
  }
  return false;
}

#ifdef QUENFOLD_SSE2
// Notes the bytes of `block` in `mask` in turn. When one closes the
// reference that begins at `start`, the reference's text ends there, `p`
// moves past it and the answer is true.
__attribute__((always_inline)) inline bool closes_in_block(Reference& ref, int& nesting, const char* start,
                                                           const char* block, unsigned mask, const char*& p) {
  for (; mask != 0; mask &= mask - 1) {
    const char* at = block + __builtin_ctz(mask);
    if (note_reference_byte(ref, nesting, at)) {
      ref.text = std::string_view(start, static_cast<size_t>(at - start));
      p = at + 1;
      return true;
    }
  }
  return false;
}
#endif

// Reads the reference that begins at `p` (after its '$') and returns it;
// `p` moves past it (to `end` when "$(" is never closed).
__attribute__((always_inline)) inline Reference read_reference(const char*& p, const char* end) {
  Reference ref;
  if (p == end) {
    ref.text = std::string_view(p, static_cast<size_t>(end - p));  // a '$' at the end: empty
    return ref;
  }
  if (*p != '(') {
    ref.text = std::string_view(p, 1);
    ref.nested = *p == '$';
    if (*p == ':') ref.colon = p;
    ++p;
    return ref;
  }
  ++p;
  const char* start = p;
  if (p == end) {
    ref.text = std::string_view(start, static_cast<size_t>(end - start));  // "$(" at the end: empty
    ref.closed = false;
    return ref;
  }
  // The first character is taken whatever it is.
  ref.nested = *p == '$';
  if (*p == ':') ref.colon = p;
  ++p;
  // Most references are a plain name or number up to the ')'.
  while (p != end && !kRefBytes.special[static_cast<unsigned char>(*p)]) ++p;
  if (p == end || *p != ')') {
    int nesting = 1;
#ifdef QUENFOLD_SSE2
    // Sixteen bytes at a time: the bytes that matter in a block in turn.
    for (; end - p >= 16; p += 16) {
      if (closes_in_block(ref, nesting, start, p, block_hits<'(', ')', '$', ':'>(p), p)) return ref;
    }
    // The rest, fewer than sixteen bytes: the last block of the text, from
    // `p` on, when the reference's text holds one.
    if (end - start >= 16 && p != end) {
      const char* last = end - 16;
      unsigned mask = block_hits<'(', ')', '$', ':'>(last) >> (p - last) << (p - last);
      if (closes_in_block(ref, nesting, start, last, mask, p)) return ref;
      p = end;
    }
#endif
    // What is left, one byte that matters at a time: the end of a text too
    // short for a block (or all of it without blocks).
    for (;; ++p) {
      p = find_any<'(', ')', '$', ':'>(p, end);
      if (p == end) {
        ref.text = std::string_view(start, static_cast<size_t>(end - start));
        ref.closed = false;
        return ref;
      }
      if (note_reference_byte(ref, nesting, p)) break;
    }
  }
  ref.text = std::string_view(start, static_cast<size_t>(p - start));
  ++p;
  return ref;
}

// A reference with its place: `at` is its '$' and `end` just after it, as
// offsets in the text it was read from.
struct ReferenceAt {
  size_t at = 0;
  size_t end = 0;
  Reference ref;
  bool parens = false;  // written "$(...)"
};

// The reference whose '$' is at `at` in `text`.
__attribute__((always_inline)) inline ReferenceAt reference_at(std::string_view text, size_t at) {
  const char* begin = text.data();
  const char* p = begin + at + 1;
  ReferenceAt r;
  r.at = at;
  r.parens = at + 1 < text.size() && text[at + 1] == '(';
  r.ref = read_reference(p, begin + text.size());
  r.end = static_cast<size_t>(p - begin);
  return r;
}

// Where the next reference that expansion meets outside quotes begins, from
// `p` (outside quotes): a '$'; `end` when there is none. A quote character
// keeps everything up to the same character again (or to the end) literal.
inline const char* next_reference(const char* p, const char* end) {
  for (;;) {
    p = find_any<'$', '\'', '"'>(p, end);
    if (p == end || *p == '$') return p;
    const void* close = std::memchr(p + 1, *p, static_cast<size_t>(end - p - 1));
    if (close == nullptr) return end;
    p = static_cast<const char*>(close) + 1;
  }
}

// What a reference is, as far as its text as written tells: expansion
// expands a text that holds a '$' first, but keeps its first character
// unless that is a '$'.
enum class ReferenceKind : unsigned char {
  kEmpty,      // no text: a '$' or "$(" at the end ("Invalid special macro ''")
  kParameter,  // a digit first: $(0), $(1:default)
  kSpecial,    // '@', '=', '%' or '?' first
  kCall,       // a macro, by name, with arguments after the first ':'
  kBuilt,      // a '$' first: what it is, its expansion tells
};

inline bool is_special_mark(unsigned char c) { return c == '@' || c == '=' || c == '%' || c == '?'; }

inline ReferenceKind reference_kind(std::string_view text) {
  if (text.empty()) return ReferenceKind::kEmpty;
  unsigned char first = static_cast<unsigned char>(text[0]);
  if (is_digit(first)) return ReferenceKind::kParameter;
  if (is_special_mark(first)) return ReferenceKind::kSpecial;
  if (first == '$') return ReferenceKind::kBuilt;
  return ReferenceKind::kCall;
}

// The name of the macro that a reference whose text is `text` calls, when
// the text as written gives it: the part before the first ':', holding no
// '$' (a ':' that expansion brings in comes after it). An empty name is a
// name ("$:", "$(:x)" look up the macro ""). False for every other kind,
// and for a name that references build.
inline bool called_name(std::string_view text, std::string_view* name) {
  if (reference_kind(text) != ReferenceKind::kCall) return false;
  std::string_view before = text.substr(0, text.find(':'));
  if (before.find('$') != std::string_view::npos) return false;
  *name = before;
  return true;
}

// Cuts `args`, the text after a call's first ':', into its arguments as
// expansion does when it holds no '$': at every ',' (quote characters or
// not), each argument without its leading white space. Calls
// `each(argument)` in order; an empty text is one empty argument.
template <typename Each>
inline void for_each_argument(std::string_view args, Each each) {
  size_t from = 0;
  for (;;) {
    size_t comma = args.find(',', from);
    each(skip_space(args.substr(from, comma == std::string_view::npos ? std::string_view::npos : comma - from)));
    if (comma == std::string_view::npos) return;
    from = comma + 1;
  }
}

}  // namespace quenfold
