/*
 * Points the process-wide daemon supervisor at the test binaries before each test and stops its
 * daemon afterwards. The helpers build shell launches, then poll either the host's own state or
 * the daemon's pane list, so a test can compare both ends.
 */
#pragma once
// Ground for the terminal-host tests: the real kestrune-ptyd under the shared supervisor, on the
// scratch instance root's socket, shut down after every test.
#include <gtest/gtest.h>

#include <csignal>
#include <fstream>
#include <string>

#include "../Shell/DaemonCleanup.h"
#include "../Shell/ShellTestApp.h"
#include "DaemonWire/DaemonPTYClient.h"
#include "Panes/PTYDaemonSupervisor.h"
#include "Panes/TerminalHost.h"
#include "TestSupport.h"

namespace kestrune::testing {

class LocalDaemonTest : public ::testing::Test {
protected:
    void SetUp() override {
        shellApp();
        PTYDaemonSupervisor::shared().setCandidateFolders({binDir()});
    }
    void TearDown() override { stopDaemon(PTYDaemonSupervisor::shared()); }

    static AgentLaunchSpec shell(const std::string& script) { return {"/bin/sh", {"-c", script}, "sh"}; }
    // Searches the last 100 rows, which are joined by newlines: text spanning two rows matches
    // only if it contains the break, as in "alpha\nbeta".
    static bool screenShows(const TerminalHost& host, const std::string& text) {
        return host.readScreen(100).find(text) != std::string::npos;
    }
    static bool waitForScreen(const TerminalHost& host, const std::string& text) {
        return pumpUntil([&] { return screenShows(host, text); });
    }
    static bool waitForStatus(const TerminalHost& host, TerminalHost::Status status) {
        return pumpUntil([&] { return host.status() == status; });
    }
    // Asks the daemon afresh on each call, so it can be polled. Empty means either no such pane or
    // a failed hello, so absence alone does not prove the pane was closed.
    static std::optional<PTYPaneInfo> daemonPane(const std::string& paneID) {
        auto hello = PTYDaemonSupervisor::shared().client()->hello();
        if (!hello) return std::nullopt;
        for (const auto& p : hello->panes)
            if (p.paneID == paneID) return p;
        return std::nullopt;
    }
};

}  // namespace kestrune::testing
