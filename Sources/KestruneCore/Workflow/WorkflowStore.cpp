/*
 * Keeps each project's boards and runs in one JSON file under a root folder, with a copy in
 * memory. Reads go through load, which reuses the cached copy while the file's stamp is unchanged
 * and otherwise reads the file again. Changes take the lock, copy the loaded contents, edit the
 * copy and pass it to persist, which updates the cache and replaces the file; a notification
 * follows once the lock is released. load, setAside and persist take no lock themselves, so they
 * must be called with queue_ held.
 */
#include "Workflow/WorkflowStore.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include "Support/AppPaths.h"
#include "Support/AtomicFile.h"
#include "Support/Log.h"
#include "Support/Paths.h"
#include "Support/UUID.h"
#include "Workflow/WorkflowText.h"
#include "Workspace/WorkflowStoreSlug.h"

namespace kestrune {

namespace fs = std::filesystem;

namespace {

constexpr const char* kComponent = "WorkflowStore";

fs::path defaultRoot() { return AppPaths::instanceRoot() / "workflows"; }

// Writes the bytes to a hidden temporary file beside the target and renames it over the
// target, so the project file is never missing or half-written.
Result<void, FileError> writeReplacing(const fs::path& target, const std::string& bytes) {
    // Placed in the target's own folder because rename cannot move a file between file systems.
    fs::path tmp = target.parent_path() / ("." + target.filename().string() + "." + uuid::make() + ".tmp");
    auto fail = [&](const std::string& what) {
        std::string message = what + " " + tmp.string() + ": " + std::strerror(errno);
        ::unlink(tmp.c_str());
        return unexpected(FileError{message});
    };
    // O_EXCL refuses a name that already exists. The owner-only mode 0600 travels with the rename,
    // so it also becomes the mode of the project file.
    int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) return unexpected(FileError{"cannot create " + tmp.string() + ": " + std::strerror(errno)});
    size_t done = 0;
    // write may take fewer bytes than asked: if 4096 of 10000 go out, the next call starts at 4096
    // and asks for 5904. An interrupted call is simply repeated.
    while (done < bytes.size()) {
        ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            ::close(fd);
            return fail("cannot write");
        }
        done += static_cast<size_t>(n);
    }
    // Flushed before the rename, so that after a crash the final name does not point at data that
    // never reached the disk.
    if (::fsync(fd) != 0) {
        ::close(fd);
        return fail("cannot flush");
    }
    ::close(fd);
    if (::rename(tmp.c_str(), target.c_str()) != 0) return fail("cannot rename");
    return {};
}

}  // namespace

bool fromJSON(const Json& j, WorkflowStore::ProjectFile& r, const JsonPath& p) {
    ObjectMapper o(j, p);
    return o && o.map("boards", r.boards) && o.map("runs", r.runs);
}

Json toJSON(const WorkflowStore::ProjectFile& r) { return {{"boards", toJSON(r.boards)}, {"runs", toJSON(r.runs)}}; }

WorkflowStore::WorkflowStore(std::optional<fs::path> rootDirectory) : root_(rootDirectory ? *rootDirectory : defaultRoot()) {}

fs::path WorkflowStore::fileURL(const std::string& project) const {
    return root_ / (workflowStoreSlug(project) + ".json");
}

// The modification time is folded into nanoseconds, so 5 s and 20 ns become 5000000020. Size and
// inode help to notice a replacement that falls on the same timestamp. A failed stat gives the
// default stamp.
WorkflowStore::Stamp WorkflowStore::stampOf(const fs::path& path) const {
    struct stat st{};
    if (::stat(path.c_str(), &st) != 0) return {};
    return Stamp{true, static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000LL + st.st_mtim.tv_nsec,
                 static_cast<int64_t>(st.st_size), static_cast<uint64_t>(st.st_ino)};
}

WorkflowStore::Entry& WorkflowStore::load(const std::string& project) {
    fs::path path = fileURL(project);
    // Taken before the file is read. If another writer replaces it in between, the cached stamp is
    // the older one and the next load reads again; a stamp taken afterwards would hide the change.
    Stamp now = stampOf(path);
    auto it = cache_.find(project);
    // Another writer (the board-conversion command) may have replaced the file since.
    if (it != cache_.end() && it->second.stamp == now) return it->second;

    Entry entry;
    entry.stamp = now;
    if (now.exists) {
        auto bytes = files::readOrError(path);
        if (!bytes) {
            log::error(kComponent, "cannot read " + path.string() + ": " + bytes.error().message);
            entry.undecodable = true;
        } else {
            auto decoded = decodeJSON<ProjectFile>(std::string_view(*bytes));
            if (decoded) {
                entry.file = std::move(*decoded);
            } else {
                log::error(kComponent, "cannot decode " + path.string() + ": " + decoded.error().describe());
                entry.undecodable = true;
            }
        }
    }
    // Unreadable contents are cached too, as an empty project marked undecodable, so the file is
    // not read and logged again until its stamp changes.
    auto& slot = cache_[project];
    slot = std::move(entry);
    return slot;
}

void WorkflowStore::setAside(const std::string& project, Entry& entry) {
    fs::path path = fileURL(project);
    fs::path aside = path;
    aside += ".unreadable-" + uuid::make();
    std::error_code ec;
    fs::copy_file(path, aside, ec);
    if (ec) {
        log::error(kComponent, "cannot keep a copy of the unreadable " + path.string() + " at " + aside.string() + ": " +
                                   ec.message());
    } else {
        log::info(kComponent, "kept the unreadable " + path.string() + " as " + aside.string());
    }
    entry.undecodable = false;
}

void WorkflowStore::persist(const std::string& project, ProjectFile file) {
    Entry& entry = cache_[project];
    fs::path path = fileURL(project);
    // An undecodable file looks like an empty project, and saving replaces its bytes, so a copy is
    // attempted first. If the file has vanished meanwhile there is nothing to copy.
    if (entry.undecodable && stampOf(path).exists) setAside(project, entry);
    entry.file = std::move(file);

    if (!files::makePrivateFolder(root_)) log::error(kComponent, "cannot create " + root_.string());
    std::string bytes;
    try {
        bytes = encode(entry.file);
    } catch (const std::exception& e) {
        log::error(kComponent, std::string("cannot encode ") + path.string() + ": " + e.what());
        return;
    }
    auto written = writeReplacing(path, bytes);
    if (!written) {
        log::error(kComponent, "not saved: " + written.error().message);
        // The cache already holds the new contents. Stamping it with the file as it now stands
        // lets load go on serving them, and the next change is made on top of them.
        entry.stamp = stampOf(path);
        return;
    }
    entry.stamp = stampOf(path);
}

std::string WorkflowStore::encode(const ProjectFile& file) {
    // Sorted keys give equal contents equal bytes. The replace handler turns invalid UTF-8 into
    // the replacement character where dump would otherwise throw.
    return withSortedKeys(toJSON(file)).dump(2, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
}

// The limit applies to each board, not to the total. Runs A1, B1, A2, A3, numbered by start time,
// become A3, A2, B1 with limit 2: boards stay in order of first appearance, and runs with equal
// start times keep their order.
std::vector<WorkflowRun> WorkflowStore::cappedRuns(const std::vector<WorkflowRun>& runs, size_t limit) {
    std::vector<std::string> order;
    std::map<std::string, std::vector<WorkflowRun>> groups;
    for (const auto& run : runs) {
        auto [it, added] = groups.try_emplace(run.boardID);
        if (added) order.push_back(run.boardID);
        it->second.push_back(run);
    }
    std::vector<WorkflowRun> result;
    for (const auto& board : order) {
        auto& group = groups[board];
        std::stable_sort(group.begin(), group.end(),
                         [](const WorkflowRun& a, const WorkflowRun& b) { return a.startedAt > b.startedAt; });
        if (group.size() > limit) group.resize(limit);
        for (auto& run : group) result.push_back(std::move(run));
    }
    return result;
}

std::vector<WorkflowBoard> WorkflowStore::boards(const std::string& project) {
    std::lock_guard lock(queue_);
    return load(project).file.boards;
}

void WorkflowStore::save(const WorkflowBoard& board, const std::string& project) {
    {
        std::lock_guard lock(queue_);
        ProjectFile file = load(project).file;
        WorkflowBoard stored = board;
        stored.updatedAt = dates::now();
        auto it = std::find_if(file.boards.begin(), file.boards.end(),
                               [&](const WorkflowBoard& b) { return workflowtext::same(b.id, board.id); });
        if (it != file.boards.end()) *it = std::move(stored);
        else file.boards.push_back(std::move(stored));
        persist(project, std::move(file));
    }
    // Posted outside the lock, so a listener that calls back into the store does not find it held.
    WorkflowNotificationCenter::shared().post(workflowBoardsChanged, project);
}

void WorkflowStore::deleteBoard(const std::string& id, const std::string& project) {
    {
        std::lock_guard lock(queue_);
        ProjectFile file = load(project).file;
        std::erase_if(file.boards, [&](const WorkflowBoard& b) { return workflowtext::same(b.id, id); });
        std::erase_if(file.runs, [&](const WorkflowRun& r) { return workflowtext::same(r.boardID, id); });
        persist(project, std::move(file));
    }
    WorkflowNotificationCenter::shared().post(workflowBoardsChanged, project);
}

void WorkflowStore::appendRun(const WorkflowRun& run, const std::string& project) {
    {
        std::lock_guard lock(queue_);
        ProjectFile file = load(project).file;
        file.runs.push_back(run);
        // Capping follows the insertion, so a run that started before the newest runCap runs of
        // its board is dropped at once.
        file.runs = cappedRuns(file.runs, runCap);
        persist(project, std::move(file));
    }
    WorkflowNotificationCenter::shared().post(workflowRunChanged, run.id);
}

void WorkflowStore::updateRun(const WorkflowRun& run, const std::string& project) {
    {
        std::lock_guard lock(queue_);
        ProjectFile file = load(project).file;
        auto it = std::find_if(file.runs.begin(), file.runs.end(), [&](const WorkflowRun& r) { return workflowtext::same(r.id, run.id); });
        // A run no longer in the file, perhaps cut by the cap, is added again and then capped like
        // the others.
        if (it != file.runs.end()) *it = run;
        else file.runs.push_back(run);
        file.runs = cappedRuns(file.runs, runCap);
        persist(project, std::move(file));
    }
    WorkflowNotificationCenter::shared().post(workflowRunChanged, run.id);
}

std::vector<WorkflowRun> WorkflowStore::runs(const std::string& boardID, const std::string& project) {
    std::vector<WorkflowRun> result;
    {
        std::lock_guard lock(queue_);
        for (const auto& run : load(project).file.runs)
            if (workflowtext::same(run.boardID, boardID)) result.push_back(run);
    }
    // Sorts copies after the lock is released, without relying on the order in the file, which
    // another writer may have replaced.
    std::stable_sort(result.begin(), result.end(),
                     [](const WorkflowRun& a, const WorkflowRun& b) { return a.startedAt > b.startedAt; });
    return result;
}

}  // namespace kestrune
