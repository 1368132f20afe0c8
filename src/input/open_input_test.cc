// Opening inputs with io.file_text: a run reads another program's text for a
// file in place of its bytes on disk, found by what the file is, and only
// after every rule of opening (the include directory, confinement) has held.
#include "input/inputs.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "driver/driver.h"

namespace quenfold {
namespace {

namespace fs = std::filesystem;

void write_file(const fs::path& path, const std::string& text) {
  FILE* f = std::fopen(path.c_str(), "w");
  ASSERT_NE(f, nullptr) << path;
  std::fputs(text.c_str(), f);
  std::fclose(f);
}

// Texts held for files, keyed by device and inode; every call is noted.
struct Overlay {
  std::map<std::pair<dev_t, ino_t>, std::string> texts;
  std::vector<std::string> asked;

  void hold(const fs::path& path, std::string text) {
    struct stat st;
    ASSERT_EQ(stat(path.c_str(), &st), 0) << path;
    texts[{st.st_dev, st.st_ino}] = std::move(text);
  }

  static bool give(void* context, const std::string& name, int fd, std::string_view* text) {
    auto* self = static_cast<Overlay*>(context);
    self->asked.push_back(name);
    struct stat st;
    if (fstat(fd, &st) != 0) return false;
    auto found = self->texts.find({st.st_dev, st.st_ino});
    if (found == self->texts.end()) return false;
    *text = found->second;
    return true;
  }
};

class FileTextTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/quenfold-filetext-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    top = tmpl;
    fs::create_directories(top / "root" / "lib");
    write_file(top / "outside.qf", "outside on disk\n");
    write_file(top / "root" / "page.qf", "page on disk\n");
    write_file(top / "root" / "lib" / "head.qf", "head on disk\n");
  }
  void TearDown() override { fs::remove_all(top); }

  // Runs `args` with the overlay, confined to top/root when `confined`
  // (relative names from there), else from the working directory top/root.
  std::pair<int, std::string> run_with(const std::vector<std::string>& args, bool confined) {
    std::string out;
    std::string err;
    EngineIo io;
    io.stdout_sink = &out;
    io.stderr_sink = &err;
    io.file_text = &Overlay::give;
    io.file_text_context = &overlay;
    std::string root = (top / "root").string();
    if (confined) io.root = root.c_str();
    std::vector<const char*> argv{"quenfold"};
    for (const std::string& a : args) argv.push_back(a.c_str());
    fs::path cwd = fs::current_path();
    fs::current_path(top / "root");
    auto engine = std::make_unique<Engine>(io);
    int status = run(*engine, static_cast<int>(argv.size()), argv.data());
    fs::current_path(cwd);
    return {status, status == 0 ? out : err};
  }

  fs::path top;
  Overlay overlay;
};

TEST_F(FileTextTest, HeldTextIsReadInPlaceOfTheFile) {
  overlay.hold(top / "root" / "page.qf", "@DEFINE who editor\npage from the $(who)\n@INCLUDE head.qf\n");
  overlay.hold(top / "root" / "lib" / "head.qf", "@FOR i 1 2\nhead $(i)\n@END\n");
  for (bool confined : {false, true}) {
    overlay.asked.clear();
    auto [status, text] = run_with({"-i", "./lib", "./page.qf"}, confined);
    EXPECT_EQ(status, 0) << text;
    // A loop repeats its body in the held text as in a file.
    EXPECT_EQ(text, "page from the editor\nhead 1\nhead 2\n");
    // Asked with each name as the run resolved it.
    EXPECT_EQ(overlay.asked, (std::vector<std::string>{"./page.qf", "./lib/head.qf"}));
  }
}

TEST_F(FileTextTest, FilesWithoutHeldTextAreReadFromDisk) {
  overlay.hold(top / "root" / "page.qf", "@INCLUDE ./lib/head.qf\nafter\n");
  auto [status, text] = run_with({"./page.qf"}, true);
  EXPECT_EQ(status, 0) << text;
  EXPECT_EQ(text, "head on disk\nafter\n");
}

TEST_F(FileTextTest, HeldTextNeverOpensWhatTheRunMayNot) {
  // Text held for a file outside the root is never asked for: the name
  // leads out of the root and fails as it does without the overlay.
  overlay.hold(top / "outside.qf", "outside from the editor\n");
  overlay.hold(top / "root" / "page.qf", "@INCLUDE ../outside.qf\n");
  auto [status, text] = run_with({"./page.qf"}, true);
  EXPECT_EQ(status, 1);
  EXPECT_EQ(text, "quenfold: file ./page.qf line 1: Can't stat ../outside.qf (Permission denied)\n");
  EXPECT_EQ(overlay.asked, (std::vector<std::string>{"./page.qf"}));

  // A name that exists nowhere on disk is not asked for either.
  overlay.asked.clear();
  overlay.hold(top / "root" / "page.qf", "@INCLUDE ./nosuch.qf\n");
  std::tie(status, text) = run_with({"./page.qf"}, true);
  EXPECT_EQ(status, 1);
  EXPECT_EQ(text, "quenfold: file ./page.qf line 1: Can't stat ./nosuch.qf (No such file or directory)\n");
  EXPECT_EQ(overlay.asked, (std::vector<std::string>{"./page.qf"}));
}

}  // namespace
}  // namespace quenfold
