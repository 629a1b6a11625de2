#pragma once
// The controllers a pane slot's view shows, made by the pane area with the slot (or when the pane
// first needs them) and handed to QML as typed pointers: the view reads them, it never makes them.
// The pane area owns the controllers; a part goes null once its controller is gone.
#include <QHash>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QtQml/qqmlregistration.h>
#include <map>
#include <memory>

#include "PaneArea/PaneAreaItemModel.h"

namespace kestrune {

class CheckpointsController;
class DiffPaneController;
class WorkflowCanvasController;

class PaneSlotParts : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by the pane area with its slot")
    Q_MOC_INCLUDE("Review/DiffPaneController.h")
    Q_MOC_INCLUDE("Review/CheckpointsController.h")
    Q_MOC_INCLUDE("Canvas/WorkflowCanvasController.h")
    Q_PROPERTY(kestrune::DiffPaneController* diff READ diff NOTIFY changed)
    Q_PROPERTY(kestrune::WorkflowCanvasController* canvas READ canvas NOTIFY changed)
    Q_PROPERTY(kestrune::CheckpointsController* checkpoints READ checkpoints NOTIFY changed)
public:
    using QObject::QObject;

    DiffPaneController* diff() const;
    WorkflowCanvasController* canvas() const;
    CheckpointsController* checkpoints() const;
    // Signals only when a part changed.
    void set(DiffPaneController* diff, WorkflowCanvasController* canvas, CheckpointsController* checkpoints);

Q_SIGNALS:
    void changed();

private:
    // Untyped so that includers need not see the controllers' headers.
    QPointer<QObject> diff_, canvas_, checkpoints_;
};

// The pane slots' rows with a `parts` role beside `itemKey` and `values`: a slot's parts live as
// long as its row does, so a delegate reads the same object for its whole life.
class PaneSlotModel : public PaneAreaItemModel {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("rows belong to the pane area")
public:
    enum { partsRole = valuesRole + 1 };
    // What a slot shows (its `host` value): an agent pane with its terminal, a remote pane waiting
    // for its host's connection, or a pane kind shown by a view of its own.
    enum class Host { Agent, Connecting, Later };
    Q_ENUM(Host)
    using PaneAreaItemModel::PaneAreaItemModel;

    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    // The parts of the slot `key`, made on first ask; before the row is added, so the delegate
    // finds them when it is made.
    PaneSlotParts* parts(const QString& key);
    PaneSlotParts* existingParts(const QString& key) const;
    // The rows, and the parts of the slots that are gone released after them.
    void setSlotRows(std::vector<Row> next);

private:
    struct Later {
        void operator()(QObject* o) const { o->deleteLater(); }
    };
    std::map<QString, std::unique_ptr<PaneSlotParts, Later>> parts_;
};

}  // namespace kestrune
