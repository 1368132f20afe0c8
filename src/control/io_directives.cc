#include "control/control.h"
#include "diag/diag.h"
#include "engine/observe.h"
#include "base/words.h"
#include "input/inputs.h"

namespace quenfold {

void include_directive(Engine& engine, std::string_view expanded) {
  // Escaped characters of the name are the characters themselves: the file
  // is named as a person reads the name.
  open_input(engine, plain_text(split_word(expanded).word), true);
}

void return_directive(Engine& engine) {
  if (engine.inputs.size() < 2) die(engine, "No file to return to");
  // Blocks the input opened and left open are discarded without a message.
  uint64_t if_at_open = engine.inputs.back().if_at_open;
  while (!engine.ifs.empty() && engine.ifs.back().id != if_at_open) engine.ifs.pop_back();
  close_input(engine);
}

void print_directive(Engine& engine, std::string_view expanded) {
  if (engine.quiet) return;
  if (observed(engine)) {
    write_observed_line(engine, expanded, false);
  } else {
    write_line(engine.out, expanded);
  }
}

void error_directive(Engine& engine, std::string_view expanded) { die_literal(engine, plain_text(expanded)); }

}  // namespace quenfold
