#pragma once
// The base of the list models keyed by id: replacing the rows keeps every row whose id is still
// there (moved, not removed and inserted), so views keep the delegates of records that stay.
// A row's key is its `id` unless the model names another member.
#include <QAbstractListModel>
#include <QString>
#include <set>
#include <vector>

namespace kestrune {

class KeyedListModel : public QAbstractListModel {
protected:
    using QAbstractListModel::QAbstractListModel;

    template <class Row, auto Key = &Row::id>
    static int indexOf(const std::vector<Row>& rows, const QString& id, int from = 0) {
        for (int i = from; i < static_cast<int>(rows.size()); ++i)
            if (rows[static_cast<size_t>(i)].*Key == id) return i;
        return -1;
    }

    // Turns `current` into `next` by removals, moves, insertions and changes; true when the
    // number of rows changed.
    template <class Row, auto Key = &Row::id>
    bool replaceRows(std::vector<Row>& current, std::vector<Row> next) {
        const size_t before = current.size();
        std::set<QString> wanted;
        for (const auto& r : next) wanted.insert(r.*Key);
        // 1. Rows whose id is gone, from the back so indices stay valid.
        for (int i = static_cast<int>(current.size()) - 1; i >= 0; --i) {
            if (wanted.count(current[static_cast<size_t>(i)].*Key)) continue;
            beginRemoveRows({}, i, i);
            current.erase(current.begin() + i);
            endRemoveRows();
        }
        // 2. Walk the new order: move rows that stay into place, insert new ones, refresh changed ones.
        for (int i = 0; i < static_cast<int>(next.size()); ++i) {
            Row& row = next[static_cast<size_t>(i)];
            int at = indexOf<Row, Key>(current, row.*Key, i);
            if (at < 0) {
                beginInsertRows({}, i, i);
                current.insert(current.begin() + i, std::move(row));
                endInsertRows();
                continue;
            }
            if (at != i) {
                beginMoveRows({}, at, at, {}, i);
                Row moved = std::move(current[static_cast<size_t>(at)]);
                current.erase(current.begin() + at);
                current.insert(current.begin() + i, std::move(moved));
                endMoveRows();
            }
            if (!(current[static_cast<size_t>(i)] == row)) {
                current[static_cast<size_t>(i)] = std::move(row);
                Q_EMIT dataChanged(index(i), index(i));
            }
        }
        return current.size() != before;
    }
};

}  // namespace kestrune
