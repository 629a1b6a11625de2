#pragma once
// The window's side of the launch palette: it makes a fresh palette each time the window's
// showPalette turns on, hands it the launch profiles, the recent sessions of the current folder
// and the prefill, and turns the palette's answers into window state. Every answer first closes
// the palette (showPalette off, then the prefill cleared); a launch is then left in the window's
// request slot for the pane area.
#include <QObject>
#include <QPointer>
#include <QtQml/qqmlregistration.h>
#include <string>

#include "TopBar/LaunchPaletteController.h"

namespace kestrune {

class WindowModel;
struct WorkspaceState;

class LaunchPaletteOverlayController : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_MOC_INCLUDE("MainWindow/WindowModel.h")
    Q_PROPERTY(kestrune::WindowModel* windowModel READ windowModel WRITE setWindowModel NOTIFY windowModelChanged)
    // The palette on screen, none while closed.
    Q_PROPERTY(kestrune::LaunchPaletteController* palette READ palette NOTIFY paletteChanged)

public:
    explicit LaunchPaletteOverlayController(QObject* parent = nullptr);
    ~LaunchPaletteOverlayController() override;

    WindowModel* windowModel() const { return window_; }
    void setWindowModel(WindowModel* window);
    LaunchPaletteController* palette() const { return palette_; }

    // The folder whose recent sessions the palette lists: the selected local workspace's folder,
    // else the home folder.
    static std::string currentCwd(const WorkspaceState& state);

Q_SIGNALS:
    void windowModelChanged();
    void paletteChanged();

private:
    void sync();
    void open();
    void close();
    QPointer<WindowModel> window_;
    QPointer<LaunchPaletteController> palette_;
};

}  // namespace kestrune
