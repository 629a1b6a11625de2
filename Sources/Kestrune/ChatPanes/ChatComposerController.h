/*
 * Bridges QML and the composer state that lives in the conversation. QML reads the properties and
 * calls the invokable methods, while the host fills in the public fields and the four callbacks.
 * There is no field here for the draft, the pills, the queue or the completion rows: their getters
 * return values, and the private part holds flags, a selection index and a connection handle.
 * Every property shares the one changed() signal, so a single emission makes QML re-read each
 * binding that uses this object.
 */
#pragma once
// The logic of a chat pane's composer: the completion sections for "/" and "@", the keyboard,
// accepting rows, submitting through the command router, mention pills, attachments and the
// queue. It edits the conversation's composer state and hands everything else to its host
// through the four callbacks. GUI thread only.
#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "Chat/AgentChatCapabilities.h"
#include "Chat/ChatCommandRouter.h"
#include "Chat/ChatCommands.h"
#include "Chat/ChatPermissionMode.h"
#include "Chat/ComposerState.h"
#include "Chat/WorkspaceFileIndex.h"
#include "ChatPanes/ChatMentionSources.h"

class QImage;
class QMimeData;

namespace kestrune {

class ChatConversation;

// QML knows this type for its properties and methods but cannot instantiate it; an instance has to
// be created in C++ and handed over.
class ChatComposerController : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("a composer belongs to its chat pane")
    Q_PROPERTY(QString draft READ draft NOTIFY changed)
    Q_PROPERTY(QVariantList pills READ pills NOTIFY changed)
    Q_PROPERTY(QVariantList queue READ queue NOTIFY changed)
    Q_PROPERTY(bool queueHeld READ queueHeld NOTIFY changed)
    Q_PROPERTY(QString queueCountText READ queueCountText NOTIFY changed)
    Q_PROPERTY(bool running READ running NOTIFY changed)
    Q_PROPERTY(bool sendEnabled READ sendEnabled NOTIFY changed)
    Q_PROPERTY(bool sendsBlocked READ sendsBlocked NOTIFY changed)
    Q_PROPERTY(QString placeholder READ placeholder NOTIFY changed)
    Q_PROPERTY(QVariantList sections READ sections NOTIFY changed)
    Q_PROPERTY(bool popoverVisible READ popoverVisible NOTIFY changed)
    Q_PROPERTY(bool focused READ focused WRITE setFocused NOTIFY changed)
    Q_PROPERTY(bool dropTargeted READ dropTargeted WRITE setDropTargeted NOTIFY changed)
    Q_PROPERTY(QString permissionFace READ permissionFace NOTIFY changed)
    Q_PROPERTY(QVariantList permissionItems READ permissionItems NOTIFY changed)
    Q_PROPERTY(QString permissionHelp READ permissionHelp NOTIFY changed)
public:
    // One completion row, tagged by kind. The payloads sit side by side instead of in a variant,
    // so nothing stops a read of the wrong one: a mention row whose app was left alone still reads
    // as the terminal command there. Check kind first, and set it together with the payload when
    // building a row.
    struct Row {
        enum class Case { app, native, builtin, mention };
        Case kind = Case::app;
        AppChatCommand app = AppChatCommand::terminal;
        NativeChatCommand native;
        BuiltinChatCommand builtin;
        MentionCompletion mention;
        std::string id() const;
        std::string title() const;
        std::string subtitle() const;
        std::string symbol() const;
    };
    struct Section {
        std::string title;
        std::vector<Row> rows;
        size_t offset = 0;
        size_t moreCount = 0;
    };

    explicit ChatComposerController(QObject* parent = nullptr);
    ~ChatComposerController() override;

    // Set by the host.
    ChatConversation* conversation = nullptr;
    // A plain pointer that starts null and does not clear itself when the object it points to is
    // destroyed. Assigning it, like the other public fields here, runs no code and emits nothing,
    // so QML sees the effect only after the next changed().
    ChatMentionSources* mentions = nullptr;
    std::vector<ChatPaneRef> panes;
    std::vector<NativeChatCommand> nativeCommands;
    AgentChatCapabilities capabilities;
    std::vector<std::string> knownModels;
    bool supportsApprovals = true;
    bool readsImages = true;
    std::filesystem::path workspaceRoot;
    bool showsCompletionsUnfocused = false;
    // Where pasted images are written (a private folder of the instance root).
    std::filesystem::path attachmentFolder;
    // The callbacks start empty, and calling an empty std::function throws std::bad_function_call.
    std::function<void()> onSend;
    std::function<void(const ChatCommandAction&)> onCommand;
    std::function<void()> onStop;
    std::function<void(ChatPermissionMode)> onPermissions;

    // Assigning the public conversation field directly skips this method and so leaves
    // conversationConnection_ as it was.
    void setConversation(ChatConversation* c);
    void setSendsBlocked(bool blocked);
    void refresh();

    QString draft() const;
    QVariantList pills() const;
    QVariantList queue() const;
    bool queueHeld() const;
    QString queueCountText() const;
    bool running() const;
    bool sendEnabled() const;
    bool sendsBlocked() const { return sendsBlocked_; }
    QString placeholder() const;
    QVariantList sections() const;
    bool popoverVisible() const;
    bool focused() const { return focused_; }
    void setFocused(bool focused);
    bool dropTargeted() const { return dropTargeted_; }
    void setDropTargeted(bool targeted);
    QString permissionFace() const;
    QVariantList permissionItems() const;
    QString permissionHelp() const;

    std::optional<ComposerState::ActiveToken> activeToken() const;
    std::vector<Section> buildSections() const;
    std::vector<Row> flatRows() const;
    // The stored index as it is, with no check against the current rows, whose number can change
    // with each edit.
    int selectionIndex() const { return selectionIndex_; }
    int clampedSelection() const;
    // Derived from the approvals flag alone: there is no separate name to set, so a host that
    // changes supportsApprovals changes the name too.
    std::string agentName() const { return supportsApprovals ? "Claude" : "Kimi"; }

    // The text field's edits.
    Q_INVOKABLE void editDraft(const QString& text);
    // Keys: true when the composer consumed the key.
    Q_INVOKABLE bool pressReturn();
    // The result of moveSelection() doubles as the "key consumed" answer, so a false there leaves
    // the key to the text field.
    Q_INVOKABLE bool pressUp() { return moveSelection(-1); }
    Q_INVOKABLE bool pressDown() { return moveSelection(+1); }
    Q_INVOKABLE bool pressEscape();
    // The index counts over a list that is not stored here, so it is only meaningful against the
    // rows as they are now; an index kept across an edit may point at another row.
    Q_INVOKABLE void acceptRow(int flatIndex);
    Q_INVOKABLE void submit();
    Q_INVOKABLE void stop();
    Q_INVOKABLE void releaseQueue();
    Q_INVOKABLE void unqueue(const QString& id);
    Q_INVOKABLE void removePill(const QString& id);
    Q_INVOKABLE void choosePermission(const QString& rawMode);
    Q_INVOKABLE void attachPaths(const QStringList& paths);
    Q_INVOKABLE void attachURLs(const QList<QUrl>& urls);
    // The clipboard's files or image; false when it holds neither (the field pastes its text).
    Q_INVOKABLE bool pasteFromClipboard();
    bool paste(const QMimeData& data);
    // Writes the image as a PNG attachment; nothing (and no pill) when it cannot be written.
    std::optional<std::string> pasteImage(const QImage& image);

    bool moveSelection(int step);
    void accept(const Row& row);
    void attach(const std::vector<std::filesystem::path>& paths);
    // For an image pill the payload matters beyond display: the conversation compares it,
    // character for character, with the paths given to adoptAttachment() and deletes adopted files
    // that no pill matches.
    MentionPill pill(const std::filesystem::path& location, PillKind kind) const;
    void add(const MentionPill& pill);

    static std::string pillTitle(const MentionPill& pill);
    static std::string queueSummary(const QueuedMessage& message);
    static std::string symbol(PillKind kind);

Q_SIGNALS:
    void changed();

private:
    // Takes the same kind of function as ChatConversation::editComposer(), which applies it to a
    // copy, stores the result, emits the signals and prunes attachments. A change that bypassed
    // that route would leave views and image files out of step with the state.
    void edit(const std::function<void(ComposerState&)>& change);
    void noteTokenState();

    bool sendsBlocked_ = false;
    bool focused_ = false;
    bool dropTargeted_ = false;
    bool dismissed_ = false;
    int selectionIndex_ = 0;
    bool tokenWasActive_ = false;
    // Handle to a signal connection, needed to undo exactly that one when the conversation is
    // swapped.
    QMetaObject::Connection conversationConnection_;
};

}  // namespace kestrune
