// The pane view in a window: the address field following navigation, refused and failed
// addresses, the history buttons and the close action; the window is grabbed so the header can be looked at.
#include <gtest/gtest.h>

#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTest>

#include "Browser/BrowserController.h"
#include "DesignSystem/ThemeModel.h"
#include "MainWindow/WindowModel.h"
#include "Support/UserDefaults.h"
#include "Workspace/WorkspaceStateStorage.h"
#include "BrowserTestSupport.h"
#include "TestSupport.h"

namespace kestrune {
namespace {

class BrowserPaneViewTest : public ::testing::Test {
protected:
    void SetUp() override {
        testing::browserApp();
        engine = std::make_unique<QQmlEngine>();
        controller = std::make_shared<BrowserController>();
        window = std::make_unique<QQuickWindow>();
        window->resize(640, 420);
        window->show();
        window->requestActivate();
        EXPECT_TRUE(QTest::qWaitForWindowActive(window.get()));
    }
    QQuickItem* show(const QString& initialURL) {
        QQmlComponent component(engine.get());
        component.setData("import QtQuick\nimport Kestrune\nBrowserPaneView { anchors.fill: parent }", QUrl());
        QObject* object = component.createWithInitialProperties(
            {{"paneID", "p1"}, {"controller", QVariant::fromValue(controller.get())}, {"initialURL", initialURL}});
        EXPECT_TRUE(object) << component.errorString().toStdString();
        auto* item = qobject_cast<QQuickItem*>(object);
        if (item) item->setParentItem(window->contentItem());
        views.emplace_back(item);
        return item;
    }
    QQuickItem* child(QQuickItem* view, const char* name) { return view->findChild<QQuickItem*>(name); }
    // QTest types strings into widgets only; a window gets its keys one by one.
    void typeText(const std::string& text) {
        for (char c : text) QTest::keyClick(window.get(), c);
    }
    std::string eval(const std::string& script) { return testing::await(controller->eval(script)).value_or(""); }

    std::unique_ptr<QQmlEngine> engine;
    std::shared_ptr<BrowserController> controller;
    std::unique_ptr<QQuickWindow> window;
    std::vector<std::unique_ptr<QQuickItem>> views;
};

// A navigation the page started (a click, Back) that is still loading when automation navigates:
// its start and its cancellation may arrive after automation's load began, and must not keep the
// automation call waiting.
TEST_F(BrowserPaneViewTest, ANavigationOverAnotherStillLoadingFinishes) {
    testing::LoopbackHTTP http;
    QQuickItem* view = show(QString::fromStdString(http.url("/first")));
    ASSERT_TRUE(view);
    ASSERT_TRUE(testing::pumpUntil([&] { return eval("document.title") == "/first"; }));
    for (int round = 0; round < 6; ++round) {
        controller->webView()->setProperty("url", QString::fromStdString(http.url("/slow-" + std::to_string(round))));
        QTest::qWait(round * 2);
        const std::string next = "/next-" + std::to_string(round);
        EXPECT_EQ(testing::await(controller->navigate(http.url(next)), std::chrono::seconds(10)), true) << round;
        ASSERT_TRUE(testing::pumpUntil([&] { return eval("document.title") == next; })) << round;
    }
}

TEST_F(BrowserPaneViewTest, TheAddressFieldFollowsEveryNavigation) {
    testing::LoopbackHTTP http;
    QQuickItem* view = show(QString::fromStdString(http.url("/first")));
    ASSERT_TRUE(view);
    QQuickItem* address = child(view, "BrowserAddress");
    ASSERT_TRUE(address);
    auto field = [&] { return address->property("text").toString().toStdString(); };
    EXPECT_EQ(field(), http.url("/first"));
    ASSERT_TRUE(testing::pumpUntil([&] { return eval("document.title") == "/first"; }));
    EXPECT_EQ(controller->webView()->window(), window.get());  // the controller's own web view is shown

    // Automation, then a link the page follows.
    EXPECT_EQ(testing::await(controller->navigate(http.url("/second"))), true);
    EXPECT_EQ(field(), http.url("/second"));
    eval("var a=document.createElement('a');a.href='/third';a.textContent='next';document.body.appendChild(a);a.click();");
    ASSERT_TRUE(testing::pumpUntil([&] { return field() == http.url("/third"); })) << field();

    // Back, clicked with the mouse.
    QQuickItem* back = child(view, "BrowserBack");
    QPointF at = back->mapToScene(QPointF(back->width() / 2, back->height() / 2));
    QTest::mouseClick(window.get(), Qt::LeftButton, {}, at.toPoint());
    // (The engine may have folded the script's navigation into the entry before it.)
    ASSERT_TRUE(testing::pumpUntil([&] { return field() != http.url("/third"); })) << field();
    EXPECT_EQ(field(), controller->currentURLString());
    EXPECT_NE(eval("document.title"), "/third");

    // While the user types, navigation leaves the typing alone; Escape gives the page's address back.
    QPointF in = address->mapToScene(QPointF(address->width() / 2, address->height() / 2));
    QTest::mouseClick(window.get(), Qt::LeftButton, {}, in.toPoint());
    ASSERT_TRUE(address->hasActiveFocus());
    QTest::keyClick(window.get(), Qt::Key_End);
    typeText("zz");
    std::string typed = controller->currentURLString() + "zz";
    EXPECT_EQ(testing::await(controller->navigate(http.url("/fourth"))), true);
    EXPECT_EQ(field(), typed);
    QTest::keyClick(window.get(), Qt::Key_Escape);
    EXPECT_EQ(field(), http.url("/fourth"));

    // A load that fails: the field names it and the pane says why.
    QTcpServer closed;
    closed.listen(QHostAddress::LocalHost, 0);
    std::string dead = "http://127.0.0.1:" + std::to_string(closed.serverPort()) + "/gone";
    closed.close();
    QQuickItem* notice = child(view, "BrowserNotice");
    ASSERT_TRUE(notice);
    EXPECT_FALSE(notice->isVisible());
    EXPECT_EQ(testing::await(controller->navigate(dead)), true);
    EXPECT_EQ(field(), dead);
    ASSERT_TRUE(testing::pumpUntil([&] { return notice->isVisible(); }));
    EXPECT_TRUE(controller->notice().startsWith(QString::fromStdString("Could not load " + dead))) << controller->notice().toStdString();

    QImage shot = window->grabWindow();
    shot.save(QString::fromStdString((testing::makeTempDir("view") / "browser-pane.png").string()));
    EXPECT_FALSE(shot.isNull());

    // A new view of the same pane shows the page the web view still holds; it does not reload
    // the pane's first address.
    EXPECT_EQ(testing::await(controller->navigate(http.url("/fifth"))), true);
    EXPECT_FALSE(notice->isVisible());
    views.clear();
    QQuickItem* again = show(QString::fromStdString(http.url("/first")));
    EXPECT_EQ(child(again, "BrowserAddress")->property("text").toString().toStdString(), http.url("/fifth"));
    QTest::qWait(300);
    EXPECT_EQ(eval("document.title"), "/fifth");
    EXPECT_EQ(controller->webView()->window(), window.get());
}

// Automation clicks a link, then the user presses Back: the page the link was on comes back,
// not the one before it. A link whose page handler keeps it from navigating stays put, and a
// link to a file from a web page opens nothing.
TEST_F(BrowserPaneViewTest, BackAfterAnAutomatedClickGoesToThePageTheLinkWasOn) {
    testing::LoopbackHTTP http;
    QQuickItem* view = show(QString::fromStdString(http.url("/first")));
    ASSERT_TRUE(view);
    QQuickItem* address = child(view, "BrowserAddress");
    auto field = [&] { return address->property("text").toString().toStdString(); };
    ASSERT_TRUE(testing::pumpUntil([&] { return eval("document.title") == "/first"; }));
    EXPECT_EQ(testing::await(controller->navigate(http.url("/second"))), true);
    ASSERT_TRUE(testing::pumpUntil([&] { return eval("document.title") == "/second"; }));
    eval("for (const [href, text] of [['/third', 'next'], ['/kept', 'kept'], ['file:///etc/hostname', 'file']]) {"
         " var a = document.createElement('a'); a.href = href; a.textContent = text; document.body.appendChild(a); }"
         "document.querySelectorAll('a')[1].addEventListener('click', ev => ev.preventDefault());");
    EXPECT_EQ(eval(BrowserController::snapshotScript()),
              "[0] <a a> \"next\"\n[1] <a a> \"kept\"\n[2] <a a> \"file\"");

    EXPECT_EQ(testing::await(controller->click("1")), "ok");
    EXPECT_EQ(testing::await(controller->click("2")), "ok");
    EXPECT_EQ(testing::await(controller->click("0")), "ok");
    ASSERT_TRUE(testing::pumpUntil([&] { return eval("document.title") == "/third"; }));
    EXPECT_EQ(field(), http.url("/third"));

    QQuickItem* back = child(view, "BrowserBack");
    QTest::mouseClick(window.get(), Qt::LeftButton, {}, back->mapToScene(QPointF(back->width() / 2, back->height() / 2)).toPoint());
    ASSERT_TRUE(testing::pumpUntil([&] { return field() != http.url("/third"); })) << field();
    EXPECT_EQ(field(), http.url("/second"));
    ASSERT_TRUE(testing::pumpUntil([&] { return eval("document.title") == "/second"; })) << eval("document.title");
}

TEST_F(BrowserPaneViewTest, AnAddressWithoutSchemeOrHostIsRefusedInWords) {
    QQuickItem* view = show("");
    QQuickItem* address = child(view, "BrowserAddress");
    QPointF in = address->mapToScene(QPointF(address->width() / 2, address->height() / 2));
    QTest::mouseClick(window.get(), Qt::LeftButton, {}, in.toPoint());
    typeText("some/path");
    QTest::keyClick(window.get(), Qt::Key_Return);
    QQuickItem* notice = child(view, "BrowserNotice");
    ASSERT_TRUE(testing::pumpUntil([&] { return notice->isVisible(); }));
    EXPECT_EQ(child(view, "BrowserNoticeText")->property("text").toString().toStdString(),
              "\"some/path\" is not a web address: give a host name such as example.com, or a whole URL with its "
              "scheme (https://…, file:///…)");
    // Host names, addresses and whole URLs pass.
    struct Case {
        const char* text;
        bool refused;
    } cases[] = {{"some/path", true}, {"intranet", true}, {"example.com/a", false}, {"localhost:8080/x", false},
                 {"127.0.0.1:9/", false}, {"[::1]:80/", false}, {"file:///tmp/x.html", false}, {"about:blank", false},
                 {"", false}};
    for (const auto& c : cases)
        EXPECT_EQ(BrowserController::addressProblem(c.text).has_value(), c.refused) << c.text;
}

TEST_F(BrowserPaneViewTest, HeaderControlsSayWhatTheyDo) {
    QQuickItem* view = show("");
    QSignalSpy closed(view, SIGNAL(close()));
    EXPECT_EQ(child(view, "BrowserAddress")->property("text").toString(), "");
    EXPECT_EQ(child(view, "BrowserAddress")->property("placeholderText").toString(), "URL");
    for (const char* name : {"BrowserBack", "BrowserForward", "BrowserReload"}) EXPECT_TRUE(child(view, name)) << name;
    EXPECT_EQ(child(view, "BrowserClose")->property("help").toString(), "Close browser pane");
    EXPECT_TRUE(QMetaObject::invokeMethod(child(view, "BrowserClose"), "clicked"));
    EXPECT_EQ(closed.count(), 1);
}

// A pane opened in the window without an address keeps the page it came to show, across a save
// and a load of the window's state.
TEST_F(BrowserPaneViewTest, APaneKeepsItsAddressAcrossARestart) {
    testing::LoopbackHTTP http;
    ThemeModel theme{ThemeModel::Values{}, false};
    WorkspaceState state = WorkspaceState::preview();
    std::string paneID = state.addBrowserPane(std::nullopt, std::nullopt, std::nullopt);
    ASSERT_FALSE(paneID.empty());
    auto first = std::make_unique<WindowModel>(theme, state, false, false);
    BrowserController* browser = first->browserController(QString::fromStdString(paneID));
    EXPECT_EQ(testing::await(browser->navigate(http.url("/kept"))), true);
    ASSERT_TRUE(testing::pumpUntil([&] { return first->browserInitialURL(QString::fromStdString(paneID)).toStdString() == http.url("/kept"); }));

    auto defaults = std::make_shared<UserDefaults>(testing::makeTempDir("defaults") / "d.json", false);
    ASSERT_TRUE(WorkspaceStateStorage::save(first->state(), *defaults));
    first.reset();
    auto loaded = WorkspaceStateStorage::load(*defaults);
    ASSERT_TRUE(loaded);
    WindowModel second(theme, *loaded, false, false);
    EXPECT_EQ(second.browserInitialURL(QString::fromStdString(paneID)).toStdString(), http.url("/kept"));
}

}  // namespace
}  // namespace kestrune
