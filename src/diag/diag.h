// Fatal errors: every error ends the run with exactly one line on standard
// error. `die_prefixed` (and the engine's `die`) throw `Fatal` carrying that
// line, the kind of failure and, where the thrower knows it, the byte of the
// script it failed at; the driver catches it, flushes what was already
// written and reports it with status 1.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <string>

namespace quenfold {

// What kind of failure ended a run. The numbers are those of the C API's
// QUENFOLD_ERROR_* codes.
enum class ErrorKind : int {
  kNone = 0,
  kScript = 1,   // the script asked for something that cannot be done
  kLimit = 2,    // one of the run's limits was reached
  kOptions = 3,  // the run's options or command line could not be taken
  kMemory = 4,   // memory ran out
  kIo = 5,       // an input could not be opened or read, or the output written
};

// A place for a failure that has none and must be given none.
inline constexpr char kNoPlaceByte = 0;
inline constexpr const char* kNoPlace = &kNoPlaceByte;

class Fatal : public std::exception {
 public:
  static constexpr size_t kNoOffset = SIZE_MAX;
  explicit Fatal(std::string line, ErrorKind kind = ErrorKind::kScript, const char* place = nullptr,
                 size_t offset = kNoOffset)
      : line_(std::move(line)), kind_(kind), place_(place), offset_(offset) {}
  // The whole message line, prefix included, without the final newline.
  const std::string& line() const { return line_; }
  const char* what() const noexcept override { return line_.c_str(); }
  ErrorKind kind() const { return kind_; }
  // The byte of the text being read where the failure is, or null. It is
  // only ever compared with the bounds of texts: the text it was in may be
  // gone by the time it is looked at.
  const char* place() const { return place_; }
  // Gives the failure a place, unless it is to have none (kNoPlace).
  void set_place(const char* place) {
    if (place_ != kNoPlace) place_ = place;
  }
  // Where in a text it was handed, as an offset, a part that knows no more
  // (the evaluator) failed; kNoOffset when it does not say.
  size_t offset() const { return offset_; }
  void set_offset(size_t offset) { offset_ = offset; }
  // True when the place lies in [begin, end).
  bool place_within(const char* begin, const char* end) const {
    auto at = reinterpret_cast<uintptr_t>(place_);
    return place_ != nullptr && at >= reinterpret_cast<uintptr_t>(begin) && at < reinterpret_cast<uintptr_t>(end);
  }

 private:
  std::string line_;
  ErrorKind kind_;
  const char* place_;
  size_t offset_;
};

// Ends the run: `prefix` (when not null) and the formatted message; names no input.
[[noreturn]] void die_prefixed(const char* prefix, const char* format, ...)
    __attribute__((format(printf, 2, 3)));
// The same, failing at the byte `offset` of the text the caller was given.
[[noreturn]] void die_prefixed_in(size_t offset, const char* prefix, const char* format, ...)
    __attribute__((format(printf, 3, 4)));

// printf-style formatting into a std::string.
std::string format_string(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::string vformat_string(const char* format, va_list args);

// Failures that set no error number of their own carry one of these in
// errno, so that their message names what went wrong: a name longer than the
// program takes, and a resolver's code (getaddrinfo's EAI_*, negative on some
// systems) added to kResolverErrors.
constexpr int kErrorNameTooLong = 0x10000;
constexpr int kResolverErrors = 0x20000;

// The system's text for an error number (thread-safe), or for one of the
// numbers above: "Name too long", and the resolver's own text (gai_strerror).
std::string error_text(int error);

}  // namespace quenfold
