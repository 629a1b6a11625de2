// A tooltip rests with a resting pointer: whatever the user does next takes it away, and it comes
// back only when the pointer enters an item with a tooltip again.
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickView>
#include <QSignalSpy>
#include <QStyleHints>
#include <QTest>
#include <QTimer>
#include <functional>

#include <gtest/gtest.h>

#include "AppFixture.h"
#include "Platform/ToolTipRule.h"

namespace kestrune {
namespace {

class ToolTipScene {
public:
    ToolTipScene() {
        // As on a desktop session: controls take hover (the offscreen platform's hint says no).
        QGuiApplication::styleHints()->setUseHoverEffects(true);
        platform::boundToolTips();
        QQmlComponent component(view_.engine());
        component.setData(R"(import QtQuick
import QtQuick.Controls
Item {
    width: 500; height: 300
    readonly property QtObject tip: ToolTip.toolTip
    Button { objectName: "Plain"; x: 20; y: 20; text: "plain"; ToolTip.visible: hovered; ToolTip.text: "plain tip" }
    Item {
        objectName: "Handled"; x: 150; y: 20; width: 80; height: 30
        HoverHandler { id: hover }
        ToolTip.visible: hover.hovered; ToolTip.text: "handled tip"; ToolTip.delay: 300
    }
    Button { objectName: "Other"; x: 20; y: 120; text: "other"; ToolTip.visible: hovered; ToolTip.text: "other tip" }
})", QUrl());
        root_ = qobject_cast<QQuickItem*>(component.create());
        EXPECT_NE(root_, nullptr) << component.errorString().toStdString();
        if (!root_) return;
        view_.setContent(QUrl(), &component, root_);
        view_.resize(500, 300);
        view_.show();
        view_.requestActivate();
        EXPECT_TRUE(QTest::qWaitForWindowActive(&view_));
    }
    QQuickView& view() { return view_; }
    QPoint centre(const char* name) const {
        QQuickItem* item = root_->findChild<QQuickItem*>(name);
        EXPECT_NE(item, nullptr) << name;
        return item ? item->mapToScene(QPointF(item->width() / 2, item->height() / 2)).toPoint() : QPoint();
    }
    // The text of the tooltip shown now; empty when none is.
    QString shown() const {
        QObject* tip = root_->property("tip").value<QObject*>();
        return tip && tip->property("visible").toBool() ? tip->property("text").toString() : QString();
    }
    bool waitShown(const QString& text) { return QTest::qWaitFor([&] { return shown() == text; }, 5000); }
    QObject* tip() const { return root_->property("tip").value<QObject*>(); }
    // Outlasts a delay the tooltip started before this call: a precise timer of twice that
    // interval, started after it, fires after its coarse one however busy the machine is.
    void outlastDelay(int delayMs) {
        bool fired = false;
        QTimer::singleShot(2 * delayMs + 1, Qt::PreciseTimer, [&] { fired = true; });
        EXPECT_TRUE(QTest::qWaitFor([&] { return fired; }, 60000));
    }
    void rest(const char* name) {
        QTest::mouseMove(&view_, QPoint(490, 290));
        QTest::mouseMove(&view_, centre(name));
    }

private:
    bool app_ = (testing::app(), true);  // before the window
    QQuickView view_;
    QQuickItem* root_ = nullptr;
};

TEST(ToolTipRule, WhatTheUserDoesNextHidesTheTooltipUntilThePointerEntersAgain) {
    struct Act {
        const char* name;
        std::function<void(ToolTipScene&)> act;
        bool hides;
    };
    const std::vector<Act> acts{
        {"a click", [](ToolTipScene& s) { QTest::mouseClick(&s.view(), Qt::LeftButton, {}, s.centre("Plain")); }, true},
        {"a right click", [](ToolTipScene& s) { QTest::mouseClick(&s.view(), Qt::RightButton, {}, s.centre("Plain")); }, true},
        {"a double click", [](ToolTipScene& s) { QTest::mouseDClick(&s.view(), Qt::LeftButton, {}, s.centre("Plain")); }, true},
        {"a key", [](ToolTipScene& s) { QTest::keyClick(&s.view(), Qt::Key_A); }, true},
        {"Escape", [](ToolTipScene& s) { QTest::keyClick(&s.view(), Qt::Key_Escape); }, true},
        {"a lone Shift", [](ToolTipScene& s) { QTest::keyClick(&s.view(), Qt::Key_Shift); }, false},
        {"a lone Alt", [](ToolTipScene& s) { QTest::keyClick(&s.view(), Qt::Key_Alt); }, false},
        {"another window taking the keyboard", [](ToolTipScene&) {
             static QWindow other;
             other.resize(40, 40);
             other.show();
             other.requestActivate();
             ASSERT_TRUE(QTest::qWaitForWindowActive(&other));
         }, true},
    };
    for (const auto& a : acts) {
        ToolTipScene scene;
        scene.rest("Plain");
        ASSERT_TRUE(scene.waitShown("plain tip")) << a.name;
        // Closing starts at once; the exit transition may keep it visible a moment longer.
        QSignalSpy hides(scene.tip(), SIGNAL(aboutToHide()));
        a.act(scene);
        if (a.hides) {
            EXPECT_TRUE(scene.waitShown("")) << a.name;
        } else {
            EXPECT_EQ(hides.count(), 0) << a.name;
            EXPECT_EQ(scene.shown(), "plain tip") << a.name;
        }
        // The pointer still resting there brings nothing back; entering another item does.
        QSignalSpy shows(scene.tip(), SIGNAL(aboutToShow()));
        const int delay = scene.tip()->property("delay").toInt();
        QTest::mouseMove(&scene.view(), scene.centre("Plain") + QPoint(2, 1));
        scene.outlastDelay(delay);
        EXPECT_EQ(shows.count(), 0) << a.name;
        EXPECT_EQ(scene.shown(), a.hides ? "" : "plain tip") << a.name;
        QTest::mouseMove(&scene.view(), scene.centre("Other"));
        EXPECT_TRUE(scene.waitShown("other tip")) << a.name;
    }
}

// A press before the delay is out: the tooltip never comes.
TEST(ToolTipRule, APressDuringTheDelayCancelsTheTooltip) {
    ToolTipScene scene;
    scene.rest("Handled");
    QTest::mousePress(&scene.view(), Qt::LeftButton, {}, scene.centre("Handled"));
    QTest::mouseRelease(&scene.view(), Qt::LeftButton, {}, scene.centre("Handled"));
    // Past the delay twice over: a tooltip left waiting would be up by then.
    QSignalSpy shows(scene.tip(), SIGNAL(aboutToShow()));
    scene.outlastDelay(300);
    EXPECT_EQ(shows.count(), 0);
    EXPECT_EQ(scene.shown(), "");
    // Resting on it anew shows it after the delay, as before.
    scene.rest("Handled");
    EXPECT_TRUE(scene.waitShown("handled tip"));
}

}  // namespace
}  // namespace kestrune
