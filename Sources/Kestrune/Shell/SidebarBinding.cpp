/*
 * Installs the resolver that turns a QObject into the callbacks a sidebar works with, so that it
 * can read and change a window's state without handling WindowModel itself. An object that is not
 * a WindowModel yields nullopt. The callbacks that need the window hold a guarded pointer and test
 * it at each call, so they may outlive the window: reads then give an empty value and changes do
 * nothing.
 */
#include "Shell/SidebarBinding.h"

#include <QPointer>

#include "MainWindow/WindowModel.h"
#include "Panes/PaneHostStore.h"
#include "Panes/TerminalHost.h"
#include "Review/PRStatusModel.h"
#include "Platform/AppCommands.h"
#include "Sidebar/SidebarWindow.h"

namespace kestrune {

void bindSidebarWindow() {
    SidebarWindowAccess::resolver() = [](QObject* object) -> std::optional<SidebarWindow> {
        auto* model = qobject_cast<WindowModel*>(object);
        if (!model) return std::nullopt;
        QPointer<WindowModel> window(model);
        // state() returns a reference, so its fallback for a closed window must outlive the call.
        static const WorkspaceState empty;
        SidebarWindow access;
        access.state = [window]() -> const WorkspaceState& { return window ? window->state() : empty; };
        access.change = [window](const std::function<void(WorkspaceState&)>& operation) {
            if (window) window->change(operation);
        };
        access.readScreen = [window](const std::string& paneID, int lines) -> std::optional<std::string> {
            if (!window) return std::nullopt;
            TerminalHost* host = nullptr;
            for (const auto& space : window->state().spaces)
                for (const auto& tab : space.tabs)
                    for (const auto& pane : tab.panes)
                        if (pane.id == paneID) host = window->hosts().reach(space, pane);
            if (!host || !host->status().isRunning()) return std::nullopt;
            return host->readScreen(lines);
        };
        access.jumpToPane = [](const std::string& paneID) {
            Q_EMIT AppCommands::shared().jumpToPane(QString::fromStdString(paneID));
        };
        access.statusesOnly = [window] { return window && window->statusOnlyChange(); };
        access.usage = [window]() -> UsageTracker* { return window ? window->usageTracker() : nullptr; };
        // Looked up through the window's "prStatus" property; when that is unset or holds another
        // type, the result is null.
        access.prStatus = [window]() -> PRStatusModel* {
            return window ? qobject_cast<PRStatusModel*>(window->property("prStatus").value<QObject*>()) : nullptr;
        };
        return access;
    };
}

}  // namespace kestrune
