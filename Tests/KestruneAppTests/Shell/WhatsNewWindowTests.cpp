#include <gtest/gtest.h>

#include <QLabel>
#include <QPushButton>

#include "Shell/WhatsNewWindow.h"
#include "ShellTestApp.h"
#include "Support/UserDefaults.h"

namespace kestrune {
namespace {

QStringList texts(QWidget* w, const char* name) {
    QStringList out;
    for (auto* l : w->findChildren<QLabel*>(name)) out << l->text();
    return out;
}

void closeWindow() {
    if (auto* w = WhatsNewWindow::window()) w->close();
    testing::pumpUntil([] { return WhatsNewWindow::window() == nullptr; }, std::chrono::milliseconds(500));
}

TEST(WhatsNewWindow, ShowsOnceAfterAnUpdate) {
    testing::shellApp();
    const auto& all = ReleaseNotes::all();
    ASSERT_GE(all.size(), 3u);
    auto newest = all[0].version, middle = all[1].version, oldest = all[2].version;
    WhatsNewWindow::setCurrentVersionForTesting(std::optional<std::string>(newest));
    auto defaults = UserDefaults::throwaway();

    WhatsNewWindow::showIfUpdated(*defaults);  // first launch: only remembers the version
    EXPECT_EQ(WhatsNewWindow::window(), nullptr);
    EXPECT_EQ(defaults->string("Kestrune.lastSeenVersion"), newest);
    WhatsNewWindow::showIfUpdated(*defaults);  // same version
    EXPECT_EQ(WhatsNewWindow::window(), nullptr);

    defaults->setString("Kestrune.lastSeenVersion", oldest);
    WhatsNewWindow::showIfUpdated(*defaults);
    auto* w = WhatsNewWindow::window();
    ASSERT_TRUE(w);
    EXPECT_EQ(w->windowTitle(), "What's New");
    EXPECT_EQ(texts(w, "WhatsNewSubtitle"), QStringList{"Dranvel " + QString::fromStdString(newest)});
    EXPECT_EQ(texts(w, "WhatsNewVersionLabel"),
              (QStringList{("Version " + QString::fromStdString(newest)).toUpper(),
                           ("Version " + QString::fromStdString(middle)).toUpper()}));
    EXPECT_EQ(defaults->string("Kestrune.lastSeenVersion"), newest);

    // Opening again only brings the same window forward.
    WhatsNewWindow::openForCurrentVersion();
    EXPECT_EQ(WhatsNewWindow::window(), w);
    w->findChild<QPushButton*>("WhatsNewContinue")->click();
    testing::pumpUntil([] { return WhatsNewWindow::window() == nullptr; }, std::chrono::seconds(2));
    EXPECT_EQ(WhatsNewWindow::window(), nullptr);

    // From the menu afterwards: a new window with the current version's note alone, no label.
    WhatsNewWindow::openForCurrentVersion();
    ASSERT_TRUE(WhatsNewWindow::window());
    EXPECT_TRUE(texts(WhatsNewWindow::window(), "WhatsNewVersionLabel").isEmpty());
    closeWindow();

    // A downgrade shows nothing and stores the older version.
    WhatsNewWindow::setCurrentVersionForTesting(std::optional<std::string>(oldest));
    defaults->setString("Kestrune.lastSeenVersion", newest);
    WhatsNewWindow::showIfUpdated(*defaults);
    EXPECT_EQ(WhatsNewWindow::window(), nullptr);
    EXPECT_EQ(defaults->string("Kestrune.lastSeenVersion"), oldest);

    // No readable version: nothing stored.
    WhatsNewWindow::setCurrentVersionForTesting(std::optional<std::string>());
    auto fresh = UserDefaults::throwaway();
    WhatsNewWindow::showIfUpdated(*fresh);
    EXPECT_FALSE(fresh->string("Kestrune.lastSeenVersion"));
    WhatsNewWindow::setCurrentVersionForTesting(std::nullopt);
}

}  // namespace
}  // namespace kestrune
