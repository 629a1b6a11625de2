#pragma once
// The boards and runs of every project, one JSON file per project under the instance root.
// Every operation is synchronous and serialised; none reports an error to its caller.
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "Workflow/WorkflowServices.h"

namespace kestrune {

class WorkflowStore : public WorkflowStoreAPI {
public:
    struct ProjectFile {
        std::vector<WorkflowBoard> boards;
        std::vector<WorkflowRun> runs;
        bool operator==(const ProjectFile&) const = default;
    };

    static constexpr size_t runCap = 50;

    // Without a root: "<instance root>/workflows". A given root is used as it is.
    explicit WorkflowStore(std::optional<std::filesystem::path> rootDirectory = std::nullopt);

    std::vector<WorkflowBoard> boards(const std::string& project) override;
    void save(const WorkflowBoard& board, const std::string& project) override;
    void deleteBoard(const std::string& id, const std::string& project) override;
    void appendRun(const WorkflowRun& run, const std::string& project) override;
    void updateRun(const WorkflowRun& run, const std::string& project) override;
    std::vector<WorkflowRun> runs(const std::string& boardID, const std::string& project) override;

    const std::filesystem::path& rootDirectory() const { return root_; }
    std::filesystem::path fileURL(const std::string& project) const;

    // The newest `limit` runs of each board, newest first within a board.
    static std::vector<WorkflowRun> cappedRuns(const std::vector<WorkflowRun>& runs, size_t limit);
    // Pretty-printed, keys sorted, dates as whole-second ISO-8601.
    static std::string encode(const ProjectFile& file);

private:
    struct Stamp {
        bool exists = false;
        int64_t mtimeNanos = 0;
        int64_t size = 0;
        uint64_t inode = 0;
        bool operator==(const Stamp&) const = default;
    };
    struct Entry {
        ProjectFile file;
        Stamp stamp;               // the file as last read or written by this store
        bool undecodable = false;  // the file on disk could not be read as a project
    };

    Entry& load(const std::string& project);
    void persist(const std::string& project, ProjectFile file);
    Stamp stampOf(const std::filesystem::path& path) const;
    void setAside(const std::string& project, Entry& entry);

    std::filesystem::path root_;
    std::mutex queue_;  // "kestrune.workflow.store"
    std::map<std::string, Entry> cache_;
};

bool fromJSON(const Json& j, WorkflowStore::ProjectFile& r, const JsonPath& p);
Json toJSON(const WorkflowStore::ProjectFile& r);

}  // namespace kestrune
