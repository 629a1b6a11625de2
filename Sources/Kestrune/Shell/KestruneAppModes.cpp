/*
 * Recognises the program's command-line words, reports those it does not take, builds the help
 * text and runs the chosen mode. One static table drives this: matchFlag searches it,
 * argumentProblem checks the words against it, helpOrVersion lists it and runMode takes the runner
 * from it. A mode without a runner there is sought in the list behind handedOver(), so that list
 * has to be filled before help is built or a mode runs. Two number helpers, for pane columns and
 * for seconds, stand apart from the table.
 */
#include "Shell/KestruneAppModes.h"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <initializer_list>
#include <set>
#include <string_view>

#include "WorkflowEngine/StageBoardConversion.h"
#include "Workspace/ReleaseNotes.h"
#include "KestruneVersion.h"

namespace kestrune::KestruneApp {

namespace {

// What has to follow a flag. matchFlag uses it to collect the values and argumentProblem to skip
// them, so a new kind needs handling in both; argumentProblem counts a kind it does not list as
// taking no value.
enum class Test { present, withValue, withTwoValues, withOptionalValue };

int dumpReleaseNotes(const FlagMatch&) {
    std::printf("%s\n", ReleaseNotes::allAsJSON().c_str());
    // Stdout is buffered in full when it goes to a pipe or a file, so the flush puts the JSON out
    // before the mode reports success.
    std::fflush(stdout);
    return 0;
}
// Relies on the table's withTwoValues: matchFlag then hands over exactly two values. A FlagMatch
// built by hand with fewer makes at() throw.
int convertStageBoard(const FlagMatch& m) { return StageBoardConversion::run(m.values.at(0), m.values.at(1)); }

// One entry per mode: how it is recognised and, for the shell's own tools, what runs it. The
// other modes run what main() handed over; a mode nobody runs is not built yet.
struct Flag {
    const char* name;
    Test test;
    // Null means the table has no runner of its own; runMode and the help text then look the name
    // up with handedMode.
    int (*run)(const FlagMatch&) = nullptr;
};

// The order of the entries is also their priority: when several modes are given, matchFlag takes
// the one that stands first here, not the one typed first.
const std::vector<Flag>& flags() {
    static const std::vector<Flag> table = {
        {"--dump-release-notes", Test::present, dumpReleaseNotes},
        {"--self-test-tab-hit-targets", Test::present},
        {"--self-test-plan-view", Test::present},
        {"--self-test-workflow-canvas", Test::present},
        {"--convert-stage-board", Test::withTwoValues, convertStageBoard},
        {"--graph-doctor", Test::withOptionalValue},
        {"--self-test-graph-revive", Test::present},
        {"--self-test-pty", Test::present},
        {"--self-test-ptyd", Test::present},
        {"--self-test-settings", Test::present},
        {"--self-test-status-watcher", Test::present},
        {"--self-test-worktree", Test::present},
        {"--self-test-diff", Test::present},
        {"--self-test-sessions", Test::present},
        {"--self-test-forge-accounts", Test::present},
        {"--self-test-status-colors", Test::present},
        {"--self-test-input-signal", Test::present},
        {"--self-test-usage", Test::present},
        {"--self-test-appactions", Test::present},
        {"--self-test-memory-reachability", Test::present},
        {"--self-test-automation", Test::present},
        {"--self-test-browser", Test::present},
        {"--self-test-executor", Test::present},
        {"--self-test-memory-graph", Test::present},
        {"--self-test-memory-supervisor", Test::present},
        {"--self-test-right-sidebar", Test::present},
        {"--self-test-janitor-runner", Test::present},
        {"--self-test-digest-store", Test::present},
        {"--self-test-menu", Test::present},
        {"--self-test-assistant", Test::present},
        {"--self-test-voice", Test::present},
        {"--self-test-voicecall", Test::present},
        {"--self-test-audio-devices", Test::present},
        {"--self-test-remotes", Test::present},
        {"--self-test-remote-workspace", Test::present},
        {"--screenshot-remotes", Test::withValue},
        {"--screenshot-remote-workspace", Test::withValue},
        {"--screenshot-ui", Test::withValue},
        {"--self-test-chat-session", Test::present},
        {"--self-test-detection", Test::present},
    };
    return table;
}

// The pointer leads into the static table and stays valid until the program ends; null means the
// word is no mode.
const Flag* entry(const std::string& name) {
    for (const auto& f : flags())
        if (name == f.name) return &f;
    return nullptr;
}

}  // namespace

BuiltIns& handedOver() {
    // One list for the whole process, returned by reference so that the start can fill it in
    // place.
    static BuiltIns builtIns;
    return builtIns;
}

const BuiltInMode* handedMode(const std::string& flag) {
    // An entry whose runner is empty is passed over, so it counts as not built, the same as a
    // missing one. The result points into the shared list: do not keep it across a change to that
    // list.
    for (const auto& m : handedOver().modes)
        if (m.flag == flag && m.run) return &m;
    return nullptr;
}

bool present(const std::vector<std::string>& args, const char* flag) {
    // Whole words are compared, so "--graph-doctor=x" does not count as "--graph-doctor".
    for (const auto& a : args)
        if (a == flag) return true;
    return false;
}

std::optional<std::vector<std::string>> valuesAfter(const std::vector<std::string>& args, const char* flag,
                                                    size_t count) {
    for (size_t i = 0; i < args.size(); ++i) {
        if (args[i] != flag) continue;
        // The last value sits at i + count, which must be a valid index. With four words, the flag
        // at 1 and two values wanted, 1 + 2 = 3 is below 4 and both are returned; with three words
        // the result is none.
        if (i + count >= args.size()) return std::nullopt;
        return std::vector<std::string>(args.begin() + long(i) + 1, args.begin() + long(i + count) + 1);
    }
    return std::nullopt;
}

int notBuilt(const std::string& flag) {
    std::fprintf(stderr, "%s: this mode is not built yet\n", flag.c_str());
    return 2;
}

const std::vector<std::string>& flagTable() {
    static const std::vector<std::string> names = [] {
        // Built once from the mode table, so a mode added there appears here without a second list
        // to keep up.
        std::vector<std::string> out;
        for (const auto& f : flags()) out.emplace_back(f.name);
        return out;
    }();
    return names;
}

// Returns the text to print, or none when neither was asked for. The version is looked for first,
// so it wins when both are given.
std::optional<std::string> helpOrVersion(const std::vector<std::string>& args) {
    auto asks = [&](std::initializer_list<std::string_view> names) {
        for (size_t i = 1; i < args.size(); ++i) {
            // Words after "--" are no options, so a "--help" there is not a request for help.
            if (args[i] == "--") return false;
            for (auto n : names)
                if (args[i] == n) return true;
        }
        return false;
    };
    if (asks({"--version"})) return std::string("Kestrune " KESTRUNE_VERSION "\n");
    if (!asks({"-h", "--help"})) return std::nullopt;
    std::string text =
        "Kestrune — a desktop workspace for command-line coding agents and shells, side by side.\n"
        "\n"
        "USAGE:\n"
        "  Kestrune                 open the window (a second start hands over to the running one)\n"
        "  Kestrune <mode>          run one built-in mode and exit\n"
        "  Kestrune -h | --help     this text\n"
        "  Kestrune --version       the version\n"
        "\n"
        "MODES:\n";
    for (const auto& f : flags()) {
        text += "  ";
        text += f.name;
        // Decided when the help is built: a mode stops being marked as soon as handedOver() holds
        // a runner for it.
        if (!f.run && !handedMode(f.name)) text += "  (not built yet)";
        if (std::string_view(f.name) == "--self-test-ptyd") text += "  (also --self-test-rezu)";
        text += '\n';
    }
    text +=
        "\n"
        "EXIT STATUS:\n"
        "  0  the window was closed or the mode passed; also help and --version\n"
        "  1  the mode failed, the instance root could not be used (the window says why), or its help\n"
        "     or version could not be written\n"
        "  2  usage error: a word it does not take, and nothing was started\n"
        "\n"
        "ENVIRONMENT:\n"
        "  KESTRUNE_ROOT              the instance root (default: Kestrune, or Kestrune-dev for a development\n"
        "                             build, in $XDG_DATA_HOME or ~/.local/share)\n"
        "  KESTRUNE_REZU_SOCKET       the session daemon's socket, when set and not empty\n"
        "  KESTRUNE_SPEECH_MODEL_DIR  the speech model's folder (default: /usr/share/pocketsphinx/model/en-us)\n"
        "  XDG_DATA_HOME              where the instance root is (~/.local/share when unset)\n"
        "  XDG_RUNTIME_DIR            where the sockets and the lock of the default roots are (the root\n"
        "                             itself when unset)\n"
        "  XDG_STATE_HOME             where the logs of the default roots are (~/.local/state when unset)\n"
        "\n"
        "FILES:\n"
        "  $XDG_RUNTIME_DIR/Kestrune/kestrune.sock  the automation socket that kestrune and kestrune-mcp\n"
        "                             reach (Kestrune-dev for a development build; in $KESTRUNE_ROOT for a\n"
        "                             root set elsewhere)\n"
        "  $XDG_RUNTIME_DIR/Kestrune/rezu.sock  the session daemon's socket\n"
        "  $XDG_STATE_HOME/Kestrune/     the session daemon's and the memory server's logs\n"
        "  ~/.local/bin/kestrune         a link to the command-line client, made at start when PATH has none\n"
        "\n"
        "See also: kestrune(1), kestrune-ptyd(1), kestrune-mcp(1).\n";
    return text;
}

namespace {

// Qt's own options (QGuiApplication and the platform plugins), each with one dash or two.
const std::set<std::string_view>& qtOptionsWithValue() {
    // Names stand here without dashes because argumentProblem strips one or two before it looks
    // them up.
    static const std::set<std::string_view> names = {
        "platform", "platformpluginpath", "platformtheme", "plugin", "qwindowgeometry", "geometry", "qwindowicon",
        "icon", "qwindowtitle", "title", "display", "name", "style", "stylesheet", "session", "visual", "ncols",
        "cmap", "fn", "font", "bg", "background", "fg", "foreground", "btn", "button", "inputstyle", "im"};
    return names;
}
const std::set<std::string_view>& qtFlags() {
    static const std::set<std::string_view> names = {"reverse", "nograb", "dograb", "sync", "widgetcount",
                                                     "testability", "qmljsdebugger"};
    return names;
}

// The application's own words beside its modes.
bool isWindowFlag(std::string_view a) { return a == "--open-diff-review" || a == "--open-task-launcher"; }

}  // namespace

// Returns the message for the first word that is not taken, or none when all are fine. Each branch
// steps over the values that belong to its word, so they are not judged as words themselves.
std::optional<std::string> argumentProblem(const std::vector<std::string>& args) {
    for (size_t i = 1; i < args.size(); ++i) {
        const std::string& a = args[i];
        if (a == "--") {
            // A bare "--" at the end is accepted, but there are no positional arguments, so
            // whatever follows it is refused.
            if (i + 1 < args.size()) return "unexpected argument: " + args[i + 1];
            break;
        }
        if (const Flag* f = entry(a)) {
            // Only required values are counted here; the optional one gives 0 and is dealt with
            // after the loop.
            size_t wanted = f->test == Test::withValue ? 1 : f->test == Test::withTwoValues ? 2 : 0;
            for (size_t n = 0; n < wanted; ++n) {
                if (i + 1 >= args.size()) return a + " requires " + (wanted == 1 ? "a value" : "two values");
                ++i;
            }
            if (f->test == Test::withOptionalValue && i + 1 < args.size() && args[i + 1].rfind("-", 0) != 0) ++i;
            continue;
        }
        // Has to come before the dash test below, which would report these two words as unknown
        // options.
        if (isWindowFlag(a)) continue;
        // A lone "-" is too short to be an option and ends up as an unexpected argument.
        if (a.size() > 1 && a[0] == '-') {
            std::string_view name = std::string_view(a).substr(a.rfind("--", 0) == 0 ? 2 : 1);
            // Cuts off an attached value: "--platform=xcb" gives the name "platform=xcb" and the
            // bare "platform". Without "=", find returns npos and the whole name stays.
            std::string_view bare = name.substr(0, name.find('='));
            if (qtFlags().count(bare)) continue;
            if (qtOptionsWithValue().count(bare)) {
                // Equal lengths mean there was no "=", so the value is the next word and is
                // skipped too. "-platform xcb" uses up two words, "-platform=xcb" one.
                if (bare.size() == name.size()) {
                    if (i + 1 >= args.size()) return a + " requires a value";
                    ++i;
                }
                continue;
            }
            return "unknown option: " + a;
        }
        return "unexpected argument: " + a;
    }
    return std::nullopt;
}

// Call this before argumentProblem and matchFlag: the table holds only the main name, so
// argumentProblem would report the alias as an unknown option. Words from "--" on stay as they
// are.
std::vector<std::string> withModeAliases(std::vector<std::string> args) {
    // Another name the daemon host's self-test goes by.
    for (size_t i = 1; i < args.size() && args[i] != "--"; ++i)
        if (args[i] == "--self-test-rezu") args[i] = "--self-test-ptyd";
    return args;
}

// Goes through the table rather than the words, and the first entry that fits wins. The order
// stored in the match is the entry's position in the table, counted from 1.
std::optional<FlagMatch> matchFlag(const std::vector<std::string>& args) {
    int order = 0;
    for (const auto& f : flags()) {
        ++order;
        switch (f.test) {
        case Test::present:
            if (present(args, f.name)) return FlagMatch{order, f.name, {}};
            break;
        case Test::withValue:
        case Test::withTwoValues:
            // With too few values after the flag this entry does not match and the search goes on
            // with the next one.
            if (auto v = valuesAfter(args, f.name, f.test == Test::withValue ? 1 : 2))
                return FlagMatch{order, f.name, *v};
            break;
        case Test::withOptionalValue:
            if (present(args, f.name)) {
                // When the flag is the last word there is no value; the mode still matches, with
                // an empty list.
                auto v = valuesAfter(args, f.name, 1);
                return FlagMatch{order, f.name, v ? *v : std::vector<std::string>{}};
            }
            break;
        }
    }
    return std::nullopt;
}

int runMode(const FlagMatch& match) {
    // The table's own runner goes first, so a handed-over mode of the same name would not be
    // reached. A mode with neither ends in notBuilt, which returns 2.
    if (const Flag* f = entry(match.flag); f && f->run) return f->run(match);
    if (const BuiltInMode* m = handedMode(match.flag)) return m->run(match);
    return notBuilt(match.flag);
}

// Uses the measured row width when it is above zero, else the window's width less 540, else 740. A
// window of 1920 leaves 1380, and 1380 / 460 gives 3 columns.
int paneColumns(double measuredRowWidth, std::optional<double> windowWidth) {
    double w = 740;
    if (measuredRowWidth > 0) w = measuredRowWidth;
    else if (windowWidth) w = std::max(0.0, *windowWidth - 540);
    int columns = static_cast<int>(w / 460);
    // The quotient is cut to a whole number, so a width under 460 gives 0 and is raised to 1; 3000
    // gives 6 and is held at 5.
    return std::clamp(columns, 1, 5);
}

// The whole text has to be a number: "1.5" is taken, while "1.5s", " 1.5" and "+1.5" are refused.
// The reading does not depend on the locale, and a negative number is passed on as it is.
std::optional<double> parseSeconds(const std::string& text) {
    double value = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

}  // namespace kestrune::KestruneApp
