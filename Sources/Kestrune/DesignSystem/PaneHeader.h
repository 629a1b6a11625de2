#pragma once
// The one-line title bar of every pane: state indicator, agent mark, title, subtitle, progress
// pill, chips, and the pane's controls, which fade in only while hovered or focused.
#include <functional>
#include <optional>
#include <vector>

#include <QAbstractButton>
#include <QGraphicsOpacityEffect>
#include <QPropertyAnimation>

#include "DesignSystem/ChromeComponents.h"
#include "DesignSystem/DesignComponents.h"
#include "Workspace/AgentPane.h"

class QLabel;

namespace kestrune {

// The borderless "xmark" close button of panes and tabs (20 × 20, glyph at 0.72 opacity).
class TabCloseButton : public QAbstractButton {
    Q_OBJECT
public:
    TabCloseButton(QColor color, const QString& help, std::function<void()> action, QWidget* parent = nullptr);
    QSize sizeHint() const override { return {20, 20}; }

protected:
    void paintEvent(QPaintEvent*) override;

private:
    QColor color_;
};

// Groups a pane's header controls in one lozenge: 32 high, padding 8 leading and 5 trailing.
class HeaderControlCapsule : public ThemedWidget {
    Q_OBJECT
public:
    explicit HeaderControlCapsule(const std::vector<QWidget*>& controls, QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent*) override;
};

class PaneHeader : public ThemedWidget {
    Q_OBJECT
public:
    struct Content {
        std::optional<StatusBadge::State> badge;
        std::optional<QString> badgeHelpSuffix;
        std::optional<QString> digest;
        QString symbol;
        std::optional<QString> symbolHelp;
        std::optional<AgentPane::Kind> mark;
        QColor statusColor;
        std::optional<QString> subtitle;
        std::vector<PaneBadge> badges;
        QWidget* progress = nullptr;  // the pane area's plan-progress pill, when there is progress
        bool isFocused = false;
        QString title;
        QWidget* trailing = nullptr;  // the pane's controls
    };

    // The vector path of an agent's logo mark; the agent catalog installs it.
    using MarkPathProvider = std::function<std::optional<QString>(AgentPane::Kind)>;
    static void setMarkPathProvider(MarkPathProvider provider);

    explicit PaneHeader(Content content, QWidget* parent = nullptr);

    void setFocused(bool focused);
    void setReduceMotion(bool reduce) { reduceMotion_ = reduce; }
    bool controlsShown() const { return hovering_ || content_.isFocused; }
    double controlsOpacity() const;
    QString accessibilitySummary() const;
    QLabel* titleLabel() const { return title_; }
    QLabel* subtitleLabel() const { return subtitle_; }
    QWidget* indicator() const { return indicator_; }
    QWidget* markView() const { return mark_; }

protected:
    void applyTheme() override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    void updateControls();
    Content content_;
    bool hovering_ = false;
    bool reduceMotion_ = false;
    QWidget* indicator_ = nullptr;
    QWidget* mark_ = nullptr;
    QLabel* title_ = nullptr;
    QLabel* subtitle_ = nullptr;
    QGraphicsOpacityEffect* fade_ = nullptr;
    QPropertyAnimation* fadeAnimation_ = nullptr;
};

}  // namespace kestrune
