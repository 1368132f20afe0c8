// Documents as the protocol addresses them: positions in lines and UTF-16
// code units, turned into byte offsets of the UTF-8 text and back, and file
// URIs turned into paths and back.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace quenfold::lsp {

struct Position {
  uint32_t line = 0;       // from 0
  uint32_t character = 0;  // UTF-16 code units from the start of the line
  bool operator==(const Position&) const = default;
};

struct Range {
  Position start;
  Position end;
  bool operator==(const Range&) const = default;
};

// The lines of a text (cut at each '\n'; a '\r' before it belongs to the
// line's end) and the conversions between byte offsets and positions. The
// text must outlive the index.
class LineIndex {
 public:
  LineIndex() = default;
  explicit LineIndex(std::string_view text);

  std::string_view text() const { return text_; }
  size_t line_count() const { return starts_.size(); }
  // The first byte of line `line` (from 0), clamped to the last line.
  size_t line_start(size_t line) const;
  // Just after the last byte of the line's text, before its "\r\n" or "\n".
  size_t line_end(size_t line) const;
  // The line (from 0) that holds byte `offset`.
  size_t line_of(size_t offset) const;

  // The position of byte `offset`: a byte inside a character counts as the
  // character's start; an offset past the text is its end.
  Position position(size_t offset) const;
  Range range(size_t begin, size_t end) const { return {position(begin), position(end)}; }
  // The byte at `position`: a line past the last gives the end of the text, a
  // character past the line's end gives that end, and one inside a
  // character's surrogate pair gives that character's start.
  size_t offset(Position position) const;

 private:
  std::string_view text_;
  std::vector<size_t> starts_;
};

// The length in bytes of the UTF-8 character that begins with `lead` when it
// is well formed at text[i], else 1 (a stray byte, which counts as one unit).
size_t utf8_length(std::string_view text, size_t i);

// The path of a "file:" URI (percent-decoded), or empty for any other URI.
std::string uri_to_path(std::string_view uri);
// The "file:" URI of an absolute path.
std::string path_to_uri(std::string_view path);

}  // namespace quenfold::lsp
