#include "StatusSubscription.h"

#include <algorithm>
#include <cerrno>
#include <thread>

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>
#include <nlohmann/json.hpp>

#include "Agents/AgentStatusFile.h"
#include "Automation/AutomationWire.h"
#include "Daemon.h"
#include "DaemonWire/PTYDaemonWire.h"
#include "SocketIO.h"
#include "Support/Unicode.h"
#include "Support/UniqueFD.h"

namespace kestrune {

namespace fs = std::filesystem;

namespace {

// Status files are one word; anything longer is not one.
constexpr size_t maxStatusFileBytes = 4096;

std::optional<std::string> readRegularFile(const fs::path& path) {
    UniqueFD fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (!fd) return std::nullopt;
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size > off_t(maxStatusFileBytes))
        return std::nullopt;
    std::string text(maxStatusFileBytes + 1, '\0');
    size_t used = 0;
    for (;;) {
        ssize_t n = ::read(fd.get(), text.data() + used, text.size() - used);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return std::nullopt;
        if (n == 0) break;
        used += size_t(n);
        if (used > maxStatusFileBytes) return std::nullopt;
    }
    text.resize(used);
    return text;
}

bool isInside(const fs::path& path, const fs::path& root) {
    auto r = root.begin(), p = path.begin();
    for (; r != root.end(); ++r, ++p) {
        if (r->empty()) continue;  // a trailing separator
        if (p == path.end() || *p != *r) return false;
    }
    return true;
}

}  // namespace

std::optional<fs::path> prepareStatusDirectory(const fs::path& root, const std::string& requested) {
    fs::path wanted(requested);
    if (!wanted.is_absolute()) return std::nullopt;
    for (const auto& part : wanted)
        if (part == "..") return std::nullopt;
    std::error_code ec;
    fs::path realRoot = fs::canonical(root, ec);
    if (ec) return std::nullopt;

    // The deepest folder that exists, with its links resolved, then the missing rest.
    fs::path existing = wanted.lexically_normal();
    std::vector<fs::path> missing;
    while (!fs::exists(fs::symlink_status(existing, ec))) {
        if (!existing.has_relative_path()) return std::nullopt;
        missing.push_back(existing.filename());
        existing = existing.parent_path();
    }
    fs::path resolved = fs::canonical(existing, ec);
    if (ec) return std::nullopt;
    for (auto it = missing.rbegin(); it != missing.rend(); ++it)
        if (!it->empty()) resolved /= *it;
    if (!isInside(resolved, realRoot) || resolved == realRoot) return std::nullopt;

    fs::path built = fs::canonical(existing, ec);
    for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
        if (it->empty()) continue;
        built /= *it;
        if (::mkdir(built.c_str(), 0700) != 0 && errno != EEXIST) return std::nullopt;
    }
    struct stat st {};
    if (::lstat(resolved.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return std::nullopt;
    return resolved;
}

void StatusMemory::remember(const fs::path& dir, const std::string& paneID, const std::string& status) {
    std::lock_guard lock(mutex_);
    auto& folder = folders_[dir.string()];
    folder[paneID] = Entry{status, next_++};
    if (folder.size() <= maxPanesPerFolder) return;
    auto oldest = std::min_element(folder.begin(), folder.end(),
                                   [](const auto& a, const auto& b) { return a.second.order < b.second.order; });
    folder.erase(oldest);
}

void StatusMemory::forget(const std::string& paneID) {
    std::lock_guard lock(mutex_);
    for (auto& [dir, folder] : folders_) folder.erase(paneID);
}

std::vector<PTYStatusLine> StatusMemory::replay(const fs::path& dir) const {
    std::vector<std::pair<uint64_t, PTYStatusLine>> kept;
    {
        std::lock_guard lock(mutex_);
        auto it = folders_.find(dir.string());
        if (it == folders_.end()) return {};
        for (const auto& [paneID, entry] : it->second)
            kept.push_back({entry.order, PTYStatusLine{paneID, entry.status, true}});
    }
    std::sort(kept.begin(), kept.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<PTYStatusLine> lines;
    for (auto& [order, line] : kept) lines.push_back(std::move(line));
    return lines;
}

void drainStatusDir(const fs::path& dir, int fd, StatusMemory* memory) {
    DIR* listing = ::opendir(dir.c_str());
    if (!listing) return;
    std::vector<std::string> names;
    while (dirent* entry = ::readdir(listing)) {
        std::string name = entry->d_name;
        if (name == "." || name == "..") continue;
        names.push_back(std::move(name));
    }
    ::closedir(listing);
    for (const auto& name : names) {
        fs::path file = dir / name;
        auto text = readRegularFile(file);
        if (!text || !unicode::isValidUTF8(*text) || text->empty()) continue;
        auto status = AgentStatusFile::parse(*text);
        if (!status) continue;  // not a status word: not ours to delete
        ::unlink(file.c_str());
        std::string word = unicode::trimmed(*text);
        if (memory) memory->remember(dir, name, word);
        rezu::writeLine(fd, encodeJSON(toJSON(PTYStatusLine{name, word})));
    }
}

void Daemon::monitorStatusSubscription(UniqueFD connection, std::string_view line) {
    int fd = connection.get();
    std::optional<Json> parsed;
    try {
        if (auto p = parseJSON(line)) parsed = std::move(*p);
    } catch (const std::exception&) {
    }
    int64_t id = 0;
    std::optional<PTYSubscribeStatusParams> params;
    if (parsed) {
        if (auto header = decodeJSON<RPCHeader>(*parsed)) id = header->id.value_or(0);
        if (auto call = decodeJSON<RPCCall<PTYSubscribeStatusParams>>(*parsed)) params = call->params;
    }
    auto fail = [&](PTYDaemonErrorCode code, std::string message) {
        rezu::writeLine(fd, encodeJSON(toJSON(RPCResponse<EmptyResult>(id, std::nullopt, RPCError(kestrune::code(code), std::move(message))))));
    };
    if (!params) return fail(PTYDaemonErrorCode::invalidParams, "invalid subscribeStatus params");

    auto dir = prepareStatusDirectory(artefactRoot(), params->dir);
    UniqueFD watchFD(dir ? ::inotify_init1(IN_CLOEXEC | IN_NONBLOCK) : -1);
    if (watchFD && ::inotify_add_watch(watchFD.get(), dir->c_str(),
                                       IN_CREATE | IN_MOVED_TO | IN_CLOSE_WRITE | IN_MODIFY | IN_ONLYDIR |
                                           IN_DONT_FOLLOW) < 0)
        watchFD.reset();
    UniqueFD stopFD(watchFD ? ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK) : -1);
    if (!stopFD) return fail(PTYDaemonErrorCode::failed, "cannot watch status dir: " + params->dir);
    int watch = watchFD.get(), stop = stopFD.get();

    rezu::writeLine(fd, encodeJSON(toJSON(RPCResponse<PTYSubscribeStatusResult>(id, PTYSubscribeStatusResult{true}, std::nullopt))));
    // What earlier subscribers were told comes first, marked as replayed; files waiting in the
    // folder are newer and follow.
    for (const auto& kept : statusMemory_.replay(*dir)) rezu::writeLine(fd, encodeJSON(toJSON(kept)));
    drainStatusDir(*dir, fd, &statusMemory_);

    // Drains never overlap: after the first one here, they all run on this watcher thread. Its
    // first drain catches files written before the watch took effect.
    std::thread watcher([dirPath = *dir, fd, watch, stop, memory = &statusMemory_] {
        drainStatusDir(dirPath, fd, memory);
        alignas(inotify_event) char events[4096];
        for (;;) {
            pollfd fds[2] = {{watch, POLLIN, 0}, {stop, POLLIN, 0}};
            if (::poll(fds, 2, -1) < 0) {
                if (errno == EINTR) continue;
                return;
            }
            if (fds[1].revents) return;
            while (::read(watch, events, sizeof(events)) > 0) {
            }
            drainStatusDir(dirPath, fd, memory);
        }
    });

    char sink[4096];
    for (;;) {
        ssize_t n = ::read(fd, sink, sizeof(sink));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
    }
    // The watcher has finished its last drain before the connection closes.
    uint64_t one = 1;
    [[maybe_unused]] ssize_t n = ::write(stop, &one, sizeof(one));
    watcher.join();
}

}  // namespace kestrune
