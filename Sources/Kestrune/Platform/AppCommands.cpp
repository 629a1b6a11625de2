/*
 * Gives C++ and QML one and the same object, built on first use and never deleted.
 */
#include "Platform/AppCommands.h"

#include <QQmlEngine>

namespace kestrune {

AppCommands& AppCommands::shared() {
    static auto* commands = new AppCommands;
    return *commands;
}

AppCommands* AppCommands::create(QQmlEngine*, QJSEngine*) {
    // Without this the QML engine would take ownership and delete the shared object.
    QQmlEngine::setObjectOwnership(&shared(), QQmlEngine::CppOwnership);
    return &shared();
}

}  // namespace kestrune
