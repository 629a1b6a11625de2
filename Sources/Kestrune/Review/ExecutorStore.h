#pragma once
// The container executors launch profiles may name, stored as one JSON array in user defaults.
// The values of their extra variables are secrets: the defaults keep only the names, and the
// values of each executor live in the keyring (one item per executor id), read back after load
// and written off the GUI thread. Used on the GUI thread.
#include <functional>
#include <optional>
#include <set>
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
    explicit ExecutorStore(UserDefaults* defaults, QObject* parent = nullptr,
                           std::string secretService = standardSecretService);
    static constexpr const char* standardSecretService = "dev.tulvar.Kestrune.executors";

    const std::vector<ContainerExecutor>& executors() const { return executors_; }
    UserDefaults& defaults() const;

    // A new executor ("container", docker, ubuntu:latest, the agent's configuration mounted).
    ContainerExecutor add();
    // Changes the first executor with the id; an unknown id changes and writes nothing.
    void update(const std::string& id, const std::function<void(ContainerExecutor&)>& mutate);
    std::optional<ContainerExecutor> executor(const std::string& id) const;
    void remove(const std::string& id);

    const std::string& secretService() const { return secretService_; }
    // Why the last keyring write of variable values failed; empty after one succeeded.
    const std::string& secretProblem() const { return secretProblem_; }
    // Whether keyring writes are still under way (tests wait on it).
    bool writingSecrets() const { return !writing_.empty(); }

Q_SIGNALS:
    void executorsChanged();
    void secretProblemChanged();

private:
    static std::vector<ContainerExecutor> load(const UserDefaults& defaults, const char* key);
    void save();
    void publish(std::vector<ContainerExecutor> executors);
    void readSecrets();
    void writeSecret(const std::string& id);
    void setSecretProblem(std::string problem);

    UserDefaults* defaults_;
    std::string secretService_;
    std::vector<ContainerExecutor> executors_;
    std::set<std::string> writing_;  // ids with a keyring write under way
    std::set<std::string> dirty_;    // ids changed while their write was under way
    std::set<std::string> legacy_;   // ids whose values are still only in the defaults
    std::string secretProblem_;
};

}  // namespace kestrune
