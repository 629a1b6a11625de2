#include "SelfTests/RemotesScreenshot.h"

#include <QQmlComponent>
#include <QScopeGuard>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <cstdio>

#include "DesignSystem/ThemeModel.h"
#include "DesignSystem/ThemeSingleton.h"
#include "Review/ExecutorStore.h"
#include "Review/ForgeAccountStore.h"
#include "Support/UUID.h"
#include "Remote/RemoteHostStore.h"
#include "SelfTests/RemoteWorkspaceScreenshot.h"
#include "SelfTests/SelfTestSupport.h"
#include "Settings/SettingsController.h"
#include "Support/UserDefaults.h"
#include "Themes/ThemePair.h"

namespace kestrune::RemotesScreenshot {

int32_t run(const std::string& outputPath) {
    SelfTestSupport::ensureApplication();
    ThemeModel::Values values = ThemeModel::storedValues();
    values.themePair = ThemePair::observatory();
    values.terminalThemePair = TerminalThemePair::observatory();
    values.appearanceMode = AppearanceMode::dark;
    // The hosts live in a private domain of their own, removed with it whatever happens below;
    // the user's own hosts are neither shown nor changed.
    auto suite = UserDefaults::throwaway();
    UserDefaults::overrideStandard(suite);
    auto restore = qScopeGuard([] { UserDefaults::overrideStandard(nullptr); });
    RemoteHost gpu{"gpu01aaa", "GPU box", "tulvar@gpu01.example.invalid", 22, std::nullopt, std::nullopt,
                   RemoteHost::defaultRemoteSocketPath, std::nullopt};
    RemoteHost build{"buildbbb", "build server", "ci@build.example.invalid", std::nullopt, std::string("~/.ssh/id_ed25519"),
                     std::nullopt, RemoteHost::defaultRemoteSocketPath, std::nullopt};
    if (!RemoteHostsStore::save({gpu, build}, *suite)) {
        std::fprintf(stderr, "screenshot: could not save the fixture hosts\n");
        return 1;
    }

    RemoteHostStore hosts(suite.get());
    ForgeAccountStore forge(suite.get(), "dev.tulvar.Kestrune.forge.screenshot-" + uuid::make());
    ThemeModel model(values, false, ThemeModel::Stores{&forge, &ExecutorStore::shared(), &hosts});
    SettingsController controller(model, SettingsServices{}, SettingsPanel::remotes, QString());
    QQmlEngine engine;
    ThemeSingleton::of(engine)->setModel(&model);
    QQmlComponent component(&engine, QUrl("qrc:/Kestrune/Settings/SettingsView.qml"));
    QObject* made = component.createWithInitialProperties({{"controller", QVariant::fromValue(&controller)}});
    auto* view = qobject_cast<QQuickItem*>(made);
    if (!view) {
        delete made;
        std::fprintf(stderr, "screenshot: could not create bitmap rep\n");
        return 1;
    }
    QQmlEngine::setObjectOwnership(view, QQmlEngine::CppOwnership);
    QQuickWindow window;
    const int32_t status = RemoteWorkspaceScreenshot::capture(window, view, 1080, 640, 8, outputPath);
    delete view;
    return status;
}

}  // namespace kestrune::RemotesScreenshot
