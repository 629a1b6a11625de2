#pragma once
// The user's marks on runs of the runs tab: "seen" stops a run asking, "settled" files it away.
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>

#include "Orchestration/RunSummary.h"

namespace kestrune {

struct RunDispositions {
    std::map<std::string, RunDisposition> byRun;

    std::optional<RunDisposition> disposition(const std::string& runID) const;
    void mark(RunDisposition disposition, const std::string& runID) { byRun[runID] = disposition; }
    void clear(const std::string& runID) { byRun.erase(runID); }
    void prune(const std::set<std::string>& keeping);
    bool isEmpty() const { return byRun.empty(); }
    bool operator==(const RunDispositions&) const = default;
};

bool fromJSON(const Json& j, RunDisposition& r, const JsonPath& p);
Json toJSON(RunDisposition r);
bool fromJSON(const Json& j, RunDispositions& r, const JsonPath& p);
Json toJSON(const RunDispositions& r);

// dispositions.json in <instance root>/runs. Nothing is kept in memory.
class RunDispositionStore {
public:
    explicit RunDispositionStore(std::optional<std::filesystem::path> rootDirectory = std::nullopt);
    // A missing or damaged file reads as no marks.
    RunDispositions load();
    void save(const RunDispositions& dispositions);
    std::filesystem::path fileURL() const { return root_ / "dispositions.json"; }

private:
    std::filesystem::path root_;
    std::mutex queue_;  // "kestrune.rundisposition.store"
};

}  // namespace kestrune
