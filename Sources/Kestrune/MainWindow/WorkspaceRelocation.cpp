/*
 * Makes what is stored under a folder's old path follow it to a new one: the memory server's
 * entries, the files ProjectRelocator plans and the paths in agent-sessions.json. relocate checks
 * all targets first, then works in that order; a failed check or memory move ends it, while a
 * failed file move is recorded and the rest goes on. Nothing is rolled back, so the report says
 * what moved. Moves that find no memory server wait in a pending file, which movePendingMemories
 * works off under the same lock. The background versions share one single-threaded pool and so run
 * one after the other.
 */
#include "MainWindow/WorkspaceRelocation.h"

#include <QCoroFuture>
#include <QPointer>
#include <QThreadPool>
#include <mutex>
#include <set>
#include <sstream>
#include <nlohmann/json.hpp>

#include "Git/Forges.h"
#include "Memory/MemoryServerConfig.h"
#include "Platform/PoolWork.h"
#include "Support/AtomicFile.h"
#include "Support/Dates.h"
#include "Support/Joined.h"
#include "Support/Log.h"

namespace kestrune::WorkspaceRelocation {

namespace {

// One relocation at a time: two moving the same files would undo each other.
QThreadPool& relocationPool() {
    // Made once and never deleted, since a QThreadPool's destructor waits for its running work and
    // would hold up the exit. Only the background versions go through this pool; a direct call to
    // relocate is not queued by it.
    static QThreadPool* pool = [] {
        auto* p = new QThreadPool;
        p->setMaxThreadCount(1);
        return p;
    }();
    return *pool;
}

std::string trimSpacesAndTabs(const std::string& s) {
    size_t b = s.find_first_not_of(" \t");
    if (b == std::string::npos) return {};
    size_t e = s.find_last_not_of(" \t");
    return s.substr(b, e - b + 1);
}

// `word` brings its own leading space: 1 gives "1 board file" and 2 gives "2 board files". With
// `singular` false even 1 takes the "s".
std::string plural(int64_t n, const char* word, bool singular) {
    std::string out = std::to_string(n) + word;
    if (!(singular && n == 1)) out += "s";
    return out;
}

}  // namespace

namespace {

// A memory count of 0 is still listed as "0 memories", because the server did answer; the other
// parts appear only from 1 up. Files of other stores are not mentioned.
std::vector<std::string> movedParts(const Report& r) {
    const auto& memoriesMoved = r.memoriesMoved;
    const auto& movedFiles = r.movedFiles;
    const auto& sessionPathsRewritten = r.sessionPathsRewritten;
    std::vector<std::string> parts;
    if (memoriesMoved) parts.push_back(std::to_string(*memoriesMoved) + " memories");
    int64_t boards = 0, conversations = 0;
    for (const auto& step : movedFiles) {
        if (step.store == "workflows") ++boards;
        if (step.store == "assistant") ++conversations;
    }
    if (boards >= 1) parts.push_back(plural(boards, " board file", true));
    if (conversations >= 1) parts.push_back(plural(conversations, " assistant conversation", true));
    if (sessionPathsRewritten >= 1) parts.push_back(std::to_string(sessionPathsRewritten) + " session paths");
    return parts;
}

using text::joined;

}  // namespace

// Unlike in movedParts, a memory count of 0 does not count as something moved. Pending memories do
// not count either, as they are still at the old path.
bool Report::movedAnything() const {
    return (memoriesMoved && *memoriesMoved > 0) || !movedFiles.empty() || sessionPathsRewritten > 0;
}

std::string Report::summary() const {
    if (!errors.empty()) {
        std::string out = "Relocation failed: " + joined(errors, "; ");
        // A partial relocation says what already follows the new path.
        if (movedAnything()) out += ". Already moved: " + joined(movedParts(*this), ", ") + ".";
        return out;
    }
    auto parts = movedParts(*this);
    const std::string later = memoriesPending ? "Memories will move when the memory server is back." : "";
    // With only pending memories the sentence about them stands alone; otherwise it follows the
    // "Moved …" sentence.
    if (parts.empty()) return later.empty() ? "Nothing was keyed to the old path." : later;
    return "Moved " + joined(parts, ", ") + "." + (later.empty() ? "" : " " + later);
}

// The set drops duplicates and sorts the paths. Remote workspaces are left out because their paths
// belong to another host and must not pass for local projects.
std::vector<std::string> knownProjects(const std::vector<WorkspaceSpace>& spaces) {
    std::set<std::string> paths;
    for (const auto& space : spaces)
        if (space.path && !space.remoteHostID) paths.insert(*space.path);
    return {paths.begin(), paths.end()};
}

// Reads the reply line by line, so a plain JSON body and an event stream both work as long as each
// object sits on one line. Lines that lead to neither an error message nor a count are skipped,
// and the first that does decides the outcome.
MemoryOutcome parseMoved(const std::string& reply) {
    std::istringstream lines(reply);
    std::string line;
    while (std::getline(lines, line)) {
        if (line.empty()) continue;
        // "data: {…}" becomes " {…}" here, and the blank is trimmed before parsing. Other event
        // stream lines, such as "event: message", are not JSON objects and fall out below.
        if (line.rfind("data:", 0) == 0) line = line.substr(5);
        auto parsedLine = parseJSON(trimSpacesAndTabs(line));
        Json object = parsedLine ? std::move(*parsedLine) : Json();
        if (!object.is_object()) continue;
        if (auto e = object.find("error"); e != object.end() && e->is_object()) {
            if (auto m = e->find("message"); m != e->end() && m->is_string())
                return MemoryOutcome::failed("memory server: " + m->get<std::string>());
        }
        auto result = object.find("result");
        if (result == object.end() || !result->is_object()) continue;
        auto content = result->find("content");
        if (content == result->end() || !content->is_array() || content->empty() || !(*content)[0].is_object())
            continue;
        auto text = (*content)[0].find("text");
        if (text == (*content)[0].end() || !text->is_string()) continue;
        // The tool's answer is JSON text inside a JSON string, so it has to be parsed a second
        // time.
        auto parsedText = parseJSON(text->get<std::string>());
        Json inner = parsedText ? std::move(*parsedText) : Json();
        if (!inner.is_object()) continue;
        auto moved = inner.find("moved");
        if (moved == inner.end() || !moved->is_object()) continue;
        // {"moved": {"a": 2, "b": 3}} gives 5 and an empty object gives 0, which is a success. One
        // value that is no integer discards the whole line rather than giving a partial sum.
        int64_t sum = 0;
        bool allIntegers = true;
        for (const auto& [key, value] : moved->items()) {
            if (!value.is_number_integer()) {
                allIntegers = false;
                break;
            }
            sum += value.get<int64_t>();
        }
        if (allIntegers) return MemoryOutcome::success(sum);
    }
    return MemoryOutcome::failed("could not read the memory server's reply");
}

// Blocks until the server answers or the request fails, so it belongs on a background thread. The
// configuration is loaded anew on each call, which lets a retry find a server that has come up
// since.
MemoryOutcome relocateMemories(const std::string& from, const std::string& to) {
    auto config = MemoryServerConfig::load(MemoryServerConfig::defaultURL());
    // `notRunning` is more than a message: relocate and movePendingMemories compare against it to
    // decide that a move waits instead of failing.
    if (!config || !config->isReachable(dates::now())) return MemoryOutcome::failed(notRunning);
    // A port out of range is a real failure, not `notRunning`: relocate stops on it and a pending
    // move is dropped.
    if (config->port < 1 || config->port > 65535) return MemoryOutcome::failed("bad memory server URL");
    HTTPRequest request;
    request.url = "http://127.0.0.1:" + std::to_string(config->port) + "/mcp";
    request.method = "POST";
    request.timeoutSeconds = 30;
    request.headers = {{"Authorization", "Bearer " + config->token},
                       {"Content-Type", "application/json"},
                       {"Accept", "application/json, text/event-stream"}};
    Json body = {{"jsonrpc", "2.0"}, {"id", 1}, {"method", "tools/call"},
                 {"params", {{"name", "memory_relocate"}, {"arguments", {{"from", from}, {"to", to}}}}}};
    request.body = encodeJSON(body);
    auto response = Forges::urlSessionHTTP(35)(request);
    if (!response) return MemoryOutcome::failed("memory server: " + response.error().message());
    if (response->body.empty()) return MemoryOutcome::failed("memory server returned nothing");
    return parseMoved(response->body);
}

// The pending list is read and rewritten by relocations and by the retries, on other threads.
static std::mutex& pendingLock() {
    static std::mutex lock;
    return lock;
}

std::filesystem::path pendingMemoryFile(const std::filesystem::path& instanceRoot) {
    return instanceRoot / "pending-memory-relocations.json";
}

// Takes no lock itself: relocate and movePendingMemories call it while holding pendingLock, and
// that mutex is not recursive, so locking here would deadlock them. Entries without a string
// "from" and "to" are skipped.
std::vector<PendingMemoryMove> pendingMemoryMoves(const std::filesystem::path& instanceRoot) {
    std::vector<PendingMemoryMove> moves;
    auto data = files::read(pendingMemoryFile(instanceRoot));
    if (!data) return moves;
    // With exceptions turned off, malformed text gives a discarded value, which is not an array
    // and so ends in the branch below.
    Json list = Json::parse(*data, nullptr, false);
    if (!list.is_array()) {
        log::error("WorkspaceRelocation", "pending-memory-relocations.json is not a list; left as it is");
        return moves;
    }
    for (const auto& entry : list)
        if (entry.is_object() && entry.value("from", Json()).is_string() && entry.value("to", Json()).is_string())
            moves.push_back({entry["from"].get<std::string>(), entry["to"].get<std::string>()});
    return moves;
}

// The caller must hold pendingLock. The list replaces the whole file, so it has to contain every
// move that still waits.
static Result<void, std::string> writePending(const std::filesystem::path& instanceRoot, const std::vector<PendingMemoryMove>& moves) {
    const auto file = pendingMemoryFile(instanceRoot);
    std::error_code ec;
    if (moves.empty()) {
        // An empty list is stored as no file at all; one that is already gone is no error.
        std::filesystem::remove(file, ec);
        return {};
    }
    Json list = Json::array();
    for (const auto& m : moves) list.push_back({{"from", m.from}, {"to", m.to}});
    if (auto written = files::writeAtomically(file, encodeJSON(list), 0600); !written) return unexpected(written.error().message);
    return {};
}

// Holds the lock across the server calls as well, because `left` overwrites the file at the end
// and would erase a move queued in the meantime. A relocation that reaches its memory step waits
// that long. Returns the number of memories moved, not of moves.
int64_t movePendingMemories(const std::filesystem::path& instanceRoot) {
    std::lock_guard hold(pendingLock());
    auto moves = pendingMemoryMoves(instanceRoot);
    if (moves.empty()) return 0;
    int64_t moved = 0;
    std::vector<PendingMemoryMove> left;
    for (size_t i = 0; i < moves.size(); ++i) {
        // Later moves may build on earlier ones: once one waits, all after it wait.
        if (!left.empty()) {
            // The order is kept too, so the next retry starts with the move that had to wait.
            left.push_back(moves[i]);
            continue;
        }
        auto outcome = relocateMemories(moves[i].from, moves[i].to);
        if (outcome.moved) moved += *outcome.moved;
        // Not up yet, or not answering: tried again later. A server that answers and refuses
        // would refuse again: that move is dropped, and said so.
        else if (outcome.failure == notRunning || outcome.failure == "no response from the memory server")
            left.push_back(moves[i]);
        else
            log::error("WorkspaceRelocation",
                       "memories of " + moves[i].from + " were not moved to " + moves[i].to + ": " + outcome.failure);
    }
    if (auto saved = writePending(instanceRoot, left); !saved)
        log::error("WorkspaceRelocation", "the pending memory moves were not saved: " + saved.error());
    return moved;
}

// The path is taken by value because the coroutine can outlive the caller's arguments. Sharing the
// relocations' pool keeps a retry from running beside a background relocation.
QCoro::Task<int64_t> movePendingMemoriesInBackground(std::filesystem::path instanceRoot) {
    auto future = onPool([instanceRoot] { return movePendingMemories(instanceRoot); }, relocationPool(),
                         "WorkspaceRelocation");
    int64_t moved = co_await future;
    co_return moved;
}

// Blocks, and calls `progress` on the calling thread. Failures are gathered in the report's
// `errors`, and planned files that stayed where they were are listed in `filesNotMoved`.
Report relocate(const std::string& from, const std::string& to, const std::vector<WorkspaceSpace>& spaces,
                const std::filesystem::path& instanceRoot, const Progress& progress) {
    auto say = [&](const char* phase) {
        if (progress) progress(phase);
    };
    Report report;
    // symlink_status does not follow links, so a dangling link still counts as a file in the way.
    // A path that cannot be examined also counts as taken, since only a definite "not found" is
    // free.
    auto exists = [](const std::string& path) {
        std::error_code ec;
        return std::filesystem::symlink_status(path, ec).type() != std::filesystem::file_type::not_found;
    };
    say("Checking where the files go…");
    auto plan = ProjectRelocator::plan(from, to, knownProjects(spaces), instanceRoot, exists);
    // Every target first: a move that would have to replace a file stops the whole relocation
    // before anything (memories included) follows the new path.
    std::set<std::string> targets;
    for (const auto& step : plan.steps) {
        // All clashes are collected before stopping, so the user sees them together. If two steps
        // aim at the same free name, the first insert succeeds and the second reports the clash.
        std::string name = std::filesystem::path(step.to).filename().string();
        if (exists(step.to)) report.errors.push_back(step.store + ": the file \"" + name + "\" already exists");
        else if (!targets.insert(step.to).second)
            report.errors.push_back(step.store + ": two files would both move to \"" + name + "\"");
    }
    if (!report.errors.empty()) {
        report.filesNotMoved = plan.steps;
        return report;
    }

    say("Moving memories…");
    // A server that is not running gets the move once it is back; the files need no server.
    std::unique_lock holdPending(pendingLock());
    std::vector<PendingMemoryMove> queued = pendingMemoryMoves(instanceRoot);
    // If moves already wait, this one goes behind them without asking the server, even if it runs.
    // With A→B waiting, a B→C sent now would miss A's memories, which the later retry would then
    // bring only to B.
    auto memories = queued.empty() ? relocateMemories(from, to) : MemoryOutcome::failed(notRunning);
    if (!memories.moved && memories.failure == notRunning) {
        queued.push_back({from, to});
        // A move that can be neither made nor queued would be forgotten, so the relocation stops
        // here while all files are still in place.
        if (auto saved = writePending(instanceRoot, queued); !saved) {
            report.errors.push_back("memories: " + saved.error());
            report.filesNotMoved = plan.steps;
            return report;
        }
        report.memoriesPending = true;
    } else if (!memories.moved) {
        report.errors.push_back(memories.failure);
        report.filesNotMoved = plan.steps;
        return report;
    } else {
        report.memoriesMoved = memories.moved;
    }
    // Released early so that the file and session steps do not keep a retry waiting; the returns
    // above release it through the destructor.
    holdPending.unlock();

    say("Moving board and assistant files…");
    for (const auto& step : plan.steps) {
        std::error_code ec;
        // Taken since the check: still never replaced.
        if (exists(step.to)) {
            report.errors.push_back(step.store + ": the file \"" + std::filesystem::path(step.to).filename().string() +
                                    "\" already exists");
            report.filesNotMoved.push_back(step);
            continue;
        }
        // rename replaces an existing file without asking on POSIX systems, which is why the
        // target is checked again right before it. A failure affects this step only; the loop goes
        // on with the next.
        std::filesystem::rename(step.from, step.to, ec);
        if (ec) {
            report.errors.push_back(step.store + ": " + std::filesystem::path(step.from).filename().string() + ": " +
                                    ec.message());
            report.filesNotMoved.push_back(step);
        } else {
            report.movedFiles.push_back(step);
        }
    }

    say("Rewriting session paths…");
    auto sessionsFile = instanceRoot / "agent-sessions.json";
    auto data = files::read(sessionsFile);
    if (!data) return report;
    auto relocated = ProjectRelocator::relocateSessions(*data, from, to);
    if (!relocated) {
        report.errors.push_back("agent-sessions: " + relocated.error().describe());
        return report;
    }
    // The file is written only if at least one path changed, and the count enters the report only
    // after the write succeeded, so the summary never claims paths that were not saved.
    if (relocated->rewritten >= 1) {
        if (auto written = files::writeAtomically(sessionsFile, relocated->data, 0600); !written)
            report.errors.push_back("agent-sessions: " + written.error().message);
        else report.sessionPathsRewritten = relocated->rewritten;
    }
    return report;
}

// Everything is taken by value, since the work runs on after the caller's arguments are gone.
// `context` serves the progress reports only: without one, or once it is deleted, they stop but
// the relocation still runs to its end.
QCoro::Task<Report> relocateInBackground(std::string from, std::string to, std::vector<WorkspaceSpace> spaces,
                                         std::filesystem::path instanceRoot, std::function<void(QString)> progress,
                                         QObject* context) {
    QPointer<QObject> target(context);
    // Called on the pool's thread, so it only posts the phase; `progress` itself runs on the
    // thread of `context`. The second look at `target` covers an object deleted between posting
    // and delivery.
    Progress relay = [target, progress](const std::string& phase) {
        if (!progress || !target) return;
        QMetaObject::invokeMethod(
            target.data(), [target, progress, text = QString::fromStdString(phase)] { if (target) progress(text); },
            Qt::QueuedConnection);
    };
    auto future = onPool(
        [from, to, spaces, instanceRoot, relay] {
            // A relocation that stops on an exception is reported as failed, never as done.
            try {
                return relocate(from, to, spaces, instanceRoot, relay);
            } catch (const std::exception& e) {
                Report stopped;
                stopped.errors.push_back(std::string("the relocation stopped: ") + e.what());
                return stopped;
            }
        },
        relocationPool(), "WorkspaceRelocation");
    Report report = co_await future;
    co_return report;
}

}  // namespace kestrune::WorkspaceRelocation
