/*
 * Turns the current theme into what a window's widget tree shows. ThemedRoot applies the theme
 * once when built and again at each themeChanged: apply() derives a palette for the child widgets
 * and asks for a repaint, and paintEvent() fills the background straight from the model. The two
 * subclasses add only stored settings, names and, for the main window, a forge service.
 */
#include "Shell/ThemedRoot.h"

#include <QPainter>
#include <QPalette>
#include <QVBoxLayout>

#include "DesignSystem/ThemeModel.h"
#include "DesignSystem/ThemeRendering.h"
#include "Git/Forges.h"
#include "Review/ForgeService.h"

namespace kestrune {

QPalette themePalette(const KestruneTheme& theme) {
    const auto& p = theme.palette;
    QPalette palette;
    auto set = [&](QPalette::ColorRole role, const KestruneTheme::RGBA& c) {
        palette.setColor(QPalette::All, role, themeColor(c));
    };
    set(QPalette::Window, p.background);
    set(QPalette::WindowText, p.textPrimary);
    set(QPalette::Base, p.surface);
    set(QPalette::AlternateBase, p.panel);
    set(QPalette::Text, p.textPrimary);
    set(QPalette::PlaceholderText, p.textSecondary);
    set(QPalette::Button, p.elevated);
    set(QPalette::ButtonText, p.textPrimary);
    set(QPalette::ToolTipBase, p.elevated);
    set(QPalette::ToolTipText, p.textPrimary);
    set(QPalette::BrightText, p.textPrimary);
    set(QPalette::Highlight, p.accent);
    set(QPalette::HighlightedText, p.background);
    set(QPalette::Link, p.accent);
    set(QPalette::LinkVisited, p.accent);
    set(QPalette::Mid, p.border);
    set(QPalette::Dark, p.borderStrong);
    set(QPalette::Light, p.elevated);
    // Must follow the roles above: QPalette::All covers the disabled group too and would overwrite
    // these.
    palette.setColor(QPalette::Disabled, QPalette::WindowText, themeColor(p.muted));
    palette.setColor(QPalette::Disabled, QPalette::Text, themeColor(p.muted));
    palette.setColor(QPalette::Disabled, QPalette::ButtonText, themeColor(p.muted));
    return palette;
}

// The model is kept as a plain pointer and read at every paint, so it must outlive the root. The
// closing apply() is needed because the signal reports only later changes.
ThemedRoot::ThemedRoot(ThemeModel& model, QWidget* parent) : QWidget(parent), model_(&model) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    ThemeEnvironment::follow(this, model);
    // Fired for the theme pairs, the appearance mode and the system appearance alike.
    connect(&model, &ThemeModel::themeChanged, this, [this] { apply(); });
    apply();
}

void ThemedRoot::setContent(QWidget* content) {
    // Without this test, setting the same widget again would delete the one being shown.
    if (content_ == content) return;
    // Deleted from the event loop, so code of the old content that is still running can finish.
    // The layout makes the new widget a child of the root, which then owns it; null leaves the
    // root empty.
    if (content_) content_->deleteLater();
    content_ = content;
    if (content) layout()->addWidget(content);
}

void ThemedRoot::apply() {
    // The theme already follows the appearance mode (system, light or dark); the palette makes
    // plain widgets in the tree agree with it.
    QPalette palette = themePalette(model_->theme());
    // Setting a palette sends change events through the child widgets, so an equal one is skipped.
    // The repaint is asked for either way.
    if (palette != this->palette()) setPalette(palette);
    update();
}

void ThemedRoot::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), themeColor(model_->theme().palette.background));
}

// The flags and the state are only stored here, for others to read. The forge service is a child
// of this widget and goes with it; it is given a pointer to the model's accounts.
ThemedRootView::ThemedRootView(ThemeModel& model, std::optional<WorkspaceState> state, bool launchesProcesses,
                               bool persistsState, QWidget* parent)
    : ThemedRoot(model, parent),
      state_(std::move(state)),
      launchesProcesses_(launchesProcesses),
      persistsState_(persistsState),
      forgeService_(new ForgeService(&model.forgeAccounts(), Forges::urlSessionHTTP(ForgeService::requestTimeoutSeconds),
                                     this)) {
    setObjectName("ThemedRootView");
    setMinimumSize(920, 560);
}

ThemedSettingsRoot::ThemedSettingsRoot(ThemeModel& model, QWidget* parent) : ThemedRoot(model, parent) {
    setObjectName("ThemedSettingsRoot");
}

}  // namespace kestrune
