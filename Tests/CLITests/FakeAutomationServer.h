#pragma once
// A stand-in for the application's automation socket (or the daemon's): answers each request by
// method from a table of canned results or errors, and keeps the requests it got.
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>
#include <nlohmann/json.hpp>

#include "Automation/AutomationWire.h"
#include "Support/Subprocess.h"
#include "TestSupport.h"
#include "UnixSocketTestServer.h"

namespace kestrune::testing {

class FakeAutomationServer {
public:
    // A raw reply line (without its line feed) per method; unknown methods get -32601.
    explicit FakeAutomationServer(std::filesystem::path socket) {
        server_ = std::make_unique<UnixSocketTestServer>(std::move(socket), [this](int fd, const std::string& line) {
            auto request = parseJSON(line);
            std::string method = request && request->is_object() && request->contains("method") &&
                                         (*request)["method"].is_string()
                                     ? (*request)["method"].get<std::string>()
                                     : "";
            auto it = replies_.find(method);
            if (it == replies_.end()) {
                UnixSocketTestServer::send(fd, errorLine(-32601, "method not found") + "\n");
                return;
            }
            if (it->second.empty()) return;  // close without answering
            UnixSocketTestServer::send(fd, it->second + "\n");
        });
    }

    void reply(const std::string& method, const Json& result) {
        replies_[method] = encodeJSON(Json{{"jsonrpc", "2.0"}, {"id", 1}, {"result", result}});
    }
    void fail(const std::string& method, int64_t code, const std::string& message) {
        replies_[method] = errorLine(code, message);
    }
    void raw(const std::string& method, std::string line) { replies_[method] = std::move(line); }
    void hangUp(const std::string& method) { replies_[method] = ""; }

    // The requests received so far, parsed.
    std::vector<Json> requests() const {
        std::vector<Json> out;
        for (const auto& line : server_->requests()) {
            auto j = parseJSON(line);
            out.push_back(j ? *j : Json());
        }
        return out;
    }
    Json lastParams() const {
        auto r = requests();
        return r.empty() ? Json() : r.back()["params"];
    }

private:
    static std::string errorLine(int64_t code, const std::string& message) {
        return encodeJSON(Json{{"jsonrpc", "2.0"}, {"id", 1}, {"error", {{"code", code}, {"message", message}}}});
    }
    std::map<std::string, std::string> replies_;
    std::unique_ptr<UnixSocketTestServer> server_;
};

// Runs one of the built programs with this environment plus the given overrides; an override
// of nullopt removes the variable.
inline SubprocessResult runProgram(const std::string& program, const std::vector<std::string>& args,
                                   const std::map<std::string, std::optional<std::string>>& env = {},
                                   const std::optional<std::string>& input = std::nullopt,
                                   const std::optional<std::string>& cwd = std::nullopt) {
    Environment e = subprocess::currentEnvironment();
    for (const auto& [k, v] : env) {
        if (v)
            e[k] = *v;
        else
            e.erase(k);
    }
    SubprocessOptions o;
    o.executable = (binDir() / program).string();
    o.arguments = args;
    o.environment = e;
    o.standardInput = input;
    o.workingDirectory = cwd;
    o.timeout = std::chrono::seconds(20);
    auto r = runSubprocess(o);
    return r ? *r : SubprocessResult{};
}

}  // namespace kestrune::testing
