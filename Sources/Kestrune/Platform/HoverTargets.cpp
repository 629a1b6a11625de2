#include "Platform/HoverTargets.h"

#include <QInputDevice>
#include <QPointingDevice>
#include <QQuickWindow>
#include <QtQuick/private/qquickpointerhandler_p_p.h>

namespace kestrune::platform {

void boundHoverDeliveryRecord(QQuickWindow& window) {
    // afterAnimating comes on the GUI thread after the frame's hover, between events: no
    // delivery is reading the record then (each real pointer event empties it first too).
    QObject::connect(&window, &QQuickWindow::afterAnimating, &window, [] {
        for (const QInputDevice* device : QInputDevice::devices())
            if (device->type() != QInputDevice::DeviceType::Keyboard)
                QQuickPointerHandlerPrivate::deviceDeliveryTargets(device).clear();
        QQuickPointerHandlerPrivate::deviceDeliveryTargets(QPointingDevice::primaryPointingDevice()).clear();
    });
}

qsizetype hoverDeliveryRecordSize() {
    return QQuickPointerHandlerPrivate::deviceDeliveryTargets(QPointingDevice::primaryPointingDevice()).size();
}

}  // namespace kestrune::platform
