/*
 * Turns the page's reads and edits into calls on the preferences model, the executor store and the
 * user defaults, converting between Qt and standard strings on the way. Nothing but row ids and a
 * revision number is cached here; values are looked up by id at each read. Edits go to the owning
 * store, and refresh then rebuilds the id lists and emits changed, mostly by way of the signals
 * connected in the constructor. Pins live in the user defaults instead, so they have an observer
 * of their own and setPinned refreshes directly.
 */
#include "Settings/AgentsPageController.h"

#include <QCoreApplication>
#include <QPointer>
#include <algorithm>

#include "Agents/AgentDetectionRules.h"
#include "Agents/Executor.h"
#include "DesignSystem/ThemeModel.h"
#include "Review/ExecutorStore.h"
#include "Settings/SettingsController.h"
#include "Themes/LaunchProfileStore.h"
#include "Support/Unicode.h"
#include "Support/UserDefaults.h"
#include "Workspace/MemoryJanitor.h"
#include "Workspace/PinnedAgents.h"

namespace kestrune {

namespace {

QString q(const std::string& s) { return QString::fromStdString(s); }
std::string s(const QString& q) { return q.toStdString(); }

// Only space and tab count as blank, so a line break at either end of a text survives trimming.
bool isBlank(char32_t c) { return c == ' ' || c == '\t'; }
std::string trimBlanks(std::string_view text) { return unicode::trimmedWhere(text, isBlank); }

// An end of text without a separator closes the last piece, and empty pieces are skipped. With
// "a,,b" the cuts fall at 1, 2 and 4: "a" is kept, the empty piece at 2 is dropped, and "b" is
// kept. Pieces are not trimmed here, so one made of blanks alone is still returned.
std::vector<std::string> splitDroppingEmpty(const std::string& text, char by) {
    std::vector<std::string> out;
    size_t start = 0;
    while (start <= text.size()) {
        size_t end = text.find(by, start);
        if (end == std::string::npos) end = text.size();
        if (end > start) out.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return out;
}

// The kinds a profile can have through the editor: every kind but diff and workflow.
const std::vector<AgentPane::Kind>& editableKinds() {
    // Built once at the first call and shared afterwards, in the order of allAgentPaneKinds.
    static const std::vector<AgentPane::Kind> kinds = [] {
        std::vector<AgentPane::Kind> out;
        for (auto k : allAgentPaneKinds())
            if (k != AgentPane::Kind::diff && k != AgentPane::Kind::workflow) out.push_back(k);
        return out;
    }();
    return kinds;
}

// The pointer aims into the list passed in, so it is good only while that list lives and is not
// changed. Null means no profile has the id.
const AgentLaunchProfile* findProfile(const std::vector<AgentLaunchProfile>& list, const std::string& id) {
    for (const auto& p : list)
        if (p.id == id) return &p;
    return nullptr;
}

}  // namespace

AgentsPageController::AgentsPageController(ThemeModel& model, SettingsController& settings, QObject* parent)
    : QObject(parent), model_(model), settings_(settings) {
    // The row models are members and children at once. Members are destroyed before the QObject
    // base deletes its children, and each one leaves its parent as it goes, so none is deleted
    // twice.
    pinRows_.setParent(this);
    executorRows_.setParent(this);
    profileRows_.setParent(this);
    connect(&model_, &ThemeModel::changed, this, &AgentsPageController::refresh);
    connect(model_.executors(), &ExecutorStore::executorsChanged, this, &AgentsPageController::refresh);
    connect(model_.executors(), &ExecutorStore::secretProblemChanged, this, &AgentsPageController::refresh);
    connect(&settings_, &SettingsController::searchTextChanged, this, &AgentsPageController::refresh);
    QPointer<AgentsPageController> self(this);
    // The observer hears of every key and reacts to the pins alone. The refresh is queued to the
    // application object, so it runs in that object's thread after the write has returned. The
    // guarded pointer turns a queued call into nothing if the controller has been destroyed in the
    // meantime.
    defaultsObserver_ = UserDefaults::standard().addObserver([self](const std::string& key) {
        if (key != PinnedAgents::defaultsKey) return;
        QMetaObject::invokeMethod(qApp, [self] { if (self) self->refresh(); }, Qt::QueuedConnection);
    });
    refresh();
}

// The store of defaults outlives this object, so the callback must be taken out of it here.
AgentsPageController::~AgentsPageController() { UserDefaults::standard().removeObserver(defaultsObserver_); }

// Rebuilds the three id lists from the current stores. The search text narrows the profile table
// only; pins and executors are listed whatever is typed. The lists and the revision are set before
// changed goes out, so whoever reads in answer to the signal sees the new state.
void AgentsPageController::refresh() {
    QStringList offered, executors, shown;
    const std::string search = s(settings_.searchText());
    for (const auto& p : model_.launchProfiles()) {
        // The memory janitor's profile is not offered as a pin, yet it still appears in the table
        // when it matches the search.
        if (p.id != MemoryJanitor::profileID) offered << q(p.id);
        if (p.matchesSearch(search)) shown << q(p.id);
    }
    for (const auto& e : model_.executors()->executors()) executors << q(e.id);
    pinRows_.setIDs(offered);
    executorRows_.setIDs(executors);
    profileRows_.setIDs(shown);
    ++revision_;
    Q_EMIT changed();
}

// ---- rows of the first sections ----

bool AgentsPageController::defaultLaunchInWorktree() const { return model_.defaultLaunchInWorktree(); }
void AgentsPageController::setDefaultLaunchInWorktree(bool on) { model_.setDefaultLaunchInWorktree(on); }
QString AgentsPageController::agentView() const { return model_.agentView() == AgentViewPreference::chat ? "chat" : "terminal"; }
// Any text other than "chat" selects the terminal view, so an unknown value never leaves the
// preference unset.
void AgentsPageController::setAgentView(const QString& raw) {
    model_.setAgentView(raw == "chat" ? AgentViewPreference::chat : AgentViewPreference::terminal);
}
QString AgentsPageController::chatPermission() const {
    return model_.chatPermissionMode() == ChatPermissionMode::autoRun ? "auto" : "ask";
}
// Only the exact text "auto" turns on automatic running; everything else falls back to asking.
void AgentsPageController::setChatPermission(const QString& raw) {
    model_.setChatPermissionMode(raw == "auto" ? ChatPermissionMode::autoRun : ChatPermissionMode::ask);
}
bool AgentsPageController::quietAgents() const { return model_.quietAgents(); }
void AgentsPageController::setQuietAgents(bool on) { model_.setQuietAgents(on); }
bool AgentsPageController::automationEnabled() const { return model_.automationEnabled(); }
void AgentsPageController::setAutomationEnabled(bool on) {
    // Without this return, writing the same value again would call the socket's hook a second time
    // for no change.
    if (on == model_.automationEnabled()) return;
    // The model is set before the hook runs, so a hook that reads the preference finds the new
    // value. A model that does not persist its changes takes the value but leaves the socket
    // alone.
    model_.setAutomationEnabled(on);
    // The socket follows the box at once: off closes it and removes its file, on opens it.
    if (model_.persistsChanges() && settings_.services().automationEnabledChanged)
        settings_.services().automationEnabledChanged(on);
}
bool AgentsPageController::memoryJanitorEnabled() const { return model_.memoryJanitorEnabled(); }
void AgentsPageController::setMemoryJanitorEnabled(bool on) { model_.setMemoryJanitorEnabled(on); }
QString AgentsPageController::memoryNotesFolder() const { return q(model_.memoryNotesFolder()); }
void AgentsPageController::setMemoryNotesFolder(const QString& folder) { model_.setMemoryNotesFolder(s(folder)); }

// ---- detected agents ----

QString AgentsPageController::detectedText() const {
    std::string names;
    for (const auto& rule : AgentDetectionCatalog::bundled().rules()) {
        if (!names.empty()) names += ", ";
        names += rule.displayName;
    }
    return q("Agents without lifecycle hooks get status inferred from their terminal output. Recognized "
             "automatically in any pane: " + names + ".");
}

QString AgentsPageController::rulesHint() const {
    return q("Add or override rules with a JSON file at " + AgentDetectionCatalog::userOverlayURL().string() +
             " (same shape as the bundled catalog). Claude, Codex, and OpenCode use accurate hooks instead.");
}

// ---- pins ----

std::vector<std::string> AgentsPageController::pinned() const {
    // Read afresh at each call, so a pin changed elsewhere in the defaults is seen without any
    // copy to keep in step.
    return PinnedAgents::decode(UserDefaults::standard().string(PinnedAgents::defaultsKey).value_or(""));
}

QString AgentsPageController::profileName(const QString& id) const {
    const auto* p = findProfile(model_.launchProfiles(), s(id));
    return p ? q(p->name) : QString();
}

bool AgentsPageController::isPinned(const QString& id) const {
    auto list = pinned();
    return std::find(list.begin(), list.end(), s(id)) != list.end();
}

// True for the one pin left, which setPinned would not take away. With pins a and b neither is
// locked; once a is unpinned, b is.
bool AgentsPageController::pinLocked(const QString& id) const {
    auto list = pinned();
    return list.size() == 1 && list.front() == s(id);
}

void AgentsPageController::setPinned(const QString& id, bool on) {
    const std::string wanted = s(id);
    // The stored form joins ids with commas and has no escape: such an id cannot be pinned.
    if (wanted.find(',') != std::string::npos) {
        // The refresh after the alert makes the page read the stored state again, so a box already
        // ticked by the user can return to unticked.
        settings_.showAlert("Can't pin this profile", "Its id \"" + wanted + "\" holds a comma, which the quick-launch list cannot store.");
        refresh();
        return;
    }
    auto list = pinned();
    if (on) {
        // Pinning appends at the end and skips an id already present, so the order of pins is the
        // order in which they were added.
        if (std::find(list.begin(), list.end(), wanted) == list.end()) list.push_back(wanted);
    } else {
        list.erase(std::remove(list.begin(), list.end(), wanted), list.end());
    }
    // An empty list is never written. Unpinning a from "a,b" stores "b"; unpinning b then leaves
    // an empty list, so "b" stays stored and the refresh shows it as pinned again.
    if (!list.empty()) UserDefaults::standard().setString(PinnedAgents::defaultsKey, PinnedAgents::encode(list));
    refresh();
}

// ---- executors ----

QString AgentsPageController::executorsExplanation() const {
    return q(std::string("Run agents inside a Docker container. The host worktree is bind-mounted so diff/merge stay "
                         "host-side; memory is reached via ") +
             Executor::dockerHostAlias +
             "; agent config dirs mount read-only for creds. Status is not live inside a container in this version.");
}

QString AgentsPageController::executorSecretProblem() const { return q(model_.executors()->secretProblem()); }

// A comma always separates and cannot be escaped. "/a:/b, ,/c:/d" gives "/a:/b" and "/c:/d": the
// blank piece in the middle survives the split but is dropped after trimming.
std::vector<std::string> AgentsPageController::parseMounts(const std::string& text) {
    std::vector<std::string> out;
    for (const auto& piece : splitDroppingEmpty(text, ',')) {
        std::string t = trimBlanks(piece);
        if (!t.empty()) out.push_back(std::move(t));
    }
    return out;
}

// Builds a whole new map, so a name absent from the text is absent from the result. Only the first
// equals sign after the name divides the pair: " B=x=y" gives B the value "x=y". When a name
// occurs twice, the last one wins.
std::map<std::string, std::string> AgentsPageController::parseEnvironment(const std::string& text,
                                                                          const std::map<std::string, std::string>& current) {
    std::map<std::string, std::string> out;
    for (const auto& piece : splitDroppingEmpty(text, ',')) {
        // Leading equals signs are skipped, so "=A=1" is read as A with the value 1, and a piece
        // made only of them is ignored.
        size_t keyStart = piece.find_first_not_of('=');
        if (keyStart == std::string::npos) continue;
        size_t eq = piece.find('=', keyStart);
        // A piece with no equals sign, or with nothing after it, makes no entry.
        if (eq == std::string::npos || eq + 1 >= piece.size()) continue;
        std::string key = trimBlanks(piece.substr(keyStart, eq - keyStart));
        std::string value = trimBlanks(piece.substr(eq + 1));
        if (key.empty()) continue;
        // A value still shown masked keeps the value stored for its name.
        if (value == maskedValue) {
            auto it = current.find(key);
            // The mask is looked up under the name as typed. If a name is changed while its value
            // is still masked, nothing is stored under the new name and the entry is dropped, so
            // the bullets themselves never become a value.
            if (it == current.end()) continue;
            value = it->second;
        }
        out[key] = value;
    }
    return out;
}

// The inverse of parseEnvironment as far as names go, in the map's sorted order. A filled value is
// replaced by the mask: A with "x" and B with an empty value read "A=••••, B=".
std::string AgentsPageController::environmentText(const std::map<std::string, std::string>& env) {
    std::string out;
    for (const auto& [key, value] : env) {
        if (!out.empty()) out += ", ";
        out += key + "=" + (value.empty() ? std::string() : std::string(maskedValue));
    }
    return out;
}

QString AgentsPageController::executorText(const QString& id, const QString& field) const {
    auto e = model_.executors()->executor(s(id));
    // Answered before the check for a missing executor, so this field shows "docker" even for an
    // unknown id. The other fields come back empty then.
    if (field == "dockerBin") return e ? q(e->dockerBin) : "docker";
    if (!e) return {};
    if (field == "name") return q(e->name);
    if (field == "image") return q(e->image);
    if (field == "mounts") {
        std::string out;
        for (const auto& m : e->extraMounts) out += (out.empty() ? "" : ", ") + m;
        return q(out);
    }
    if (field == "env") return q(environmentText(e->extraEnv));
    return {};
}

// One edit replaces the whole field, lists included. For the environment, parseEnvironment reads
// the old map in full before its result is assigned, which is how masked values carry over. Name
// and image are stored as typed, and an unknown field name changes nothing.
void AgentsPageController::setExecutorText(const QString& id, const QString& field, const QString& text) {
    const std::string t = s(text);
    model_.executors()->update(s(id), [&](ContainerExecutor& e) {
        if (field == "name") e.name = t;
        else if (field == "image") e.image = t;
        else if (field == "dockerBin") {
            // A blank path falls back to "docker", the same text executorText gives when there is
            // no executor.
            e.dockerBin = trimBlanks(t);
            if (e.dockerBin.empty()) e.dockerBin = "docker";
        } else if (field == "mounts") e.extraMounts = parseMounts(t);
        else if (field == "env") e.extraEnv = parseEnvironment(t, e.extraEnv);
    });
}

// An id that is no longer in the store reads as true.
bool AgentsPageController::executorCreds(const QString& id) const {
    auto e = model_.executors()->executor(s(id));
    return e ? e->mountAgentConfig : true;
}

void AgentsPageController::setExecutorCreds(const QString& id, bool on) {
    model_.executors()->update(s(id), [on](ContainerExecutor& e) { e.mountAgentConfig = on; });
}

void AgentsPageController::addExecutor() { model_.executors()->add(); }
void AgentsPageController::removeExecutor(const QString& id) { model_.executors()->remove(s(id)); }

// Runs parallel to executorValues: both put the local entry first and then walk the store in the
// same order, so an index in one fits the other. Change them together.
QStringList AgentsPageController::executorTitles() const {
    QStringList out{"Local"};
    for (const auto& e : model_.executors()->executors()) out << q(e.name);
    return out;
}

QStringList AgentsPageController::executorValues() const {
    // The empty value stands for running locally; setProfileText clears the profile's executor
    // when it receives it.
    QStringList out{""};
    for (const auto& e : model_.executors()->executors()) out << q(e.id);
    return out;
}

// ---- launch profiles ----

QStringList AgentsPageController::kindNames() const {
    QStringList out;
    for (auto k : editableKinds()) out << q(std::string(wireName(k)));
    return out;
}

// Kind and resume policy are answered even without a profile, as terminal and ask, so a choice
// bound to a row being removed still gets a valid name. All other fields are empty then.
QString AgentsPageController::profileText(const QString& id, const QString& field) const {
    const auto* p = findProfile(model_.launchProfiles(), s(id));
    if (field == "kind") return q(std::string(wireName(p ? p->kind : AgentPane::Kind::terminal)));
    if (field == "resume")
        return q(std::string(resumePolicyNames().name(p ? p->resumePolicy : AgentLaunchProfile::ResumePolicy::ask)));
    if (!p) return field == "type" ? QString() : QString();
    if (field == "name") return q(p->name);
    if (field == "command") return q(p->command);
    if (field == "shortcut") return q(p->shortcut.value_or(""));
    if (field == "resumeCommand") return q(p->resumeCommand.value_or(""));
    // Derived from the profile's kind and not stored. It shows what applies by default while the
    // profile has no resume command of its own.
    if (field == "resumePlaceholder") return q(defaultResumeCommand(p->kind).value_or(""));
    if (field == "executor") return q(p->executorID.value_or(""));
    if (field == "type") return p->isBuiltIn ? "Built-in" : "Custom";
    return {};
}

// Fields that are choices arrive as names and are converted back; a name the table does not know
// leaves the old value in place. An unknown field changes nothing.
void AgentsPageController::setProfileText(const QString& id, const QString& field, const QString& text) {
    const std::string t = s(text);
    // A nameless profile would be stored under its kind's name and show twice in the palette.
    if (field == "name" && trimBlanks(t).empty()) return;
    model_.updateLaunchProfile(s(id), [&](AgentLaunchProfile& p) {
        if (field == "name") p.name = t;
        else if (field == "command") p.command = t;
        else if (field == "shortcut") p.shortcut = t;
        else if (field == "kind") {
            if (auto k = agentPaneKindNames().value(t)) p.kind = *k;
        } else if (field == "resume") {
            if (auto r = resumePolicyNames().value(t)) p.resumePolicy = *r;
        } else if (field == "resumeCommand") {
            // Blank text removes the profile's own command instead of storing blanks, so the field
            // goes back to showing its placeholder.
            if (trimBlanks(t).empty()) p.resumeCommand.reset();
            else p.resumeCommand = t;
        } else if (field == "executor") {
            if (t.empty()) p.executorID.reset();
            else p.executorID = t;
        }
    });
}

bool AgentsPageController::profileIsBuiltIn(const QString& id) const {
    const auto* p = findProfile(model_.launchProfiles(), s(id));
    return p && p->isBuiltIn;
}

void AgentsPageController::duplicateProfile(const QString& id) { model_.duplicateLaunchProfile(s(id)); }

// Copies every profile except a custom one with this id; a built-in is kept even when its id
// matches. Equal sizes mean nothing was left out, so the model is not written for an unknown id or
// a built-in.
void AgentsPageController::deleteProfile(const QString& id) {
    std::vector<AgentLaunchProfile> list;
    for (const auto& p : model_.launchProfiles())
        if (p.id != s(id) || p.isBuiltIn) list.push_back(p);
    if (list.size() != model_.launchProfiles().size()) model_.setLaunchProfiles(std::move(list));
}

// Runs the full export to learn the name it would use. A failure gives an empty name here without
// an alert; exportProfile reports it.
QString AgentsPageController::profileFileName(const QString& id) const {
    auto exported = model_.exportLaunchProfile(s(id));
    return exported ? q(exported->fileName) : QString();
}

void AgentsPageController::exportProfile(const QString& id, const QUrl& file) {
    auto exported = model_.exportLaunchProfile(s(id));
    if (!exported) {
        settings_.showAlert("Launch profile export failed", exported.error().message());
        return;
    }
    // The export is tried first, so its failure is reported even when no file was chosen. An empty
    // url alone ends quietly.
    if (file.isEmpty()) return;
    if (auto error = SettingsController::writeFile(file, exported->data)) settings_.showAlert("Launch profile export failed", *error);
}

// The table is not touched here; it follows through searchTextChanged, like any other change to
// the search text.
void AgentsPageController::clearSearch() { settings_.setSearchText({}); }

// The page header.

void AgentsPageController::importLaunchProfiles(const QUrl& file) {
    if (file.isEmpty()) return;
    settings_.readPicked(file, [this](Result<std::string, std::string> data) {
        // Reading the file and making sense of its content can each fail, and both are reported
        // under the same title with their own message.
        if (!data) return settings_.showAlert("Launch profile import failed", data.error());
        auto imported = model_.importLaunchProfiles(*data);
        if (!imported) settings_.showAlert("Launch profile import failed", imported.error().message());
    });
}

void AgentsPageController::exportLaunchProfiles(const QUrl& file) {
    if (file.isEmpty()) return;
    if (auto error = SettingsController::writeFile(file, model_.exportLaunchProfiles().data)) settings_.showAlert("Launch profile export failed", *error);
}

void AgentsPageController::addLaunchProfile() { model_.addLaunchProfile(); }
// Replaces the whole list, so custom profiles go along with edits to the built-in ones.
void AgentsPageController::resetLaunchProfiles() { model_.setLaunchProfiles(AgentLaunchProfile::defaultProfiles()); }
QString AgentsPageController::launchProfilesFileName() const { return q(std::string(LaunchProfileStore::allFileName)); }


}  // namespace kestrune
