// The events a run tells its observer: each script of the table is run with
// an observer, and the whole list of its events, one a line, must be exactly
// the one expected.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "quenfold/quenfold.h"

namespace {

namespace fs = std::filesystem;

// Maps an event kind to the word used in the rendered line. The table is indexed by the kind's
// value, so its order must follow the numbering of the QUENFOLD_EVENT_ constants, with index 0
// kept as the fallback "?".
const char* kind_name(int kind) {
  static const char* const kNames[] = {"?",     "OPEN",    "CLOSE",    "LINE",      "DIRECTIVE",
                                       "DEFINE", "CHANGE", "REMOVE",   "TAKEN",     "SKIPPED",
                                       "LOOP",  "ITERATION", "CALL",   "RESULT",    "OUTPUT"};
  // Zero, negative kinds and any kind past QUENFOLD_EVENT_OUTPUT all render as "?" instead of
  // reading outside the table.
  return kind > 0 && kind <= QUENFOLD_EVENT_OUTPUT ? kNames[kind] : kNames[0];
}

// A zero length gives an empty string without touching data, so a text with a null pointer and no
// length is never passed to the string constructor.
std::string text_of(quenfold_text text) { return text.len != 0 ? std::string(text.data, text.len) : std::string(); }

// One event as a line: its place and kind, then the members its kind uses.
std::string render(const quenfold_event& e) {
  std::string line = std::string(e.file) + ":" + std::to_string(e.line) + " " + kind_name(e.kind);
  if (e.name.len != 0) line += " name=" + text_of(e.name);
  // RESULT always prints its text, so an expansion to nothing shows as "text=[]" instead of
  // dropping the member.
  if (e.text.len != 0 || e.kind == QUENFOLD_EVENT_RESULT) line += " text=[" + text_of(e.text) + "]";
  // Whether args appear depends on the pointer, not the count. Each argument is joined by "|"
  // after an opening "[", so {"b","bold"} renders as "args=[b|bold]".
  if (e.args != nullptr) {
    line += " args=";
    for (size_t i = 0; i < e.arg_count; ++i) line += (i == 0 ? "[" : "|") + text_of(e.args[i]);
    line += "]";
  }
  // Only some kinds have members beyond name, text and args; every other kind ends the line here.
  switch (e.kind) {
    case QUENFOLD_EVENT_OPEN:
    case QUENFOLD_EVENT_CLOSE: {
      // For OPEN and CLOSE, how is an index into this table. Values outside 1 to 5 print "?".
      static const char* const kHows[] = {"?", "operand", "include", "directory", "tcp", "stdin"};
      // depth counts the open inputs: the operand opens at 1 and a file it includes at 2, as in
      // the second case.
      line += std::string(" how=") + kHows[e.how >= 1 && e.how <= 5 ? e.how : 0] + " depth=" + std::to_string(e.depth);
      break;
    }
    // For CALL and RESULT, how holds the origin of the macro instead. Only a file origin has a
    // place to print. Special forms such as "=" and "?" match none of the origins, so their lines
    // end at depth.
    case QUENFOLD_EVENT_CALL:
    case QUENFOLD_EVENT_RESULT:
      line += " depth=" + std::to_string(e.depth);
      if (e.how == QUENFOLD_ORIGIN_FILE) line += " from=" + std::string(e.origin_file) + ":" + std::to_string(e.origin_line);
      if (e.how == QUENFOLD_ORIGIN_OPTION) line += " from=-D";
      if (e.how == QUENFOLD_ORIGIN_VARIABLE) line += " from=variable";
      if (e.how == QUENFOLD_ORIGIN_PREDEFINED) line += " from=predefined";
      break;
    default:
      break;
  }
  return line;
}

// Observer callback. The context is the vector given as observer_context. The size check catches a
// library and test that disagree on the event layout. Each event is rendered at once, so nothing
// from the event is kept after the callback returns.
void collect(void* context, const quenfold_event* event) {
  EXPECT_EQ(event->size, sizeof(quenfold_event));
  static_cast<std::vector<std::string>*>(context)->push_back(render(*event));
}

// One row of the table: the files to write under the root, the command line, standard input, and
// the exact event text and status expected.
struct EventCase {
  // The case's description. It is printed for the case on failure.
  const char* what;
  std::vector<std::pair<const char*, const char*>> files;  // name, text
  std::vector<const char*> args;                            // after the program's name
  const char* input;                                        // standard input
  const char* events;                                       // one a line
  // The status quenfold_run_opts must return; only the last case expects 1.
  int status = 0;
  bool with_variable = false;  // the run is given the variable who=a,b
};

// Lets gtest name a failing case by its description instead of dumping its bytes.
void PrintTo(const EventCase& c, std::ostream* os) { *os << c.what; }

class EventTable : public ::testing::TestWithParam<EventCase> {};

TEST_P(EventTable, TellsEveryEventInOrder) {
  const EventCase& c = GetParam();
  // The directory name joins the run's random seed with the case's address, so each row of the
  // table gets a directory of its own.
  fs::path dir = fs::temp_directory_path() /
                 ("quenfold-events-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "-" +
                  std::to_string(reinterpret_cast<uintptr_t>(&c)));
  // Clears anything left under the same name before the files are written.
  fs::remove_all(dir);
  fs::create_directories(dir);
  for (const auto& [name, text] : c.files) {
    // Parent directories are made per file, so names such as "dir/script" can be written.
    fs::create_directories((dir / name).parent_path());
    std::ofstream(dir / name) << text;
  }
  // argv[0] is the program name, and the case's arguments follow it.
  std::vector<const char*> argv{"quenfold"};
  argv.insert(argv.end(), c.args.begin(), c.args.end());
  std::vector<std::string> events;
  // The variable's length is 3, the bytes of "a,b". In the last case it is defined as "a\,b" yet
  // expands to "a,b".
  quenfold_var var{"who", "a,b", 3};
  quenfold_options options = QUENFOLD_OPTIONS_INIT;
  std::string root = dir.string();
  // options.root points into root, which lives to the end of the test and so outlasts the run.
  options.root = root.c_str();  // names are taken from it, as they are written
  if (c.with_variable) {
    options.vars = &var;
    options.var_count = 1;
  }
  options.observer = collect;
  options.observer_context = &events;
  // An environment with no entries, so the run sees none of the process's variables.
  const char* const envp[] = {nullptr};
  quenfold_result result;
  // strlen makes an empty input a zero-length standard input.
  int status = quenfold_run_opts(static_cast<int>(argv.size()), argv.data(), c.input, std::strlen(c.input), envp,
                                 &options, &result);
  std::string all;
  // Each rendered event gets a trailing newline, so the joined text can be compared whole with the
  // table's string.
  for (const std::string& e : events) all += e + "\n";
  // The run's stderr is shown on a mismatch, since an early error explains a short event list.
  EXPECT_EQ(all, c.events) << c.what << "\nstderr: " << std::string(result.err, result.err_len);
  EXPECT_EQ(status, c.status) << c.what;
  // Freed only after result.err has been used in the messages above.
  quenfold_result_free(&result);
  fs::remove_all(dir);
}

// The output of a run is the same with an observer as without one.
TEST(Events, ObservedRunWritesWhatTheRunWrites) {
  // Exercises definitions, arithmetic, a condition form, quoting, a loop, escapes, a conditional
  // block and @PRINT, so the observed run passes through many kinds of event.
  const char* script =
      "@DEFINE tag <$(1)>$(2)</$(1)>\n@DEFINE x $(tag:b,$(=:2*3))\n$(x) $(?:$(x):yes:no) \"$(x)\"\n"
      "@FOR i 1 2 3\n$(i)\\, $(tag:i,$(i))\n@END\n@IFDEF x\nin\\n\n@ELSE\nout\n@ENDIF\n@PRINT $(x)\n";
  const char* argv[] = {"quenfold", "-Dq=1"};
  quenfold_result plain;
  // The reference run, with no observer.
  quenfold_run(2, argv, script, std::strlen(script), &plain);
  std::vector<std::string> events;
  quenfold_options options = QUENFOLD_OPTIONS_INIT;
  options.observer = collect;
  options.observer_context = &events;
  quenfold_result traced;
  // The same input and arguments with the observer set; a null environment is passed here.
  quenfold_run_opts(2, argv, script, std::strlen(script), nullptr, &options, &traced);
  EXPECT_EQ(std::string(traced.out, traced.out_len), std::string(plain.out, plain.out_len));
  EXPECT_EQ(traced.status, plain.status);
  // Guards against the observer never being called, which would make the comparisons above prove
  // nothing.
  EXPECT_GT(events.size(), 30u);
  quenfold_result_free(&plain);
  quenfold_result_free(&traced);
}

// Each expected string lists the events in the order they are emitted. In the second case, $(who)
// expands to "Smith, J." before row cuts its arguments, so the comma yields three: Smith|J.|next.
// In the third case, four:3 runs two on 3 to give 6, then two on 6 to give 12, with depth rising
// for each nested call. The last case's list stops at the LINE of $(nowhere) with no CLOSE, and
// its status is 1.
const EventCase kCases[] = {
    {"a definition, and a call with its arguments as cut",
     {{"main.qf", "@DEFINE tag <$(0)>$(1)</$(0)>\n$(tag:b,bold)\n"}},
     {"./main.qf"},
     "",
     ":0 OPEN name=./main.qf how=operand depth=1\n"
     "./main.qf:1 LINE text=[@DEFINE tag <$(0)>$(1)</$(0)>]\n"
     "./main.qf:1 DIRECTIVE name=@DEFINE text=[tag <$(0)>$(1)</$(0)>]\n"
     "./main.qf:1 DEFINE name=tag text=[<$(0)>$(1)</$(0)>]\n"
     "./main.qf:2 LINE text=[$(tag:b,bold)]\n"
     "./main.qf:2 CALL name=tag text=[$(tag:b,bold)] args=[b|bold] depth=0 from=./main.qf:1\n"
     "./main.qf:2 RESULT name=tag text=[<b>bold</b>] depth=0 from=./main.qf:1\n"
     "./main.qf:2 OUTPUT text=[<b>bold</b>]\n"
     "./main.qf:2 CLOSE name=./main.qf how=operand depth=1\n"},
    {"a value with a comma in it, defined in one file and passed in another, shifts the arguments",
     {{"main.qf", "@INCLUDE ./names.qf\n@DEFINE row [$(0)|$(1)|$(2)]\n$(row:$(who),next)\n"},
      {"names.qf", "# who is a name with a comma\n@DEFINE who Smith, J.\n"}},
     {"./main.qf"},
     "",
     ":0 OPEN name=./main.qf how=operand depth=1\n"
     "./main.qf:1 LINE text=[@INCLUDE ./names.qf]\n"
     "./main.qf:1 DIRECTIVE name=@INCLUDE text=[./names.qf]\n"
     "./main.qf:1 OPEN name=./names.qf how=include depth=2\n"
     "./names.qf:2 LINE text=[@DEFINE who Smith, J.]\n"
     "./names.qf:2 DIRECTIVE name=@DEFINE text=[who Smith, J.]\n"
     "./names.qf:2 DEFINE name=who text=[Smith, J.]\n"
     "./names.qf:2 CLOSE name=./names.qf how=include depth=2\n"
     "./main.qf:2 LINE text=[@DEFINE row [$(0)|$(1)|$(2)]]\n"
     "./main.qf:2 DIRECTIVE name=@DEFINE text=[row [$(0)|$(1)|$(2)]]\n"
     "./main.qf:2 DEFINE name=row text=[[$(0)|$(1)|$(2)]]\n"
     "./main.qf:3 LINE text=[$(row:$(who),next)]\n"
     "./main.qf:3 CALL name=who text=[$(who)] depth=1 from=./names.qf:2\n"
     "./main.qf:3 RESULT name=who text=[Smith, J.] depth=1 from=./names.qf:2\n"
     "./main.qf:3 CALL name=row text=[$(row:$(who),next)] args=[Smith|J.|next] depth=0 from=./main.qf:2\n"
     "./main.qf:3 RESULT name=row text=[[Smith|J.|next]] depth=0 from=./main.qf:2\n"
     "./main.qf:3 OUTPUT text=[[Smith|J.|next]]\n"
     "./main.qf:3 CLOSE name=./main.qf how=operand depth=1\n"},
    {"nested calls, a special form and a parameter inside a value",
     {{"main.qf", "@DEFINE two $(=:$(0)*2)\n@DEFINE four $(two:$(two:$(0)))\nx $(four:3) $(?:$(four:0):a:b)\n"}},
     {"./main.qf"},
     "",
     ":0 OPEN name=./main.qf how=operand depth=1\n"
     "./main.qf:1 LINE text=[@DEFINE two $(=:$(0)*2)]\n"
     "./main.qf:1 DIRECTIVE name=@DEFINE text=[two $(=:$(0)*2)]\n"
     "./main.qf:1 DEFINE name=two text=[$(=:$(0)*2)]\n"
     "./main.qf:2 LINE text=[@DEFINE four $(two:$(two:$(0)))]\n"
     "./main.qf:2 DIRECTIVE name=@DEFINE text=[four $(two:$(two:$(0)))]\n"
     "./main.qf:2 DEFINE name=four text=[$(two:$(two:$(0)))]\n"
     "./main.qf:3 LINE text=[x $(four:3) $(?:$(four:0):a:b)]\n"
     "./main.qf:3 CALL name=four text=[$(four:3)] args=[3] depth=0 from=./main.qf:2\n"
     "./main.qf:3 CALL name=two text=[$(two:$(0))] args=[3] depth=2 from=./main.qf:1\n"
     "./main.qf:3 CALL name== text=[$(=:$(0)*2)] depth=3\n"
     "./main.qf:3 RESULT name== text=[6] depth=3\n"
     "./main.qf:3 RESULT name=two text=[6] depth=2 from=./main.qf:1\n"
     "./main.qf:3 CALL name=two text=[$(two:$(two:$(0)))] args=[6] depth=1 from=./main.qf:1\n"
     "./main.qf:3 CALL name== text=[$(=:$(0)*2)] depth=2\n"
     "./main.qf:3 RESULT name== text=[12] depth=2\n"
     "./main.qf:3 RESULT name=two text=[12] depth=1 from=./main.qf:1\n"
     "./main.qf:3 RESULT name=four text=[12] depth=0 from=./main.qf:2\n"
     "./main.qf:3 CALL name=four text=[$(four:0)] args=[0] depth=1 from=./main.qf:2\n"
     "./main.qf:3 CALL name=two text=[$(two:$(0))] args=[0] depth=3 from=./main.qf:1\n"
     "./main.qf:3 CALL name== text=[$(=:$(0)*2)] depth=4\n"
     "./main.qf:3 RESULT name== text=[0] depth=4\n"
     "./main.qf:3 RESULT name=two text=[0] depth=3 from=./main.qf:1\n"
     "./main.qf:3 CALL name=two text=[$(two:$(two:$(0)))] args=[0] depth=2 from=./main.qf:1\n"
     "./main.qf:3 CALL name== text=[$(=:$(0)*2)] depth=3\n"
     "./main.qf:3 RESULT name== text=[0] depth=3\n"
     "./main.qf:3 RESULT name=two text=[0] depth=2 from=./main.qf:1\n"
     "./main.qf:3 RESULT name=four text=[0] depth=1 from=./main.qf:2\n"
     "./main.qf:3 CALL name=? text=[$(?:$(four:0):a:b)] depth=0\n"
     "./main.qf:3 RESULT name=? text=[a] depth=0\n"
     "./main.qf:3 OUTPUT text=[x 12 a]\n"
     "./main.qf:3 CLOSE name=./main.qf how=operand depth=1\n"},
    {"a condition taken and skipped, a loop's rounds, changes and removals",
     {{"main.qf",
       "@DEFINE a 1\n@IFDEF a 2\nno\n@ELIFDEF a\nyes\n@ELSE\nno\n@ENDIF\n@FOR i x y\n@EXTEND a $(i)\n@END\n"
       "@REDEFINE a z\n@UNDEF a\n@IFNDEF a\n@PRINT gone\n@ENDIF\n"}},
     {"./main.qf"},
     "",
     ":0 OPEN name=./main.qf how=operand depth=1\n"
     "./main.qf:1 LINE text=[@DEFINE a 1]\n"
     "./main.qf:1 DIRECTIVE name=@DEFINE text=[a 1]\n"
     "./main.qf:1 DEFINE name=a text=[1]\n"
     "./main.qf:2 LINE text=[@IFDEF a 2]\n"
     "./main.qf:2 DIRECTIVE name=@IFDEF text=[a 2]\n"
     "./main.qf:2 SKIPPED name=@IFDEF\n"
     "./main.qf:3 LINE text=[no]\n"
     "./main.qf:4 LINE text=[@ELIFDEF a]\n"
     "./main.qf:4 DIRECTIVE name=@ELIFDEF text=[a]\n"
     "./main.qf:4 TAKEN name=@ELIFDEF\n"
     "./main.qf:5 LINE text=[yes]\n"
     "./main.qf:5 OUTPUT text=[yes]\n"
     "./main.qf:6 LINE text=[@ELSE]\n"
     "./main.qf:6 DIRECTIVE name=@ELSE\n"
     "./main.qf:6 SKIPPED name=@ELSE\n"
     "./main.qf:7 LINE text=[no]\n"
     "./main.qf:8 LINE text=[@ENDIF]\n"
     "./main.qf:8 DIRECTIVE name=@ENDIF\n"
     "./main.qf:9 LINE text=[@FOR i x y]\n"
     "./main.qf:9 DIRECTIVE name=@FOR text=[i x y]\n"
     "./main.qf:9 LOOP name=i args=[x|y]\n"
     "./main.qf:9 ITERATION name=i text=[x]\n"
     "./main.qf:10 LINE text=[@EXTEND a $(i)]\n"
     "./main.qf:10 CALL name=i text=[$(i)] depth=0 from=./main.qf:9\n"
     "./main.qf:10 RESULT name=i text=[x] depth=0 from=./main.qf:9\n"
     "./main.qf:10 DIRECTIVE name=@EXTEND text=[a $(i)]\n"
     "./main.qf:10 CHANGE name=a text=[1 $(i)]\n"
     "./main.qf:11 LINE text=[@END]\n"
     "./main.qf:11 DIRECTIVE name=@END\n"
     "./main.qf:9 ITERATION name=i text=[y]\n"
     "./main.qf:10 LINE text=[@EXTEND a $(i)]\n"
     "./main.qf:10 CALL name=i text=[$(i)] depth=0 from=./main.qf:9\n"
     "./main.qf:10 RESULT name=i text=[y] depth=0 from=./main.qf:9\n"
     "./main.qf:10 DIRECTIVE name=@EXTEND text=[a $(i)]\n"
     "./main.qf:10 CALL name=i text=[$(i)] depth=0 from=./main.qf:9\n"
     "./main.qf:10 RESULT name=i text=[y] depth=0 from=./main.qf:9\n"
     "./main.qf:10 CHANGE name=a text=[1 y $(i)]\n"
     "./main.qf:11 LINE text=[@END]\n"
     "./main.qf:11 DIRECTIVE name=@END\n"
     "./main.qf:12 LINE text=[@REDEFINE a z]\n"
     "./main.qf:12 DIRECTIVE name=@REDEFINE text=[a z]\n"
     "./main.qf:12 CHANGE name=a text=[z]\n"
     "./main.qf:13 LINE text=[@UNDEF a]\n"
     "./main.qf:13 DIRECTIVE name=@UNDEF text=[a]\n"
     "./main.qf:13 REMOVE name=a\n"
     "./main.qf:14 LINE text=[@IFNDEF a]\n"
     "./main.qf:14 DIRECTIVE name=@IFNDEF text=[a]\n"
     "./main.qf:14 TAKEN name=@IFNDEF\n"
     "./main.qf:15 LINE text=[@PRINT gone]\n"
     "./main.qf:15 DIRECTIVE name=@PRINT text=[gone]\n"
     "./main.qf:15 OUTPUT text=[gone]\n"
     "./main.qf:16 LINE text=[@ENDIF]\n"
     "./main.qf:16 DIRECTIVE name=@ENDIF\n"
     "./main.qf:16 CLOSE name=./main.qf how=operand depth=1\n"},
    {"standard input, a directory's script, -D and a variable, and an error",
     {{"dir/script", "$(d) $(who) $(__LINE__)\n@RETURN\nnot read\n"}},
     {"-Dd=D", "./dir", ""},
     "@INCLUDE ./dir\n$(nowhere)\n",
     ":0 DEFINE name=who text=[a\\,b]\n"
     ":0 DEFINE name=d text=[D]\n"
     ":0 OPEN name=./dir/script how=directory depth=1\n"
     ":0 OPEN name=stdin how=stdin depth=2\n"
     "stdin:1 LINE text=[@INCLUDE ./dir]\n"
     "stdin:1 DIRECTIVE name=@INCLUDE text=[./dir]\n"
     "stdin:1 OPEN name=./dir/script how=directory depth=3\n"
     "./dir/script:1 LINE text=[$(d) $(who) $(__LINE__)]\n"
     "./dir/script:1 CALL name=d text=[$(d)] depth=0 from=-D\n"
     "./dir/script:1 RESULT name=d text=[D] depth=0 from=-D\n"
     "./dir/script:1 CALL name=who text=[$(who)] depth=0 from=variable\n"
     "./dir/script:1 RESULT name=who text=[a\\,b] depth=0 from=variable\n"
     "./dir/script:1 CALL name=__LINE__ text=[$(__LINE__)] depth=0 from=predefined\n"
     "./dir/script:1 RESULT name=__LINE__ text=[1] depth=0 from=predefined\n"
     "./dir/script:1 OUTPUT text=[D a,b 1]\n"
     "./dir/script:2 LINE text=[@RETURN]\n"
     "./dir/script:2 DIRECTIVE name=@RETURN\n"
     "./dir/script:2 CLOSE name=./dir/script how=directory depth=3\n"
     "stdin:2 LINE text=[$(nowhere)]\n",
     1,
     true},
};

// Each element of kCases runs as its own test of EventTable, named by the PrintTo output when it
// fails.
INSTANTIATE_TEST_SUITE_P(Scripts, EventTable, ::testing::ValuesIn(kCases));

}  // namespace
