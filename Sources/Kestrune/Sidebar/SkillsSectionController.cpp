/*
 * Shows the built-in and the stored skills with their switches for the selected workspace, and
 * adds skills to the store or removes them. A switch first changes the workspace state; the new
 * state is then read back to write the active skills into the project folder and to queue notices
 * for the agents' panes. Listing the store and importing run on the thread pool and come back to
 * this object's thread, where a counter drops listings that a later read has overtaken. Imports
 * wait in a queue, and the end of one, good or bad, starts the next.
 */
#include "Sidebar/SkillsSectionController.h"

#include <QFuture>
#include <filesystem>

#include "Orchestration/SkillMaterializer.h"
#include "Panes/SkillNoticeCenter.h"
#include "Platform/PoolWork.h"
#include "Support/Log.h"
#include "Workspace/BuiltinSkills.h"
#include "Support/AtomicFile.h"
#include "Support/FoundFile.h"
#include "Workspace/SkillCatalog.h"
#include "Workspace/UserSkillStore.h"

namespace kestrune {

namespace {

// Whether a skill is active belongs to the workspace and not to the skill, so the caller works it
// out.
QVariantMap skillRow(const Skill& skill, bool active) {
    return QVariantMap{{"id", QString::fromStdString(skill.id)},
                       {"name", QString::fromStdString(skill.name)},
                       {"summary", QString::fromStdString(skill.summary)},
                       {"active", active}};
}

// A picked file within its kind's limit, or a line saying which and why it was not read.
Result<std::string, std::string> readPicked(const std::string& path, size_t maxBytes, const char* holder, bool utf8) {
    // The message names the file without its folder: /tmp/in/review.md fails as "review.md was not
    // read: …".
    auto bytes = foundfile::readText(path, maxBytes, holder, utf8);
    if (!bytes) return unexpected(std::filesystem::path(path).filename().string() + " was not read: " + bytes.error() + ".");
    return std::move(bytes).value();
}

// A zip of skills: several SKILL.md files and what they bring along.
constexpr size_t maxSkillArchiveBytes = files::caps::document;

}  // namespace

SkillsSectionController::SkillsSectionController(QObject* parent)
    : QObject(parent), confirmation_(new PendingConfirmation(this)) {
    // heldNotice() is worked out anew on each read, so a change in the notice queue has to be
    // passed on as changed() or the view would keep the old text.
    connect(&SkillNoticeCenter::shared(), &SkillNoticeCenter::queueChanged, this, &SkillsSectionController::changed);
}

// Goes through the panes of the selected workspace and names those with a pending notice, by pane
// name or else by kind. Panes "api" and "docs" give "Skill notice held for api, docs until they
// are at rest with nothing typed."; one pane alone gets "until it is".
QString SkillsSectionController::heldNotice() const {
    const WorkspaceSpace* space = selectedSpace();
    if (!space) return {};
    std::vector<std::string> names;
    for (const auto& tab : space->tabs)
        for (const auto& pane : tab.panes)
            if (SkillNoticeCenter::shared().hasPending(pane.id))
                names.push_back(pane.name ? *pane.name : std::string(wireName(pane.kind)));
    if (names.empty()) return {};
    std::string list;
    for (const auto& n : names) list += (list.empty() ? "" : ", ") + n;
    return QString::fromStdString("Skill notice held for " + list + (names.size() == 1 ? " until it is" : " until they are") +
                                  " at rest with nothing typed.");
}

void SkillsSectionController::setSidebar(RightSidebarController* sidebar) {
    if (sidebar == sidebar_) return;
    // The old sidebar must stop reporting here, or its workspace changes would go on clearing the
    // warning of the new one.
    if (sidebar_) disconnect(sidebar_, nullptr, this, nullptr);
    sidebar_ = sidebar;
    if (sidebar_)
        connect(sidebar_, &RightSidebarController::workspaceChanged, this, [this] {
            const WorkspaceSpace* space = selectedSpace();
            const std::string id = space ? space->id : std::string();
            // Another workspace: the last materialising's warning was about the old one.
            if (id != lastSpaceID_) warning_.reset();
            lastSpaceID_ = id;
            Q_EMIT changed();
        });
    const WorkspaceSpace* space = selectedSpace();
    // Remembered right away, so that a first workspaceChanged for this same workspace is not taken
    // for a switch and does not clear the warning.
    lastSpaceID_ = space ? space->id : std::string();
    Q_EMIT sidebarChanged();
    Q_EMIT changed();
}

// nullptr without a sidebar or its state access, and when the selected id matches no workspace.
// The pointer leads into the window's own state, so look it up again after a change instead of
// keeping it.
const WorkspaceSpace* SkillsSectionController::selectedSpace() const {
    if (!sidebar_ || !sidebar_->access() || !sidebar_->access()->state) return nullptr;
    const WorkspaceState& state = sidebar_->access()->state();
    for (const auto& s : state.spaces)
        if (s.id == state.selectedSpaceID) return &s;
    return nullptr;
}

// A workspace without a folder does not count, as there is no place to write its skills to.
bool SkillsSectionController::hasWorkspace() const {
    const WorkspaceSpace* space = selectedSpace();
    return space && space->path;
}

// Without a workspace the skills are still listed, with their switches off.
QVariantList SkillsSectionController::curated() const {
    QVariantList out;
    const WorkspaceSpace* space = selectedSpace();
    for (const auto& s : BuiltinSkills::all()) out.append(skillRow(s, space && space->activeSkillIDs.count(s.id)));
    return out;
}

QVariantList SkillsSectionController::userSkillRows() const {
    QVariantList out;
    const WorkspaceSpace* space = selectedSpace();
    for (const auto& s : userSkills_) out.append(skillRow(s, space && space->activeSkillIDs.count(s.id)));
    return out;
}

void SkillsSectionController::setCuratedExpanded(bool on) {
    if (on == curatedExpanded_) return;
    curatedExpanded_ = on;
    Q_EMIT changed();
}

void SkillsSectionController::setShowGitHubPrompt(bool on) {
    if (on == showGitHubPrompt_) return;
    showGitHubPrompt_ = on;
    Q_EMIT changed();
}

void SkillsSectionController::appeared() {
    // Preset skills replace the list without touching the store, so no skillsLoaded() follows on
    // this path.
    if (mockUserSkills) {
        userSkills_ = *mockUserSkills;
        Q_EMIT changed();
        return;
    }
    reload();
}

void SkillsSectionController::reload() {
    QPointer<SkillsSectionController> self(this);
    // The number marks this read. If reads 1 and 2 are under way and 2 arrives first, 1 finds
    // loads_ at 2 and is dropped, so an older listing cannot overwrite a newer one.
    const int load = ++loads_;
    auto reading = onPool([] { return UserSkillStore::list(); }, *QThreadPool::globalInstance(), "UserSkills");
    reading.then(this, [self, load](UserSkillStore::Listing listing) {
        if (!self || load != self->loads_) return;
        self->take(std::move(listing));
    });
}

void SkillsSectionController::take(UserSkillStore::Listing listing) {
    // A skipped file turns up again in each listing; the insert succeeds only for a line not seen
    // before, which keeps the log to one entry per line. The view still gets the full list through
    // skipped_.
    for (const auto& line : listing.skipped)
        if (loggedSkips_.insert(line).second) log::error("Skills", line);
    userSkills_ = std::move(listing.skills);
    skipped_ = std::move(listing.skipped);
    Q_EMIT changed();
    Q_EMIT skillsLoaded();
}

QStringList SkillsSectionController::skippedLines() const {
    QStringList lines;
    for (const auto& line : skipped_) lines.append(QString::fromStdString(line));
    return lines;
}

// Built-in skills are searched first, so they win if a user skill has the same id.
std::optional<Skill> SkillsSectionController::findSkill(const std::string& id) const {
    for (const auto& s : BuiltinSkills::all())
        if (s.id == id) return s;
    for (const auto& s : userSkills_)
        if (s.id == id) return s;
    return std::nullopt;
}

void SkillsSectionController::toggle(const QString& skillID, bool on) {
    const WorkspaceSpace* space = selectedSpace();
    auto skill = findSkill(skillID.toStdString());
    // A workspace found by selectedSpace() also proves that the sidebar and its access are there,
    // which is why only the change function is still tested.
    if (!space || !space->path || !skill || !sidebar_->access()->change) return;
    // Copied out because the change below may rework the state that space points into.
    const std::string spaceID = space->id;
    sidebar_->access()->change([&](WorkspaceState& s) { s.setSkill(skill->id, on, spaceID); });
    changedThisSession_ = true;
    // Comes after the change, since it reads the active ids from the state, and before the
    // notices, so that the agents hear of a skill once its files have been dealt with.
    rematerialize();
    notify(*skill, on);
    Q_EMIT changed();
}

// Brings the project folder in line with the active skills, on the calling thread. An empty active
// set is passed on as well, so switching off the last skill also reaches the materializer. The
// warning ends up as the write error, as the list of collisions, or cleared when neither occurred.
void SkillsSectionController::rematerialize() {
    const WorkspaceSpace* space = selectedSpace();
    if (!space || !space->path) return;
    // A remote workspace's path names a folder on its host: nothing is written here for it.
    if (space->remoteHostID) {
        warning_.reset();
        return;
    }
    // User skills follow the built-in ones, the same order in which findSkill() searches.
    std::vector<Skill> catalog = BuiltinSkills::all();
    catalog.insert(catalog.end(), userSkills_.begin(), userSkills_.end());
    const auto skills = SkillCatalog::resolveActive(space->activeSkillIDs, catalog);
    auto report = SkillMaterializer::materialize(*space->path, skills);
    if (!report) warning_ = "Couldn't write skills: " + report.error().message;
    else if (report->collisions.empty()) warning_.reset();
    else warning_ = collisionText(report->collisions);
}

void SkillsSectionController::notify(const Skill& skill, bool enabled) {
    const WorkspaceSpace* space = selectedSpace();
    if (!space) return;
    for (const auto& tab : space->tabs)
        for (const auto& pane : tab.panes) {
            // The call with empty id and name only asks whether this kind of pane can be given a
            // notice at all; the next one builds the reference for the skill itself.
            if (!SkillNoticeArtifact::reference(pane.kind, "", "")) continue;
            if (auto ref = SkillNoticeArtifact::reference(pane.kind, skill.id, skill.name))
                SkillNoticeCenter::shared().enqueue(pane.id, skill.id, skill.name, enabled, ref);
        }
}

// A path is named by the folder that holds the file: skills/lint/SKILL.md gives "lint". Together
// with skills/review/SKILL.md the text is "Skipped your own skills: lint, review".
std::string SkillsSectionController::collisionText(const std::vector<std::string>& paths) {
    std::string names;
    for (const auto& p : paths) {
        if (!names.empty()) names += ", ";
        names += std::filesystem::path(p).parent_path().filename().string();
    }
    return std::string("Skipped your own skill") + (paths.size() == 1 ? "" : "s") + ": " + names;
}

void SkillsSectionController::remove(const QString& skillID) {
    const std::string id = skillID.toStdString();
    // A copy, not a pointer into userSkills_: the answer may come much later, when a reload has
    // already replaced the list. Only user skills are searched, so a built-in id ends here without
    // a question.
    std::optional<Skill> skill;
    for (const auto& s : userSkills_)
        if (s.id == id) skill = s;
    if (!skill) return;
    QPointer<SkillsSectionController> self(this);
    confirmThen(*confirmation_, "Remove “" + QString::fromStdString(skill->name) + "”?",
                       "The skill is deleted and switched off in every workspace.", "Remove", [self, skill] {
                           if (!self) return;
                           (void)UserSkillStore::remove(skill->id);
                           // Has to be read before the ids are erased below; afterwards the skill
                           // would look inactive and the project folder would not be updated.
                           bool wasActive = false;
                           if (const WorkspaceSpace* space = self->selectedSpace())
                               wasActive = space->activeSkillIDs.count(skill->id) > 0;
                           // Every workspace forgets the id, not only the one shown.
                           if (self->sidebar_ && self->sidebar_->access() && self->sidebar_->access()->change)
                               self->sidebar_->access()->change([&](WorkspaceState& s) {
                                   for (auto& space : s.spaces) space.activeSkillIDs.erase(skill->id);
                               });
                           // The row goes at once instead of waiting for the store to be read, and
                           // the rematerialize() below no longer finds the skill in its catalog.
                           std::erase_if(self->userSkills_, [&](const Skill& s) { return s.id == skill->id; });
                           self->reload();
                           // Both calls work on the selected workspace, so they are needed only if
                           // the skill was on there.
                           if (wasActive) {
                               self->rematerialize();
                               self->notify(*skill, false);
                           }
                           Q_EMIT self->changed();
                       });
}

void SkillsSectionController::importFromFile() {
    // Without a chooser of its own the controller asks the view, which answers later through
    // importChosenFile(). With one, a cancelled choice gives no path and nothing is imported.
    if (!services.chooseFile) return Q_EMIT chooseFileRequested("md", "Add skill");
    if (auto path = services.chooseFile("md", "Add skill")) importChosenFile("md", QString::fromStdString(*path));
}

void SkillsSectionController::importFromZip() {
    if (!services.chooseFile) return Q_EMIT chooseFileRequested("zip", "Add skills");
    if (auto path = services.chooseFile("zip", "Add skills")) importChosenFile("zip", QString::fromStdString(*path));
}

// An empty path means that nothing was chosen. A kind other than "zip" is read as a markdown file.
void SkillsSectionController::importChosenFile(const QString& kind, const QString& path) {
    if (path.isEmpty()) return;
    const std::string file = path.toStdString();
    if (kind == "zip") {
        // The work runs on a pool thread, so it holds its own copy of the path and does not touch
        // the controller.
        runImport(false, [file]() -> Result<void, std::string> {
            auto bytes = readPicked(file, maxSkillArchiveBytes, "a skill archive", false);
            if (!bytes) return unexpected(bytes.error());
            auto saved = UserSkillStore::importZip(*bytes);
            if (!saved) return unexpected(saved.error().errorDescription());
            return {};
        });
        return;
    }
    runImport(false, [file]() -> Result<void, std::string> {
        auto bytes = readPicked(file, UserSkills::maxBytes, "a skill file", true);
        if (!bytes) return unexpected(bytes.error());
        auto saved = UserSkillStore::importMarkdown(*bytes, std::filesystem::path(file).filename().string());
        if (!saved) return unexpected(saved.error().errorDescription());
        return {};
    });
}

void SkillsSectionController::openGitHubPrompt() {
    // The error of an earlier import would otherwise greet the user in the freshly opened prompt.
    importError_.reset();
    showGitHubPrompt_ = true;
    Q_EMIT changed();
}

void SkillsSectionController::submitGitHub(const QString& url) {
    QString trimmed = url;
    while (!trimmed.isEmpty() && (trimmed.front() == ' ' || trimmed.front() == '\t')) trimmed.remove(0, 1);
    while (!trimmed.isEmpty() && (trimmed.back() == ' ' || trimmed.back() == '\t')) trimmed.chop(1);
    // Unlike a file import, which queues, an address sent while an import is running is ignored.
    if (trimmed.isEmpty() || importing_) return;
    const std::string address = trimmed.toStdString();
    runImport(true, [address]() -> Result<void, std::string> {
        auto saved = UserSkillStore::importGitHub(address);
        if (!saved) return unexpected(saved.error().errorDescription());
        return {};
    });
}

// With an import running the new one only joins the queue, and startNextImport() picks it up when
// that one ends. importing_ is therefore both what the view shows and the lock that keeps a second
// import from starting.
void SkillsSectionController::runImport(bool closeSheetOnSuccess, ImportWork work) {
    // One at a time: two imports of the same name would race for the same free id.
    imports_.emplace_back(closeSheetOnSuccess, std::move(work));
    importError_.reset();
    if (!importing_) startNextImport();
    Q_EMIT changed();
}

void SkillsSectionController::startNextImport() {
    // The queue has run dry. This is the place where importing_ goes back to false, which lets the
    // next runImport() start at once.
    if (imports_.empty()) {
        importing_ = false;
        Q_EMIT changed();
        return;
    }
    importing_ = true;
    auto [closeSheet, work] = std::move(imports_.front());
    imports_.pop_front();
    QPointer<SkillsSectionController> self(this);
    struct Imported {
        Result<void, std::string> outcome;
        std::optional<UserSkillStore::Listing> listing;  // the store read again after a success
    };
    auto future = onPool(
        [work = std::move(work)] {
            // Import and listing run one after the other in the same task, so the listing already
            // holds the new skill. A failed import skips the listing and the shown skills stay as
            // they are.
            Imported done{work(), std::nullopt};
            if (done.outcome) done.listing = UserSkillStore::list();
            return done;
        },
        *QThreadPool::globalInstance(), "SkillImport");
    future
        .then(this,
              [self, closeSheet = closeSheet](Imported imported) {
                  if (!self) return;
                  const auto& outcome = imported.outcome;
                  if (outcome) {
                      ++self->loads_;  // an earlier read still on its way is older than this one
                      if (imported.listing) self->take(std::move(*imported.listing));
                      if (closeSheet) self->showGitHubPrompt_ = false;
                  } else {
                      // Stays on show until the next runImport() or openGitHubPrompt() clears it;
                      // a queued import that succeeds after this one leaves it standing.
                      self->importError_ = outcome.error();
                  }
                  // Goes before the signal, so a listener on importFinished() sees importing() as
                  // it now is: still true if another import has begun.
                  self->startNextImport();
                  Q_EMIT self->importFinished();
              })
        .onFailed(this, [self] {
            // An exception thrown by the work ends up here instead of in the handler above. The
            // queue must move on here too, or importing_ would stay true and later imports would
            // wait for ever.
            if (!self) return;
            self->importError_ = "The import failed.";
            self->startNextImport();
            Q_EMIT self->importFinished();
        });
}

}  // namespace kestrune
