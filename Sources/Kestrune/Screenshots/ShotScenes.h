#pragma once
// The scenes of the screenshot mode: each builds its fixture, composes the application's own
// views over it and hands them to the renderer; true when all its files were written.
#include <QColor>
#include <QVariantMap>
#include <memory>
#include <string>

#include "Screenshots/ShotRenderer.h"

class QQuickItem;

namespace kestrune {

class ThemeModel;

namespace UIPolishScreenshot {

// The fixture project's language: its source extension and the command that runs its tests.
inline constexpr const char* fixtureExt = "swift";
inline constexpr const char* fixtureTestCommand = "swift test";
inline constexpr const char* fixtureLanguage = "swift";

// A fill under `content` (see ShotLayer.qml): "fill", "centre" or "pad" with `padding`.
std::unique_ptr<QQuickItem> layered(std::unique_ptr<QQuickItem> content, QColor top, QColor bottom,
                                    const QString& placement = "fill", double padding = 0);
QColor backdropOf(const ThemeModel& model);
QColor backgroundOf(const ThemeModel& model);
QColor panelOf(const ThemeModel& model);

bool renderMain(ThemeModel& model, const std::string& to, ColorScheme scheme);
bool renderOrchestrationHero(ThemeModel& model, const std::string& to);
bool renderChatFull(ThemeModel& model, const std::string& to);
bool renderPalette(ThemeModel& model, const std::string& to);
bool renderSettings(ThemeModel& model, const std::string& to, int panel);
bool renderComponents(ThemeModel& model, const std::string& to);
bool renderOrb(ThemeModel& model, const std::string& dir);
bool renderOrchestrate(ThemeModel& model, const std::string& to);
bool renderWorkflow(ThemeModel& model, const std::string& to);
bool renderWorkflowPaused(ThemeModel& model, const std::string& to);
bool renderNotch(ThemeModel& model, const std::string& dir);
bool renderOnboarding(ThemeModel& model, const std::string& dir);
bool renderWhatsNew(ThemeModel& model, const std::string& to);
bool renderSkills(ThemeModel& model, const std::string& to);
bool renderRuns(ThemeModel& model, const std::string& to);
bool renderStageBoard(ThemeModel& model, const std::string& dir);
bool renderChat(ThemeModel& model, const std::string& dir);
bool renderChatComposer(ThemeModel& model, const std::string& dir);
bool renderChatReal(ThemeModel& model, const std::string& dir);
bool renderChatFlip(ThemeModel& model, const std::string& dir);

}  // namespace UIPolishScreenshot
}  // namespace kestrune
