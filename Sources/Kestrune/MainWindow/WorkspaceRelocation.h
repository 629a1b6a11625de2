#pragma once
// Repoints what the system keeps keyed by a project's path after the folder moved: the memory
// server's memories, the per-project workflow and assistant files in the instance root, and the
// paths in the agent session records. Never touches the project folder or the workspace state;
// the caller decides from the report. Blocks up to 35 s on the memory server: call it off the
// GUI thread.
#include <QCoroTask>
#include <QObject>
#include <QString>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "Workspace/ProjectRelocator.h"
#include "Workspace/WorkspaceSpace.h"

namespace kestrune::WorkspaceRelocation {

struct MemoryOutcome {
    std::optional<int64_t> moved;  // success
    std::string failure;           // when moved is absent
    static MemoryOutcome success(int64_t n) { return {n, {}}; }
    static MemoryOutcome failed(std::string reason) { return {std::nullopt, std::move(reason)}; }
    bool operator==(const MemoryOutcome&) const = default;
};

struct Report {
    std::optional<int64_t> memoriesMoved;
    std::vector<ProjectRelocator::Step> movedFiles;
    int64_t sessionPathsRewritten = 0;
    std::vector<std::string> errors;
    // The file steps that did not move, in plan order.
    std::vector<ProjectRelocator::Step> filesNotMoved;
    // The memory server was not running: its memories move once it is back (see movePendingMemories).
    bool memoriesPending = false;
    // "Relocation failed: …" with the errors, followed by what did move when anything did; else
    // "Moved …." or "Nothing was keyed to the old path.".
    std::string summary() const;
    // True when anything now follows the new path (memories, files or session paths).
    bool movedAnything() const;
    bool operator==(const Report&) const = default;
};

// Where a relocation is, for its progress line.
using Progress = std::function<void(const std::string& phase)>;

inline constexpr const char* notRunning =
    "the memory server is not running, so memories cannot be moved — start Kestrune's memory server and retry";

// Checks every file target before anything moves: when one is taken, nothing moves at all.
Report relocate(const std::string& from, const std::string& to, const std::vector<WorkspaceSpace>& spaces,
                const std::filesystem::path& instanceRoot, const Progress& progress = {});
// The same off the GUI thread: `progress` is called on the GUI thread, and the report is handed
// back there, so the caller updates the window once it has it.
QCoro::Task<Report> relocateInBackground(std::string from, std::string to, std::vector<WorkspaceSpace> spaces,
                                         std::filesystem::path instanceRoot, std::function<void(QString)> progress,
                                         QObject* context);

MemoryOutcome relocateMemories(const std::string& from, const std::string& to);

// The memory moves a relocation left for the memory server, in the order they were made, kept in
// `pending-memory-relocations.json` of the instance root.
struct PendingMemoryMove {
    std::string from, to;
    bool operator==(const PendingMemoryMove&) const = default;
};
std::filesystem::path pendingMemoryFile(const std::filesystem::path& instanceRoot);
std::vector<PendingMemoryMove> pendingMemoryMoves(const std::filesystem::path& instanceRoot);
// Sends the pending moves in order while the server answers; a move the server refuses is
// dropped with a log line, the others stay for the next call. Blocking: off the GUI thread.
// Returns the number of memories moved.
int64_t movePendingMemories(const std::filesystem::path& instanceRoot);
// The same on the relocations' own thread, one relocation or retry at a time.
QCoro::Task<int64_t> movePendingMemoriesInBackground(std::filesystem::path instanceRoot);
std::vector<std::string> knownProjects(const std::vector<WorkspaceSpace>& spaces);
// A plain JSON-RPC reply or a server-sent-events stream.
MemoryOutcome parseMoved(const std::string& reply);

}  // namespace kestrune::WorkspaceRelocation
