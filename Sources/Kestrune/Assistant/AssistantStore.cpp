/*
 * Looks engines up in a map by workspace ID, filling an empty slot from the factory or, failing
 * that, with a default engine.
 */
#include "Assistant/AssistantStore.h"

#include "Assistant/AssistantEngine.h"
#include "Support/AppPaths.h"
#include "Voice/RoutingSpeechOutput.h"

namespace kestrune {

AssistantStore& AssistantStore::shared() {
    static auto* store = new AssistantStore;
    return *store;
}

std::shared_ptr<AssistantEngine> AssistantStore::engine(const std::string& workspaceID, const std::string& workspaceName,
                                                        const std::string& cwd) {
    // A reference into the map, so the assignments below store the engine for later calls.
    auto& slot = engines_[workspaceID];
    if (!slot && factory) slot = factory(workspaceID, workspaceName, cwd);
    // Also reached when the factory returns null, so the caller still gets an engine.
    if (!slot)
        slot = std::make_shared<AssistantEngine>(workspaceID, workspaceName, cwd, AppPaths::instanceRoot() / "assistant",
                                                 RoutingSpeechOutput::shared());
    return slot;
}

bool AssistantStore::anyEngineThinking() const {
    for (const auto& [id, engine] : engines_)
        if (engine->status() == AssistantEngine::Status::thinking) return true;
    return false;
}

}  // namespace kestrune
