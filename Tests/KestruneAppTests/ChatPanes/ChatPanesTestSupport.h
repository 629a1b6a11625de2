/*
 * Test and fake program talk through files in one temporary folder: plan() writes claude.plan or
 * kimi.plan, the script reads it at its start and appends a JSON line to the matching .calls file,
 * and calls() parses those lines. The folder and the environment are set up when shared() is first
 * called, so that has to happen before a session starts its program.
 */
#pragma once
// Fake `claude` and `kimi` programs first on PATH: each records its arguments, folder and hook
// environment, replays the stream its plan names, and exits as planned.
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "../Shell/ShellTestApp.h"
#include "TestSupport.h"

namespace kestrune::testing {

// Both programs are this one script, told apart by the name it is run under. Standard input is
// read to its end before the call is recorded, and the call is recorded before the plan's output,
// sleep or exit.
inline const char* fakeAgentScript = R"(#!/usr/bin/env python3
import json, os, sys, time
name = os.path.basename(sys.argv[0])
ctl = os.environ["KESTRUNE_FAKE_AGENT_DIR"]
plan = {}
path = os.path.join(ctl, name + ".plan")
if os.path.exists(path):
    plan = json.load(open(path))
with open(os.path.join(ctl, name + ".calls"), "a") as f:
    f.write(json.dumps({"argv": sys.argv[1:], "cwd": os.getcwd(),
                        "settings": os.environ.get("KESTRUNE_CLAUDE_SETTINGS"),
                        "pane": os.environ.get("KESTRUNE_PANE_ID"),
                        "stdin": sys.stdin.read()}) + "\n")
if plan.get("stream"):
    sys.stdout.write(open(plan["stream"]).read())
    sys.stdout.flush()
if plan.get("sleep"):
    time.sleep(plan["sleep"])
if plan.get("stderr"):
    sys.stderr.write(plan["stderr"])
sys.exit(plan.get("exit", 0))
)";

class FakeAgents {
public:
    static FakeAgents& shared() {
        static FakeAgents agents;
        return agents;
    }
    const std::filesystem::path& dir() const { return dir_; }

    void plan(const std::string& program, const nlohmann::json& plan) {
        writeFile(dir_ / (program + ".plan"), plan.dump());
    }
    // The instance lives as long as the process, so a test clears what earlier ones left. The
    // error_code overload keeps a failed removal from throwing.
    void reset() {
        std::error_code ec;
        for (const char* p : {"claude", "kimi"}) {
            std::filesystem::remove(dir_ / (std::string(p) + ".plan"), ec);
            std::filesystem::remove(dir_ / (std::string(p) + ".calls"), ec);
        }
    }
    // Calls come back oldest first, and no file yet means no calls. Empty lines are skipped, and a
    // last line without a newline is still parsed.
    std::vector<nlohmann::json> calls(const std::string& program) const {
        std::vector<nlohmann::json> out;
        std::error_code ec;
        if (!std::filesystem::exists(dir_ / (program + ".calls"), ec)) return out;
        std::string text = readFile(dir_ / (program + ".calls"));
        size_t at = 0;
        while (at < text.size()) {
            size_t nl = text.find('\n', at);
            if (nl == std::string::npos) nl = text.size();
            if (nl > at) out.push_back(nlohmann::json::parse(text.substr(at, nl - at)));
            at = nl + 1;
        }
        return out;
    }

private:
    FakeAgents() : dir_(makeTempDir("fake-agents")) {
        writeFile(dir_ / "bin" / "claude", fakeAgentScript, true);
        writeFile(dir_ / "bin" / "kimi", fakeAgentScript, true);
        const char* path = std::getenv("PATH");
        // The fakes stand before the old PATH and so win over installed programs, while python3 is
        // still found behind them.
        std::string next = (dir_ / "bin").string() + ":" + (path ? path : "/usr/bin:/bin");
        ::setenv("KESTRUNE_FAKE_AGENT_DIR", dir_.c_str(), 1);
        testing::setLoginPATH(next);
    }
    std::filesystem::path dir_;
};

inline std::filesystem::path chatFixture(const std::string& name) { return fixturesDir() / "Chat" / name; }

}  // namespace kestrune::testing
