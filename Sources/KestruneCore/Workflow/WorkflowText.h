#pragma once
// Text comparisons of workflow records: ids and names are equal when canonically equivalent and
// ordered by code point. The ASCII ids the editors make never reach ICU.
#include <string>
#include <string_view>

namespace kestrune::workflowtext {

bool same(std::string_view a, std::string_view b);
// Strict weak order consistent with `same`.
bool less(std::string_view a, std::string_view b);
// White space and line breaks removed at both ends.
std::string trimmed(std::string_view text);

}  // namespace kestrune::workflowtext
