/*
 * Runs checkpoint work on a thread pool, one task at a time for each repository. capture() and
 * removeAll() both go through serially(), which works out the repository's key and holds that
 * key's mutex while the work runs. Different repositories can proceed side by side, up to two
 * tasks per queue.
 */
#include "Panes/CheckpointQueue.h"

#include <filesystem>
#include <map>

#include "Git/GitCheckpoint.h"
#include "Git/GitProcess.h"
#include "Platform/PoolWork.h"

namespace kestrune {

CheckpointQueue::CheckpointQueue(Capture capture, QObject* parent) : QObject(parent), capture_(std::move(capture)) {
    if (!capture_)
        capture_ = [](const std::string& paneID, const std::string& name, const std::string& cwd) {
            (void)GitCheckpoint::capture(paneID, name, cwd);
        };
    pool_.setMaxThreadCount(2);
}

// Queued captures use this object and its capture_, so destruction blocks until they have run.
CheckpointQueue::~CheckpointQueue() { waitForDone(); }

void CheckpointQueue::waitForDone() { pool_.waitForDone(); }

std::string CheckpointQueue::repositoryKey(const std::string& cwd) {
    // Linked work trees share one common git directory, so a pane in a work tree and one in the
    // main checkout get the same key and never run at once.
    auto out = GitProcess::run({"rev-parse", "--path-format=absolute", "--git-common-dir"}, cwd);
    std::string key = out ? *out : std::string();
    while (!key.empty() && (key.back() == '\n' || key.back() == '\r')) key.pop_back();
    // Without an answer from git the folder itself is the key: its canonical path, or cwd as given
    // when that cannot be resolved.
    if (key.empty()) {
        std::error_code ec;
        auto canonical = std::filesystem::weakly_canonical(cwd, ec);
        key = ec ? cwd : canonical.string();
    }
    return key;
}

std::shared_ptr<std::mutex> CheckpointQueue::lockFor(const std::string& key) {
    // One lock per repository for the whole process: every window's queue shares them.
    static std::mutex locksLock;
    static std::map<std::string, std::shared_ptr<std::mutex>> locks;
    // Guards only the map lookup, not the work. Entries are never removed, so a key keeps the same
    // mutex for good.
    std::lock_guard guard(locksLock);
    auto& lock = locks[key];
    if (!lock) lock = std::make_shared<std::mutex>();
    return lock;
}

void CheckpointQueue::serially(const std::string& cwd, std::function<void()> work) {
    startGuarded(pool_, "CheckpointQueue", [cwd, work = std::move(work)] {
        // The key is worked out inside the task because it runs git, which would otherwise hold up
        // the caller.
        auto lock = lockFor(repositoryKey(cwd));
        std::lock_guard serial(*lock);
        work();
    });
}

void CheckpointQueue::capture(const std::string& paneID, const std::string& name, const std::string& cwd) {
    serially(cwd, [this, paneID, name, cwd] { capture_(paneID, name, cwd); });
}

void CheckpointQueue::removeAll(const std::string& paneID, const std::string& cwd) {
    serially(cwd, [paneID, cwd] { GitCheckpoint::deleteAll(paneID, cwd); });
}

}  // namespace kestrune
