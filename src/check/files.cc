// The places quenfold-check reads included scripts from: the file system,
// as the program opens its inputs, and a set of files held in memory.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "check/check.h"

namespace quenfold::check {

namespace {

std::string key_from(const struct stat& st) {
  return std::to_string(static_cast<unsigned long long>(st.st_dev)) + ":" +
         std::to_string(static_cast<unsigned long long>(st.st_ino));
}

}  // namespace

bool DiskFiles::read(const std::string& path, std::string& name, std::string& key, std::string& bytes) {
  struct stat st;
  if (path.empty() || stat(path.c_str(), &st) != 0) return false;
  name = path;
  if (S_ISDIR(st.st_mode)) name += "/script";
  int fd = open(name.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  bool ok = fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
  if (ok) {
    key = key_from(st);
    bytes.clear();
    char buffer[65536];
    for (;;) {
      ssize_t n = ::read(fd, buffer, sizeof buffer);
      if (n > 0) {
        bytes.append(buffer, static_cast<size_t>(n));
      } else if (n == 0) {
        break;
      } else if (errno != EINTR) {
        ok = false;
        break;
      }
    }
  }
  close(fd);
  return ok;
}

std::string DiskFiles::key_of(const std::string& path) {
  struct stat st;
  if (path.empty() || stat(path.c_str(), &st) != 0) return {};
  return key_from(st);
}

bool MemoryFiles::read(const std::string& path, std::string& name, std::string& key, std::string& bytes) {
  // The path from the working directory, as the system would walk it.
  if (path.empty() || path[0] == '/') return false;
  std::vector<std::string> parts;
  size_t from = 0;
  while (from <= path.size()) {
    size_t slash = path.find('/', from);
    if (slash == std::string::npos) slash = path.size();
    std::string part = path.substr(from, slash - from);
    if (part == "..") {
      if (parts.empty()) return false;  // out of the working directory
      parts.pop_back();
    } else if (!part.empty() && part != ".") {
      parts.push_back(part);
    }
    from = slash + 1;
  }
  std::string joined;
  for (const std::string& part : parts) joined += (joined.empty() ? "" : "/") + part;
  auto found = files_.find(joined);
  if (found != files_.end() && path.back() == '/') return false;  // a file is no directory
  if (found == files_.end()) {
    // A directory, which holds files below it, stands for its "script".
    std::string prefix = joined.empty() ? std::string() : joined + "/";
    auto below = files_.lower_bound(prefix);
    if (below == files_.end() || below->first.compare(0, prefix.size(), prefix) != 0) return false;
    found = files_.find(prefix + "script");
    if (found == files_.end()) return false;
  }
  name = found->first;
  key = found->first;
  bytes = found->second;
  return true;
}

}  // namespace quenfold::check
