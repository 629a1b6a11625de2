/*
 * Filters updates on their way to the panel: the summary, row and size setters compare the
 * incoming value with the stored one and signal only on a difference, while setTheme signals for
 * any theme that is not null. Rows pass through two layers. NotchModel keeps the full list and the
 * count of rows left out, then hands the visible part to the list model it owns, which chooses
 * between an in-place update and a reset.
 */
#include "Panes/NotchModel.h"

#include <QFontDatabase>

#include "DesignSystem/ThemeModel.h"
#include "DesignSystem/ThemeRendering.h"
#include "DesignSystem/AgentMark.h"

namespace kestrune {

namespace {

QColor color(const KestruneTheme::RGBA& c) {
    return QColor::fromRgbF(float(c.red), float(c.green), float(c.blue), float(c.opacity));
}

// The rounded and standard designs have no case of their own and fall through to the system's
// general font.
QString family(KestruneTheme::FontDesignToken design) {
    switch (design) {
    case KestruneTheme::FontDesignToken::monospaced: return QFontDatabase::systemFont(QFontDatabase::FixedFont).family();
    case KestruneTheme::FontDesignToken::serif: return QStringLiteral("serif");
    case KestruneTheme::FontDesignToken::rounded:
    case KestruneTheme::FontDesignToken::standard: break;
    }
    return QFontDatabase::systemFont(QFontDatabase::GeneralFont).family();
}

}  // namespace

// Compares pane ids in order to choose the kind of update. If [a, b] arrives again with a new
// status for b, views keep their delegates and re-read the data; [b, a] or [a] resets the model,
// and views rebuild.
void NotchRowsModel::setRows(std::vector<NotchStatus::Row> rows) {
    std::vector<std::string> before, after;
    for (const auto& r : rows_) before.push_back(r.paneID);
    for (const auto& r : rows) after.push_back(r.paneID);
    if (before == after) {
        rows_ = std::move(rows);
        // Going from empty to empty also lands here, and there is no last row to build an index
        // from.
        if (!rows_.empty()) Q_EMIT dataChanged(index(0), index(int(rows_.size()) - 1));
        return;
    }
    // The swap has to sit between begin and end, or views would read rows that do not match what
    // they were told.
    beginResetModel();
    rows_ = std::move(rows);
    endResetModel();
}

// The list is flat: a valid parent is itself a row and has no children.
int NotchRowsModel::rowCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : int(rows_.size()); }

QVariant NotchRowsModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= int(rows_.size())) return {};
    const auto& r = rows_[size_t(index.row())];
    switch (role) {
    case PaneIDRole: return QString::fromStdString(r.paneID);
    case KindRole: return QString::fromStdString(std::string(wireName(r.kind)));
    case NameRole: return QString::fromStdString(r.name);
    case WorkspaceRole: return QString::fromStdString(r.workspace);
    case StatusRole: return QString::fromStdString(std::string(wireName(r.status)));
    case StatusLabelRole: return NotchModel::statusLabel(r.status);
    // Kinds without a brand colour draw their mark in white.
    case TintRole: return brandTint(r.kind).value_or(QColor::fromRgbF(1, 1, 1, 0.85f));
    default: return {};
    }
}

// These names are what QML delegates bind to; a role added here also needs a case in data().
QHash<int, QByteArray> NotchRowsModel::roleNames() const {
    return {{PaneIDRole, "paneID"}, {KindRole, "kind"},     {NameRole, "name"},
            {WorkspaceRole, "workspace"}, {StatusRole, "status"}, {StatusLabelRole, "statusLabel"}, {TintRole, "tint"}};
}

NotchModel::NotchModel(QObject* parent) : QObject(parent), shown_(this) {
    fontFamily_ = QFontDatabase::systemFont(QFontDatabase::GeneralFont).family();
}

// Comparison is exact, also for doubles, so the smallest change in a size signals.
template <class T>
void NotchModel::assign(T& field, const T& value) {
    if (field == value) return;
    field = value;
    Q_EMIT geometryChanged();
}

void NotchModel::setSummary(const NotchStatus::Summary& summary) {
    if (summary == summary_) return;
    summary_ = summary;
    Q_EMIT summaryChanged();
}

void NotchModel::setRows(std::vector<NotchStatus::Row> rows) {
    // Every status refresh hands the rows in; only a change is told to the panel.
    if (rows == rows_) return;
    rows_ = std::move(rows);
    // The total, the left-out count and the visible rows are all in place before rowsChanged, so a
    // binding it wakes reads values that belong together.
    auto visible = NotchStatus::visibleRows(rows_, NotchStatus::maxVisibleRows);
    more_ = visible.more;
    shown_.setRows(std::move(visible.shown));
    Q_EMIT rowsChanged();
}

void NotchModel::setTheme(const ThemeModel* theme) {
    if (!theme) return;
    const KestruneTheme& t = theme->theme();
    running_ = color(t.status.running);
    blocked_ = color(t.status.blocked);
    done_ = color(t.status.done);
    idle_ = color(t.status.idle);
    // Failed has no property of its own; QML gets this colour through statusColor("failed").
    failed_ = color(t.status.error);
    uiScale_ = themeTextScale(t);
    fontFamily_ = family(t.typography.bodyDesign);
    Q_EMIT themeChanged();
}

// Expects the plain status name, not the label: "blocked" gives the blocked colour, while "needs
// you" matches nothing and gets the idle one.
QColor NotchModel::statusColor(const QString& status) const {
    if (status == QLatin1String("running")) return running_;
    if (status == QLatin1String("blocked")) return blocked_;
    if (status == QLatin1String("done")) return done_;
    if (status == QLatin1String("failed")) return failed_;
    return idle_;
}

QString NotchModel::statusLabel(AgentPane::Status status) {
    switch (status) {
    case AgentPane::Status::running: return QStringLiteral("running");
    case AgentPane::Status::blocked: return QStringLiteral("needs you");
    case AgentPane::Status::done: return QStringLiteral("done");
    case AgentPane::Status::failed: return QStringLiteral("failed");
    case AgentPane::Status::idle: break;
    }
    return QStringLiteral("idle");
}

void NotchModel::setExpanded(bool v) { assign(expanded_, v); }
void NotchModel::setHasNotch(bool v) { assign(hasNotch_, v); }
void NotchModel::setNotchWidth(double v) { assign(notchWidth_, v); }
void NotchModel::setNotchHeight(double v) { assign(notchHeight_, v); }
void NotchModel::setExpandedWidth(double v) { assign(expandedWidth_, v); }
void NotchModel::setExpandedHeight(double v) { assign(expandedHeight_, v); }
// Does not use assign(), which would emit geometryChanged; this property is declared to notify
// through themeChanged.
void NotchModel::setReduceMotion(bool v) {
    if (v == reduceMotion_) return;
    reduceMotion_ = v;
    Q_EMIT themeChanged();
}

}  // namespace kestrune
