/*
 * Starts a private sshd for tests and hands out the pieces needed to reach it and to disturb it.
 * The constructor makes keys and configurations in a scratch folder, starts the server under
 * unshare and waits for its port; if a step fails it records a reason in problem_ and returns, so
 * callers look at that before using the rest. Client calls go through ssh with a "-F" file written
 * here. The calls that stop or look up processes read /proc from outside the namespace, starting
 * at the pid of the unshare process held in server_.
 */
#include "SSHTestServer.h"

#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QGuiApplication>
#include <chrono>
#include <map>
#include <sstream>
#include <thread>
#include <vector>

#include "TestSupport.h"

namespace kestrune::testing {

namespace {

// Binding with port 0 left in the address makes the kernel pick an unused loopback port, and
// getsockname reads the choice back in network byte order.
int freePort() {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    socklen_t len = sizeof addr;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    ::close(fd);
    return ntohs(addr.sin_port);
}

// True once a TCP connection to the loopback port is made. It says nothing about whether a login
// would succeed.
bool accepts(int port) {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(uint16_t(port));
    bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    ::close(fd);
    return ok;
}

// False when the program does not start, runs longer than 30 seconds, crashes or exits with a code
// other than 0.
bool run(const QString& program, const QStringList& args) {
    QProcess p;
    p.start(program, args);
    return p.waitForFinished(30000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

}  // namespace

void ensureTestApp() {
    // QGuiApplication keeps a reference to argc and uses argv for as long as it lives, so these
    // are static rather than locals of this call. Later calls find qApp set and do nothing.
    static int argc = 1;
    static char name[] = "tests";
    static char* argv[] = {name, nullptr};
    if (!qApp) new QGuiApplication(argc, argv);
}

// home_ is built from dir_, so dir_ has to stay declared before it in the class.
SSHTestServer::SSHTestServer() : dir_(makeTempDir("sshd")), home_(dir_ / "home") {
    std::filesystem::create_directories(home_);
    auto q = [](const std::filesystem::path& p) { return QString::fromStdString(p.string()); };
    if (::geteuid() != 0 || !std::filesystem::exists("/usr/sbin/sshd")) {
        problem_ = "needs root and openssh-server";
        return;
    }
    // ssh-keygen also writes the public half next to each key as name.pub. The copy below and
    // knownHostsLine() read those files.
    for (auto name : {"host_key", "client_key"})
        if (!run("/usr/bin/ssh-keygen", {"-q", "-t", "ed25519", "-N", "", "-f", q(dir_ / name)})) {
            problem_ = "ssh-keygen failed";
            return;
        }
    std::filesystem::copy_file(dir_ / "client_key.pub", dir_ / "authorized_keys");
    port_ = freePort();
    // StrictModes no stops sshd from refusing authorized_keys over the modes or owners of the
    // scratch folders. Root may log in with a key but not with a password, and stream-local
    // forwarding is what lets a tunnel reach a Unix socket on the remote side.
    writeFile(dir_ / "sshd_config",
              "ListenAddress 127.0.0.1\nPort " + std::to_string(port_) + "\nHostKey " + (dir_ / "host_key").string() +
                  "\nPidFile " + (dir_ / "sshd.pid").string() + "\nAuthorizedKeysFile " +
                  (dir_ / "authorized_keys").string() +
                  "\nStrictModes no\nUsePAM no\nPasswordAuthentication no\nKbdInteractiveAuthentication no\n"
                  "PermitRootLogin prohibit-password\nAllowStreamLocalForwarding yes\nSubsystem sftp internal-sftp\n"
                  "LogLevel ERROR\n");
    config_ = (dir_ / "ssh_config").string();
    writeFile(config_, "Host *\n  UserKnownHostsFile " + (dir_ / "known_hosts").string() +
                           "\n  StrictHostKeyChecking accept-new\n  LogLevel ERROR\n");
    strictConfig_ = (dir_ / "ssh_config_strict").string();
    writeFile(strictConfig_, "Host *\n  StrictHostKeyChecking yes\n  LogLevel ERROR\n");
    std::error_code ec;
    // sshd builds with this privilege separation folder refuse to start without it. A failure here
    // is not reported by itself; it would show up as a server that does not listen.
    std::filesystem::create_directories("/run/sshd", ec);
    // The login user's home is the scratch home inside the namespaces.
    std::string script = "mount --bind '" + home_.string() + "' \"$(getent passwd root | cut -d: -f6)\" && exec /usr/sbin/sshd -D -f '" +
                         (dir_ / "sshd_config").string() + "'";
    // With -f, unshare forks the shell as pid 1 of the new process namespace, and exec then puts
    // sshd in that place. -D keeps sshd in the foreground: if pid 1 ended, the kernel would end
    // everything else in the namespace. server_ holds unshare itself, which stays in the outer pid
    // namespace, so its one child is sshd. --kill-child passes the death of unshare on to that
    // child.
    server_.start("/usr/bin/unshare", {"-m", "-p", "-f", "--kill-child", "--mount-proc", "/bin/sh", "-c", QString::fromStdString(script)});
    if (!server_.waitForStarted(5000)) {
        problem_ = "unshare did not start";
        return;
    }
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!accepts(port_) && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    // The loop ends on success or on the deadline, so one more try tells the two apart.
    if (!accepts(port_)) problem_ = "sshd did not listen";
}

SSHTestServer::~SSHTestServer() {
    // Ending the namespace's first process ends every process in it.
    server_.kill();
    server_.waitForFinished(5000);
}

RemoteHost SSHTestServer::host(const std::string& id) const {
    return RemoteHost{id, "test sshd", "root@127.0.0.1", port_, (dir_ / "client_key").string(), std::nullopt,
                      RemoteHost::defaultRemoteSocketPath, std::nullopt};
}

std::string SSHTestServer::knownHostsLine() const {
    std::string key = readFile(dir_ / "host_key.pub");
    // For "ssh-ed25519 AAAA root@box" the first space is at 11 and the second at 16, so the first
    // 16 characters stay: "ssh-ed25519 AAAA".
    key = key.substr(0, key.find(' ', key.find(' ') + 1));  // type and key, no comment
    return "[127.0.0.1]:" + std::to_string(port_) + " " + key + "\n";
}

SSHTunnel::MakeSpec SSHTestServer::makeSpec(bool ownKnownHosts) const { return specWith(ownKnownHosts ? config_ : strictConfig_); }

SSHTunnel::MakeSpec SSHTestServer::specWith(const std::string& clientConfig) {
    // The path is captured by value, so the returned function does not depend on the server object
    // or on the argument still existing.
    return [config = clientConfig](const RemoteHost& h, const std::string& socket) {
        TunnelProcessSpec spec = SSHTunnel::sshSpec(h, socket);
        spec.arguments.insert(spec.arguments.begin(), {"-F", config});
        return spec;
    };
}

RemoteInstaller::Runner SSHTestServer::runner() const {
    return [config = config_](const RemoteInstaller::Command& c) {
        RemoteInstaller::Command with = c;
        with.arguments.insert(with.arguments.begin(), {"-F", config});
        return RemoteInstaller::runProcess(with);
    };
}

// The sessions of existing connections are separate processes and keep running. While sshd is
// stopped, the kernel can still complete a TCP connect to its port, but no SSH greeting follows.
void SSHTestServer::refuseConnections(bool refused) {
    // The namespace's first process has one child: the listening sshd.
    const std::string parent = std::to_string(server_.processId());
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
        const std::string name = entry.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        std::string stat = readFile(entry.path() / "stat");
        // The process name stands in parentheses and may itself hold spaces or ")", so the fields
        // are counted from the last ")". From "4321 (sshd) S 4300 ..." the rest starts at "S
        // 4300", which gives state S and parent 4300.
        auto close = stat.rfind(')');
        if (close == std::string::npos) continue;
        std::istringstream rest(stat.substr(close + 2));
        char state;
        std::string ppid;
        rest >> state >> ppid;
        if (ppid == parent) ::kill(pid_t(std::stoi(name)), refused ? SIGSTOP : SIGCONT);
    }
}

bool SSHTestServer::runs(int32_t pid) const {
    std::error_code ec;
    // unshare itself does not enter the new pid namespace; the link for its children names it.
    // Without a running server the link cannot be read and the answer is false.
    const auto ns = std::filesystem::read_symlink("/proc/" + std::to_string(server_.processId()) + "/ns/pid_for_children", ec);
    if (ec) return false;
    for (const auto& entry : std::filesystem::directory_iterator("/proc", ec)) {
        const std::string name = entry.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        // A process may end during the scan. Its link then fails to read and it is passed over.
        if (std::filesystem::read_symlink(entry.path() / "ns" / "pid", ec) != ns || ec) continue;
        std::istringstream status(readFile(entry.path() / "status"));
        std::string line, state;
        int32_t inside = 0;
        while (std::getline(status, line)) {
            if (line.rfind("State:", 0) == 0) state = line.substr(6);
            if (line.rfind("NSpid:", 0) == 0) {
                std::istringstream ids(line.substr(6));
                // "NSpid: 4321 17" means pid 4321 out here and 17 in the namespace, so `inside`
                // ends as 17.
                for (int32_t id; ids >> id;) inside = id;  // the innermost namespace's is last
            }
        }
        if (inside == pid) return state.find('Z') == std::string::npos;
    }
    return false;
}

// Takes one snapshot of the process tree and walks down from unshare, which gets no signal itself.
// Daemons that have detached are still found, because orphans in a pid namespace are adopted by
// its pid 1. Passing false also continues an sshd stopped by refuseConnections(true).
void SSHTestServer::hang(bool hung) {
    // Every process under the namespace's first one: sshd, its sessions, the daemon, its panes.
    std::map<pid_t, std::vector<pid_t>> children;
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
        const std::string name = entry.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        std::string stat = readFile(entry.path() / "stat");
        auto close = stat.rfind(')');
        if (close == std::string::npos) continue;
        std::istringstream rest(stat.substr(close + 2));
        char state;
        pid_t parent = 0;
        rest >> state >> parent;
        children[parent].push_back(pid_t(std::stoi(name)));
    }
    std::vector<pid_t> todo{pid_t(server_.processId())};
    while (!todo.empty()) {
        pid_t pid = todo.back();
        todo.pop_back();
        for (pid_t child : children[pid]) {
            ::kill(child, hung ? SIGSTOP : SIGCONT);
            todo.push_back(child);
        }
    }
}

std::string SSHTestServer::remote(const std::string& line) const {
    RemoteHost h = host();
    auto args = RemoteInstaller::sshOptions(h, false);
    args.insert(args.begin(), {"-F", config_});
    // "--" ends ssh's own options, so what follows is read as destination and command. The exit
    // status is dropped: a failed command shows only through its output.
    args.insert(args.end(), {"--", h.sshDestination, line});
    return RemoteInstaller::runProcess({"/usr/bin/ssh", args}).out;
}

}  // namespace kestrune::testing
