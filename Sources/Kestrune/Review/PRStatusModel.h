#pragma once
// The pull-request status of each workspace's current branch, per repository path, refreshed
// every five minutes and when the application becomes active. A repository gets an entry only
// once a refresh ran for it (it needs an origin remote and an account for its host); a refresh
// in flight keeps the repository to one at a time. GUI thread.
#include <map>
#include <optional>
#include <set>
#include <string>
#include <variant>
#include <vector>

#include <QObject>
#include <QPointer>
#include <QTimer>
#include <QVariantMap>
#include <qcoro/qcorotask.h>

#include "Git/Forge.h"

namespace kestrune {

class ForgeService;

class PRStatusModel : public QObject {
    Q_OBJECT
public:
    struct Target {
        std::string repoPath;
        std::string branch;
        bool operator==(const Target&) const = default;
    };
    // The forge's answer (nothing: the branch has no pull request), or the warning of a failure.
    struct Entry {
        std::optional<PRStatus> status;
        std::optional<std::string> warning;
        static Entry answered(std::optional<PRStatus> s) { return {std::move(s), std::nullopt}; }
        static Entry failed(std::string message) { return {std::nullopt, std::move(message)}; }
        bool operator==(const Entry&) const = default;
    };

    static constexpr int pollSeconds = 300;

    explicit PRStatusModel(QObject* parent = nullptr);

    const std::map<std::string, Entry>& entries() const { return entries_; }
    const std::set<std::string>& inFlight() const { return inFlight_; }
    std::vector<Target> targets;
    QPointer<ForgeService> service;

    // The activation observer and the 300 s timer, once per model.
    void installTriggers();
    bool triggersInstalled() const { return timer_ != nullptr; }
    // Starts a refresh of every target not already being refreshed.
    void refreshAll();

    // For QML: {} when absent; else {state, checks, unresolved, url, number} or {warning} or {none: true}.
    Q_INVOKABLE QVariantMap entry(const QString& repoPath) const;

Q_SIGNALS:
    void entriesChanged();
    // A refresh finished (its entry written); tests wait for it.
    void refreshFinished(const QString& repoPath);

private:
    QCoro::Task<> refresh(Target target);

    std::map<std::string, Entry> entries_;
    std::set<std::string> inFlight_;
    QTimer* timer_ = nullptr;
};

}  // namespace kestrune
