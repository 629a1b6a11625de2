#include "Sidebar/AssistantTranscriptModel.h"

#include "Chat/AssistantTranscriptLayout.h"

namespace kestrune {

namespace {

const char* roleWord(AssistantMessage::Role role) {
    switch (role) {
    case AssistantMessage::Role::user: return "user";
    case AssistantMessage::Role::assistant: return "assistant";
    case AssistantMessage::Role::tool: return "tool";
    case AssistantMessage::Role::error: return "error";
    }
    return "user";
}

AssistantTranscriptModel::Row messageRow(const AssistantMessage& m, const std::string& streamingID) {
    AssistantTranscriptModel::Row row;
    row.id = m.id;
    row.kind = m.role == AssistantMessage::Role::tool ? "toolChip" : "message";
    row.role = roleWord(m.role);
    row.text = m.text;
    row.streaming = m.role == AssistantMessage::Role::assistant && !streamingID.empty() && m.id == streamingID;
    return row;
}

}  // namespace

AssistantTranscriptModel::AssistantTranscriptModel(QObject* parent) : QAbstractListModel(parent) {}

std::vector<AssistantTranscriptModel::Row> AssistantTranscriptModel::rowsFor(const Inputs& in) {
    std::vector<AssistantMessage> visible;
    visible.reserve(in.messages.size());
    for (const auto& m : in.messages)
        if (in.showToolActivity || m.role != AssistantMessage::Role::tool) visible.push_back(m);
    const auto layout = AssistantTranscriptLayout::partition(visible, 2);

    std::vector<Row> rows;
    if (layout.collapsedCount > 0) {
        Row earlier;
        earlier.id = "earlier";
        earlier.kind = "earlier";
        earlier.count = int(layout.collapsedCount);
        earlier.expanded = in.showEarlier;
        rows.push_back(earlier);
        if (in.showEarlier)
            for (size_t i = 0; i < layout.collapsedCount; ++i) rows.push_back(messageRow(visible[i], in.streamingID));
    }
    for (const auto& block : layout.blocks) {
        if (block.kind == AssistantTranscriptLayout::Block::Kind::message) {
            rows.push_back(messageRow(visible[block.indices.front()], in.streamingID));
            continue;
        }
        Row group;
        group.id = visible[block.indices.front()].id;
        group.kind = "toolGroup";
        group.count = int(block.indices.size());
        group.expanded = in.expandedToolGroups.count(group.id) > 0;
        rows.push_back(group);
        if (group.expanded)
            for (size_t i : block.indices) {
                Row chip = messageRow(visible[i], in.streamingID);
                chip.id += "/chip";  // the group row bears the first tool's id
                rows.push_back(chip);
            }
    }
    if (in.thinking && in.streamingID.empty()) {
        Row dots;
        dots.id = "thinking";
        dots.kind = "thinking";
        rows.push_back(dots);
    }
    return rows;
}

void AssistantTranscriptModel::update(const Inputs& inputs) {
    std::vector<Row> next = rowsFor(inputs);
    const size_t oldCount = rows_.size();
    // Rows kept at both ends keep their delegates; only the middle is replaced.
    size_t prefix = 0;
    while (prefix < rows_.size() && prefix < next.size() && rows_[prefix].id == next[prefix].id) ++prefix;
    size_t suffix = 0;
    while (suffix < rows_.size() - prefix && suffix < next.size() - prefix &&
           rows_[rows_.size() - 1 - suffix].id == next[next.size() - 1 - suffix].id)
        ++suffix;
    for (size_t i = 0; i < prefix; ++i)
        if (!(rows_[i] == next[i])) {
            rows_[i] = next[i];
            Q_EMIT dataChanged(index(int(i)), index(int(i)));
        }
    for (size_t k = 0; k < suffix; ++k) {
        const size_t oi = rows_.size() - 1 - k, ni = next.size() - 1 - k;
        if (!(rows_[oi] == next[ni])) {
            rows_[oi] = next[ni];
            Q_EMIT dataChanged(index(int(oi)), index(int(oi)));
        }
    }
    const size_t oldMiddle = rows_.size() - prefix - suffix;
    const size_t newMiddle = next.size() - prefix - suffix;
    if (oldMiddle > 0) {
        beginRemoveRows({}, int(prefix), int(prefix + oldMiddle - 1));
        rows_.erase(rows_.begin() + long(prefix), rows_.begin() + long(prefix + oldMiddle));
        endRemoveRows();
    }
    if (newMiddle > 0) {
        beginInsertRows({}, int(prefix), int(prefix + newMiddle - 1));
        rows_.insert(rows_.begin() + long(prefix), next.begin() + long(prefix), next.begin() + long(prefix + newMiddle));
        endInsertRows();
    }
    if (rows_.size() != oldCount) Q_EMIT countChanged();
}

int AssistantTranscriptModel::indexOf(const QString& rowID) const {
    const std::string id = rowID.toStdString();
    for (size_t i = 0; i < rows_.size(); ++i)
        if (rows_[i].id == id) return int(i);
    return -1;
}

int AssistantTranscriptModel::rowCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : int(rows_.size()); }

QVariant AssistantTranscriptModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= int(rows_.size())) return {};
    const Row& r = rows_[size_t(index.row())];
    switch (role) {
    case RowIDRole: return QString::fromStdString(r.id);
    case KindRole: return QString::fromStdString(r.kind);
    case MessageRoleRole: return QString::fromStdString(r.role);
    case TextRole: return QString::fromStdString(r.text);
    case StreamingRole: return r.streaming;
    case CountRole: return r.count;
    case ExpandedRole: return r.expanded;
    default: return {};
    }
}

QHash<int, QByteArray> AssistantTranscriptModel::roleNames() const {
    return {{RowIDRole, "rowID"},   {KindRole, "kind"},   {MessageRoleRole, "messageRole"}, {TextRole, "text"},
            {StreamingRole, "streaming"}, {CountRole, "count"}, {ExpandedRole, "expanded"}};
}

}  // namespace kestrune
