#pragma once
// Text the review views type into an agent's terminal: it comes from diffs, forge comments and
// the user, so it must not be able to drive the terminal or submit early.
#include <string>
#include <string_view>

namespace kestrune::ReviewPrompt {

// Drops control characters (C0 except line feed and tab, DEL, C1); line breaks stay.
std::string sanitized(std::string_view text);
// The sanitized text between bracketed-paste markers, so the agent takes it as one paste.
std::string bracketed(std::string_view text);
// What to type for a program: one bracketed paste when it turned the mode on; otherwise the
// sanitized text on one line (a line feed would submit it early), runs of line breaks as a space.
std::string forTerminal(std::string_view text, bool bracketedPaste);

// What became of text meant for an agent.
enum class Delivery {
    delivered,
    notRunning,      // no agent pane, or its program isn't running
    awaitingAnswer,  // the agent is blocked on a question: typing would answer it
    inputPending,    // the user has typed on the agent's input line: the text would land after it
};

}  // namespace kestrune::ReviewPrompt
