#pragma once
// A chat transcript as a list model: one row per transcript row. A new transcript value is
// compared row by row, so a streamed token changes one row (one dataChanged) and new rows are
// inserted at the end; the list view keeps every other delegate and builds only what shows.
#include <QAbstractListModel>
#include <QSet>
#include <QString>
#include <QtQml/qqmlregistration.h>
#include <vector>

#include "Chat/ChatTranscript.h"

namespace kestrune {

class ChatTranscriptModel : public QAbstractListModel {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("a chat pane's transcript belongs to its controller")
    Q_PROPERTY(int count READ count NOTIFY countChanged)
public:
    enum Role {
        kindRole = Qt::UserRole + 1,
        textRole,       // user, thinking, failure, notice
        blocksRole,     // text: [{code, text, html}]
        rowIDRole,      // tool and approval ids
        toolNameRole,
        summaryRole,
        detailRole,     // tool: pretty-printed; approval: as sent
        outputRole,
        verdictRole,    // running, succeeded, failed, unknown, abandoned
        expandedRole,
        approvalStateRole,  // pending, expired, deny, allowForSession, allowOnce, elsewhere
        approvalTitleRole,
        allowAllTitleRole,
        stateTextRole,
    };

    explicit ChatTranscriptModel(QObject* parent = nullptr);

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;
    int count() const { return int(rows_.size()); }

    void setTranscript(const ChatTranscript& transcript);
    const std::vector<ChatTranscript::Row>& rows() const { return rows_; }

    // Open tool cards, by tool-call id: view state, kept while the view lives.
    Q_INVOKABLE void toggleExpanded(const QString& toolID);
    bool isExpanded(const QString& toolID) const { return expanded_.contains(toolID); }
    void setExpanded(const QSet<QString>& ids);

    QString codeColor = "#5b8cff";
    double codePixelSize = 11;

    static QString approvalStateText(const ChatTranscript::ApprovalRow& row);
    static QString approvalState(const ChatTranscript::ApprovalRow& row);

Q_SIGNALS:
    void countChanged();

private:
    std::vector<ChatTranscript::Row> rows_;
    QSet<QString> expanded_;
};

}  // namespace kestrune
