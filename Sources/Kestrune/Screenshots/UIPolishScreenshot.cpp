#include "Screenshots/UIPolishScreenshot.h"

#include <QGuiApplication>
#include <QQuickWindow>
#include <QSGRendererInterface>
#include <cstdio>
#include <filesystem>
#include <memory>

#include "ChatPanes/ChatPaneStore.h"
#include "DesignSystem/ThemeModel.h"
#include "Remote/RemoteHostStore.h"
#include "Review/ExecutorStore.h"
#include "Review/ForgeAccountStore.h"
#include "Screenshots/ShotScenes.h"
#include "Shell/SidebarBinding.h"
#include "Support/UUID.h"
#include "Voice/KeychainStore.h"

namespace kestrune::UIPolishScreenshot {

namespace {

// One recipe for both models: the stored preferences of the (scratch) defaults, but always the
// control-room themes in a fixed appearance, and nothing ever written back.
std::unique_ptr<ThemeModel> shotModel(AppearanceMode appearance, const std::string& forgeService) {
    ThemeModel::Values values = ThemeModel::storedValues();
    values.themePair = ThemePair::controlRoom();
    values.terminalThemePair = TerminalThemePair::controlRoom();
    values.appearanceMode = appearance;
    auto* forge = new ForgeAccountStore(nullptr, forgeService);
    auto* remotes = new RemoteHostStore(nullptr);
    auto model = std::make_unique<ThemeModel>(std::move(values), false,
                                              ThemeModel::Stores{forge, &ExecutorStore::shared(), remotes});
    forge->setParent(model.get());
    remotes->setParent(model.get());
    return model;
}

}  // namespace

int run(const std::string& outputDir) {
    // Qt Quick's own renderer on the CPU: the same pixels on every machine, with or without a GPU.
    QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
    // Agent panes find their chat conversations and view choices in the shared chat store.
    ChatPaneStore::shared().installIntoAgentPanes();
    // The right sidebar's tabs reach a scene's fixture through its window model.
    bindSidebarWindow();
    // Keys are looked up under a service nobody stores into: every image shows an empty keyring.
    const std::string scratchService = "kestrune-screenshot-" + uuid::make();
    KeychainStore::useScratchService(scratchService);
    auto dark = shotModel(AppearanceMode::dark, scratchService + ".forge");

    std::error_code ec;
    std::filesystem::create_directories(outputDir, ec);
    if (ec || !std::filesystem::is_directory(outputDir)) {
        std::string reason = ec ? ec.message() : std::string("not a folder");
        std::fprintf(stderr, "screenshot-ui: could not create %s: %s\n", outputDir.c_str(), reason.c_str());
        std::fflush(stderr);
        KeychainStore::useScratchService("");
        return 1;
    }
    auto in = [&](const char* name) { return joined(outputDir, name); };

    bool ok = true;
    auto shot = [&ok](bool written) { ok = written && ok; };
    shot(renderMain(*dark, in("main.png"), ColorScheme::dark));
    {
        auto light = shotModel(AppearanceMode::light, scratchService + ".forge");
        shot(renderMain(*light, in("main-light.png"), ColorScheme::light));
    }
    shot(renderOrchestrationHero(*dark, in("orchestration-hero.png")));
    shot(renderPalette(*dark, in("palette.png")));
    shot(renderSettings(*dark, in("settings.png"), 0));
    shot(renderComponents(*dark, in("components.png")));
    shot(renderOrb(*dark, outputDir));
    shot(renderOrchestrate(*dark, in("orchestrate.png")));
    shot(renderWorkflow(*dark, in("workflow-canvas.png")));
    shot(renderWorkflowPaused(*dark, in("workflow-paused.png")));
    shot(renderNotch(*dark, outputDir));
    shot(renderOnboarding(*dark, outputDir));
    shot(renderWhatsNew(*dark, in("whats-new.png")));
    shot(renderSkills(*dark, in("skills.png")));
    shot(renderRuns(*dark, in("runs.png")));
    shot(renderStageBoard(*dark, outputDir));
    shot(renderChat(*dark, outputDir));
    shot(renderChatComposer(*dark, outputDir));
    shot(renderChatReal(*dark, outputDir));
    shot(renderChatFull(*dark, in("chat-full.png")));
    shot(renderChatFlip(*dark, outputDir));
    shot(renderSettings(*dark, in("settings-agents.png"), 2));
    KeychainStore::useScratchService("");
    return ok ? 0 : 1;
}

KestruneApp::BuiltInMode mode() {
    return {"--screenshot-ui",
            [](const KestruneApp::FlagMatch& match) { return run(match.values.empty() ? std::string() : match.values[0]); },
            true};
}

}  // namespace kestrune::UIPolishScreenshot
