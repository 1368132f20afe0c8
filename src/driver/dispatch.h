// Directive dispatch: cuts a directive line into its word and argument, finds
// the word in the directive table and runs its handler.
#pragma once

#include <cstddef>
#include <string_view>

namespace quenfold {

struct Engine;

// The code of each directive, which the dispatch hands to its handler. The
// numbers are part of what a user sees: "No macro name for %d" gives the code
// of the directive that lacks its argument, so they stay as they are (13 is
// nobody's). This header names the engine without including it, so that the
// handlers below the dispatch and quenfold-check can use the codes.
enum DirectiveCode {
  kGetenv = 0,
  kReadline = 1,
  kDefine = 2,
  kDefault = 3,
  kRedefine = 4,
  kExtend = 5,
  kUndef = 6,
  kInclude = 7,
  kPrint = 8,
  kShow = 9,
  kClear = 10,
  kIfdef = 11,
  kIfndef = 12,
  kQuote = 14,
  kFor = 15,
  kEnd = 16,
  kError = 17,
  kReturn = 18,
  kElse = 19,
  kElifdef = 20,
  kElifndef = 21,
  kEndif = 22,  // matched by name; takes no code of its own in messages
  kUnknown = -1,
};

// The code of a directive word (its '@' included), matched without regard
// to case, or kUnknown.
int directive_code(std::string_view word);

// Carries out the directive `line` whose word starts at `at`; the form for
// observed runs tells the directives it carries out.
void dispatch_directive(Engine& engine, std::string_view line, size_t at, int skipping);
void dispatch_observed(Engine& engine, std::string_view line, size_t at, int skipping);

}  // namespace quenfold
