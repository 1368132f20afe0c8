// Positions in UTF-16 code units and file URIs.
#include "lsp/text.h"

#include <gtest/gtest.h>

namespace quenfold::lsp {
namespace {

TEST(LineIndex, OffsetsAndPositionsAgree) {
  // "a" é (2 bytes) € (3 bytes) 😀 (4 bytes, a surrogate pair), then CRLF.
  std::string text = "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80z\r\nsecond\nlast";
  LineIndex index(text);
  struct Case {
    size_t offset;
    Position position;
  } cases[] = {
      {0, {0, 0}},  {1, {0, 1}},  {3, {0, 2}},  {6, {0, 3}},   {10, {0, 5}}, {11, {0, 6}},
      {13, {1, 0}}, {19, {1, 6}}, {20, {2, 0}}, {24, {2, 4}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(index.position(c.offset), c.position) << c.offset;
    EXPECT_EQ(index.offset(c.position), c.offset) << c.offset;
  }
  // A byte inside a character is the character's start; half a surrogate pair too.
  EXPECT_EQ(index.position(2), (Position{0, 1}));
  EXPECT_EQ(index.position(8), (Position{0, 3}));
  EXPECT_EQ(index.offset({0, 4}), 6u);
  // Past the line's end: its end, before "\r\n"; past the last line: the text's end.
  EXPECT_EQ(index.offset({0, 99}), 11u);
  EXPECT_EQ(index.offset({7, 0}), text.size());
  EXPECT_EQ(index.position(999), (Position{2, 4}));
  EXPECT_EQ(index.line_count(), 3u);
}

TEST(LineIndex, StrayBytesCountAsOneUnitEach) {
  std::string text = "\xFF\xC3x\xED\xA0\x80y";  // 0xFF, a cut sequence, an encoded surrogate
  LineIndex index(text);
  EXPECT_EQ(index.position(text.size()), (Position{0, 7}));
  EXPECT_EQ(index.offset({0, 3}), 3u);
}

TEST(Uri, PathsRoundTrip) {
  for (std::string path : {"/tmp/a.qf", "/tmp/with space/é #1%.qf", "/"}) {
    EXPECT_EQ(uri_to_path(path_to_uri(path)), path) << path;
  }
  EXPECT_EQ(path_to_uri("/a b/c#"), "file:///a%20b/c%23");
  EXPECT_EQ(uri_to_path("file:///C%3A/x"), "/C:/x");
  EXPECT_EQ(uri_to_path("FILE://localhost/x"), "/x");
  EXPECT_EQ(uri_to_path("untitled:Untitled-1"), "");
  EXPECT_EQ(uri_to_path("file://otherhost/x"), "");
  EXPECT_EQ(uri_to_path("file:///a%00b"), "");
}

}  // namespace
}  // namespace quenfold::lsp
