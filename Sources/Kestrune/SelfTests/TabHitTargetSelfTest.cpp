#include "SelfTests/TabHitTargetSelfTest.h"

#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <QQuickItem>
#include <QQuickView>
#include <QQuickWindow>

#include "DesignSystem/ThemeModel.h"
#include "MainWindow/WindowModel.h"
#include "Review/GitWorktree.h"
#include "SelfTests/SelfTestSupport.h"
#include "Support/AtomicFile.h"
#include "Support/Paths.h"

namespace kestrune::TabHitTargetSelfTest {

namespace fs = std::filesystem;

namespace {

// The window a check drives: the pane area over a state of its own.
struct Fixture {
    ThemeModel theme{ThemeModel::Values{}, false};
    std::unique_ptr<WindowModel> window;
    std::unique_ptr<QQuickView> view;

    std::optional<std::string> open(WorkspaceState state, int width, int height) {
        window = std::make_unique<WindowModel>(theme, std::move(state), false, false);
        view = std::make_unique<QQuickView>();
        view->setInitialProperties({{"windowModel", QVariant::fromValue(window.get())}});
        view->setResizeMode(QQuickView::SizeRootObjectToView);
        view->setSource(QUrl("qrc:/Kestrune/PaneArea/MainPanelView.qml"));
        if (view->status() != QQuickView::Ready)
            return "pane area did not load: " + view->errors().value(0).toString().toStdString();
        view->resize(width, height);
        view->show();
        SelfTestSupport::runFor(0.05);
        return std::nullopt;
    }
    void close() {
        if (!view) return;
        view->close();
        SelfTestSupport::runFor(0.05);
        view.reset();
        window.reset();
    }
};

void collect(QQuickItem* item, const QString& name, std::vector<QQuickItem*>& out) {
    if (!item) return;
    if (item->objectName() == name && item->isVisible()) out.push_back(item);
    for (QQuickItem* child : item->childItems()) collect(child, name, out);
}

std::string describe(const std::vector<AgentPane>& panes) {
    std::ostringstream out;
    out << "[";
    for (size_t i = 0; i < panes.size(); ++i)
        out << (i ? ", " : "") << "(" << panes[i].id << ", " << wireName(panes[i].kind) << ", "
            << panes[i].worktreePath.value_or("nil") << ")";
    out << "]";
    return out.str();
}

std::vector<AgentPane> firstTabPanes(const WindowModel& window) {
    const auto& spaces = window.state().spaces;
    if (spaces.empty() || spaces.front().tabs.empty()) return {};
    return spaces.front().tabs.front().panes;
}

// Pressing an agent pane's review button opens a diff pane for its worktree (or the workspace
// folder) and pressing it again closes that pane.
std::optional<std::string> reviewButtonOpensDiffPane(bool worktree) {
    const fs::path root = paths::temporaryDirectory() / ("kestrune-review-button-selftest-" + std::to_string(::getpid()));
    const fs::path repo = root / "repo";
    Fixture fixture;
    auto check = [&]() -> std::optional<std::string> {
        std::error_code ec;
        fs::create_directories(repo, ec);
        if (ec) return "review button self-test setup failed: " + ec.message();
        auto git = [&](std::vector<std::string> args) -> std::optional<std::string> {
            if (auto out = GitWorktree::run(args, repo.string()); !out)
                return "review button self-test setup failed: " + out.error().description;
            return std::nullopt;
        };
        auto write = [](const fs::path& p, const std::string& text) -> std::optional<std::string> {
            if (auto ok = files::writeAtomically(p, text); !ok) return "review button self-test setup failed: " + ok.error().message;
            return std::nullopt;
        };
        for (auto& args : std::vector<std::vector<std::string>>{
                 {"init", "-b", "main"}, {"config", "user.email", SelfTestSupport::committerAddress}, {"config", "user.name", "selftest"}})
            if (auto failed = git(args)) return failed;
        if (auto failed = write(repo / "file.txt", "one\n")) return failed;
        if (auto failed = git({"add", "."})) return failed;
        if (auto failed = git({"commit", "-m", "init"})) return failed;
        std::string expected = repo.string();
        if (worktree) {
            auto made = GitWorktree::create(repo.string(), "review", root / "worktrees");
            if (!made) return "review button self-test setup failed: " + made.error().description;
            expected = *made;
        }
        if (auto failed = write(fs::path(expected) / "file.txt", "one\ntwo\n")) return failed;

        const std::string r = repo.string();
        WorkspaceTab tab = WorkspaceTab::make("main", "main", {});
        WorkspaceSpace space = WorkspaceSpace::make(r, "repo", r, WorkspaceSpace::Tint::blue, r, std::nullopt, false,
                                                    std::nullopt, {}, {std::move(tab)}, std::nullopt);
        WorkspaceState state;
        state.spaces = {std::move(space)};
        state.selectedSpaceID = r;
        state.addAgentPane(AgentPane::Kind::claude, false, worktree ? std::optional<std::string>(expected) : std::nullopt,
                           std::nullopt, std::nullopt);
        if (auto failed = fixture.open(std::move(state), 820, 320)) return failed;

        std::vector<QQuickItem*> buttons;
        collect(fixture.view->contentItem(), "ReviewChangesButton", buttons);
        if (buttons.empty()) return std::string("expected review button; buttons=[]");
        QQuickItem* button = buttons.front();
        for (QQuickItem* b : buttons) {
            const double x = b->mapToScene({0, 0}).x(), best = button->mapToScene({0, 0}).x();
            if (worktree ? x > best : x < best) button = b;
        }
        const char* which = worktree ? "worktree" : "workspace";
        auto hasDiff = [&] {
            for (const auto& p : firstTabPanes(*fixture.window))
                if (p.kind == AgentPane::Kind::diff && p.worktreePath == expected) return true;
            return false;
        };
        QMetaObject::invokeMethod(button, "clicked");
        SelfTestSupport::runFor(0.05);
        if (!hasDiff())
            return std::string("review button did not add ") + which + " diff pane; panes=" + describe(firstTabPanes(*fixture.window));
        QMetaObject::invokeMethod(button, "clicked");
        SelfTestSupport::runFor(0.05);
        if (hasDiff())
            return std::string("review button did not close ") + which + " diff pane; panes=" + describe(firstTabPanes(*fixture.window));
        return std::nullopt;
    };
    std::optional<std::string> failure = check();
    fixture.close();
    std::error_code ec;
    fs::remove_all(root, ec);
    return failure;
}

}  // namespace

int run() {
    SelfTestSupport::ensureApplication();
    QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
    for (bool worktree : {true, false})
        if (auto failure = reviewButtonOpensDiffPane(worktree)) {
            std::fprintf(stderr, "tab hit target self-test failed: %s\n", failure->c_str());
            return 1;
        }
    std::printf("tab hit target self-test passed\n");
    return 0;
}

}  // namespace kestrune::TabHitTargetSelfTest
