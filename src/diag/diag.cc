/*
 * Builds printf-style messages and turns error numbers into reason text. vformat_string is the
 * formatter beneath format_string and both die functions, and each die call ends by throwing
 * Fatal. error_text takes its words from a fixed table first, from the resolver for its range of
 * codes, and from the C library otherwise.
 */
#include "diag/diag.h"

#include <netdb.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace quenfold {

std::string vformat_string(const char* format, va_list args) {
  va_list copy;
  // vsnprintf consumes the va_list, so the first try uses a copy and the original stays for a
  // second pass.
  va_copy(copy, args);
  char small[256];
  int n = std::vsnprintf(small, sizeof small, format, copy);
  va_end(copy);
  // A formatting error gives an empty message.
  if (n < 0) return std::string();
  // A longer message is formatted again into a string of exactly n bytes, whose terminating slot
  // takes vsnprintf's null.
  if (static_cast<size_t>(n) < sizeof small) return std::string(small, n);
  std::string out(static_cast<size_t>(n), '\0');
  std::vsnprintf(out.data(), out.size() + 1, format, args);
  return out;
}

std::string format_string(const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::string out = vformat_string(format, args);
  va_end(args);
  return out;
}

namespace {

// strerror_r comes in two kinds; each overload takes what its kind returns.
[[maybe_unused]] const char* pick(int rc, const char* buffer, int error, char* spare, size_t size) {
  // The XSI kind returns 0 with the text in buffer; otherwise the error is shown by number, for
  // example "Unknown error 9999".
  if (rc == 0) return buffer;
  std::snprintf(spare, size, "Unknown error %d", error);
  return spare;
}
// The GNU kind returns the text, which need not be in buffer.
[[maybe_unused]] const char* pick(const char* text, const char*, int, char*, size_t) { return text; }

// The words of GNU's C library for the errors a run can meet whose words
// differ between C libraries (musl, which the WebAssembly module is built
// on, says "Filename too long"), so that every build gives the same reason
// for the same fault. Null for the others, whose words are the same.
const char* common_text(int error) {
  switch (error) {
    case ENAMETOOLONG: return "File name too long";
    case ELOOP: return "Too many levels of symbolic links";
    case EMFILE: return "Too many open files";
    case ENOMEM: return "Cannot allocate memory";
    case EIO: return "Input/output error";
    case EOVERFLOW: return "Value too large for defined data type";
    case ESPIPE: return "Illegal seek";
    case EBUSY: return "Device or resource busy";
    case ENOTTY: return "Inappropriate ioctl for device";
    case EXDEV: return "Invalid cross-device link";
    case EILSEQ: return "Invalid or incomplete multibyte or wide character";
    case ERANGE: return "Numerical result out of range";
    case ENETUNREACH: return "Network is unreachable";
    case EHOSTUNREACH: return "No route to host";
    case ETIMEDOUT: return "Connection timed out";
    case EADDRINUSE: return "Address already in use";
    case EADDRNOTAVAIL: return "Cannot assign requested address";
    case ECONNABORTED: return "Software caused connection abort";
    case ENETRESET: return "Network dropped connection on reset";
    case ENOTCONN: return "Transport endpoint is not connected";
    case EISCONN: return "Transport endpoint is already connected";
    case ENOTSOCK: return "Socket operation on non-socket";
    case EINPROGRESS: return "Operation now in progress";
    case EDQUOT: return "Disk quota exceeded";
    default: return nullptr;
  }
}

}  // namespace

std::string error_text(int error) {
  if (error == kErrorNameTooLong) return "Name too long";
  // Resolver codes are stored offset by kResolverErrors; any number within 0x8000 of it is turned
  // back into the getaddrinfo code, negative codes included.
  if (error > kResolverErrors - 0x8000 && error < kResolverErrors + 0x8000) {
    return gai_strerror(error - kResolverErrors);
  }
  if (const char* common = common_text(error)) return common;
  char buffer[256];
  char spare[64];
  buffer[0] = '\0';
  // Overload resolution on strerror_r's return type chooses the pick that fits the C library's
  // kind.
  return pick(strerror_r(error, buffer, sizeof buffer), buffer, error, spare, sizeof spare);
}

void die_prefixed(const char* prefix, const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::string message = vformat_string(format, args);
  va_end(args);
  // A null prefix gives the message alone.
  throw Fatal(prefix ? prefix + message : message);
}

void die_prefixed_in(size_t offset, const char* prefix, const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::string message = vformat_string(format, args);
  va_end(args);
  // Like die_prefixed, but the Fatal is marked as a script error at offset.
  throw Fatal(prefix ? prefix + message : message, ErrorKind::kScript, nullptr, offset);
}

}  // namespace quenfold
