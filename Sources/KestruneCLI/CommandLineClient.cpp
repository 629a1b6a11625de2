/*
 * Runs one command of the command-line client: the words are parsed, a request goes over a socket
 * to the application or to kestrune-ptyd, and the answer becomes text or JSON plus an exit status.
 * runCommandLine wraps runVerb and lets a failed write to standard output change the final status.
 * Verbs check their arguments before calling, then go through callApp or callDaemon, whose error
 * side is an exit status already reported to the user. The current verb, the JSON switch and the
 * first output error are process-wide and unlocked, so one command runs at a time.
 */
#include "CommandLineClient.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <csignal>
#include <cstring>
#include <functional>
#include <map>
#include <optional>

#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>
#include <nlohmann/json.hpp>

#include "Args.h"
#include "ScriptSteps.h"
#include "Automation/AutomationClient.h"
#include "Automation/AutomationMethodRecords.h"
#include "DaemonWire/PTYDaemonWire.h"
#include "Support/AppPaths.h"
#include "Support/Base64.h"
#include "Support/Dates.h"
#include "KestruneVersion.h"

namespace kestrune::cli {

// This text is also data: verbUsage cuts a verb's usage out of it. A verb's line must be indented
// and begin with "kestrune <verb>" followed by a space or the line's end, or that verb's help and
// usage errors fall back to the whole text.
const std::string_view usageText =
    "kestrune — control a running Kestrune app over its automation socket.\n"
    "\n"
    "USAGE:\n"
    "  kestrune help [<verb>]\n"
    "  kestrune list [--json]\n"
    "  kestrune capabilities [--json]\n"
    "  kestrune launch --profile <id> [--worktree] [--task <text>] [<task>] [--json]\n"
    "  kestrune close-tab <tab> [--json]\n"
    "  kestrune select-tab <tab> [--json]\n"
    "  kestrune rename-tab <tab> <name> [--json]\n"
    "  kestrune select-pane <pane> [--json]\n"
    "  kestrune close-pane <pane> [--json]\n"
    "  kestrune rename-pane <pane> <name> [--json]\n"
    "  kestrune send <pane> <text> [--submit] [--json]\n"
    "  kestrune read-screen <pane> [--lines <n>] [--json]\n"
    "  kestrune status <pane> [--json]\n"
    "  kestrune create-browser-pane [--url <url>] [--json]\n"
    "  kestrune browser-navigate <pane> <url> [--json]\n"
    "  kestrune browser-snapshot <pane> [--json]\n"
    "  kestrune browser-click <pane> <ref> [--json]\n"
    "  kestrune browser-type <pane> <ref> <text> [--json]\n"
    "  kestrune browser-eval <pane> <script> [--json]\n"
    "  kestrune browser-screenshot <pane> --out <file>\n"
    "\n"
    "DAEMON VERBS (work even when the app is closed — talk straight to kestrune-ptyd):\n"
    "  kestrune ps [--json]                      list daemon panes (running/exited, pids; spawnedAt in Unix time)\n"
    "  kestrune kill <paneID> [--force] [--json] stop one agent, by id or unique pane name (term→grace→group-kill; --force = SIGKILL)\n"
    "  kestrune stop-all [--json]                stop every agent and the daemon (headless Alt+Super+Q)\n"
    "\n"
    "OPTIONS:\n"
    "  -h, --help    with a verb, that verb's usage; alone, this text (nothing is called)\n"
    "  --version     the version of this client\n"
    "  --json        the result as JSON; an error as {\"error\":{\"code\":…,\"message\":…}} on standard output,\n"
    "                with the same status (code: the app's or the daemon's own number, such as -32004, or\n"
    "                one of usage, unreachable, io, decode, refused, ambiguous, no-image, write)\n"
    "  --            ends the options: kestrune send <pane> -- --text sends \"--text\"; a text that\n"
    "                begins with '-' goes after it (kestrune launch --profile <id> -- -x)\n"
    "  --name=value  the same as --name value\n"
    "\n"
    "EXIT STATUS:\n"
    "  0  the command succeeded (help and --version too)\n"
    "  1  the app or the daemon answered with an error or refused; the screenshot could not be saved\n"
    "  2  usage error: the command line is wrong, and nothing was called\n"
    "  3  the app or the daemon could not be reached, or its answer could not be read\n"
    "\n"
    "ENVIRONMENT:\n"
    "  KESTRUNE_ROOT         the instance root to reach (default: the production app's, see FILES)\n"
    "  KESTRUNE_REZU_SOCKET  the daemon's socket, when set and not empty\n"
    "  XDG_DATA_HOME         where the production app's root is (~/.local/share when unset)\n"
    "  XDG_RUNTIME_DIR       where the sockets of the default roots are (the root itself when unset)\n"
    "\n"
    "FILES:\n"
    "  ~/.local/share/Kestrune/               the production app's instance root\n"
    "  $XDG_RUNTIME_DIR/Kestrune/kestrune.sock  the production app's automation socket\n"
    "  $XDG_RUNTIME_DIR/Kestrune/rezu.sock      its daemon's socket\n"
    "  $KESTRUNE_ROOT/kestrune.sock           the app's automation socket, for a root set elsewhere\n"
    "  $KESTRUNE_ROOT/rezu.sock               the daemon's socket, for a root set elsewhere\n"
    "\n"
    "Requires Kestrune to be running with automation enabled (Settings ▸ Agents).\n"
    "Daemon verbs require only kestrune-ptyd (KESTRUNE_REZU_SOCKET overrides the socket).\n"
    "\n"
    "Targets the production app by default. To drive the side-by-side dev app instead, set\n"
    "KESTRUNE_ROOT to its data root (e.g. ~/.local/share/Kestrune-dev).\n"
    "\n"
    "See also: Kestrune(1), kestrune-ptyd(1), kestrune-mcp(1).";

namespace {

using ClientError = AutomationClient::ClientError;

// The first error writing the output met (errno), 0 while none.
int outputFailure = 0;

// Standard output is buffered, so a full disk or a closed pipe may show only at the flush.
// Flushing after each text catches the error while errno still tells the reason. The first reason
// is kept, and EIO stands in when errno gives none.
void out(std::string_view text) {
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fputc('\n', stdout);
    if (std::fflush(stdout) != 0 && outputFailure == 0) outputFailure = errno ? errno : EIO;
}

// A failed write here is not recorded: outputFailure speaks of standard output alone.
void err(std::string_view text) {
    std::fwrite(text.data(), 1, text.size(), stderr);
    std::fputc('\n', stderr);
    std::fflush(stderr);
}

// The usage lines of one verb, as the usage text gives them; empty for a word that is no verb.
std::string verbUsage(std::string_view verb) {
    // Walks the usage text line by line and keeps the lines whose indented body starts with the
    // verb. For "close-tab" the head is "kestrune close-tab", and the result is "usage: kestrune
    // close-tab <tab> [--json]".
    std::string lines;
    std::string_view text = usageText;
    std::string head = "kestrune " + std::string(verb);
    for (size_t start = 0; start < text.size();) {
        size_t end = text.find('\n', start);
        // The last line has no newline. Its end is the text's size, which puts the next start past
        // the end and finishes the loop.
        if (end == std::string_view::npos) end = text.size();
        std::string_view line = text.substr(start, end - start);
        start = end + 1;
        size_t first = line.find_first_not_of(' ');
        // Blank lines and lines at the left margin are no usage lines. This keeps out the title,
        // which also begins with "kestrune ".
        if (first == std::string_view::npos || first == 0) continue;
        std::string_view body = line.substr(first);
        if (body.substr(0, head.size()) != head) continue;
        // The verb must end where the head ends: "browser" does not match "kestrune
        // browser-click". An empty verb matches nothing either, as its head ends in the space and
        // a letter follows.
        if (body.size() > head.size() && body[head.size()] != ' ') continue;
        if (!lines.empty()) lines += '\n';
        lines += "usage: " + std::string(body);
    }
    return lines;
}

// Set by runVerb before anything can fail. Failure messages begin with it and usageError looks up
// its usage lines; for "help send" it becomes "send".
std::string currentVerb;
// Whether the command asked for JSON: its errors are then JSON too, on standard output.
bool jsonOutput = false;

// The exit statuses, one meaning each (the usage text lists them).
enum Status : int { succeeded = 0, failed = 1, usage = 2, unreachable = 3 };

// Pretty JSON with keys sorted at every level; nothing when it cannot be encoded as UTF-8.
void printSortedJSON(const Json& value) {
    // The default nlohmann::json keeps an object's keys in a sorted map, so reading the dumped
    // text back sorts each level. dump throws on bytes that are not UTF-8, and that happens before
    // anything is written.
    try {
        nlohmann::json sorted = nlohmann::json::parse(value.dump());
        out(sorted.dump(2));
    } catch (const nlohmann::json::exception&) {
    }
}

// One failure: with --json {"error":{"code":…,"message":…}} on standard output, else the sentence
// (and `more`, the usage lines of a usage error) on standard error. The status is the same.
int failure(int status, const Json& code, const std::string& message, const std::string& more = "") {
    // The code is a JSON value because it may be a number from the peer, such as -32004, or one of
    // the client's own words, such as "usage". In JSON mode `more` is dropped, so a script gets
    // one object and nothing else.
    if (jsonOutput) {
        // Keys in order already; a message that is not UTF-8 still arrives, its bad bytes replaced.
        out(Json{{"error", Json{{"code", code}, {"message", message}}}}.dump(2, ' ', false, Json::error_handler_t::replace));
    } else {
        err(more.empty() ? message : message + "\n\n" + more);
    }
    // Handed back unchanged so a caller can report and leave in one statement.
    return status;
}

// A usage error shows the verb's own usage line, or the whole text when the verb is unknown.
int usageError(std::string_view message) {
    // An empty result means the word is no verb of the usage text, and the whole text is shown
    // instead.
    std::string lines = verbUsage(currentVerb);
    return failure(usage, "usage", std::string(message), lines.empty() ? std::string(usageText) : lines);
}

// Callers name R themselves: a lambda is not a std::function, so R could not be deduced from
// `human`. The sentence is built only in text mode.
template <class R>
void emit(const R& record, bool json, const std::function<std::string(const R&)>& human) {
    if (json)
        printSortedJSON(toJSON(record));
    else
        out(human(record));
}

// Reports a failed call to the app or the daemon (`peer`) and returns its exit status.
int reportCallFailure(const ClientError& e, std::string_view peer, const std::string& unreachableText) {
    // Gives sentences such as "close-tab failed: " and the reason. The unreachable case leaves it
    // out, as its text is complete already.
    const std::string verb = currentVerb + " failed: ";
    switch (e.kind) {
        // The one kind in which the peer did answer: its own number becomes the code and the
        // status is 1. The other kinds mean no usable answer and give 3.
        case ClientError::Kind::rpc: return failure(failed, e.code, verb + e.message);
        case ClientError::Kind::socketUnavailable: return failure(unreachable, "unreachable", unreachableText);
        case ClientError::Kind::io:
            return failure(unreachable, "io", verb + std::string(peer) + " closed the connection before it answered");
        case ClientError::Kind::decode:
            return failure(unreachable, "decode", verb + std::string(peer) + "'s answer could not be read");
    }
    // Reached by a kind the switch does not name. It still gets a code and a sentence, and counts
    // as unreachable.
    return failure(unreachable, std::string(e.caseName()), verb + e.describe());
}

// The socket path is part of the sentence because it depends on the environment: it shows which
// instance was tried.
int reportAutomationFailure(const ClientError& e, const std::string& socketPath) {
    return reportCallFailure(e, "Kestrune",
                             "Kestrune isn't reachable — is it running with automation enabled? (" + socketPath + ")");
}

// These two aliases tie a method to its parameter and answer records, so a call with another
// method's parameters does not compile.
template <AutomationMethod M>
using ParamsOf = typename MethodRecords<M>::Params;
template <AutomationMethod M>
using ResultOf = typename MethodRecords<M>::Result;

// Sends one request to the application. On failure the message has been printed already and the
// int is the exit status: the caller returns it and prints nothing more.
template <AutomationMethod M>
Result<ResultOf<M>, int> callApp(const ParamsOf<M>& params) {
    std::string socketPath = AutomationWire::socketURL().string();
    auto result = AutomationClient(socketPath, std::nullopt).call<M>(params);
    if (!result) return unexpected(reportAutomationFailure(result.error(), socketPath));
    // The record is moved out of the local result, which ends here.
    return std::move(*result);
}

// The whole course of a simple verb: call, print, status. M must be given explicitly; the
// parameter types then follow from it, which lets a plain lambda be passed for `human`.
template <AutomationMethod M>
int run(const ParamsOf<M>& params, bool json, const std::function<std::string(const ResultOf<M>&)>& human) {
    auto result = callApp<M>(params);
    if (!result) return result.error();
    emit<ResultOf<M>>(*result, json, human);
    return 0;
}

// An OKResult whose ok is false is a failure, not a success.
template <AutomationMethod M>
int runAcknowledged(const ParamsOf<M>& params, bool json, const std::string& success, const std::string& refusal) {
    // For a method whose answer carries `ok`. The two sentences are used in text mode; the refusal
    // also becomes the message of the JSON error.
    auto result = callApp<M>(params);
    if (!result) return result.error();
    // Tested before anything is printed, so a refused request with --json gives an error object
    // and status 1, not a record with "ok": false and status 0.
    if (!result->ok) return failure(failed, "refused", refusal);
    if (json) printSortedJSON(toJSON(*result));
    else out(success);
    return succeeded;
}

// A process state as `ps` writes it: "running", or "exited(" and the code ("?" when unknown) ")".
std::string processState(const PTYPaneInfo& p) {
    return p.running ? "running" : "exited(" + (p.exitCode ? std::to_string(*p.exitCode) : std::string("?")) + ")";
}

// Builds one block per workspace. A selected workspace "web" with one tab of two panes reads "*
// web (/srv/web)", then "    main [t1]: shell [running] p1, logs [idle] p2". Separators go before
// each item but the first, so the text has no trailing newline when the last workspace has tabs.
std::string listing(const ListWorkspacesResult& r) {
    std::string text;
    for (size_t w = 0; w < r.workspaces.size(); ++w) {
        const auto& ws = r.workspaces[w];
        if (w) text += '\n';
        text += ws.selected ? "* " : "  ";
        // This newline is written even when no tab follows, so a workspace without tabs is
        // followed by a blank line.
        text += ws.name + " (" + ws.path.value_or("no path") + ")\n";
        for (size_t t = 0; t < ws.tabs.size(); ++t) {
            const auto& tab = ws.tabs[t];
            if (t) text += '\n';
            text += "    " + tab.name + " [" + tab.id + "]: ";
            if (tab.panes.empty()) text += "(empty)";
            for (size_t p = 0; p < tab.panes.size(); ++p) {
                const auto& pane = tab.panes[p];
                if (p) text += ", ";
                // A pane without a name is shown by its kind; the id comes last and is what the
                // pane verbs take.
                text += pane.name.value_or(pane.kind) + " [" + pane.status + "] " + pane.id;
            }
        }
    }
    return text;
}

// Accepts an optional sign and decimal digits, nothing else: "+12" gives 12 and "-3" gives -3,
// while "", "+", "12x" and " 12" give nothing.
std::optional<int64_t> wholeNumber(const std::string& text) {
    std::string_view s = text;
    bool negative = false;
    if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
        negative = s[0] == '-';
        // std::from_chars takes a minus but no plus, so the sign is taken off here and only a
        // minus is put back.
        s.remove_prefix(1);
    }
    if (s.empty()) return std::nullopt;
    // Checked after one sign is gone, so "--5" is refused: its second dash is no digit.
    for (char c : s)
        if (c < '0' || c > '9') return std::nullopt;
    // The minus goes in before the conversion, not after it. The lowest 64-bit value,
    // -9223372036854775808, has no positive counterpart to negate.
    std::string digits = (negative ? "-" : "") + std::string(s);
    int64_t value = 0;
    auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    // A number too large for 64 bits, such as 9223372036854775808, ends here with an error code
    // and gives nothing instead of a cut-off value.
    if (ec != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
    return value;
}

// Works in an order that protects the target file: arguments, call, decoding, and only then the
// open that empties it. An error from the application leaves an existing file as it was.
int browserScreenshot(const Args& args) {
    if (args.problem) return usageError(*args.problem);
    if (args.positionals.empty()) return usageError("browser-screenshot requires <pane>");
    auto outPath = args.value("out");
    if (!outPath) return usageError("browser-screenshot requires --out <file>");
    auto result = callApp<AutomationMethod::browserScreenshot>(BrowserScreenshotParams{args.positionals[0]});
    if (!result) return result.error();
    auto bytes = base64::decode(result->pngBase64);
    // Undecodable and empty data are treated alike, while the file is still untouched.
    if (!bytes || bytes->empty()) return failure(failed, "no-image", "browser-screenshot returned no image data");
    // An existing file is emptied and keeps its mode; 0644, less the umask, applies to a new one.
    // A relative path is taken from the client's own working directory.
    int fd = ::open(outPath->c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    bool written = fd >= 0;
    // write may take fewer bytes than offered, so the loop goes on from where it stopped. Of 10000
    // bytes, a first write of 4096 leaves 5904 to offer from offset 4096. After a failed open the
    // loop does not run.
    for (size_t done = 0; written && done < bytes->size();) {
        ssize_t n = ::write(fd, bytes->data() + done, bytes->size() - done);
        // A signal came before any byte was written: the same piece is offered again.
        if (n < 0 && errno == EINTR) continue;
        // Zero counts as a failure too; otherwise a write that makes no progress would repeat for
        // ever.
        if (n <= 0) {
            written = false;
            break;
        }
        done += static_cast<size_t>(n);
    }
    // Taken before close, which may overwrite errno. It holds the reason of a failed open as well
    // as of a failed write.
    int savedErrno = errno;
    // Some file systems report a failed write only at close, so its result counts. It is recorded
    // only when the writes went through, which keeps the earlier reason otherwise.
    if (fd >= 0 && ::close(fd) != 0 && written) {
        written = false;
        savedErrno = errno;
    }
    if (!written) return failure(failed, "write", "could not write " + *outPath + ": " + std::strerror(savedErrno));
    out(*outPath);
    return 0;
}

// Daemon verbs go straight to kestrune-ptyd, so they work while the application is closed.
template <PTYDaemonMethod M>
Result<typename PTYDaemonMethodRecords<M>::Result, int> callDaemon(const typename PTYDaemonMethodRecords<M>::Params& params,
                                                                  std::string_view command) {
    using R = typename PTYDaemonMethodRecords<M>::Result;
    // The same contract as callApp: an error has been reported by the time it is returned, and the
    // int is the exit status.
    std::string socketPath = PTYDaemonWire::socketURL().string();
    // The method goes by its raw name with the answer type stated, whereas calls to the
    // application take the method itself as template argument.
    auto result = AutomationClient(socketPath, std::nullopt).call<R>(rawValue(M), params);
    if (result) return std::move(*result);
    (void)command;
    return unexpected(reportCallFailure(result.error(), "kestrune-ptyd", "kestrune-ptyd isn't running (" + socketPath + ")"));
}

// Letter case folded for ASCII only: the client loads no Unicode tables at start.
std::string asciiLowercased(std::string text) {
    // Bytes outside A to Z stay as they are, so UTF-8 text is not damaged. "Build" and "build"
    // become equal; "É" and "é" stay different.
    for (char& c : text)
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    return text;
}

// The daemon knows its panes by id only. A word that is none of them is looked up as a pane's
// name in the running application (any workspace, any letter case); with no application, or no
// pane of that name, the word goes to the daemon as typed.
Result<std::string, int> daemonPaneFor(const std::string& word) {
    // The daemon's own ids come first, so a word that is an id is never taken for another pane's
    // name. A failed hello is not reported here: the lookup goes on without it, and the kill
    // request meets the daemon itself.
    auto hello = AutomationClient(PTYDaemonWire::socketURL().string(), 5).call<PTYHelloResult>("hello", NoParams{});
    if (hello)
        for (const auto& p : hello->panes)
            if (p.paneID == word) return word;
    // A hung application must not hold up a kill.
    auto listed = AutomationClient(AutomationWire::socketURL().string(), 3)
                      .call<AutomationMethod::listWorkspaces>(NoParams{});
    // Without the application there are no names to search, and the daemon judges the word.
    if (!listed) return word;
    const std::string wanted = asciiLowercased(word);
    std::vector<std::pair<std::string, std::string>> named;  // id, name
    std::map<std::string, std::string> remoteSpace;          // pane id -> its remote workspace's name
    for (const auto& w : listed->workspaces)
        for (const auto& t : w.tabs)
            for (const auto& p : t.panes) {
                // rfind with position 0 tests only the start of the id. The entry is made before
                // the two tests below because they ask about this same pane.
                if (w.id.rfind("remote:", 0) == 0) remoteSpace[p.id] = w.name;
                // An id the application knows as local is passed on even when the daemon did not
                // list it.
                if (p.id == word && !remoteSpace.count(p.id)) return word;
                // The id of a remote pane replaces the name matches found so far, so that the
                // refusal below can name its workspace.
                if (p.id == word) named.assign(1, {p.id, p.name.value_or(p.id)});
                else if (p.name && asciiLowercased(*p.name) == wanted) named.emplace_back(p.id, *p.name);
            }
    // A remote pane's process belongs to its host's daemon, which this verb does not reach.
    if (named.size() == 1)
        if (auto remote = remoteSpace.find(named.front().first); remote != remoteSpace.end())
            return unexpected(failure(failed, "refused",
                                      "kill failed: " + word + " runs on the remote host of workspace '" + remote->second +
                                          "'; kill stops panes of this computer only \u2014 stop it from its pane in the window"));
    // The daemon gets the id, not the name: "build" typed for a pane named "Build" becomes that
    // pane's id.
    if (named.size() == 1) return named.front().first;
    if (named.empty()) return word;
    std::string list;
    // Gives a list such as "p1 (build), p2 (Build)", with the ids the user can retry with.
    for (size_t i = 0; i < named.size(); ++i) list += (i ? ", " : "") + named[i].first + " (" + named[i].second + ")";
    // Two panes sharing a name stop the command here, before a kill request is sent, so no pane is
    // ended by guesswork.
    return unexpected(failure(failed, "ambiguous", "kill failed: multiple panes named '" + word + "': " + list +
                                                         " — retry with a paneID"));
}

// `names`: the application's names of the panes, by id (empty without a running application).
std::string paneTable(const PTYHelloResult& r, const std::map<std::string, std::string>& names) {
    // The head line stands even with no panes, as it shows which daemon answered.
    std::string head = "daemon v" + std::to_string(r.protocolVersion) + " (pid " + std::to_string(r.daemonPID) + ")";
    if (r.panes.empty()) return head + " \u2014 no panes";
    for (const auto& p : r.panes) {
        // A row reads, for example, "  p1  running  pid 900  80x24". The newline goes in front, so
        // the table ends without one and out() adds the last.
        head += "\n  " + p.paneID + "  " + processState(p) + "  pid " + std::to_string(p.pid) + "  " + std::to_string(p.cols) +
                "x" + std::to_string(p.rows);
        // The name is the last column because it may be missing; the columns before it keep their
        // order either way.
        if (auto name = names.find(p.paneID); name != names.end()) head += "  " + name->second;
    }
    return head;
}

// The running application's pane names by id; none when it does not answer soon.
std::map<std::string, std::string> appPaneNames() {
    // A failed call is no error here: `ps` has its answer from the daemon and merely shows no
    // names.
    std::map<std::string, std::string> names;
    auto listed = AutomationClient(AutomationWire::socketURL().string(), 3).call<AutomationMethod::listWorkspaces>(NoParams{});
    if (listed)
        for (const auto& w : listed->workspaces)
            for (const auto& t : w.tabs)
                for (const auto& p : t.panes)
                    if (p.name) names[p.id] = *p.name;
    return names;
}

// For a daemon request answered only by ok or not. `stop-all` makes the same checks itself,
// because its sentence also depends on whether the application is open.
template <PTYDaemonMethod M>
int daemonAcknowledged(const typename PTYDaemonMethodRecords<M>::Params& params, std::string_view command, bool json,
                       const std::string& success) {
    auto result = callDaemon<M>(params, command);
    if (!result) return result.error();
    // The daemon answered but did not do it, so this is status 1, not the 3 of an unreachable
    // daemon.
    if (!result->ok) return failure(failed, "refused", std::string(command) + " failed: kestrune-ptyd refused it");
    out(json ? std::string(R"({"ok":true})") : success);
    return succeeded;
}

}  // namespace

// Declared here because runCommandLine, which calls it, stands first.
int runVerb(const std::vector<std::string>& argv);

// The verb's status holds unless the output was lost. With `kestrune list > /dev/full` the call
// succeeds, the flush in out() fails, the reason goes to standard error and the status becomes 1.
int runCommandLine(const std::vector<std::string>& argv) {
    outputFailure = 0;
    const int status = runVerb(argv);
    // Any writer of the output (the script steps too) leaves the stream's error flag.
    errno = 0;
    // errno was cleared just above, so an old value is not taken for the reason. When only the
    // stream's flag tells of a failure, EIO stands in.
    if (outputFailure == 0 && (std::fflush(stdout) != 0 || std::ferror(stdout))) outputFailure = errno ? errno : EIO;
    if (outputFailure == 0) return status;
    // EPIPE comes back as an error only while SIGPIPE is ignored, blocked or handled; by default
    // the signal would have ended the process during the write.
    if (outputFailure == EPIPE) {
        // The reader is gone (`| head`): ended as a closed pipe ends a program, without a word.
        std::signal(SIGPIPE, SIG_DFL);
        // A blocked signal would merely stay pending after raise, so it is unblocked as well as
        // set back to its default.
        sigset_t pipe;
        sigemptyset(&pipe);
        sigaddset(&pipe, SIGPIPE);
        ::pthread_sigmask(SIG_UNBLOCK, &pipe, nullptr);
        // Ends the process, so a shell sees a death by SIGPIPE and not an exit status.
        std::raise(SIGPIPE);
    } else {
        err(std::string("kestrune: cannot write the output: ") + std::strerror(outputFailure));
    }
    // A failure of the verb itself keeps its status, such as 2 or 3; only a success is turned into
    // 1.
    return status != succeeded ? status : failed;
}

// Tries the words in a fixed order: script steps, version, help, then the verbs. Help and version
// come before any parsing, so "send --help" works although its pane and text are missing.
int runVerb(const std::vector<std::string>& argv) {
    jsonOutput = false;
    if (argv.empty()) {
        // No verb is a usage error like any other: the text goes where errors go.
        err(usageText);
        return usage;
    }
    // Kestrune's own scripts' steps take their words as they stand, "--help" included.
    if (auto step = runScriptStep(argv)) return *step;
    // The first word is the verb: argv here does not hold the program's name.
    const std::string& command = argv[0];
    const std::vector<std::string> rest(argv.begin() + 1, argv.end());
    // Set before the first usageError below, which reads it to choose the usage lines.
    currentVerb = command;
    // A request for help or the version never makes a call, wherever it stands among the options.
    if (asksFor(argv, {"--version"})) {
        // The version is joined to the text by the compiler, so KESTRUNE_VERSION must be a string
        // literal.
        out("kestrune " KESTRUNE_VERSION);
        return 0;
    }
    // "help" alone and "help --help" pass by this branch and get the whole text further down.
    if (command == "help" && !rest.empty() && rest[0] != "-h" && rest[0] != "--help") {
        // "help <verb>" is that verb's help, as "<verb> --help" is.
        currentVerb = rest[0];
        std::string lines = verbUsage(rest[0]);
        // currentVerb is the unknown word by now and has no usage lines, so the whole text follows
        // the message.
        if (lines.empty()) return usageError("unknown command: " + rest[0]);
        // "help send --help" asks the same twice; anything else after the verb is a mistake.
        for (size_t i = 1; i < rest.size(); ++i)
            if (rest[i] != "-h" && rest[i] != "--help") return usageError("unexpected argument: " + rest[i]);
        out(lines);
        return 0;
    }
    // asksFor stops at "--", so "send p1 -- --help" is not a request for help and sends the text.
    if (asksFor(argv, {"-h", "--help"}) || command == "help") {
        // An empty text selects the whole usage: for "help", for a bare "--help", and for a word
        // that is no verb.
        std::string lines = command == "help" ? std::string() : verbUsage(command);
        out(lines.empty() ? usageText : lines);
        return 0;
    }
    // A verb with its own flags replaces the default set and must name "json" again, or --json
    // becomes an unknown option for it.
    auto parse = [&](size_t maxPositionals, std::set<std::string> flagOptions = {"json"},
                     std::set<std::string> valueOptions = {}) {
        Args a(rest, valueOptions, flagOptions, maxPositionals);
        // Set before the caller looks at `problem`, so even a usage error comes as JSON. Args
        // reads on after a mistake: "list extra --json" is still reported as JSON.
        jsonOutput = a.flag("json");
        return a;
    };
    // Has no range check: each verb tests the number of positionals before it asks for one.
    auto pos = [](const Args& a, size_t i) { return a.positionals[i]; };

    if (command == "list") {
        Args a = parse(0);
        if (a.problem) return usageError(*a.problem);
        // Each pane's status is the application's one word for it, as --json gives it.
        return run<AutomationMethod::listWorkspaces>(NoParams{}, a.flag("json"), listing);
    }
    if (command == "capabilities") {
        Args a = parse(0);
        if (a.problem) return usageError(*a.problem);
        return run<AutomationMethod::capabilities>(NoParams{}, a.flag("json"), [](const CapabilitiesResult& r) {
            std::string text = "schema " + std::to_string(r.schemaVersion) + ": ";
            for (size_t i = 0; i < r.methods.size(); ++i) text += (i ? ", " : "") + r.methods[i];
            return text;
        });
    }
    if (command == "launch") {
        // The task may be given with --task or as the one bare word, hence a positional that is
        // optional.
        Args a = parse(1, {"worktree", "json"}, {"profile", "task"});
        if (a.problem) return usageError(*a.problem);
        auto profile = a.value("profile");
        if (!profile) return usageError("launch requires --profile <id>");
        LaunchParams params;
        params.profile = *profile;
        params.worktree = a.flag("worktree");
        params.task = a.value("task");
        // Both forms at once are refused, not ranked: "--task a b" gives "unexpected argument: b".
        // With neither, the task stays unset.
        if (params.task && !a.positionals.empty()) return usageError("unexpected argument: " + a.positionals[0]);
        if (!params.task && !a.positionals.empty()) params.task = a.positionals[0];
        return run<AutomationMethod::launchProfile>(params, a.flag("json"), [](const LaunchResult& r) {
            return "launched " + r.paneID + " in tab " + r.tabID;
        });
    }
    if (command == "close-tab" || command == "select-tab") {
        Args a = parse(1);
        if (a.problem) return usageError(*a.problem);
        if (a.positionals.empty()) return usageError(command + " requires <tab>");
        bool closing = command == "close-tab";
        auto done = [closing](const CreateTabResult& r) {
            return (closing ? "closed tab " : "selected tab ") + r.tabID;
        };
        TabRefParams params{pos(a, 0)};
        // The method is a template argument and must be known at compile time, so the choice is
        // between two calls. They share the parameters and the sentence.
        return closing ? run<AutomationMethod::closeTab>(params, a.flag("json"), done)
                       : run<AutomationMethod::selectTab>(params, a.flag("json"), done);
    }
    if (command == "rename-tab") {
        // A name with spaces must be quoted in the shell: "rename-tab t1 my tab" has three
        // positionals and is refused with "unexpected argument: tab".
        Args a = parse(2);
        if (a.problem) return usageError(*a.problem);
        if (a.positionals.size() < 2) return usageError("rename-tab requires <tab> <name>");
        return run<AutomationMethod::renameTab>(RenameTabParams{pos(a, 0), pos(a, 1)}, a.flag("json"),
                                    [](const CreateTabResult& r) { return "renamed tab " + r.tabID; });
    }
    if (command == "select-pane") {
        Args a = parse(1);
        if (a.problem) return usageError(*a.problem);
        if (a.positionals.empty()) return usageError("select-pane requires <pane>");
        return run<AutomationMethod::selectPane>(SelectPaneParams{pos(a, 0)}, a.flag("json"),
                               [](const PaneResult& r) { return "selected pane " + r.paneID; });
    }
    if (command == "close-pane") {
        Args a = parse(1);
        if (a.problem) return usageError(*a.problem);
        if (a.positionals.empty()) return usageError("close-pane requires <pane>");
        // Copied for the sentence, which repeats the word as typed and takes nothing from the
        // answer.
        std::string pane = pos(a, 0);
        return run<AutomationMethod::closePane>(ClosePaneParams{pane}, a.flag("json"),
                             [pane](const OKResult&) { return "closed pane " + pane; });
    }
    if (command == "rename-pane") {
        Args a = parse(2);
        if (a.problem) return usageError(*a.problem);
        if (a.positionals.size() < 2) return usageError("rename-pane requires <pane> <name>");
        return run<AutomationMethod::renamePane>(RenamePaneParams{pos(a, 0), pos(a, 1)}, a.flag("json"),
                               [](const PaneResult& r) { return "renamed pane " + r.paneID; });
    }
    if (command == "send") {
        Args a = parse(2, {"submit", "json"});
        if (a.problem) return usageError(*a.problem);
        if (a.positionals.size() < 2) return usageError("send requires <pane> <text>");
        SendTextParams params{pos(a, 0), pos(a, 1), a.flag("submit")};
        // Goes through runAcknowledged so that an answer of ok: false ends with status 1 and not
        // with "sent".
        return runAcknowledged<AutomationMethod::sendText>(params, a.flag("json"), "sent",
                               "not sent: the app answered ok: false");
    }
    if (command == "read-screen") {
        Args a = parse(1, {"json"}, {"lines"});
        if (a.problem) return usageError(*a.problem);
        if (a.positionals.empty()) return usageError("read-screen requires <pane>");
        ReadScreenParams params{pos(a, 0), std::nullopt};
        if (auto lines = a.value("lines")) {
            // Text that is no number gives an empty optional, which the test below refuses
            // together with 0 and negative numbers, before any call is made.
            params.lines = wholeNumber(*lines);
            // A screen of no lines, or of fewer, is no request anyone means.
            if (!params.lines || *params.lines < 1)
                return usageError("--lines requires a number of lines from 1 up, not \"" + *lines + "\"");
        }
        // Only the visible screen is read: a count past its rows gets what it holds, and hears so.
        auto result = callApp<AutomationMethod::readScreen>(params);
        // run() is not used here because the answer is needed again after printing, to count its
        // lines.
        if (!result) return result.error();
        emit<ReadScreenResult>(*result, a.flag("json"), [](const ReadScreenResult& r) { return r.screen; });
        const std::string& screen = result->screen;
        // Newlines separate lines, so there is one line more than newlines: "a\nb\nc" has two and
        // counts as 3. An empty screen counts as 0, not 1.
        const int64_t got = screen.empty() ? 0 : int64_t(std::count(screen.begin(), screen.end(), '\n')) + 1;
        // The note goes to standard error, so the printed screen or JSON stays unmixed, and the
        // status remains 0. Asking for 100 lines of a 24-line screen says "read 24 of the 100".
        if (params.lines && *params.lines > got)
            err("kestrune: read " + std::to_string(got) + " of the " + std::to_string(*params.lines) +
                " lines asked for: the pane's screen holds no more (read-screen reads the visible screen only)");
        return succeeded;
    }
    if (command == "status") {
        Args a = parse(1);
        if (a.problem) return usageError(*a.problem);
        if (a.positionals.empty()) return usageError("status requires <pane>");
        // The application's word, as --json gives it: one status per pane for every reader.
        return run<AutomationMethod::paneStatus>(PaneStatusParams{pos(a, 0)}, a.flag("json"),
                                                 [](const PaneStatusResult& r) { return r.status; });
    }
    if (command == "ps") {
        Args a = parse(0);
        if (a.problem) return usageError(*a.problem);
        // The daemon's greeting already carries its pane list, so no separate request is needed.
        auto result = callDaemon<PTYDaemonMethod::hello>(NoParams{}, "ps");
        if (!result) return result.error();
        if (a.flag("json")) {
            // The daemon counts from its own epoch; a script reads Unix time.
            Json j = toJSON(*result);
            // Panes are matched by position, so this relies on the JSON array having the same
            // order as the record's panes.
            for (size_t i = 0; i < result->panes.size(); ++i)
                j["panes"][i]["spawnedAt"] = dates::unixSeconds(result->panes[i].spawnedAt);
            printSortedJSON(j);
        } else {
            // The application is asked for names only in text mode; with --json the daemon's
            // answer is the only source.
            out(paneTable(*result, appPaneNames()));
        }
        return 0;
    }
    if (command == "kill") {
        Args a = parse(1, {"force", "json"});
        if (a.problem) return usageError(*a.problem);
        if (a.positionals.empty()) return usageError("kill requires <paneID> or a pane name (see `kestrune ps`)");
        std::string pane = pos(a, 0);
        auto target = daemonPaneFor(pane);
        // An ambiguous name or a remote pane has been reported already, and no kill request is
        // sent.
        if (!target) return target.error();
        // The signal is a word of the protocol: "kill" with --force, otherwise "term".
        PTYKillParams params{*target, a.flag("force") ? "kill" : "term"};
        // The request carries the id that was found, while the sentence repeats the word the user
        // typed.
        return daemonAcknowledged<PTYDaemonMethod::kill>(params, "kill", a.flag("json"), "killed " + pane);
    }
    if (command == "stop-all") {
        // Takes no positional, so "stop-all p1" is a usage error and does not stop every agent.
        Args a = parse(0);
        if (a.problem) return usageError(*a.problem);
        // An open application starts a fresh daemon for its panes at once: the user hears so.
        auto appOpen = [] {
            // Only connects and sends nothing. The descriptor belongs to this code once connect
            // succeeds, so it is closed below.
            auto fd = AutomationClient(AutomationWire::socketURL().string(), 2).connect();
            if (!fd) return false;
            ::close(*fd);
            return true;
        };
        auto result = callDaemon<PTYDaemonMethod::shutdown>(NoParams{}, "stop-all");
        if (!result) return result.error();
        if (!result->ok) return failure(failed, "refused", "stop-all failed: kestrune-ptyd refused it");
        // With --json the application is not probed, and the output says nothing about it being
        // open.
        if (a.flag("json")) out(R"({"ok":true})");
        else if (appOpen()) out("all agents stopped, daemon exited; Kestrune is still open and starts a fresh one at once (quit it first to keep the daemon stopped)");
        else out("all agents stopped, daemon exited");
        return succeeded;
    }
    if (command == "create-browser-pane") {
        Args a = parse(0, {"json"}, {"url"});
        if (a.problem) return usageError(*a.problem);
        // A missing --url is passed on as an unset value, not as an empty address.
        return run<AutomationMethod::createBrowserPane>(CreateBrowserPaneParams{a.value("url"), std::nullopt},
                               a.flag("json"), [](const PaneResult& r) { return "browser pane " + r.paneID; });
    }
    if (command == "browser-navigate") {
        Args a = parse(2);
        if (a.problem) return usageError(*a.problem);
        if (a.positionals.size() < 2) return usageError("browser-navigate requires <pane> <url>");
        return run<AutomationMethod::browserNavigate>(BrowserNavigateParams{pos(a, 0), pos(a, 1)}, a.flag("json"),
                             [](const OKResult&) { return std::string("navigated"); });
    }
    if (command == "browser-snapshot") {
        Args a = parse(1);
        if (a.problem) return usageError(*a.problem);
        if (a.positionals.empty()) return usageError("browser-snapshot requires <pane>");
        return run<AutomationMethod::browserSnapshot>(BrowserSnapshotParams{pos(a, 0)}, a.flag("json"),
                                          [](const BrowserSnapshotResult& r) { return r.outline; });
    }
    if (command == "browser-click") {
        Args a = parse(2);
        if (a.problem) return usageError(*a.problem);
        if (a.positionals.size() < 2) return usageError("browser-click requires <pane> <ref>");
        return run<AutomationMethod::browserClick>(BrowserClickParams{pos(a, 0), pos(a, 1)}, a.flag("json"),
                             [](const OKResult&) { return std::string("clicked"); });
    }
    if (command == "browser-type") {
        // The text to type is a single word of the command line; unquoted spaces would make a
        // fourth positional, which is refused.
        Args a = parse(3);
        if (a.problem) return usageError(*a.problem);
        if (a.positionals.size() < 3) return usageError("browser-type requires <pane> <ref> <text>");
        return run<AutomationMethod::browserType>(BrowserTypeParams{pos(a, 0), pos(a, 1), pos(a, 2)}, a.flag("json"),
                             [](const OKResult&) { return std::string("typed"); });
    }
    if (command == "browser-eval") {
        // The script too must arrive as one quoted word.
        Args a = parse(2);
        if (a.problem) return usageError(*a.problem);
        if (a.positionals.size() < 2) return usageError("browser-eval requires <pane> <script>");
        return run<AutomationMethod::browserEval>(BrowserEvalParams{pos(a, 0), pos(a, 1)}, a.flag("json"),
                                      [](const BrowserEvalResult& r) { return r.value; });
    }
    // No flag is accepted here, so --json is an unknown option for this verb and its errors are
    // plain sentences.
    if (command == "browser-screenshot") return browserScreenshot(parse(1, {}, {"out"}));
    // An unknown verb never reaches parse, so --json is looked for directly: "kestrune lst --json"
    // still gets its error as an object, with status 2.
    jsonOutput = asksFor(argv, {"--json"});
    return usageError("unknown command: " + command);
}

}  // namespace kestrune::cli
