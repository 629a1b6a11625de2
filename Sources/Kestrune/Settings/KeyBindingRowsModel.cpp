/*
 * Serves one group of key binding actions to a list view. update() receives the filtered actions
 * with a copy of the preferences and the recording state, and keeps the actions of its own group;
 * data() works out each shown value from that copy when the view asks. A change in the preferences
 * therefore shows only after the next update().
 */
#include "Settings/KeyBindingRowsModel.h"

#include "Platform/KeyEventStroke.h"
#include "Settings/KeyBindingFilter.h"
#include "Themes/DesktopShortcuts.h"

namespace kestrune {

namespace {
// The desktop default that takes a stroke of the shortcut as it answers here, if one does.
std::optional<DesktopShortcuts::Entry> desktopHolder(const std::string& text) {
    auto parsed = KeyBindingShortcut::parse(text);
    if (!parsed) return std::nullopt;
    // The Linux chord is looked up, not the written one: a text of Super+T that answers at
    // Ctrl+Shift+T is checked as Ctrl+Shift+T.
    for (const auto& stroke : parsed->linuxChord().strokes)
        if (auto held = DesktopShortcuts::holder(stroke)) return held;
    return std::nullopt;
}
}  // namespace

QString keycapText(const std::string& token) {
    if (auto parsed = KeyBindingShortcut::parse(token)) return platformShortcutText(*parsed);
    return QString::fromStdString(token);
}

KeyBindingRowsModel::KeyBindingRowsModel(QString group, QObject* parent)
    : QAbstractListModel(parent), group_(std::move(group)) {}

int KeyBindingRowsModel::rowCount(const QModelIndex& parent) const {
    // The list is flat, so a valid parent, which is itself a row, has no children.
    return parent.isValid() ? 0 : int(actions_.size());
}

QHash<int, QByteArray> KeyBindingRowsModel::roleNames() const {
    return {{ActionRole, "action"},       {TitleRole, "title"},   {EffectiveTextRole, "effectiveText"},
            {KeycapsRole, "keycaps"},     {SourceRole, "source"}, {StatusRole, "status"},
            {HasCustomRole, "hasCustom"}, {RecordingRole, "recording"},
            {FieldTextRole, "fieldText"}, {StatusDetailRole, "statusDetail"}};
}

QVariant KeyBindingRowsModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() < 0 || index.row() >= int(actions_.size())) return {};
    KeyBindingAction action = actions_[size_t(index.row())];
    const std::string effective = preferences_.shortcutText(action);
    auto custom = preferences_.customShortcuts.find(action);
    // An empty custom text counts as none, as it does in summary().
    const bool hasCustom = custom != preferences_.customShortcuts.end() && !custom->second.empty();
    const bool recording = recording_ == action;
    switch (role) {
    case ActionRole: return QString::fromStdString(std::string(rawValue(action)));
    case TitleRole: return QString::fromStdString(std::string(title(action)));
    case EffectiveTextRole: return QString::fromStdString(effective);
    case FieldTextRole: return QString::fromStdString(linuxShortcutText(effective));
    case KeycapsRole: {
        std::string shown = effective;
        // The row being recorded shows the strokes caught so far in place of the stored shortcut.
        if (recording) shown = KeyBindingShortcut{strokes_}.text();
        QStringList caps;
        for (const auto& token : shortcutTokens(shown)) caps << keycapText(token);
        return caps;
    }
    case SourceRole:
        return QString::fromStdString(hasCustom ? std::string("Custom") : std::string(title(preferences_.profile)));
    case StatusRole:
        // An empty text is an action without keys, not an invalid one. The first test that applies
        // wins, so a shortcut that is both held by the desktop and in conflict shows "Desktop".
        if (!effective.empty() && !KeyBindingShortcut::parse(effective)) return QStringLiteral("Invalid");
        if (desktopHolder(effective)) return QStringLiteral("Desktop");
        if (conflicts_.count(action)) return QStringLiteral("Conflict");
        return QStringLiteral("OK");
    case StatusDetailRole:
        // These tests run in the same order as those of StatusRole, so the detail explains the
        // status that is shown.
        if (!effective.empty() && !KeyBindingShortcut::parse(effective)) return QStringLiteral("Not a shortcut these keys can type");
        if (auto desktop = desktopHolder(effective))
            return QStringLiteral("Taken by the desktop first (") + QString::fromUtf8(desktop->desktop.data(), int(desktop->desktop.size())) +
                   QStringLiteral(": ") + QString::fromUtf8(desktop->action.data(), int(desktop->action.size())) +
                   QStringLiteral("), so it never reaches Kestrune");
        if (conflicts_.count(action)) return QStringLiteral("Another action has the same keys");
        return QString();
    case HasCustomRole: return hasCustom;
    case RecordingRole: return recording;
    default: return {};
    }
}

void KeyBindingRowsModel::update(const std::vector<KeyBindingAction>& actions,
                                 const KeyBindingPreferences& preferences, std::optional<KeyBindingAction> recording,
                                 const std::vector<KeyBindingStroke>& strokes) {
    std::vector<KeyBindingAction> mine;
    for (auto a : actions)
        if (QString::fromUtf8(kestrune::group(a).data(), int(kestrune::group(a).size())) == group_) mine.push_back(a);
    // The values are replaced before the rows are compared, because the signals below make the
    // view read them through data().
    preferences_ = preferences;
    conflicts_ = preferences.conflictingActions();
    recording_ = recording;
    strokes_ = strokes;
    // With the same actions in the same order the rows only announce new values; a reset would
    // rebuild the delegates and interrupt typing in a field.
    if (mine == actions_) {
        // An empty group has no first or last row to name, so it emits nothing.
        if (!actions_.empty()) Q_EMIT dataChanged(index(0), index(int(actions_.size()) - 1));
        return;
    }
    beginResetModel();
    actions_ = std::move(mine);
    endResetModel();
    Q_EMIT countChanged();
}

}  // namespace kestrune
