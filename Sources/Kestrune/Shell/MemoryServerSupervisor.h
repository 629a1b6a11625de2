#pragma once
// Keeps a memory server running while the application runs: adopts one that already answers on
// the configured port with our token, or starts one as a child and restarts it after unexpected
// exits (1, 2, 4, 8, 16 s, then gives up). Stops only a server it started.
#include <QObject>
#include <QPointer>
#include <QProcess>
#include <QCoroTask>
#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "Memory/MemoryServerConfig.h"
#include "Memory/MemoryServerPlanner.h"

namespace kestrune {

class MemoryServerSupervisor : public QObject {
    Q_OBJECT
public:
    explicit MemoryServerSupervisor(QObject* parent = nullptr);
    ~MemoryServerSupervisor() override;

    void start();
    void stop();

    bool ownsProcess() const { return ownsProcess_; }
    int restarts() const { return restarts_; }
    static constexpr int maxRestarts = 5;
    std::optional<qint64> processID() const;

    static std::optional<std::string> lastAbsolutePath(const std::string& text);
    // <checkout>/build/bin/<app> gives <checkout>/server/src/index.ts.
    static std::optional<std::string> repoServerScript(const std::string& executablePath);
    // `command -v node` in a login shell, once per process; blocks, so call it off the GUI thread.
    static std::optional<std::string> systemNodePath();

    // One address of one network interface, as the system lists them.
    struct InterfaceAddress {
        std::string interface;
        int family = 0;  // AF_INET or AF_INET6
        std::string address;
    };
    static std::vector<InterfaceAddress> systemInterfaceAddresses();
    // The host's IPv4 address on docker's default bridge, which is where docker's host-gateway
    // leads a container; none without docker.
    static std::optional<std::string> dockerBridgeAddress(const std::vector<InterfaceAddress>& addresses);
    // What the window says about a configured port held by something that is not our server.
    static std::string refusedPortMessage(int64_t port, std::optional<unsigned> foreignUID);

    // Collaborators with production defaults, replaceable in tests.
    std::function<std::filesystem::path()> configURL = [] { return MemoryServerConfig::defaultURL(); };
    std::function<std::optional<std::string>()> resourcePath;
    std::function<std::optional<std::string>()> systemNode = [] { return systemNodePath(); };
    std::function<std::string()> executablePath;
    std::function<std::vector<InterfaceAddress>()> interfaceAddresses = [] { return systemInterfaceAddresses(); };
    std::chrono::milliseconds delayUnit{1000};  // one "second" of the restart back-off

Q_SIGNALS:
    // Emitted when start() has decided (adopted, spawned, or nothing to do).
    void settled();
    // The configured port is held by a program that is not our server: what was found there,
    // for the user to read. Emitted before settled().
    void portRefused(const QString& message);
    // The server it started kept ending and is no longer restarted: what the window says, with
    // where its log is and how to start it again.
    void gaveUp(const QString& message);

private:
    struct Probe {
        bool listening = false;
        // The owner of the listener when it is another user: nothing is sent to it.
        std::optional<unsigned> foreignUID;
        bool acceptsToken = false;
    };
    // The work of start(), a coroutine on the GUI thread; the probe and the login-shell lookup
    // run on the pool.
    QCoro::Task<> run(MemoryServerConfig config);
    // No configuration yet: the server's first start writes one.
    QCoro::Task<> firstStart(std::filesystem::path file);
    QCoro::Task<std::optional<MemoryServerLaunch>> resolveLaunch();
    // `takenPort`: the configured port, held by another user's program; the server moves off it.
    // Its log is made ready and the child started on the pool: a busy disk or a slow exec never
    // holds the GUI thread.
    QCoro::Task<> spawn(MemoryServerLaunch plan, std::filesystem::path configFile,
                        std::optional<int64_t> takenPort = std::nullopt);
    void handleExit(QProcess* process, int status);
    QCoro::Task<> restartCheck();
    // SIGTERM, then SIGKILL when the child has not ended within two seconds.
    QCoro::Task<> terminate(QProcess* process);

    QPointer<QProcess> process_;
    bool ownsProcess_ = false;
    int restarts_ = 0;
    bool stopping_ = false;
};

}  // namespace kestrune
