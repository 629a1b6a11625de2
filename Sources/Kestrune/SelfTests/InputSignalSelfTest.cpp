/*
 * Replaces the global input handler with one that records pane ids, then sends a pane both
 * emulator replies and a real key press. Replies must leave the record empty, the key must add
 * exactly one entry, and a further reply must not add a second. The handler captures a local
 * vector, so each way out of `run` clears it first.
 */
#include "SelfTests/InputSignalSelfTest.h"

#include <QCoreApplication>
#include <QKeyEvent>
#include <cstdio>
#include <string>
#include <vector>

#include "Panes/AgentStatusCenter.h"
#include "Panes/PaneTerminalView.h"
#include "Panes/TerminalHost.h"
#include "SelfTests/SelfTestSupport.h"

namespace kestrune::InputSignalSelfTest {

namespace {

std::string listed(const std::vector<std::string>& inputs) {
    std::string out = "[";
    for (size_t i = 0; i < inputs.size(); ++i) {
        if (i) out += ", ";
        out += "\"" + inputs[i] + "\"";
    }
    return out + "]";
}

// The emulator answering a query: its output callback, marked as its own reply.
void emulatorAnswers(PaneTerminalView& view, const std::string& answer) {
    // Calls the callback the view itself installed, so the reply takes the view's own path; the
    // `true` is what sets it apart from typed input.
    auto& output = view.emulator().callbacks().output;
    if (output) output(answer, true);
}

int32_t failWith(const std::string& line) {
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
    // The handler refers to `inputs` in the frame of `run`, which is about to end; left in place
    // it would write to a dead vector.
    AgentStatusCenter::onInput() = nullptr;
    return 1;
}

}  // namespace

int32_t run() {
    SelfTestSupport::ensureApplication();
    TerminalHost host("self-test-pane");
    PaneTerminalView& view = *host.terminalView();
    std::vector<std::string> inputs;
    AgentStatusCenter::onInput() = [&inputs](const QString& paneID, bool) { inputs.push_back(paneID.toStdString()); };

    // The kinds of reply a terminal sends for a device-attributes and a cursor-position query; the
    // second reports row 24, column 80.
    const std::string deviceAttributes = "\x1b[?62;c";
    const std::string cursorPosition = "\x1b[24;80R";
    emulatorAnswers(view, deviceAttributes);
    emulatorAnswers(view, cursorPosition);
    // A focus change may also make a terminal send bytes that nobody typed, so it has to leave the
    // record empty too.
    view.emulator().focusChanged(true);
    view.feed("\x1b[c\x1b[6n");  // queries the emulator answers by itself
    if (!inputs.empty()) return failWith("FAIL: emulator response reached noteInput " + listed(inputs));

    QKeyEvent press(QEvent::KeyPress, Qt::Key_Y, Qt::NoModifier, "y");
    QCoreApplication::sendEvent(&view, &press);
    // Comparing the whole vector checks the pane id and the count together: a key reported twice
    // fails as well.
    if (inputs != std::vector<std::string>{"self-test-pane"})
        return failWith("FAIL: user input did not reach noteInput, got " + listed(inputs));

    // Repeated after a key press to catch a view that, once it has seen typing, counts replies as
    // input.
    emulatorAnswers(view, cursorPosition);
    if (inputs != std::vector<std::string>{"self-test-pane"})
        return failWith("FAIL: emulator response after user input reached noteInput " + listed(inputs));

    AgentStatusCenter::onInput() = nullptr;
    std::printf("input signal self-test passed\n");
    std::fflush(stdout);
    return 0;
}

}  // namespace kestrune::InputSignalSelfTest
