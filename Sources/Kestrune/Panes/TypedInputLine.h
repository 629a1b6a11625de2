#pragma once
// What has been typed on a pane's input line since its last submit, as far as the bytes sent to
// its program tell: characters and pastes add to it, erasing keys take from it, Return submits
// it, Ctrl-C and Ctrl-U clear it. Cursor and function keys change nothing. Text meant for the
// agent (notices, comments) waits while the line holds something, so it never lands after a
// half-typed prompt; a Return on a line that held something is a submitted turn, unless the line
// began with "/": a command to the program itself (/clear, /new), which starts no turn.
#include <string_view>

namespace kestrune {

class TypedInputLine {
public:
    // Takes bytes as the program receives them; true when they submitted a turn.
    bool feed(std::string_view bytes);
    // A submit that follows typed text (a lone carriage return sent after it); true as feed.
    bool submit();
    bool empty() const { return count_ == 0; }
    void clear();

private:
    enum class Escape { none, start, csi, ss3 };
    void add(unsigned char c);
    int count_ = 0;
    bool command_ = false;
    Escape escape_ = Escape::none;
    bool inPaste_ = false;
    std::string_view::size_type csiLength_ = 0;
    char csiParams_[8] = {};
};

}  // namespace kestrune
