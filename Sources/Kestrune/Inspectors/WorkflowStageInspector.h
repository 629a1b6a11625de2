#pragma once
// The stage inspector's working copy of one stage of the board being edited: its label, kind,
// instructions and attached context nodes. Save writes the copy back into the stage once and
// stores the board; closing it any other way leaves the board as it was. The stage's id, member
// agents and position are never touched. The context nodes offered are the board's as it stands
// while the inspector is open.
#include <QAbstractListModel>
#include <QObject>
#include <QStringList>
#include <string>
#include <vector>

#include <QtQml/qqmlregistration.h>

#include "Platform/KeyedListModel.h"
#include "Workflow/WorkflowBoard.h"
#include "Workflow/WorkflowBoardBinding.h"

namespace kestrune {

// The board's context nodes, in board order, each with whether the stage has it attached.
class WorkflowStageContextModel : public KeyedListModel {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("a stage inspector's list")
public:
    enum Role { IDRole = Qt::UserRole + 1, TitleRole, AttachedRole };
    struct Row {
        QString id;
        QString title;
        bool attached = false;
        bool operator==(const Row&) const = default;
    };
    using KeyedListModel::KeyedListModel;
    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;
    void setRows(std::vector<Row> rows);
    const std::vector<Row>& rows() const { return rows_; }

private:
    std::vector<Row> rows_;
};

class WorkflowStageInspector : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("the board editor makes a stage inspector when it opens one")
    Q_PROPERTY(QStringList kindChoices READ kindChoices CONSTANT)
    Q_PROPERTY(WorkflowStageContextModel* contextNodes READ contextNodes CONSTANT)
    Q_PROPERTY(QString label READ label WRITE setLabel NOTIFY formChanged)
    Q_PROPERTY(int kindIndex READ kindIndex NOTIFY formChanged)
    Q_PROPERTY(QString instructions READ instructions WRITE setInstructions NOTIFY formChanged)
    Q_PROPERTY(bool hasContextNodes READ hasContextNodes NOTIFY contextNodesChanged)
public:
    struct Form {
        std::string label;
        WorkflowStageKind kind = WorkflowStageKind::delegate;
        std::string instructions;
        std::vector<std::string> contextNodeIDs;
        bool operator==(const Form&) const = default;
    };

    WorkflowStageInspector(std::string stageID, WorkflowBoardBinding board, QObject* parent = nullptr);

    // The stage the form gives over the stored one: a blank label falls back to the kind's name.
    static WorkflowStage edited(const WorkflowStage& stored, const Form& form);

    const std::string& stageID() const { return stageID_; }
    const Form& form() const { return form_; }

    QStringList kindChoices() const { return {"Delegate", "Debate", "Review"}; }
    WorkflowStageContextModel* contextNodes() { return &contextNodes_; }
    QString label() const { return QString::fromStdString(form_.label); }
    int kindIndex() const;
    QString instructions() const { return QString::fromStdString(form_.instructions); }
    bool hasContextNodes() const { return !contextNodes_.rows().empty(); }

    void setLabel(const QString& text);
    void setInstructions(const QString& text);
    Q_INVOKABLE void chooseKind(int index);
    // On appends the node at the end (once); off removes every occurrence, the rest in order.
    Q_INVOKABLE void setContextAttached(const QString& nodeID, bool on);
    // Writes the copy into the stage, stamps the board and stores it; nothing when the stage went.
    Q_INVOKABLE void save();
    // The board changed meanwhile: its context nodes as they are now, the working copy kept.
    void followBoard();

Q_SIGNALS:
    void formChanged();
    void contextNodesChanged();

private:
    void load();
    void readContextNodes(const WorkflowBoard& board);
    void refreshContext();

    std::string stageID_;
    WorkflowBoardBinding board_;
    Form form_;
    // The board's context nodes, in board order: id and title.
    std::vector<std::pair<std::string, std::string>> contextTitles_;
    WorkflowStageContextModel contextNodes_;
};

}  // namespace kestrune
