/*
 * Forwards a button's click, hover and press events to optional callbacks. Each handler also calls
 * the base class, which decides what counts as a click.
 */
#include "DesignSystem/HitTargetButton.h"

#include <QMouseEvent>

namespace kestrune {

HitTargetButton::HitTargetButton(std::function<void()> action, QWidget* parent)
    : QAbstractButton(parent), action_(std::move(action)) {
    setFocusPolicy(Qt::NoFocus);
    setAttribute(Qt::WA_Hover, true);
    // Reads action_ at click time, so setAction needs no new connection; an empty action does
    // nothing.
    connect(this, &QAbstractButton::clicked, this, [this] {
        if (action_) action_();
    });
}

void HitTargetButton::setAccessibility(const std::optional<QString>& label, const std::optional<QString>& identifier) {
    // A missing value clears the old one, so each call replaces label, tooltip and identifier
    // together.
    setAccessibleName(label.value_or(QString()));
    setToolTip(label.value_or(QString()));
    setObjectName(identifier.value_or(QString()));
}

void HitTargetButton::enterEvent(QEnterEvent* event) {
    QAbstractButton::enterEvent(event);
    if (onHoverChange_) onHoverChange_(true);
}

void HitTargetButton::leaveEvent(QEvent* event) {
    QAbstractButton::leaveEvent(event);
    if (onHoverChange_) onHoverChange_(false);
}

void HitTargetButton::mousePressEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton) {
        pressing_ = true;
        if (onPressedChange_) onPressedChange_(true);
    }
    QAbstractButton::mousePressEvent(event);
}

void HitTargetButton::mouseReleaseEvent(QMouseEvent* event) {
    // The click (and its action) fires inside the base handler, before the press is reported over.
    QAbstractButton::mouseReleaseEvent(event);
    // pressing_ pairs each release report with an earlier left press; releasing another button
    // leaves the press standing.
    if (pressing_ && event->button() == Qt::LeftButton) {
        pressing_ = false;
        if (onPressedChange_) onPressedChange_(false);
    }
}

}  // namespace kestrune
