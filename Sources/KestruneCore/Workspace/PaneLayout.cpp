/*
 * Holds the table of split names that both writing and reading use, so the two directions agree.
 */
#include "Workspace/PaneLayout.h"

#include <nlohmann/json.hpp>

namespace kestrune {

const WireNames<PaneLayout>& paneLayoutNames() {
    static const WireNames<PaneLayout> names{{{PaneLayout::horizontal, "horizontal"}, {PaneLayout::vertical, "vertical"}}};
    return names;
}

Json toJSON(PaneLayout layout) { return std::string(paneLayoutNames().name(layout)); }

}  // namespace kestrune
