#pragma once
// The application theme as every Qt Quick view reads it: the QML singleton `KestruneTheme`.
// It follows a preferences model (the application's, unless a test hands it another) and
// publishes the resolved theme's colours, opacities, backdrop values, typography and the fixed
// spacing and radii. Colours are the theme's sRGB values with their own opacity; only font sizes
// scale with uiScale. A view outside any model draws with the Control Room dark theme.
//
//   color: KestruneTheme.palette.textPrimary
//   opacity: KestruneTheme.surfaces.headerGlass
//   font: KestruneTheme.fonts.body(13, Font.DemiBold)
//   color: KestruneTheme.faded(KestruneTheme.palette.elevated, 0.72)
#include <QColor>
#include <QFont>
#include <QObject>
#include <QPointer>
#include <QtQml/qqmlregistration.h>

#include "Themes/KestruneTheme.h"

class QQmlEngine;
class QJSEngine;

namespace kestrune {

class ThemeModel;

// The theme's palette colours.
class ThemePaletteValues : public QObject {
    Q_OBJECT
    QML_ANONYMOUS
    Q_PROPERTY(QColor backdrop READ backdrop NOTIFY changed)
    Q_PROPERTY(QColor background READ background NOTIFY changed)
    Q_PROPERTY(QColor panel READ panel NOTIFY changed)
    Q_PROPERTY(QColor surface READ surface NOTIFY changed)
    Q_PROPERTY(QColor elevated READ elevated NOTIFY changed)
    Q_PROPERTY(QColor border READ border NOTIFY changed)
    Q_PROPERTY(QColor borderStrong READ borderStrong NOTIFY changed)
    Q_PROPERTY(QColor muted READ muted NOTIFY changed)
    Q_PROPERTY(QColor textSecondary READ textSecondary NOTIFY changed)
    Q_PROPERTY(QColor textPrimary READ textPrimary NOTIFY changed)
    Q_PROPERTY(QColor accent READ accent NOTIFY changed)
    Q_PROPERTY(QColor star READ star NOTIFY changed)
    Q_PROPERTY(QColor hazeBlue READ hazeBlue NOTIFY changed)
    Q_PROPERTY(QColor hazeCyan READ hazeCyan NOTIFY changed)
    Q_PROPERTY(QColor hazeRed READ hazeRed NOTIFY changed)
public:
    explicit ThemePaletteValues(const KestruneTheme* theme, QObject* parent) : QObject(parent), theme_(theme) {}
    QColor backdrop() const;
    QColor background() const;
    QColor panel() const;
    QColor surface() const;
    QColor elevated() const;
    QColor border() const;
    QColor borderStrong() const;
    QColor muted() const;
    QColor textSecondary() const;
    QColor textPrimary() const;
    QColor accent() const;
    QColor star() const;
    QColor hazeBlue() const;
    QColor hazeCyan() const;
    QColor hazeRed() const;
Q_SIGNALS:
    void changed();

private:
    const KestruneTheme* theme_;
};

// The agent status colours.
class ThemeStatusValues : public QObject {
    Q_OBJECT
    QML_ANONYMOUS
    Q_PROPERTY(QColor running READ running NOTIFY changed)
    Q_PROPERTY(QColor blocked READ blocked NOTIFY changed)
    Q_PROPERTY(QColor done READ done NOTIFY changed)
    Q_PROPERTY(QColor error READ error NOTIFY changed)
    // A pane whose turn failed: the error colour, under the status's own word.
    Q_PROPERTY(QColor failed READ error NOTIFY changed)
    Q_PROPERTY(QColor idle READ idle NOTIFY changed)
public:
    explicit ThemeStatusValues(const KestruneTheme* theme, QObject* parent) : QObject(parent), theme_(theme) {}
    QColor running() const;
    QColor blocked() const;
    QColor done() const;
    QColor error() const;
    QColor idle() const;
Q_SIGNALS:
    void changed();

private:
    const KestruneTheme* theme_;
};

// The glass and divider opacities.
class ThemeSurfaceValues : public QObject {
    Q_OBJECT
    QML_ANONYMOUS
    Q_PROPERTY(double sidebarGlass READ sidebarGlass NOTIFY changed)
    Q_PROPERTY(double sidebarSelection READ sidebarSelection NOTIFY changed)
    Q_PROPERTY(double tabRail READ tabRail NOTIFY changed)
    Q_PROPERTY(double inactiveTab READ inactiveTab NOTIFY changed)
    Q_PROPERTY(double activeTab READ activeTab NOTIFY changed)
    Q_PROPERTY(double headerGlass READ headerGlass NOTIFY changed)
    Q_PROPERTY(double paneHeaderGlass READ paneHeaderGlass NOTIFY changed)
    Q_PROPERTY(double inputGlass READ inputGlass NOTIFY changed)
    Q_PROPERTY(double agentButtonGlass READ agentButtonGlass NOTIFY changed)
    Q_PROPERTY(double dividerOpacity READ dividerOpacity NOTIFY changed)
public:
    explicit ThemeSurfaceValues(const KestruneTheme* theme, QObject* parent) : QObject(parent), theme_(theme) {}
    double sidebarGlass() const { return theme_->surfaces.sidebarGlass; }
    double sidebarSelection() const { return theme_->surfaces.sidebarSelection; }
    double tabRail() const { return theme_->surfaces.tabRail; }
    double inactiveTab() const { return theme_->surfaces.inactiveTab; }
    double activeTab() const { return theme_->surfaces.activeTab; }
    double headerGlass() const { return theme_->surfaces.headerGlass; }
    double paneHeaderGlass() const { return theme_->surfaces.paneHeaderGlass; }
    double inputGlass() const { return theme_->surfaces.inputGlass; }
    double agentButtonGlass() const { return theme_->surfaces.agentButtonGlass; }
    double dividerOpacity() const { return theme_->surfaces.dividerOpacity; }
Q_SIGNALS:
    void changed();

private:
    const KestruneTheme* theme_;
};

// The space backdrop's values.
class ThemeSpaceValues : public QObject {
    Q_OBJECT
    QML_ANONYMOUS
    Q_PROPERTY(int starCount READ starCount NOTIFY changed)
    Q_PROPERTY(double starOpacity READ starOpacity NOTIFY changed)
    Q_PROPERTY(int hazeCount READ hazeCount NOTIFY changed)
    Q_PROPERTY(double hazeOpacity READ hazeOpacity NOTIFY changed)
    Q_PROPERTY(double hazeBlur READ hazeBlur NOTIFY changed)
public:
    explicit ThemeSpaceValues(const KestruneTheme* theme, QObject* parent) : QObject(parent), theme_(theme) {}
    int starCount() const;
    double starOpacity() const { return theme_->space.starOpacity; }
    int hazeCount() const;
    double hazeOpacity() const { return theme_->space.hazeOpacity; }
    double hazeBlur() const { return theme_->space.hazeBlur; }
Q_SIGNALS:
    void changed();

private:
    const KestruneTheme* theme_;
};

// Theme fonts: the system font of size × uiScale in the body or the display design.
class ThemeFonts : public QObject {
    Q_OBJECT
    QML_ANONYMOUS
public:
    explicit ThemeFonts(const KestruneTheme* theme, QObject* parent) : QObject(parent), theme_(theme) {}
    // `weight` as QML's Font.Normal, Font.DemiBold, Font.Bold.
    Q_INVOKABLE QFont body(double size, int weight = QFont::Normal) const;
    // The same in the display design: titles and headlines.
    Q_INVOKABLE QFont display(double size, int weight = QFont::Normal) const;
    // The monospaced system font at size × uiScale.
    Q_INVOKABLE QFont mono(double size, int weight = QFont::Normal) const;

private:
    const KestruneTheme* theme_;
};

// The fixed spacing scale and corner radii.
class ThemeMetrics : public QObject {
    Q_OBJECT
    QML_ANONYMOUS
    Q_PROPERTY(double xs READ xs CONSTANT)
    Q_PROPERTY(double s READ s CONSTANT)
    Q_PROPERTY(double md READ md CONSTANT)
    Q_PROPERTY(double m READ m CONSTANT)
    Q_PROPERTY(double l READ l CONSTANT)
    Q_PROPERTY(double xl READ xl CONSTANT)
    Q_PROPERTY(double xxl READ xxl CONSTANT)
    Q_PROPERTY(double small READ small CONSTANT)
    Q_PROPERTY(double medium READ medium CONSTANT)
    Q_PROPERTY(double large READ large CONSTANT)
public:
    using QObject::QObject;
    static double xs() { return KestruneTheme::Spacing::xs; }
    static double s() { return KestruneTheme::Spacing::s; }
    static double md() { return KestruneTheme::Spacing::md; }
    static double m() { return KestruneTheme::Spacing::m; }
    static double l() { return KestruneTheme::Spacing::l; }
    static double xl() { return KestruneTheme::Spacing::xl; }
    static double xxl() { return KestruneTheme::Spacing::xxl; }
    static double small() { return KestruneTheme::Radii::small; }
    static double medium() { return KestruneTheme::Radii::medium; }
    static double large() { return KestruneTheme::Radii::large; }
};

class ThemeSingleton : public QObject {
    Q_OBJECT
    QML_NAMED_ELEMENT(KestruneTheme)
    QML_SINGLETON
    Q_PROPERTY(QString id READ id NOTIFY themeChanged)
    Q_PROPERTY(QString name READ name NOTIFY themeChanged)
    Q_PROPERTY(bool isDark READ isDark NOTIFY themeChanged)
    Q_PROPERTY(kestrune::ThemePaletteValues* palette READ palette CONSTANT)
    Q_PROPERTY(kestrune::ThemeStatusValues* status READ status CONSTANT)
    Q_PROPERTY(kestrune::ThemeSurfaceValues* surfaces READ surfaces CONSTANT)
    Q_PROPERTY(kestrune::ThemeSpaceValues* space READ space CONSTANT)
    Q_PROPERTY(kestrune::ThemeMetrics* spacing READ metrics CONSTANT)
    Q_PROPERTY(kestrune::ThemeMetrics* radii READ metrics CONSTANT)
    // Read as a property so a binding that makes a font is re-evaluated with the theme.
    Q_PROPERTY(kestrune::ThemeFonts* fonts READ fonts NOTIFY themeChanged)
    Q_PROPERTY(double uiScale READ uiScale NOTIFY themeChanged)
    Q_PROPERTY(QString bodyFamily READ bodyFamily NOTIFY themeChanged)
    Q_PROPERTY(bool movingStars READ movingStars NOTIFY themeChanged)
    // Animations are left out while the desktop asks for reduced motion.
    Q_PROPERTY(bool reduceMotion READ reduceMotion WRITE setReduceMotion NOTIFY reduceMotionChanged)
    // How long the pointer rests on a control before its tooltip shows, in milliseconds.
    Q_PROPERTY(int toolTipDelay READ toolTipDelay CONSTANT)
public:
    // Made through create(), so the engine asks the factory.
    explicit ThemeSingleton(QObject* parent);
    ~ThemeSingleton() override;

    static ThemeSingleton* create(QQmlEngine* qml, QJSEngine* js);
    // The model every singleton made from now on follows (the application's own).
    static void setApplicationModel(ThemeModel* model);
    // The engine's singleton (made on first use).
    static ThemeSingleton* of(QQmlEngine& engine);

    // Follows `model`'s current theme; none: the Control Room dark theme.
    void setModel(ThemeModel* model);
    ThemeModel* model() const;
    const KestruneTheme& theme() const { return theme_; }
    // Publishes only a theme that differs from the one shown.
    void setTheme(const KestruneTheme& theme);

    QString id() const { return QString::fromStdString(theme_.id); }
    QString name() const { return QString::fromStdString(theme_.name); }
    bool isDark() const;
    ThemePaletteValues* palette() { return &palette_; }
    ThemeStatusValues* status() { return &status_; }
    ThemeSurfaceValues* surfaces() { return &surfaces_; }
    ThemeSpaceValues* space() { return &space_; }
    ThemeMetrics* metrics() { return &metrics_; }
    ThemeFonts* fonts() { return &fonts_; }
    // The theme's scale times the desktop's text scaling: what font sizes are multiplied by.
    double uiScale() const;
    QString bodyFamily() const;
    bool movingStars() const;
    bool reduceMotion() const { return reduceMotion_; }
    void setReduceMotion(bool reduce);
    static int toolTipDelay();

    // The colour at `opacity` times its own opacity.
    Q_INVOKABLE QColor faded(const QColor& color, double opacity) const;
    // The colour laid over the theme's background (itself over the backdrop): what a translucent
    // colour looks like on the window, without what lies behind it showing through.
    Q_INVOKABLE QColor opaque(const QColor& color) const;

Q_SIGNALS:
    void themeChanged();
    void reduceMotionChanged();

private:
    KestruneTheme theme_;
    QPointer<ThemeModel> model_;
    QMetaObject::Connection follow_;
    ThemePaletteValues palette_{&theme_, this};
    ThemeStatusValues status_{&theme_, this};
    ThemeSurfaceValues surfaces_{&theme_, this};
    ThemeSpaceValues space_{&theme_, this};
    ThemeMetrics metrics_{this};
    ThemeFonts fonts_{&theme_, this};
    bool reduceMotion_ = false;
};

}  // namespace kestrune
