#include "StatusSubscription.h"

#include <algorithm>
#include <cerrno>
#include <ctime>
#include <string_view>

#include <cstdio>
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/epoll.h>
#include <sys/socket.h>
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
#include "Support/UnixSocket.h"
#include "Support/UniqueFD.h"

namespace kestrune {

namespace fs = std::filesystem;

namespace {

// Status files are one word; anything longer is not one.
constexpr size_t maxStatusFileBytes = 4096;
// A note beside a word: a retry's message or a failed turn's error, as the program put it.
constexpr size_t maxStatusNoteBytes = size_t(64) << 10;

struct RegularFile {
    bool regular = false;             // a regular file of ours to read (links are not followed)
    std::optional<std::string> text;  // nothing when it could not be read or holds more than the cap
    struct stat st {};                // once read: a write during the read shows in it
};

RegularFile readRegularFile(const fs::path& path, size_t maxBytes) {
    UniqueFD fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (!fd) return {};
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return {};
    if (st.st_size > off_t(maxBytes)) return {true, std::nullopt, st};
    std::string text(maxBytes + 1, '\0');
    size_t used = 0;
    for (;;) {
        ssize_t n = ::read(fd.get(), text.data() + used, text.size() - used);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return {true, std::nullopt, st};
        if (n == 0) break;
        used += size_t(n);
        if (used > maxBytes) return {true, std::nullopt, st};
    }
    text.resize(used);
    // A program writing the file while it was read (emptied, then written) left it newer than its
    // state at the open: what is kept of it must be no older than what was read.
    if (::fstat(fd.get(), &st) != 0) return {true, std::nullopt, st};
    return {true, std::move(text), st};
}

int64_t modifiedNs(const struct stat& st) { return int64_t(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec; }

// A said file's hidden name, and back.
constexpr std::string_view saidSuffix = ".taken";
fs::path saidName(const fs::path& dir, const std::string& name) { return dir / ("." + name + std::string(saidSuffix)); }

std::vector<std::string> saidNamesIn(const fs::path& dir) {
    std::vector<std::string> names;
    DIR* listing = ::opendir(dir.c_str());
    if (!listing) return names;
    while (dirent* entry = ::readdir(listing)) {
        std::string_view name = entry->d_name;
        if (name.size() > 1 + saidSuffix.size() && name.front() == '.' && name.substr(name.size() - saidSuffix.size()) == saidSuffix)
            names.emplace_back(name.substr(1, name.size() - 1 - saidSuffix.size()));
    }
    ::closedir(listing);
    return names;
}

// The note `.<pane>.<kind>` the pane's program keeps beside its word; nothing when there is
// none, or it is no regular file, too long or not UTF-8. `take`: a regular file goes with the read.
std::optional<std::string> readNote(const fs::path& dir, const std::string& paneID, const char* kind, bool take) {
    const fs::path file = dir / ("." + paneID + "." + kind);
    auto note = readRegularFile(file, maxStatusNoteBytes);
    if (note.regular && take) ::unlink(file.c_str());
    if (!note.text || !unicode::isValidUTF8(*note.text)) return std::nullopt;
    return std::move(note.text);
}

std::vector<std::string> namesIn(const fs::path& dir, bool& listed) {
    std::vector<std::string> names;
    DIR* listing = ::opendir(dir.c_str());
    listed = listing != nullptr;
    if (!listing) return names;
    while (dirent* entry = ::readdir(listing)) {
        std::string name = entry->d_name;
        // Dot names are no report: a writer's temporary file, or a note kept beside a status.
        if (name.empty() || name.front() == '.') continue;
        names.push_back(std::move(name));
    }
    ::closedir(listing);
    return names;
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
    const std::string hidden = "." + paneID + std::string(saidSuffix);
    for (auto it = said_.begin(); it != said_.end();) {
        if (fs::path(it->first).filename() == hidden) {
            ::unlink(it->first.c_str());
            it = said_.erase(it);
        } else {
            ++it;
        }
    }
}

void StatusMemory::keepSaid(const fs::path& file, Said said) {
    std::lock_guard lock(mutex_);
    said_[file.string()] = KeptSaid{std::move(said), next_++};
    if (said_.size() <= maxPanesPerFolder) return;
    auto oldest = std::min_element(said_.begin(), said_.end(),
                                   [](const auto& a, const auto& b) { return a.second.order < b.second.order; });
    ::unlink(oldest->first.c_str());
    said_.erase(oldest);
}

std::optional<StatusMemory::Said> StatusMemory::said(const fs::path& file) const {
    std::lock_guard lock(mutex_);
    auto it = said_.find(file.string());
    if (it == said_.end()) return std::nullopt;
    return it->second.said;
}

void StatusMemory::dropSaid(const fs::path& file) {
    std::lock_guard lock(mutex_);
    said_.erase(file.string());
}

int64_t StatusMemory::nowNs() {
    timespec now {};
    ::clock_gettime(CLOCK_REALTIME_COARSE, &now);
    return int64_t(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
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

namespace {

std::optional<std::string> wordOf(const RegularFile& read) {
    const auto& text = read.text;
    if (!text || !unicode::isValidUTF8(*text) || text->empty() || !AgentStatusFile::parse(*text)) return std::nullopt;
    return text;
}

// Said files written again since they were said (by a program that had opened the file just
// before it was taken) go back under their names, to be read like any other; one never said by
// this daemon is back too, unless it is older than the daemon, which means an earlier one said it.
void reviewSaid(const fs::path& dir, StatusMemory& memory) {
    for (const auto& name : saidNamesIn(dir)) {
        const fs::path taken = saidName(dir, name);
        struct stat st {};
        if (::lstat(taken.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
        const auto said = memory.said(taken);
        if (!said && modifiedNs(st) < memory.startedNs()) {
            ::unlink(taken.c_str());
            continue;
        }
        if (said && said->inode == uint64_t(st.st_ino) && said->size == int64_t(st.st_size)) {
            // What the file holds tells, not its times: they move in coarse ticks, and a writer
            // that truncates the file to its word's length after writing it (opencode's runtime
            // does) moves them with the word unchanged, which is no new word.
            RegularFile read = readRegularFile(taken, maxStatusFileBytes);
            if (read.regular && read.text == said->text) continue;
        }
        memory.dropSaid(taken);
        const fs::path file = dir / name;
        if (::renameat2(AT_FDCWD, taken.c_str(), AT_FDCWD, file.c_str(), RENAME_NOREPLACE) != 0) ::unlink(taken.c_str());
    }
}

}  // namespace

bool drainStatusDir(const fs::path& dir, std::string& out, StatusMemory* memory, size_t until) {
    if (memory) reviewSaid(dir, *memory);
    bool listed = false;
    std::vector<std::string> names = namesIn(dir, listed);
    if (!listed) return false;
    const auto wordIn = [](const fs::path& path) { return wordOf(readRegularFile(path, maxStatusFileBytes)); };
    for (const auto& name : names) {
        if (out.size() >= until) return true;  // the rest wait for the next drain
        fs::path file = dir / name;
        if (!wordIn(file)) continue;  // not a status word (or not yet): not ours to delete
        // Taken under a hidden name, then read again: a program writes its next word in place a
        // moment after its last, and deleting the file read would delete that word too. Written
        // after the move, it makes a new file; one the move caught halfway goes back.
        const fs::path taken = saidName(dir, name);
        if (::rename(file.c_str(), taken.c_str()) != 0) continue;
        if (memory) memory->dropSaid(taken);
        RegularFile read = readRegularFile(taken, maxStatusFileBytes);
        std::optional<std::string> text = wordOf(read);
        if (!text) {
            // A newer file in its place outdates it.
            if (::renameat2(AT_FDCWD, taken.c_str(), AT_FDCWD, file.c_str(), RENAME_NOREPLACE) != 0) ::unlink(taken.c_str());
            continue;
        }
        const auto status = AgentStatusFile::parse(*text);
        if (memory)
            memory->keepSaid(taken, {uint64_t(read.st.st_ino), int64_t(read.st.st_size), *text});
        else
            ::unlink(taken.c_str());
        std::string word = unicode::trimmedWhere(*text, unicode::isWhitespace);
        if (memory) memory->remember(dir, name, word);
        PTYStatusLine line{name, word};
        // Written before the word: the retry a turn that goes on waits out, and why a turn that
        // ended failed, which goes with that end.
        line.retry = readNote(dir, name, "retry", false);
        if (*status == AgentPane::Status::done || *status == AgentPane::Status::failed)
            line.failure = readNote(dir, name, "failed", true);
        out += encodeJSON(toJSON(line));
        out += '\n';
    }
    return false;
}

bool drainSessionDir(const fs::path& dir, std::string& out, size_t until) {
    bool listed = false;
    std::vector<std::string> names = namesIn(dir, listed);
    for (const auto& name : names) {
        if (out.size() >= until) return true;
        const fs::path file = dir / name;
        auto read = readRegularFile(file, maxSessionReportBytes);
        if (!read.regular) continue;
        ::unlink(file.c_str());
        if (!read.text || !unicode::isValidUTF8(*read.text)) continue;
        out += encodeJSON(toJSON(PTYStatusLine{name, "", false, std::move(*read.text)}));
        out += '\n';
    }
    return false;
}

void drainStatusDir(const fs::path& dir, int fd, StatusMemory* memory) {
    std::string lines;
    drainStatusDir(dir, lines, memory);
    if (!lines.empty()) unixsocket::writeAll(fd, lines);
}

// One subscriber, served on the state strand like the control connections: its own output
// buffer on a non-blocking socket, so a client that does not read only holds up itself. While
// it leaves more than maxUnreadStatusBytes unread, its folder is not drained: the files wait
// there, and are delivered once it reads again.
class Daemon::StatusSubscriber final : public EventLoop::Handler {
public:
    StatusSubscriber(Daemon& daemon, UniqueFD socket, UniqueFD watch, fs::path dir, std::optional<fs::path> sessionDir)
        : socket_(std::move(socket)), dir_(std::move(dir)), sessionDir_(std::move(sessionDir)), daemon_(daemon),
          folder_(*this, std::move(watch)) {}

    bool start(std::string first) {
        output_ = std::move(first);
        if (!daemon_.state_.watch(socket_.get(), EPOLLIN | EPOLLRDHUP, this)) return false;
        interest_ = EPOLLIN | EPOLLRDHUP;
        if (!daemon_.state_.watch(folder_.fd.get(), EPOLLIN, &folder_)) {
            daemon_.state_.unwatch(socket_.get(), this);
            return false;
        }
        // Catches files written before the watch took effect.
        drain();
        return alive();
    }
    ~StatusSubscriber() {
        daemon_.state_.unwatch(folder_.fd.get(), &folder_);
        daemon_.state_.unwatch(socket_.get(), this);
    }

    void ready(uint32_t events) override {
        if (events & (EPOLLIN | EPOLLRDHUP | EPOLLHUP | EPOLLERR)) {
            // The client sends nothing after its request: what comes is read and dropped.
            char sink[4096];
            for (;;) {
                ssize_t n = ::recv(socket_.get(), sink, sizeof(sink), MSG_DONTWAIT);
                if (n > 0) continue;
                if (n < 0 && errno == EINTR) continue;
                if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
                return end();
            }
        }
        if (!flush()) return end();
        if (filesWaiting_ && !full()) drain();
        if (alive()) updateInterest();
    }

private:
    struct Folder final : EventLoop::Handler {
        Folder(StatusSubscriber& s, UniqueFD watch) : fd(std::move(watch)), owner(s) {}
        void ready(uint32_t) override {
            alignas(inotify_event) char events[4096];
            while (::read(fd.get(), events, sizeof(events)) > 0) {
            }
            if (owner.full()) owner.filesWaiting_ = true;
            else owner.drain();
        }
        UniqueFD fd;
        StatusSubscriber& owner;
    };

    size_t unsent() const { return output_.size() - sent_; }
    bool full() const { return unsent() >= maxUnreadStatusBytes; }
    bool alive() const { return !ended_; }

    // Delivers what the folders hold, up to the cap of unread output; a reader quick enough to
    // take it all at once gets the rest at once too. Session reports go first: a turn's end finds
    // the session it ran in.
    void drain() {
        do {
            const size_t until = sent_ + maxUnreadStatusBytes;
            filesWaiting_ = sessionDir_ && drainSessionDir(*sessionDir_, output_, until);
            if (!filesWaiting_) filesWaiting_ = drainStatusDir(dir_, output_, &daemon_.statusMemory_, until);
            if (!flush()) return end();
        } while (filesWaiting_ && !full());
        updateInterest();
    }

    // False when the client has gone.
    bool flush() {
        while (unsent() > 0) {
            ssize_t n = ::send(socket_.get(), output_.data() + sent_, unsent(), MSG_DONTWAIT | MSG_NOSIGNAL);
            if (n > 0) {
                sent_ += size_t(n);
                continue;
            }
            if (n < 0 && errno == EINTR) continue;
            if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
            return false;
        }
        if (unsent() == 0) {
            output_.clear();
            sent_ = 0;
        } else if (sent_ > (size_t(64) << 10)) {
            output_.erase(0, sent_);
            sent_ = 0;
        }
        return true;
    }

    void updateInterest() {
        uint32_t want = EPOLLIN | EPOLLRDHUP;
        if (unsent() > 0) want |= EPOLLOUT;
        if (want != interest_ && daemon_.state_.modify(socket_.get(), want, this)) interest_ = want;
    }

    // Unwatched at once; freed on a later task, never inside its own handler.
    void end() {
        if (ended_) return;
        ended_ = true;
        daemon_.state_.unwatch(folder_.fd.get(), &folder_);
        daemon_.state_.unwatch(socket_.get(), this);
        Daemon& daemon = daemon_;
        StatusSubscriber* self = this;
        daemon.state_.post([&daemon, self] { daemon.subscribers_.erase(self); });
    }

    UniqueFD socket_;
    fs::path dir_;
    std::optional<fs::path> sessionDir_;
    Daemon& daemon_;
    Folder folder_;
    std::string output_;
    size_t sent_ = 0;
    uint32_t interest_ = 0;
    bool filesWaiting_ = false;  // a drain stopped at the cap: files are left in the folder
    bool ended_ = false;
};

// On the state strand.
void Daemon::monitorStatusSubscription(UniqueFD connection, std::string_view line, std::string unsent) {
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
    // A refusal ends the connection; it goes out as far as the socket takes it.
    auto fail = [&](PTYDaemonErrorCode code, std::string message) {
        std::string bytes = unsent + encodeJSON(toJSON(RPCResponse<EmptyResult>(
                                         id, std::nullopt, RPCError(kestrune::code(code), std::move(message))))) + "\n";
        ::send(connection.get(), bytes.data(), bytes.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
    };
    if (!params) return fail(PTYDaemonErrorCode::invalidParams, "invalid subscribeStatus params");

    auto dir = prepareStatusDirectory(artefactRoot(), params->dir);
    UniqueFD watchFD(dir ? ::inotify_init1(IN_CLOEXEC | IN_NONBLOCK) : -1);
    if (watchFD && ::inotify_add_watch(watchFD.get(), dir->c_str(),
                                       IN_CREATE | IN_MOVED_TO | IN_CLOSE_WRITE | IN_MODIFY | IN_ONLYDIR |
                                           IN_DONT_FOLLOW) < 0)
        watchFD.reset();
    if (!watchFD) return fail(PTYDaemonErrorCode::failed, "cannot watch status dir: " + params->dir);
    std::optional<fs::path> sessionDir;
    if (params->sessionDir) {
        sessionDir = prepareStatusDirectory(artefactRoot(), *params->sessionDir);
        // Reports are moved in whole, or written in place by a writer that closes them.
        if (!sessionDir || ::inotify_add_watch(watchFD.get(), sessionDir->c_str(),
                                               IN_MOVED_TO | IN_CLOSE_WRITE | IN_ONLYDIR | IN_DONT_FOLLOW) < 0)
            return fail(PTYDaemonErrorCode::failed, "cannot watch session dir: " + *params->sessionDir);
    }

    // Answers to earlier requests of this connection go first, then the acknowledgement, then
    // what earlier subscribers were told, marked as replayed; files waiting in the folder are
    // newer and follow.
    std::string first = std::move(unsent);
    first += encodeJSON(toJSON(RPCResponse<PTYSubscribeStatusResult>(id, PTYSubscribeStatusResult{true}, std::nullopt)));
    first += '\n';
    for (const auto& kept : statusMemory_.replay(*dir)) {
        first += encodeJSON(toJSON(kept));
        first += '\n';
    }
    auto subscriber =
        std::make_shared<StatusSubscriber>(*this, std::move(connection), std::move(watchFD), *dir, std::move(sessionDir));
    StatusSubscriber* s = subscriber.get();
    subscribers_.emplace(s, std::move(subscriber));
    if (!s->start(std::move(first))) {
        log("cannot serve a status subscription");
        subscribers_.erase(s);
    }
}

}  // namespace kestrune
