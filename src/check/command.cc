// The quenfold-check command: options and operands as quenfold reads them,
// each operand a path (or, when nothing is there, found in the include
// directory as quenfold finds it), and the warnings of all of them and of
// what they include.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "check/check.h"
#include "diag/diag.h"
#include "driver/args.h"

namespace quenfold::check {

namespace {

constexpr char kUsage[] = "usage: quenfold-check [-D name[=value]]... [-i dir] [file...]\n";

// Appends the bytes of `fd` to `bytes` up to its end; false, with errno set,
// after a failed read.
bool read_all(int fd, std::string& bytes) {
  char buffer[65536];
  for (;;) {
    ssize_t n = read(fd, buffer, sizeof buffer);
    if (n > 0) {
      bytes.append(buffer, static_cast<size_t>(n));
    } else if (n == 0) {
      return true;
    } else if (errno != EINTR) {
      return false;
    }
  }
}

// The input that quenfold would read for the operand `path`: its name and
// bytes, or what is wrong in `error`.
bool read_operand(const std::string& path, const Options& options, int stdin_fd, std::string& name,
                  std::string& bytes, std::string& error) {
  if (path.empty() || path == "-") {
    name = "stdin";
    if (read_all(stdin_fd, bytes)) return true;
    error = "Can't read stdin (" + error_text(errno) + ")";
    return false;
  }
  if (path.find(':') != std::string::npos) {
    error = path + " names a host:port source, which quenfold reads from the network; not checked";
    return false;
  }
  // A path, from the current directory, as other linters take theirs (so
  // `quenfold-check pages/*.qf` works). A name that is not there, and that
  // quenfold would look up in the include directory (one that does not
  // begin with '.' or '/'), is looked up there too, so a command line of
  // quenfold can be given as it is.
  name = path;
  struct stat st;
  if (stat(name.c_str(), &st) != 0) {
    int err = errno;
    std::string included = options.include_dir + "/" + path;
    if (err != ENOENT || path[0] == '.' || path[0] == '/' || stat(included.c_str(), &st) != 0) {
      error = "Can't stat " + path + " (" + error_text(err) + ")";
      return false;
    }
    name = std::move(included);
  }
  if (S_ISDIR(st.st_mode)) name += "/script";
  int fd = open(name.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    error = "Can't open " + name + " (" + error_text(errno) + ")";
    return false;
  }
  bool read = read_all(fd, bytes);
  int err = errno;
  close(fd);
  if (!read) error = "Can't read " + name + " (" + error_text(err) + ")";
  return read;
}

}  // namespace

std::string parse_command_line(int argc, const char* const* argv, Options& options,
                               std::vector<std::string>& operands, const char* environment) {
  ArgList args;
  if (argc > 1 && args.insert_args(argc - 1, argv + 1) < 0) return "Out of memory";
  // The variable's words go before the command line's.
  if (environment != nullptr && args.split_args(environment) < 0) return "Out of memory";
  for (;;) {
    int option = args.get_option("D:i:qv");
    std::string arg = args.option_arg() ? args.option_arg() : "";
    switch (option) {
      case 0:
        return {};
      case 'D': {
        size_t equals = arg.find('=');
        if (equals == 0 || arg.empty()) return "Macro needs a name";
        options.defines.emplace_back(arg.substr(0, equals),
                                     equals == std::string::npos ? std::string() : arg.substr(equals + 1));
        break;
      }
      case 'i':
        options.include_dir = arg;
        break;
      case 'q':
      case 'v':
        break;  // quiet or verbose @PRINT: nothing to check
      case -1:
        operands.push_back(arg);
        break;
      case '-':
        operands.emplace_back("-");
        break;
      default:
        return arg.empty() ? "Unknown option" : arg;
    }
  }
}

int check_command(int argc, const char* const* argv, std::string& out, std::string& err, int stdin_fd) {
  Options options;
  std::vector<std::string> operands;
  std::string problem = parse_command_line(argc, argv, options, operands, std::getenv("quenfold"));
  if (!problem.empty()) {
    err += "quenfold-check: " + problem + "\n" + kUsage;
    return 2;
  }
  if (operands.empty()) operands.emplace_back();
  int status = 0;
  std::vector<Script> scripts;
  for (const std::string& operand : operands) {
    Script script;
    std::string error;
    if (!read_operand(operand, options, stdin_fd, script.name, script.bytes, error)) {
      err += "quenfold-check: " + error + "\n";
      status = 2;
      continue;
    }
    if (!operand.empty() && operand != "-") script.key = DiskFiles::key_of(script.name);
    scripts.push_back(std::move(script));
  }
  DiskFiles files;
  for (const Warning& warning : check_scripts(scripts, options, &files)) {
    out += format_warning(warning);
    out += '\n';
    if (status == 0) status = 1;
  }
  return status;
}

}  // namespace quenfold::check
