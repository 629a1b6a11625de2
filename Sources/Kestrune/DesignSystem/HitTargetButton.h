#pragma once
// An invisible button over a whole rectangle: it answers clicks anywhere inside, reports hover
// and press, and carries the accessibility label (also its tooltip) and identifier.
#include <functional>
#include <optional>

#include <QAbstractButton>

namespace kestrune {

class HitTargetButton : public QAbstractButton {
    Q_OBJECT
public:
    explicit HitTargetButton(std::function<void()> action, QWidget* parent = nullptr);

    // Replacing these takes effect for the next event.
    void setAction(std::function<void()> action) { action_ = std::move(action); }
    void setOnHoverChange(std::function<void(bool)> callback) { onHoverChange_ = std::move(callback); }
    void setOnPressedChange(std::function<void(bool)> callback) { onPressedChange_ = std::move(callback); }
    void setAccessibility(const std::optional<QString>& label, const std::optional<QString>& identifier);

protected:
    void paintEvent(QPaintEvent*) override {}
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    std::function<void()> action_;
    std::function<void(bool)> onHoverChange_;
    std::function<void(bool)> onPressedChange_;
    bool pressing_ = false;
};

}  // namespace kestrune
