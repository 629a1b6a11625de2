#pragma once
// Quiet chrome controls, hairlines, selected-row pills, wrapping chip rows, banners and the
// settings page building blocks, all drawn from the current theme.
#include <functional>
#include <optional>
#include <vector>

#include <QAbstractButton>
#include <QLayout>
#include <QPointer>
#include <QVariantAnimation>
#include <QWidget>

#include "Themes/KestruneTheme.h"

class QLabel;
class QHBoxLayout;
class QVBoxLayout;

namespace kestrune {

class ThemeEnvironment;

// A widget that restyles itself whenever the theme of its tree changes.
class ThemedWidget : public QWidget {
    Q_OBJECT
public:
    explicit ThemedWidget(QWidget* parent = nullptr);
    const KestruneTheme& theme() const;

protected:
    // Set fonts and colours of child widgets from theme(); called again on every theme change.
    virtual void applyTheme() {}
    void changeEvent(QEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    void watchEnvironment();
    QPointer<ThemeEnvironment> environment_;
};

// Background and outline of a quiet control at `activeness` (0 idle ... 1 hovered or pressed).
void paintChromeQuiet(QPainter& painter, const QRectF& rect, const KestruneTheme& theme, double activeness);

class ChromeQuietButton : public QAbstractButton {
    Q_OBJECT
public:
    explicit ChromeQuietButton(const QString& text, QWidget* parent = nullptr);
    QSize sizeHint() const override;
    void setReduceMotion(bool reduce) { reduceMotion_ = reduce; }
    bool hovering() const { return hovering_; }
    double activeness() const { return activeness_; }

protected:
    void paintEvent(QPaintEvent*) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    void setHovering(bool on);
    bool hovering_ = false;
    bool reduceMotion_ = false;
    double activeness_ = 0;
    QVariantAnimation fade_;
};

class Hairline : public QWidget {
    Q_OBJECT
public:
    explicit Hairline(Qt::Orientation axis = Qt::Horizontal, bool strong = false, QWidget* parent = nullptr);
    QColor color() const;

protected:
    void paintEvent(QPaintEvent*) override;

private:
    Qt::Orientation axis_;
    bool strong_;
};

// The selection pill of a sidebar row.
void paintRowPill(QPainter& painter, const QRectF& rect, const KestruneTheme& theme, bool selected, bool stroke);

// Items left to right, a new row when the next would not fit.
class WrapChips : public QLayout {
public:
    WrapChips(double spacing, double lineSpacing, QWidget* parent = nullptr);
    ~WrapChips() override;

    // The measuring pass over ideal sizes; an open width is infinity.
    static QSizeF sizeThatFits(double width, const std::vector<QSizeF>& sizes, double spacing, double lineSpacing);
    // The placing pass: top-left corners inside `bounds`.
    static std::vector<QPointF> place(const QRectF& bounds, const std::vector<QSizeF>& sizes, double spacing,
                                      double lineSpacing);

    void addItem(QLayoutItem* item) override;
    int count() const override { return int(items_.size()); }
    QLayoutItem* itemAt(int index) const override;
    QLayoutItem* takeAt(int index) override;
    QSize sizeHint() const override;
    QSize minimumSize() const override;
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    void setGeometry(const QRect& rect) override;

private:
    std::vector<QSizeF> sizes() const;
    std::vector<QLayoutItem*> items_;
    double spacing_, lineSpacing_;
};

// An inline notice: icon, wrapping message and actions on a tinted strip ending in a hairline.
class BannerView : public ThemedWidget {
    Q_OBJECT
public:
    enum class Style { error, neutral };
    BannerView(const QString& text, const QString& icon, Style style, std::optional<QColor> iconColor = std::nullopt,
               QWidget* actions = nullptr, QWidget* parent = nullptr);

    QLabel* messageLabel() const { return message_; }
    QColor iconColor() const;
    QColor backgroundColor() const;

protected:
    void applyTheme() override;
    void paintEvent(QPaintEvent*) override;

private:
    Style style_;
    std::optional<QColor> iconColor_;
    QLabel* icon_;
    QLabel* message_;
    QHBoxLayout* row_;
};

// A titled card of settings rows.
class SettingsSection : public ThemedWidget {
    Q_OBJECT
public:
    SettingsSection(const QString& title, std::optional<QString> subtitle = std::nullopt, QWidget* parent = nullptr);
    void addRow(QWidget* row);
    QLabel* titleLabel() const { return title_; }
    QLabel* subtitleLabel() const { return subtitle_; }
    QVBoxLayout* body() const { return body_; }

protected:
    void applyTheme() override;
    void paintEvent(QPaintEvent*) override;

private:
    QLabel* title_;
    QLabel* subtitle_ = nullptr;
    QVBoxLayout* body_;
};

// A label in a 150-point column, then the control at its own size.
class SettingsRow : public ThemedWidget {
    Q_OBJECT
public:
    SettingsRow(const QString& label, QWidget* control, QWidget* parent = nullptr);
    QLabel* label() const { return label_; }

protected:
    void applyTheme() override;

private:
    QLabel* label_;
};

class SectionLabel : public ThemedWidget {
    Q_OBJECT
public:
    explicit SectionLabel(const QString& title, QWidget* parent = nullptr);
    QLabel* label() const { return label_; }

protected:
    void applyTheme() override;

private:
    QLabel* label_;
};

// Card background (radius 16, surface) and outline (borderStrong, 1 point).
void paintSettingsCard(QPainter& painter, const QRectF& rect, const KestruneTheme& theme);

// An alert with one "OK" button; `dismissed` runs however it closes.
void showOneButtonAlert(QWidget* parent, const QString& title, const QString& message,
                        std::function<void()> dismissed = {});

}  // namespace kestrune
