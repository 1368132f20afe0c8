/*
 * Produces the text of the special forms of a macro reference. expand_special checks that the
 * reference starts with a form character and ':', expands the body once more when needed, and then
 * picks by that character one of four forms: a number sequence, a computed expression in decimal,
 * a choice between two branches, or the byte length of the body. append_decimal writes signed
 * decimals for both the sequence and the expression forms.
 */
#include <cinttypes>
#include <cstdio>
#include <cstdlib>

#include "diag/diag.h"
#include "expr/expr.h"
#include "input/line_reader.h"
#include "macros/macros.h"

namespace quenfold {

namespace {

// Most numbers one sequence may hold.
constexpr int kMaxSequence = 2049;


// $(%:...): numbers and ranges separated by white space.
void number_sequence(Engine& engine, const char* s, TextBuffer& out) {
  // `last` starts at 0, so a leading range such as "-3" yields 1 2 3. Each number produced becomes
  // the start of the next range.
  long long last = 0;
  int count = 0;
  auto produce = [&](long long value) {
    // The check comes before writing, so at most kMaxSequence numbers are appended and the next
    // one ends the run through die.
    if (count == kMaxSequence) die(engine, "Sequence too long");
    if (count != 0) out.push_back(' ');
    append_decimal(out, value);
    ++count;
    last = value;
  };
  while (*s != '\0') {
    if (is_space(static_cast<unsigned char>(*s))) {
      ++s;
    } else if (*s == '-') {
      char* after;
      // A range reads its end right after the '-', with base 0 (decimal, 0x hex, leading-0 octal).
      // For example "2 -5" produces 2, then 3 4 5.
      long long to = std::strtoll(s + 1, &after, 0);
      s = after;
      // An end that is not above the last value produces nothing, so "5 -3" gives only 5.
      if (to > last) {
        // The loop stops on equality instead of testing k <= to, so an end of LLONG_MAX never
        // needs k to step past it.
        for (long long k = last + 1;; ++k) {
          produce(k);
          if (k == to) break;
        }
      }
    } else {
      // Where nothing can be read the position stays, so the same character
      // produces a 0 each time until the limit is reached.
      char* after;
      long long value = std::strtoll(s, &after, 0);
      produce(value);
      s = after;
    }
  }
}

// $(?:test:first:second): the first branch when the test is not empty.
void choice(Engine& engine, std::string_view body, TextBuffer& out) {
  // The test runs up to the first ':' and the first branch up to the second. The second branch is
  // everything after that, so it may hold ':' itself. For example "x:a:b:c" gives "a", and with an
  // empty test it gives "b:c".
  size_t first_colon = body.find(':');
  size_t second_colon =
      first_colon == std::string_view::npos ? first_colon : body.find(':', first_colon + 1);
  if (second_colon == std::string_view::npos) {
    die(engine, "%s", "Invalid macro usage for '?' - '$(?:<expr1>:<expr2>:<expr3>)'");
  }
  std::string_view test = body.substr(0, first_colon);
  // Only emptiness counts: a test of "0" still picks the first branch.
  if (!test.empty()) {
    out.append(body.substr(first_colon + 1, second_colon - first_colon - 1));
    return;
  }
  // The second branch goes through skip_space; the first branch is copied as it stands.
  out.append(skip_space(body.substr(second_colon + 1)));
}

}  // namespace

// Digits are written backwards from the end of a local buffer, two at a time from a table of the
// 100 two-digit pairs. For example 1234 takes the pair 34, then 12 is left and taken as a pair,
// giving "1234".
void append_decimal(TextBuffer& out, long long value) {
  static constexpr char kPairs[] =
      "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
      "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
      "8081828384858687888990919293949596979899";
  // 24 bytes cover the at most 20 digits of the magnitude and a sign.
  char digits[24];
  char* end = digits + sizeof digits;
  char* p = end;
  // The magnitude is formed in unsigned arithmetic, so LLONG_MIN, whose negation overflows long
  // long, still gives 9223372036854775808.
  unsigned long long magnitude =
      value < 0 ? 0ULL - static_cast<unsigned long long>(value) : static_cast<unsigned long long>(value);
  while (magnitude >= 100) {
    const char* pair = kPairs + 2 * (magnitude % 100);
    magnitude /= 100;
    *--p = pair[1];
    *--p = pair[0];
  }
  if (magnitude >= 10) {
    const char* pair = kPairs + 2 * magnitude;
    *--p = pair[1];
    *--p = pair[0];
  } else {
    *--p = static_cast<char>('0' + magnitude);
  }
  if (value < 0) *--p = '-';
  out.append(p, static_cast<size_t>(end - p));
}

void expand_special(Engine& engine, std::string_view ref, Params params, TextBuffer& out, bool plain) {
  // The form is chosen by ref[0]; any character other than '%', '=' and '?' falls to the length
  // form.
  if (ref.size() < 2 || ref[1] != ':') {
    die(engine, "Invalid special macro '%s'", plain_text(ref).c_str());
  }
  // The body is expanded once more; text without a '$' is its own expansion.
  std::string_view raw = ref.substr(2);
  TextBuffer text(&engine.meter);
  // '%' always expands, so `text` owns a NUL-terminated copy. The other forms skip expansion when
  // `plain` is set or when no '$' is present, and read `ref` in place.
  if (ref[0] == '%' || (!plain && raw.find('$') != std::string_view::npos)) {
    text = expand_macros(engine, raw, params);
    raw = text.view();
  }
  std::string_view body = skip_space(raw);

  switch (ref[0]) {
    case '%': {
      // The sequence reader needs a terminator; text holds the body here.
      const char* terminated = text.c_str();
      // `body` is a suffix of text's view, so text.size() - body.size() is the offset of its first
      // byte inside the terminated copy.
      number_sequence(engine, terminated + (text.size() - body.size()), out);
      break;
    }
    case '=':
      append_decimal(out, eval_expr(body, &engine.meter));
      break;
    case '?':
      choice(engine, body, out);
      break;
    default: {  // '@'
      char digits[24];
      // The length form counts the bytes of the body after skip_space. For example, a body of
      // "abc" gives 3.
      int n = std::snprintf(digits, sizeof digits, "%zu", body.size());
      out.append(digits, static_cast<size_t>(n));
      break;
    }
  }
}

}  // namespace quenfold
