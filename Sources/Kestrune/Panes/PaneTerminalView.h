#pragma once
// A pane's terminal view: routes the view's callbacks to its host, tells typed input apart from
// the emulator's own replies, refuses degenerate sizes, and lets programs write the clipboard only
// while the pane has focus.
#include <QPointer>
#include <QTimer>
#include <cstdint>
#include <functional>
#include <vector>

#include "Platform/TerminalView.h"

namespace kestrune {

class TerminalHost;

class PaneTerminalView : public TerminalView {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("a pane's terminal belongs to its host")
public:
    explicit PaneTerminalView(QQuickItem* parent = nullptr);
    ~PaneTerminalView() override;

    // A new size waits to reach the program.
    bool sizePending() const { return sizeTimer_ && sizeTimer_->isActive(); }
    void setHost(TerminalHost* host);
    TerminalHost* host() const;

    // The 16-colour palette last installed, three 16-bit components per colour.
    std::vector<uint16_t> kestruneANSIColorSignature;

    // The status centre's input hook: typed input counts as user activity for the pane;
    // `submitted` when it submitted a line that held input (a turn for an agent).
    static std::function<void(const QString& paneID, bool submitted)>& inputHook();

    // Whether the window's focused item keeps the keyboard from the selected pane's terminal: a
    // control that takes typed text, or anything in a popup (a sheet, a menu). The window's own
    // containers and a button or row a click gave focus to do not.
    static bool keepsKeyboard(const QQuickItem* focused);

    // Clipboard writes from programs larger than this are dropped.
    static constexpr size_t kClipboardLimit = 1 << 20;

protected:
    bool acceptsSize(const QSize& size) const override;
    void resizeGrid(int rows, int cols) override;
    void terminalSizeChanged(int cols, int rows) override;
    void terminalTitleChanged(const QString& title) override;
    void sendToProgram(std::string_view bytes, bool isEmulatorReply) override;
    void clipboardCopyRequested(const std::string& bytes) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;

private:
    void startSizeTimer();
    // The item's grid reaches the screen and the program together.
    void tellSize();
    QPointer<TerminalHost> host_;
    // A window's resize changes the width and the height in passes a few milliseconds apart:
    // the program hears the size they end at, once.
    QTimer* sizeTimer_ = nullptr;
    bool pasting_ = false;  // between a bracketed paste's markers
    bool reportingFocus_ = false;  // while the emulator tells the program of a focus change
};

}  // namespace kestrune
