#pragma once
// The defaults that folders below the shell leave open, bound in one place: the stores the
// preferences model hands the settings pages, the executors agent panes launch in, the action
// layer the voice call's tools reach and the board editor's inspectors.
#include <memory>

class QObject;

namespace kestrune {

class ThemeModel;

namespace CompositionRoot {

// The preferences model over the standard user defaults with the application's stores (owned
// by the model, the shared executors aside).
std::unique_ptr<ThemeModel> standardThemeModel(QObject* parent = nullptr);
// The board editor's inspector sheets over the inspectors' own models.
void bindWorkflowInspectors();
// Binds the services' defaults; once, before any mode or window.
void bindDefaults();

}  // namespace CompositionRoot
}  // namespace kestrune
