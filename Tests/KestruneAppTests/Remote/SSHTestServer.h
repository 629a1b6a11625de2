#pragma once
// A real sshd on 127.0.0.1 for the remote tests: its own host key, one authorised client key
// and a scratch folder standing in for the remote user's home. It runs in private mount and
// process namespaces, with the scratch home mounted over the login user's home, so the remote
// daemon the tests install there sees only that folder and every process it starts ends with
// the server.
#include <filesystem>
#include <string>

#include <QProcess>

#include "Remote/RemoteInstaller.h"
#include "Remote/SSHTunnel.h"
#include "Workspace/RemoteHost.h"

namespace kestrune::testing {

// The remote tests' application object (their waits turn its event loop).
void ensureTestApp();

class SSHTestServer {
public:
    SSHTestServer();
    ~SSHTestServer();

    // Why the server could not start, or empty.
    const std::string& problem() const { return problem_; }
    // The "remote" home folder, as this side sees it.
    const std::filesystem::path& home() const { return home_; }
    RemoteHost host(const std::string& id = "sshtest1") const;
    // The production spec with the test's client configuration (known hosts in the scratch).
    // ownKnownHosts false: ssh checks host keys strictly against the user's own known hosts.
    SSHTunnel::MakeSpec makeSpec(bool ownKnownHosts = true) const;
    // The same for a client configuration given by its path: another process's way to a server
    // this one runs.
    static SSHTunnel::MakeSpec specWith(const std::string& clientConfig);
    // The server's line for a known-hosts file.
    std::string knownHostsLine() const;
    RemoteInstaller::Runner runner() const;
    // The client configuration (known hosts in the scratch), for "ssh -F".
    const std::string& clientConfig() const { return config_; }
    // Runs a command on the "remote" side; its standard output.
    std::string remote(const std::string& line) const;
    // The whole "remote" side hangs (every process of it stopped) or goes on: a hung host.
    void hang(bool hung);
    // The host takes no new connection (its sshd stopped) while all that runs there goes on: the
    // network to it is down for a tunnel that starts again.
    void refuseConnections(bool refused);
    // Whether the process of the remote side whose pid is `pid` there lives (a zombie that only
    // waits to be reaped does not), seen from this side: no connection is needed.
    bool runs(int32_t pid) const;

private:
    std::filesystem::path dir_, home_;
    std::string config_, strictConfig_;
    int port_ = 0;
    QProcess server_;
    std::string problem_;
};

}  // namespace kestrune::testing
