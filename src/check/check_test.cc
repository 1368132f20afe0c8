#include "check/check.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <string>
#include <vector>

namespace quenfold::check {
namespace {

// Where `name` warns in `script` ("LINE:COLUMN" each), and that nothing
// else warns there. Most scripts of the tables are fragments that use
// macros defined elsewhere: undefined-macro counts in its own table only.
std::vector<std::string> found(const std::string& name, const std::string& script, const Options& options = {}) {
  std::vector<std::string> at;
  for (const Warning& w : check_script(script, "t.qf", options)) {
    if (w.name == name) {
      at.push_back(std::to_string(w.line) + ":" + std::to_string(w.column));
    } else if (w.name != "undefined-macro") {
      ADD_FAILURE() << "unexpected " << format_warning(w);
    }
  }
  return at;
}

struct Case {
  std::string script;
  std::vector<std::string> at;  // where the warning is, or nothing when the script must not warn
};

void check_table(const std::string& name, const std::vector<Case>& cases, const Options& options = {}) {
  for (const Case& c : cases) {
    SCOPED_TRACE(name + " on: " + c.script);
    EXPECT_EQ(found(name, c.script, options), c.at);
  }
}

const std::vector<std::string> none;

TEST(Check, CommentInText) {
  check_table("comment-in-text", {
      // Touching text, or standing inside quotes that it cuts off.
      {"color: #fff;\n", {"1:8"}},
      {"<a href=\"#top\">Top</a>\n", {"1:10"}},
      {"@DEFINE accent #ff6600\n", {"1:16"}},
      {"a#b\n", {"1:2"}},
      {"Fix #123: do not crash\n", {"1:5"}},
      {"x# note\n", {"1:2"}},
      {"say \"a # b\" twice\n", {"1:8"}},
      {"first\n  second \\\n  third#x\n", {"3:8"}},
      {"tabs\t#1\n", {"1:6"}},
      // Meant comments: alone on their line, or with blanks on both sides.
      {"# a comment\n", none},
      {"   # indented\n", none},
      {"text # note\n", none},
      {"text\t#\tnote\n", none},
      {"@ENDIF # mode\n", none},
      {"a \\\n# continued line begins with a comment\n", none},
      {"\"open # but the quote never closes\n", none},
      {"escaped \\#1 and \\# too\n", none},
      {"it's # note\n", none},
  });
  // The text says what is dropped.
  std::vector<Warning> w = check_script("color: #fff;   \n", "t.qf", {});
  ASSERT_EQ(w.size(), 1u);
  EXPECT_EQ(format_warning(w[0]),
            "t.qf:1:8: warning: '#' begins a comment, so \"#fff;\" is dropped; write \\# for the character itself "
            "[comment-in-text]");
}

TEST(Check, QuoteProtects) {
  check_table("quote-protects", {
      {"Don't forget, $(name): bring $(item).\n", {"1:4"}},
      {"it's $x\n", {"1:3"}},
      {"a 5\"x board for $(who)\n", {"1:4"}},
      {"@PRINT Don't forget $(name)\n", {"1:11"}},
      {"@DEFINE note Don't forget $(name)\n", {"1:17"}},
      {"$(link:/a, it's $(x))\n", {"1:14"}},
      {"l'été de $(ville)\n", {"1:2"}},
      // The quote hides a reference further on by moving the pairs.
      {"It's $(a) and it's $(b)\n", {"1:3"}},
      // At a word's edge, or hiding nothing, or paired: meant.
      {"\"$(url)\" is shown as written\n", none},
      {"'$x' and \"$y\"\n", none},
      {"Don't panic.\n", none},
      {"$(x) isn't expanded after, but nothing follows\n", none},
      {"Don't, won't $(x)\n", none},
      {"It\\'s $(url)\n", none},
      {"a \"b\"c $(x)\n", none},
      {"<a href=\\\"$(url)\\\">it</a>\n", none},
      {"@DEFINE x it's\n", none},
  });
  std::vector<Warning> w = check_script("Don't $x\n", "t.qf", {});
  ASSERT_EQ(w.size(), 1u);
  EXPECT_EQ(w[0].text, "the apostrophe in \"Don't\" opens a quote, so $x after it is not expanded; write \\' for a "
                       "plain apostrophe");
}

TEST(Check, BareParameter) {
  check_table("bare-parameter", {
      {"<p>Price: $5</p>\n", {"1:11"}},
      {"$(0)\n", {"1:1"}},
      {"$(link:$1)\n", {"1:8"}},
      {"@PRINT costs $9\n", {"1:14"}},
      {"@FOR x $1 $2\n", {"1:8", "1:11"}},
      // With a default, escaped, inside quotes, or in a macro's value.
      {"$(1:none)\n", none},
      {"$(1:)\n", none},
      {"Price: \\$5\n", none},
      {"'$5'\n", none},
      {"@DEFINE m [$(0)|$1]\n", none},
      {"@DEFAULT m $(0)\n", none},
      {"@EXTEND m $1\n", none},
      {"$x $(name5) $(=:5 + 1)\n", none},
  });
}

TEST(Check, SeparatorInValue) {
  check_table("separator-in-value", {
      {"@DEFINE title Hello, world\n@DEFINE link <a>$(0)|$(1)</a>\n$(link:/a, $(title))\n", {"3:12"}},
      {"@DEFINE t 12:30\n$(?:$(t):set:unset)\n", {"2:5"}},
      {"@DEFINE t 12:30\n$(?:$(a):$(t):no)\n", {"2:10"}},
      {"@DEFINE url http://x\n@DEFINE show $(?:$(url):yes:no)\n", {"2:18"}},
      // A value defined further down is checked too: values are expanded when used.
      {"@DEFINE page $(link:$(title))\n@DEFINE title a, b\n", {"1:21"}},
      // Escaped separators; a value in the last branch; a value as the name
      // or outside any call; a value whose comma is inside a reference.
      {"@DEFINE title Hello\\, world\n$(link:/a, $(title))\n", none},
      {"@DEFINE t 12:30\n$(?:$(a):yes:$(t))\n", none},
      {"@DEFINE title a, b\n$(title) and $(@:$(title))\n", none},
      {"@DEFINE t 1:2\n$(m:$(t))\n", none},
      {"@DEFINE v $(f:a,b)\n$(m:$(v))\n", none},
  });
  // A value given with -D.
  Options options;
  options.defines = {{"title", "a, b"}};
  check_table("separator-in-value", {{"$(m:x, $(title))\n", {"1:8"}}}, options);
}

TEST(Check, QuotedReference) {
  Options given;
  given.defines = {{"who", "me"}};
  check_table("quoted-reference", {
      // A quote at a word's edge keeps a defined macro, a special form or
      // (in a value) a parameter from being expanded.
      {"@DEFINE p x\n<a href=\"$(p).html\">\n", {"2:9"}},
      {"@DEFINE p x\n'$(p)'\n", {"2:1"}},
      {"@DEFINE x 1\n@PRINT \"$x\"\n", {"2:8"}},
      {"@DEFINE link <a href=\"$(0)\">$(1)</a>\n", {"1:22"}},
      {"@DEFINE title a, b\n$(m:'$(title)')\n", {"2:5"}},
      {"say \"$(=:1 + 2)\" now\n", {"1:5"}},
      {"@DEFINE x 1\n\"$(x) and $(x)\" \"$(x)\"\n", {"2:1", "2:17"}},
      {"@DEFINE x 1\n\"never closed $(x)\n", {"2:1"}},
      {"\"$(who)\"\n", {"1:1"}},
      // Names nobody defines (a shell's, say), bare parameters in values,
      // escaped quotes, quotes closed before the reference or inside it.
      {"'$x' and \"$y\" echo \"$HOME\" \"$1\" '$@'\n", none},
      {"@DEFINE sh echo \"$1\"\n", none},
      {"@DEFINE x 1\n<a href=\\\"$(x)\\\">\n", none},
      {"@DEFINE x 1\n'it' $(x)\n", none},
      {"@DEFINE x 1\n'$(x')\n", none},
      {"'$(0)'\n", none},
  }, given);
  // A quote inside a word is quote-protects' alone.
  std::vector<Warning> w = check_script("@DEFINE x 1\nDon't $(x)\n", "t.qf", {});
  ASSERT_EQ(w.size(), 1u);
  EXPECT_EQ(w[0].name, "quote-protects");
  w = check_script("@DEFINE p x\n<a href=\"$(p).html\">\n", "t.qf", {});
  ASSERT_EQ(w.size(), 1u);
  EXPECT_EQ(w[0].text, "the double quote before $(p) opens a quote, so $(p) is written as it stands, not expanded; "
                       "write \\\" for a plain double quote");
}

TEST(Check, ChoiceNeverEmpty) {
  check_table("choice-never-empty", {
      {"$(?:$(=:95 >= 100):yes:no)\n", {"1:5"}},
      {"$(?: $(=:$(n) > 1):many:one)\n", {"1:6"}},
      {"$(?:$(@:$(s)):yes:no)\n", {"1:5"}},
      {"@DEFINE big $(?:$(=:$(0) > 9):yes:no)\n", {"1:17"}},
      {"[$(f:$(?:$(=:1):a:b))]\n", {"1:10"}},
      // The way round it, numbers in the branches or as arguments, a
      // written test.
      {"$(?:$(%:-$(=:95 >= 100)):yes:no)\n", none},
      {"$(?:$(x):$(=:1):$(=:2))\n", none},
      {"$(?:$(f:$(=:1)):yes:no)\n", none},
      {"$(=:$(?:$(x):1:0) + 1)\n", none},
      {"$(?:x:yes:no)\n", none},
  });
  std::vector<Warning> w = check_script("$(?:$(=:95 >= 100):yes:no)\n", "t.qf", {});
  ASSERT_EQ(w.size(), 1u);
  EXPECT_EQ(w[0].text, "the test $(=:95 >= 100) gives a number, never an empty text (0 is not empty), so this "
                       "$(?:...) always takes its first branch; $(%:-N) is empty when N is 0 or less: test "
                       "$(%:-$(=:95 >= 100))");
}

TEST(Check, UnknownEscape) {
  check_table("unknown-escape", {
      {"a\\tb\n", {"1:2"}},
      {"x\\r\n", {"1:2"}},
      {"C:\\\\Users\n", {"1:3"}},
      {"@DEFINE sep a\\tb\n", {"1:14"}},
      {"$(?:$(t):a\\:b:c)\n", {"1:11"}},
      {"a\\tb\\tc\n", {"1:2", "1:5"}},
      // A continuation that blanks, or the CR of a CR LF line end, break.
      {"a \\  \nb\n", {"1:3"}},
      {"a \\\r\nb\r\n", {"1:3"}},
      // \n writes a newline; escapes; a string of the text being made;
      // other letters; a colon outside references; continuations; a
      // backslash at the end of the file or before a comment; comments.
      {"One\\nTwo\n", none},
      {"Price: \\$5, 100\\% \\#1 \\@home\n", none},
      {"printf(\\\"a\\tb\\n\\\");\n", none},
      {"\"a\\tb\" 'c\\\\d'\n", none},
      {"C:\\path\n", none},
      {"time: 12\\:30\n", none},
      {"a \\\nb\n", none},
      {"a\\", none},
      {"a\\ # note\n", none},
      {"# a\\tb\n", none},
  });
  std::vector<Warning> w = check_script("a\\tb\n", "t.qf", {});
  ASSERT_EQ(w.size(), 1u);
  EXPECT_EQ(w[0].text, "\\t is no escape: the backslash and the t are written; \\n writes a newline, and a "
                       "backslash escapes only ! \" # $ % & ' ( ) , @ | ~");
}

TEST(Check, SelfReference) {
  check_table("self-reference", {
      {"@DEFINE sum 0\n@REDEFINE sum $(=:$(sum) + 1)\n", {"2:19"}},
      {"@DEFINE x $(x)\n", {"1:11"}},
      {"@DEFAULT x [$(x:a)]\n", {"1:13"}},
      {"@DEFINE l a\n@EXTEND l $(l)\n", {"2:11"}},
      // Both branches of a choice are expanded: a recursion never ends.
      {"@DEFINE f $(?:$(0):$(f:$(0)):done)\n", {"1:20"}},
      // Through other macros, each pointing at the way back.
      {"@DEFINE a [$(b)]\n@DEFINE b <$(a)>\n", {"1:12", "2:12"}},
      {"@DEFINE a $(b)\n@DEFINE b 1\n@REDEFINE b $(a)\n", {"3:13"}},
      // @EXTEND adds to the value as it is now; quoted, escaped or built
      // names; chains that end; a macro whose other value ends the chain.
      {"@DEFINE sum 0\n@EXTEND sum + 1\n@EXTEND sum + 1\n$(=:$(sum))\n", none},
      {"@DEFINE total 0\n@FOR i 1 2 3\n@EXTEND total + $(i)\n@END\n", none},
      {"@DEFINE x \\$(x)\n", none},
      {"@DEFINE n 1\n@DEFINE x $(x$(n))\n", none},
      {"@DEFINE a $(b)\n@DEFINE b $(c)\n@DEFINE c 1\n", none},
      {"@DEFINE j 1\n@REDEFINE i $(=:$(j) + 1)\n", none},
  });
  std::vector<Warning> w = check_script("@DEFINE sum 0\n@REDEFINE sum $(=:$(sum) + 1)\n", "t.qf", {});
  ASSERT_EQ(w.size(), 1u);
  EXPECT_EQ(w[0].text, "the value of sum refers to sum itself, and a value is expanded each time it is used: sum "
                       "never stops expanding, and using it ends the run with \"Macro expansion nested too "
                       "deeply\"; @EXTEND adds to a value as it is now");
  w = check_script("@DEFINE a [$(b)]\n@DEFINE b <$(c)>\n@DEFINE c $(a)\n", "t.qf", {});
  ASSERT_EQ(w.size(), 3u);
  EXPECT_EQ(w[0].text, "the value of a leads back to a through b, c: a never stops expanding, and using it ends the "
                       "run with \"Macro expansion nested too deeply\"");
}

TEST(Check, UndefinedMacro) {
  check_table("undefined-macro", {
      {"$(titel)\n@DEFINE title x\n", {"1:1"}},
      {"@DEFINE x 1\n$y\n", {"2:1"}},
      {"@FOR i 1 2\n$(j)\n@END\n", {"2:1"}},
      {"$(a:$(b))\n", {"1:1", "1:5"}},
      {"@PRINT $(v)\n", {"1:8"}},
      {"@IFDEF $(v)\n@ENDIF\n", {"1:8"}},
      // A value that is used; the text @EXTEND adds, which it expands at once.
      {"@DEFINE m <$(nosuch)>\n$(m)\n", {"1:12"}},
      {"@DEFINE l a\n@EXTEND l $(nosuch)\n", {"2:11"}},
      // In a block that a defined macro opens, or the other branch.
      {"@DEFINE d 1\n@IFDEF d\n$(nosuch)\n@ENDIF\n", {"3:1"}},
      {"@IFDEF v\n@ELSE\n$(v)\n@ENDIF\n", {"3:1"}},
      // Defined anywhere, predefined, loop variables, names read at run
      // time, parameters and special forms, built names, quoted or escaped.
      {"@DEFINE x 1\n$(x) $x $(x:a, b)\n", none},
      {"$(later)\n@DEFINE later 1\n", none},
      {"$(__FILE__) $(__LINE__) $(__OS__) $(__INCLUDE__)\n", none},
      {"@FOR i 1 2\n$(i)\n@END\n", none},
      {"@READLINE answer\n@GETENV HOME\n$(answer) $(HOME)\n", none},
      {"$(1:default) $(=:1) $(@:x) $(%:1-3) $(?:$(x):a:b)\n@DEFINE x\n", none},
      {"@DEFINE n x\n$($(n)) $(a$(n))\n", none},
      {"'$(quoted)' \\$(escaped)\n", none},
      // A value that no reference uses is never expanded.
      {"@DEFINE unused <$(nosuch)>\n", none},
      // Inside @IFDEF of the name; in a block taken only when -D gives a
      // name no file defines (it may give others too).
      {"@IFDEF debug\n$(debug) $(level)\n@ENDIF\n", none},
      {"@IFNDEF v\n@ELSE\n$(v)\n@ENDIF\n", none},
      {"@DEFINE d 1\n@IFDEF d\n@ELIFDEF trace\n$(trace) $(depth)\n@ENDIF\n", none},
      // Where a macro may come from a file not read, nothing is said.
      {"@INCLUDE ./other.qf\n$(x)\n", none},
      {"@FOR $(v) 1\n@END\n$(z)\n@DEFINE v w\n", none},
  });
  Options given;
  given.defines = {{"mode", "x"}};
  check_table("undefined-macro", {{"$(mode) $(Mode)\n", {"1:9"}}}, given);

  // The text, with the nearest defined name: a case apart first, then a
  // few bytes changed; none when nothing is near.
  auto text = [](const std::string& script) {
    std::vector<Warning> w = check_script(script, "t.qf", {});
    return w.size() == 1 ? w[0].text : "(" + std::to_string(w.size()) + " warnings)";
  };
  auto hint = [&](const std::string& script) {
    std::string all = text(script);
    return all.substr(std::min(all.rfind("; "), all.size()));
  };
  EXPECT_EQ(text("@DEFINE title x\n$(titel)\n"),
            "no file defines titel and no -D gives it, so $(titel) ends the run with \"Macro titel not defined\"; "
            "did you mean title?");
  EXPECT_EQ(hint("@DEFINE TITLE x\n@DEFINE titre x\n$(Title)\n"), "; did you mean TITLE?");
  EXPECT_EQ(hint("$(__FILE)\n"), "; did you mean __FILE__?");
  EXPECT_EQ(hint("@DEFINE header x\n$(haeder)\n"), "; did you mean header?");
  EXPECT_EQ(text("@DEFINE y 1\n$x\n"),
            "no file defines x and no -D gives it, so $x ends the run with \"Macro x not defined\"; write \\$ for a "
            "dollar sign");
  EXPECT_EQ(text("Costs $ 5\n"),
            "no file defines ' ' and no -D gives it, so $  ends the run with \"Macro   not defined\"; write \\$ for "
            "a dollar sign");
  // "$:" and "$(:x)" look up the empty name, as the program does.
  EXPECT_EQ(text("Total$: 5\n"),
            "no file defines '' and no -D gives it, so $: ends the run with \"Macro  not defined\"; write \\$ for a "
            "dollar sign");
  EXPECT_EQ(text("$(:x)\n"), "no file defines '' and no -D gives it, so $(:x) ends the run with \"Macro  not defined\"");
  EXPECT_EQ(text("@DEFINE alpha 1\n$(omega)\n"),
            "no file defines omega and no -D gives it, so $(omega) ends the run with \"Macro omega not defined\"");
}

TEST(Check, OctalNumber) {
  check_table("octal-number", {
      {"$(=:08 + 1)\n", {"1:5"}},
      {"$(=:1 + 09)\n", {"1:9"}},
      {"$(=:-019 * 2)\n", {"1:6"}},
      {"@DEFINE month 09\n$(=:$(month) + 1)\n", {"2:5"}},
      {"$(%:01-09)\n", {"1:8"}},
      {"@DEFINE next $(=:$(0) + 08)\n", {"1:25"}},
      // Octal digits only, hexadecimal, decimal, parts of names, outside expressions.
      {"$(=:010 + 0x19 + 90 + 0)\n", none},
      {"@DEFINE month 07\n$(=:$(month) + 1)\n", none},
      {"@DEFINE month 09\n$(=:1$(month) - 100)\n", none},
      {"$(=:$(m08) + 1)\n@DEFINE m08 1\n", none},
      {"Route 09 is closed\n", none},
      {"@DEFINE month 09\n$(month)\n", none},
  });
}

TEST(Check, LoopShadows) {
  check_table("loop-shadows", {
      {"@DEFINE name site\n@FOR name home about\n@END\n", {"2:6"}},
      {"@FOR i 1 2\n@FOR i 3 4\n@END\n@END\n", {"2:6"}},
      {"@GETENV HOME\n@FOR HOME a\n@END\n", {"2:6"}},
      // After its loop, after @UNDEF or @CLEAR, another name, or a name built by a reference.
      {"@FOR i 1 2\n@END\n@FOR i 3 4\n@END\n", none},
      {"@DEFINE i 0\n@UNDEF i\n@FOR i 1\n@END\n", none},
      {"@DEFINE i 0\n@CLEAR\n@FOR i 1\n@END\n", none},
      {"@DEFINE a 0\n@DEFINE i 0\n@CLEAR a\n@FOR i 1\n@END\n", none},
      {"@DEFINE n i\n@FOR $(n) 1\n@END\n", none},
      {"@FOR i 1\n@END\n@DEFINE i 0\n", none},
  });
  Options options;
  options.defines = {{"i", "0"}};
  check_table("loop-shadows", {{"@FOR i 1\n@END\n", {"1:6"}}}, options);
  std::vector<Warning> w = check_script("@DEFINE n x\n@FOR n a\n@END\n", "t.qf", {});
  ASSERT_EQ(w.size(), 1u);
  EXPECT_EQ(w[0].text, "loop variable n is also a macro defined on line 1: the loop runs once more, first with that "
                       "value, and leaves n undefined; choose another name");
}

TEST(Check, ByteOrderMark) {
  check_table("byte-order-mark", {
      {"\xEF\xBB\xBF@DEFINE x 1\n", {"1:1"}},
      {"\xEF\xBB\xBF", {"1:1"}},
      {"@DEFINE x \xEF\xBB\xBF\n", none},
      {"\xEF\xBB", none},
  });
}

TEST(Check, DefineVsOption) {
  Options options;
  options.defines = {{"mode", "release"}, {"x", ""}};
  check_table("define-vs-option", {
      {"@DEFINE mode debug\n", {"1:9"}},
      {"@define x 1\n", {"1:9"}},
      {"@DEFAULT mode debug\n", none},
      {"@DEFINE other 1\n", none},
      {"@UNDEF mode\n@DEFINE mode debug\n", none},
      {"@CLEAR\n@DEFINE mode debug\n", none},
  }, options);
  check_table("define-vs-option", {{"@DEFINE mode debug\n", none}});
}

TEST(Check, UnknownDirectiveSkipped) {
  check_table("unknown-directive-skipped", {
      {"@IFDEF x\n@FOO bar\n@ENDIF\n", {"2:1"}},
      {"@IFNDEF x\n@ELSE\n  !@Includes x\n@ENDIF\n", {"3:4"}},
      {"@IFDEF a\n@IFDEF b\n@ENDIF\n@ PRINT x\n@ENDIF\n", {"4:1"}},
      // Outside blocks (it always fails there), without an argument (always
      // fails too), known words in any case, escaped or doubled '!'.
      {"@FOO bar\n", none},
      {"@IFDEF x\n@FOO\n@ENDIF\n", none},
      {"@IFDEF x\n@endif\n@FOO bar\n", none},
      {"@IFDEF x\n@print a\n@ENDIF\n", none},
      {"@IFDEF x\n\\@FOO bar\n!!@FOO bar\n@ENDIF\n", none},
  });
}

TEST(Check, IgnoreComments) {
  const std::string script =
      "# quenfold-check: ignore bare-parameter\n"
      "Price: $5\n"
      "#quenfold-check:ignore comment-in-text,bare-parameter\n"
      "# quenfold-check: ignore quote-protects\n"
      "Price: $5 #1\n"
      "# quenfold-check: ignore bare-parameter\n"
      "\n"
      "Price: $5\n"
      "# quenfold-check: ignore comment-in-text\n"
      "Price: $5\n";
  std::vector<std::string> at;
  for (const Warning& w : check_script(script, "t.qf", {})) {
    at.push_back(std::to_string(w.line) + " " + w.name);
  }
  // Only the lines right above count, and only the names they give.
  EXPECT_EQ(at, (std::vector<std::string>{"8 bare-parameter", "10 bare-parameter"}));
}

TEST(Check, ReadsLinesAsTheProgramDoes) {
  // A continued line: columns point into the physical line.
  EXPECT_EQ(found("bare-parameter", "Price:\\\n   $5 each\n"), (std::vector<std::string>{"2:4"}));
  // CR LF line ends, a NUL byte (which ends the line), a last line without newline.
  EXPECT_EQ(found("bare-parameter", "a\r\n$1\r\n"), (std::vector<std::string>{"2:1"}));
  EXPECT_EQ(found("bare-parameter", std::string("a\0$1\n$2", 7)), (std::vector<std::string>{"2:1"}));
  // An escaped quote and dollar are no syntax.
  EXPECT_EQ(found("bare-parameter", "\\'$1\n"), (std::vector<std::string>{"1:3"}));
  EXPECT_TRUE(found("bare-parameter", "\\$1 '$2\n").empty());
}

// Scripts checked together, their includes read from `files`: each warning
// as "FILE:LINE:COLUMN NAME".
std::vector<std::string> checked(const std::map<std::string, std::string>& files,
                                 const std::vector<std::string>& roots, const Options& options = {}) {
  MemoryFiles memory(files);
  std::vector<Script> scripts;
  for (const std::string& root : roots) scripts.push_back(Script{root, files.at(root), root});
  std::vector<std::string> found;
  for (const Warning& w : check_scripts(scripts, options, &memory)) {
    found.push_back(w.file + ":" + std::to_string(w.line) + ":" + std::to_string(w.column) + " " + w.name);
  }
  return found;
}

TEST(Check, FollowsIncludes) {
  // A value with a comma defined in one file and passed as an argument in
  // another; a warning of the included file names it; each file is
  // checked once, where it is included, whatever the order given.
  std::map<std::string, std::string> files = {
      {"page.qf", "@DEFINE title Hello, world\n@INCLUDE ./parts/nav.qf\n$(titel)\n"},
      {"parts/nav.qf", "@DEFINE link <a>$(0)|$(1)</a>\n$(link:/a, $(title))\n$(nosuch)\n"},
  };
  const std::vector<std::string> want = {"page.qf:3:1 undefined-macro", "parts/nav.qf:2:12 separator-in-value",
                                         "parts/nav.qf:3:1 undefined-macro"};
  EXPECT_EQ(checked(files, {"page.qf"}), want);
  EXPECT_EQ(checked(files, {"parts/nav.qf", "page.qf"}), want);
  EXPECT_EQ(checked(files, {"page.qf", "page.qf"}), want);
  MemoryFiles memory(files);
  std::vector<Warning> w = check_scripts({Script{"page.qf", files["page.qf"], "page.qf"}}, {}, &memory);
  ASSERT_EQ(w.size(), 3u);
  EXPECT_EQ(w[1].text, "the value of title (page.qf line 1) holds ',', which splits this call's arguments; "
                       "write \\, in the value");
  // Alone, the included file knows nothing of the page's macros.
  EXPECT_EQ(checked(files, {"parts/nav.qf"}),
            (std::vector<std::string>{"parts/nav.qf:2:12 undefined-macro", "parts/nav.qf:3:1 undefined-macro"}));

  // A value that takes in the one with the comma, defined in a third file.
  files = {{"a.qf", "@INCLUDE ./b.qf\n@DEFINE m [$(0)]\n$(m:$(t))\n"},
           {"b.qf", "@DEFINE t <$(title)>\n@INCLUDE ./c.qf\n"},
           {"c.qf", "@DEFINE title a, b\n"}};
  memory = MemoryFiles(files);
  w = check_scripts({Script{"a.qf", files["a.qf"], "a.qf"}}, {}, &memory);
  ASSERT_EQ(w.size(), 1u);
  EXPECT_EQ(format_warning(w[0]), "a.qf:3:5: warning: the value of t leads to title, whose value (c.qf line 1) "
                                  "holds ',', which splits this call's arguments; write \\, in the value of "
                                  "title [separator-in-value]");
}

TEST(Check, FindsIncludesAsQuenfoldDoes) {
  Options lib;
  lib.include_dir = "lib";
  Options here;
  here.include_dir = "./lib";
  // What the program opens: names through the include directory, one
  // reference to __INCLUDE__, a directory's "script", the first word only,
  // quotes as part of the name.
  std::map<std::string, std::string> files = {
      {"lib/defs.qf", "@DEFINE x 1\n"}, {"lib/site/script", "@DEFINE x 2\n"}, {"main.qf", ""}};
  // Followed, the included file defines x and nosuch stays undefined; not
  // followed, nothing is said of either.
  auto uses = [&](const std::string& include, const Options& options) {
    files["main.qf"] = include + "\n$(x) $(nosuch)\n";
    return checked(files, {"main.qf"}, options);
  };
  const std::vector<std::string> followed = {"main.qf:2:6 undefined-macro"};
  const std::vector<std::string> not_followed;
  EXPECT_EQ(uses("@INCLUDE defs.qf", lib), followed);
  EXPECT_EQ(uses("@INCLUDE ./lib/defs.qf", {}), followed);
  EXPECT_EQ(uses("@include ./lib/defs.qf more words", {}), followed);
  EXPECT_EQ(uses("@INCLUDE $(__INCLUDE__)/defs.qf", here), followed);
  EXPECT_EQ(uses("@INCLUDE ./lib/site", {}), followed);
  EXPECT_EQ(uses("@INCLUDE site", lib), followed);
  EXPECT_EQ(uses("@INCLUDE lib/defs.qf", {}), not_followed);  // /usr/package/lib/defs.qf
  // -i lib makes $(__INCLUDE__)/defs.qf "lib/defs.qf", looked up as lib/lib/defs.qf.
  EXPECT_EQ(uses("@INCLUDE $(__INCLUDE__)/defs.qf", lib), not_followed);
  // Files the checker cannot read before the run (built names, standard
  // input, a host:port source, a missing file): not followed, and nothing
  // is said of macros they might define.
  for (const char* include : {"@INCLUDE $(page)", "@INCLUDE $(x)", "@INCLUDE localhost:80", "@INCLUDE ''",
                              "@INCLUDE ./nosuch.qf", "@INCLUDE \"./lib/defs.qf\""}) {
    SCOPED_TRACE(include);
    files["main.qf"] = std::string(include) + "\n$(nosuch)\n";
    std::vector<std::string> found = checked(files, {"main.qf"});
    EXPECT_EQ(std::count(found.begin(), found.end(), "main.qf:2:1 undefined-macro"), 0);
  }

  // A file that includes itself, or two that include each other: each is
  // read and checked once.
  files = {{"a.qf", "@INCLUDE ./a.qf\n@INCLUDE ./b.qf\n$5\n"}, {"b.qf", "@INCLUDE ./a.qf\n$6\n"}};
  EXPECT_EQ(checked(files, {"a.qf", "b.qf"}),
            (std::vector<std::string>{"a.qf:3:1 bare-parameter", "b.qf:2:1 bare-parameter"}));
  // A long chain of includes ends: files more than 64 includes down are not read.
  files.clear();
  for (int i = 0; i < 300; ++i) {
    files["f" + std::to_string(i)] = "@INCLUDE ./f" + std::to_string(i + 1) + "\n$1\n";
  }
  EXPECT_EQ(checked(files, {"f0"}).size(), 65u);
}

TEST(Check, IncludedFilesShareWhatIsDefinedSoFar) {
  // The file is checked where it is included: with what was defined before
  // that line, and inside the blocks open there.
  std::map<std::string, std::string> files = {
      {"page.qf", "@DEFINE name site\n@IFDEF debug\n@INCLUDE ./loop.qf\n@ENDIF\n"},
      {"loop.qf", "@FOR name a b\n$(debug)\n@END\n"},
  };
  MemoryFiles memory(files);
  std::vector<Warning> w = check_scripts({Script{"page.qf", files["page.qf"], "page.qf"}}, {}, &memory);
  ASSERT_EQ(w.size(), 1u);
  EXPECT_EQ(format_warning(w[0]), "loop.qf:1:6: warning: loop variable name is also a macro defined in page.qf "
                                  "on line 1: the loop runs once more, first with that value, and leaves name "
                                  "undefined; choose another name [loop-shadows]");
  Options given;
  given.defines = {{"mode", "x"}};
  files = {{"a.qf", "@INCLUDE ./b.qf\n"}, {"b.qf", "@DEFINE mode y\n"}};
  EXPECT_EQ(checked(files, {"a.qf"}, given), (std::vector<std::string>{"b.qf:1:9 define-vs-option"}));
  // An unknown directive at the top of an included file ends the run
  // wherever it is included: it is not one that waits in a skipped block.
  files = {{"a.qf", "@IFDEF x\n@INCLUDE ./b.qf\n@ENDIF\n"}, {"b.qf", "@FOO bar\n"}};
  EXPECT_EQ(checked(files, {"a.qf"}), (std::vector<std::string>{}));
  // Silenced in the included file by its own comment lines.
  files = {{"a.qf", "@INCLUDE ./b.qf\n"}, {"b.qf", "# quenfold-check: ignore undefined-macro\n$(nosuch)\n"}};
  EXPECT_EQ(checked(files, {"a.qf"}), (std::vector<std::string>{}));
}

// The command: options as quenfold reads them, operands as it finds them,
// the exit status.
class Command : public ::testing::Test {
 protected:
  void SetUp() override {
    char dir[] = "/tmp/quenfold-check-test.XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    dir_ = dir;
  }
  void TearDown() override { std::system(("rm -rf '" + dir_ + "'").c_str()); }

  void write(const std::string& name, const std::string& text) { std::ofstream(dir_ + "/" + name) << text; }

  int run(std::vector<std::string> words, const std::string& input = "") {
    out_.clear();
    err_.clear();
    std::vector<const char*> argv = {"quenfold-check"};
    for (const std::string& word : words) argv.push_back(word.c_str());
    int fds[2];
    EXPECT_EQ(pipe(fds), 0);
    EXPECT_EQ(::write(fds[1], input.data(), input.size()), static_cast<ssize_t>(input.size()));
    close(fds[1]);
    int status = check_command(static_cast<int>(argv.size()), argv.data(), out_, err_, fds[0]);
    close(fds[0]);
    return status;
  }

  std::string dir_;
  std::string out_;
  std::string err_;
};

TEST_F(Command, StatusOutputAndErrors) {
  write("clean.qf", "@DEFAULT who you\nHello $(who)\n");
  write("trap.qf", "Price: $5\n");
  EXPECT_EQ(run({dir_ + "/clean.qf"}), 0);
  EXPECT_EQ(out_ + err_, "");
  EXPECT_EQ(run({dir_ + "/trap.qf", dir_ + "/clean.qf"}), 1);
  EXPECT_EQ(out_, dir_ + "/trap.qf:1:8: warning: $5 is parameter 5, always empty outside a macro's value; "
                         "write \\$ for a dollar sign [bare-parameter]\n");
  // Standard input, for no operand or an empty one.
  EXPECT_EQ(run({}, "$1\n"), 1);
  EXPECT_EQ(out_.substr(0, 10), "stdin:1:1:");
  EXPECT_EQ(run({""}, "fine\n"), 0);
  // A missing file and a host:port name are errors, and the other operands are still checked.
  EXPECT_EQ(run({dir_ + "/nosuch.qf", dir_ + "/trap.qf", "host:80"}), 2);
  EXPECT_NE(out_.find("[bare-parameter]"), std::string::npos);
  EXPECT_EQ(err_, "quenfold-check: Can't stat " + dir_ + "/nosuch.qf (No such file or directory)\n"
                  "quenfold-check: host:80 names a host:port source, which quenfold reads from the network; "
                  "not checked\n");
  // Usage errors.
  EXPECT_EQ(run({"-x"}), 2);
  EXPECT_EQ(err_, "quenfold-check: Unrecognized option x\n"
                  "usage: quenfold-check [-D name[=value]]... [-i dir] [file...]\n");
  EXPECT_EQ(run({"-D"}), 2);
  EXPECT_EQ(run({"-D", "=v"}), 2);
}

TEST_F(Command, OperandsArePathsThenNamesInTheIncludeDirectory) {
  write("page.qf", "@DEFINE mode x\n");
  std::system(("mkdir '" + dir_ + "/site' && echo '$1' > '" + dir_ + "/site/script'").c_str());
  // Not in the current directory: through the include directory, as quenfold finds it, a directory standing
  // for its script; -D, -q and -v as quenfold takes them.
  ASSERT_EQ(chdir("/"), 0);
  EXPECT_EQ(run({"-q", "-i", dir_, "page.qf", "-Dmode=y", "-v", "site"}), 1);
  EXPECT_EQ(out_.substr(0, dir_.size() + 11), dir_ + "/page.qf:1:");
  EXPECT_NE(out_.find("[define-vs-option]"), std::string::npos);
  EXPECT_NE(out_.find(dir_ + "/site/script:1:1:"), std::string::npos);

  // What the shell gives for pages/*.qf: paths from the current directory, named as given, before a file of
  // the same name in the include directory. Their includes are found as quenfold finds them (part in -i lib,
  // not beside the page).
  ASSERT_EQ(std::system(("mkdir '" + dir_ + "/pages' '" + dir_ + "/lib'").c_str()), 0);
  write("pages/a.qf", "@INCLUDE part\n$(from_lib) $(from_pages)\n");
  write("pages/b.qf", "Price: $5\n");
  write("lib/part", "@DEFINE from_lib 1\n");
  write("pages/part", "@DEFINE from_pages 1\n");
  write("lib/pages/b.qf", "fine\n");
  ASSERT_EQ(chdir(dir_.c_str()), 0);
  EXPECT_EQ(run({"-i", "lib", "pages/a.qf", "pages/b.qf"}), 1);
  EXPECT_EQ(out_,
            "pages/a.qf:2:13: warning: no file defines from_pages and no -D gives it, so $(from_pages) ends the run "
            "with \"Macro from_pages not defined\" [undefined-macro]\n"
            "pages/b.qf:1:8: warning: $5 is parameter 5, always empty outside a macro's value; write \\$ for a "
            "dollar sign [bare-parameter]\n");
  EXPECT_EQ(err_, "");

  // Nowhere, after "--" too; a path that is there but cannot be read is not looked for elsewhere.
  const std::pair<std::vector<std::string>, std::string> missing[] = {
      {{"nosuch.qf"}, "Can't stat nosuch.qf (No such file or directory)"},
      {{"./page.qf", "--", "-q"}, "Can't stat -q (No such file or directory)"},
      {{"./part"}, "Can't stat ./part (No such file or directory)"},  // ./ says where: not in -i lib
      {{"page.qf/x"}, "Can't stat page.qf/x (Not a directory)"},
  };
  for (const auto& [words, says] : missing) {
    std::vector<std::string> command = {"-i", "lib"};
    command.insert(command.end(), words.begin(), words.end());
    EXPECT_EQ(run(command), 2) << words.back();
    EXPECT_EQ(err_, "quenfold-check: " + says + "\n");
  }
  ASSERT_EQ(chdir("/"), 0);
}

TEST_F(Command, FollowsIncludesOnDisk) {
  ASSERT_EQ(std::system(("mkdir '" + dir_ + "/parts'").c_str()), 0);
  write("page.qf", "@DEFINE title a, b\n@INCLUDE ./parts/nav.qf\n@INCLUDE nav.qf\n");
  write("parts/nav.qf", "@DEFINE m [$(0)]\n$(m:$(title))\n$(who)\n");
  ASSERT_EQ(chdir(dir_.c_str()), 0);
  // Reached three ways (an operand, ./parts/nav.qf, nav.qf in -i parts), checked once.
  EXPECT_EQ(run({"-i", "parts", "./parts/nav.qf", "./page.qf"}), 1);
  EXPECT_EQ(out_, "./parts/nav.qf:2:5: warning: the value of title (./page.qf line 1) holds ',', which splits this "
                  "call's arguments; write \\, in the value [separator-in-value]\n"
                  "./parts/nav.qf:3:1: warning: no file defines who and no -D gives it, so $(who) ends the run with "
                  "\"Macro who not defined\" [undefined-macro]\n");
  // The words of the environment variable quenfold come first, as quenfold takes them.
  ASSERT_EQ(setenv("quenfold", "-D who=me -i parts", 1), 0);
  EXPECT_EQ(run({"./page.qf"}), 1);
  EXPECT_EQ(out_.find("[undefined-macro]"), std::string::npos);
  EXPECT_NE(out_.find("[separator-in-value]"), std::string::npos);
  ASSERT_EQ(unsetenv("quenfold"), 0);
  ASSERT_EQ(chdir("/"), 0);
}

}  // namespace
}  // namespace quenfold::check
