/*
 * Forwards QML's reads and answers to the shared PendingMergeCenter and holds no state of its own,
 * so every instance shows the same requests.
 */
#include "Review/PendingMerges.h"

#include "Review/PendingMergeCenter.h"

namespace kestrune {

PendingMerges::PendingMerges(QObject* parent) : QObject(parent) {
    // Relays signal to signal, so QML reads the properties again whenever the center changes.
    connect(&PendingMergeCenter::shared(), &PendingMergeCenter::changed, this, &PendingMerges::changed);
}

bool PendingMerges::hasFrontmost() const { return PendingMergeCenter::shared().hasFrontmost(); }
QVariantMap PendingMerges::frontmost() const { return PendingMergeCenter::shared().frontmostMap(); }
int PendingMerges::count() const { return PendingMergeCenter::shared().count(); }
void PendingMerges::approve(const QString& paneID) { PendingMergeCenter::shared().approve(paneID.toStdString()); }
void PendingMerges::decline(const QString& paneID) { PendingMergeCenter::shared().decline(paneID.toStdString()); }

}  // namespace kestrune
