/*
 * Asks StatusColors for the colours of pane statuses, workspace activities and added diff lines,
 * and compares them with the theme's own tokens. run() supplies the built-in themes and the
 * standard streams, while check() takes any, so a caller can pass a theme made to fail. Failures
 * gather in one flag, and the status is decided after the last check.
 */
#include "SelfTests/StatusColorSelfTest.h"

#include <cmath>
#include <iostream>
#include <string>

#include "DesignSystem/StatusColors.h"

namespace kestrune::StatusColorSelfTest {

using RGBA = KestruneTheme::RGBA;

bool equalColor(const RGBA& a, const RGBA& b) {
    auto close = [](double x, double y) { return std::fabs(x - y) < 0.001; };
    return close(a.red, b.red) && close(a.green, b.green) && close(a.blue, b.blue) && close(a.opacity, b.opacity);
}

namespace {

// `crossed` is the token of another status that must not be shown here. Passing the first test and
// failing the second means that the theme gives both tokens almost the same colour, so a user
// could not tell them apart.
bool checkOne(const std::string& name, const RGBA& actual, const RGBA& crossed, const RGBA& expected, std::ostream& err) {
    if (!equalColor(actual, expected)) {
        err << "status color self-test failed: " << name << " does not match expected token\n";
        return false;
    }
    if (equalColor(actual, crossed)) {
        err << "status color self-test failed: " << name << " still maps to the crossed token\n";
        return false;
    }
    return true;
}

}  // namespace

int check(const KestruneTheme& theme, const std::vector<ThemePair>& diffPairs, std::ostream& out, std::ostream& err) {
    using S = AgentPane::Status;
    using A = WorkspaceActivity;
    const auto& st = theme.status;
    const RGBA& muted = theme.palette.muted;
    bool ok = true;
    auto pane = [&](S s) { return StatusColors::paneStatus(s, theme); };
    auto activity = [&](A a) { return StatusColors::workspaceActivity(a, theme); };
    // `&=` evaluates its right side even when `ok` is already false, unlike `&&`, so one failure
    // does not hide the next.
    ok &= checkOne("AgentPane.running", pane(S::running), st.blocked, st.running, err);
    ok &= checkOne("AgentPane.blocked", pane(S::blocked), st.error, st.blocked, err);
    ok &= checkOne("AgentPane.done", pane(S::done), st.running, st.done, err);
    ok &= checkOne("AgentPane.idle", pane(S::idle), st.running, muted, err);
    ok &= checkOne("WorkspaceActivity.busy", activity(A::busy), st.error, st.running, err);
    ok &= checkOne("WorkspaceActivity.question", activity(A::question), st.running, st.blocked, err);
    ok &= checkOne("WorkspaceActivity.done", activity(A::done), st.running, st.done, err);
    ok &= checkOne("WorkspaceActivity.idle", activity(A::idle), st.running, muted, err);

    for (const auto& pair : diffPairs) {
        for (const auto& [label, t] : {std::pair<const char*, const KestruneTheme*>{"dark", &pair.dark}, {"light", &pair.light}}) {
            const std::string name = "DiffPane.addition[" + t->id + "/" + label + "]";
            RGBA actual = StatusColors::diffAddition(*t);
            // A theme whose done and running tokens share a colour passes here, as there is
            // nothing to mix up; checkOne() makes no such exception.
            if (!equalColor(actual, t->status.done)) {
                err << "status color self-test failed: " << name << " is not status.done\n";
                ok = false;
            } else if (!equalColor(t->status.done, t->status.running) && equalColor(actual, t->status.running)) {
                err << "status color self-test failed: " << name << " still maps to status.running\n";
                ok = false;
            }
        }
    }
    if (!ok) return 1;
    out << "status color self-test passed\n";
    return 0;
}

int run() { return check(KestruneTheme::controlRoomDark(), ThemePair::defaultPairs(), std::cout, std::cerr); }

}  // namespace kestrune::StatusColorSelfTest
