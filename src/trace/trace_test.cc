// quenfold-trace's parts: its words apart from quenfold's, the trace of a
// real run with each filter, the JSON form, and the dependency file.
#include "trace/trace.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

namespace quenfold::trace {
namespace {

namespace fs = std::filesystem;

// One case: the words given to take_settings, the words quenfold should get, and the expected
// error. Words are compared only when no error is expected.
struct WordsCase {
  std::vector<std::string> args;
  std::vector<std::string> words;  // what quenfold is given
  std::string error;
};

// The cases cover a later "--" kept for quenfold, words with no "--" after them, a first word of
// quenfold's, a leading "--", and the errors for an unknown option, a signed depth and a depfile
// without a target.
TEST(TraceWords, OwnOptionsNeverTakeAWordOfQuenfold) {
  const WordsCase cases[] = {
      {{"--trace=t.log", "--", "-Dx=1", "a.qf"}, {"-Dx=1", "a.qf"}, ""},
      {{"--json", "--watch=x,y", "--depth=2", "--", "a.qf", "--", "b"}, {"a.qf", "--", "b"}, ""},
      // Without a "--" after them, or after a word of quenfold's, every word is quenfold's.
      {{"--help"}, {"--help"}, ""},
      {{"--json", "a.qf"}, {"--json", "a.qf"}, ""},
      {{"-D", "--trace=x", "--", "a.qf"}, {"-D", "--trace=x", "--", "a.qf"}, ""},
      {{"--", "--json", "-q"}, {"--", "--json", "-q"}, ""},
      {{"--traec=x", "--"}, {}, "Unknown option --traec=x"},
      {{"--depth=-1", "--"}, {}, "Bad depth -1"},
      {{"--depfile=a.d", "--"}, {}, "--depfile needs --target"},
  };
  for (const WordsCase& c : cases) {
    Settings settings;
    std::vector<std::string> words;
    std::string error = take_settings(c.args, settings, words);
    // The first word labels a failing case in the test output.
    EXPECT_EQ(error, c.error) << c.args[0];
    if (c.error.empty()) {
      EXPECT_EQ(words, c.words) << c.args[0];
    }
  }
}

// A depfile alone turns the trace off; also naming a trace path turns it back on and sets where it
// goes.
TEST(TraceWords, ADependencyFileAloneWritesNoTrace) {
  Settings alone;
  std::vector<std::string> words;
  EXPECT_EQ(take_settings({"--depfile=a.d", "--target=a.html", "--", "a.qf"}, alone, words), "");
  EXPECT_FALSE(alone.trace);
  Settings both;
  EXPECT_EQ(take_settings({"--depfile=a.d", "--target=a", "--trace=t", "--", "a.qf"}, both, words), "");
  EXPECT_TRUE(both.trace);
  EXPECT_EQ(both.trace_path, "t");
}

// Runs `script` (main.qf, with names.qf beside it) with a tracer.
std::string traced(std::vector<std::string> options, std::vector<std::string>* read = nullptr) {
  // The appended "--" makes every given option the tool's own, since take_settings reads options
  // only before a "--".
  options.push_back("--");
  // The directory is named after the process id so that test processes running at once do not
  // share files. It is removed after the run.
  fs::path dir = fs::temp_directory_path() / ("quenfold-trace-test-" + std::to_string(getpid()));
  fs::create_directories(dir);
  // main.qf includes names.qf, defines row with three argument slots and long as 100 x's, then
  // calls row once with who's value and once with long's.
  std::ofstream(dir / "main.qf") << "@INCLUDE ./names.qf\n@DEFINE row [$(0)|$(1)|$(2)]\n"
                                    "@DEFINE long " << std::string(100, 'x') << "\n$(row:$(who),next)\n"
                                    "$(row:$(long))\n";
  // who's value holds a comma, so $(row:$(who),next) splits into three arguments: Smith, J. and
  // next.
  std::ofstream(dir / "names.qf") << "# who is a name with a comma in it\n@DEFINE who Smith, J.\n";
  Settings settings;
  std::vector<std::string> words;
  EXPECT_EQ(take_settings(options, settings, words), "");
  Tracer tracer(settings);
  quenfold_options run = QUENFOLD_OPTIONS_INIT;
  std::string root = dir.string();
  run.root = root.c_str();
  // A lambda with no captures converts to the plain function pointer the observer needs; the
  // tracer comes back through observer_context.
  run.observer = [](void* context, const quenfold_event* event) { static_cast<Tracer*>(context)->take(*event); };
  run.observer_context = &tracer;
  // The operand is "./main.qf" beneath root, which is why the trace names files with "./" while
  // files_read drops it.
  const char* argv[] = {"quenfold", "./main.qf"};
  quenfold_result result;
  quenfold_run_opts(2, argv, nullptr, 0, nullptr, &run, &result);
  quenfold_result_free(&result);
  fs::remove_all(dir);
  if (read != nullptr) *read = tracer.files_read();
  return tracer.text();
}

// With width 20, the 100-byte value of long shows 20 x's, "..." and " (100 bytes)". row's result
// with long holds 104 bytes: its two brackets, two '|' and 100 x's.
TEST(TraceText, ShowsTheCallItsArgumentsAsCutAndWhereTheValueCameFrom) {
  EXPECT_EQ(traced({"--width=20"}),
            "./main.qf:0: open ./main.qf (operand)\n"
            "./main.qf:1: [@INCLUDE ./names.qf]\n"
            "./main.qf:1:   @INCLUDE [./names.qf]\n"
            "./main.qf:1: open ./names.qf (include)\n"
            "./names.qf:2: [@DEFINE who Smith, J...] (21 bytes)\n"
            "./names.qf:2:   @DEFINE [who Smith, J.]\n"
            "./names.qf:2:   define who = [Smith, J.]\n"
            "./names.qf:2: close ./names.qf (include)\n"
            "./main.qf:2: [@DEFINE row [$(0)|$(...] (28 bytes)\n"
            "./main.qf:2:   @DEFINE [row [$(0)|$(1)|$(2)]]\n"
            "./main.qf:2:   define row = [[$(0)|$(1)|$(2)]]\n"
            "./main.qf:3: [@DEFINE long xxxxxxx...] (113 bytes)\n"
            "./main.qf:3:   @DEFINE [long xxxxxxxxxxxxxxx...] (105 bytes)\n"
            "./main.qf:3:   define long = [xxxxxxxxxxxxxxxxxxxx...] (100 bytes)\n"
            "./main.qf:4: [$(row:$(who),next)]\n"
            "./main.qf:4:     $(who)  (who defined at ./names.qf:2)\n"
            "./main.qf:4:     = [Smith, J.]\n"
            "./main.qf:4:   $(row:$(who),next)  3 arguments: [Smith] [J.] [next]  (row defined at ./main.qf:2)\n"
            "./main.qf:4:   = [[Smith|J.|next]]\n"
            "./main.qf:4:   output [[Smith|J.|next]]\n"
            "./main.qf:5: [$(row:$(long))]\n"
            "./main.qf:5:     $(long)  (long defined at ./main.qf:3)\n"
            "./main.qf:5:     = [xxxxxxxxxxxxxxxxxxxx...] (100 bytes)\n"
            "./main.qf:5:   $(row:$(long))  1 argument: [xxxxxxxxxxxxxxxxxxxx...] (100 bytes)  (row defined at ./main.qf:2)\n"
            "./main.qf:5:   = [[xxxxxxxxxxxxxxxxxxx...] (104 bytes)\n"
            "./main.qf:5:   output [[xxxxxxxxxxxxxxxxxxx...] (104 bytes)\n"
            "./main.qf:5: close ./main.qf (operand)\n");
}

// Under --watch=who, who's define and call each follow the line that led to them; the directives,
// row's call and the output are dropped.
TEST(TraceText, FiltersKeepTheChosenMacrosFilesAndDepths) {
  // A watch list: the macro's events, each after the line that led to it.
  EXPECT_EQ(traced({"--watch=who"}),
            "./names.qf:2: [@DEFINE who Smith, J.]\n"
            "./names.qf:2:   define who = [Smith, J.]\n"
            "./main.qf:4: [$(row:$(who),next)]\n"
            "./main.qf:4:     $(who)  (who defined at ./names.qf:2)\n"
            "./main.qf:4:     = [Smith, J.]\n");
  // A file, named as the run named it or by its last components.
  std::string names = traced({"--file=names.qf"});
  // A --file name with or without its "./" gives the same trace.
  EXPECT_EQ(names, traced({"--file=./names.qf"}));
  EXPECT_EQ(names,
            "./names.qf:2: [@DEFINE who Smith, J.]\n"
            "./names.qf:2:   @DEFINE [who Smith, J.]\n"
            "./names.qf:2:   define who = [Smith, J.]\n"
            "./names.qf:2: close ./names.qf (include)\n");
  // Depth 0: the references written in lines, not those they hold.
  std::string shallow = traced({"--depth=0", "--watch=who,row"});
  // At depth 0, the $(who) nested in row's arguments is dropped, while row's own call stays.
  EXPECT_EQ(shallow.find("$(who)  (who"), std::string::npos) << shallow;
  EXPECT_NE(shallow.find("$(row:$(who),next)  3 arguments"), std::string::npos) << shallow;
}

TEST(TraceJson, OneObjectALineWithEveryField) {
  // With only row watched, the first call event is row's, and each of its fields is checked.
  std::istringstream lines(traced({"--json", "--watch=row"}));
  std::vector<nlohmann::json> events;
  for (std::string line; std::getline(lines, line);) events.push_back(nlohmann::json::parse(line));
  ASSERT_GE(events.size(), 3u);
  const nlohmann::json* call = nullptr;
  for (const nlohmann::json& e : events) {
    if (e["event"] == "call" && call == nullptr) call = &e;
  }
  ASSERT_NE(call, nullptr);
  EXPECT_EQ((*call)["name"], "row");
  EXPECT_EQ((*call)["text"], "$(row:$(who),next)");
  EXPECT_EQ((*call)["args"], nlohmann::json::array({"Smith", "J.", "next"}));
  EXPECT_EQ((*call)["defined"], nlohmann::json({{"file", "./main.qf"}, {"line", 2}}));
  EXPECT_EQ((*call)["file"], "./main.qf");
  EXPECT_EQ((*call)["line"], 4);
  EXPECT_EQ((*call)["depth"], 0);
  // Bytes that are not UTF-8 do not break the line.
  quenfold_event odd{};
  odd.size = sizeof odd;
  odd.kind = QUENFOLD_EVENT_OUTPUT;
  odd.file = "x";
  odd.origin_file = "";
  odd.text = quenfold_text{"a\xff" "b", 3};
  EXPECT_EQ(json_line(odd), "{\"event\":\"output\",\"file\":\"x\",\"line\":0,\"text\":\"a\xef\xbf\xbd" "b\"}\n");
}

TEST(TraceDepfile, ListsEveryFileReadOnceWithAnEmptyRuleEach) {
  std::vector<std::string> read;
  traced({"--depfile=x.d", "--target=x"}, &read);
  // The operand and the include are each listed once, in the order opened, without their "./".
  EXPECT_EQ(read, (std::vector<std::string>{"main.qf", "names.qf"}));
  // A blank and a '#' get a backslash and a '$' is doubled, in the target and the files alike.
  EXPECT_EQ(depfile_text("out/my page.html", {"a b.qf", "c#1.qf", "$x.qf"}),
            "out/my\\ page.html: \\\n  a\\ b.qf \\\n  c\\#1.qf \\\n  $$x.qf\n"
            "\na\\ b.qf:\n\nc\\#1.qf:\n\n$$x.qf:\n");
}

TEST(TraceDepfile, IsWrittenWholeOrNotAtAll) {
  fs::path dir = fs::temp_directory_path() / ("quenfold-depfile-test-" + std::to_string(getpid()));
  fs::create_directories(dir);
  std::string path = (dir / "a.d").string();
  EXPECT_EQ(write_whole(path, "a: b\n"), "");
  std::ifstream in(path);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(text, "a: b\n");
  // Into a directory that is not there: nothing, and no file left behind.
  EXPECT_NE(write_whole((dir / "no" / "a.d").string(), "a: b\n"), "");
  size_t files = 0;
  for ([[maybe_unused]] const auto& entry : fs::directory_iterator(dir)) ++files;
  EXPECT_EQ(files, 1u);
  fs::remove_all(dir);
}

}  // namespace
}  // namespace quenfold::trace
