#include "base/byte_scan.h"
#include "diag/diag.h"
#include "driver/dispatch.h"
#include "engine/engine.h"
#include "engine/observe.h"
#include "input/inputs.h"
#include "input/line_reader.h"
#include "macros/macros.h"

namespace quenfold {

namespace {

[[noreturn]] void write_failed(const Engine& engine) {
  if (engine.out.limited()) die_as(engine, ErrorKind::kLimit, nullptr, "Output limit of this run reached");
  die_as(engine, ErrorKind::kIo, nullptr, "Can't write to file");
}

// A failure in the directive `line` that has no place of its own in the
// line is placed at the directive's word.
__attribute__((noinline, cold)) void place_directive(Fatal& fatal, std::string_view line) {
  if (!fatal.place_within(line.data(), line.data() + line.size() + 1)) {
    fatal.set_place(line.data() + (line[0] == '!' ? 1 : 0));
  }
}

// The loop, in three forms: a metered run counts each line it reads, and an
// observed one, metered too, tells the lines read and written.
template <bool kMetered, bool kObserved>
void read_all(Engine& engine) {
  static_assert(kMetered || !kObserved, "an observed run takes the metered path");
  while (!engine.inputs.empty()) {
    int skipping = engine.ifs.empty() ? 0 : engine.ifs.back().skipping;
    Input& input = engine.inputs.back();
    bool plain;
    std::string_view line;
    if (!read_line(*input.reader, engine.line, &line, &input.line, &plain)) {
      close_input(engine);
      continue;
    }
    if constexpr (kMetered) engine.meter.line();
    if (line.empty()) continue;
    engine.macros.set_line(input.line);
    if constexpr (kObserved) observe_line(engine, line);

    // "!@..." is a directive too; "!text" and "!!text" are ordinary text
    // without their first one or two '!'.
    size_t start = line[0] == '!' ? 1 : 0;
    if (start < line.size() && line[start] == '@') {
      try {
        if constexpr (kObserved) {
          dispatch_observed(engine, line, start, skipping);
        } else {
          dispatch_directive(engine, line, start, skipping);
        }
      } catch (Fatal& fatal) {
        place_directive(fatal, line);
        throw;
      }
      if (engine.out.error()) write_failed(engine);  // @PRINT and @SHOW write too
      continue;
    }
    if (skipping != 0) continue;
    if (start < line.size() && line[start] == '!') ++start;
    std::string_view text = line.substr(start);
    if (find_any<'$'>(text.data(), text.data() + text.size()) == text.data() + text.size()) {
      // Nothing to expand; a plain line has nothing to decode either.
      if constexpr (kObserved) {
        write_observed_line(engine, text, plain);
      } else if (plain) {
        engine.out.put_line(text);
      } else {
        write_line(engine.out, text);
      }
    } else {
      // The line is expanded into the output buffer and decoded there.
      // Whatever it holds comes from the line and from macro values; when
      // none of them holds a backslash or a marker there is nothing to decode.
      TextBuffer& out = engine.out.text();
      size_t from = out.size();
      engine.escapes = !plain;
      if constexpr (kMetered) begin_line_text(engine, out);
      expand_text<kMetered>(engine, text, Params(), out, 0, true);
      if (engine.escapes) decode_from(out, from);
      if constexpr (kObserved) observe_output(engine, out.view().substr(from));
      out.push_back('\n');
      engine.out.end_line();
    }
    if (engine.out.error()) write_failed(engine);
  }
}

// The observed form, kept out of main_loop: it would change the code of the
// others there.
__attribute__((noinline)) void read_all_observed(Engine& engine) { read_all<true, true>(engine); }

}  // namespace

void main_loop(Engine& engine) {
  if (observed(engine)) {
    read_all_observed(engine);
  } else if (engine.metered) {
    read_all<true, false>(engine);
  } else {
    read_all<false, false>(engine);
  }
  if (!engine.loops.empty()) die(engine, "Missing @END");
  if (!engine.ifs.empty()) die(engine, "Missing @ENDIF (%s)", engine.ifs.back().text);
  // Every line has been read and its work counted: what it wrote goes out.
  engine.meter.stop_counting();
  if (!engine.out.flush()) write_failed(engine);
}

}  // namespace quenfold
