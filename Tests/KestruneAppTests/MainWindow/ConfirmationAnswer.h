#pragma once
// The window's confirmation dialog, answered as a user does: once it shows and has laid its
// buttons out, the one titled `button` is clicked.
#include <QQuickView>
#include <string>

#include "../Shell/QuickTestItems.h"
#include "MainWindow/WindowModel.h"
#include "Platform/PendingDialogs.h"
#include "TestSupport.h"

namespace kestrune::testing {

// `message`: the dialog's title and text, " / " between.
inline bool answerDialog(WindowModel& window, QQuickView& view, const QString& button, std::string* message = nullptr) {
    PendingConfirmation* c = window.confirmation();
    if (!pumpUntil([&] { return c->active(); })) return false;
    if (message) *message = (c->title() + " / " + c->message()).toStdString();
    // The dialog itself may still be loading beside the window's first frame.
    QQuickItem* b = nullptr;
    const int index = int(c->buttons().indexOf(button));
    if (index < 0) return false;
    // Clicked once the dialog has opened and laid its buttons out in their order: while it
    // opens its button row is built again and they move.
    if (!pumpUntil([&] {
            QObject* dialog = view.rootObject()->findChild<QObject*>("ConfirmationDialog");
            if (!dialog || !dialog->property("opened").toBool()) return false;
            qreal last = -1;
            for (int i = 0; i < c->buttons().size(); ++i) {
                QQuickItem* each = findVisibleItem(view.contentItem(), "ConfirmationDialogButton" + QString::number(i));
                if (!each || each->width() <= 0 || each->mapToScene({0, 0}).x() <= last) return false;
                last = each->mapToScene({0, 0}).x() + each->width();
                if (i == index) b = each;
            }
            return b != nullptr;
        }))
        return false;
    click(view, b);
    return pumpUntil([&] { return !c->active(); });
}

}  // namespace kestrune::testing
