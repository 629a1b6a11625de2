#include "Shell/MemoryServerSupervisor.h"
#include "Support/AppPaths.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <ifaddrs.h>
#include <netinet/in.h>
#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QProcessEnvironment>
#include <QCoroFuture>
#include <QCoroProcess>
#include <QCoroSignal>
#include <QFuture>
#include <QPointer>
#include <QTimer>
#include <cstdio>
#include <mutex>
#include <utility>

#include "Memory/LoopbackSocketOwner.h"
#include "Platform/PoolWork.h"
#include "Support/AtomicFile.h"
#include "Support/Log.h"
#include "Support/LoginShell.h"
#include "Support/Paths.h"
#include "Support/Subprocess.h"

namespace kestrune {

namespace {
constexpr const char* component = "MemoryServerSupervisor";

void logLine(const std::string& message) { log::info(component, message); }

std::string trimSpacesAndTabs(const std::string& s) {
    auto b = s.find_first_not_of(" \t");
    if (b == std::string::npos) return "";
    auto e = s.find_last_not_of(" \t");
    return s.substr(b, e - b + 1);
}
}  // namespace

MemoryServerSupervisor::MemoryServerSupervisor(QObject* parent) : QObject(parent) {
    resourcePath = [] { return std::optional<std::string>(paths::resourcesDirectory().string()); };
    executablePath = [] {
        auto args = QCoreApplication::arguments();
        auto exe = QCoreApplication::applicationFilePath().toStdString();
        if (!exe.empty()) return exe;
        return args.isEmpty() ? std::string() : args.first().toStdString();
    };
}

MemoryServerSupervisor::~MemoryServerSupervisor() {
    // A child still running here is ours and the application is going away with it.
    if (process_) process_->disconnect(this);
}

std::optional<qint64> MemoryServerSupervisor::processID() const {
    if (!process_ || process_->state() != QProcess::Running) return std::nullopt;
    return process_->processId();
}

std::optional<std::string> MemoryServerSupervisor::lastAbsolutePath(const std::string& text) {
    std::optional<std::string> found;
    size_t start = 0;
    while (start <= text.size()) {
        auto end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        auto piece = trimSpacesAndTabs(text.substr(start, end - start));
        if (!piece.empty() && piece[0] == '/') found = piece;
        start = end + 1;
    }
    return found;
}

std::optional<std::string> MemoryServerSupervisor::repoServerScript(const std::string& executablePath) {
    std::filesystem::path p(executablePath);
    auto remaining = p.parent_path().parent_path();
    if (remaining.filename() != "build") return std::nullopt;
    return (remaining.parent_path() / "server/src/index.ts").string();
}

std::optional<std::string> MemoryServerSupervisor::systemNodePath() {
    static std::once_flag once;
    static std::optional<std::string> cached;
    std::call_once(once, [] {
        SubprocessOptions options;
        options.executable = loginshell::userShell();
        options.arguments = loginshell::commandArguments(options.executable, "command -v node");
        options.timeout = std::chrono::seconds(10);  // a login shell that hangs must not stall us
        auto result = runSubprocess(options);
        if (!result) return;
        cached = lastAbsolutePath(result->standardOutput);
    });
    return cached;
}

std::vector<MemoryServerSupervisor::InterfaceAddress> MemoryServerSupervisor::systemInterfaceAddresses() {
    std::vector<InterfaceAddress> result;
    ifaddrs* list = nullptr;
    if (::getifaddrs(&list) != 0) return result;
    for (ifaddrs* a = list; a; a = a->ifa_next) {
        if (!a->ifa_addr || !a->ifa_name) continue;
        char text[INET6_ADDRSTRLEN] = {};
        const int family = a->ifa_addr->sa_family;
        const void* raw = nullptr;
        if (family == AF_INET) raw = &reinterpret_cast<const sockaddr_in*>(a->ifa_addr)->sin_addr;
        else if (family == AF_INET6) raw = &reinterpret_cast<const sockaddr_in6*>(a->ifa_addr)->sin6_addr;
        if (!raw || !::inet_ntop(family, raw, text, sizeof text)) continue;
        result.push_back({a->ifa_name, family, text});
    }
    ::freeifaddrs(list);
    return result;
}

std::optional<std::string> MemoryServerSupervisor::dockerBridgeAddress(const std::vector<InterfaceAddress>& addresses) {
    for (const auto& a : addresses) {
        if (a.interface != "docker0" || a.family != AF_INET) continue;
        // Never an address that would open the server to every interface or only repeat loopback.
        in_addr parsed{};
        if (::inet_pton(AF_INET, a.address.c_str(), &parsed) != 1) continue;
        const uint32_t host = ntohl(parsed.s_addr);
        if (host == INADDR_ANY || (host >> 24) == 127) continue;
        return a.address;
    }
    return std::nullopt;
}

std::string MemoryServerSupervisor::refusedPortMessage(int64_t port, std::optional<unsigned> foreignUID) {
    const std::string where = "Port " + std::to_string(port) + " on 127.0.0.1, where memory-server.json puts the memory server, ";
    std::string found;
    if (foreignUID) {
        std::string who = "user id " + std::to_string(*foreignUID);
        if (const passwd* pw = ::getpwuid(static_cast<uid_t>(*foreignUID)); pw && pw->pw_name)
            who = "user \"" + std::string(pw->pw_name) + "\" (id " + std::to_string(*foreignUID) + ")";
        found = where + "is held by a program of another " + who +
                ". Kestrune sent it nothing: not its token, tasks or transcripts.";
    } else {
        found = where + "is held by one of your programs that does not accept the memory server's token. "
                        "Kestrune did not adopt it.";
    }
    return found + "\n\nThe agents' shared memory stays off until the port is free. End that program, or set "
                   "another \"port\" in memory-server.json, then start Kestrune again.";
}

void MemoryServerSupervisor::start() {
    auto file = configURL();
    auto config = MemoryServerConfig::load(file);
    if (!config) {
        std::error_code ec;
        if (std::filesystem::exists(file, ec)) {
            logLine("memory-server.json at " + file.string() + " is not valid (port, token or dbPath); skipping auto-start");
            Q_EMIT settled();
            return;
        }
        // Nothing else writes the file: without this no build would ever run a memory server.
        logLine("no memory-server.json; starting the memory server, which writes one");
        firstStart(file);
        return;
    }
    run(*config);
}

QCoro::Task<> MemoryServerSupervisor::firstStart(std::filesystem::path file) {
    QPointer<MemoryServerSupervisor> self(this);
    std::optional<MemoryServerLaunch> plan = co_await resolveLaunch();
    if (!self) co_return;
    if (!plan) {
        logLine("no runnable node/server found; memory tools unavailable until a server runs");
    } else if (!stopping_) {
        // The server's log goes beside the file it writes; the folder holds its token and database.
        (void)files::createDirectories(file.parent_path(), 0700);
        co_await spawn(*plan, file);
        if (!self) co_return;
    }
    Q_EMIT settled();
}

QCoro::Task<> MemoryServerSupervisor::run(MemoryServerConfig config) {
    QPointer<MemoryServerSupervisor> self(this);
    // The future is made in a statement of its own: g++ 12 destroys temporaries of a co_await
    // operand twice.
    QFuture<Probe> probing = onPool([config] {
        Probe probe;
        probe.listening = MemoryServerConfig::probe(config.port);
        if (!probe.listening) return probe;
        // The token is offered only to a listener of this user's; another user's learns nothing.
        auto holder = LoopbackSocketOwner::listener(static_cast<uint16_t>(config.port));
        if (holder.foreignUID) probe.foreignUID = static_cast<unsigned>(*holder.foreignUID);
        else probe.acceptsToken = config.acceptsToken();
        return probe;
    });
    const Probe probe = co_await probing;
    if (!self) co_return;
    std::optional<int64_t> takenPort;
    if (probe.listening) {
        if (probe.acceptsToken) {
            logLine("adopting server already on port " + std::to_string(config.port));
        } else if (probe.foreignUID) {
            // Another user may hold the port for good (it was free when this file was written):
            // the server is started on a free one, which it writes into the file.
            logLine("port " + std::to_string(config.port) + " is held by a program of user id " +
                    std::to_string(*probe.foreignUID) + "; sent it nothing, starting the server on a free port");
            takenPort = config.port;
        } else {
            // Never hand the token to a process that cannot prove it already holds it.
            logLine("port " + std::to_string(config.port) +
                    " is taken by a process that does not accept the configured token; not adopting it");
            Q_EMIT portRefused(QString::fromStdString(refusedPortMessage(config.port, probe.foreignUID)));
        }
        if (!takenPort) {
            Q_EMIT settled();
            co_return;
        }
    }
    auto file = configURL();
    std::optional<MemoryServerLaunch> plan = co_await resolveLaunch();
    if (!self) co_return;
    if (!plan) {
        logLine("no runnable node/server found; memory tools unavailable until a server runs");
        if (takenPort) Q_EMIT portRefused(QString::fromStdString(refusedPortMessage(config.port, probe.foreignUID)));
    } else if (!stopping_) {
        co_await spawn(*plan, file, takenPort);
        if (!self) co_return;
    }
    Q_EMIT settled();
}

QCoro::Task<std::optional<MemoryServerLaunch>> MemoryServerSupervisor::resolveLaunch() {
    std::optional<std::string> bundledNode, bundledScript;
    if (auto r = resourcePath()) {
        bundledNode = *r + "/node";
        // The build ships the server as JavaScript; a build without a runtime copied its TypeScript.
        bundledScript = *r + "/memory-server/src/index.js";
        if (!std::filesystem::exists(*bundledScript)) bundledScript = *r + "/memory-server/src/index.ts";
    }
    auto repoScript = repoServerScript(executablePath());
    auto exists = [](const std::string& p) { return std::filesystem::exists(p); };
    // The shipped pair needs no login shell; only a development build pays for the lookup.
    if (auto plan = MemoryServerPlanner::plan(bundledNode, bundledScript, std::nullopt, std::nullopt, exists))
        co_return plan;
    QFuture<std::optional<MemoryServerLaunch>> lookup =
        onPool([node = systemNode, bundledNode, bundledScript, repoScript, exists] {
            return MemoryServerPlanner::plan(bundledNode, bundledScript, node(), repoScript, exists);
        });
    co_return co_await lookup;
}

QCoro::Task<> MemoryServerSupervisor::spawn(MemoryServerLaunch plan, std::filesystem::path configFile,
                                            std::optional<int64_t> takenPort) {
    QPointer<MemoryServerSupervisor> self(this);
    // Logs go to the state folder (XDG_STATE_HOME) of the configuration's data folder.
    const auto logFile = MemoryServerConfig::logURL(configFile);
    // The log may hold what agents sent the server: readable by this user only, also when an
    // earlier run left it readable by others.
    QFuture<bool> preparing = onPool([logFile] {
        (void)files::makePrivateFolder(logFile.parent_path());
        int fd = ::open(logFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd < 0) return false;
        (void)::fchmod(fd, 0600);
        ::close(fd);
        return true;
    });
    const bool logReady = co_await preparing;
    if (!self || stopping_) co_return;
    const QString program = QString::fromStdString(plan.nodePath);
    const QStringList arguments{QString::fromStdString(plan.scriptPath)};
    const QString workingDirectory = QString::fromStdString(plan.workingDirectory);
    auto env = QProcessEnvironment::systemEnvironment();
    env.insert("KESTRUNE_PARENT_PID", QString::number(::getpid()));
    // The server finds its configuration by itself; point it at the file we read.
    env.insert("KESTRUNE_MEMORY_CONFIG", QString::fromStdString(configFile.string()));
    // Agents in containers reach the host at docker's host-gateway, the bridge's own address; the
    // server listens there as well, only while such a bridge exists. Looked up at each spawn, so a
    // restart follows a bridge that came or went.
    if (auto bridge = dockerBridgeAddress(interfaceAddresses()))
        env.insert("KESTRUNE_MEMORY_BRIDGE_ADDRESS", QString::fromStdString(*bridge));
    else
        env.remove("KESTRUNE_MEMORY_BRIDGE_ADDRESS");
    if (plan.bundled) {
        if (auto r = resourcePath()) env.insert("KESTRUNE_MEMORY_MODEL_PATH", QString::fromStdString(*r + "/memory-model"));
    }
    if (takenPort) env.insert("KESTRUNE_MEMORY_PORT_TAKEN", QString::number(*takenPort));
    else env.remove("KESTRUNE_MEMORY_PORT_TAKEN");
    const QString logPath = QString::fromStdString(logFile.string());
    // QProcess starts its child with vfork: start() returns only once the exec is done, which on a
    // busy machine takes seconds. So it starts on the pool, and the child then moves to this thread.
    QFuture<std::pair<QProcess*, qint64>> starting = onPool([=, target = thread()] {
        auto* child = new QProcess;
        child->setProgram(program);
        child->setArguments(arguments);
        child->setWorkingDirectory(workingDirectory);
        child->setProcessEnvironment(env);
        if (logReady) {
            child->setProcessChannelMode(QProcess::MergedChannels);
            child->setStandardOutputFile(logPath, QIODevice::Append);
        } else {
            child->setProcessChannelMode(QProcess::ForwardedChannels);
        }
        child->setStandardInputFile(QProcess::nullDevice());
        child->start();
        const qint64 pid = child->processId();
        child->moveToThread(target);
        return std::pair<QProcess*, qint64>(child, pid);
    });
    const auto [child, pid] = co_await starting;
    if (!self) {
        delete child;
        co_return;
    }
    child->setParent(this);
    connect(child, &QProcess::finished, this, [this, child](int exitCode, QProcess::ExitStatus) {
        handleExit(child, exitCode);
    });
    const std::string spawned =
        std::string("spawned ") + (plan.bundled ? "bundled" : "dev") + " server pid " + std::to_string(pid);
    // Held and owned from here on, so a stop while it is starting still ends it.
    const bool ownedBefore = ownsProcess_;
    process_ = child;
    ownsProcess_ = true;
    if (stopping_) terminate(child);  // quit while it was starting
    if (child->state() == QProcess::NotRunning && child->error() != QProcess::FailedToStart) {
        // It ran and ended before its end could be heard here.
        logLine(spawned);
        handleExit(child, child->exitCode());
        co_return;
    }
    QPointer<QProcess> watched(child);
    while (watched && watched->state() == QProcess::Starting) {
        co_await qCoro(child, &QProcess::stateChanged);
        if (!self) co_return;
    }
    if (!watched) co_return;
    if (child->state() != QProcess::Running) {
        if (child->error() != QProcess::FailedToStart) co_return;  // it ended; handleExit has it
        logLine("spawn failed: " + child->errorString().toStdString());
        if (process_ == child) process_ = nullptr;
        ownsProcess_ = ownedBefore;
        child->deleteLater();
        co_return;
    }
    logLine(spawned);
}

void MemoryServerSupervisor::handleExit(QProcess* process, int status) {
    process->deleteLater();
    if (stopping_ || !ownsProcess_) return;
    if (restarts_ >= maxRestarts) {
        logLine("server exited " + std::to_string(status) + "; gave up after " + std::to_string(maxRestarts) +
                " restarts");
        const auto log = MemoryServerConfig::logURL(configURL());
        Q_EMIT gaveUp(QString::fromStdString(
            "The memory server ended " + std::to_string(maxRestarts + 1) + " times (the last time with status " +
            std::to_string(status) + "), so Kestrune stopped restarting it. Until it runs, agents share no "
            "memories and the memory graph stays empty.\n\nIts last output is in " + log.string() +
            ". To start it again, quit Kestrune and open it again."));
        return;
    }
    double delaySeconds = double(1 << restarts_);
    ++restarts_;
    char delay[32];
    std::snprintf(delay, sizeof delay, "%.1f", delaySeconds);
    logLine("server exited " + std::to_string(status) + "; restart " + std::to_string(restarts_) + " in " + delay +
            "s");
    auto wait = std::chrono::milliseconds(static_cast<long long>(delaySeconds * double(delayUnit.count())));
    QTimer::singleShot(wait, this, [this] { restartCheck(); });
}

QCoro::Task<> MemoryServerSupervisor::restartCheck() {
    if (stopping_) co_return;
    QPointer<MemoryServerSupervisor> self(this);
    auto file = configURL();
    auto config = MemoryServerConfig::load(file);
    if (!config) co_return;
    QFuture<bool> probing = onPool([port = config->port] { return MemoryServerConfig::probe(port); });
    const bool taken = co_await probing;
    if (!self || taken) co_return;  // another server took over
    std::optional<MemoryServerLaunch> plan = co_await resolveLaunch();
    if (self && plan && !stopping_) co_await spawn(*plan, file);
}

void MemoryServerSupervisor::stop() {
    stopping_ = true;
    // process_ is only ever a child of ours, also one still starting.
    if (!process_ || process_->state() == QProcess::NotRunning) return;
    terminate(process_);
}

QCoro::Task<> MemoryServerSupervisor::terminate(QProcess* process) {
    QPointer<QProcess> child(process);
    auto pid = static_cast<pid_t>(process->processId());
    // A pidfd names exactly this child, so the late kill can never hit a reused pid.
    int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
    process->terminate();
    if (pidfd < 0) co_return;
    const bool ended = co_await qCoro(process).waitForFinished(std::chrono::seconds(2));
    if (!ended && child && child->state() != QProcess::NotRunning)
        ::syscall(SYS_pidfd_send_signal, pidfd, SIGKILL, nullptr, 0);
    ::close(pidfd);
}

}  // namespace kestrune
