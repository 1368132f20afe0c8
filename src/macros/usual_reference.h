// The expander's quick reading of the usual reference, "$x" or "$(name)" with a short plain name, beside the general reading of base/reference.h.
#pragma once

#include <cstddef>
#include <cstdint>

#include "base/byte_scan.h"
#include "base/reference.h"
#include "macros/table.h"

namespace quenfold {

// Bytes that may begin the name of a name-alone reference: not a digit (a
// parameter), not a special form's mark, and none of the bytes that end
// or nest a reference.
struct NameFirst {
  bool wanted[256] = {};
  constexpr NameFirst() {
    for (bool& w : wanted) w = true;
    for (int c = '0'; c <= '9'; ++c) wanted[c] = false;
    for (unsigned char c : {'@', '=', '%', '?', '(', ')', '$', ':'}) wanted[c] = false;
  }
};
inline constexpr NameFirst kNameFirst;

// A reference "$(name)" or "$(name:args)" whose name is short and plain:
// the name's bytes as a word, its length, the arguments' text and where the
// text after the ')' begins.
struct UsualReference {
  uint64_t word;
  size_t length;
  const char* colon;  // the ':' before the arguments, or null
  const char* after;
};

// Completes `ref` when a name of `n` bytes ends at `stop`: a
// ')' or, for a call, a ':' followed by arguments without '$' or '(' and a
// ')'. False for any other ending.
__attribute__((always_inline)) inline bool end_usual_reference(size_t n, const char* stop, const char* end, UsualReference* ref) {
  ref->length = n;
  if (*stop == ')') {
    ref->colon = nullptr;
    ref->after = stop + 1;
    return true;
  }
  if (*stop != ':') return false;
  const char* close = find_any<'(', ')', '$'>(stop + 1, end);
  if (close == end || *close != ')') return false;
  ref->colon = stop;
  ref->after = close + 1;
  return true;
}

#ifdef QUENFOLD_SSE2
// For a reference in a text of fewer than sixteen bytes, such as a line
// that is a reference alone: the length of the name at `name` when it is
// short and followed by a byte that may end it, with its bytes as a word in
// `word`; 0 otherwise. The name's first eight bytes, or what is left of the
// text zero-padded (no byte that ends a name is zero), are looked at as one
// word. Kept out of the usual path, which reads whole blocks.
__attribute__((noinline)) inline size_t short_name_length(const char* name, const char* end, uint64_t* word) {
  size_t left = static_cast<size_t>(end - name);
  uint64_t first = left >= 8 ? load_padded(name, 8) : load_padded(name, left);
#ifdef __x86_64__
  __m128i bytes = _mm_cvtsi64_si128(static_cast<long long>(first));
#else
  __m128i bytes = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(&first));  // 32-bit x86 with SSE2
#endif
  unsigned mask = hits_of<'(', ')', '$', ':'>(bytes) & 0xFFu;
  if (mask == 0) {
    // Eight name bytes: the byte after them must end the name.
    if (left <= MacroTable::kShortName) return 0;
    *word = first;
    return MacroTable::kShortName;
  }
  size_t n = static_cast<size_t>(__builtin_ctz(mask));  // at least 1: the first byte is a name byte
  *word = (first << (64 - 8 * n)) >> (64 - 8 * n);
  return n;
}
#endif

// Reads the reference at `q` (a '$' in the text that begins at `begin`)
// when it is a usual one: "$" and a byte of kNameFirst, or "$(", a name
// of up to MacroTable::kShortName bytes that begins with a byte of
// kNameFirst and holds none of kRefBytes, and ")". False for any other,
// which the general path reads.
__attribute__((always_inline)) inline bool read_usual_reference(const char* begin, const char* q, const char* end, UsualReference* ref) {
  if (end - q < 4 || q[1] != '(') {
    // $x: a name of one byte.
    if (end - q < 2 || !kNameFirst.wanted[static_cast<unsigned char>(q[1])]) return false;
    ref->word = static_cast<unsigned char>(q[1]);
    ref->length = 1;
    ref->colon = nullptr;
    ref->after = q + 2;
    return true;
  }
  if (!kNameFirst.wanted[static_cast<unsigned char>(q[2])]) return false;
  const char* name = q + 2;
  size_t n;
#ifdef QUENFOLD_SSE2
  // The sixteen bytes from the name on, or, near the end of the text, the
  // last sixteen of the text when it has them.
  if (__builtin_expect(end - name >= 16 || end - begin >= 16, 1)) {
    const char* at = end - name >= 16 ? name : end - 16;
    unsigned mask = block_hits<'(', ')', '$', ':'>(at) >> (name - at);
    if (mask == 0) return false;
    n = static_cast<size_t>(__builtin_ctz(mask));
    if (n > MacroTable::kShortName) return false;
    if (end - name >= 8) {
      // The first eight bytes, cut to the name's length (at least one byte).
      uint64_t first = load_le64(name);
      ref->word = (first << (64 - 8 * n)) >> (64 - 8 * n);
    } else {
      ref->word = load_padded(name, n);
    }
    return end_usual_reference(n, name + n, end, ref);
  }
  uint64_t word;
  n = short_name_length(name, end, &word);
  if (n == 0) return false;
  ref->word = word;
  return end_usual_reference(n, name + n, end, ref);
#else
  (void)begin;
  const char* stop = end - name > static_cast<ptrdiff_t>(MacroTable::kShortName) ? name + MacroTable::kShortName + 1 : end;
  const char* close = name + 1;
  while (close != stop && !kRefBytes.special[static_cast<unsigned char>(*close)]) ++close;
  if (close == stop) return false;
  n = static_cast<size_t>(close - name);
  ref->word = load_padded(name, n);
  return end_usual_reference(n, close, end, ref);
#endif
}

}  // namespace quenfold
