#pragma once
// The terminal emulator core: libvterm's parser and state layer over our own screen of cells with
// scroll-back, encodes keys, pastes and mouse events the way xterm does, and reports what the
// view must know (damage, title, bell, clipboard writes, replies to send back to the program).
// One thread may feed it while another reads and types: every public call takes its lock, and
// output fed with feedQueued() tells nothing at once; what it would tell waits, in order, until the
// reading thread delivers it.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "DaemonWire/PTYSizeMarkFilter.h"
#include "Platform/TerminalSequenceGuard.h"

struct VTerm;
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
    TerminalColor underlineColor{0, 0, 0, true};  // SGR 58; the default is the text's colour
    std::string hyperlink;  // OSC 8 target, if any
    bool operator==(const TerminalCell&) const = default;
};

enum class TerminalCursorShape { block, underline, bar };
enum class TerminalMouseMode { none, click, drag, move };

enum class TerminalKey {
    enter, tab, backspace, escape, up, down, left, right, insert, deleteKey, home, end, pageUp, pageDown,
    f1, f2, f3, f4, f5, f6, f7, f8, f9, f10, f11, f12,
    // The keypad's keys that send their own bytes in application keypad mode, and its middle key
    // without NumLock.
    keypadEnter, keypadPlus, keypadMinus, keypadMultiply, keypadDivide, keypadBegin,
};

struct TerminalModifiers {
    bool shift = false, alt = false, control = false;
};

class TerminalEmulator {
public:
    // A double-width line on a screen one column wide is no column wide to libvterm 0.1.4, whose
    // cursor then stands at column -1 (and a tab stop set there lands outside its table).
    static constexpr int kMinCols = 2;
    struct Callbacks {
        // Bytes for the program. `isReply` is true for the emulator's own answers (device
        // attributes, cursor position reports), false for typed keys, pastes and mouse reports.
        std::function<void(std::string_view bytes, bool isReply)> output;
        std::function<void(int firstRow, int endRow)> damage;  // rows [first, end) changed
        // The whole screen moved up by `lines` rows, as output scrolls it: a row no damage names
        // shows what the row `lines` below it showed. Told before the damage of the same output,
        // which is counted after the move.
        std::function<void(int lines)> scrolled;
        std::function<void(const std::string&)> title;
        std::function<void()> bell;
        std::function<void(const std::string& bytes)> clipboardWrite;  // OSC 52, already decoded
        std::function<void(int rows, int cols)> resized;
        std::function<void()> scrollbackChanged;
        // On the feeding thread, under the lock: output fed with feedQueued() left something to
        // deliver where nothing waited undelivered and unannounced before.
        std::function<void()> queued;
    };

    // The emulator's lock. A reader waiting for it goes ahead of the feeding thread's next piece,
    // so it waits for one piece of output at most. The thread that holds it may take it again.
    class ScreenLock {
    public:
        void lock();
        void unlock() { mutex_.unlock(); }
        // The feeding thread: after the readers that wait.
        void lockToFeed();

    private:
        std::recursive_mutex mutex_;
        std::atomic<int> readers_{0};
        std::atomic<bool> feederWaits_{false};
        std::mutex gateMutex_;
        std::condition_variable gate_;
    };
    using Hold = std::unique_lock<ScreenLock>;

    TerminalEmulator(int rows, int cols, size_t scrollbackLines = 10000);
    ~TerminalEmulator();
    TerminalEmulator(const TerminalEmulator&) = delete;
    TerminalEmulator& operator=(const TerminalEmulator&) = delete;

    Callbacks& callbacks() { return callbacks_; }

    void feed(std::string_view bytes);
    // Output fed on another thread than the one that reads the screen: the callbacks it would call
    // wait until deliverQueued(). Given at most kFeedPiece at a time, readers wait little for it.
    void feedQueued(std::string_view bytes);
    // On the reading thread: calls the callbacks queued output left, in order. False when none.
    bool deliverQueued();
    // Whether callbacks of queued output wait to be delivered.
    bool hasQueued() const {
        Hold h = hold();
        return !told_.empty();
    }
    // Whether they tell more than how the screen changed (a reply, a title, a bell, a clipboard
    // write, a size): callbacks_.queued is called again for the first of those since delivery.
    bool hasQueuedBeyondScreen() const {
        Hold h = hold();
        return urgentQueued_;
    }
    // Keeps the screen as it is across several calls (the feeding thread waits).
    [[nodiscard]] Hold hold() const { return Hold(lock_); }
    // Output that was already answered once (a replay rebuilding the screen): its queries get no
    // replies, and the daemon's size marks in it resize the screen.
    void feedWithoutReplies(std::string_view bytes);
    // Live output from the daemon: its size marks resize the screen where they stand, as a
    // replay's do, so the screen changes size where the program's output did.
    void setFollowsSizeMarks(bool follows) {
        Hold h = hold();
        followsSizeMarks_ = follows;
    }
    // Whether replies to queries reach the program at all (only one view of a pane answers).
    void setRepliesEnabled(bool enabled) {
        Hold h = hold();
        repliesEnabled_ = enabled;
    }
    bool repliesEnabled() const {
        Hold h = hold();
        return repliesEnabled_;
    }
    // Back to the initial state: blank screen, no scroll-back, default modes and pen.
    void reset();
    // As terminals do on a size change, the scrolling margins become the whole screen; this
    // happens also when the size stays the same.
    void resize(int rows, int cols);
    int rows() const {
        Hold h = hold();
        return rows_;
    }
    int cols() const {
        Hold h = hold();
        return cols_;
    }

    // Rows count from the top of the visible screen; negative rows reach into scroll-back
    // (-1 is the newest line that scrolled off).
    TerminalCell cell(int row, int col) const;
    // Every cell of a row as cell() gives them, into `out` (emptied first): a paint copies whole
    // rows, each frame of a flood the whole screen.
    void rowCells(int row, std::vector<TerminalCell>& out) const;
    // One row's text exactly as shown, trailing blanks trimmed.
    std::string lineText(int row) const;
    // The visible screen, one text per row.
    std::vector<std::string> screenLines() const;
    // The last `count` rows of the visible screen up to its last row with text, oldest first:
    // only those rows are read.
    std::vector<std::string> screenTail(int count) const;
    // The last `count` non-blank-trimmed rows of scroll-back and screen, oldest first.
    std::vector<std::string> lastLines(size_t count) const;
    // Text between two positions (inclusive start, exclusive end): rows joined by line feeds,
    // except where a line went on past the margin into the next row, which joins as printed.
    std::string text(int startRow, int startCol, int endRow, int endCol) const;
    // Whether the row's line went on into the next row (output wrapped it at the margin).
    bool wrapsIntoNext(int row) const;
    // The first and last row of the line a row belongs to, across the rows it wrapped over.
    std::pair<int, int> lineRows(int row) const;
    size_t scrollbackCount() const {
        Hold h = hold();
        return scrollback_.size();
    }
    // How a screen row is drawn (DECDWL, DECDHL): 0 normal, 1 double width, 2 the top and 3 the
    // bottom half of double height. Scroll-back rows are normal.
    int lineSize(int row) const;
    void setScrollbackLimit(size_t lines);

    int cursorRow() const {
        Hold h = hold();
        return cursorRow_;
    }
    int cursorCol() const {
        Hold h = hold();
        return cursorCol_;
    }
    bool cursorVisible() const {
        Hold h = hold();
        return cursorVisible_;
    }
    bool cursorBlinks() const {
        Hold h = hold();
        return cursorBlink_;
    }
    TerminalCursorShape cursorShape() const {
        Hold h = hold();
        return cursorShape_;
    }
    bool altScreen() const {
        Hold h = hold();
        return altScreen_;
    }
    bool reverseVideo() const {
        Hold h = hold();
        return reverseVideo_;
    }
    TerminalMouseMode mouseMode() const {
        Hold h = hold();
        return mouseMode_;
    }
    // While a mouse report the program asked for goes out: where the pointer went, no typed key.
    bool reportingMouse() const {
        Hold h = hold();
        return reportingMouse_;
    }
    // The program turned bracketed paste on (mode 2004).
    bool bracketedPaste() const;
    // Extended key reports the program asked for: xterm's modifyOtherKeys level (CSI > 4 ; n m)
    // and the progressive CSI u flags (CSI > flags u). With neither, keys send the bytes every
    // terminal sends.
    int modifyOtherKeys() const {
        Hold h = hold();
        return modifyOtherKeys_;
    }
    int keyboardFlags() const {
        Hold h = hold();
        return keyboardFlags_.empty() ? 0 : keyboardFlags_.back();
    }
    std::string title() const {
        Hold h = hold();
        return title_;
    }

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
    // The caret's colour, as OSC 12 tells it; the default foreground until set.
    void setCursorColor(TerminalColor color) {
        Hold h = hold();
        cursorColor_ = color;
    }
    TerminalColor paletteColor(int index) const;
    // Colours the program set (OSC 10, 11 and 12), shown over the theme's until it resets them
    // (OSC 110, 111, 112); palette entries it set (OSC 4) likewise until OSC 104.
    struct ProgramColors {
        std::optional<TerminalColor> foreground, background, cursor;
    };
    ProgramColors programColors() const {
        Hold h = hold();
        return programColors_;
    }

    // Clipboard writes larger than this are dropped.
    void setClipboardLimit(size_t bytes);
    void setClipboardAllowed(bool allowed) {
        Hold h = hold();
        clipboardAllowed_ = allowed;
    }
    // Whether printable text may be written into the cells without libvterm; off, libvterm reads
    // every byte (the reference the direct path is checked against).
    void setDirectText(bool on) {
        Hold h = hold();
        directText_ = on;
    }

private:
    // One cell of our screen: libvterm's parser and state layer drive it, rows live in a ring
    // (a scroll moves an index) and a row leaving the top moves into scroll-back as it is.
    struct Cell {
        uint32_t ch = 0;  // 0 blank; kWideTail for the second half of a wide character
        uint32_t fg = 0, bg = 0;  // libvterm's colour values, packed
        uint16_t attrs = 0;
        uint16_t decoration = 0;  // index into decorations_, 0 none
    };
    struct Row {
        // At least the screen's width; a normal screen's line that was wider keeps its cells past
        // the margin until the line is written to its end or erased there.
        std::vector<Cell> cells;
        std::vector<std::pair<int, std::u32string>> marks;  // column -> base character and its combining marks
        bool wraps = false;  // the line went on into the next row at the margin
    };
    struct Buffer {
        std::vector<Row> ring;
        int base = 0;
    };
    struct Pen {
        uint32_t fg = 0, bg = 0;
        uint16_t attrs = 0;
    };
    struct Hooks;  // libvterm's callbacks, kept out of this header
    friend struct Hooks;

    // What a callback is to hear, kept while output is fed with feedQueued().
    struct Told {
        enum class Kind : uint8_t { damage, scrolled, title, bell, clipboard, reply, resized, scrollback } kind;
        int a = 0, b = 0;
        std::string text;
    };
    void tell(Told told);
    void run(const Told& told);
    void deliverLocked();
    mutable ScreenLock lock_;
    std::vector<Told> told_;
    bool queueing_ = false;  // while feedQueued() feeds
    bool announced_ = false;  // callbacks_.queued was called since the last delivery
    bool urgentQueued_ = false, urgentAnnounced_ = false;  // the same for more than screen changes

    // Rows [0, rows_) of the ring from its base; a compare rather than a division, as every
    // glyph asks for its row.
    size_t ringIndex(int r) const {
        const int i = active_->base + r;
        return static_cast<size_t>(i >= rows_ ? i - rows_ : i);
    }
    Row& row(int r) { return active_->ring[ringIndex(r)]; }
    const Row& row(int r) const { return active_->ring[ringIndex(r)]; }
    const Row* rowAt(int r) const;  // screen or scroll-back; nullptr outside
    Row* rowAt(int r) { return const_cast<Row*>(std::as_const(*this).rowAt(r)); }
    Cell blank() const;
    void blankRow(Row& r, int from = 0, int to = -1) const;
    void dropTail(Row& r) const;
    void scrollUp(int top, int bottom, int n);
    void scrollDown(int top, int bottom, int n);
    void pushScrollback(Row& r);
    void resizeBuffers(int rows, int cols, int* cursorDelta);
    TerminalCell convert(const Row& r, int col) const;
    // A cell's attributes and decoration (bold … hyperlink), as every reader shows them.
    void setStyle(const Cell& c, TerminalCell& out) const;
    TerminalColor toColor(uint32_t packed, bool isForeground) const;
    void handleOSC(std::string_view command);
    // An answer to an OSC query, ended as the query was.
    void replyOSC(const std::string& body);
    void useDecoration();
    bool handleCSI(char leader, const long args[], int argcount, char command);
    void reply(std::string_view bytes);
    void typed(std::string_view bytes);
    // `shiftedCode`, where it differs, is the character Shift makes of the key: what xterm's
    // modifyOtherKeys reports name.
    bool extendedKey(int code, TerminalModifiers mods, int shiftedCode = -1);
    void emitDamage(int first, int end);
    void resetMargins();

    void setStringLimits();

    VTerm* vt_ = nullptr;
    // What reaches libvterm's parser passes this first; `guarded_` holds what it let through.
    TerminalSequenceGuard guard_;
    std::string guarded_;
    // The daemon's size marks go before the guard: one can fall inside a sequence or a
    // character. A replay takes a mark's size where what it fell inside ends.
    PTYSizeMarkFilter sizeMarks_;
    std::string unmarked_;
    std::vector<PTYSizeMarkFilter::Mark> marks_;
    std::optional<std::pair<int, int>> pendingSize_;
    static constexpr size_t kFeedPiece = 8192;  // the most of a write libvterm is given at once
    VTermState* state_ = nullptr;
    Callbacks callbacks_;
    int rows_, cols_;
    size_t scrollbackLimit_;
    Buffer primary_, alternate_;
    Buffer* active_ = &primary_;
    std::deque<Row> scrollback_;
    Pen pen_;
    int cursorRow_ = 0, cursorCol_ = 0;
    int primaryCursorRow_ = 0;  // behind the alternate screen, the primary screen's cursor row
    bool cursorVisible_ = true, cursorBlink_ = true, altScreen_ = false, reverseVideo_ = false;
    TerminalCursorShape cursorShape_ = TerminalCursorShape::block;
    TerminalMouseMode mouseMode_ = TerminalMouseMode::none;
    std::string title_;
    bool sendingInput_ = false;
    bool reportingMouse_ = false;
    // Set while bracketedPaste() asks libvterm: its output then only says whether a marker came.
    mutable bool probing_ = false;
    mutable bool probeAnswered_ = false;
    mutable std::string probeOutput_;
    bool repliesEnabled_ = true;
    bool replaying_ = false;
    bool followsSizeMarks_ = false;
    // What a cell has beyond its pen: an OSC 8 target and an underline colour (SGR 58, a packed
    // VTermColor). Cells hold the index; 0 is neither.
    struct Decoration {
        std::string link;
        std::optional<uint32_t> underline;
        bool operator==(const Decoration&) const = default;
    };
    std::vector<Decoration> decorations_{Decoration{}};
    Decoration pending_;  // what the pen puts now
    uint16_t activeDecoration_ = 0;
    std::optional<TerminalColor> cursorColor_;
    ProgramColors programColors_;
    std::map<int, TerminalColor> programPalette_;
    // OSC 4, 10-12 and their resets; false for any other command.
    bool handleColorOSC(std::string_view code, std::string_view rest);
    // Palette entry `index` (0-255) as drawn, a program's own entry included.
    TerminalColor indexedColor(int index) const;
    // The theme's default text and background, before a program's own.
    std::pair<TerminalColor, TerminalColor> themeDefaultColors() const;
    bool oscEndedWithBell_ = false;  // while the OSC being read ended with BEL
    size_t bellEnded_ = 0;           // the guard's BEL-ended strings this chunk has passed
    // ANSI modes libvterm keeps to itself, followed for mode reports: insert (4), new line (20).
    bool insertMode_ = false, newLineMode_ = false;
    size_t clipboardLimit_ = 1 << 20;
    bool clipboardAllowed_ = true;
    int modifyOtherKeys_ = 0;
    // What libvterm 0.1.4 gets wrong or lacks is followed in the stream in front of it: the key
    // report CSIs led by '<' or '=' (dropped before its fallbacks), modes past the first of a
    // list, mode 47, DECCOLM, concealed text (SGR 8), the saved cursor, scroll regions it
    // should ignore, the cursor report under origin mode, the tab stop report and restore, and
    // three glyphs of the line-drawing set.
    struct Sequence;
    struct Feeder;
    struct CursorSave {
        char charsets[4] = {'B', 'B', 'B', 'B'};  // G0..G3 by their designating final byte
        int shift = 0;                            // the set invoked into GL
        bool conceal = false;
    };
    // Puts printable ASCII where libvterm would and returns how much it took; kNotDirect when this
    // text is libvterm's to read (a mode, a character set or a line size changes what it draws).
    static constexpr size_t kNotDirect = static_cast<size_t>(-1);
    size_t putDirect(Feeder& f, std::string_view text);
    // Moves libvterm's cursor to the end of the text written without it, where libvterm puts the
    // last character again: it then holds the glyph a REP or a combining mark needs.
    void endDirect(Feeder& f);
    bool directText_ = true;
    // libvterm's last glyph ended its row: the next may wrap first, which only libvterm knows.
    bool mayWrapNext_ = false;
    // Where the last glyph libvterm put ended a row, while the cursor stayed there: a glyph put
    // at the start of the next row then wrapped the line. The row follows the screen's scrolls
    // (into scroll-back, negative); kNoWrap when there is none.
    static constexpr int kNoWrap = -(1 << 30);
    int wrapRow_ = kNoWrap, wrapCol_ = 0;
    bool lastGlyphProtected_ = false;  // DECSCA, as libvterm put the last glyph
    bool protectedPen_ = false;        // DECSCA as the program last set it, for its report
    bool leftRightMargins_ = false;    // DECLRMM (mode 69)
    // DECCOLM (mode 3) as a program set it, which it may only while mode 40 allows it; the width
    // stays the pane's either way. A reset keeps mode 40, as xterm's does.
    bool columns132_ = false, columnModeAllowed_ = false;
    // A set other than ASCII was designated, or another set than G0 invoked (libvterm's G1 is
    // the line-drawing set), since the last reset: the sets are followed for xterm's glyphs, not
    // closely enough to tell which one draws text.
    bool otherCharsets_ = false;
    void feedPiece(std::string_view piece);
    void feedGuarded(std::string_view bytes);
    void feedChunk(std::string_view chunk);
    // An SGR of colours, resets and the attributes libvterm keeps (a coloured flood changes its
    // pen with every word) is taken here without libvterm, which is told the whole pen before any
    // other sequence it reads (one may save or restore the pen) but one that resets it. False,
    // and nothing changed, for any other.
    bool takeColors(std::string_view params);
    void tellPen(Feeder& f, size_t at);
    // DECRQM for the modes libvterm does not report as xterm does.
    void answerModeRequest(const Sequence& s, Feeder& f);
    // DECRQSS for the settings libvterm does not report as xterm does.
    void answerStatusRequest(std::string_view setting, const Sequence& s, Feeder& f);
    // The caret a reset leaves: a steady block, as xterm's (libvterm's blinks).
    void steadyCaret(Feeder* f = nullptr);
    void followUnderlineColor(const Sequence& s, Feeder& f);
    // DECRQSS "m" as xterm answers it.
    // `forLibvterm`: colours as libvterm reads them back, ';'-separated.
    std::string describePen(bool forLibvterm = false) const;
    void followSequence(const Sequence& s, Feeder& f);
    void followModes(const Sequence& s, Feeder& f);
    // DECSC, SCOSC and 1048 save into the shown screen's slot; DECRC, SCORC and 1048 put it back.
    void saveCursor();
    void restoreCursor(Feeder& f);
    // The left margin libvterm's origin mode counts from (0 without DECLRMM).
    int leftMargin();
    void setConceal(bool on);
    void resetFollowed();
    // DEC special graphics as xterm draws them where libvterm's table differs, in the text
    // [from, to) of the chunk.
    void followGraphicsText(size_t from, size_t to, Feeder& f);
    // libvterm keeps its tab stops to itself: they are followed for the tab stop report
    // (DECTABSR) and put back into it for DECRSPS.
    void resetTabStops(int from = 0);
    void restoreTabStops(std::string_view list, Feeder& f);
    std::string tabStopReport() const;
    std::vector<bool> tabStops_;
    CursorSave followed_;
    // The saved cursor, one per screen as xterm keeps them: libvterm keeps one for both, puts
    // back the caret's visibility and shape with it, and has no origin mode, protection or
    // character sets in it. Kept here and put back by writing them to libvterm. Nothing saved
    // puts back the home position, the default pen and origin mode off.
    struct SavedCursor {
        bool saved = false;
        int row = 0, col = 0;
        Pen pen;
        CursorSave sets;
        bool origin = false, protectedPen = false;
    };
    SavedCursor savedCursor_[2];  // the primary screen's, the alternate screen's
    // libvterm 0.1.4 runs REP by putting the last glyph again and moving on by its width: a
    // width of 0 (nothing put yet, a lone combining mark, only DECALN's fill) loops for ever.
    int lastGlyphWidth_ = 0;
    bool originMode_ = false;
    int marginTop_ = 0;
    // Pushed CSI u flags, newest last: the screen's in use, and the primary screen's own while the
    // alternate screen is shown (each screen keeps its stack, so a full-screen program's flags
    // end with its screen).
    std::vector<int> keyboardFlags_, primaryKeyboardFlags_;
    // The extended key modes back off: at a hard or soft reset.
    void resetKeyModes();
    // A damage span collected while feeding, reported once per feed.
    int damageFirst_ = -1, damageEnd_ = -1;
    int scrolled_ = 0;  // lines the whole screen moved up during a feed
    // libvterm's colours lag ours (takeColors).
    bool penUntold_ = false;
};

}  // namespace kestrune
