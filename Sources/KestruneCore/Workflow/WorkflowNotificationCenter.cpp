/*
 * Keeps a locked table of named observers and calls the matching ones when a notification is
 * posted. Matches are copied under the lock and called after it is released, so an observer
 * removed in between can still receive that one post.
 */
#include "Workflow/WorkflowNotificationCenter.h"

#include <nlohmann/json.hpp>

namespace kestrune {

WorkflowNotificationCenter& WorkflowNotificationCenter::shared() {
    // Built on first use; the language makes this initialisation thread-safe.
    static WorkflowNotificationCenter center;
    return center;
}

WorkflowNotificationCenter::Token WorkflowNotificationCenter::addObserver(std::string name, Observer observer) {
    std::lock_guard lock(mutex_);
    Token token = next_++;
    observers_.emplace(token, Entry{std::move(name), std::move(observer)});
    return token;
}

void WorkflowNotificationCenter::removeObserver(Token token) {
    std::lock_guard lock(mutex_);
    observers_.erase(token);
}

void WorkflowNotificationCenter::post(const std::string& name, const std::string& object, Json userInfo) {
    std::vector<Observer> targets;
    {
        // Observers run outside the lock so they may post or unsubscribe themselves.
        std::lock_guard lock(mutex_);
        // The map is ordered by token and tokens grow, so observers are called in the order they
        // subscribed.
        for (const auto& [token, entry] : observers_)
            if (entry.name == name) targets.push_back(entry.observer);
    }
    WorkflowNotification note{name, object, std::move(userInfo)};
    for (const auto& observer : targets) observer(note);
}

}  // namespace kestrune
