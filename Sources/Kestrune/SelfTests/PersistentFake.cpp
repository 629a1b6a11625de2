#include "SelfTests/PersistentFake.h"

namespace kestrune {

BrainPersistentSpawn PersistentFake::spawn() {
    std::shared_ptr<PersistentFake> self = shared_from_this();
    return [self](const std::string& cmd, BrainLineHandler line, BrainExitHandler exit) {
        self->command = cmd;
        ++self->spawns;
        self->onLine = std::move(line);
        self->onExit = std::move(exit);
        return BrainSession{[self](const std::string& written) { self->writes.push_back(written); },
                            [self] { ++self->terminates; }};
    };
}

void PersistentFake::emit(std::initializer_list<std::string> lines) {
    for (const auto& line : lines)
        if (onLine) {
            // The handler may be replaced while it runs (a new spawn); keep this one alive.
            BrainLineHandler handler = onLine;
            handler(line);
        }
}

}  // namespace kestrune
