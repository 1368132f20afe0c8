#include "input/inputs.h"

#include <cstring>

#include "diag/diag.h"
#include "engine/observe.h"
#include "input/line_reader.h"

namespace quenfold {

void push_input(Engine& engine, std::string name, std::unique_ptr<Reader> owned) {
  room_for_one(engine, engine.inputs, engine.charged_inputs);
  if (owned) owned->set_meter(&engine.meter);
  engine.meter.charge(name.size());  // the name the record keeps; let go with it
  Input input;
  input.name = std::move(name);
  input.reader = owned ? owned.get() : engine.stdin_reader.get();
  input.owned = std::move(owned);
  input.if_at_open = engine.ifs.empty() ? 0 : engine.ifs.back().id;
  input.id = engine.next_id++;
  engine.inputs.push_back(std::move(input));
}

void close_input(Engine& engine) {
  if (engine.inputs.empty()) die(engine, "Closing unopened file");
  Input& top = engine.inputs.back();
  // Text lost to a failed read must not pass for the end of the input.
  if (top.reader->error() != 0) {
    die_as(engine, ErrorKind::kIo, nullptr, "Can't read %s (%s)", top.name.c_str(),
           error_text(top.reader->error()).c_str());
  }
  uint64_t if_top = engine.ifs.empty() ? 0 : engine.ifs.back().id;
  if (if_top != top.if_at_open) {
    die(engine, "Missing @ENDIF (%s)", engine.ifs.empty() ? "(null)" : engine.ifs.back().text);
  }
  // Positions held by loops in this input go with it. The standard-input
  // reader outlives the record, so it must be told.
  for (LoopFrame& frame : engine.loops) {
    if (frame.input_id == top.id) {
      top.reader->release(frame.offset);
      frame.input_id = 0;
    }
  }
  if (observed(engine)) observe_close(engine);
  // Standard input is never closed: it is shared by every push of it.
  engine.macros.set_value(kRowFile, top.name);
  engine.meter.release(top.name.size());
  engine.inputs.pop_back();
}

namespace {

// Where the byte `k` of the logical line stored in `stored` came from: the
// input is read again from its start up to `stop`, where the line ended,
// and the last line read there must be that one.
bool source_of(Reader& reader, uint64_t stop, std::string_view stored, size_t k, uint64_t* source) {
  if (!reader.seek(0)) return false;
  std::string text;
  LineTrace trace;
  while (reader.tell() < stop) {
    if (!read_line_traced(reader, text, nullptr, trace)) return false;
  }
  if (text != stored || k >= trace.source.size()) return false;
  *source = trace.source[k];
  return true;
}

}  // namespace

void locate_place(Engine& engine, const char* place, RunError& error) {
  if (place == nullptr || engine.inputs.empty()) return;
  const Input& input = engine.inputs.back();
  Reader& reader = *input.reader;
  uint64_t stop = reader.tell();
  // A line that needed no rewriting is read where it lies in the reader's
  // buffer; one that did, from the line buffer, and then the input is read
  // again to find where its byte came from.
  uint64_t source;
  if (reader.offset_of(place, &source)) {
    if (source >= stop) return;
  } else {
    std::string_view stored = engine.line.view();
    auto at = reinterpret_cast<uintptr_t>(place);
    auto begin = reinterpret_cast<uintptr_t>(stored.data());
    if (at < begin || at - begin >= stored.size()) return;
    if (!source_of(reader, stop, stored, static_cast<size_t>(at - begin), &source)) return;
  }
  // Back from where the line ended, whose newlines the input has counted,
  // through the bytes still buffered: its line, then where that line begins.
  uint64_t from = reader.buffered_from();
  if (source < from || stop < source) return;
  const unsigned char* bytes = reader.buffered();
  uint64_t line = input.line + 1;
  for (uint64_t i = source; i < stop; ++i) line -= bytes[i - from] == '\n' ? 1 : 0;
  error.line = line;
  uint64_t start = source;
  while (start > from && bytes[start - 1 - from] != '\n') --start;
  if (start == from && from != 0) return;  // its beginning is no longer at hand
  // A byte that begins a character of UTF-8 is one unit of UTF-16, or two
  // when the character lies beyond the first 65536; the bytes that continue
  // it are none.
  uint64_t units = 1;
  for (uint64_t i = start; i < source; ++i) {
    unsigned char c = bytes[i - from];
    if ((c & 0xC0) != 0x80) units += c >= 0xF0 ? 2 : 1;
  }
  error.column = source - start + 1;
  error.column_utf16 = units;
}

}  // namespace quenfold
