/*
 * Keeps the list of container executors in memory and splits it on saving: names and settings go
 * to user defaults, variable values to the keyring. A change builds a new list, publishes it,
 * saves it, and then starts a keyring write if values are affected; the write takes its values
 * from the list at that moment, so publishing has to come first. Keyring answers arrive later and
 * find their executor again by id, since the list may have changed in between.
 */
#include "Review/ExecutorStore.h"

#include <nlohmann/json.hpp>

#include "Platform/SecretStore.h"
#include "Support/JSON.h"
#include "Support/Log.h"
#include "Support/UUID.h"
#include "Support/UserDefaults.h"

namespace kestrune {

ExecutorStore& ExecutorStore::shared() {
    // Lives for the whole run; never destroyed, so no exit-time ordering with the application.
    static ExecutorStore* instance = new ExecutorStore(nullptr);
    return *instance;
}

ExecutorStore::ExecutorStore(UserDefaults* defaults, QObject* parent, std::string secretService)
    : QObject(parent), defaults_(defaults), secretService_(std::move(secretService)),
      executors_(load(this->defaults(), defaultsKey)) {
    // Values an older version kept in the defaults move to the keyring; the defaults keep them
    // until the keyring has taken them, so nothing is lost while it is away.
    for (const auto& e : executors_)
        for (const auto& [key, value] : e.extraEnv)
            if (!value.empty()) legacy_.insert(e.id);
    for (const auto& id : legacy_) writeSecret(id);
    readSecrets();
}

UserDefaults& ExecutorStore::defaults() const { return defaults_ ? *defaults_ : UserDefaults::standard(); }

std::vector<ContainerExecutor> ExecutorStore::load(const UserDefaults& defaults, const char* key) {
    auto data = defaults.data(key);
    // Nothing stored and data that does not decode both give an empty list.
    if (!data) return {};
    auto decoded = decodeJSON<std::vector<ContainerExecutor>>(std::string_view(*data));
    return decoded ? std::move(*decoded) : std::vector<ContainerExecutor>{};
}

void ExecutorStore::save() {
    std::vector<ContainerExecutor> stored = executors_;
    // Only this copy is blanked; the list in memory keeps the values. With TOKEN=abc the defaults
    // receive TOKEN with an empty value, unless the id is in legacy_, in which case abc is written
    // too.
    for (auto& e : stored)
        if (!legacy_.count(e.id))
            for (auto& [key, value] : e.extraEnv) value.clear();
    defaults().setData(defaultsKey, encodeJSON(toJSON(stored)));
}

void ExecutorStore::setSecretProblem(std::string problem) {
    if (problem == secretProblem_) return;
    secretProblem_ = std::move(problem);
    Q_EMIT secretProblemChanged();
}

void ExecutorStore::readSecrets() {
    for (const auto& e : executors_) {
        if (e.extraEnv.empty()) continue;
        const std::string id = e.id;
        SecretStore::readLater(secretService_, id).then(this, [this, id](Result<std::optional<std::string>, SecretStoreError> read) {
            if (!read) {
                setSecretProblem("The container variables could not be read from the keyring: " + read.error().message());
                return;
            }
            if (!*read) return;
            auto values = decodeJSON<std::map<std::string, std::string>>(std::string_view(**read));
            if (!values) {
                log::error("ExecutorStore", "the keyring item of executor " + id + " is not a variable map");
                return;
            }
            for (size_t i = 0; i < executors_.size(); ++i) {
                if (executors_[i].id != id) continue;
                auto list = executors_;
                // Only names still listed take a value, and a value typed since load stays.
                for (auto& [key, value] : list[i].extraEnv)
                    if (value.empty())
                        if (auto it = values->find(key); it != values->end()) value = it->second;
                // Published only, with no save or keyring write, since the values have just come
                // from the keyring.
                publish(std::move(list));
                return;
            }
        });
    }
}

void ExecutorStore::writeSecret(const std::string& id) {
    // At most one write per id runs at a time. Three changes during a write leave one entry in
    // dirty_, so a single further write follows.
    if (writing_.count(id)) {
        dirty_.insert(id);  // written again with the newest values once this write ends
        return;
    }
    auto found = executor(id);
    bool anyValue = false;
    if (found)
        for (const auto& [key, value] : found->extraEnv) anyValue = anyValue || !value.empty();
    writing_.insert(id);
    auto done = [this, id](Result<void, SecretStoreError> written) {
        // Has to happen before the dirty_ check below; otherwise the repeated writeSecret would
        // see a write under way and only mark the id again.
        writing_.erase(id);
        if (!written) {
            log::error("ExecutorStore", "keyring write for executor " + id + " failed: " + written.error().message());
            setSecretProblem("The container variables were not stored in the keyring: " + written.error().message());
        } else {
            setSecretProblem({});
            // On the first success for a legacy id, saving again drops its values from the
            // defaults.
            if (legacy_.erase(id)) save();
        }
        if (dirty_.erase(id)) writeSecret(id);
    };
    if (anyValue) {
        Json values = Json::object();
        for (const auto& [key, value] : found->extraEnv) values[key] = value;
        SecretStore::storeLater(secretService_, id, encodeJSON(values)).then(this, done);
    } else {
        // Reached when all values are empty, and also when the id is no longer in the list, which
        // is how remove deletes the keyring item.
        SecretStore::removeLater(secretService_, id).then(this, done);
    }
}

void ExecutorStore::publish(std::vector<ContainerExecutor> executors) {
    executors_ = std::move(executors);
    Q_EMIT executorsChanged();
}

ContainerExecutor ExecutorStore::add() {
    ContainerExecutor e;
    e.id = uuid::make();
    e.name = "container";
    e.dockerBin = "docker";
    e.image = "ubuntu:latest";
    e.mountAgentConfig = true;
    auto list = executors_;
    list.push_back(e);
    publish(std::move(list));
    save();
    return e;
}

void ExecutorStore::update(const std::string& id, const std::function<void(ContainerExecutor&)>& mutate) {
    for (size_t i = 0; i < executors_.size(); ++i) {
        if (executors_[i].id != id) continue;
        auto list = executors_;
        mutate(list[i]);
        // mutate gets the whole executor and could alter its id, which is the key of the keyring
        // item, so it is put back.
        list[i].id = id;
        // Compared while executors_ still holds the old entry, since publish overwrites it. A
        // renamed variable counts too, as the keyring item maps names to values.
        const bool envChanged = list[i].extraEnv != executors_[i].extraEnv;
        publish(std::move(list));
        save();
        if (envChanged) writeSecret(id);
        return;
    }
}

std::optional<ContainerExecutor> ExecutorStore::executor(const std::string& id) const {
    for (const auto& e : executors_)
        if (e.id == id) return e;
    return std::nullopt;
}

void ExecutorStore::remove(const std::string& id) {
    std::vector<ContainerExecutor> list;
    for (const auto& e : executors_)
        if (e.id != id) list.push_back(e);
    const bool had = list.size() != executors_.size();
    legacy_.erase(id);
    publish(std::move(list));
    save();
    // Runs after publish, so the id is no longer found and its item is removed. An unknown id
    // leaves the keyring alone.
    if (had) writeSecret(id);
}

}  // namespace kestrune
