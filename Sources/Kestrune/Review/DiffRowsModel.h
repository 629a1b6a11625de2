#pragma once
// The parsed diff flattened into rows (file title, hunk header, line) for one ListView, so only
// the rows on screen are laid out, however long the diff. GUI thread.
#include <vector>

#include <QAbstractListModel>
#include <QtQml/qqmlregistration.h>

#include "Git/DiffFile.h"

namespace kestrune {

class DiffRowsModel : public QAbstractListModel {
    Q_OBJECT
    QML_ANONYMOUS
public:
    enum Role { KindRole = Qt::UserRole + 1, TextRole, LineKindRole, FileIndexRole, HunkIndexRole, LastOfHunkRole };
    enum class RowKind { file, hunk, line };
    struct Row {
        RowKind kind;
        int file;
        int hunk;  // -1 for a file title
        int line;  // -1 unless a line
        bool lastOfHunk;
    };

    using QAbstractListModel::QAbstractListModel;

    // Replaces the rows (a reset: the diff changed).
    void setFiles(const std::vector<DiffFile>* files);
    // The row of the hunk's header; -1 when there is none.
    Q_INVOKABLE int hunkRow(int file, int hunk) const;
    const std::vector<Row>& rowList() const { return rows_; }

    // "M  src/app.c   +3 -1"
    static std::string fileTitle(const DiffFile& file);

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

private:
    const std::vector<DiffFile>* files_ = nullptr;
    std::vector<Row> rows_;
    std::vector<std::vector<int>> hunkRows_;
};

}  // namespace kestrune
