#pragma once
// The rows of one layer of the board editor (node cards, links, stage pills, group frames),
// keyed by item id: replacing the rows keeps the delegate of every item still there, so a live
// run's badges update a card in place.
#include <QtQml/qqmlregistration.h>

#include "Platform/KeyedValuesModel.h"

namespace kestrune {

class WorkflowCanvasItemModel : public KeyedValuesModel {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("rows belong to the board editor")
public:
    using KeyedValuesModel::KeyedValuesModel;
};

}  // namespace kestrune
