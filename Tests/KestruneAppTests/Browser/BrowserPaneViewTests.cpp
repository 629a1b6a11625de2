// The pane view in a window: the address field's first contents and what it loads, submitting,
// the history buttons and the close action; the window is grabbed so the header can be looked at.
#include <gtest/gtest.h>

#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSignalSpy>

#include "Browser/BrowserController.h"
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
    std::string eval(const std::string& script) { return testing::await(controller->eval(script)).value_or(""); }

    std::unique_ptr<QQmlEngine> engine;
    std::shared_ptr<BrowserController> controller;
    std::unique_ptr<QQuickWindow> window;
    std::vector<std::unique_ptr<QQuickItem>> views;
};

TEST_F(BrowserPaneViewTest, FirstAppearanceLoadsTheInitialURLAndTheFieldKeepsWhatWasTyped) {
    testing::LoopbackHTTP http;
    QQuickItem* view = show(QString::fromStdString(http.url("/first")));
    ASSERT_TRUE(view);
    QQuickItem* address = child(view, "BrowserAddress");
    ASSERT_TRUE(address);
    EXPECT_EQ(address->property("text").toString().toStdString(), http.url("/first"));
    ASSERT_TRUE(testing::pumpUntil([&] { return eval("document.title") == "/first"; }));
    EXPECT_EQ(controller->webView()->window(), window.get());  // the controller's own web view is shown

    // Submitting only white space does nothing; a navigation elsewhere leaves the field alone.
    address->setProperty("text", "   ");
    QMetaObject::invokeMethod(address, "accepted");
    EXPECT_EQ(testing::await(controller->navigate(http.url("/second"))), true);
    EXPECT_EQ(eval("document.title"), "/second");
    EXPECT_EQ(address->property("text").toString(), "   ");
    controller->goBack();
    ASSERT_TRUE(testing::pumpUntil([&] { return eval("document.title") == "/first"; }));

    QImage shot = window->grabWindow();
    shot.save(QString::fromStdString((testing::makeTempDir("view") / "browser-pane.png").string()));
    EXPECT_FALSE(shot.isNull());

    // A new view of the same pane without a URL shows the page the web view still holds.
    views.clear();
    QQuickItem* again = show("");
    EXPECT_EQ(child(again, "BrowserAddress")->property("text").toString().toStdString(), http.url("/first"));
    EXPECT_EQ(controller->webView()->window(), window.get());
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

}  // namespace
}  // namespace kestrune
