#include "SettingsWindowFixture.h"

namespace kestrune {
namespace {

TEST_F(SettingsWindowTest, SidebarSwitchesPagesAndClearsTheSearch) {
    open(SettingsPanel::keyBindings, "split");
    EXPECT_EQ(item("SettingsPageTitle")->property("text").toString(), "Keybinds");
    EXPECT_EQ(item("SettingsSearchText")->property("text").toString(), "split");
    // Only the Panes section is left, with its two split actions.
    EXPECT_EQ(item("KeyBindingSection_Workspace"), nullptr);
    ASSERT_NE(item("KeyBindingSection_Panes"), nullptr);
    EXPECT_NE(item("KeyBindingRow_splitRight"), nullptr);
    EXPECT_EQ(item("KeyBindingRow_newTab"), nullptr);

    click(item("SettingsSidebarRow_Keybinds"));  // the selected row clears the search too
    EXPECT_EQ(controller->searchText(), "");
    EXPECT_EQ(item("SettingsSearchText")->property("text").toString(), "");
    EXPECT_NE(item("KeyBindingRow_newTab"), nullptr);

    const std::vector<std::pair<QString, QString>> pages = {
        {"Terminal", "SettingsTerminalView"}, {"Agents", "SettingsAgentsView"}, {"Voice", "SettingsVoiceView"},
        {"Forge", "SettingsForgeView"},     {"Remotes", "SettingsRemotesView"}, {"Data", "SettingsDataView"},
        {"Updates", "SettingsUpdatesView"},   {"Appearance", "SettingsAppearanceView"}};
    for (const auto& [title, page] : pages) {
        click(item("SettingsSidebarRow_" + title));
        EXPECT_EQ(item("SettingsPageTitle")->property("text").toString(), title);
        EXPECT_NE(item(page), nullptr) << title.toStdString();
        EXPECT_EQ(window->contentItem()->width(), 1080);
    }
    click(item("SettingsSidebarRow_Agents"));
    EXPECT_EQ(subtitle(), QString::number(model->launchProfiles().size()) + " profiles");
    click(item("SettingsSidebarRow_Remotes"));
    EXPECT_EQ(subtitle(), "0 hosts");
    RemoteHost host;
    host.id = RemoteHost::newID();
    host.label = "box";
    host.sshDestination = "me@box";
    host.remoteSocketPath = RemoteHost::defaultRemoteSocketPath;
    hosts->setHosts({host});
    settle();
    EXPECT_EQ(subtitle(), "1 host");
    // The header's controls stay inside the window on every page that has them.
    for (const char* page : {"Appearance", "Terminal", "Agents", "Keybinds"}) {
        click(item(QString("SettingsSidebarRow_") + page));
        QQuickItem* controls = item("SettingsHeaderControls");
        ASSERT_NE(controls, nullptr);
        EXPECT_LE(controls->mapToScene(QPointF(controls->width(), 0)).x(), 1080) << page;
    }
}

// A page read far down, then another chosen in the sidebar: the new page opens at its top, and
// so does the first one when it is chosen again.
TEST_F(SettingsWindowTest, EveryPageOpensAtItsTop) {
    click(item("SettingsSidebarRow_Agents"));
    QQuickItem* scroll = item("SettingsPageScroll");
    ASSERT_NE(scroll, nullptr);
    QObject* flick = scroll->property("contentItem").value<QObject*>();
    ASSERT_NE(flick, nullptr);
    const QPoint over = scroll->mapToScene(QPointF(scroll->width() / 2, scroll->height() / 2)).toPoint();
    ulong at = 0;
    for (int notch = 0; notch < 12; ++notch) {
        QWheelEvent wheel(over, window->mapToGlobal(over), QPoint(), QPoint(0, -120), Qt::NoButton, Qt::NoModifier,
                          Qt::NoScrollPhase, false);
        wheel.setTimestamp(at += 100);
        QCoreApplication::sendEvent(window, &wheel);
    }
    ASSERT_TRUE(waitFor([&] { return flick->property("contentY").toDouble() > 200 && !flick->property("moving").toBool(); }))
        << flick->property("contentY").toDouble();
    for (const char* page : {"Data", "Agents"}) {
        click(item(QString("SettingsSidebarRow_") + page));
        EXPECT_EQ(flick->property("contentY").toDouble(), 0.0) << page;
    }
}

// Every page's header controls lie whole inside the window at its smallest size.

TEST_F(SettingsWindowTest, HeaderControlsFitTheWindowOnEveryPage) {
    window->resize(window->minimumWidth() > 0 ? window->minimumWidth() : window->width(), window->height());
    for (auto [panel, row] : {std::pair{SettingsPanel::appearance, "Appearance"}, std::pair{SettingsPanel::terminal, "Terminal"},
                              std::pair{SettingsPanel::agents, "Agents"}, std::pair{SettingsPanel::keyBindings, "Keybinds"}}) {
        open(panel, {});
        settle();
        QQuickItem* controls = item("SettingsHeaderControls");
        ASSERT_NE(controls, nullptr) << row;
        QQuickItem* shown = controls->property("item").value<QQuickItem*>();
        ASSERT_NE(shown, nullptr) << row;
        for (QQuickItem* child : shown->childItems()) {
            if (!child->isVisible()) continue;
            const QPointF right = child->mapToScene(QPointF(child->width(), 0));
            EXPECT_LE(right.x(), window->width()) << row << ": " << child->metaObject()->className()
                                                 << " ends at " << right.x() << " of " << window->width();
        }
    }
}

// At a UI scale of 1.4 in a 640 px window every page reflows: nothing of a page or its header
// runs past the window's right edge, the header's title and pickers show their text whole, and
// a picker that is given a width cuts its title with an ellipsis rather than mid-letter.
TEST_F(SettingsWindowTest, EveryPageFitsA640PixelWindowAtScale140) {
    KestruneTheme scaled = model->theme();
    scaled.typography.uiScale = 1.4;
    model->setTheme(scaled);
    window->resize(640, 480);
    settle();
    ASSERT_EQ(window->width(), 640);
    const QStringList pages = {"Appearance", "Terminal", "Agents", "Voice", "Keybinds", "Forge", "Remotes", "Data", "Updates"};
    for (const QString& page : pages) {
        click(item("SettingsSidebarRow_" + page));
        settle();
        const std::string name = page.toStdString();
        QQuickItem* header = item("SettingsPageHeader");
        ASSERT_TRUE(waitFor([&] { return header->height() == header->implicitHeight(); }))
            << name << ": " << header->height() << " of " << header->implicitHeight();
        ASSERT_EQ(item("SettingsPageTitle")->property("text").toString(), page);
        EXPECT_FALSE(item("SettingsPageTitle")->property("truncated").toBool()) << name;
        // The header holds its controls, under the titles when they go there.
        auto box = [](QQuickItem* it) { return it->mapRectToScene(QRectF(0, 0, it->width(), it->height())); };
        if (QQuickItem* controls = item("SettingsHeaderControls"); controls && controls->height() > 0) {
            EXPECT_LE(box(controls).bottom(), box(item("SettingsPageHeader")).bottom() + 0.5) << name;
            if (header->property("stacked").toBool())
                EXPECT_LE(box(item("SettingsPageSubtitle")).bottom(), box(controls).top() + 0.5) << name;
            else
                EXPECT_LE(box(item("SettingsPageTitle")).right(), box(controls).left() + 0.5) << name;
        }
        std::vector<std::string> pastTheEdge, cut;
        std::function<void(QQuickItem*)> walk = [&](QQuickItem* it) {
            if (!it->isVisible() || it->opacity() == 0) return;
            const bool shows = it->inherits("QQuickText") || it->inherits("QQuickControl") || it->inherits("QQuickTextInput");
            if (shows && it->width() > 0) {
                const double right = it->mapToScene(QPointF(it->width(), 0)).x();
                if (right > window->width() + 0.5)
                    pastTheEdge.push_back(std::string(it->metaObject()->className()) + " \"" +
                                          it->property("text").toString().toStdString() + "\" ends at " + std::to_string(right));
            }
            if (it->inherits("QQuickComboBox")) {
                auto* content = it->property("contentItem").value<QQuickItem*>();
                const bool truncated = content && content->property("truncated").toBool();
                const double widest = it->property("widestTitle").toDouble();
                // Cut only with an ellipsis, and only where it could not have its longest title.
                if (truncated && content->property("elide").toInt() == Qt::ElideNone)
                    cut.push_back(it->objectName().toStdString() + " cut mid-letter");
                if (it->objectName().contains("Picker") && item("SettingsHeaderControls")->isAncestorOf(it) && truncated)
                    cut.push_back(it->objectName().toStdString() + " in the header, " + std::to_string(widest) + " wide text");
                return;
            }
            for (auto* child : it->childItems()) walk(child);
        };
        walk(item("SettingsPageHeader"));
        walk(item("SettingsPage"));
        EXPECT_TRUE(pastTheEdge.empty()) << name << ": " << ::testing::PrintToString(pastTheEdge);
        EXPECT_TRUE(cut.empty()) << name << ": " << ::testing::PrintToString(cut);
        if (const char* dir = std::getenv("KESTRUNE_SCREENSHOTS"))
            window->grabWindow().save(QString(dir) + "/settings-640-scale140-" + page + ".png");
    }
}

// The app's window is made once and its pages switched in the sidebar: the header is laid out
// again for the new page's controls whichever page came before.

TEST_F(SettingsWindowTest, HeaderControlsFollowEveryPageSwitch) {
    const QStringList pages = {"Appearance", "Terminal", "Agents", "Voice", "Keybinds",
                               "Forge", "Remotes", "Data", "Updates"};
    const QStringList withControls = {"Appearance", "Terminal", "Agents", "Keybinds"};
    for (const QString& from : pages) {
        for (const QString& to : withControls) {
            if (from == to) continue;
            click(item("SettingsSidebarRow_" + from));
            click(item("SettingsSidebarRow_" + to));
            const std::string step = (from + " to " + to).toStdString();
            QQuickItem* header = item("SettingsPageHeader");
            QQuickItem* controls = item("SettingsHeaderControls");
            ASSERT_NE(header, nullptr) << step;
            ASSERT_NE(controls, nullptr) << step;
            QQuickItem* shown = controls->property("item").value<QQuickItem*>();
            ASSERT_NE(shown, nullptr) << step;
            const double headerRight = header->mapToScene(QPointF(header->width(), 0)).x();
            EXPECT_LE(headerRight, window->width()) << step;
            double last = 0;
            for (QQuickItem* child : shown->childItems()) {
                if (!child->isVisible()) continue;
                last = std::max(last, child->mapToScene(QPointF(child->width(), 0)).x());
            }
            // The last control sits at the header's right edge, not past it nor short of it.
            EXPECT_DOUBLE_EQ(last, headerRight) << step;
            QQuickItem* title = item("SettingsPageTitle");
            EXPECT_LE(title->mapToScene(QPointF(title->width(), 0)).x(), controls->mapToScene(QPointF(0, 0)).x())
                << step;
            EXPECT_EQ(title->property("text").toString(), to);
        }
    }
}

// Every action's name and typed shortcut are shown whole in the Keybinds list: the rows have
// the room for them.

TEST_F(SettingsWindowTest, ConfirmDialogsSizeToTheirMessageWithoutABindingLoop) {
    static QStringList* sink = nullptr;
    QStringList warnings;
    sink = &warnings;
    QtMessageHandler previous = qInstallMessageHandler([](QtMsgType type, const QMessageLogContext&, const QString& text) {
        if (type == QtWarningMsg && sink) sink->append(text);
    });
    open(SettingsPanel::data, {});
    click(item("ResetAllSettingsButton"));
    QQuickItem* message = item("ResetConfirmDialogMessage");
    QQuickItem* confirm = item("ResetConfirmDialogConfirm");
    QQuickItem* title = item("ResetConfirmDialogTitle");
    settle();
    qInstallMessageHandler(previous);
    sink = nullptr;
    EXPECT_TRUE(warnings.filter("Binding loop").isEmpty()) << warnings.join('\n').toStdString();
    ASSERT_TRUE(message && confirm && title);
    EXPECT_EQ(title->property("text").toString(), "Reset all settings?");
    EXPECT_LE(title->mapRectToScene(QRectF(0, 0, title->width(), title->height())).bottom(),
              message->mapRectToScene(QRectF(0, 0, 1, 1)).top());
    EXPECT_GT(message->height(), 1.5 * QFontMetricsF(message->property("font").value<QFont>()).height()) << "wrapped";
    // The whole message above the buttons, all of it inside the window.
    QRectF text = message->mapRectToScene(QRectF(0, 0, message->width(), message->height()));
    QRectF button = confirm->mapRectToScene(QRectF(0, 0, confirm->width(), confirm->height()));
    EXPECT_LE(text.bottom(), button.top());
    EXPECT_GE(text.top(), 0);
    EXPECT_LE(button.bottom(), window->height());
    click(item("ResetConfirmDialogCancel"));
}

// The sidebar is 200 wide and the header's pickers 132 and 110 (wider only where their words
// need it); the page title is set in the
// theme's display design, so a theme with serif titles shows a serif title over its body text.
TEST_F(SettingsWindowTest, TheShellsWidthsAndTheTitlesDisplayDesign) {
    open(SettingsPanel::appearance, "");
    EXPECT_DOUBLE_EQ(item("SettingsSidebar")->width(), 200);
    EXPECT_DOUBLE_EQ(item("AppThemePicker")->width(), 132);
    // 110, or as wide as its longest word needs here ("System" in this font): never cut.
    QQuickItem* mode = item("AppearanceModePicker");
    EXPECT_DOUBLE_EQ(mode->width(), std::max(110.0, mode->implicitWidth()));
    EXPECT_LE(mode->width(), 124);
    click(item("SettingsSidebarRow_Terminal"));
    EXPECT_DOUBLE_EQ(item("TerminalThemePicker")->width(), 132);

    KestruneTheme serifTitles = model->theme();
    serifTitles.typography.displayDesign = KestruneTheme::FontDesignToken::serif;
    serifTitles.typography.bodyDesign = KestruneTheme::FontDesignToken::standard;
    model->setTheme(serifTitles);
    settle();
    const QFont title = item("SettingsPageTitle")->property("font").value<QFont>();
    const QFont subtitle = item("SettingsPageSubtitle")->property("font").value<QFont>();
    EXPECT_EQ(title.styleHint(), QFont::Serif) << title.family().toStdString();
    EXPECT_EQ(title.family(), "serif");
    EXPECT_NE(subtitle.family(), "serif");
    EXPECT_EQ(title.pixelSize(), 24);
}

}  // namespace
}  // namespace kestrune
