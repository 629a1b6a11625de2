#pragma once
// Qt's own file and folder dialogs, shown where the desktop offers none, in the theme's colours.
// Their basic style draws the path bar on a plain white ground that no palette role reaches,
// under folder names in the palette's button text: light on white in a dark theme. Put inside
// the dialog, with it as `dialog`:
//
//   FileDialog { id: chooser; QtDialogTheme { dialog: chooser } }
#include <QColor>
#include <QObject>
#include <QPointer>
#include <QtQml/qqmlregistration.h>

class QQuickItem;

namespace kestrune {

class QtDialogTheme : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QObject* dialog READ dialog WRITE setDialog NOTIFY dialogChanged)
public:
    explicit QtDialogTheme(QObject* parent = nullptr);

    QObject* dialog() const { return dialog_; }
    void setDialog(QObject* dialog);

    // Gives every path bar under `root` the ground of a text field (the palette's base).
    static void apply(QQuickItem* root, const QColor& base);

Q_SIGNALS:
    void dialogChanged();

private:
    Q_SLOT void update();

    QPointer<QObject> dialog_;
    QMetaObject::Connection visibleConnection_;
    QMetaObject::Connection themeConnection_;
};

}  // namespace kestrune
