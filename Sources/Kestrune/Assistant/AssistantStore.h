#pragma once
// Hands out the assistant engine of each workspace: created on first request, kept for the run.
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

private:
    std::map<std::string, std::shared_ptr<AssistantEngine>> engines_;
};

}  // namespace kestrune
