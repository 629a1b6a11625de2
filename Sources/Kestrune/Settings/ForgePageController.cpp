/*
 * Backs the form that adds or updates a forge account, the list of known accounts, and the import
 * of a token from the gh command. save() checks the form, hands the token to the keyring and
 * records the account in the store when that succeeds; the store's accountsChanged signal then
 * rebuilds the list through refresh(). Slow work reports back in continuations, and saving_ and
 * importing_ keep a second save or import from starting while one runs. Outcomes are told through
 * setHint(), which also announces whatever else changed before it.
 */
#include "Settings/ForgePageController.h"

#include <QTimer>

#include "Git/ForgeRemote.h"
#include "Platform/PoolWork.h"
#include "Platform/SecretStore.h"
#include "Review/ForgeAccountStore.h"
#include "Support/Subprocess.h"
#include "Support/Unicode.h"

namespace kestrune {

namespace {

// kind_ and the number given to setKind() are positions in this list, so reordering it changes
// what a number means: 1 is GitLab.
const std::vector<ForgeKind> kinds = {ForgeKind::github, ForgeKind::gitlab, ForgeKind::forgejo};

QString displayName(ForgeKind kind) {
    switch (kind) {
    case ForgeKind::github: return "GitHub";
    case ForgeKind::gitlab: return "GitLab";
    case ForgeKind::forgejo: return "Forgejo";
    }
    return {};
}

struct GhOutcome {
    bool started = false;
    bool ok = false;
    std::string token;
};

GhOutcome runGh() {
    SubprocessOptions options;
    // env starts even where gh is missing and then exits with an error, so a missing gh comes back
    // as started but not ok.
    options.executable = "/usr/bin/env";
    options.arguments = {"gh", "auth", "token"};
    Environment env = subprocess::currentEnvironment();
    auto path = env.find("PATH");
    // The two added directories are searched first. With PATH "/usr/bin" the result is
    // "/opt/homebrew/bin:/usr/local/bin:/usr/bin".
    env["PATH"] = "/opt/homebrew/bin:/usr/local/bin:" + (path != env.end() ? path->second : std::string("/usr/bin:/bin"));
    options.environment = env;
    options.timeout = ForgePageController::ghTimeLimit;  // standard input stays /dev/null
    auto ran = runSubprocess(options);
    if (!ran) return {};
    std::string out = QString::fromUtf8(ran->standardOutput.data(), int(ran->standardOutput.size())).toStdString();
    out = unicode::trimmed(out);
    // A successful exit with nothing printed counts as a failure, so an empty token does not reach
    // the form.
    return {true, ran->succeeded() && !out.empty(), out};
}

}  // namespace

ForgePageController::ForgePageController(ForgeAccountStore& store, QObject* parent) : QObject(parent), store_(store) {
    // rows_ is a member, destroyed before the QObject base deletes its children, and it leaves the
    // child list then, so it is not deleted twice.
    rows_.setParent(this);
    connect(&store_, &ForgeAccountStore::accountsChanged, this, &ForgePageController::refresh);
    refresh();
}

void ForgePageController::refresh() {
    QStringList ids;
    for (const auto& a : store_.accounts()) ids << QString::fromStdString(a.id);
    rows_.setIDs(ids);
    // accountText() is a plain call that QML cannot watch; a binding that also reads revision is
    // evaluated again when this goes up.
    ++revision_;
    Q_EMIT changed();
}

void ForgePageController::setHint(QString hint) {
    hint_ = std::move(hint);
    refresh();
}

void ForgePageController::setHost(const QString& v) { if (v != host_) { host_ = v; Q_EMIT changed(); } }
void ForgePageController::setKind(int v) {
    // The range check keeps kind_ a valid index, which defaultHost() and save() rely on without
    // checking.
    if (v < 0 || v >= int(kinds.size()) || v == kind_) return;
    kind_ = v;
    Q_EMIT changed();
}
void ForgePageController::setLabel(const QString& v) { if (v != label_) { label_ = v; Q_EMIT changed(); } }
void ForgePageController::setToken(const QString& v) { if (v != token_) { token_ = v; Q_EMIT changed(); } }

QString ForgePageController::accountsSubtitle() const { return QString::number(store_.accounts().size()) + " connected"; }

QString ForgePageController::accountText(const QString& id, const QString& field) const {
    for (const auto& a : store_.accounts()) {
        if (QString::fromStdString(a.id) != id) continue;
        if (field == "label") return QString::fromStdString(a.label);
        if (field == "kind") return displayName(a.kind);
        if (field == "host") return QString::fromStdString(a.host);
    }
    // An unknown id or field name gives an empty string.
    return {};
}

QString ForgePageController::defaultHost() const {
    switch (kinds[size_t(kind_)]) {
        case ForgeKind::github: return QStringLiteral("github.com");
        case ForgeKind::gitlab: return QStringLiteral("gitlab.com");
        default: return {};
    }
}

QString ForgePageController::hostPlaceholder() const {
    QString host = defaultHost();
    return host.isEmpty() ? QStringLiteral("e.g. codeberg.org") : host;
}

void ForgePageController::save() {
    if (saving_) return;
    std::string host = unicode::trimmed(host_.toStdString());
    // A blank host with GitLab chosen becomes "gitlab.com"; Forgejo has no default, so the save
    // stops at the next line.
    if (host.empty()) host = defaultHost().toStdString();
    if (host.empty()) return setHint("Host is required.");
    const std::string token = token_.toStdString();
    if (token.empty()) return setHint("Token is required.");
    std::string label = unicode::trimmed(label_.toStdString());
    if (label.empty()) label = host;
    const ForgeKind kind = kinds[size_t(kind_)];
    const std::string id = ForgeAccount::makeID(kind, host);
    saving_ = true;
    Q_EMIT changed();
    // The account is listed only once the keyring holds its token; the form keeps what was typed
    // until then, and keeps it when the keyring refuses.
    // A locked keyring asks for its password in a prompt of its own, for as long as the user
    // takes: the save waits for it, and the page says what it waits on.
    QTimer::singleShot(waitNoticeDelay, this, [this] {
        // The timer is not cancelled when the save ends, so saving_ is looked at again here: after
        // a save that took 300 ms, the hint it left stays.
        if (saving_) setHint("Waiting for the keyring \u2014 answer its password prompt if it shows one.");
    });
    SecretStore::storeAskedLater(store_.service(), id, token).then(this, [this, host, kind, label](Result<void, SecretStoreError> stored) {
        // Cleared before either outcome, so the changed() that setHint() emits also shows the page
        // as no longer busy.
        saving_ = false;
        if (!stored) return setHint(QString::fromStdString("The token was not stored: " + stored.error().message()));
        // Uses the values captured when the save began, not the fields, which can be edited during
        // the wait.
        store_.putAccount(host, kind, label);
        host_.clear();
        label_.clear();
        token_.clear();
        setHint({});
    });
}

void ForgePageController::beginReplaceToken(const QString& id) {
    for (const auto& a : store_.accounts()) {
        if (QString::fromStdString(a.id) != id) continue;
        // Only the form is filled; the stored account stays as it is until save(). The fields are
        // set directly, and setHint() announces them all at once.
        host_ = QString::fromStdString(a.host);
        for (size_t i = 0; i < kinds.size(); ++i)
            if (kinds[i] == a.kind) kind_ = int(i);
        label_ = QString::fromStdString(a.label);
        // save() refuses an empty token, so a new one has to be entered.
        token_.clear();
        setHint(QString::fromStdString("Enter a new token for " + a.label + ", then Save."));
        return;
    }
}

void ForgePageController::remove(const QString& id) {
    const std::string account = id.toStdString();
    // The account leaves the store without waiting for the keyring, whose answer is not shown.
    store_.forgetAccount(account);
    SecretStore::removeLater(store_.service(), account).then(this, [](Result<void, SecretStoreError>) {});
}

void ForgePageController::importFromGh() {
    if (importing_) return;
    importing_ = true;
    Q_EMIT changed();
    onPool(runGh).then(this, [this](GhOutcome outcome) {
        importing_ = false;
        if (!outcome.started) return setHint("Couldn't run gh.");
        if (!outcome.ok) return setHint("gh auth token failed \u2014 is gh installed and logged in?");
        // Only the token field is filled; save() still has to be called to store it.
        token_ = QString::fromStdString(outcome.token);
        setHint("Imported token from gh.");
    });
}

}  // namespace kestrune
