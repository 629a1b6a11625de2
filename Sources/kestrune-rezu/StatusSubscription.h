#pragma once
// Status subscriptions: a connection that asked for subscribeStatus receives one line per status
// file written into the watched folder; each delivered file is deleted first, so a word arrives
// at most once. The daemon keeps each pane's last word, so a client that comes back (the app
// after a restart or a crash) learns where its agents stand before anything new arrives.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "DaemonWire/PTYDaemonWire.h"

namespace kestrune {

// The last status word delivered for each pane, per watched folder. Shared by the subscription
// subscribers; entries go when the daemon closes the pane.
class StatusMemory {
public:
    // Words kept per folder; the oldest go first. Far above any real pane count.
    static constexpr size_t maxPanesPerFolder = 4096;

    void remember(const std::filesystem::path& dir, const std::string& paneID, const std::string& status);
    // Also deletes the pane's said files: its program has been told to end.
    void forget(const std::string& paneID);
    // The kept words of the folder, as replayed lines, oldest first.
    std::vector<PTYStatusLine> replay(const std::filesystem::path& dir) const;

    // A word's file once said stays under a hidden name: a program that opened the file just
    // before it was taken writes its next word there, and deleting it would lose that word.
    // What the file was when said tells whether it was written again since: not its times, which
    // a writer that truncates after writing moves without a new word.
    struct Said {
        uint64_t inode = 0;
        int64_t size = 0;
        std::string text;
    };
    // Past the cap the oldest said file is deleted.
    void keepSaid(const std::filesystem::path& file, Said said);
    std::optional<Said> said(const std::filesystem::path& file) const;
    void dropSaid(const std::filesystem::path& file);
    // When this daemon began (file time, ns): a said file older than that and unknown to it was
    // said by an earlier one.
    int64_t startedNs() const { return startedNs_; }

private:
    struct Entry {
        std::string status;
        uint64_t order = 0;
    };
    struct KeptSaid {
        Said said;
        uint64_t order = 0;
    };
    mutable std::mutex mutex_;
    std::map<std::string, std::map<std::string, Entry>> folders_;
    std::map<std::string, KeptSaid> said_;
    uint64_t next_ = 0;
    int64_t startedNs_ = nowNs();
    static int64_t nowNs();
};

// Unread output past which a subscriber's folder waits to be drained.
inline constexpr size_t maxUnreadStatusBytes = size_t(1) << 20;

// Appends a PTYStatusLine (and a line feed) for every status file in `dir` and takes it away:
// deleted, or with `memory` kept under a hidden name until written again or its pane closes.
// Only regular files holding a status word are delivered and taken; empty files and anything
// else stay. A word carries the notes its program keeps beside it: `.<pane>.retry` (left in place)
// and, with a done or failed, `.<pane>.failed` (taken). Each delivered word is remembered first
// (without its notes), also when the client has gone. Once `out` holds
// `until` bytes the remaining files stay for a later drain: then it returns true.
bool drainStatusDir(const std::filesystem::path& dir, std::string& out, StatusMemory* memory = nullptr,
                    size_t until = SIZE_MAX);
// Session reports are a hook's input with the pane's token before it: more than a word, far
// less than this.
inline constexpr size_t maxSessionReportBytes = size_t(256) << 10;

// Appends a PTYStatusLine carrying the session report for every regular file in `dir` and deletes
// it; hidden files are a hook's own still being written and stay, as does anything not a regular
// file. A report too long or not UTF-8 is no report: it is deleted unsent. Once `out` holds
// `until` bytes the remaining files stay for a later drain: then it returns true.
bool drainSessionDir(const std::filesystem::path& dir, std::string& out, size_t until = SIZE_MAX);
// The same, written to `fd` (blocking).
void drainStatusDir(const std::filesystem::path& dir, int fd, StatusMemory* memory = nullptr);

// The folder to watch, when `requested` lies inside `root` (links resolved, ".." refused);
// nothing otherwise. Missing folders below the root are created (0700); the root itself must
// exist.
std::optional<std::filesystem::path> prepareStatusDirectory(const std::filesystem::path& root,
                                                            const std::string& requested);

}  // namespace kestrune
