#include "Review/ExecutorStore.h"

#include <nlohmann/json.hpp>

#include "Support/UUID.h"
#include "Support/UserDefaults.h"

namespace kestrune {

ExecutorStore& ExecutorStore::shared() {
    // Lives for the whole run; never destroyed, so no exit-time ordering with the application.
    static ExecutorStore* instance = new ExecutorStore(nullptr);
    return *instance;
}

ExecutorStore::ExecutorStore(UserDefaults* defaults, QObject* parent)
    : QObject(parent), defaults_(defaults), executors_(load(this->defaults(), defaultsKey)) {}

UserDefaults& ExecutorStore::defaults() const { return defaults_ ? *defaults_ : UserDefaults::standard(); }

std::vector<ContainerExecutor> ExecutorStore::load(const UserDefaults& defaults, const char* key) {
    auto data = defaults.data(key);
    if (!data) return {};
    auto decoded = decodeJSON<std::vector<ContainerExecutor>>(std::string_view(*data));
    return decoded ? std::move(*decoded) : std::vector<ContainerExecutor>{};
}

void ExecutorStore::save() { defaults().setData(defaultsKey, encodeJSON(toJSON(executors_))); }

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
        publish(std::move(list));
        save();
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
    publish(std::move(list));
    save();
}

}  // namespace kestrune
