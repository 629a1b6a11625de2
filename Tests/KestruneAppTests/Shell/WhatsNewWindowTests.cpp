/*
 * Checks when the release notes window appears, which notes it shows, how it closes and that its
 * symbols are drawn as glyphs. The window and the version override are static and shared by the
 * tests, so a window left open or an override left set would carry over into the next test. Items
 * are found by object name in the live item tree, and their properties are compared with the
 * release notes, the palette and the symbol table. Closing completes in the event loop, so the
 * tests pump it until the window pointer is null.
 */
#include <gtest/gtest.h>

#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>
#include <cstdlib>
#include <functional>

#include "DesignSystem/SymbolTable.h"
#include "DesignSystem/ThemeSingleton.h"
#include "Shell/WhatsNewWindow.h"
#include "ShellTestApp.h"
#include "Support/UserDefaults.h"

namespace kestrune {
namespace {

// The items of that name under the window's content, delegates included, in order.
std::vector<QQuickItem*> named(QQuickWindow* w, const char* name) {
    std::vector<QQuickItem*> out;
    // Follows visual children rather than QObject children, because delegates made by a Repeater
    // or view need not be QObject children of the item they appear in. A parent is listed before
    // its children. The std::function is what lets the lambda call itself.
    std::function<void(QQuickItem*)> walk = [&](QQuickItem* item) {
        if (item->objectName() == name) out.push_back(item);
        for (auto* child : item->childItems()) walk(child);
    };
    walk(w->contentItem());
    return out;
}

// Hidden items are skipped, and an item under a hidden parent counts as hidden too. An empty list
// therefore means that nothing of that name is on show, even if the item exists.
QStringList texts(QQuickWindow* w, const char* name) {
    QStringList out;
    for (auto* item : named(w, name))
        if (item->isVisible()) out << item->property("text").toString();
    return out;
}

// Does nothing harmful when no window is open: the wait's condition then already holds. The result
// of the wait is not checked, so a test that depends on the closing must assert it itself.
void closeWindow() {
    if (auto* w = WhatsNewWindow::window()) w->close();
    testing::pumpUntil([] { return WhatsNewWindow::window() == nullptr; }, std::chrono::milliseconds(500));
}

TEST(WhatsNewWindow, ShowsOnceAfterAnUpdate) {
    testing::shellApp();
    const auto& all = ReleaseNotes::all();
    // Three notes are needed, listed newest first, so that an update from the oldest has two newer
    // notes to show.
    ASSERT_GE(all.size(), 3u);
    auto newest = all[0].version, middle = all[1].version, oldest = all[2].version;
    WhatsNewWindow::setCurrentVersionForTesting(std::optional<std::string>(newest));
    // A store of its own keeps the remembered version apart from the standard defaults.
    auto defaults = UserDefaults::throwaway();

    WhatsNewWindow::showIfUpdated(*defaults);  // first launch: only remembers the version
    EXPECT_EQ(WhatsNewWindow::window(), nullptr);
    EXPECT_EQ(defaults->string("Kestrune.lastSeenVersion"), newest);
    WhatsNewWindow::showIfUpdated(*defaults);  // same version
    EXPECT_EQ(WhatsNewWindow::window(), nullptr);

    // Pretends the last run was the oldest version. The notes after it are the newest and the
    // middle one, so two version labels are expected below, and the oldest note is left out.
    defaults->setString("Kestrune.lastSeenVersion", oldest);
    WhatsNewWindow::showIfUpdated(*defaults);
    auto* w = WhatsNewWindow::window();
    ASSERT_TRUE(w);
    EXPECT_EQ(w->title(), "What's New");
    // The view on the backdrop, its footer on the panel colour.
    QObject* palette = ThemeSingleton::of(*qmlEngine(w->contentItem()))->property("palette").value<QObject*>();
    ASSERT_NE(palette, nullptr);
    ASSERT_EQ(named(w, "WhatsNewView").size(), 1u);
    EXPECT_EQ(named(w, "WhatsNewView")[0]->property("color").value<QColor>(), palette->property("backdrop").value<QColor>());
    ASSERT_EQ(named(w, "WhatsNewFooter").size(), 1u);
    EXPECT_EQ(named(w, "WhatsNewFooter")[0]->property("color").value<QColor>(), palette->property("panel").value<QColor>());
    // If both colours were equal, the two checks above would pass even with view and footer
    // swapped.
    EXPECT_NE(palette->property("backdrop").value<QColor>(), palette->property("panel").value<QColor>());
    EXPECT_EQ(texts(w, "WhatsNewSubtitle"), QStringList{"Kestrune " + QString::fromStdString(newest)});
    EXPECT_EQ(texts(w, "WhatsNewVersionLabel"),
              (QStringList{("Version " + QString::fromStdString(newest)).toUpper(),
                           ("Version " + QString::fromStdString(middle)).toUpper()}));
    // The version is stored when the window is shown, not when it is dismissed: the window is
    // still open here.
    EXPECT_EQ(defaults->string("Kestrune.lastSeenVersion"), newest);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(w));
    // A picture is saved only when the environment variable names a folder. The window has to be
    // exposed first for there to be a frame to grab.
    if (const char* dir = std::getenv("KESTRUNE_SCREENSHOTS")) w->grabWindow().save(QString(dir) + "/whats-new.png");

    // Opening again only brings the same window forward.
    WhatsNewWindow::openForCurrentVersion();
    EXPECT_EQ(WhatsNewWindow::window(), w);
    auto buttons = named(w, "WhatsNewContinue");
    ASSERT_EQ(buttons.size(), 1u);
    auto* button = buttons[0];
    ASSERT_NE(button, nullptr);
    // Emits the button's signal directly, so this step depends on neither the pointer position nor
    // the layout.
    QMetaObject::invokeMethod(button, "clicked");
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
    // A new store, since the earlier one already holds a version and could not show that nothing
    // was written.
    auto fresh = UserDefaults::throwaway();
    WhatsNewWindow::showIfUpdated(*fresh);
    EXPECT_FALSE(fresh->string("Kestrune.lastSeenVersion"));
    // Not the same as the empty std::optional<std::string> passed above: that one stands for a
    // version that cannot be read, while a bare nullopt ends the override.
    WhatsNewWindow::setCurrentVersionForTesting(std::nullopt);
}

// Return presses Continue; Escape and Ctrl+W (rather than Super+W, which KDE Plasma takes for its
// overview) close it too.
TEST(WhatsNewWindow, NamesTheNotesShownAndClosesWithReturnEscapeOrCtrlW) {
    testing::shellApp();
    // A build whose version has no notes of its own shows the newest, named by that note.
    WhatsNewWindow::setCurrentVersionForTesting(std::optional<std::string>("0.0.7"));
    const QString newest = QString::fromStdString(ReleaseNotes::all().front().version);
    for (auto close : {std::pair{Qt::Key_Return, Qt::KeyboardModifiers()}, std::pair{Qt::Key_Escape, Qt::KeyboardModifiers()},
                       std::pair{Qt::Key_W, Qt::KeyboardModifiers(Qt::ControlModifier)}}) {
        WhatsNewWindow::openForCurrentVersion();
        auto* w = WhatsNewWindow::window();
        ASSERT_TRUE(w);
        EXPECT_EQ(texts(w, "WhatsNewSubtitle"), QStringList{"Kestrune " + newest});
        ASSERT_TRUE(QTest::qWaitForWindowExposed(w));
        // The key press is meant for the active window, so activation is requested and given a
        // moment to arrive before the key is sent.
        w->requestActivate();
        QTest::qWait(50);
        QTest::keyClick(w, close.first, close.second);
        EXPECT_TRUE(testing::pumpUntil([] { return WhatsNewWindow::window() == nullptr; }, std::chrono::seconds(2)))
            << "still open after key " << close.first;
        // Cleans up after a key that failed to close the window. Otherwise the next round would
        // only bring the same window forward, and one failing key would disturb the check of the
        // next.
        closeWindow();
    }
    WhatsNewWindow::setCurrentVersionForTesting(std::nullopt);
}

// Every release note's symbol is drawn from the icon set, never shown as its name.
TEST(WhatsNewWindow, EveryHighlightSymbolHasAGlyph) {
    testing::shellApp();
    // The list of missing names builds up across lookups, so it is emptied before the window
    // opens. What it holds at the end then comes from this test.
    SymbolTable::clearMissingNames();
    WhatsNewWindow::open(ReleaseNotes::all());
    auto* w = WhatsNewWindow::window();
    ASSERT_TRUE(w);
    size_t highlights = 0;
    for (const auto& note : ReleaseNotes::all()) {
        highlights += note.highlights.size();
        for (const auto& h : note.highlights) EXPECT_TRUE(SymbolTable::codePoint(h.symbol)) << h.symbol;
    }
    auto symbols = named(w, "WhatsNewSymbol");
    // Without this count, a view that created too few symbols, or none, would pass the loop below
    // unnoticed.
    EXPECT_EQ(symbols.size(), highlights);
    for (auto* s : symbols) {
        // A glyph is a single UTF-16 unit, whereas a symbol shown as its name would be a longer
        // text. The font is checked as well, because the same code point in another family would
        // not draw the icon.
        EXPECT_EQ(s->property("text").toString().size(), 1) << s->property("name").toString().toStdString();
        EXPECT_EQ(s->property("font").value<QFont>().family(), SymbolTable::fontFamily());
    }
    EXPECT_TRUE(SymbolTable::missingNames().empty());
    closeWindow();
}

}  // namespace
}  // namespace kestrune
