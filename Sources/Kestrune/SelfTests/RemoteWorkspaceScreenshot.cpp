#include "SelfTests/RemoteWorkspaceScreenshot.h"

#include <QBuffer>
#include <QFile>
#include <QImageWriter>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <cstdio>

#include "DesignSystem/ThemeModel.h"
#include "DesignSystem/ThemeSingleton.h"
#include "MainWindow/WindowModel.h"
#include "Remote/RemoteHostStore.h"
#include "SelfTests/SelfTestSupport.h"
#include "Support/UserDefaults.h"
#include "Themes/ThemePair.h"
#include "Workspace/WorkspaceState.h"

namespace kestrune::RemoteWorkspaceScreenshot {

namespace {

int32_t screenshotFailure(const std::string& line) {
    std::fprintf(stderr, "screenshot: %s\n", line.c_str());
    std::fflush(stderr);
    return 1;
}

}  // namespace

int32_t capture(QQuickWindow& window, QQuickItem* view, int width, int height, int slices,
                const std::string& outputPath) {
    window.resize(width, height);
    view->setParentItem(window.contentItem());
    view->setSize(QSizeF(width, height));
    window.show();
    window.requestActivate();
    for (int i = 0; i < slices; ++i) SelfTestSupport::runFor(0.05);
    QImage image = window.grabWindow();
    if (image.isNull()) return screenshotFailure("could not create bitmap rep");
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, "png");
    if (!writer.write(image) || png.isEmpty()) return screenshotFailure("PNG encode failed");
    // An existing file is replaced; a missing folder is an error, not created.
    QFile file(QString::fromStdString(outputPath));
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(png) != png.size() || !file.flush())
        return screenshotFailure("write failed: " + file.errorString().toStdString());
    file.close();
    std::printf("wrote %s\n", outputPath.c_str());
    std::fflush(stdout);
    return 0;
}

int32_t run(const std::string& outputPath) {
    SelfTestSupport::ensureApplication();
    // What the user chose is read first; everything the view then reads or writes goes to a
    // scratch domain, so an interrupted run can never leave the user's own hosts changed.
    ThemeModel::Values values = ThemeModel::storedValues();
    const bool collapsed = UserDefaults::standard().boolean("Kestrune.sidebarCollapsed").value_or(false);
    auto scratch = UserDefaults::throwaway();
    scratch->set("Kestrune.sidebarCollapsed", Json(collapsed));
    UserDefaults::overrideStandard(scratch);

    RemoteHost host{"gpu01aaa", "GPU box", "tulvar@gpu01.example.invalid", std::nullopt, std::nullopt, std::nullopt,
                    RemoteHost::defaultRemoteSocketPath, std::nullopt};
    if (!RemoteHostsStore::save({host}, *scratch)) {
        UserDefaults::overrideStandard(nullptr);
        return screenshotFailure("could not save the fixture host");
    }

    WorkspaceTab tab = WorkspaceTab::make("main", "main");
    WorkspaceState state;
    state.spaces = {WorkspaceSpace::make("/repo/local-app", "local-app", "main", WorkspaceSpace::Tint::blue,
                                         "/repo/local-app", std::nullopt, false, std::nullopt, {}, {tab})};
    state.selectedSpaceID = "/repo/local-app";
    state.addRemoteWorkspace("gpu01aaa", "/home/tulvar/service", "GPU box");
    // Adding selects the remote one; the picture shows the local one selected beside it.
    state.selectedSpaceID = "/repo/local-app";

    values.themePair = ThemePair::observatory();
    values.terminalThemePair = TerminalThemePair::observatory();
    values.appearanceMode = AppearanceMode::dark;
    int32_t status = 1;
    {
        RemoteHostStore hosts(scratch.get());
        ThemeModel model(values, false, ThemeModel::Stores{nullptr, nullptr, &hosts});
        WindowModel windowModel(model, state, false, false);
        QQmlEngine engine;
        ThemeSingleton::of(engine)->setModel(&model);
        QQmlComponent component(&engine, QUrl("qrc:/Kestrune/MainWindow/WorkspaceBarView.qml"));
        QObject* made = component.createWithInitialProperties({{"windowModel", QVariant::fromValue(&windowModel)}});
        auto* view = qobject_cast<QQuickItem*>(made);
        if (!view) {
            delete made;
            status = screenshotFailure("could not create bitmap rep");
        } else {
            QQmlEngine::setObjectOwnership(view, QQmlEngine::CppOwnership);
            QQuickWindow window;
            window.setColor(QColor::fromRgbF(0, 0, 0));
            status = capture(window, view, 240, 440, 10, outputPath);
            delete view;
        }
    }
    UserDefaults::overrideStandard(nullptr);
    return status;
}

}  // namespace kestrune::RemoteWorkspaceScreenshot
