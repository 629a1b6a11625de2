/*
 * Holds, for each slot key, one object with the slot's three controller pointers, and serves it to
 * QML as an extra model role. parts() creates the object, data() only looks it up, and
 * setSlotRows() lets it go once its key is missing from the new rows.
 */
#include "PaneArea/PaneSlotParts.h"

#include <QQmlEngine>
#include <set>

#include "Canvas/WorkflowCanvasController.h"
#include "Review/CheckpointsController.h"
#include "Review/DiffPaneController.h"

namespace kestrune {

// The downcasts hold because set() is the only writer and takes typed pointers.
DiffPaneController* PaneSlotParts::diff() const { return static_cast<DiffPaneController*>(diff_.data()); }
WorkflowCanvasController* PaneSlotParts::canvas() const { return static_cast<WorkflowCanvasController*>(canvas_.data()); }
CheckpointsController* PaneSlotParts::checkpoints() const { return static_cast<CheckpointsController*>(checkpoints_.data()); }

void PaneSlotParts::set(DiffPaneController* diff, WorkflowCanvasController* canvas, CheckpointsController* checkpoints) {
    if (diff_ == static_cast<QObject*>(diff) && canvas_ == static_cast<QObject*>(canvas) &&
        checkpoints_ == static_cast<QObject*>(checkpoints))
        return;
    diff_ = diff;
    canvas_ = canvas;
    checkpoints_ = checkpoints;
    Q_EMIT changed();
}

QVariant PaneSlotModel::data(const QModelIndex& index, int role) const {
    if (role != partsRole) return PaneAreaItemModel::data(index, role);
    if (!index.isValid() || index.row() < 0 || index.row() >= count()) return {};
    // A row whose parts were never asked for yields a null pointer; an invalid index yields an
    // empty variant.
    return QVariant::fromValue(existingParts(rows()[size_t(index.row())].key));
}

QHash<int, QByteArray> PaneSlotModel::roleNames() const {
    auto names = PaneAreaItemModel::roleNames();
    names.insert(partsRole, "parts");
    return names;
}

PaneSlotParts* PaneSlotModel::parts(const QString& key) {
    auto& p = parts_[key];
    if (!p) {
        p.reset(new PaneSlotParts(this));
        // parts_ decides when the object goes, so the QML engine must not claim it for garbage
        // collection.
        QQmlEngine::setObjectOwnership(p.get(), QQmlEngine::CppOwnership);
    }
    return p.get();
}

PaneSlotParts* PaneSlotModel::existingParts(const QString& key) const {
    auto it = parts_.find(key);
    return it == parts_.end() ? nullptr : it->second.get();
}

void PaneSlotModel::setSlotRows(std::vector<Row> next) {
    // The keys are gathered before the rows are moved away, since `next` can't be relied on
    // afterwards.
    std::set<QString> keys;
    for (const auto& r : next) keys.insert(r.key);
    setRows(std::move(next));
    // After the rows: a delegate being removed still reads its parts until it goes.
    for (auto it = parts_.begin(); it != parts_.end();)
        it = keys.count(it->first) ? std::next(it) : parts_.erase(it);
}

}  // namespace kestrune
