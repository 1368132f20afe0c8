// What the manual says of each directive word, predefined macro and special
// form, in short, for hover and completion.
#pragma once

#include <string_view>
#include <vector>

namespace quenfold::lsp {

struct Entry {
  std::string_view name;     // "@DEFINE", "__LINE__", "=:"
  std::string_view synopsis; // "@DEFINE name [value]"
  std::string_view summary;
};

const std::vector<Entry>& directive_entries();
const std::vector<Entry>& predefined_entries();
const std::vector<Entry>& special_form_entries();

// The entry of a directive code, or null.
const Entry* directive_entry(int code);

}  // namespace quenfold::lsp
