// A browser pane in the pane area: a press in it, on the page or in its header, selects the pane,
// and the page still gets the press.
#include <gtest/gtest.h>

#include "../PaneArea/PaneAreaTestSupport.h"
#include "Browser/BrowserController.h"
#include "BrowserTestSupport.h"

namespace kestrune {
namespace {

using testing::named;
using testing::pumpUntil;
using testing::sceneRect;

// Shows a real window holding a terminal pane and a browser pane, presses the mouse in the browser
// pane and checks that the selection moves to it. Presses are sent to the window at scene
// positions, so they take the same route as a user's. The page counts its own presses, which shows
// that selecting the pane does not swallow them.
class BrowserPaneSelectionTest : public testing::PaneAreaTest {
protected:
    void SetUp() override {
        testing::browserApp();
        PaneAreaTest::SetUp();
    }
};

TEST_F(BrowserPaneSelectionTest, APressOnThePageOrTheHeaderSelectsThePane) {
    testing::LoopbackHTTP http;
    WorkspaceState s = stateWith(1);
    std::string browser = s.addBrowserPane(http.url("/page"), std::nullopt, std::nullopt);
    auto w = window(s);
    auto view = show(*w, 1200, 600);
    std::string terminal = w->state().selectedTab()->panes.at(0).id;
    BrowserController* controller = w->browserController(QString::fromStdString(browser));
    ASSERT_TRUE(controller);
    auto eval = [&](const std::string& script) { return testing::await(controller->eval(script)).value_or(""); };
    ASSERT_TRUE(pumpUntil([&] { return eval("document.title") == "/page"; }, std::chrono::seconds(20)));
    // Installed only after the title shows that the page has loaded, since a later load would
    // discard the counter.
    eval("window.presses = 0; document.addEventListener('mousedown', () => ++window.presses); 'ok'");

    auto pressAt = [&](const QPoint& at) {
        // Selects the terminal first; otherwise the second press would find the browser pane
        // already selected and prove nothing.
        w->change([&](WorkspaceState& st) { st.selectedTab()->selectedPaneID = terminal; });
        QTest::mouseClick(view.get(), Qt::LeftButton, {}, at);
        return pumpUntil([&] { return w->state().selectedTab()->selectedPaneID == browser; }, std::chrono::seconds(3));
    };
    auto page = named(view->rootObject(), "BrowserWebView");
    ASSERT_EQ(page.size(), 1u);
    EXPECT_TRUE(pressAt(sceneRect(page[0]).center().toPoint())) << "page";
    // Polled because the press reaches the page asynchronously.
    ASSERT_TRUE(pumpUntil([&] { return eval("String(window.presses)") == "1"; })) << "the page saw the press";

    auto address = named(view->rootObject(), "BrowserAddress");
    ASSERT_EQ(address.size(), 1u);
    EXPECT_TRUE(pressAt(sceneRect(address[0]).center().toPoint())) << "address field";
    EXPECT_TRUE(address[0]->hasActiveFocus()) << "the field still takes the click";
    grab(*view, "browser-pane-selected.png");
}

}  // namespace
}  // namespace kestrune
