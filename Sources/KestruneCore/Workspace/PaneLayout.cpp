#include "Workspace/PaneLayout.h"

namespace kestrune {

const WireNames<PaneLayout>& paneLayoutNames() {
    static const WireNames<PaneLayout> names{{{PaneLayout::horizontal, "horizontal"}, {PaneLayout::vertical, "vertical"}}};
    return names;
}

}  // namespace kestrune
