#pragma once
// The screenshot mode's one renderer: a scene item in a window driven by a render control at the
// canvas size, left to settle for a fixed time, grabbed and written as PNG. GUI thread only.
#include <QColor>
#include <QSizeF>
#include <QString>
#include <QUrl>
#include <QVariantMap>
#include <memory>
#include <string>

class QQmlEngine;
class QQuickItem;

namespace kestrune {

class ThemeModel;

namespace UIPolishScreenshot {

enum class ColorScheme { dark, light };

// The engine every scene's views are made in; its theme follows the model of the render at hand.
QQmlEngine& engine();

// Makes a view of the module ("TopBar/LaunchPaletteView.qml") with its initial properties; none
// (and the reason on standard error) when it cannot be made.
std::unique_ptr<QQuickItem> makeView(const QString& file, const QVariantMap& properties = {});

// Renders `scene` at `size` points with the model's theme and writes it to `path`. True when the
// PNG was written; every failure has then been reported on standard error.
bool render(std::unique_ptr<QQuickItem> scene, ThemeModel& model, QSizeF size, const std::string& path,
            ColorScheme scheme = ColorScheme::dark);

// `folder` with `name` appended as one path component (one separator, whatever `folder` ends with).
std::string joined(const std::string& folder, const std::string& name);

}  // namespace UIPolishScreenshot
}  // namespace kestrune
