/*
 * Exposes the overlay's state to QML as properties grouped under four change signals, so one
 * signal refreshes a whole group of bindings. Data comes in through the setters and goes out
 * through the properties and a nested list model. The way back is activateRow, which passes a
 * row's pane id to a replaceable callback. There is no locking, so setters and QML reads have to
 * share a thread.
 */
#pragma once
// What the notch overlay draws: the header counts, the agent rows (most urgent first), the
// expanded flag and the sizes of the strip and the open panel. The controller fills it; the
// screenshot mode fills one by hand, so it works without a controller.
#include <QAbstractListModel>
#include <QColor>
#include <QObject>
#include <QtQml/qqmlregistration.h>
#include <functional>
#include <string>
#include <vector>

#include "Agents/NotchStatus.h"

namespace kestrune {

class ThemeModel;

// The shown rows, keyed by pane id.
class NotchRowsModel : public QAbstractListModel {
    Q_OBJECT
public:
    // Numbering starts above Qt::UserRole to stay clear of Qt's built-in roles.
    enum Role { PaneIDRole = Qt::UserRole + 1, KindRole, NameRole, WorkspaceRole, StatusRole, StatusLabelRole, TintRole };
    using QAbstractListModel::QAbstractListModel;
    // Replaces the whole list; references obtained from rows() must not be kept across this call.
    void setRows(std::vector<NotchStatus::Row> rows);
    const std::vector<NotchStatus::Row>& rows() const { return rows_; }
    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

private:
    std::vector<NotchStatus::Row> rows_;
};

// A property's NOTIFY must name the signal its setter emits, otherwise bindings keep showing the
// old value. Expanded and the sizes share geometryChanged; colours, font, scale and reduced motion
// share themeChanged.
class NotchModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(int running READ running NOTIFY summaryChanged)
    Q_PROPERTY(int needsYou READ needsYou NOTIFY summaryChanged)
    Q_PROPERTY(int done READ done NOTIFY summaryChanged)
    Q_PROPERTY(kestrune::NotchRowsModel* shownRows READ shownRows CONSTANT)
    Q_PROPERTY(int rowCount READ rowCount NOTIFY rowsChanged)
    Q_PROPERTY(int moreCount READ moreCount NOTIFY rowsChanged)
    Q_PROPERTY(QString moreText READ moreText NOTIFY rowsChanged)
    Q_PROPERTY(bool expanded READ expanded WRITE setExpanded NOTIFY geometryChanged)
    Q_PROPERTY(bool hasNotch READ hasNotch WRITE setHasNotch NOTIFY geometryChanged)
    Q_PROPERTY(double notchWidth READ notchWidth WRITE setNotchWidth NOTIFY geometryChanged)
    Q_PROPERTY(double notchHeight READ notchHeight WRITE setNotchHeight NOTIFY geometryChanged)
    Q_PROPERTY(double expandedWidth READ expandedWidth WRITE setExpandedWidth NOTIFY geometryChanged)
    Q_PROPERTY(double expandedHeight READ expandedHeight WRITE setExpandedHeight NOTIFY geometryChanged)
    Q_PROPERTY(bool reduceMotion READ reduceMotion WRITE setReduceMotion NOTIFY themeChanged)
    Q_PROPERTY(double uiScale READ uiScale NOTIFY themeChanged)
    Q_PROPERTY(QString fontFamily READ fontFamily NOTIFY themeChanged)
    Q_PROPERTY(QColor runningColor READ runningColor NOTIFY themeChanged)
    Q_PROPERTY(QColor blockedColor READ blockedColor NOTIFY themeChanged)
    Q_PROPERTY(QColor doneColor READ doneColor NOTIFY themeChanged)
    Q_PROPERTY(QColor idleColor READ idleColor NOTIFY themeChanged)
public:
    explicit NotchModel(QObject* parent = nullptr);

    const NotchStatus::Summary& summary() const { return summary_; }
    void setSummary(const NotchStatus::Summary& summary);
    // The complete list, including rows the panel leaves out; shownRows() holds the visible ones.
    const std::vector<NotchStatus::Row>& rows() const { return rows_; }
    void setRows(std::vector<NotchStatus::Row> rows);
    // Colours and fonts of the theme; without one the model keeps its own defaults.
    void setTheme(const ThemeModel* theme);

    // Starts as a function that does nothing, so a click works without a controller. Assigning an
    // empty std::function instead would make activateRow throw.
    std::function<void(const std::string& paneID)> onRowActivated = [](const std::string&) {};
    Q_INVOKABLE void activateRow(const QString& paneID) { onRowActivated(paneID.toStdString()); }
    // "running", "needs you" for blocked, "done", "idle".
    Q_INVOKABLE QColor statusColor(const QString& status) const;
    // Static because the list model's data() calls it without a NotchModel at hand.
    static QString statusLabel(AgentPane::Status status);

    int running() const { return summary_.running; }
    int needsYou() const { return summary_.needsYou; }
    int done() const { return summary_.done; }
    // Points at a member, so the pointer is valid as long as this object and never changes, which
    // is why the property is CONSTANT. Changes to the contents reach views through the list
    // model's own signals.
    NotchRowsModel* shownRows() { return &shown_; }
    // Counts all rows, not just the visible ones.
    int rowCount() const { return int(rows_.size()); }
    int moreCount() const { return more_; }
    // A count of 3 gives "+3 more"; zero gives an empty string, so the text vanishes by itself.
    QString moreText() const { return more_ > 0 ? QStringLiteral("+%1 more").arg(more_) : QString(); }
    bool expanded() const { return expanded_; }
    void setExpanded(bool v);
    bool hasNotch() const { return hasNotch_; }
    void setHasNotch(bool v);
    double notchWidth() const { return notchWidth_; }
    void setNotchWidth(double v);
    double notchHeight() const { return notchHeight_; }
    void setNotchHeight(double v);
    double expandedWidth() const { return expandedWidth_; }
    void setExpandedWidth(double v);
    double expandedHeight() const { return expandedHeight_; }
    void setExpandedHeight(double v);
    bool reduceMotion() const { return reduceMotion_; }
    void setReduceMotion(bool v);
    double uiScale() const { return uiScale_; }
    QString fontFamily() const { return fontFamily_; }
    QColor runningColor() const { return running_; }
    QColor blockedColor() const { return blocked_; }
    QColor doneColor() const { return done_; }
    QColor idleColor() const { return idle_; }

Q_SIGNALS:
    void summaryChanged();
    void rowsChanged();
    // Also sent when the expanded flag flips, not only for sizes.
    void geometryChanged();
    void themeChanged();

private:
    // The body is in the .cpp file, so only code there can use it.
    template <class T>
    void assign(T& field, const T& value);

    NotchStatus::Summary summary_;
    std::vector<NotchStatus::Row> rows_;
    // Held by value although its QObject parent is this model. Members are destroyed before the
    // QObject base, so it has left the list of children before the base deletes them.
    NotchRowsModel shown_;
    int more_ = 0;
    bool expanded_ = false;
    bool hasNotch_ = false;
    // Starting sizes for use without a controller; 210 and 380 equal the controller's
    // fallbackNotchWidth and panelWidth.
    double notchWidth_ = 210, notchHeight_ = 32, expandedWidth_ = 380, expandedHeight_ = 200;
    bool reduceMotion_ = false;
    double uiScale_ = 1.0;
    QString fontFamily_;
    // Stand until setTheme() receives a theme.
    QColor running_{0x4c, 0xc3, 0x8a}, blocked_{0xf0, 0xa0, 0x30}, done_{0x5b, 0x8c, 0xff}, idle_{0x8a, 0x90, 0xa2};
    QColor failed_{0xe5, 0x48, 0x4d};
};

}  // namespace kestrune
