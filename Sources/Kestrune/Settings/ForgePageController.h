#pragma once
// The Forge page: the account list and the add-or-update form. Tokens go to the keyring off the
// GUI thread and are never read back; the form, its status line and the list survive the window
// being closed. `gh auth token` runs on a pool thread with a time limit and no input.
#include <QObject>
#include <QString>
#include <QtQml/qqmlregistration.h>
#include <chrono>

#include "Settings/SettingsIDRowsModel.h"

namespace kestrune {

class ForgeAccountStore;

class ForgePageController : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by the settings controller")
    Q_PROPERTY(int revision READ revision NOTIFY changed)
    Q_PROPERTY(QString host READ host WRITE setHost NOTIFY changed)
    Q_PROPERTY(int kind READ kind WRITE setKind NOTIFY changed)
    Q_PROPERTY(QString label READ label WRITE setLabel NOTIFY changed)
    Q_PROPERTY(QString token READ token WRITE setToken NOTIFY changed)
    Q_PROPERTY(QString hint READ hint NOTIFY changed)
    Q_PROPERTY(QString hostPlaceholder READ hostPlaceholder NOTIFY changed)
    Q_PROPERTY(bool busy READ busy NOTIFY changed)
    Q_PROPERTY(QString accountsSubtitle READ accountsSubtitle NOTIFY changed)
    Q_PROPERTY(kestrune::SettingsIDRowsModel* accountRows READ accountRows CONSTANT)
public:
    // How long a save runs before the page says it waits on the keyring.
    static constexpr int waitNoticeDelay = 1500;
    explicit ForgePageController(ForgeAccountStore& store, QObject* parent = nullptr);

    static constexpr const char* tokenMask = "\u2022\u2022\u2022\u2022";
    static constexpr std::chrono::seconds ghTimeLimit{15};

    int revision() const { return revision_; }
    QString host() const { return host_; }
    void setHost(const QString& v);
    // The kind's public host, used when Host is left empty; none for a self-hosted kind.
    QString defaultHost() const;
    // The default host, or an example marked as one where the kind has none.
    QString hostPlaceholder() const;
    int kind() const { return kind_; }
    void setKind(int v);
    QString label() const { return label_; }
    void setLabel(const QString& v);
    QString token() const { return token_; }
    void setToken(const QString& v);
    QString hint() const { return hint_; }
    // A save or an import is under way.
    bool busy() const { return saving_ || importing_; }
    QString accountsSubtitle() const;
    SettingsIDRowsModel* accountRows() { return &rows_; }

    // "label", "kind" (display name), "host".
    Q_INVOKABLE QString accountText(const QString& id, const QString& field) const;
    Q_INVOKABLE void save();
    Q_INVOKABLE void beginReplaceToken(const QString& id);
    Q_INVOKABLE void remove(const QString& id);
    Q_INVOKABLE void importFromGh();

Q_SIGNALS:
    void changed();

private:
    void refresh();
    void setHint(QString hint);

    ForgeAccountStore& store_;
    SettingsIDRowsModel rows_;
    QString host_, label_, token_, hint_;
    int kind_ = 0;
    bool saving_ = false;
    bool importing_ = false;
    int revision_ = 0;
};

}  // namespace kestrune
