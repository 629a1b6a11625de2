#pragma once
// Finished orchestration runs, kept after their tab closed: <instance root>/runs/runs.json,
// newest first, at most 50. Every operation reads the file anew.
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "Orchestration/RunSummary.h"

namespace kestrune {

struct RunRecord {
    std::string id;
    std::string name;
    std::string workspaceName;
    Date endedAt{};
    Cost cost;
    std::vector<RunOutcome> outcomes;
    bool operator==(const RunRecord&) const = default;
};

bool fromJSON(const Json& j, RunRecord& r, const JsonPath& p);
Json toJSON(const RunRecord& r);

class RunHistoryStore {
public:
    static constexpr size_t cap = 50;
    static RunHistoryStore& shared();

    explicit RunHistoryStore(std::optional<std::filesystem::path> rootDirectory = std::nullopt);

    // Adds the record, replacing any with its id.
    void record(const RunRecord& record);
    std::vector<RunRecord> recent(size_t limit);
    void remove(const std::string& id);
    void clear();
    // Records the tab's run when the tab is an orchestration of `space`.
    void recordIfRun(const WorkspaceTab& tab, const WorkspaceSpace& space, const RunSummary::CostLookup& cost, Date at);

    std::filesystem::path fileURL() const { return root_ / "runs.json"; }

private:
    std::vector<RunRecord> load();
    void persist(const std::vector<RunRecord>& records);

    std::filesystem::path root_;
    std::mutex queue_;  // "kestrune.runhistory.store"
};

}  // namespace kestrune
