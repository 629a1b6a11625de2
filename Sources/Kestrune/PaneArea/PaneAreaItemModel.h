#pragma once
// The keyed rows of the pane area's views (pane slots, dividers, chips): a delegate, and the
// terminal item it shows, lives as long as its key does.
#include <QtQml/qqmlregistration.h>

#include "Platform/KeyedValuesModel.h"

namespace kestrune {

class PaneAreaItemModel : public KeyedValuesModel {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("rows belong to the pane area")
public:
    using KeyedValuesModel::KeyedValuesModel;
};

}  // namespace kestrune
