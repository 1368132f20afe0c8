#include "control/control.h"
#include <vector>

#include "diag/diag.h"
#include "engine/observe.h"
#include "base/words.h"
#include "macros/macros.h"

namespace quenfold {

void for_directive(Engine& engine, std::string_view expanded) {
  SplitWord cut = split_word(expanded);
  if (!cut.has_rest) die(engine, "No arguments to @FOR command");
  Input& top = engine.inputs.back();
  room_for_one(engine, engine.loops, engine.charged_loops);
  engine.meter.charge(cut.word.size());  // the name the frame keeps; let go with it
  LoopFrame frame{std::string(cut.word), top.line, top.reader->tell(), top.id};
  // The reader keeps the body from here on, so that @END can return to it
  // even on a pipe or a socket.
  top.reader->hold(frame.offset);
  engine.loops.push_back(std::move(frame));

  // Each value is one more entry of the name, in the order written. The
  // name is not empty (a word always is not), so no check is needed.
  SplitWord values = cut;
  std::vector<std::string_view> told;
  while (values.has_rest) {
    values = split_word(values.rest);
    MacroId id = engine.macros.append(cut.word, values.word);
    if (observed(engine)) {
      observe_origin(engine, id);
      told.push_back(values.word);
    }
  }
  if (observed(engine)) {
    observe_loop(engine, cut.word, told);
    observe_iteration(engine, cut.word, engine.macros.find(cut.word));
  }
}

void end_directive(Engine& engine) {
  if (engine.loops.empty()) die(engine, "Too many @END statements");
  LoopFrame& frame = engine.loops.back();
  if (undefine_macro(engine, frame.name) > 0) {
    // Another value: read the body again. @END acts on the current input.
    Input& top = engine.inputs.back();
    top.reader->seek(frame.offset);
    top.line = frame.line;
    if (observed(engine)) observe_iteration(engine, frame.name, engine.macros.find(frame.name));
    return;
  }
  for (Input& input : engine.inputs) {
    if (input.id == frame.input_id) input.reader->release(frame.offset);
  }
  engine.meter.release(frame.name.size());
  engine.loops.pop_back();
}

}  // namespace quenfold
