/*
 * Converts byte offsets in UTF-8 text to protocol positions (lines and UTF-16 code units) and
 * back, and file URIs to paths and back. LineIndex records each line's first byte once. position
 * and offset then walk a single line with utf8_length, so a malformed byte costs one unit and is
 * never read as part of a character. path_to_uri percent-encodes every byte outside a fixed set;
 * uri_to_path decodes that, refusing other hosts and NUL bytes.
 */
#include "lsp/text.h"

#include <algorithm>
#include <cctype>

namespace quenfold::lsp {

namespace {

// True only for a byte of the form 10xxxxxx. An index past the end gives false, so a sequence cut
// short by the text's end counts as stray.
bool continuation(std::string_view text, size_t i) {
  return i < text.size() && (static_cast<unsigned char>(text[i]) & 0xC0) == 0x80;
}

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

// i must be below text.size(). Lead bytes C0, C1 and F5 to FF, and bare continuation bytes, give n
// of 1 and so count as stray.
size_t utf8_length(std::string_view text, size_t i) {
  unsigned char c = static_cast<unsigned char>(text[i]);
  if (c < 0x80) return 1;
  size_t n = c >= 0xC2 && c <= 0xDF ? 2 : c >= 0xE0 && c <= 0xEF ? 3 : c >= 0xF0 && c <= 0xF4 ? 4 : 1;
  if (n == 1) return 1;
  for (size_t k = 1; k < n; ++k) {
    if (!continuation(text, i + k)) return 1;
  }
  // The second byte alone tells these cases apart: for example ED A0 80 would encode a surrogate,
  // so it counts as 1.
  unsigned char second = static_cast<unsigned char>(text[i + 1]);
  // Overlong forms, surrogates and code points past U+10FFFF are stray bytes.
  if ((c == 0xE0 && second < 0xA0) || (c == 0xED && second > 0x9F) || (c == 0xF0 && second < 0x90) ||
      (c == 0xF4 && second > 0x8F)) {
    return 1;
  }
  return n;
}

LineIndex::LineIndex(std::string_view text) : text_(text) {
  // starts_ always begins with 0, so "a\nb" gives {0, 2}, and a text ending in '\n' gets an empty
  // last line.
  starts_.push_back(0);
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\n') starts_.push_back(i + 1);
  }
}

size_t LineIndex::line_start(size_t line) const {
  if (starts_.empty()) return 0;
  return starts_[std::min(line, starts_.size() - 1)];
}

size_t LineIndex::line_end(size_t line) const {
  if (starts_.empty()) return 0;
  line = std::min(line, starts_.size() - 1);
  size_t end = line + 1 < starts_.size() ? starts_[line + 1] - 1 : text_.size();
  // The '\r' is dropped only before a '\n'. On the last line end is the text's size, so a final
  // '\r' stays part of the line.
  if (end > starts_[line] && text_[end - 1] == '\r' && end < text_.size()) --end;
  return end;
}

size_t LineIndex::line_of(size_t offset) const {
  if (starts_.empty()) return 0;
  auto after = std::upper_bound(starts_.begin(), starts_.end(), offset);
  // upper_bound finds the first start past offset. starts_[0] is 0, so the line before it always
  // exists.
  return static_cast<size_t>(after - starts_.begin()) - 1;
}

Position LineIndex::position(size_t offset) const {
  offset = std::min(offset, text_.size());
  size_t line = line_of(offset);
  size_t i = line_start(line);
  uint32_t units = 0;
  while (i < offset) {
    size_t n = utf8_length(text_, i);
    if (i + n > offset) break;  // inside a character: its start
    // A four-byte character is a surrogate pair, two units; every other character and each stray
    // byte is one. In "aé€😀z", byte 10 gives 1+1+1+2 = 5.
    units += n == 4 ? 2 : 1;
    i += n;
  }
  return {static_cast<uint32_t>(line), units};
}

size_t LineIndex::offset(Position position) const {
  if (starts_.empty()) return 0;
  if (position.line >= starts_.size()) return text_.size();
  size_t i = starts_[position.line];
  size_t end = line_end(position.line);
  uint32_t units = 0;
  while (i < end && units < position.character) {
    size_t n = utf8_length(text_, i);
    uint32_t width = n == 4 ? 2 : 1;
    // In that text, {0, 4} falls inside the emoji's pair, so the walk stops at the emoji's start,
    // byte 6.
    if (units + width > position.character) break;  // inside a surrogate pair
    units += width;
    i += n;
  }
  return std::min(i, end);
}

std::string uri_to_path(std::string_view uri) {
  constexpr std::string_view kScheme = "file://";
  if (uri.size() < kScheme.size()) return {};
  for (size_t i = 0; i < kScheme.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(uri[i])) != kScheme[i]) return {};
  }
  uri.remove_prefix(kScheme.size());
  // An authority other than none or "localhost" names another machine.
  size_t slash = uri.find('/');
  if (slash == std::string_view::npos) return {};
  std::string_view authority = uri.substr(0, slash);
  if (!authority.empty() && authority != "localhost") return {};
  uri.remove_prefix(slash);
  std::string path;
  for (size_t i = 0; i < uri.size(); ++i) {
    if (uri[i] == '?' || uri[i] == '#') break;
    // A '%' is decoded only when two hex digits follow, "%41" to 'A'; otherwise it is copied as it
    // is.
    if (uri[i] == '%' && i + 2 < uri.size() + 0 && hex_digit(uri[i + 1]) >= 0 && hex_digit(uri[i + 2]) >= 0) {
      path.push_back(static_cast<char>(hex_digit(uri[i + 1]) * 16 + hex_digit(uri[i + 2])));
      i += 2;
    } else {
      path.push_back(uri[i]);
    }
  }
  // A NUL byte cannot be in a file name.
  if (path.find('\0') != std::string::npos) return {};
  return path;
}

std::string path_to_uri(std::string_view path) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string uri = "file://";
  for (unsigned char c : path) {
    bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                 std::string_view("/-._~!$&'()*+,;=@").find(static_cast<char>(c)) != std::string_view::npos;
    if (plain) {
      uri.push_back(static_cast<char>(c));
    } else {
      uri.push_back('%');
      uri.push_back(kHex[c >> 4]);
      uri.push_back(kHex[c & 15]);
    }
  }
  return uri;
}

}  // namespace quenfold::lsp
