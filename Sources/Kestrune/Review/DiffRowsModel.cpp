/*
 * Turns a list of parsed diff files into one flat sequence of rows and answers the view's queries
 * about it. setFiles walks files, hunks and lines once and stores only indices, plus a table from
 * file and hunk to header row; data follows those indices back into the file list on each query.
 * The texts are not copied, so the list passed in has to stay alive and unchanged until setFiles
 * is called again. Rows, table and pointer change inside one model reset, which keeps them in
 * step.
 */
#include "Review/DiffRowsModel.h"

#include "Review/DiffPaneController.h"
#include "Review/ForgeService.h"

namespace kestrune {

void DiffRowsModel::setFiles(const std::vector<DiffFile>* files) {
    beginResetModel();
    files_ = files;
    rows_.clear();
    hunkRows_.clear();
    if (files_) {
        hunkRows_.resize(files_->size());
        for (int f = 0; f < static_cast<int>(files_->size()); ++f) {
            const DiffFile& file = (*files_)[static_cast<size_t>(f)];
            rows_.push_back({RowKind::file, f, -1, -1, false});
            for (int h = 0; h < static_cast<int>(file.hunks.size()); ++h) {
                const auto& hunk = file.hunks[static_cast<size_t>(h)];
                hunkRows_[static_cast<size_t>(f)].push_back(static_cast<int>(rows_.size()));
                // A hunk without lines ends at its header, so the header itself carries the
                // last-of-hunk mark.
                rows_.push_back({RowKind::hunk, f, h, -1, hunk.lines.empty()});
                for (int l = 0; l < static_cast<int>(hunk.lines.size()); ++l)
                    rows_.push_back({RowKind::line, f, h, l, l + 1 == static_cast<int>(hunk.lines.size())});
            }
        }
    }
    endResetModel();
}

int DiffRowsModel::hunkRow(int file, int hunk) const {
    // Negative values are refused before the cast to size_t, which would turn -1 into a huge
    // index.
    if (file < 0 || file >= static_cast<int>(hunkRows_.size())) return -1;
    const auto& hunks = hunkRows_[static_cast<size_t>(file)];
    if (hunk < 0 || hunk >= static_cast<int>(hunks.size())) return -1;
    return hunks[static_cast<size_t>(hunk)];
}

std::string DiffRowsModel::fileTitle(const DiffFile& file) {
    const char* letter = "M";
    switch (file.changeKind) {
    case DiffChangeKind::added: letter = "A"; break;
    case DiffChangeKind::modified: letter = "M"; break;
    case DiffChangeKind::deleted: letter = "D"; break;
    case DiffChangeKind::renamed: letter = "R"; break;
    }
    return std::string(letter) + "  " + file.path + "   +" + std::to_string(file.additions()) + " -" +
           std::to_string(file.deletions());
}

int DiffRowsModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(rows_.size());
}

QVariant DiffRowsModel::data(const QModelIndex& index, int role) const {
    if (!files_ || !index.isValid() || index.row() >= static_cast<int>(rows_.size())) return {};
    const Row& row = rows_[static_cast<size_t>(index.row())];
    const DiffFile& file = (*files_)[static_cast<size_t>(row.file)];
    switch (role) {
    case KindRole: return row.kind == RowKind::file ? QStringLiteral("file") : row.kind == RowKind::hunk ? QStringLiteral("hunk") : QStringLiteral("line");
    case TextRole:
        switch (row.kind) {
        case RowKind::file: return QString::fromStdString(fileTitle(file));
        case RowKind::hunk: return QString::fromStdString(file.hunks[static_cast<size_t>(row.hunk)].header);
        case RowKind::line:
            return QString::fromStdString(DiffPaneController::displayText(
                file.hunks[static_cast<size_t>(row.hunk)].lines[static_cast<size_t>(row.line)]));
        }
        return {};
    case LineKindRole:
        // Checked first because title and header rows hold line -1, which must not be used as an
        // index.
        if (row.kind != RowKind::line) return 0;
        switch (file.hunks[static_cast<size_t>(row.hunk)].lines[static_cast<size_t>(row.line)].kind) {
        case DiffLine::Kind::context: return 0;
        case DiffLine::Kind::addition: return 1;
        case DiffLine::Kind::deletion: return 2;
        }
        return 0;
    case FileIndexRole: return row.file;
    case HunkIndexRole: return row.hunk;
    case LastOfHunkRole: return row.lastOfHunk;
    default: return {};
    }
}

QHash<int, QByteArray> DiffRowsModel::roleNames() const {
    return {{KindRole, "rowKind"},       {TextRole, "rowText"},       {LineKindRole, "lineKind"},
            {FileIndexRole, "fileIndex"}, {HunkIndexRole, "hunkIndex"}, {LastOfHunkRole, "lastOfHunk"}};
}

}  // namespace kestrune
