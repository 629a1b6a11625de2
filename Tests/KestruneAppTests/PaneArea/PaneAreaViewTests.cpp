#include <gtest/gtest.h>

#include "PaneAreaTestSupport.h"
#include "Panes/AgentPaneController.h"
#include "Panes/PaneHostStore.h"
#include "Panes/PaneTerminalView.h"

namespace kestrune {
namespace {

using testing::named;
using testing::sceneRect;

class PaneAreaViewTest : public testing::PaneAreaTest {};

TEST_F(PaneAreaViewTest, TwoTerminalsShowSideBySideWithADivider) {
    auto w = window(stateWith(2));
    auto view = show(*w, 1000, 600);
    auto slots = named(view->rootObject(), "PaneSlot");
    ASSERT_EQ(slots.size(), 2u);
    EXPECT_DOUBLE_EQ(slots[0]->width(), 497);
    EXPECT_DOUBLE_EQ(slots[1]->x(), 503);
    auto dividers = named(view->rootObject(), "PaneSplitDivider-horizontal");
    ASSERT_EQ(dividers.size(), 1u);
    EXPECT_DOUBLE_EQ(dividers[0]->width(), 6);
    grab(*view, "pane-area-two.png");
}

}  // namespace
}  // namespace kestrune
