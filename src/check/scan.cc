/*
 * Reads text one level at a time, as expansion would. scan tracks quotes and references, and the
 * other walkers step over each '$' reference whole through read_reference, so nothing inside a
 * reference counts at the outer level. referenced_names runs scan again on each parenthesised
 * reference's contents. shown and is_letter_at decode the marker byte that escapes characters, and
 * edit_distance compares names with a cutoff.
 */
#include "check/scan.h"

#include <algorithm>
#include <set>

#include "base/chars.h"
#include "base/reference.h"
#include "input/line_reader.h"

namespace quenfold::check {

namespace {

constexpr int kMaxDepth = 1000;  // nested references looked into, as deep as the program expands

}  // namespace

// Only ASCII letters, digits and '_' count; bytes of 0x80 and up do not, and is_letter_at adds
// those on its own.
bool is_word_byte(unsigned char c) {
  return is_digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
}

Reference read_reference(std::string_view text, size_t at) {
  ReferenceAt read = reference_at(text, at);
  Reference r;
  r.at = read.at;
  r.end = read.end;
  r.text = read.ref.text;
  r.parens = read.parens;
  return r;
}

Scan scan(std::string_view text, size_t plain) {
  Scan s;
  char quote = 0;
  size_t opened = 0;
  size_t close = 0;  // where the open quote closes, once looked for
  for (size_t i = 0; i < text.size();) {
    char c = text[i];
    if (quote != 0) {
      if (c == quote && i != plain) {
        quote = 0;
      } else if (c == '$') {
        // Inside the quote it is text; it is a reference the quote keeps
        // literal when the quote does not close within it.
        Reference r = read_reference(text, i);
        // close is searched again only when it lies behind the current '$'; the 0 set at each
        // opening forces the first search. A quote character at plain is passed over, since it
        // closes nothing.
        if (close != kNone && close < i) {
          close = text.find(quote, i);
          while (close != kNone && close == plain) close = text.find(quote, close + 1);
        }
        // Example: in 'a$(b)c' the '$' at 2 ends at 6 and the quote closes at 7, so the reference
        // is quoted and skipped whole. In "$(a"b) the quote closes at 4, inside the reference, so
        // scanning goes on byte by byte and that quote ends the quote.
        if (close == kNone || close >= r.end) {
          s.quoted.push_back(QuotedReference{r, opened});
          i = r.end;
          continue;
        }
      }
      ++i;
    } else if ((c == '\'' || c == '"') && i != plain) {
      quote = c;
      opened = i;
      close = 0;
      s.opening.push_back(i);
      ++i;
    } else if (c == '$') {
      s.refs.push_back(read_reference(text, i));
      i = s.refs.back().end;
    } else {
      ++i;
    }
  }
  return s;
}

std::vector<size_t> outside_references(std::string_view text, char c) {
  std::vector<size_t> found;
  for (size_t i = 0; i < text.size();) {
    if (text[i] == '$') {
      i = read_reference(text, i).end;
      continue;
    }
    if (text[i] == c) found.push_back(i);
    ++i;
  }
  return found;
}

std::string_view called_name(const Reference& r) {
  std::string_view name;
  return quenfold::called_name(r.text, &name) ? name : std::string_view();
}

std::vector<std::string> referenced_names(std::string_view text) {
  // Level by level, without recursion: references nest as deep as the
  // text is long.
  std::vector<std::string> names;
  // The views point into text, which outlives the loop, so neither the set nor the stack copies
  // any bytes.
  std::set<std::string_view> seen;
  std::vector<std::pair<std::string_view, int>> pending = {{text, 0}};
  while (!pending.empty()) {
    auto [level, depth] = pending.back();
    pending.pop_back();
    if (level.empty() || depth > kMaxDepth) continue;
    for (const Reference& r : scan(level).refs) {
      std::string_view name = called_name(r);
      if (!name.empty() && seen.insert(name).second) names.emplace_back(name);
      // Only parenthesised references have contents to read a level deeper; quoted references are
      // never looked into.
      if (r.parens) pending.emplace_back(r.text, depth + 1);
    }
  }
  return names;
}

std::string_view octal_trap(std::string_view text) {
  for (size_t i = 0; i < text.size();) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    if (c == '$') {
      i = read_reference(text, i).end;
      continue;
    }
    // A digit after a letter, digit or '_' belongs to a word such as x08 and starts no number.
    if (!is_digit(c) || (i != 0 && is_word_byte(static_cast<unsigned char>(text[i - 1])))) {
      ++i;
      continue;
    }
    size_t digits = i;
    while (digits < text.size() && is_digit(static_cast<unsigned char>(text[digits]))) ++digits;
    std::string_view number = text.substr(i, digits - i);
    // Example: in "n=018" the run 018 is returned; a lone 0, or 017, is not.
    if (number.size() > 1 && number[0] == '0' && number.find_first_of("89") != kNone) return number;
    i = digits;
    while (i < text.size() && is_word_byte(static_cast<unsigned char>(text[i]))) ++i;
  }
  return {};
}

bool is_letter_at(std::string_view text, size_t i) {
  if (i >= text.size()) return false;
  unsigned char c = static_cast<unsigned char>(text[i]);
  if (c == kMarker || (i != 0 && static_cast<unsigned char>(text[i - 1]) == kMarker)) return false;
  return is_word_byte(c) || c >= 0x80;
}

std::string shown(std::string_view text, size_t limit) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    // The limit is checked before each byte, so an escape can carry the output one byte past it;
    // "..." is added only when bytes are left.
    if (out.size() >= limit) {
      out += "...";
      break;
    }
    unsigned char c = static_cast<unsigned char>(text[i]);
    if (c == kMarker && i + 1 < text.size()) {
      unsigned char escaped = static_cast<unsigned char>(text[++i]);
      if (escaped == kMarker) {
        out.push_back(static_cast<char>(kMarker));  // a raw 0xFF, stored twice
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

size_t edit_distance(std::string_view a, std::string_view b, size_t limit) {
  size_t longer = std::max(a.size(), b.size());
  size_t shorter = std::min(a.size(), b.size());
  // Each extra byte of the longer string costs at least one insertion, so a length gap above limit
  // settles the answer at once.
  if (longer - shorter > limit) return limit + 1;
  // Three rows of the table: two back for a swap of neighbours.
  std::vector<size_t> before(b.size() + 1), last(b.size() + 1), row(b.size() + 1);
  for (size_t j = 0; j <= b.size(); ++j) last[j] = j;
  for (size_t i = 1; i <= a.size(); ++i) {
    row[0] = i;
    size_t least = row[0];
    for (size_t j = 1; j <= b.size(); ++j) {
      size_t cost = a[i - 1] == b[j - 1] ? 0 : 1;
      row[j] = std::min({last[j] + 1, row[j - 1] + 1, last[j - 1] + cost});
      // Example: "ab" to "ba" gives row 1 as 1,1,1. In row 2, cell 2 is 2 by the plain edits, but
      // the swapped pair takes before[0] + 1 = 1, so the result is 1.
      if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1]) row[j] = std::min(row[j], before[j - 2] + 1);
      least = std::min(least, row[j]);
    }
    // Once every cell of a row exceeds limit, the count stops with limit + 1.
    if (least > limit) return limit + 1;
    std::swap(before, last);
    std::swap(last, row);
  }
  return std::min(last[b.size()], limit + 1);
}

}  // namespace quenfold::check
