/*
 * Fills the launch deck of an empty tab from plain data. refresh is the entry point: chipsFor
 * turns the launch profiles into chips, recentsFor turns the folder's sessions into rows, and each
 * result replaces the rows of its own list model, which QML reads through named roles. The static
 * builders hold no state, so they can be called without a deck. The deck owns both models, and
 * they live as long as it does.
 */
#include "PaneArea/LaunchDeckModel.h"

#include "Panes/AgentPaneController.h"
#include "Panes/AgentPaneServices.h"
#include "Platform/KeyEventStroke.h"
#include "Support/Dates.h"
#include "Support/Unicode.h"
#include "Themes/KeyBindingShortcut.h"

namespace kestrune {

namespace {

QString deckText(const std::string& s) { return QString::fromStdString(s); }

}  // namespace

// MARK: - Chips

int LaunchChipsModel::rowCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : count(); }

QVariant LaunchChipsModel::data(const QModelIndex& index, int role) const {
    // A view may still ask with an index from before the rows shrank; such an index, or an unknown
    // role, gets an empty QVariant.
    if (!index.isValid() || index.row() < 0 || index.row() >= count()) return {};
    const LaunchChip& chip = rows_[size_t(index.row())];
    switch (role) {
    case ProfileIDRole: return chip.profileID;
    case LabelRole: return chip.label;
    case SymbolRole: return chip.symbol;
    case HelpRole: return chip.help;
    case KindRole: return chip.kind;
    default: return {};
    }
}

QHash<int, QByteArray> LaunchChipsModel::roleNames() const {
    return {{ProfileIDRole, "profileID"}, {LabelRole, "label"}, {SymbolRole, "symbol"}, {HelpRole, "help"}, {KindRole, "kind"}};
}

void LaunchChipsModel::setRows(std::vector<LaunchChip> rows) {
    // Rows are matched by profile ID. The answer of replaceRows decides whether bindings on count
    // are told, so a refresh does not notify them unconditionally.
    if (replaceRows<LaunchChip, &LaunchChip::profileID>(rows_, std::move(rows))) Q_EMIT countChanged();
}

// MARK: - Recent sessions

int RecentLaunchesModel::rowCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : count(); }

QVariant RecentLaunchesModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() < 0 || index.row() >= count()) return {};
    const RecentLaunch& recent = rows_[size_t(index.row())];
    switch (role) {
    case SessionIDRole: return recent.sessionID;
    case TitleRole: return recent.title;
    case WhenRole: return recent.when;
    case HelpRole: return recent.help;
    case LineRole: return recent.line;
    default: return {};
    }
}

QHash<int, QByteArray> RecentLaunchesModel::roleNames() const {
    return {{SessionIDRole, "sessionID"}, {TitleRole, "title"}, {WhenRole, "when"}, {HelpRole, "help"}, {LineRole, "line"}};
}

void RecentLaunchesModel::setRows(std::vector<RecentLaunch> rows) {
    if (replaceRows<RecentLaunch, &RecentLaunch::sessionID>(rows_, std::move(rows))) Q_EMIT countChanged();
}

// MARK: - The deck

LaunchDeckModel::LaunchDeckModel(QObject* parent) : QObject(parent), chips_(this), recents_(this) {}

// Only four kinds have an action that opens a new pane of that kind; others keep the bare "Start
// name". The shortcut is also left out when its text does not parse, which covers an action with
// no usable binding.
std::string LaunchDeckModel::launchHelp(const AgentLaunchProfile& profile, const KeyBindingPreferences& keys) {
    using K = AgentPane::Kind;
    std::string help = "Start " + profile.name;
    std::optional<KeyBindingAction> action;
    switch (profile.kind) {
    case K::opencode: action = KeyBindingAction::newOpencode; break;
    case K::claude: action = KeyBindingAction::newClaude; break;
    case K::codex: action = KeyBindingAction::newCodex; break;
    case K::terminal: action = KeyBindingAction::newTerminal; break;
    default: break;
    }
    if (action)
        if (auto shortcut = KeyBindingShortcut::parse(keys.shortcutText(*action)))
            help += "   " + platformShortcutText(*shortcut).toStdString();
    return help;
}

std::vector<LaunchChip> LaunchDeckModel::chipsFor(const std::vector<AgentLaunchProfile>& profiles,
                                                  const KeyBindingPreferences& keys) {
    using K = AgentPane::Kind;
    std::vector<LaunchChip> chips;
    // Points into the caller's profiles, which stay unchanged for the whole call. The first
    // terminal profile is held back here and further ones are dropped: claude, terminal A, codex,
    // terminal B gives claude, codex, shell (A).
    const AgentLaunchProfile* shell = nullptr;
    for (const auto& p : profiles) {
        if (p.kind == K::terminal) {
            if (!shell) shell = &p;
            continue;
        }
        // Matched by ID, so a changed display name does not bring it back.
        if (p.id == "builtin-memory-janitor") continue;
        chips.push_back({deckText(p.id), deckText(p.name), deckText(std::string(symbolName(p.kind))),
                         deckText(launchHelp(p, keys)), deckText(std::string(wireName(p.kind)))});
    }
    if (shell)
        chips.push_back({deckText(shell->id), QStringLiteral("shell"), deckText(std::string(symbolName(K::terminal))),
                         deckText(launchHelp(*shell, keys)), QStringLiteral("terminal")});
    return chips;
}

// Walks the text scalar by scalar, so a multi-byte character is copied whole. A blank only sets a
// flag, and the space is written before the next visible character. So "  fix\n\n tests " becomes
// "fix tests", with nothing at either end.
std::string LaunchDeckModel::oneLine(const std::string& text) {
    std::string out;
    bool gap = false;
    size_t at = 0;
    while (at < text.size()) {
        auto scalar = unicode::decodeScalar(text, at);
        if (!scalar) {
            // A byte that does not decode is dropped and the walk goes on with the next one, so
            // the loop ends on malformed text too.
            ++at;
            continue;
        }
        std::string piece = text.substr(at, scalar->length);
        at += scalar->length;
        if (unicode::isBlank(piece)) {
            gap = !out.empty();
            continue;
        }
        if (gap) out += ' ';
        gap = false;
        out += piece;
    }
    return out;
}

std::vector<RecentLaunch> LaunchDeckModel::recentsFor(const std::string& folder) {
    std::vector<RecentLaunch> rows;
    const auto& recent = AgentPaneServices::shared().recentSessions;
    if (!recent) return rows;
    // Read once, so the ages of all rows are relative to the same moment.
    Date now = dates::now();
    for (const auto& r : recent(folder, 6)) {
        // Untitled sessions are dropped after six were asked for, so the deck can show fewer than
        // six even when older titled ones exist.
        if (!r.title || unicode::trimmed(*r.title).empty()) continue;
        rows.push_back({deckText(r.id), deckText(*r.title), deckText(AgentPaneController::relativeDate(r.createdAt, now)),
                        deckText("Open \u201C" + *r.title + "\u201D in the palette"), deckText(oneLine(*r.title))});
    }
    return rows;
}

void LaunchDeckModel::setFolderlessName(const QString& name) {
    if (name == folderlessName_) return;
    folderlessName_ = name;
    Q_EMIT folderlessNameChanged();
}

void LaunchDeckModel::refresh(const std::vector<AgentLaunchProfile>& profiles, const KeyBindingPreferences& keys,
                              const std::string& folder) {
    chips_.setRows(chipsFor(profiles, keys));
    recents_.setRows(recentsFor(folder));
}

}  // namespace kestrune
