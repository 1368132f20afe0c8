// The outline of a script: definitions, uses of names, blocks and includes,
// with the bytes of the file they stand at, on joined lines too.
#include "lsp/outline.h"

#include <gtest/gtest.h>

#include "driver/dispatch.h"

namespace quenfold::lsp {
namespace {

std::string at(std::string_view text, Span s) { return std::string(text.substr(s.begin, s.end - s.begin)); }

TEST(Outline, DefinitionsAndUses) {
  std::string text =
      "@DEFINE greet Hello, $(0:you) from $(place)\n"
      "  @default place here # a comment\n"
      "$(greet:$(who)) '$(quoted)' $x\n"
      "@IFDEF who\n"
      "@FOR i 1 2\n"
      "@END\n"
      "@ENDIF\n"
      "@UNDEF greet\n";
  Outline o = read_outline(text);
  ASSERT_EQ(o.definitions.size(), 3u);
  EXPECT_EQ(o.definitions[0].name, "greet");
  EXPECT_EQ(o.definitions[0].value, "Hello, $(0:you) from $(place)");
  EXPECT_EQ(o.definitions[0].code, kDefine);
  EXPECT_EQ(at(text, o.definitions[0].name_span), "greet");
  EXPECT_EQ(o.definitions[1].name, "place");
  EXPECT_EQ(o.definitions[1].code, kDefault);
  EXPECT_EQ(at(text, o.definitions[1].name_span), "place");
  EXPECT_EQ(o.definitions[2].name, "i");
  EXPECT_EQ(o.definitions[2].code, kFor);

  std::vector<std::string> uses;
  for (const NameUse& u : o.uses) uses.push_back(u.name + "=" + at(text, u.span) + (u.reference ? "" : "!"));
  // Not the reference between quotes, nor the parameter.
  EXPECT_EQ(uses, (std::vector<std::string>{"place=$(place)", "greet=$(greet:$(who))", "who=$(who)", "x=$x", "who=who!",
                                            "greet=greet!"}));
  ASSERT_EQ(o.directives.size(), 7u);
  EXPECT_EQ(at(text, o.directives[1].span), "@default");
}

TEST(Outline, JoinedLinesPointAtTheirBytes) {
  // The reference is on the second physical line of a joined line, after
  // an escape that the reader turns into a marker pair.
  std::string text = "one \\\n  \\$ $(name) end\n@DEFINE name \\\nvalue\n";
  Outline o = read_outline(text);
  ASSERT_EQ(o.lines.size(), 2u);
  EXPECT_EQ(o.lines[0].last_line, 2u);
  EXPECT_EQ(o.lines[1].last_line, 4u);
  ASSERT_EQ(o.uses.size(), 1u);
  EXPECT_EQ(o.uses[0].span.begin, text.find("$(name)"));
  EXPECT_EQ(at(text, o.uses[0].name_span), "name");
  EXPECT_TRUE(as_written(o.text(o.lines[0])).ends_with(" \\$ $(name) end")) << o.text(o.lines[0]);
  ASSERT_EQ(o.definitions.size(), 1u);
  EXPECT_EQ(o.definitions[0].value, "value");
}

TEST(Outline, BlocksAndIncludes) {
  std::string text =
      "@IFDEF a\n"
      "@FOR x $(list)\n"
      "@IFNDEF b\n"
      "@ENDIF\n"
      "@END\n"
      "@ELSE\n"
      "@INCLUDE ./other.qf trailing words\n"
      "@INCLUDE $(dynamic)\n"
      "@ENDIF\n"
      "@FOR never closed\n";
  Outline o = read_outline(text);
  ASSERT_EQ(o.blocks.size(), 4u);
  EXPECT_EQ(o.blocks[0].title, "@IFDEF a");
  EXPECT_EQ(o.blocks[0].open, 0u);
  EXPECT_EQ(o.blocks[0].close, 8u);
  EXPECT_TRUE(o.blocks[0].closed);
  EXPECT_EQ(o.blocks[1].parent, 0);
  EXPECT_EQ(o.blocks[1].close, 4u);
  EXPECT_EQ(o.blocks[2].parent, 1);
  EXPECT_EQ(o.blocks[2].close, 3u);
  EXPECT_FALSE(o.blocks[3].closed);
  ASSERT_EQ(o.includes.size(), 1u);
  EXPECT_EQ(o.includes[0].name, "./other.qf");
  EXPECT_EQ(at(text, o.includes[0].span), "./other.qf");
}

TEST(Outline, ParametersOfAValue) {
  struct Case {
    const char* value;
    std::vector<std::string> parameters;
  } cases[] = {
      {"[$(0)|$(1)]", {"0", "1"}},
      {"$(1:none) $(0) $(1)", {"0", "1:none"}},
      {"$(m:$(2: x))", {"2:x"}},
      {"'$(0)' $3", {"3"}},
      {"$(%:1-$(0)) $(name)", {"0"}},
      {"no parameters", {}},
  };
  for (const Case& c : cases) {
    std::vector<std::string> got;
    for (const Parameter& p : parameters_of(c.value)) got.push_back(std::to_string(p.index) + (p.has_fallback ? ":" + p.fallback : ""));
    EXPECT_EQ(got, c.parameters) << c.value;
  }
  EXPECT_EQ(called_name("name:a,b"), "name");
  EXPECT_EQ(called_name("=:1+2"), "");
  EXPECT_EQ(called_name("$(n)"), "");
  EXPECT_EQ(called_name("name:$(arg)"), "name");
}

// Completion offers names after the innermost "$(" still open before the cursor.
TEST(Outline, OpenReference) {
  const size_t none = std::string_view::npos;
  const std::vector<std::pair<std::string, size_t>> cases = {
      {"text $(", 5},
      {"$(a) $(b", 5},
      {"$(m:$(", 4},
      {"$($(", 2},
      {"$(a(b", 0},
      {"$(a(b) $(c", 7},
      {"$(a) done", none},
      {"$x $", none},
      {"$$(", none},   // "$$" is a reference of its own; the '(' is text
      {"$(()x", none},  // the character after "$(" is taken whatever it is
  };
  for (const auto& [before, open] : cases) EXPECT_EQ(open_reference(before), open) << before;
}

}  // namespace
}  // namespace quenfold::lsp
