#pragma once
// Every merge an agent asked for that waits for the user, and the one to show now: the oldest
// request still undecided, so an approved merge waiting in the merge queue never hides the
// requests that came after it. GUI thread only; each change emits `changed`.
#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>

#include <QObject>
#include <QVariantMap>
#include <qcoro/qcorotask.h>

#include "Git/MergeConfirmations.h"

namespace kestrune {

class PendingMergeCenter : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool hasFrontmost READ hasFrontmost NOTIFY changed)
    // paneID, branch, target, message, provenance, explanation, rationale (empty when none).
    Q_PROPERTY(QVariantMap frontmost READ frontmostMap NOTIFY changed)
    Q_PROPERTY(int count READ count NOTIFY changed)
public:
    static PendingMergeCenter& shared();
    explicit PendingMergeCenter(QObject* parent = nullptr);

    const MergeConfirmations& confirmations() const { return confirmations_; }

    // False, changing nothing, while the pane already has a request.
    bool begin(const std::string& paneID, const std::string& branch, const std::string& target,
               const std::string& message, const std::string& workspace, const std::string& orchestration,
               Date deadline);
    // The sheet's Merge and Decline.
    Q_INVOKABLE void approveRequest(const QString& paneID) { approve(paneID.toStdString()); }
    Q_INVOKABLE void declineRequest(const QString& paneID) { decline(paneID.toStdString()); }
    void approve(const std::string& paneID);
    void decline(const std::string& paneID);
    std::optional<MergeConfirmations::Pending> clear(const std::string& paneID);
    std::optional<MergeConfirmations::Outcome> outcome(const std::string& paneID, Date now) const;

    // For callers that change the value in place through MergeConfirmations' own operations:
    // call noteChanged() after each change, which also records the arrival of new requests.
    MergeConfirmations& mutableConfirmations() { return confirmations_; }
    void noteChanged();

    // The oldest undecided request (ties: the smaller pane id); nothing when none is undecided.
    std::optional<MergeConfirmations::Pending> frontmost() const;

    // Asks for the answer at once and every `interval` until there is one; nothing when the
    // request disappeared meanwhile (nobody can answer it any more).
    QCoro::Task<std::optional<MergeConfirmations::Outcome>> awaitOutcome(
        std::string paneID, std::chrono::milliseconds interval = std::chrono::milliseconds(300));

    // The sheet's texts.
    static std::string explanation(const MergeConfirmations::Pending& pending);
    // The message as written, or nothing when it is only white space.
    static std::optional<std::string> rationale(const MergeConfirmations::Pending& pending);

    bool hasFrontmost() const { return frontmost().has_value(); }
    QVariantMap frontmostMap() const;
    int count() const { return static_cast<int>(confirmations_.pending.size()); }

Q_SIGNALS:
    void changed();

private:
    MergeConfirmations confirmations_;
    std::map<std::string, uint64_t> arrival_;
    uint64_t nextArrival_ = 0;
};

}  // namespace kestrune
