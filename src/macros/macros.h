// Macro operations on the engine: definition and lookup with their messages,
// expansion of references, the special forms, and the directives that
// create, change, remove and list macros.
#pragma once

#include <string>
#include <string_view>

#include "base/text_buffer.h"
#include "engine/engine.h"

namespace quenfold {

// Fills the computed predefined values: process id, date, time and user.
void init_macros(Engine& engine);

MacroId find_macro(Engine& engine, std::string_view name);
// Appends an entry; with `check`, a name already in the list ends the run.
// An observed run is told, the value given as `origin` (a quenfold_origin) says.
void define_macro(Engine& engine, std::string_view name, std::string_view value, bool check,
                  int origin = QUENFOLD_ORIGIN_FILE);
// A variable's value as a macro holds it: the bytes that mean something to
// expansion (references, separators, quotes, escapes, NUL) as marker pairs,
// which only writing turns back into themselves, so that the value goes out
// byte for byte and is never read as script.
std::string data_value(std::string_view value);
// Removes the first entry of `name`; a predefined one ends the run. Returns
// 1 when entries of the name remain, 0 when none do, negative when there was none.
long undefine_macro(Engine& engine, std::string_view name);

// Returns `text` with every macro reference replaced.
TextBuffer expand_macros(Engine& engine, std::string_view text, Params params = Params());
// The expansion of `text` (with no parameters): `text` itself when it holds no
// '$', which is then its own expansion, else the expansion made in `buffer`.
std::string_view expand_view(Engine& engine, std::string_view text, TextBuffer& buffer);
// Appends the expansion of `text` to `out`; `quote` is the quote character
// that is open where the text begins, if any.
// `limit_text` false when what is made is the text of a reference, which
// max_text does not bound (what the reference expands to is bounded).
// expand_text<true> is the form for metered runs, which counts and limits.
template <bool kMetered>
void expand_text(Engine& engine, std::string_view text, Params params, TextBuffer& out, char quote, bool limit_text);
inline void expand_into(Engine& engine, std::string_view text, Params params, TextBuffer& out, char quote = 0,
                        bool limit_text = true) {
  if (engine.metered) {
    expand_text<true>(engine, text, params, out, quote, limit_text);
  } else {
    expand_text<false>(engine, text, params, out, quote, limit_text);
  }
}

// Appends `value` in decimal.
void append_decimal(TextBuffer& out, long long value);

// Appends the text of a special form ($(%:...), $(=:...), $(?:...), $(@:...))
// whose expanded reference text is `ref`.
// `plain` tells that `ref` is known to hold no '$'.
void expand_special(Engine& engine, std::string_view ref, Params params, TextBuffer& out, bool plain = false);

// @DEFINE, @DEFAULT, @REDEFINE, @GETENV, @READLINE, @EXTEND and @UNDEF (by
// their codes in driver/dispatch.h) on the argument as written; @SHOW;
// @CLEAR on the expanded argument.
void define_directive(Engine& engine, int code, std::string_view raw);
void show_directive(Engine& engine);
void clear_directive(Engine& engine, std::string_view expanded);

}  // namespace quenfold
