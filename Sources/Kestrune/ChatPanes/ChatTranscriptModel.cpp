/*
 * Presents a transcript's rows as a flat Qt list model that a view reads through named roles.
 * setTranscript compares a new transcript with the copy held here and signals only the ranges that
 * differ, while data works out each value from that copy on request. Which tool rows are expanded
 * is kept apart from the rows, by tool id, so it survives transcript updates.
 */
#include "ChatPanes/ChatTranscriptModel.h"

#include <QVariantMap>

#include "Chat/ChatMarkdown.h"
#include "ChatPanes/ChatInlineMarkdown.h"

namespace kestrune {

namespace {

QString q(const std::string& s) { return QString::fromStdString(s); }

const char* verdictName(ChatTranscript::ToolRow::Affordance a) {
    using A = ChatTranscript::ToolRow::Affordance;
    // There is no default case, so a compiler can warn about an enumerator left out; the return
    // after the switch serves only values outside the enum.
    switch (a) {
    case A::running: return "running";
    case A::succeeded: return "succeeded";
    case A::failed: return "failed";
    case A::unknown: return "unknown";
    case A::abandoned: return "abandoned";
    }
    return "running";
}

}  // namespace

ChatTranscriptModel::ChatTranscriptModel(QObject* parent) : QAbstractListModel(parent) {}

// A valid parent is a row, and rows of a flat list have no children.
int ChatTranscriptModel::rowCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : int(rows_.size()); }

// Delegates in QML reach the values by these names, so renaming one here breaks the bindings that
// use it.
QHash<int, QByteArray> ChatTranscriptModel::roleNames() const {
    return {{kindRole, "kind"},           {textRole, "text"},         {blocksRole, "blocks"},
            {rowIDRole, "rowID"},         {toolNameRole, "toolName"}, {summaryRole, "summary"},
            {detailRole, "detail"},       {outputRole, "output"},     {verdictRole, "verdict"},
            {expandedRole, "expanded"},   {approvalStateRole, "approvalState"},
            {approvalTitleRole, "approvalTitle"}, {allowAllTitleRole, "allowAllTitle"},
            {stateTextRole, "stateText"}};
}

// The order of the checks sets the precedence. A row answered elsewhere with allowOnce gives
// "elsewhere", not "allowOnce"; approvalStateText then looks at the decision again to add the
// outcome.
QString ChatTranscriptModel::approvalState(const ChatTranscript::ApprovalRow& row) {
    if (row.answeredElsewhere) return "elsewhere";
    if (row.expired) return "expired";
    if (!row.decision) return "pending";
    switch (*row.decision) {
    case AgentApprovalDecision::deny: return "deny";
    case AgentApprovalDecision::allowForSession: return "allowForSession";
    case AgentApprovalDecision::allowOnce: return "allowOnce";
    }
    return "pending";
}

QString ChatTranscriptModel::approvalStateText(const ChatTranscript::ApprovalRow& row) {
    const QString state = approvalState(row);
    if (state == "elsewhere")
        return row.decision == AgentApprovalDecision::deny ? "Answered elsewhere \u2014 denied"
                                                            : "Answered elsewhere \u2014 allowed";
    if (state == "expired") return "Never answered \u2014 this tool was denied";
    if (state == "deny") return "Denied";
    if (state == "allowForSession") return "Allowed for this session";
    if (state == "allowOnce") return "Allowed once";
    // A pending row has no text, since nothing has been decided yet.
    return {};
}

QVariant ChatTranscriptModel::data(const QModelIndex& index, int role) const {
    // Invalid and out-of-range indexes give an empty value, as does a role that the row's kind
    // does not handle.
    if (!index.isValid() || index.row() < 0 || index.row() >= int(rows_.size())) return {};
    const ChatTranscript::Row& row = rows_[size_t(index.row())];
    return std::visit(
        [&](const auto& r) -> QVariant {
            using T = std::decay_t<decltype(r)>;
            if constexpr (std::is_same_v<T, ChatTranscript::User>) {
                if (role == kindRole) return "user";
                if (role == textRole) return q(r.text);
            } else if constexpr (std::is_same_v<T, ChatTranscript::Text>) {
                if (role == kindRole) return "text";
                if (role == textRole) return q(r.text);
                if (role == blocksRole) {
                    QVariantList blocks;
                    // The markdown is split again on each read of this role, so a change to
                    // codeColor or codePixelSize shows only once the view reads it anew.
                    for (const auto& b : ChatMarkdown::blocks(r.text)) {
                        QVariantMap m;
                        m["code"] = b.kind == ChatMarkdown::Block::Kind::code;
                        m["text"] = q(b.text);
                        // Only prose blocks carry an "html" entry; a delegate has to show code
                        // blocks from "text".
                        if (b.kind == ChatMarkdown::Block::Kind::prose) {
                            // When the inline markdown gives no HTML, the block falls back to
                            // plainHTML, so the entry is present for every prose block.
                            auto html = ChatInlineMarkdown::html(b.text, codeColor.toStdString(), codePixelSize);
                            m["html"] = q(html ? *html : ChatInlineMarkdown::plainHTML(b.text));
                        }
                        blocks.push_back(m);
                    }
                    return blocks;
                }
            } else if constexpr (std::is_same_v<T, ChatTranscript::Thinking>) {
                if (role == kindRole) return "thinking";
                if (role == textRole) return q(r.text);
            } else if constexpr (std::is_same_v<T, ChatTranscript::ToolRow>) {
                switch (role) {
                case kindRole: return "tool";
                case rowIDRole: return q(r.id);
                case toolNameRole: return q(r.name);
                case summaryRole: return q(r.summary);
                // Tool rows show a prettified detail, while approval rows below give theirs as
                // stored.
                case detailRole: return q(r.prettyDetail());
                case outputRole: return q(r.output);
                case verdictRole: return verdictName(r.affordance());
                // Comes from the model's own set, not from the row, so setTranscript has no
                // influence on it.
                case expandedRole: return expanded_.contains(q(r.id));
                default: break;
                }
            } else if constexpr (std::is_same_v<T, ChatTranscript::ApprovalRow>) {
                switch (role) {
                case kindRole: return "approval";
                case rowIDRole: return q(r.id);
                case toolNameRole: return q(r.tool);
                case detailRole: return q(r.detail);
                case approvalStateRole: return approvalState(r);
                case approvalTitleRole: return q(r.tool + " wants to run");
                case allowAllTitleRole: return q("Allow all " + r.tool + " in this pane");
                case stateTextRole: return approvalStateText(r);
                default: break;
                }
            } else if constexpr (std::is_same_v<T, ChatTranscript::Failure>) {
                if (role == kindRole) return "failure";
                if (role == textRole) return q(r.reason);
            } else {
                // Takes the one kind left over, the notice.
                if (role == kindRole) return "notice";
                if (role == textRole) return q(r.text);
            }
            return {};
        },
        row);
}

void ChatTranscriptModel::setTranscript(const ChatTranscript& transcript) {
    const auto& next = transcript.rows();
    // Only the rows both sides have are compared in place; a longer or shorter tail is handled
    // after the loop.
    const size_t common = std::min(rows_.size(), next.size());
    // Rows are only ever appended or changed in place; report exactly the ones that differ.
    size_t i = 0;
    while (i < common) {
        if (rows_[i] == next[i]) {
            ++i;
            continue;
        }
        size_t first = i;
        // Neighbouring changes are gathered into one signal. If rows 2 and 3 of five differ, first
        // is 2, the loop stops with i at 4, and the signal covers 2 to 3. The rows are copied
        // before it goes out, because a view may call data from within it.
        while (i < common && !(rows_[i] == next[i])) {
            rows_[i] = next[i];
            ++i;
        }
        Q_EMIT dataChanged(index(int(first)), index(int(i - 1)));
    }
    if (next.size() > rows_.size()) {
        // Both ends of the range are inclusive: going from 3 rows to 5 announces 3 to 4. Qt
        // requires the vector to change between the begin and end calls, so views never see a
        // count that does not match.
        beginInsertRows({}, int(rows_.size()), int(next.size()) - 1);
        rows_.insert(rows_.end(), next.begin() + long(rows_.size()), next.end());
        endInsertRows();
        Q_EMIT countChanged();
    } else if (next.size() < rows_.size()) {
        // The same inclusive range the other way: going from 5 rows to 3 removes 3 to 4.
        beginRemoveRows({}, int(next.size()), int(rows_.size()) - 1);
        rows_.resize(next.size());
        endRemoveRows();
        Q_EMIT countChanged();
    }
}

// The id is not checked against the rows, so one without a row yet is remembered and applies once
// that row arrives.
void ChatTranscriptModel::toggleExpanded(const QString& toolID) {
    if (expanded_.contains(toolID)) expanded_.remove(toolID);
    else expanded_.insert(toolID);
    // Each row with this id is reported, and only for the expanded role, which spares the view
    // from reading the other values again.
    for (size_t i = 0; i < rows_.size(); ++i)
        if (const auto* t = std::get_if<ChatTranscript::ToolRow>(&rows_[i]); t && q(t->id) == toolID)
            Q_EMIT dataChanged(index(int(i)), index(int(i)), {expandedRole});
}

void ChatTranscriptModel::setExpanded(const QSet<QString>& ids) {
    expanded_ = ids;
    // The old and new sets are not compared, so the whole range is reported. Without rows the last
    // index would be -1, hence the check.
    if (!rows_.empty()) Q_EMIT dataChanged(index(0), index(int(rows_.size()) - 1), {expandedRole});
}

}  // namespace kestrune
