#pragma once
// Whether text typed into the launch palette names one of its rows, and how well.
#include <string>
#include <string_view>
#include <vector>

namespace kestrune {

enum class PaletteMatch { none = 0, word = 1, prefix = 2, exact = 3 };

// The best of the row's names against the typed text, compared without case and with runs of
// white space as one blank: the whole name, the start of the name, or the start of one of its
// words. A trailing ellipsis is not part of a name. Blank text names nothing.
PaletteMatch paletteMatch(std::string_view typed, const std::vector<std::string>& names);

}  // namespace kestrune
