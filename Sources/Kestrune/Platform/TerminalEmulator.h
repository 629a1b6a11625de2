#pragma once
// The terminal emulator core on libvterm: parses what programs print into a screen of cells with
// scroll-back, encodes keys, pastes and mouse events the way xterm does, and reports what the
// view must know (damage, title, bell, clipboard writes, replies to send back to the program).
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

struct VTerm;
struct VTermScreen;
struct VTermState;

namespace kestrune {

struct TerminalColor {
    uint8_t red = 0, green = 0, blue = 0;
    bool isDefault = false;  // the theme's default foreground or background
    bool operator==(const TerminalColor&) const = default;
};

struct TerminalCell {
    std::u32string chars;  // base character plus combining marks; empty for a blank
    int width = 1;         // 2 for the first half of a wide character, 0 for its second half
    bool bold = false, italic = false, blink = false, reverse = false, strike = false;
    int underline = 0;  // 0 none, 1 single, 2 double, 3 curly
    TerminalColor foreground{0, 0, 0, true};
    TerminalColor background{0, 0, 0, true};
    std::string hyperlink;  // OSC 8 target, if any
    bool operator==(const TerminalCell&) const = default;
};

enum class TerminalCursorShape { block, underline, bar };
enum class TerminalMouseMode { none, click, drag, move };

enum class TerminalKey {
    enter, tab, backspace, escape, up, down, left, right, insert, deleteKey, home, end, pageUp, pageDown,
    f1, f2, f3, f4, f5, f6, f7, f8, f9, f10, f11, f12,
};

struct TerminalModifiers {
    bool shift = false, alt = false, control = false;
};

class TerminalEmulator {
public:
    struct Callbacks {
        // Bytes for the program. `isReply` is true for the emulator's own answers (device
        // attributes, cursor position reports), false for typed keys, pastes and mouse reports.
        std::function<void(std::string_view bytes, bool isReply)> output;
        std::function<void(int firstRow, int endRow)> damage;  // rows [first, end) changed
        std::function<void(const std::string&)> title;
        std::function<void()> bell;
        std::function<void(const std::string& bytes)> clipboardWrite;  // OSC 52, already decoded
        std::function<void(int rows, int cols)> resized;
        std::function<void()> scrollbackChanged;
    };

    TerminalEmulator(int rows, int cols, size_t scrollbackLines = 10000);
    ~TerminalEmulator();
    TerminalEmulator(const TerminalEmulator&) = delete;
    TerminalEmulator& operator=(const TerminalEmulator&) = delete;

    Callbacks& callbacks() { return callbacks_; }

    void feed(std::string_view bytes);
    // Back to the initial state: blank screen, no scroll-back, default modes and pen.
    void reset();
    void resize(int rows, int cols);
    int rows() const { return rows_; }
    int cols() const { return cols_; }

    // Rows count from the top of the visible screen; negative rows reach into scroll-back
    // (-1 is the newest line that scrolled off).
    TerminalCell cell(int row, int col) const;
    // One row's text exactly as shown, trailing blanks trimmed.
    std::string lineText(int row) const;
    // The visible screen, one text per row.
    std::vector<std::string> screenLines() const;
    // The last `count` non-blank-trimmed rows of scroll-back and screen, oldest first.
    std::vector<std::string> lastLines(size_t count) const;
    // Text between two positions (inclusive start, exclusive end), rows joined by line feeds.
    std::string text(int startRow, int startCol, int endRow, int endCol) const;
    size_t scrollbackCount() const { return scrollback_.size(); }
    void setScrollbackLimit(size_t lines);

    int cursorRow() const { return cursorRow_; }
    int cursorCol() const { return cursorCol_; }
    bool cursorVisible() const { return cursorVisible_; }
    bool cursorBlinks() const { return cursorBlink_; }
    TerminalCursorShape cursorShape() const { return cursorShape_; }
    bool altScreen() const { return altScreen_; }
    bool reverseVideo() const { return reverseVideo_; }
    TerminalMouseMode mouseMode() const { return mouseMode_; }
    const std::string& title() const { return title_; }

    // Input from the user.
    void sendKey(TerminalKey key, TerminalModifiers mods = {});
    void sendCharacter(char32_t c, TerminalModifiers mods = {});
    void sendText(std::string_view utf8);  // typed text as is
    void paste(std::string_view utf8);     // wrapped in bracketed-paste markers when the program asked
    void mouseMove(int row, int col, TerminalModifiers mods = {});
    void mouseButton(int button, bool pressed, TerminalModifiers mods = {});
    void focusChanged(bool focused);

    // Colours: the 16-entry ANSI palette and the default foreground and background.
    void setPalette(const std::vector<TerminalColor>& sixteen);
    void setDefaultColors(TerminalColor foreground, TerminalColor background);
    TerminalColor paletteColor(int index) const;

    // Clipboard writes larger than this are dropped.
    void setClipboardLimit(size_t bytes) { clipboardLimit_ = bytes; }
    void setClipboardAllowed(bool allowed) { clipboardAllowed_ = allowed; }

private:
    // A scrolled-off row as libvterm's own cells, trailing blanks dropped; converted when read.
    struct Line {
        std::vector<unsigned char> raw;
        int count = 0;
        std::vector<std::pair<std::pair<int, int>, std::string>> links;  // [start, end) -> url
    };
    struct Hooks;  // libvterm's callbacks, kept out of this header
    friend struct Hooks;
    TerminalCell convert(const void* vtermCell) const;
    void handleOSC(std::string_view command);
    void emitDamage(int first, int end);

    VTerm* vt_ = nullptr;
    VTermScreen* screen_ = nullptr;
    VTermState* state_ = nullptr;
    Callbacks callbacks_;
    int rows_, cols_;
    size_t scrollbackLimit_;
    std::deque<Line> scrollback_;
    int cursorRow_ = 0, cursorCol_ = 0;
    bool cursorVisible_ = true, cursorBlink_ = true, altScreen_ = false, reverseVideo_ = false;
    TerminalCursorShape cursorShape_ = TerminalCursorShape::block;
    TerminalMouseMode mouseMode_ = TerminalMouseMode::none;
    std::string title_;
    bool sendingInput_ = false;
    // OSC 8: the link in force and the cells it was written to.
    std::string activeLink_;
    int linkStartRow_ = 0, linkStartCol_ = 0;
    struct LinkSpan {
        int row, startCol, endCol;
        std::string url;
    };
    std::vector<LinkSpan> links_;
    size_t clipboardLimit_ = 1 << 20;
    bool clipboardAllowed_ = true;
    // A damage span collected while feeding, reported once per feed.
    int damageFirst_ = -1, damageEnd_ = -1;
};

}  // namespace kestrune
