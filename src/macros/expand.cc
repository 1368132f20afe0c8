#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "base/byte_scan.h"
#include "base/reference.h"
#include "diag/diag.h"
#include "expr/expr.h"
#include "engine/observe.h"
#include "input/line_reader.h"
#include "macros/macros.h"
#include "macros/usual_reference.h"

namespace quenfold {

namespace {

// Position of the first byte C in `s`, or npos.
template <unsigned char C>
inline size_t find_byte(std::string_view s) {
  const char* end = s.data() + s.size();
  const char* at = find_any<C>(s.data(), end);
  return at == end ? std::string_view::npos : static_cast<size_t>(at - s.data());
}

// $(N) and $(N:default): the parameter at index N, else the default.
void expand_positional(Engine& engine, std::string_view ref, Params params, TextBuffer& out) {
  size_t colon = find_byte<':'>(ref);
  uint32_t index;
  if (ref.size() == 1 || colon == 1) {
    index = static_cast<uint32_t>(ref[0] - '0');
  } else {
    // strtoll with base 0, then the low 32 bits as an unsigned count.
    TextBuffer index_text(&engine.meter);
    index_text.append(ref.substr(0, colon));
    index = static_cast<uint32_t>(std::strtoll(index_text.c_str(), nullptr, 0));
  }
  if (index < params.count) {
    out.append(engine.params[params.begin + index]);
  } else if (colon != std::string_view::npos) {
    out.append(skip_space(ref.substr(colon + 1)));
  }
}

// Cuts the arguments `args` of a call at their commas (find_any_within's
// `within` is where the text that holds them begins) and hands each to
// `take` without the blanks around it.
template <class Take>
__attribute__((always_inline)) inline void cut_arguments(std::string_view args, const char* within, Take take) {
  const char* p = args.data();
  const char* end = p + args.size();
  for (;;) {
    const char* comma = find_any_within<','>(within, p, end);
    take(skip_space(std::string_view(p, static_cast<size_t>(comma - p))));
    if (comma == end) break;
    p = comma + 1;
  }
}

// The expander comes in two forms: kMetered counts work and limits text at
// every level and reference (a metered run), the other does neither. An
// observed run takes the metered form, where every reference goes through
// expand_at to be told.
template <bool kMetered>
void expand_value(Engine& engine, MacroId macro, std::string_view value, Params params, TextBuffer& out);

// The value of `macro` expanded with the arguments in `args` (the text after
// the reference's ':', split at commas) when `with_args`; without, the value
// has no parameters (the caller's are not passed on). `within` is where a
// text that holds the arguments begins, so that the blocks that end with
// them may be read.
template <bool kMetered>
__attribute__((always_inline)) inline void call_macro(Engine& engine, MacroId macro, std::string_view args,
                                                      bool with_args, TextBuffer& out, const char* within) {
  std::string_view value = engine.macros.value(macro);
  if (engine.macros.has_escape(macro)) engine.escapes = true;
  if (!engine.macros.has_reference(macro)) {
    out.append(value);  // nothing to expand: quotes change nothing either
    return;
  }
  if (!with_args) {
    expand_value<kMetered>(engine, macro, value, Params(), out);
    return;
  }
  size_t mark = engine.params.size();
  cut_arguments(args, within, [&engine](std::string_view arg) {
    if constexpr (kMetered) room_for_one(engine, engine.params, engine.charged_params);
    engine.params.push_back(arg);
  });
  // Cutting long arguments is work of its own, apart from what they write
  // (short ones cost no more than the reference's text, counted as read).
  if constexpr (kMetered) {
    if (args.size() > 256) engine.meter.count(args.size() + (engine.params.size() - mark));
  }
  expand_value<kMetered>(engine, macro, value, Params{mark, engine.params.size() - mark}, out);
  engine.params.resize(mark);
}

// name or name:arg,arg,...: the macro's value expanded with the arguments;
// a name alone has no parameters. `colon` is the position of the first ':'
// in `ref`, or npos.
template <bool kMetered>
__attribute__((always_inline)) inline void expand_call(Engine& engine, std::string_view ref, size_t colon,
                                                       TextBuffer& out) {
  std::string_view name = ref.substr(0, colon);
  MacroId macro = engine.macros.find(name);
  if (macro == kNoMacro) die(engine, "Macro %s not defined", plain_text(name).c_str());
  bool with_args = colon != std::string_view::npos;
  call_macro<kMetered>(engine, macro, with_args ? ref.substr(colon + 1) : std::string_view(), with_args, out,
                       ref.data());
}

// Resolves a reference whose text is `ref` as it stands (already expanded,
// or holding no '$'); `colon` is the position of its first ':', or npos.
// `plain` tells that the text is known to hold no '$'.
template <bool kMetered>
void resolve(Engine& engine, std::string_view ref, size_t colon, Params params, TextBuffer& out, bool plain) {
  if (ref.empty()) {
    expand_special(engine, ref, params, out);
    return;
  }
  char first = ref[0];
  if (is_digit(static_cast<unsigned char>(first))) {
    expand_positional(engine, ref, params, out);
  } else if (first == '=' && plain && ref.size() >= 2 && ref[1] == ':') {
    // Arithmetic on its body as written, the most frequent special form:
    // what expand_special does for it, without the call and its buffer.
    append_decimal(out, eval_expr(skip_space(ref.substr(2)), &engine.meter));
  } else if (first == '@' || first == '=' || first == '%' || first == '?') {
    expand_special(engine, ref, params, out, plain);
  } else {
    expand_call<kMetered>(engine, ref, colon, out);
  }
}

// Resolves a reference whose text holds a '$': the text is expanded first.
template <bool kMetered>
void resolve_nested(Engine& engine, std::string_view raw, Params params, TextBuffer& out) {
  TextBuffer expanded(&engine.meter);
  expand_text<kMetered>(engine, raw, params, expanded, 0, false);
  resolve<kMetered>(engine, expanded.view(), find_byte<':'>(expanded.view()), params, out, false);
}

// The stack pointer, or near it.
__attribute__((always_inline)) inline uintptr_t stack_pointer() {
#if defined(__x86_64__) && !defined(__EMSCRIPTEN__)
  uintptr_t sp;
  asm("mov %%rsp, %0" : "=r"(sp));
  return sp;
#elif defined(__aarch64__)
  uintptr_t sp;
  asm("mov %0, sp" : "=r"(sp));
  return sp;
#else
  return reinterpret_cast<uintptr_t>(__builtin_frame_address(0));
#endif
}

[[noreturn]] __attribute__((noinline, cold)) void nested_too_deeply(Engine& engine) {
  die_as(engine, ErrorKind::kLimit, nullptr, "Macro expansion nested too deeply");
}

// Nesting is bounded by depth and by the stack left.
__attribute__((always_inline)) inline void enter(Engine& engine) {
  if (__builtin_expect(engine.depth >= kMaxExpansionDepth || stack_pointer() < engine.stack_floor, 0)) {
    nested_too_deeply(engine);
  }
  ++engine.depth;
}

// One level of expansion writing to `out`. In a metered run each level
// counts the text it reads as work, and a level that writes to another
// buffer than the level around it begins an expansion of its own: its bytes
// are counted as they grow, and, unless it is a reference's text being made,
// limited to max_text. The levels of one expansion share its limit.
template <bool kMetered>
struct Level {
  Engine& engine;
  Level(Engine& e, const TextBuffer&, size_t, bool = true) : engine(e) { enter(engine); }
  ~Level() { --engine.depth; }
  Level(const Level&) = delete;
  Level& operator=(const Level&) = delete;
};

template <>
struct Level<true> {
  Engine& engine;
  bool switched = false;
  // Set when switched.
  const TextBuffer* saved_buffer = nullptr;
  size_t saved_mark = 0;
  size_t saved_limit_end = 0;
  size_t saved_end = 0;

  // A level writing to the buffer of the level around it reads text that
  // has been counted: a line, read from its input (a value that cannot be
  // parsed ahead is counted by its caller).
  Level(Engine& e, const TextBuffer& out, size_t scanned, bool limit_text = true) : engine(e) {
    enter(engine);
    if (&out != engine.text_buffer) begin(out, scanned, limit_text);
  }
  ~Level() {
    --engine.depth;
    if (switched) end();
  }
  Level(const Level&) = delete;
  Level& operator=(const Level&) = delete;

  __attribute__((noinline)) void begin(const TextBuffer& out, size_t scanned, bool limit_text) {
    engine.meter.count(1 + scanned);
    saved_buffer = engine.text_buffer;
    saved_mark = engine.text_mark;
    saved_limit_end = engine.text_limit_end;
    saved_end = engine.text_end;
    switched = true;
    engine.text_buffer = &out;
    engine.text_mark = out.size();
    size_t max_text = limit_text ? engine.io.max_text : 0;
    engine.text_limit_end = max_text != 0 && max_text < SIZE_MAX - out.size() ? out.size() + max_text : SIZE_MAX;
    plan_text(engine, out.size());
  }
  __attribute__((noinline)) void end() {
    // What the expansion wrote since its last look, counted without a look
    // (nothing may be thrown here): the next count looks.
    engine.meter.add(engine.text_buffer->size() - engine.text_mark);
    engine.text_buffer = saved_buffer;
    engine.text_mark = saved_mark;
    engine.text_limit_end = saved_limit_end;
    engine.text_end = saved_end;
  }
};

// The level of a macro's value, which writes to the buffer of the level
// that calls it. Text and parameters cannot nest, so the level is entered
// only when the value's first reference is met: most values of many calls
// hold none. In a metered run, entering counts the value as read; the text
// and parameters a value writes are counted as the bytes it writes.
template <bool kMetered>
struct ValueLevel {
  Engine& engine;
  size_t scanned;
  bool entered = false;
  ValueLevel(Engine& e, size_t value_size) : engine(e), scanned(value_size) {}
  ~ValueLevel() {
    if (entered) --engine.depth;
  }
  ValueLevel(const ValueLevel&) = delete;
  ValueLevel& operator=(const ValueLevel&) = delete;
  void enter_once() {
    if (!entered) {
      enter(engine);
      entered = true;
      if constexpr (kMetered) engine.meter.count(1 + scanned);
    }
  }
};

// A look at the limits of the expansion writing to `out`, once it has
// passed engine.text_end: past the text limit the run ends; otherwise the
// bytes written since the last look are counted as work.
__attribute__((noinline)) void look_at_text(Engine& engine, const TextBuffer& out) {
  if (out.size() > engine.text_limit_end) die_as(engine, ErrorKind::kLimit, kNoPlace, "Text limit of this run reached");
  engine.meter.count(out.size() - engine.text_mark);
  engine.text_mark = out.size();
  plan_text(engine, out.size());
}

// Whether a reference that holds no '$' is a name alone.
inline bool is_name_alone(const Reference& ref) {
  return ref.colon == nullptr && reference_kind(ref.text) == ReferenceKind::kCall;
}

// Reads a value into its pieces, by the rules expand_into reads text by.
// Pieces being read, their memory charged to a meter as they grow; what is
// charged is what the pieces hold once given out, and nothing when they
// are dropped.
struct ChargedPieces {
  RunMeter& meter;
  ValuePieces v;
  size_t charged = 0;
  explicit ChargedPieces(RunMeter& m) : meter(m) {
    meter.charge(sizeof(ValuePieces));
    charged = sizeof(ValuePieces);
  }
  ~ChargedPieces() { meter.release(charged); }
  void push_back(const ValuePiece& piece) {
    if (v.pieces.size() == v.pieces.capacity()) {
      size_t capacity = v.pieces.capacity() < 8 ? 8 : 2 * v.pieces.capacity();
      meter.charge((capacity - v.pieces.capacity()) * sizeof(ValuePiece));
      charged += (capacity - v.pieces.capacity()) * sizeof(ValuePiece);
      v.pieces.reserve(capacity);
    }
    v.pieces.push_back(piece);
  }
  // The pieces, charged as MacroTable::piece_bytes counts them.
  ValuePieces give() {
    charged = 0;
    return std::move(v);
  }
};

ValuePieces parse_value(std::string_view text, RunMeter& meter) {
  ChargedPieces v(meter);
  if (text.size() >= ValuePiece::kNoColon) return ValuePieces();
  const char* begin = text.data();
  const char* end = begin + text.size();
  const char* p = begin;
  const char* run = begin;  // where the current run of text began
  auto offset = [begin](const char* at) { return static_cast<uint32_t>(at - begin); };
  while (p != end) {
    const char* q = next_reference(p, end);
    if (q == end) break;
    if (q != run) v.push_back({offset(run), offset(q) - offset(run), 0, ValuePiece::kText, 0});
    p = q + 1;
    Reference ref = read_reference(p, end);
    if (!ref.closed) return ValuePieces();  // read as it goes, to meet the error in turn; nothing is held
    ValuePiece piece{offset(ref.text.data()), static_cast<uint32_t>(ref.text.size()), ValuePiece::kNoColon,
                     ValuePiece::kReference, 0};
    if (ref.nested) {
      piece.kind = ValuePiece::kNested;
    } else if (ref.text.size() == 1 && is_digit(static_cast<unsigned char>(ref.text[0]))) {
      piece.kind = ValuePiece::kParameter;
      piece.index = static_cast<uint8_t>(ref.text[0] - '0');
    } else if (is_name_alone(ref)) {
      piece.kind = ValuePiece::kName;
    } else if (ref.colon != nullptr) {
      piece.colon = static_cast<uint32_t>(ref.colon - ref.text.data());
    }
    v.push_back(piece);
    run = p;
  }
  if (run != end) v.push_back({offset(run), offset(end) - offset(run), 0, ValuePiece::kText, 0});
  for (const ValuePiece& piece : v.v.pieces) {
    if (piece.kind == ValuePiece::kText) v.v.text_bytes += piece.length;
    if (piece.kind == ValuePiece::kParameter) ++v.v.parameter_pieces;
  }
  v.v.parsed = true;
  return v.give();
}

// The pieces of a value expanded for the first time since it changed, kept
// with it (null when they cannot be). Their memory, charged as they were
// read, is the table's once kept; a value that cannot be parsed ahead keeps
// an empty record that says so.
__attribute__((noinline)) const ValuePieces* find_pieces(Engine& engine, MacroId macro, std::string_view value) {
  ValuePieces parsed = parse_value(value, engine.meter);
  size_t bytes = MacroTable::piece_bytes(parsed);
  if (!parsed.parsed) engine.meter.charge(bytes);
  const ValuePieces* v = engine.macros.keep_pieces(macro, std::move(parsed));
  if (v == nullptr) engine.meter.release(bytes);
  return v;
}

template <bool kMetered>
inline void check_text_limit(Engine& engine, const TextBuffer& out) {
  if constexpr (kMetered) {
    if (out.size() > engine.text_end) look_at_text(engine, out);
  }
}

// A macro's value, expanded with `params`: through the pieces kept with it,
// which are found the first time.
template <bool kMetered>
void expand_value(Engine& engine, MacroId macro, std::string_view value, Params params, TextBuffer& out) {
  const ValuePieces* v = nullptr;
  if (!kMetered || !observed(engine)) {
    v = engine.macros.pieces(macro);
    if (v == nullptr) v = find_pieces(engine, macro, value);
  }
  if (v == nullptr || !v->parsed) {
    if constexpr (kMetered) engine.meter.count(1 + value.size());
    expand_text<kMetered>(engine, value, params, out, 0, true);
    return;
  }
  ValueLevel<kMetered> level(engine, value.size());
  const ValuePiece* piece = v->pieces.data();
  const ValuePiece* last = piece + v->pieces.size();
  const std::string_view* args = engine.params.data() + params.begin;
  // Room enough for every stretch of text and parameters, when it is small:
  // the text pieces and every parameter piece taken as all the arguments.
  size_t bound = SIZE_MAX;
  if (v->parameter_pieces <= 16) {
    size_t arg_bytes = 0;
    for (size_t i = 0; i < params.count; ++i) arg_bytes += args[i].size();
    if (arg_bytes <= 4096) bound = v->text_bytes + v->parameter_pieces * arg_bytes;
  }
  while (piece != last) {
    // A stretch of text and parameters is written after one look for room;
    // the text limit is looked at once after it, which ends the run at the
    // same expansion since the text only grows.
    if (piece->kind <= ValuePiece::kParameter) {
      args = engine.params.data() + params.begin;  // a call in between may have moved them
      size_t room = bound;
      if (room == SIZE_MAX) {
        room = 0;
        for (const ValuePiece* p = piece; p != last && p->kind <= ValuePiece::kParameter; ++p) {
          room += p->kind == ValuePiece::kText ? p->length : p->index < params.count ? args[p->index].size() : 0;
        }
      }
      char* start = out.room(room);
      char* at = start;
      for (; piece != last && piece->kind <= ValuePiece::kParameter; ++piece) {
        if (piece->kind == ValuePiece::kText) {
          copy_bytes(at, value.data() + piece->begin, piece->length);
          at += piece->length;
        } else if (piece->index < params.count) {
          std::string_view arg = args[piece->index];
          copy_bytes(at, arg.data(), arg.size());
          at += arg.size();
        }
      }
      out.commit(static_cast<size_t>(at - start));
      check_text_limit<kMetered>(engine, out);
      continue;
    }
    level.enter_once();
    std::string_view text(value.data() + piece->begin, piece->length);
    switch (piece->kind) {
      case ValuePiece::kText:
      case ValuePiece::kParameter:
        break;  // written in stretches above
      case ValuePiece::kName:
        expand_call<kMetered>(engine, text, std::string_view::npos, out);
        break;
      case ValuePiece::kReference:
        resolve<kMetered>(engine, text, piece->colon == ValuePiece::kNoColon ? std::string_view::npos : piece->colon, params,
                out, true);
        break;
      case ValuePiece::kNested:
        resolve_nested<kMetered>(engine, text, params, out);
        break;
    }
    check_text_limit<kMetered>(engine, out);
    ++piece;
  }
}

// call_macro with arguments, kept out of the expander's loop.
template <bool kMetered>
__attribute__((noinline)) void call_with_args(Engine& engine, MacroId macro, std::string_view args,
                                              const char* within, TextBuffer& out) {
  call_macro<kMetered>(engine, macro, args, true, out, within);
}

// Copies the quoted text that begins at `q`, quotes included, up to the
// matching quote, and returns where the text after it begins.
inline const char* copy_quoted(const char* q, const char* end, TextBuffer& out) {
  const char* close = static_cast<const char*>(std::memchr(q + 1, *q, static_cast<size_t>(end - q - 1)));
  const char* stop = close ? close + 1 : end;
  out.append(q, static_cast<size_t>(stop - q));
  return stop;
}

// Expands `ref`, written as `written`, in an observed run, telling the
// observer of the call and of its result.
template <bool kMetered>
__attribute__((noinline)) void expand_observed(Engine& engine, std::string_view written, const Reference& ref,
                                               Params params, TextBuffer& out) {
  TextBuffer expanded(&engine.meter);
  std::string_view text = ref.text;
  if (ref.nested) {
    expand_text<kMetered>(engine, ref.text, params, expanded, 0, false);
    text = expanded.view();
  }
  size_t colon = find_byte<':'>(text);
  char first = text.empty() ? '0' : text[0];
  if (is_digit(static_cast<unsigned char>(first))) {  // a parameter, or nothing: no call
    resolve<kMetered>(engine, text, colon, params, out, !ref.nested);
    return;
  }
  ObservedCall call;
  call.written = written;
  call.depth = engine.depth - 1;
  if (first == '@' || first == '=' || first == '%' || first == '?') {
    call.name = text.substr(0, 1);
  } else {
    call.name = text.substr(0, colon);
    call.macro = engine.macros.find(call.name);
    if (call.macro == kNoMacro) {  // which ends the run
      resolve<kMetered>(engine, text, colon, params, out, !ref.nested);
      return;
    }
    if (colon != std::string_view::npos) {
      cut_arguments(text.substr(colon + 1), text.data(), [&call](std::string_view arg) { call.args.push_back(arg); });
    }
  }
  observe_call(engine, call);
  size_t mark = out.size();
  resolve<kMetered>(engine, text, colon, params, out, !ref.nested);
  observe_result(engine, call, out.view().substr(mark));
}

// Expands the reference that begins at `q` (a '$') and returns where the
// text after it begins. Kept out of the loop that steps over plain text and
// usual references, which stays small.
template <bool kMetered>
__attribute__((noinline)) const char* expand_at(Engine& engine, const char* q, const char* end, Params params,
                                                TextBuffer& out) {
  const char* p = q + 1;
  Reference ref = read_reference(p, end);
  if (!ref.closed) {
    die_as(engine, ErrorKind::kScript, q, "Missing close paren for macro '%s'", plain_text(ref.text).c_str());
  }
  if constexpr (kMetered) {
    if (observed(engine)) {
      expand_observed<kMetered>(engine, std::string_view(q, static_cast<size_t>(p - q)), ref, params, out);
      return p;
    }
  }
  if (ref.nested) {
    resolve_nested<kMetered>(engine, ref.text, params, out);
  } else if (is_name_alone(ref)) {
    expand_call<kMetered>(engine, ref.text, std::string_view::npos, out);
  } else {
    resolve<kMetered>(engine, ref.text, ref.colon ? static_cast<size_t>(ref.colon - ref.text.data()) : std::string_view::npos,
            params, out, true);
  }
  return p;  // the caller looks at the limits
}

// A failure while the reference at the first '$' or quote at or after `p` in
// `text` was being expanded is placed at its '$', unless its own place is in
// the reference: what failed inside a macro's value is shown where the value
// was asked for. A failure in the arithmetic of "$(=:...)" as written is
// placed at the byte of the expression where it was found.
__attribute__((noinline, cold)) void place_failure(Fatal& fatal, std::string_view text, const char* p) {
  const char* end = text.data() + text.size();
  const char* q = find_any<'$', '\'', '"'>(p, end);
  size_t offset = fatal.offset();
  fatal.set_offset(Fatal::kNoOffset);
  if (q != end && *q == '$') {
    const char* after = q + 1;
    Reference ref = read_reference(after, end);
    if (offset != Fatal::kNoOffset && !ref.nested && ref.text.size() >= 2 && ref.text[0] == '=' && ref.text[1] == ':') {
      std::string_view body = skip_space(ref.text.substr(2));
      fatal.set_place(body.data() + (offset < body.size() ? offset : body.size()));
    } else if (!fatal.place_within(q, after)) {
      fatal.set_place(q);
    }
  }
}

}  // namespace

template <bool kMetered>
void expand_text(Engine& engine, std::string_view text, Params params, TextBuffer& out, char quote, bool limit_text) {
  Level<kMetered> level(engine, out, text.size(), limit_text);
  const char* p = text.data();
  const char* end = p + text.size();
  if (quote != 0 && p != end) {
    // Begun inside a quote: copied as it is up to the closing one.
    const char* close = static_cast<const char*>(std::memchr(p, quote, text.size()));
    p = close ? close + 1 : end;
    out.append(text.data(), static_cast<size_t>(p - text.data()));
  }
  MacroTable& macros = engine.macros;
  // Where the next look at the limits is due (metered runs), kept at hand:
  // it changes only in the calls the loop makes.
  size_t text_end = kMetered ? engine.text_end : SIZE_MAX;
  auto look_if_due = [&] {
    if constexpr (kMetered) {
      if (out.size() > text_end) look_at_text(engine, out);
      text_end = engine.text_end;
    }
  };
  // An observed run reads every reference in expand_at, which tells it.
  [[maybe_unused]] const bool usual = !kMetered || !observed(engine);
  // While a reference is expanded `p` stays where the text before it begins.
  try {
    while (p != end) {
      const char* q = find_any_within<'$', '\'', '"'>(text.data(), p, end);
      if (q == end) {
        out.append(p, static_cast<size_t>(q - p));
        break;
      }
      // The usual reference, $(name) with a short name whose value holds no
      // '$': the text before it and the value go out in one step.
      UsualReference ref;
      if (*q == '$' && (!kMetered || usual) && read_usual_reference(text.data(), q, end, &ref)) {
        std::string_view value;
        bool escape;
        bool padded;
        if (ref.colon == nullptr && macros.plain_value(ref.word, ref.length, &value, &escape, &padded)) {
          if (escape) engine.escapes = true;
          // Short pieces go as whole blocks of 16 bytes where the bytes after
          // them may be read; the room left after them is written and ignored.
          constexpr size_t kBlock = MacroTable::kInlineValueLength;
          size_t run = static_cast<size_t>(q - p);
          char* at = out.room(run + value.size() + kBlock);
          if (run <= kBlock && end - p >= static_cast<ptrdiff_t>(kBlock)) {
            std::memcpy(at, p, kBlock);
          } else {
            copy_bytes(at, p, run);
          }
          if (padded) {
            std::memcpy(at + run, value.data(), kBlock);
          } else {
            copy_bytes(at + run, value.data(), value.size());
          }
          out.commit(run + value.size());
          if constexpr (kMetered) {
            if (out.size() > text_end) {
              look_at_text(engine, out);
              text_end = engine.text_end;
            }
          }
          p = ref.after;
          continue;
        }
        // A call with plain arguments: "$(name:args)".
        MacroId macro;
        if (ref.colon != nullptr && (macro = macros.find_short(ref.word, ref.length)) != kNoMacro) {
          out.append(p, static_cast<size_t>(q - p));
          std::string_view args(ref.colon + 1, static_cast<size_t>(ref.after - 1 - (ref.colon + 1)));
          call_with_args<kMetered>(engine, macro, args, text.data(), out);
          look_if_due();
          p = ref.after;
          continue;
        }
      }
      if (q != p) out.append(p, static_cast<size_t>(q - p));
      if (*q == '$') {
        p = expand_at<kMetered>(engine, q, end, params, out);
        look_if_due();
      } else {
        p = copy_quoted(q, end, out);
      }
    }
  } catch (Fatal& fatal) {
    place_failure(fatal, text, p);
    throw;
  }
  check_text_limit<kMetered>(engine, out);  // the text after the last reference
}

template void expand_text<false>(Engine&, std::string_view, Params, TextBuffer&, char, bool);
template void expand_text<true>(Engine&, std::string_view, Params, TextBuffer&, char, bool);

TextBuffer expand_macros(Engine& engine, std::string_view text, Params params) {
  TextBuffer out(&engine.meter);
  expand_into(engine, text, params, out);
  return out;
}

std::string_view expand_view(Engine& engine, std::string_view text, TextBuffer& buffer) {
  if (find_byte<'$'>(text) == std::string_view::npos) return text;
  expand_into(engine, text, Params(), buffer);
  return buffer.view();
}

}  // namespace quenfold
