#pragma once
// Places a pane's terminal item (owned by its host) in the pane's layout: keeps font, colours
// and the 16-colour palette in line with the terminal theme, gives the view focus when its pane
// is active without taking it from text fields, and reports clicks inside the terminal.
#include <QColor>
#include <QFont>
#include <QObject>
#include <QPointer>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

class QMouseEvent;
class QQuickItem;
class QWindow;

namespace kestrune {

class PaneTerminalView;
class TerminalHost;

struct TerminalSurfaceView {
    // Colour components are fractions in 0...1.
    struct RGBA {
        double red = 0, green = 0, blue = 0, alpha = 1;
    };

    TerminalHost* host = nullptr;
    QFont font;
    QColor foreground;
    QColor background;
    QColor cursor;
    QColor selection;
    double opacity = 1.0;
    std::vector<RGBA> ansiColors;
    bool isActive = false;
    std::function<void()> onFocus;

    class Coordinator : public QObject {
    public:
        explicit Coordinator(std::function<void()> onFocus) : onFocus(std::move(onFocus)) {}
        ~Coordinator() override;
        std::function<void()> onFocus;
        QPointer<QQuickItem> view;
        bool monitorInstalled = false;
        void attach(QQuickItem* view);
        // Calls onFocus when a left click on the window `target` lands inside the watched view.
        void focusIfEventHitsView(QWindow* target, const QMouseEvent* event);
        void removeMonitor();

    protected:
        bool eventFilter(QObject* watched, QEvent* event) override;
    };

    std::unique_ptr<Coordinator> makeCoordinator() const;
    PaneTerminalView* makeView(Coordinator& coordinator) const;
    void update(PaneTerminalView& view, Coordinator& coordinator) const;
    static void dismantle(Coordinator& coordinator);

    static std::vector<uint16_t> signature(const std::vector<RGBA>& colors);
};

}  // namespace kestrune
