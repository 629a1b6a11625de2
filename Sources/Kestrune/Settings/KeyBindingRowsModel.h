#pragma once
// The rows of one action group on the Keybinds page ("Workspace", "Tabs" or "Panes"), keyed by
// action, so a row being typed into keeps its delegate while its values change.
#include <QAbstractListModel>
#include <QStringList>
#include <QtQml/qqmlregistration.h>
#include <optional>
#include <set>
#include <vector>

#include "Themes/KeyBindingPreferences.h"
#include "Themes/KeyBindingStroke.h"

namespace kestrune {

class KeyBindingRowsModel : public QAbstractListModel {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by the settings controller")
    Q_PROPERTY(QString group READ group CONSTANT)
    Q_PROPERTY(int count READ count NOTIFY countChanged)
public:
    enum Role {
        ActionRole = Qt::UserRole + 1, TitleRole, EffectiveTextRole, KeycapsRole, SourceRole, StatusRole,
        HasCustomRole, RecordingRole,
        FieldTextRole,     // the effective text in Linux names, as the field shows it
        StatusDetailRole,  // what the status means, for its tooltip ("" for OK)
    };
    explicit KeyBindingRowsModel(QString group, QObject* parent = nullptr);

    QString group() const { return group_; }
    int count() const { return int(actions_.size()); }
    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    // The group's actions of the filtered list, with the values they show now.
    void update(const std::vector<KeyBindingAction>& actions, const KeyBindingPreferences& preferences,
                std::optional<KeyBindingAction> recording, const std::vector<KeyBindingStroke>& strokes);

Q_SIGNALS:
    void countChanged();

private:
    QString group_;
    std::vector<KeyBindingAction> actions_;
    KeyBindingPreferences preferences_;
    std::set<KeyBindingAction> conflicts_;
    std::optional<KeyBindingAction> recording_;
    std::vector<KeyBindingStroke> strokes_;
};

// How a keycap names a token: the Linux words ("Super+T") for a token that parses, the text as
// typed otherwise.
QString keycapText(const std::string& token);

}  // namespace kestrune
