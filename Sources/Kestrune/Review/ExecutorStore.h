#pragma once
// The container executors launch profiles may name, stored as one JSON array in user defaults.
// Used on the GUI thread.
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <QObject>

#include "Agents/Executor.h"

namespace kestrune {

class UserDefaults;

class ExecutorStore : public QObject {
    Q_OBJECT
public:
    static constexpr const char* defaultsKey = "Kestrune.executors";

    // The application's store, made on first use over the standard user defaults.
    static ExecutorStore& shared();

    // Over the given defaults, which must outlive the store; nullptr: the standard defaults,
    // looked up on each use (so tests that point them elsewhere never leave it dangling).
    explicit ExecutorStore(UserDefaults* defaults, QObject* parent = nullptr);

    const std::vector<ContainerExecutor>& executors() const { return executors_; }
    UserDefaults& defaults() const;

    // A new executor ("container", docker, ubuntu:latest, the agent's configuration mounted).
    ContainerExecutor add();
    // Changes the first executor with the id; an unknown id changes and writes nothing.
    void update(const std::string& id, const std::function<void(ContainerExecutor&)>& mutate);
    std::optional<ContainerExecutor> executor(const std::string& id) const;
    void remove(const std::string& id);

Q_SIGNALS:
    void executorsChanged();

private:
    static std::vector<ContainerExecutor> load(const UserDefaults& defaults, const char* key);
    void save();
    void publish(std::vector<ContainerExecutor> executors);

    UserDefaults* defaults_;
    std::vector<ContainerExecutor> executors_;
};

}  // namespace kestrune
