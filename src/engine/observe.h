// Events of a run for its observer (quenfold_options' observer): what each
// operation tells it, and where each macro's value was given.
#pragma once

#include <string_view>
#include <vector>

#include "engine/engine.h"
#include "quenfold/quenfold.h"

namespace quenfold {

// Whether the run has an observer: every call below is made only then.
inline bool observed(const Engine& engine) { return engine.io.observer != nullptr; }

// An input was pushed (it is on top), or is about to be popped; `how` is a
// quenfold_input_how, `included` true when an @INCLUDE opened it.
void observe_open(Engine& engine, int how, bool included);
void observe_close(Engine& engine);
// A logical line was read.
void observe_line(Engine& engine, std::string_view line);
// A directive is carried out with `argument`.
void observe_directive(Engine& engine, std::string_view word, std::string_view argument);
// The entry `id` was defined or its value changed (QUENFOLD_EVENT_DEFINE or
// _CHANGE), its value given as `how` (a quenfold_origin) says.
void observe_value(Engine& engine, int kind, MacroId id, int how);
// The entry `id` takes its value from the current input's line (a loop's
// value), told by the events of its directive.
void observe_origin(Engine& engine, MacroId id);
// An entry of `name` was removed.
void observe_remove(Engine& engine, std::string_view name);
// A branch of a block, opened or switched by `word`, was taken or skipped.
void observe_branch(Engine& engine, std::string_view word, bool taken);
// A loop over `values` began.
void observe_loop(Engine& engine, std::string_view name, const std::vector<std::string_view>& values);
// A round of the loop over `name` begins with the entry `id`.
void observe_iteration(Engine& engine, std::string_view name, MacroId id);
// A line went out.
void observe_output(Engine& engine, std::string_view text);
// Writes `text` and a newline as write_line does (as it is when `plain`),
// and tells the observer the line.
void write_observed_line(Engine& engine, std::string_view text, bool plain);

// A reference being expanded: told as it begins (once its text is known)
// and as it ends with what it wrote.
struct ObservedCall {
  std::string_view written;  // the reference as written
  std::string_view name;     // the macro, or the mark of a special form
  std::vector<std::string_view> args;
  MacroId macro = kNoMacro;  // kNoMacro for a special form
  int depth = 0;
};
void observe_call(Engine& engine, const ObservedCall& call);
void observe_result(Engine& engine, const ObservedCall& call, std::string_view result);

}  // namespace quenfold
