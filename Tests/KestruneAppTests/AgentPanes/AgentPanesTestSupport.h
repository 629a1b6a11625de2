#pragma once
// Ground for the agent-pane tests: the real kestrune-ptyd under the shared supervisor, fake agent
// programs first on PATH (the inherited one and, through ~/.profile, the login shell's every
// launch goes through) that print and report statuses like the real ones.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "../Shell/DaemonCleanup.h"
#include "../Shell/ShellTestApp.h"
#include "DaemonWire/DaemonPTYClient.h"
#include "Panes/AgentPaneController.h"
#include "Panes/PTYDaemonSupervisor.h"
#include "Panes/TerminalHost.h"
#include "Support/Paths.h"
#include "TestSupport.h"

namespace kestrune::testing {

// Every fake agent logs its arguments and environment, says it started (with its first argument
// only: a whole codex command line fills more than the pane's screen), reports "running", waits
// for one line, reports "done" and exits with $FAKE_EXIT.
inline std::string fakeAgentScript(const std::string& name) {
    return "#!/bin/sh\n"
           "log=\"$FAKE_AGENT_LOG\"\n"
           "[ -n \"$log\" ] && env > \"$log/env-$KESTRUNE_PANE_ID\"\n"
           "[ -n \"$log\" ] && printf '%s\\n' \"$@\" > \"$log/args-$KESTRUNE_PANE_ID\"\n"
           "echo \"" + name + " (fake) started: $1\"\n"
           "[ -n \"$KESTRUNE_STATUS_DIR\" ] && printf 'running %s' \"$KESTRUNE_STATUS_TOKEN\" > \"$KESTRUNE_STATUS_DIR/$KESTRUNE_PANE_ID\"\n"
           "[ -n \"$FAKE_QUICK\" ] && exit ${FAKE_EXIT:-0}\n"
           "printf '" + name + "> '\n"
           "IFS= read -r line\n"
           "echo \"" + name + " got: $line\"\n"
           "[ -n \"$KESTRUNE_STATUS_DIR\" ] && printf 'done %s' \"$KESTRUNE_STATUS_TOKEN\" > \"$KESTRUNE_STATUS_DIR/$KESTRUNE_PANE_ID\"\n"
           "[ -n \"$FAKE_HOLD\" ] && read -r more\n"
           "exit ${FAKE_EXIT:-0}\n";
}

class AgentPaneTest : public ::testing::Test {
protected:
    void SetUp() override {
        shellApp();
        PTYDaemonSupervisor::shared().setCandidateFolders({binDir()});
        writeFile(paths::home() / ".zshrc", "");
        fakeBin = makeTempDir("fakebin");
        agentLog = makeTempDir("agentlog");
        for (const char* name : {"claude", "codex", "kimi", "opencode", "grok", "hermes"})
            writeFile(fakeBin / name, fakeAgentScript(name), true);
        const char* path = std::getenv("PATH");
        savedPath = path ? path : "";
        testing::setLoginPATH(fakeBin.string() + ":" + savedPath);
        ::setenv("FAKE_AGENT_LOG", agentLog.c_str(), 1);
        ::unsetenv("FAKE_EXIT");
        ::unsetenv("FAKE_HOLD");
        ::unsetenv("FAKE_QUICK");
    }
    void TearDown() override {
        stopDaemon(PTYDaemonSupervisor::shared());
        testing::setLoginPATH(savedPath);
    }

    static AgentPane pane(const std::string& id, AgentPane::Kind kind) {
        AgentPane p;
        p.id = id;
        p.kind = kind;
        return AgentPane::make(p);
    }
    static bool screenShows(const TerminalHost& host, const std::string& text) {
        return host.readScreen(200).find(text) != std::string::npos;
    }
    static bool waitForScreen(const TerminalHost& host, const std::string& text,
                              std::chrono::milliseconds timeout = std::chrono::seconds(20)) {
        if (pumpUntil([&] { return screenShows(host, text); }, timeout)) return true;
        ADD_FAILURE() << "status " << host.status().describe() << ", screen:\n" << host.readScreen(200);
        return false;
    }
    std::map<std::string, std::string> childEnvironment(const std::string& paneID) const {
        std::map<std::string, std::string> env;
        std::ifstream in(agentLog / ("env-" + paneID));
        std::string line;
        while (std::getline(in, line)) {
            auto eq = line.find('=');
            if (eq != std::string::npos) env[line.substr(0, eq)] = line.substr(eq + 1);
        }
        return env;
    }

    std::filesystem::path fakeBin, agentLog;
    std::string savedPath;
};

}  // namespace kestrune::testing
