// The desktop's high-contrast request, read from GSettings as GNOME keeps it (a key file backend
// in a scratch folder stands in for dconf): the views read a theme whose text and control borders
// keep their contrast, and nothing stored changes. One desktop per process: GSettings reads its
// backend once.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QTemporaryDir>
#include <memory>

#include "AppFixture.h"
#include "DesignSystem/ThemeModel.h"
#include "DesignSystem/ThemeSingleton.h"
#include "Themes/ThemePair.h"

namespace kestrune {
namespace {

using RGBA = KestruneTheme::RGBA;

struct ContrastDesktop {
    const char* name;
    const char* keyFile;  // the GSettings key file; none: no desktop schemas at all
    bool asks;
};

void PrintTo(const ContrastDesktop& d, std::ostream* os) { *os << d.name; }

RGBA rgba(const QColor& c) { return RGBA(c.redF(), c.greenF(), c.blueF(), c.alphaF()); }
// What a colour looks like laid over an opaque one.
RGBA over(const RGBA& top, const RGBA& under) {
    const double a = top.opacity;
    return RGBA(top.red * a + under.red * (1 - a), top.green * a + under.green * (1 - a),
                top.blue * a + under.blue * (1 - a), 1);
}

class DesktopContrastTest : public ::testing::TestWithParam<ContrastDesktop> {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        // Before GIO's first use in this process.
        ::setenv("GSETTINGS_BACKEND", "keyfile", 1);
        ::setenv("XDG_CONFIG_HOME", dir.filePath("config").toUtf8().constData(), 1);
        if (!GetParam().keyFile) ::setenv("XDG_DATA_DIRS", dir.filePath("no-schemas").toUtf8().constData(), 1);
        else if (!QFile::exists("/usr/share/glib-2.0/schemas/org.gnome.desktop.a11y.interface.gschema.xml"))
            GTEST_SKIP() << "no desktop schemas (gsettings-desktop-schemas)";
        QDir().mkpath(dir.filePath("config/glib-2.0/settings"));
        QFile file(dir.filePath("config/glib-2.0/settings/keyfile"));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(GetParam().keyFile ? GetParam().keyFile : "");
        file.close();
        testing::app();
    }
    QTemporaryDir dir;
    testing::ScratchDefaults scratch;
};

// The palette as the views read it.
std::unique_ptr<QObject> paletteReader(QQmlEngine& engine) {
    QQmlComponent component(&engine);
    component.setData(R"(
        import QtQuick
        import Kestrune
        QtObject {
            property color background: KestruneTheme.palette.background
            property color panel: KestruneTheme.palette.panel
            property color surface: KestruneTheme.palette.surface
            property color elevated: KestruneTheme.palette.elevated
            property color textPrimary: KestruneTheme.palette.textPrimary
            property color textSecondary: KestruneTheme.palette.textSecondary
            property color muted: KestruneTheme.palette.muted
            property color border: KestruneTheme.palette.border
            property color borderStrong: KestruneTheme.palette.borderStrong
            property color error: KestruneTheme.status.error
        })", QUrl());
    std::unique_ptr<QObject> object(component.create());
    EXPECT_TRUE(object) << component.errorString().toStdString();
    return object;
}

TEST_P(DesktopContrastTest, TheShownThemeKeepsItsContrastWhereTheDesktopAsks) {
    const ContrastDesktop& d = GetParam();
    for (bool dark : {true, false}) {
        SCOPED_TRACE(dark ? "dark" : "light");
        ThemeModel::Values values;
        values.themePair = ThemePair::observatory();  // borders and muted text well short of the targets
        values.appearanceMode = dark ? AppearanceMode::dark : AppearanceMode::light;
        ThemeModel model(values, false);
        const KestruneTheme stored = model.storedTheme();
        QFuture<void> read = model.followDesktopContrast();
        QElapsedTimer waited;
        waited.start();
        while (!read.isFinished() && waited.elapsed() < 30000) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        ASSERT_TRUE(read.isFinished());
        EXPECT_EQ(model.desktopHighContrast(), d.asks);

        QQmlEngine engine;
        ThemeSingleton::of(engine)->setModel(&model);
        auto shown = paletteReader(engine);
        ASSERT_TRUE(shown);
        auto colour = [&](const char* name) { return rgba(shown->property(name).value<QColor>()); };
        const struct {
            const char* name;
            double target;
        } targets[] = {{"textPrimary", 7.0}, {"textSecondary", 7.0}, {"muted", 4.5},
                       {"border", 3.0},      {"borderStrong", 4.5},  {"error", 4.5}};
        double worstBorder = 21;
        for (const auto& t : targets) {
            for (const char* background : {"background", "panel", "surface", "elevated"}) {
                const RGBA bg = colour(background);
                const double ratio = RGBA::contrastRatio(over(colour(t.name), bg), bg);
                if (std::string(t.name) == "border") worstBorder = std::min(worstBorder, ratio);
                if (d.asks) { EXPECT_GE(ratio, t.target - 0.02) << t.name << " on " << background; }
            }
        }
        if (!d.asks) {
            // Without the request, the stored theme is shown as it is (its borders faint).
            EXPECT_EQ(model.theme(), stored);
            EXPECT_LT(worstBorder, 3.0);
        }
        // An edit made meanwhile is stored on the stored colours, never on the enforced ones.
        KestruneTheme edited = model.storedTheme();
        edited.typography.uiScale = 1.25;
        model.setTheme(edited);
        EXPECT_EQ(model.storedTheme().palette, stored.palette);
        EXPECT_DOUBLE_EQ(model.theme().typography.uiScale, 1.25);
        ThemeSingleton::of(engine)->setModel(nullptr);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Desktops, DesktopContrastTest,
    ::testing::Values(
        ContrastDesktop{"HighContrastSwitch", "[org/gnome/desktop/a11y/interface]\nhigh-contrast=true\n", true},
        ContrastDesktop{"HighContrastGtkTheme", "[org/gnome/desktop/interface]\ngtk-theme='HighContrastInverse'\n", true},
        ContrastDesktop{"OrdinaryDesktop",
                        "[org/gnome/desktop/a11y/interface]\nhigh-contrast=false\n[org/gnome/desktop/interface]\n"
                        "gtk-theme='Adwaita'\n",
                        false},
        ContrastDesktop{"NoDesktopSchemas", nullptr, false}),
    [](const ::testing::TestParamInfo<ContrastDesktop>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace kestrune
