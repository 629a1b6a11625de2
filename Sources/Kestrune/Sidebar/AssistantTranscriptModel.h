#pragma once
// The assistant transcript's rows: the "Earlier" disclosure, messages, tool chips, folded tool
// groups and the thinking dots, keyed by id so a change keeps the delegates of rows still there.
// GUI thread.
#include <QAbstractListModel>
#include <QtQml/qqmlregistration.h>
#include <set>
#include <string>
#include <vector>

#include "Chat/AssistantStream.h"

namespace kestrune {

class AssistantTranscriptModel : public QAbstractListModel {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by the assistant tab")
    Q_PROPERTY(int count READ count NOTIFY countChanged)
public:
    enum Role { RowIDRole = Qt::UserRole + 1, KindRole, MessageRoleRole, TextRole, StreamingRole, CountRole, ExpandedRole };

    struct Row {
        std::string id;
        std::string kind;  // "earlier", "message", "toolChip", "toolGroup", "thinking"
        std::string role;  // of a message row
        std::string text;
        bool streaming = false;
        int count = 0;        // the earlier disclosure's and a tool group's count
        bool expanded = false;
        bool operator==(const Row&) const = default;
    };
    struct Inputs {
        std::vector<AssistantMessage> messages;
        bool thinking = false;
        std::string streamingID;
        bool showToolActivity = true;
        bool showEarlier = false;
        std::set<std::string> expandedToolGroups;
    };

    explicit AssistantTranscriptModel(QObject* parent = nullptr);

    static std::vector<Row> rowsFor(const Inputs& inputs);
    void update(const Inputs& inputs);
    const std::vector<Row>& rows() const { return rows_; }
    int count() const { return int(rows_.size()); }
    Q_INVOKABLE int indexOf(const QString& rowID) const;

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

Q_SIGNALS:
    void countChanged();

private:
    std::vector<Row> rows_;
};

}  // namespace kestrune
