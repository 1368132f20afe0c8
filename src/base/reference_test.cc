/*
 * Tests for reading references: read_first turns the result of reference_at into one line that can
 * be compared, and table-driven cases check extents, kinds and called names, how arguments are
 * cut, and the search for the next reference outside quotes. Each case runs on its own, and a
 * failure is tagged with its input.
 */
#include "base/reference.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quenfold {
namespace {

// What reading the reference at the first '$' of `line` gives, in one line:
// its extent, text, first ':' (offset in the text, -1 for none), whether it
// nests others and is closed.
std::string read_first(const std::string& line) {
  // Every case line holds a '$', so find never gives npos here.
  ReferenceAt r = reference_at(line, line.find('$'));
  // The colon's offset counts from the start of the reference text: "$(m:a,b)" has the text
  // "m:a,b" and its ':' at 1.
  long colon = r.ref.colon ? static_cast<long>(r.ref.colon - r.ref.text.data()) : -1;
  return std::to_string(r.at) + "-" + std::to_string(r.end) + " [" + std::string(r.ref.text) + "] colon " +
         std::to_string(colon) + (r.ref.nested ? " nested" : "") + (r.ref.closed ? "" : " unclosed") +
         (r.parens ? " parens" : "");
}

TEST(Reference, Extents) {
  struct Case {
    std::string line;
    std::string read;
  };
  // "$()" takes ')' as its first character whatever it is, so it stays unclosed, while "$())"
  // closes at the second ')'. In the long case, '(' at text offset 40 raises nesting to 2, and the
  // ')' at line offsets 65 and 66 bring it to 0, so the end is 67 and the close falls in the last,
  // partial block.
  const std::vector<Case> cases = {
      {"$x", "0-2 [x] colon -1"},
      {"a $xy", "2-4 [x] colon -1"},
      {"$", "0-1 [] colon -1"},
      {"$$x", "0-2 [$] colon -1 nested"},
      {"$:", "0-2 [:] colon 0"},
      {"$)", "0-2 [)] colon -1"},
      {"$(x)y", "0-4 [x] colon -1 parens"},
      {"$(m:a,b) tail", "0-8 [m:a,b] colon 1 parens"},
      {"$(", "0-2 [] colon -1 unclosed parens"},
      {"$(x", "0-3 [x] colon -1 unclosed parens"},
      {"$()", "0-3 [)] colon -1 unclosed parens"},
      {"$())", "0-4 [)] colon -1 parens"},
      {"$(()", "0-4 [(] colon -1 parens"},
      {"$(a(b)c)d", "0-8 [a(b)c] colon -1 parens"},
      {"$($(n))", "0-7 [$(n)] colon -1 nested parens"},
      {"$(m:$(x:y))", "0-11 [m:$(x:y)] colon 1 nested parens"},
      {"$(:x)", "0-5 [:x] colon 0 parens"},
      // Quote characters do not hide parentheses.
      {"$(m:')')", "0-6 [m:'] colon 1 parens"},
      // Escaped characters are marker pairs, never syntax.
      {"$(m:a\xFF\xA9)", "0-8 [m:a\xFF\xA9] colon 1 parens"},
      // Long texts are read in blocks: the close in the last, partial one.
      {"$(" + std::string(40, 'a') + "(b:" + std::string(20, 'c') + "))!", "0-67 [" + std::string(40, 'a') + "(b:" +
                                                                          std::string(20, 'c') + ")] colon 42 parens"},
      {"$(" + std::string(40, 'a') + "(", "0-43 [" + std::string(40, 'a') + "(] colon -1 unclosed parens"},
  };
  for (const Case& c : cases) EXPECT_EQ(read_first(c.line), c.read) << c.line;
}

TEST(Reference, KindsAndNames) {
  struct Case {
    std::string text;
    ReferenceKind kind;
    bool named;
    std::string name;
  };
  // " x" keeps its space, since called_name trims nothing. "m$(x):a" is a call, but its name is
  // built by a reference, so it gives no name.
  const std::vector<Case> cases = {
      {"", ReferenceKind::kEmpty, false, ""},
      {"0", ReferenceKind::kParameter, false, ""},
      {"1:default", ReferenceKind::kParameter, false, ""},
      {"=:1+2", ReferenceKind::kSpecial, false, ""},
      {"@", ReferenceKind::kSpecial, false, ""},
      {"$(n)", ReferenceKind::kBuilt, false, ""},
      {"name", ReferenceKind::kCall, true, "name"},
      {"m:a,$(b)", ReferenceKind::kCall, true, "m"},
      {"m$(x):a", ReferenceKind::kCall, false, ""},
      {":x", ReferenceKind::kCall, true, ""},
      {" x", ReferenceKind::kCall, true, " x"},
      {")", ReferenceKind::kCall, true, ")"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(reference_kind(c.text), c.kind) << c.text;
    std::string_view name = "unset";
    EXPECT_EQ(called_name(c.text, &name), c.named) << c.text;
    // The name is compared only when called_name answers true.
    if (c.named) {
      EXPECT_EQ(name, c.name) << c.text;
    }
  }
}

TEST(Reference, Arguments) {
  // Each argument is wrapped in angle brackets so that empty ones show as "<>". Leading space is
  // dropped, but trailing space is kept.
  auto cut = [](std::string_view args) {
    std::string out;
    for_each_argument(args, [&](std::string_view a) { out += "<" + std::string(a) + ">"; });
    return out;
  };
  EXPECT_EQ(cut(""), "<>");
  EXPECT_EQ(cut("a, b"), "<a><b>");
  EXPECT_EQ(cut(" a ,b,"), "<a ><b><>");
  EXPECT_EQ(cut("'a,b'"), "<'a><b'>");
}

TEST(Reference, NextOutsideQuotes) {
  // Gives the offset of the '$' found, or the text's length when there is none.
  auto next = [](const std::string& text) {
    const char* at = next_reference(text.data(), text.data() + text.size());
    return static_cast<long>(at - text.data());
  };
  EXPECT_EQ(next("ab $x"), 3);
  EXPECT_EQ(next("'$x' $y"), 5);
  // The apostrophe inside the double quotes is literal, so the search resumes after the closing
  // '"' and finds the '$' at 10.
  EXPECT_EQ(next("\"it's $x\" $y"), 10);
  EXPECT_EQ(next("'open $x"), 8);  // a quote never closed keeps the rest
  EXPECT_EQ(next("none"), 4);
}

}  // namespace
}  // namespace quenfold
