#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "diag/diag.h"
#include "input/beneath.h"
#include "engine/observe.h"
#include "input/inputs.h"

namespace quenfold {

namespace {

[[noreturn]] void cannot(const Engine& engine, const char* what, const std::string& name, int err) {
  die_as(engine, ErrorKind::kIo, nullptr, "Can't %s %s (%s)", what, name.c_str(), error_text(err).c_str());
}

// Opens `name` (the file, or for a directory its file "script") beneath the
// run's root. An absolute name, or one that leads out of the root, fails
// with "Permission denied".
int open_confined(const Engine& engine, std::string& name) {
  int root = engine.root.get();
  Beneath how = engine.io.root_walk ? Beneath::kWalk : Beneath::kAuto;
  int probe = open_beneath(root, name, probe_flags(), how);
  if (probe < 0) cannot(engine, "stat", name, errno);
  struct stat st;
  int rc = fstat(probe, &st);
  int err = errno;
  close(probe);
  if (rc != 0) cannot(engine, "stat", name, err);
  if (S_ISDIR(st.st_mode)) name.append("/script");
  // Opened without waiting: a FIFO would keep the run waiting for a writer
  // before any limit of its could end it. A confined run reads files only.
  int fd = open_beneath(root, name, O_RDONLY | O_NONBLOCK, how);
  if (fd < 0) cannot(engine, "open", name, errno);
  rc = fstat(fd, &st);
  err = errno;
  if (rc != 0 || !S_ISREG(st.st_mode)) {
    close(fd);
    cannot(engine, "open", name, rc != 0 ? err : EACCES);
  }
  fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  return fd;
}

// The reader of a file input that is open as `fd`: the text the run's
// io.file_text gives for it, else the file itself.
std::unique_ptr<Reader> file_reader(const Engine& engine, const std::string& name, int fd) {
  std::string_view text;
  if (engine.io.file_text != nullptr && engine.io.file_text(engine.io.file_text_context, name, fd, &text)) {
    close(fd);
    return std::make_unique<Reader>(text);
  }
  return std::make_unique<Reader>(fd, true);
}

// Tells the observer of the file input just pushed, whose name had `named`
// bytes before a directory's "/script" was added.
void observe_file(Engine& engine, size_t named, bool included) {
  int how = engine.inputs.back().name.size() != named ? QUENFOLD_INPUT_DIRECTORY
            : included                                 ? QUENFOLD_INPUT_INCLUDE
                                                       : QUENFOLD_INPUT_OPERAND;
  observe_open(engine, how, included);
}

}  // namespace

void open_root(Engine& engine) {
  if (engine.io.root == nullptr) return;
  int fd = open(engine.io.root, probe_flags() | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) cannot(engine, "open", engine.io.root, errno);
  engine.root.reset(fd);
}

void open_input(Engine& engine, std::string_view path, bool included) {
  if (engine.io.max_inputs != 0 && engine.inputs.size() >= engine.io.max_inputs) {
    die_as(engine, ErrorKind::kLimit, nullptr, "Input limit of this run reached");
  }
  if (path.empty()) {
    push_input(engine, "stdin", nullptr);
    if (observed(engine)) observe_open(engine, QUENFOLD_INPUT_STDIN, included);
    return;
  }
  engine.meter.count(RunMeter::kInputWork);  // what the system does to open it
  if (path.find(':') != std::string_view::npos) {
    std::string name(path);
    int fd = -1;
    if (engine.io.allow_network) {
      fd = open_socket(path);
    } else {
      // As a host that cannot be reached.
      errno = ENETUNREACH;
    }
    if (fd < 0) {
      int err = errno;
      die_as(engine, ErrorKind::kIo, nullptr, "Can't open input socket on %s (%s)", name.c_str(),
             error_text(err).c_str());
    }
    push_input(engine, std::move(name), std::make_unique<Reader>(fd, true));
    if (observed(engine)) observe_open(engine, QUENFOLD_INPUT_TCP, included);
    return;
  }
  // Names that say where they are (./x, ../x, .x, /x) are used as written;
  // every other name is looked up in the include directory.
  std::string name;
  if (path[0] != '.' && path[0] != '/') {
    name = engine.macros.value(kRowInclude);
    name.push_back('/');
  }
  name.append(path);

  if (engine.io.allow_path != nullptr && !engine.io.allow_path(name)) cannot(engine, "stat", name, ENOENT);
  if (engine.root.get() >= 0) {
    size_t named = name.size();
    int fd = open_confined(engine, name);
    std::unique_ptr<Reader> reader = file_reader(engine, name, fd);
    push_input(engine, std::move(name), std::move(reader));
    if (observed(engine)) observe_file(engine, named, included);
    return;
  }
  struct stat st;
  if (stat(name.c_str(), &st) != 0) cannot(engine, "stat", name, errno);
  size_t named = name.size();
  if (S_ISDIR(st.st_mode)) name.append("/script");
  int fd = open(name.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) cannot(engine, "open", name, errno);
  std::unique_ptr<Reader> reader = file_reader(engine, name, fd);
  push_input(engine, std::move(name), std::move(reader));
  if (observed(engine)) observe_file(engine, named, included);
}

}  // namespace quenfold
