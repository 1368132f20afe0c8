/*
 * Builds quenfold_event records from the engine's current state and hands them to the observer
 * callback, and keeps each macro entry's Origin in engine.origins, indexed by the entry's id.
 * make_event fills the shared fields (size, kind, expansion depth, the current input's name and
 * line); each observe_* function adds its own name, text, arguments or origin, then passes the
 * event to tell. A text holding the marker byte is rewritten by script_text into a local string,
 * so an event's pointers are valid only until tell returns. tell calls io.observer with no null
 * check, so every function here relies on observed() being true.
 */
#include "engine/observe.h"

#include <string>

#include "input/line_reader.h"

namespace quenfold {

namespace {

quenfold_text text_of(std::string_view text) { return quenfold_text{text.data(), text.size()}; }

// A text as the script writes it: itself when it holds no marker pair, else
// script_text's rewriting of it, kept in `storage`.
std::string_view written(std::string_view text, std::string& storage) {
  // A text without the marker byte is passed on as the same view, with no copy.
  if (text.find(static_cast<char>(kMarker)) == std::string_view::npos) return text;
  storage = script_text(text);
  return storage;
}

// An event of `kind` at the current input's place, the rest zero.
quenfold_event make_event(const Engine& engine, int kind) {
  quenfold_event event{};
  event.size = sizeof event;
  event.kind = kind;
  // file and origin_file start as empty strings rather than null, so every event carries readable
  // C strings even when no input is open.
  event.file = "";
  event.origin_file = "";
  event.depth = engine.depth;
  if (!engine.inputs.empty()) {
    event.file = engine.inputs.back().name.c_str();
    event.line = engine.inputs.back().line;
  }
  return event;
}

// Tells the observer. It is C code: it returns, and throws nothing.
void tell(const Engine& engine, const quenfold_event& event) { engine.io.observer(engine.io.observer_context, &event); }

// Tells an event of `kind` whose name and text are these, as the script
// writes them.
void tell_text(const Engine& engine, int kind, std::string_view name, std::string_view text) {
  std::string name_storage;
  std::string text_storage;
  quenfold_event event = make_event(engine, kind);
  event.name = text_of(written(name, name_storage));
  event.text = text_of(written(text, text_storage));
  tell(engine, event);
}

const Origin& origin_of(Engine& engine, MacroId id) {
  // Grows origins on demand, so any id indexes an entry; one never given an origin keeps how 0,
  // which tell_call reports as predefined.
  if (engine.origins.size() <= id) engine.origins.resize(static_cast<size_t>(id) + 1);
  return engine.origins[id];
}

}  // namespace

void observe_open(Engine& engine, int how, bool included) {
  Input& input = engine.inputs.back();
  input.how = how;
  quenfold_event event = make_event(engine, QUENFOLD_EVENT_OPEN);
  // The place it was opened from: the line of the input below it.
  event.file = "";
  event.line = 0;
  if (included && engine.inputs.size() >= 2) {
    const Input& below = engine.inputs[engine.inputs.size() - 2];
    event.file = below.name.c_str();
    event.line = below.line;
  }
  event.name = text_of(input.name);
  event.how = how;
  // Here depth is the size of the input stack, not the expansion depth that make_event set.
  event.depth = static_cast<int>(engine.inputs.size());
  tell(engine, event);
}

void observe_close(Engine& engine) {
  const Input& input = engine.inputs.back();
  quenfold_event event = make_event(engine, QUENFOLD_EVENT_CLOSE);
  event.name = text_of(input.name);
  event.how = input.how;
  event.depth = static_cast<int>(engine.inputs.size());
  tell(engine, event);
}

void observe_line(Engine& engine, std::string_view line) {
  tell_text(engine, QUENFOLD_EVENT_LINE, std::string_view(), line);
}

void observe_directive(Engine& engine, std::string_view word, std::string_view argument) {
  tell_text(engine, QUENFOLD_EVENT_DIRECTIVE, word, argument);
}

namespace {

void set_origin(Engine& engine, MacroId id, int how) {
  // Called only for its resizing; the entry is looked up again so that it can be written.
  origin_of(engine, id);
  Origin& origin = engine.origins[id];
  // A place is recorded only for a file origin while an input is open; otherwise file and line are
  // cleared, so an earlier definition's place does not survive a redefinition.
  bool here = how == QUENFOLD_ORIGIN_FILE && !engine.inputs.empty();
  origin.how = how;
  origin.file = here ? engine.inputs.back().name : std::string();
  origin.line = here ? engine.inputs.back().line : 0;
}

}  // namespace

void observe_origin(Engine& engine, MacroId id) { set_origin(engine, id, QUENFOLD_ORIGIN_FILE); }

void observe_value(Engine& engine, int kind, MacroId id, int how) {
  set_origin(engine, id, how);
  tell_text(engine, kind, engine.macros.name(id), engine.macros.value(id));
}

void observe_remove(Engine& engine, std::string_view name) {
  tell_text(engine, QUENFOLD_EVENT_REMOVE, name, std::string_view());
}

void observe_branch(Engine& engine, std::string_view word, bool taken) {
  quenfold_event event = make_event(engine, taken ? QUENFOLD_EVENT_TAKEN : QUENFOLD_EVENT_SKIPPED);
  event.name = text_of(word);
  tell(engine, event);
}

void observe_loop(Engine& engine, std::string_view name, const std::vector<std::string_view>& values) {
  std::string storage;
  std::vector<std::string> texts(values.size());
  std::vector<quenfold_text> args;
  // texts is sized before the loop, so the strings that args points into do not move while it is
  // filled.
  for (size_t i = 0; i < values.size(); ++i) args.push_back(text_of(written(values[i], texts[i])));
  quenfold_event event = make_event(engine, QUENFOLD_EVENT_LOOP);
  event.name = text_of(written(name, storage));
  event.args = args.data();
  event.arg_count = args.size();
  tell(engine, event);
}

void observe_iteration(Engine& engine, std::string_view name, MacroId id) {
  tell_text(engine, QUENFOLD_EVENT_ITERATION, name, engine.macros.value(id));
}

void observe_output(Engine& engine, std::string_view text) {
  quenfold_event event = make_event(engine, QUENFOLD_EVENT_OUTPUT);
  event.text = text_of(text);
  tell(engine, event);
}

void write_observed_line(Engine& engine, std::string_view text, bool plain) {
  TextBuffer& out = engine.out.text();
  // from marks where this line begins in the writer's buffer, so decoding and the reported text
  // cover only this line and not the newline put after it.
  size_t from = out.size();
  engine.out.put(text);
  if (!plain) decode_from(out, from);
  observe_output(engine, out.view().substr(from));
  engine.out.put('\n');
  engine.out.end_line();
}

namespace {

// A reference's event, CALL or RESULT, with `text`.
void tell_call(Engine& engine, int kind, const ObservedCall& call, std::string_view text) {
  std::string text_storage;
  std::string name_storage;
  quenfold_event event = make_event(engine, kind);
  // The call's own depth replaces the engine depth that make_event captured.
  event.depth = call.depth;
  event.name = text_of(written(call.name, name_storage));
  event.text = text_of(written(text, text_storage));
  std::vector<std::string> texts;
  std::vector<quenfold_text> args;
  // Only a CALL event carries arguments; a RESULT event carries what the reference wrote, in text.
  if (kind == QUENFOLD_EVENT_CALL) {
    texts.resize(call.args.size());
    for (size_t i = 0; i < call.args.size(); ++i) args.push_back(text_of(written(call.args[i], texts[i])));
    event.args = args.data();
    event.arg_count = args.size();
  }
  // A special form has no entry, so its events keep how 0 and an empty origin.
  if (call.macro != kNoMacro) {
    const Origin& origin = origin_of(engine, call.macro);
    event.how = origin.how != 0 ? origin.how : QUENFOLD_ORIGIN_PREDEFINED;
    event.origin_file = origin.file.c_str();
    event.origin_line = origin.line;
  }
  tell(engine, event);
}

}  // namespace

void observe_call(Engine& engine, const ObservedCall& call) { tell_call(engine, QUENFOLD_EVENT_CALL, call, call.written); }

void observe_result(Engine& engine, const ObservedCall& call, std::string_view result) {
  tell_call(engine, QUENFOLD_EVENT_RESULT, call, result);
}

}  // namespace quenfold
