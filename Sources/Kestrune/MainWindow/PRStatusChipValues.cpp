/*
 * Pure functions that turn pull-request state into chip text, symbols and colours, decide which
 * links may open, and pick the folders and branches to ask about. They keep no state; themes and
 * the branch reader come in as arguments.
 */
#include "MainWindow/PRStatusChipValues.h"

#include <QUrl>

#include "Support/Unicode.h"

namespace kestrune::PRStatusChipValues {

Look look(const PRStatusModel::Entry& entry) {
    // A warning wins even when a status is present; with neither, the default look shows nothing.
    if (entry.warning) return {Look::Kind::warning, "exclamationmark.triangle", *entry.warning, 0};
    if (!entry.status) return {};
    const PRStatus& s = *entry.status;
    std::string symbol = s.state == PRState::open     ? "arrow.triangle.pull"
                         : s.state == PRState::merged ? "arrow.triangle.merge"
                                                      : "xmark";
    // A negative count becomes 0, so -1 shows no number.
    return {Look::Kind::pullRequest, symbol,
            "PR #" + std::to_string(s.number) + " \u2014 " + std::string(wireName(s.state)),
            static_cast<int>(std::max<int64_t>(0, s.unresolvedReviewCount))};
}

KestruneTheme::RGBA stateColor(PRState state, const KestruneTheme& theme) {
    switch (state) {
    case PRState::open: return theme.palette.accent;
    case PRState::merged: return theme.status.running;
    case PRState::closed: return theme.status.error;
    }
    // Reached only by a value outside the enumerators.
    return theme.palette.accent;
}

std::optional<KestruneTheme::RGBA> checksColor(CheckState checks, const KestruneTheme& theme) {
    switch (checks) {
    case CheckState::passing: return theme.status.running;
    case CheckState::failing: return theme.status.error;
    case CheckState::pending: return theme.status.blocked;
    case CheckState::none: return std::nullopt;
    }
    return std::nullopt;
}

bool mayOpen(const std::string& url, const std::string& forgeHost) {
    QUrl parsed(QString::fromStdString(url), QUrl::StrictMode);
    // An empty forge host would otherwise equal the empty host of a URL that has none.
    if (!parsed.isValid() || forgeHost.empty()) return false;
    QString scheme = parsed.scheme().toLower();
    if (scheme != "http" && scheme != "https") return false;
    if (!parsed.userInfo().isEmpty()) return false;
    return parsed.host().compare(QString::fromStdString(forgeHost), Qt::CaseInsensitive) == 0;
}

std::vector<PRStatusModel::Target> targets(
    const std::vector<WorkspaceSpace>& spaces,
    const std::function<std::optional<std::string>(const std::string& repoPath)>& branchOf) {
    std::vector<PRStatusModel::Target> out;
    for (const auto& space : spaces) {
        // The reader takes a path on this machine, so remote workspaces are left out before it is
        // called.
        if (space.remoteHostID || !space.path) continue;
        auto read = branchOf(*space.path);
        if (!read) continue;
        std::string branch = unicode::trimmed(*read);
        if (branch.empty() || branch == "HEAD") continue;
        out.push_back({*space.path, branch});
    }
    return out;
}

}  // namespace kestrune::PRStatusChipValues
