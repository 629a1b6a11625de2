#pragma once
// Hands out the assistant engine of each workspace: created on first request, kept for the run.
#include <functional>
#include <map>
#include <memory>
#include <string>

namespace kestrune {

class AssistantEngine;

class AssistantStore {
public:
    static AssistantStore& shared();

    // The workspace's engine; the name and folder of the first request stay for its life.
    std::shared_ptr<AssistantEngine> engine(const std::string& workspaceID, const std::string& workspaceName,
                                            const std::string& cwd);
    bool anyEngineThinking() const;
    // Makes the engines from now on (tests and self-tests give theirs a speaker and spawners of
    // their own); empty: the real speech output and launchers.
    using Factory = std::function<std::shared_ptr<AssistantEngine>(const std::string& workspaceID,
                                                                   const std::string& workspaceName, const std::string& cwd)>;
    Factory factory;
    // Forgets every engine (the self-tests start from none).
    void reset() { engines_.clear(); }

private:
    std::map<std::string, std::shared_ptr<AssistantEngine>> engines_;
};

}  // namespace kestrune
