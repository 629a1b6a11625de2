#include "Remote/SSHTunnelManager.h"

#include <cstdio>
#include <cstdlib>

#include <QCoreApplication>
#include <QPointer>

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include "DaemonWire/PTYDaemonWire.h"
#include "Platform/FirstFrameGate.h"
#include "Support/AtomicFile.h"

namespace kestrune {

namespace {

std::string hashedName(const std::string& hostID) {
    uint64_t h = 1469598103934665603ull;  // FNV-1a
    for (unsigned char c : hostID) h = (h ^ c) * 1099511628211ull;
    char out[17];
    std::snprintf(out, sizeof out, "%016llx", static_cast<unsigned long long>(h));
    return out;
}

void makePrivateFolder(const std::filesystem::path& dir) {
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    std::filesystem::permissions(dir, std::filesystem::perms::owner_all, std::filesystem::perm_options::replace, ec);
}

// This user's ssh processes that forward a socket of the folder: tunnels of a run that ended
// without stopping them.
std::vector<pid_t> leftoverTunnels(const std::filesystem::path& dir) {
    std::vector<pid_t> found;
    const std::string prefix = dir.string() + "/";
    std::error_code ec;
    for (auto it = std::filesystem::directory_iterator("/proc", ec); !ec && it != std::filesystem::directory_iterator();
         it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
        struct stat st {};
        if (::stat(it->path().c_str(), &st) != 0 || st.st_uid != ::getuid()) continue;
        // A process that ends meanwhile fails the read (ESRCH): it is no tunnel to stop.
        const std::string raw = files::read(it->path() / "cmdline").value_or("");
        std::vector<std::string> argv;
        for (size_t start = 0; start < raw.size();) {
            size_t end = raw.find('\0', start);
            if (end == std::string::npos) end = raw.size();
            argv.push_back(raw.substr(start, end - start));
            start = end + 1;
        }
        if (argv.empty() || std::filesystem::path(argv[0]).filename() != "ssh") continue;
        for (size_t i = 0; i + 1 < argv.size(); ++i)
            if (argv[i] == "-L" && argv[i + 1].rfind(prefix, 0) == 0 && argv[i + 1].find(".sock:") != std::string::npos) {
                found.push_back(pid_t(std::stol(name)));
                break;
            }
    }
    return found;
}

}  // namespace

SSHTunnelManager& SSHTunnelManager::shared() {
    static auto* manager = [] {
        auto* m = new SSHTunnelManager(PTYDaemonWire::socketURL().parent_path() / "tunnels");
        m->stopAllOnQuit();
        return m;
    }();
    return *manager;
}

void SSHTunnelManager::stopAllOnQuit() {
    if (auto* app = QCoreApplication::instance())
        QObject::connect(app, &QCoreApplication::aboutToQuit, this, &SSHTunnelManager::disconnectAll);
}

void SSHTunnelManager::disconnectAll() {
    for (auto& [id, tunnel] : tunnels_) tunnel->disconnect();
}

SSHTunnelManager::~SSHTunnelManager() {
    if (sweep_.valid()) sweep_.get();
    disconnectAll();
}

SSHTunnelManager::SSHTunnelManager(std::filesystem::path directory, QObject* parent)
    : QObject(parent), directory_(std::move(directory)) {
    makePrivateFolder(directory_);
    std::error_code ec;
    for (auto it = std::filesystem::directory_iterator(directory_, ec); !ec && it != std::filesystem::directory_iterator();
         it.increment(ec))
        if (it->path().extension() == ".sock") std::filesystem::remove(it->path(), ec);
    // Reading every process's command line takes a while: it runs on a thread of its own once
    // the window's first frame is shown (or when the first tunnel is asked for), and no tunnel of
    // this run is made before it is over (so none of them can be taken for a leftover).
    platform::afterFirstFrame([self = QPointer<SSHTunnelManager>(this)] {
        if (self) self->startSweep();
    });
}

void SSHTunnelManager::startSweep() {
    if (sweepStarted_) return;
    sweepStarted_ = true;
    sweep_ = std::async(std::launch::async, [dir = directory_] {
        for (pid_t pid : leftoverTunnels(dir)) ::kill(pid, SIGTERM);
    });
}

void SSHTunnelManager::awaitSweep() {
    startSweep();
    if (sweep_.valid()) sweep_.get();
}

std::string SSHTunnelManager::socketPath(const std::string& hostID) const {
    std::string plain = (directory_ / (hostID + ".sock")).string();
    if (plain.size() <= SSHTunnel::maxSocketPathBytes) return plain;
    std::string name = hashedName(hostID) + ".sock";
    std::string hashed = (directory_ / name).string();
    if (hashed.size() <= SSHTunnel::maxSocketPathBytes) return hashed;
    if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime && *runtime) {
        auto dir = std::filesystem::path(runtime) / "kestrune-tunnels";
        std::string there = (dir / name).string();
        if (there.size() <= SSHTunnel::maxSocketPathBytes) {
            makePrivateFolder(dir);
            return there;
        }
    }
    return hashed;  // too long still: the tunnel reports it rather than cycling
}

SSHTunnel* SSHTunnelManager::tunnel(const RemoteHost& host) {
    if (auto* found = existing(host.id)) return found;
    awaitSweep();
    auto* tunnel = new SSHTunnel(host, socketPath(host.id), makeSpec, this);
    tunnels_[host.id] = tunnel;
    Q_EMIT tunnelsChanged();
    return tunnel;
}

SSHTunnel* SSHTunnelManager::existing(const std::string& hostID) const {
    auto it = tunnels_.find(hostID);
    return it == tunnels_.end() ? nullptr : it->second;
}

void SSHTunnelManager::remove(const std::string& hostID) {
    auto it = tunnels_.find(hostID);
    if (it == tunnels_.end()) return;
    SSHTunnel* tunnel = it->second;
    tunnels_.erase(it);
    tunnel->disconnect();
    tunnel->deleteLater();
    Q_EMIT tunnelsChanged();
}

}  // namespace kestrune
