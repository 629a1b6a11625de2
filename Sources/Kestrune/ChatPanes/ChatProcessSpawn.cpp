#include "ChatPanes/ChatProcessSpawn.h"

#include "Assistant/BrainLauncher.h"

namespace kestrune {

// The chat sessions start their programs the way the assistant starts its brain: one launcher,
// one PATH capture, one way of ending a process group.
ChatCancel ChatProcessSpawn::standard(const std::string& command, ChatLineHandler onLine, ChatExitHandler onExit) {
    return BrainLauncher::spawnOneShot(AssistantCommand{command, ""}, std::move(onLine), std::move(onExit));
}

}  // namespace kestrune
