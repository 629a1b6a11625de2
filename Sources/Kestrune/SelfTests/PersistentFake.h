#pragma once
// Stands in for the assistant's long-lived brain process in the self-tests: records what the
// engine starts and writes, and plays scripted output lines into it synchronously.
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

#include "Assistant/BrainLauncher.h"

namespace kestrune {

class PersistentFake : public std::enable_shared_from_this<PersistentFake> {
public:
    static std::shared_ptr<PersistentFake> make() { return std::shared_ptr<PersistentFake>(new PersistentFake); }

    std::string command;
    std::vector<std::string> writes;
    int64_t spawns = 0;
    int64_t terminates = 0;
    BrainLineHandler onLine;
    BrainExitHandler onExit;

    // The spawner to give the engine; its closures keep the fake alive.
    BrainPersistentSpawn spawn();
    // Each line, in order, to the last spawn's line handler; returns once all are handled.
    void emit(std::initializer_list<std::string> lines);

private:
    PersistentFake() = default;
};

}  // namespace kestrune
