#pragma once
// Qt 6.4 records, per pointing device, every pointer handler an event reached, and empties the
// record only when a real pointer event comes. The hover it delivers after each frame in which
// items changed under a resting cursor adds to it and never empties it: with panes streaming
// below a still mouse the record grew without end (~0.4 MB a minute).
#include <QtGlobal>

class QQuickWindow;

namespace kestrune::platform {

// Empties the record after each of `window`'s frames, once that frame's hover is delivered.
void boundHoverDeliveryRecord(QQuickWindow& window);

// The handlers recorded for the primary pointing device: what the bound keeps small.
qsizetype hoverDeliveryRecordSize();

}  // namespace kestrune::platform
