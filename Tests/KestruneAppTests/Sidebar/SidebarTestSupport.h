/*
 * Puts the sidebar's surroundings into one object and takes them down in the order their
 * dependencies ask for. The constructor clears stored settings, installs the fake brain and the
 * store's engine factory and then makes the window model; show() creates the view over that model.
 * Engines from the factory are all given the fixture's one speech object, and what reaches the
 * fake brain can be read back with prompts().
 */
#pragma once
// The right sidebar tests' ground: a window model over a small state, the sidebar view shown in
// a real window, a fake claude brain on the launcher's PATH and engines with a recording speaker.
#include <QQuickItem>
#include <QQuickView>
#include <QTest>
#include <algorithm>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "../Assistant/AssistantTestSupport.h"
#include "../MainWindow/SidebarTestSupport.h"
#include "../Shell/QuickTestItems.h"
#include "Assistant/AssistantEngine.h"
#include "Assistant/AssistantStore.h"
#include "DesignSystem/ThemeModel.h"
#include "MainWindow/WindowModel.h"
#include "Shell/SidebarBinding.h"
#include "Sidebar/RightSidebarController.h"
#include "Support/UserDefaults.h"

namespace kestrune::testing {

// Every prompt goes to prompts.log; a prompt ending in "slow" waits for the file "go".
inline void writeFakeClaude(const std::filesystem::path& bin) {
    const std::string log = (bin / "prompts.log").string();
    const std::string go = (bin / "go").string();
    // Answers in JSON lines: one init message, then an assistant message and a result for each
    // line read. Prints are flushed, since output to a pipe is buffered and the reader would wait.
    // A prompt is logged before the wait for go, so a held one can already be seen in the log.
    writeFile(bin / "claude", R"(#!/usr/bin/python3
import json, os, sys, time
print(json.dumps({"type": "system", "subtype": "init", "session_id": "fake-sess"}), flush=True)
for line in sys.stdin:
    prompt = json.loads(line)["message"]["content"][0]["text"]
    with open(")" + log + R"(", "a") as f: f.write(prompt + "\n=====\n")
    if prompt.rstrip().endswith("slow"):
        while not os.path.exists(")" + go + R"("): time.sleep(0.02)
    print(json.dumps({"type": "assistant", "message": {"content": [{"type": "text", "text": "Answer."}]}}), flush=True)
    print(json.dumps({"type": "result", "subtype": "success", "result": "Answer.", "is_error": False,
                      "session_id": "fake-sess"}), flush=True)
)",
              true);
}

// The finders, clickOn() and sidebar() read view, which is null until show() is called.
class SidebarFixture {
public:
    explicit SidebarFixture(WorkspaceState state) {
        shellApp();
        bindSidebarWindow();
        resetLauncher();
        bin = fakeBrainPATH();
        writeFakeClaude(bin);
        // The defaults outlive a fixture, so values left by an earlier test would otherwise choose
        // the tab and settings here.
        for (const char* key : {RightSidebarController::tabKey, "Kestrune.voiceOrb", "Kestrune.assistantModel",
                                "Kestrune.assistantShowToolActivity", "Kestrune.automationEnabled", "Kestrune.assistantMuted"})
            UserDefaults::standard().remove(key);
        const auto root = makeTempDir("assistant-store");
        AssistantStore::shared().reset();
        AssistantStore::shared().factory = [this, root](const std::string& id, const std::string& name, const std::string& cwd) {
            return std::make_shared<AssistantEngine>(id, name, cwd, root, speech);
        };
        window = std::make_unique<WindowModel>(theme, std::move(state), false, false);
    }
    ~SidebarFixture() {
        // The view goes first, as its items use window. The factory is cleared because its lambda
        // holds this.
        view.reset();
        AssistantStore::shared().reset();
        AssistantStore::shared().factory = nullptr;
    }

    // The sidebar in a window of its own, 360 by 640.
    QQuickItem* show() {
        view = std::make_unique<QQuickView>();
        // Has to come before setSource, which creates the root object with these properties
        // already in place.
        view->setInitialProperties({{"windowModel", QVariant::fromValue(static_cast<QObject*>(window.get()))}});
        view->setResizeMode(QQuickView::SizeRootObjectToView);
        view->resize(360, 640);
        view->setSource(QUrl("qrc:/Kestrune/Sidebar/RightSidebarView.qml"));
        EXPECT_EQ(view->status(), QQuickView::Ready) << view->errors().value(0).toString().toStdString();
        view->show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(view.get()));
        return view->rootObject();
    }
    RightSidebarController* sidebar() const {
        return view->rootObject()->property("controller").value<RightSidebarController*>();
    }
    QQuickItem* find(const QString& name) const { return findVisibleItem(view->contentItem(), name); }
    // Processes events for up to five seconds and returns null if the item never turns up.
    QQuickItem* waitFor(const QString& name) const {
        QQuickItem* found = nullptr;
        pumpUntil([&] { return (found = find(name)) != nullptr; }, std::chrono::seconds(5));
        return found;
    }
    // As a user does: scrolls the item into view first when it lies outside its scrolling list.
    void clickOn(const QString& name) {
        QQuickItem* item = waitFor(name);
        ASSERT_NE(item, nullptr) << name.toStdString();
        // Only the nearest scrolling ancestor is adjusted; the loop stops there even when no
        // scroll was needed.
        for (QQuickItem* p = item->parentItem(); p; p = p->parentItem()) {
            if (!p->inherits("QQuickFlickable")) continue;
            const qreal top = item->mapToItem(p, QPointF(0, 0)).y();
            const qreal contentY = p->property("contentY").toReal();
            if (top < 0 || top + item->height() > p->height()) {
                const qreal maxY = std::max<qreal>(0, p->property("contentHeight").toReal() - p->height());
                // Aims to put the item a third of the way down. With contentY 100, top 700 and a
                // height of 600 the target is 100 + 700 - 200 = 600; a content height of 1000
                // limits it to 400.
                p->setProperty("contentY", std::clamp(contentY + top - p->height() / 3, qreal(0), maxY));
                QTest::qWait(30);
            }
            break;
        }
        click(*view, item);
    }
    // Empty before the first prompt, as the script creates the log when it writes to it.
    std::string prompts() const {
        return std::filesystem::exists(bin / "prompts.log") ? readFile(bin / "prompts.log") : std::string();
    }

    // Members are destroyed in reverse order, so window goes before the theme and speech declared
    // above it.
    ThemeModel theme{ThemeModel::Values{}, false};
    RecordingSpeech speech;
    std::filesystem::path bin;
    std::unique_ptr<WindowModel> window;
    std::unique_ptr<QQuickView> view;
};

}  // namespace kestrune::testing
