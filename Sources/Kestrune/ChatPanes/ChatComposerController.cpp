/*
 * Drives the chat input field: its draft, attached pills, completion popover, queued messages and
 * permission menu. The text and pills live in the conversation's composer state, changed through
 * edit(), while this class keeps only view state such as focus, the highlighted row and whether
 * the popover was dismissed. Completion rows are rebuilt from the draft's active token at each
 * request, so the selection index is clamped wherever it is used. Return either accepts a row or
 * submits the draft, which the router sends on to onSend or onCommand. Pasted and dropped files
 * end up in attach(), which turns them into pills.
 */
#include "ChatPanes/ChatComposerController.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QImage>
#include <QMimeData>
#include <QMimeDatabase>
#include <QUrl>
#include <QVariantMap>

#include "ChatPanes/ChatConversation.h"
#include "Chat/ChatTranscript.h"
#include "Support/AtomicFile.h"
#include "Support/UUID.h"
#include "Support/Unicode.h"

namespace kestrune {

namespace fs = std::filesystem;

namespace {

QString q(const std::string& s) { return QString::fromStdString(s); }

// "src/main.cpp" gives "main.cpp"; a path that ends in a slash gives an empty string.
std::string lastComponent(const std::string& path) { return fs::path(path).filename().string(); }

}  // namespace

// The prefix keeps rows of different kinds apart when they share a name, such as a native command
// and a built-in.
std::string ChatComposerController::Row::id() const {
    switch (kind) {
    case Case::app: return "app-" + std::string(appchatcommand::rawValue(app));
    case Case::native: return "native-" + native.name;
    case Case::builtin: return "builtin-" + builtin.token;
    case Case::mention: return "mention-" + mention.id;
    }
    return {};
}

std::string ChatComposerController::Row::title() const {
    switch (kind) {
    case Case::app: return std::string(appchatcommand::rawValue(app));
    // Native names are kept without their slash, so it is added here and again when accept()
    // writes the draft.
    case Case::native: return "/" + native.name;
    case Case::builtin: return builtin.token;
    case Case::mention: return mention.title;
    }
    return {};
}

std::string ChatComposerController::Row::subtitle() const {
    switch (kind) {
    case Case::app: return std::string(appchatcommand::detail(app));
    case Case::native: return native.description;
    case Case::builtin: return builtin.detail;
    case Case::mention: return mention.subtitle;
    }
    return {};
}

std::string ChatComposerController::Row::symbol() const {
    switch (kind) {
    case Case::app: return "command";
    case Case::native: return "chevron.left.forwardslash.chevron.right";
    case Case::builtin: return "terminal.fill";
    case Case::mention: return ChatComposerController::symbol(mention.kind);
    }
    return {};
}

std::string ChatComposerController::symbol(PillKind kind) {
    switch (kind) {
    case PillKind::file: return "doc.text";
    case PillKind::pane: return "terminal";
    case PillKind::memory: return "brain";
    case PillKind::image: return "photo";
    }
    return "doc.text";
}

ChatComposerController::ChatComposerController(QObject* parent) : QObject(parent) {}

ChatComposerController::~ChatComposerController() = default;

void ChatComposerController::setConversation(ChatConversation* c) {
    // Without this the former conversation would go on refreshing the composer after the switch.
    if (conversationConnection_) disconnect(conversationConnection_);
    conversation = c;
    if (c) conversationConnection_ = connect(c, &ChatConversation::changed, this, &ChatComposerController::refresh);
    refresh();
}

void ChatComposerController::setSendsBlocked(bool blocked) {
    // Leaving early on an unchanged value spares the view a needless update; the other setters
    // with this test do the same.
    if (blocked == sendsBlocked_) return;
    sendsBlocked_ = blocked;
    Q_EMIT changed();
}

void ChatComposerController::refresh() {
    // Runs before the signal, so stale mention caches are dropped by the time the view asks for
    // completions again.
    noteTokenState();
    Q_EMIT changed();
}

void ChatComposerController::edit(const std::function<void(ComposerState&)>& change) {
    // Changes made while no conversation is set are dropped.
    if (conversation) conversation->editComposer(change);
}

QString ChatComposerController::draft() const { return conversation ? q(conversation->composer().draft) : QString(); }

QVariantList ChatComposerController::pills() const {
    QVariantList out;
    if (!conversation) return out;
    for (const auto& p : conversation->composer().pills) {
        QVariantMap m;
        m["id"] = q(p.id);
        m["symbol"] = q(symbol(p.kind));
        m["title"] = q(pillTitle(p));
        out.push_back(m);
    }
    return out;
}

QVariantList ChatComposerController::queue() const {
    QVariantList out;
    if (!conversation) return out;
    for (const auto& m : conversation->composer().queue()) {
        QVariantMap row;
        row["id"] = q(m.id);
        row["summary"] = q(queueSummary(m));
        out.push_back(row);
    }
    return out;
}

bool ChatComposerController::queueHeld() const { return conversation && conversation->composer().queueHeld(); }

QString ChatComposerController::queueCountText() const {
    size_t n = conversation ? conversation->composer().queue().size() : 0;
    return n ? QString::number(n) + " queued" : QString();
}

bool ChatComposerController::running() const { return conversation && conversation->transcript().running(); }

bool ChatComposerController::sendEnabled() const {
    if (sendsBlocked_ || !conversation) return false;
    const auto& c = conversation->composer();
    // A pill alone is enough to send; a draft of spaces only is not.
    return !unicode::trimmed(c.draft).empty() || !c.pills.empty();
}

QString ChatComposerController::placeholder() const {
    return sendsBlocked_ ? QString::fromUtf8("The terminal agent is running\u2026")
                         : QString::fromUtf8("Message the agent \u2014 / for commands, @ for context");
}

// Looks for the token at the end of the draft, not at the caret. The position is counted in
// graphemes, so an accented letter of several bytes counts as one.
std::optional<ComposerState::ActiveToken> ChatComposerController::activeToken() const {
    if (!conversation) return std::nullopt;
    const std::string& draft = conversation->composer().draft;
    return conversation->composer().activeToken(unicode::graphemeCount(draft));
}

// Turns the token being typed into popover sections: one for a mention, up to three for a command.
// Without a token the result is empty, which also hides the popover.
std::vector<ChatComposerController::Section> ChatComposerController::buildSections() const {
    std::vector<Section> sections;
    auto token = activeToken();
    if (!token) return sections;
    if (token->kind == ComposerState::ActiveToken::Kind::mention) {
        Section s{"Context", {}, 0, 0};
        if (mentions)
            for (const auto& m : const_cast<ChatMentionSources*>(mentions)->completions(token->query, panes)) {
                Row r;
                r.kind = Row::Case::mention;
                r.mention = m;
                s.rows.push_back(r);
            }
        sections.push_back(std::move(s));
    } else {
        auto found = ChatCommandCompletion::completions(token->query, ChatCommandRouter::menuAppCommands(capabilities),
                                                        nativeCommands, capabilities.builtinCommands);
        auto cappedApp = ChatCommandCompletion::capped(found.app, token->query, 5);
        auto cappedBuiltin = ChatCommandCompletion::capped(found.builtin, token->query, 5);
        auto cappedNative = ChatCommandCompletion::capped(found.native, token->query, 5);
        // The last value is the number of matches the cap cut off: 12 found and 5 kept give 7,
        // shown by sections() as "+7 more".
        Section app{"Commands", {}, 0, found.app.size() - cappedApp.size()};
        for (auto c : cappedApp) {
            Row r;
            r.kind = Row::Case::app;
            r.app = c;
            app.rows.push_back(r);
        }
        Section builtin{agentName() + " built-ins", {}, 0, found.builtin.size() - cappedBuiltin.size()};
        for (const auto& c : cappedBuiltin) {
            Row r;
            r.kind = Row::Case::builtin;
            r.builtin = c;
            builtin.rows.push_back(r);
        }
        Section native{agentName() + " commands", {}, 0, found.native.size() - cappedNative.size()};
        for (const auto& c : cappedNative) {
            Row r;
            r.kind = Row::Case::native;
            r.native = c;
            native.rows.push_back(r);
        }
        sections = {std::move(app), std::move(builtin), std::move(native)};
    }
    // Drops empty sections and numbers the rest through: with 3 commands, no built-ins and 4
    // native commands the offsets are 0 and 3. Highlighting and clicks depend on these numbers
    // matching the order in flatRows().
    std::vector<Section> kept;
    size_t offset = 0;
    for (auto& s : sections) {
        if (s.rows.empty()) continue;
        s.offset = offset;
        offset += s.rows.size();
        kept.push_back(std::move(s));
    }
    return kept;
}

// Puts the rows in one list, so that a row's place here equals its section's offset plus its index
// in the section.
std::vector<ChatComposerController::Row> ChatComposerController::flatRows() const {
    std::vector<Row> out;
    for (auto& s : buildSections()) out.insert(out.end(), s.rows.begin(), s.rows.end());
    return out;
}

int ChatComposerController::clampedSelection() const {
    int count = int(flatRows().size());
    if (count == 0) return 0;
    // The list may have shrunk since the index was set, so the stored value is not used as it
    // stands. An empty list was handled above, since clamp needs an upper bound of at least 0.
    return std::clamp(selectionIndex_, 0, count - 1);
}

QVariantList ChatComposerController::sections() const {
    QVariantList out;
    const auto built = buildSections();
    size_t total = 0;
    for (const auto& s : built) total += s.rows.size();
    // The same rule as clampedSelection(), applied to the sections already built so they are not
    // built a second time.
    int selected = total ? std::clamp(selectionIndex_, 0, int(total) - 1) : 0;
    for (const auto& s : built) {
        QVariantMap m;
        m["title"] = q(s.title);
        m["moreText"] = s.moreCount ? QString("+%1 more \u2014 type to search").arg(s.moreCount) : QString();
        QVariantList rows;
        for (size_t i = 0; i < s.rows.size(); ++i) {
            QVariantMap r;
            // The number the view hands back to acceptRow().
            int flat = int(s.offset + i);
            r["id"] = q(s.rows[i].id());
            r["symbol"] = q(s.rows[i].symbol());
            r["title"] = q(s.rows[i].title());
            r["subtitle"] = q(s.rows[i].subtitle());
            r["flatIndex"] = flat;
            r["highlighted"] = flat == selected;
            rows.push_back(r);
        }
        m["rows"] = rows;
        out.push_back(m);
    }
    return out;
}

bool ChatComposerController::popoverVisible() const {
    // A dismissed popover stays hidden until editDraft() brings in a different text.
    return (focused_ || showsCompletionsUnfocused) && !dismissed_ && !flatRows().empty();
}

void ChatComposerController::setFocused(bool focused) {
    if (focused == focused_) return;
    focused_ = focused;
    // Gaining focus can make a token active without a change of the draft, so the caches are
    // checked here too.
    noteTokenState();
    Q_EMIT changed();
}

void ChatComposerController::setDropTargeted(bool targeted) {
    if (targeted == dropTargeted_) return;
    dropTargeted_ = targeted;
    Q_EMIT changed();
}

// A new token in a field that shows completions starts from a fresh file walk and database read.
void ChatComposerController::noteTokenState() {
    bool active = activeToken().has_value() && (focused_ || showsCompletionsUnfocused);
    // Acts only on the step from inactive to active. Resetting at each keystroke would repeat the
    // expensive reads while one token is being typed.
    if (active && !tokenWasActive_ && mentions) mentions->resetCaches();
    tokenWasActive_ = active;
}

void ChatComposerController::editDraft(const QString& text) {
    std::string next = text.toStdString();
    // A text field that reports back the draft it was just given must not reset the selection or
    // reopen a dismissed popover.
    if (conversation && next == conversation->composer().draft) return;
    selectionIndex_ = 0;
    dismissed_ = false;
    edit([&](ComposerState& c) {
        c.draft = next;
        // Follows the assignment, so the pills are matched with the new text and not the old one.
        c.syncPills();
    });
}

// The key counts as handled in both cases: an open popover accepts its highlighted row, and
// otherwise the draft is submitted.
bool ChatComposerController::pressReturn() {
    if (popoverVisible()) {
        auto rows = flatRows();
        if (!rows.empty()) accept(rows[size_t(clampedSelection())]);
    } else {
        submit();
    }
    return true;
}

bool ChatComposerController::pressEscape() {
    // Returning false leaves the key to whoever else handles Escape.
    if (!popoverVisible()) return false;
    dismissed_ = true;
    Q_EMIT changed();
    return true;
}

bool ChatComposerController::moveSelection(int step) {
    if (!popoverVisible()) return false;
    int count = int(flatRows().size());
    if (count == 0) return false;
    // Wraps at both ends. With 4 rows, going up from row 0 gives -1, and as % keeps the sign in
    // C++, adding the count before the second % yields row 3.
    selectionIndex_ = ((clampedSelection() + step) % count + count) % count;
    Q_EMIT changed();
    return true;
}

void ChatComposerController::acceptRow(int flatIndex) {
    auto rows = flatRows();
    // The rows are rebuilt for this call, so an index from an older and longer list may be out of
    // range and is ignored.
    if (flatIndex < 0 || flatIndex >= int(rows.size())) return;
    accept(rows[size_t(flatIndex)]);
}

// App commands and built-ins replace the draft and are submitted at once; native commands and
// mentions only fill in text for the user to go on with. `row` must outlive the edits made here,
// so callers pass an element of their own list and not of shared state.
void ChatComposerController::accept(const Row& row) {
    switch (row.kind) {
    case Row::Case::app:
        edit([&](ComposerState& c) { c.draft = std::string(appchatcommand::rawValue(row.app)); });
        submit();
        break;
    case Row::Case::builtin:
        edit([&](ComposerState& c) { c.draft = row.builtin.token; });
        submit();
        break;
    case Row::Case::native:
        selectionIndex_ = 0;
        edit([&](ComposerState& c) {
            // The space after the name ends the command and leaves room for arguments: "review"
            // becomes "/review ".
            c.draft = "/" + row.native.name + " ";
            c.syncPills();
        });
        break;
    case Row::Case::mention: {
        // The range to replace comes from the draft as it is now. If the mention token is gone,
        // nothing is inserted.
        auto token = activeToken();
        if (!token || token->kind != ComposerState::ActiveToken::Kind::mention) return;
        MentionPill p{row.mention.id, row.mention.kind, row.mention.token(), row.mention.payload};
        selectionIndex_ = 0;
        edit([&](ComposerState& c) { c.accept(p, token->range); });
        break;
    }
    }
}

// Sends the draft to the agent or runs it as a command, as the router decides.
void ChatComposerController::submit() {
    if (!conversation) return;
    ChatCommandAction action = ChatCommandRouter::route(conversation->composer().draft, capabilities, knownModels);
    if (action.kind == ChatCommandAction::Kind::passthrough) {
        // The draft is not cleared on this path; it is still in the conversation when onSend runs.
        if (onSend) onSend();
        return;
    }
    // The action was worked out from the draft above, so the text can go before the handler runs,
    // and the command is not left in the field.
    edit([](ComposerState& c) {
        c.draft.clear();
        c.syncPills();
    });
    if (onCommand) onCommand(action);
}

void ChatComposerController::stop() {
    if (onStop) onStop();
}

void ChatComposerController::releaseQueue() {
    // While sends are blocked the hold stays, so the queue cannot start behind a running terminal
    // agent.
    if (sendsBlocked_) return;
    // The hold is lifted first, so that onSend finds the queue free.
    edit([](ComposerState& c) { c.releaseHold(); });
    if (onSend) onSend();
}

void ChatComposerController::unqueue(const QString& id) {
    edit([&](ComposerState& c) { c.unqueue(id.toStdString()); });
}

void ChatComposerController::removePill(const QString& id) {
    edit([&](ComposerState& c) { c.remove(id.toStdString()); });
}

QString ChatComposerController::permissionFace() const {
    // Without a conversation the composer shows the ask mode, as the menu and the help text do.
    ChatPermissionMode mode = conversation ? conversation->permissions() : ChatPermissionMode::ask;
    return q("Permissions: " + chatpermission::title(mode, supportsApprovals));
}

QVariantList ChatComposerController::permissionItems() const {
    QVariantList out;
    ChatPermissionMode current = conversation ? conversation->permissions() : ChatPermissionMode::ask;
    for (auto mode : chatpermission::allCases()) {
        QVariantMap m;
        m["mode"] = q(std::string(chatpermission::rawValue(mode)));
        std::string text;
        if (mode == ChatPermissionMode::autoRun) text = "Auto \u2014 run tools without asking";
        else if (supportsApprovals) text = "Ask \u2014 hold every tool call for an answer";
        else text = "Default \u2014 Kimi's own permission tier";
        m["text"] = q(text);
        m["checked"] = mode == current;
        out.push_back(m);
    }
    return out;
}

QString ChatComposerController::permissionHelp() const {
    ChatPermissionMode mode = conversation ? conversation->permissions() : ChatPermissionMode::ask;
    return q(chatpermission::explanation(mode, agentName(), supportsApprovals));
}

void ChatComposerController::choosePermission(const QString& rawMode) {
    auto mode = chatpermission::fromRawValue(rawMode.toStdString());
    // An unknown mode or the one already in force is ignored. A new one is only reported through
    // onPermissions and not stored here.
    if (!mode || !conversation || *mode == conversation->permissions()) return;
    if (onPermissions) onPermissions(*mode);
}

// Builds the pill for a path. A file gets an "@" token and a path relative to the workspace when
// it lies inside; an image gets no token and keeps its full path.
MentionPill ChatComposerController::pill(const fs::path& location, PillKind kind) const {
    std::string root = workspaceRoot.string();
    // The closing slash makes the prefix test stop at a folder boundary: "/work/app" must not
    // match "/work/app2/x.txt".
    if (root.empty() || root.back() != '/') root += "/";
    const std::string full = location.string();
    // Under the root "/work/app/", "/work/app/src/a.cpp" becomes "src/a.cpp"; a path elsewhere
    // stays absolute.
    const std::string relative = full.rfind(root, 0) == 0 ? full.substr(root.size()) : full;
    MentionPill p;
    p.kind = kind;
    p.id = std::string(kind == PillKind::image ? "image" : "file") + "-" + full;
    if (kind == PillKind::image) {
        p.payload = full;
    } else {
        p.token = "@" + relative;
        p.payload = relative;
    }
    return p;
}

// Attaches a pill and writes its token, if it has one, at the end of the draft. A pill with a
// payload already attached is skipped, token included.
void ChatComposerController::add(const MentionPill& p) {
    edit([&](ComposerState& c) {
        for (const auto& existing : c.pills)
            if (existing.payload == p.payload) return;
        if (!p.token.empty()) {
            // One space between tokens, also after a token that already ends in one.
            if (!c.draft.empty() && c.draft.back() != ' ' && c.draft.back() != '\n') c.draft += " ";
            // The draft "see" and the token "@a.cpp" give "see @a.cpp ".
            c.draft += p.token + " ";
        }
        c.pills.push_back(p);
    });
}

void ChatComposerController::attach(const std::vector<fs::path>& paths) {
    static const QMimeDatabase mimes;
    for (const auto& path : paths) {
        // Judged by the file name alone, so the file is not opened and need not be readable at
        // this point.
        QMimeType type = mimes.mimeTypeForFile(QString::fromStdString(path.string()), QMimeDatabase::MatchExtension);
        bool image = type.isValid() && !type.isDefault() && type.name().startsWith("image/");
        // When the agent does not read images, a picture is attached as an ordinary file, with its
        // token in the draft.
        add(pill(path, image && readsImages ? PillKind::image : PillKind::file));
    }
}

void ChatComposerController::attachPaths(const QStringList& paths) {
    std::vector<fs::path> out;
    for (const auto& p : paths) out.emplace_back(p.toStdString());
    attach(out);
}

void ChatComposerController::attachURLs(const QList<QUrl>& urls) {
    std::vector<fs::path> out;
    // Web links have no local path to attach and are passed over.
    for (const auto& u : urls)
        if (u.isLocalFile()) out.emplace_back(u.toLocalFile().toStdString());
    attach(out);
}

// Saves the image as a PNG in the attachment folder, attaches it and returns its path. A null
// image, an unset folder or a failed write gives no path and attaches nothing.
std::optional<std::string> ChatComposerController::pasteImage(const QImage& image) {
    if (image.isNull() || attachmentFolder.empty()) return std::nullopt;
    // Private: pasted screenshots may hold anything the user had on screen.
    if (!files::createDirectories(attachmentFolder.parent_path()) || !files::createDirectories(attachmentFolder, 0700))
        return std::nullopt;
    // A fresh id in each name keeps a new paste from overwriting an earlier one that a message may
    // still refer to.
    const fs::path file = attachmentFolder / ("chat-attach-" + uuid::make() + ".png");
    QImage copy = image;
    if (!copy.save(QString::fromStdString(file.string()), "PNG")) {
        // A failed save can leave a partial file behind. The error-code form of remove() does not
        // throw if that file is missing.
        std::error_code ec;
        fs::remove(file, ec);
        return std::nullopt;
    }
    // Leaves reading and writing to the owner only, whatever mode the file was created with.
    fs::permissions(file, fs::perms::owner_read | fs::perms::owner_write, fs::perm_options::replace);
    if (conversation) conversation->adoptAttachment(file.string());
    attach({file});
    return file.string();
}

// Tries local files, then a decoded image, then raw image bytes. Files come first because copied
// files may carry a picture as well. The result says whether the data was taken; false leaves it
// to other paste handling, such as plain text.
bool ChatComposerController::paste(const QMimeData& data) {
    if (data.hasUrls()) {
        QList<QUrl> local;
        for (const auto& u : data.urls())
            if (u.isLocalFile()) local.push_back(u);
        // With remote links only, the search goes on, so an image offered next to its web address
        // is still pasted.
        if (!local.isEmpty()) {
            attachURLs(local);
            return true;
        }
    }
    if (data.hasImage()) {
        pasteImage(qvariant_cast<QImage>(data.imageData()));
        // Image data counts as handled even when saving it failed.
        return true;
    }
    // For clipboards that offer encoded bytes without a ready image. The first format present
    // decides, even when it cannot be decoded.
    for (const char* type : {"image/png", "image/tiff"}) {
        if (!data.hasFormat(type)) continue;
        QImage image;
        if (image.loadFromData(data.data(type))) pasteImage(image);
        return true;
    }
    return false;
}

bool ChatComposerController::pasteFromClipboard() {
    const QMimeData* data = QGuiApplication::clipboard()->mimeData();
    // The clipboard may have no data to offer, so the pointer is tested first; it belongs to the
    // clipboard and is not freed here.
    return data && paste(*data);
}

std::string ChatComposerController::pillTitle(const MentionPill& p) {
    // Strips one leading "@": "@src/a.cpp" becomes "src/a.cpp", which a file pill shortens further
    // to "a.cpp".
    auto bare = [&] { return p.token.rfind("@", 0) == 0 ? p.token.substr(1) : p.token; };
    switch (p.kind) {
    case PillKind::pane:
    case PillKind::memory: return bare();
    case PillKind::file: return lastComponent(bare());
    // Image pills made by pill() have no token, so the name comes from the path in the payload.
    case PillKind::image: return lastComponent(p.payload);
    }
    return bare();
}

std::string ChatComposerController::queueSummary(const QueuedMessage& m) {
    std::string trimmed = unicode::trimmed(m.draft);
    if (!trimmed.empty()) return trimmed;
    // Reached when the queued text is blank, so the row still has something to show: two pills
    // read "2 attachments".
    return m.pills.size() == 1 ? "1 attachment" : std::to_string(m.pills.size()) + " attachments";
}

}  // namespace kestrune
