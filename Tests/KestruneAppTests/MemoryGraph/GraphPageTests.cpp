// The graph page in a real web engine: what the controller pushes before and after the page
// loads, the replay after the content process dies, the selection messages it accepts, the
// store's lifetimes, and the pane itself: a node clicked on the page opens its details.
#include <gtest/gtest.h>

#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>
#include <map>

#include "DesignSystem/ThemeModel.h"
#include "MemoryGraph/GraphController.h"
#include "MemoryGraph/GraphStore.h"
#include "MemoryGraph/MemoryGraphViewController.h"
#include "Memory/MemoryServerConfig.h"
#include "Support/AppPaths.h"
#include "Support/UserDefaults.h"
#include "Themes/PreferenceStores.h"
#include "MemoryGraphTestSupport.h"
#include "TestSupport.h"

namespace kestrune {
namespace {

using namespace graphtest;

MemoryGraph twoNodes(const std::string& a = "Alpha") {
    MemoryGraph g;
    g.nodes.push_back({"a", a, "knowledge", NodeSource::server, {}, std::nullopt});
    g.nodes.push_back({"b", "Beta", "note", NodeSource::imported, {}, std::nullopt});
    g.edges.push_back({"a", "b", "links", NodeSource::imported});
    return g;
}

class GraphPageTest : public ::testing::Test {
protected:
    void SetUp() override {
        graphApp();
        window = std::make_unique<QQuickWindow>();
        window->resize(640, 480);
        window->show();
    }
    void host(GraphController& c) {
        c.webView()->setParentItem(window->contentItem());
        c.webView()->setSize(QSizeF(640, 480));
    }
    QVariant eval(GraphController& c, const std::string& script) {
        // Shared: an answer that comes after the wait gave up has somewhere to go.
        auto out = std::make_shared<std::optional<QVariant>>();
        c.evaluate(script, [out](QVariant v) { *out = std::move(v); });
        testing::pumpUntil([&] { return out->has_value(); }, std::chrono::seconds(10));
        return out->value_or(QVariant());
    }
    QVariantMap debug(GraphController& c) { return eval(c, "window.graphDebug()").toMap(); }
    std::unique_ptr<QQuickWindow> window;
};

TEST_F(GraphPageTest, PushesBeforeTheLoadAreReplayedLastOneWinsAndAFocusIsLost) {
    GraphController c;
    host(c);
    c.render(twoNodes("first"));
    c.render(twoNodes("second"));
    c.setTheme({{"background", "#112233"}});
    c.setFilter("imported");
    c.focusNode("a");
    ASSERT_TRUE(testing::pumpUntil([&] { return c.didLoadPage(); }, std::chrono::seconds(20)));
    QVariantMap state = debug(c);
    EXPECT_EQ(state.value("nodes").toInt(), 2);
    EXPECT_EQ(state.value("filter").toString(), "imported");
    EXPECT_EQ(state.value("background").toString(), "#112233");
    EXPECT_TRUE(state.value("focused").isNull());
    EXPECT_TRUE(eval(c, "window.graphNodeAt('a')").isNull());  // filtered out: server node

    // After the load a focus reaches the page as one JSON string, quotes and all.
    c.setFilter("both");
    c.focusNode("a");
    EXPECT_TRUE(testing::pumpUntil([&] { return debug(c).value("focused").toString() == "a"; }));
    c.setFilter("say \"both\"");
    EXPECT_EQ(c.lastFilter(), "say \"both\"");
    EXPECT_TRUE(testing::pumpUntil([&] { return debug(c).value("filter").toString() == "both"; }));
    c.setFilter("");
    EXPECT_EQ(c.lastFilter(), "");
}

TEST_F(GraphPageTest, AfterTheContentProcessDiesThePageComesBackWithItsGraphUnasked) {
    GraphController c;
    host(c);
    c.setTheme({{"background", "#010203"}});
    c.render(twoNodes());
    ASSERT_TRUE(testing::pumpUntil([&] { return c.didLoadPage() && debug(c).value("nodes").toInt() == 2; },
                                   std::chrono::seconds(20)));
    eval(c, "window.renderGraph({nodes:[],edges:[]}); 0");
    EXPECT_EQ(eval(c, "document.getElementById('empty').className").toString(), "shown");
    c.contentProcessDidTerminate();
    EXPECT_FALSE(c.didLoadPage());
    ASSERT_TRUE(testing::pumpUntil([&] { return c.didLoadPage(); }, std::chrono::seconds(20)));
    ASSERT_TRUE(testing::pumpUntil([&] { return debug(c).value("nodes").toInt() == 2; }));
    EXPECT_EQ(eval(c, "document.getElementById('empty').className").toString(), "");
    EXPECT_EQ(debug(c).value("background").toString(), "#010203");
}

TEST_F(GraphPageTest, AfterTheLayoutSettlesEveryLabelIsInsideThePage) {
    GraphController c;
    host(c);
    MemoryGraph g;
    for (int i = 0; i < 40; ++i) {
        g.nodes.push_back({"n" + std::to_string(i), "a memory with a longer title " + std::to_string(i), "knowledge",
                           NodeSource::server, {}, std::nullopt});
        if (i) g.edges.push_back({"n" + std::to_string(i - 1), "n" + std::to_string(i), "links", NodeSource::server});
    }
    c.render(g);
    ASSERT_TRUE(testing::pumpUntil([&] { return c.didLoadPage() && debug(c).value("settled").toBool(); }, std::chrono::seconds(20)));
    // The right end of the furthest label drawn, in page pixels.
    double right = 0;
    for (const QVariant& v : eval(c, "window.graphLabels()").toList())
        right = std::max(right, v.toMap().value("x").toDouble() + v.toMap().value("w").toDouble());
    EXPECT_GT(right, 320);
    EXPECT_LE(right, 640);
}

// Labels of a crowded graph never overlap: the best connected node keeps its label, and the
// hovered and the selected node show theirs wherever they are.
TEST_F(GraphPageTest, CrowdedLabelsNeverOverlapAndTheHoveredAndSelectedAlwaysShow) {
    GraphController c;
    host(c);
    MemoryGraph g;
    g.nodes.push_back({"hub", "the hub everything links to", "knowledge", NodeSource::server, {}, std::nullopt});
    for (int i = 0; i < 39; ++i) {
        g.nodes.push_back({"n" + std::to_string(i), "a memory with a longer title " + std::to_string(i), "knowledge",
                           NodeSource::server, {}, std::nullopt});
        g.edges.push_back({"hub", "n" + std::to_string(i), "links", NodeSource::server});
    }
    c.render(g);
    ASSERT_TRUE(testing::pumpUntil([&] { return c.didLoadPage() && debug(c).value("settled").toBool(); }, std::chrono::seconds(20)));
    auto labels = [&] {
        std::map<std::string, QRectF> out;
        for (const QVariant& v : eval(c, "window.graphLabels()").toList()) {
            QVariantMap m = v.toMap();
            out[m.value("id").toString().toStdString()] =
                QRectF(m.value("x").toDouble(), m.value("y").toDouble(), m.value("w").toDouble(), m.value("h").toDouble());
        }
        return out;
    };
    auto expectApart = [](const std::map<std::string, QRectF>& drawn) {
        for (auto a = drawn.begin(); a != drawn.end(); ++a)
            for (auto b = std::next(a); b != drawn.end(); ++b)
                EXPECT_FALSE(a->second.intersects(b->second)) << a->first << " over " << b->first;
    };
    auto drawn = labels();
    expectApart(drawn);
    EXPECT_TRUE(drawn.count("hub")) << "the best connected node keeps its label";
    EXPECT_LT(drawn.size(), 40u) << "the fixture crowds some labels out";
    EXPECT_GT(drawn.size(), 4u);

    // A node whose label gave way, hovered by the mouse.
    std::string hidden;
    for (int i = 0; i < 39 && hidden.empty(); ++i)
        if (!drawn.count("n" + std::to_string(i))) hidden = "n" + std::to_string(i);
    ASSERT_FALSE(hidden.empty());
    QVariantList at = eval(c, "window.graphNodeAt('" + hidden + "')").toList();
    ASSERT_EQ(at.size(), 2);
    QPointF point = c.webView()->mapToScene(QPointF(at[0].toDouble(), at[1].toDouble()));
    QTest::mouseMove(window.get(), point.toPoint() + QPoint(1, 0));
    EXPECT_TRUE(testing::pumpUntil([&] { return labels().count(hidden) == 1; })) << hidden << " hovered";
    expectApart(labels());

    // Selected, and the mouse gone: the selected label shows whatever it would have covered.
    QTest::mouseMove(window.get(), QPoint(2, 2));
    std::string other = hidden == "n0" ? "n1" : "n0";
    c.focusNode(other);
    ASSERT_TRUE(testing::pumpUntil([&] { return debug(c).value("focused").toString() == QString::fromStdString(other); }));
    EXPECT_TRUE(testing::pumpUntil([&] { return labels().count(other) == 1; })) << other << " selected";
    expectApart(labels());
}

MemoryGraph chain(int count) {
    MemoryGraph g;
    for (int i = 0; i < count; ++i) {
        g.nodes.push_back({"n" + std::to_string(i), "a memory with a longer title " + std::to_string(i), "knowledge",
                           NodeSource::server, {}, std::nullopt});
        if (i) g.edges.push_back({"n" + std::to_string(i - 1), "n" + std::to_string(i), "links", NodeSource::server});
    }
    return g;
}

// However far a large graph is zoomed out its nodes stay big enough to see and point at; the
// node under the mouse grows, is ringed and takes a pointing cursor, and lets go when it leaves.
TEST_F(GraphPageTest, NodesOfALargeGraphCanBeSeenAndHovered) {
    GraphController c;
    host(c);
    c.render(chain(300));
    ASSERT_TRUE(testing::pumpUntil([&] { return c.didLoadPage() && debug(c).value("settled").toBool(); }, std::chrono::seconds(30)));
    QVariantMap state = debug(c);
    EXPECT_LT(state.value("zoom").toDouble(), 1.3) << "the fixture is zoomed out";
    EXPECT_GE(state.value("radius").toDouble(), 4.0);
    QVariantList at = eval(c, "window.graphNodeAt('n150')").toList();
    ASSERT_EQ(at.size(), 2);
    QPointF point = c.webView()->mapToScene(QPointF(at[0].toDouble(), at[1].toDouble()));
    QTest::mouseMove(window.get(), point.toPoint());
    ASSERT_TRUE(testing::pumpUntil([&] { return debug(c).value("hovered").toString() == "n150"; }));
    EXPECT_EQ(debug(c).value("cursor").toString(), "pointer");
    QTest::mouseMove(window.get(), QPoint(2, 2));
    ASSERT_TRUE(testing::pumpUntil([&] { return debug(c).value("hovered").isNull(); }));
    EXPECT_EQ(debug(c).value("cursor").toString(), "grab");
}

// Dragged so that half the graph is past the left edge, and with the mouse on the node nearest
// that edge, every label drawn lies whole inside the page.
TEST_F(GraphPageTest, DraggedPastTheEdgeNoLabelIsCutByIt) {
    GraphController c;
    host(c);
    c.render(chain(40));
    ASSERT_TRUE(testing::pumpUntil([&] { return c.didLoadPage() && debug(c).value("settled").toBool(); }, std::chrono::seconds(20)));
    const QPoint from = c.webView()->mapToScene(QPointF(420, 240)).toPoint();
    QVariantList before = eval(c, "window.graphNodeAt('n0')").toList();
    QTest::mousePress(window.get(), Qt::LeftButton, {}, from);
    for (int i = 1; i <= 10; ++i) QTest::mouseMove(window.get(), from - QPoint(26 * i, 0));
    QTest::mouseRelease(window.get(), Qt::LeftButton, {}, from - QPoint(260, 0));
    ASSERT_TRUE(testing::pumpUntil([&] {
        QVariantList now = eval(c, "window.graphNodeAt('n0')").toList();
        return now.size() == 2 && before.size() == 2 && now[0].toDouble() < before[0].toDouble() - 200;
    })) << "the drag did not pan";
    auto insideAll = [&](const char* when) {
        QVariantList labels = eval(c, "window.graphLabels()").toList();
        EXPECT_GT(labels.size(), 3) << when;
        for (const QVariant& v : labels) {
            QVariantMap m = v.toMap();
            const double x = m.value("x").toDouble(), y = m.value("y").toDouble();
            EXPECT_GE(x, 0) << when << " " << m.value("id").toString().toStdString();
            EXPECT_LE(x + m.value("w").toDouble(), 640.5) << when << " " << m.value("id").toString().toStdString();
            EXPECT_GE(y, 0) << when;
            EXPECT_LE(y + m.value("h").toDouble(), 480.5) << when;
        }
    };
    // What graphLabels reports is the frame drawn after the pan.
    ASSERT_TRUE(testing::pumpUntil([&] { return debug(c).value("drawn").toBool(); }))
        << eval(c, "JSON.stringify(window.graphDebug())").toString().toStdString();
    insideAll("dragged");
    // The node nearest the left edge, hovered: its whole label shows inside the page.
    QVariantList nearest = eval(c, "(function(){var b=null;for(var i=0;i<40;i++){var p=window.graphNodeAt('n'+i);"
                                   "if(p&&p[0]>=4&&p[1]>=10&&p[1]<=470&&(!b||p[0]<b[0]))b=[p[0],p[1],'n'+i];}return b;})()")
                               .toList();
    ASSERT_EQ(nearest.size(), 3);
    QTest::mouseMove(window.get(), c.webView()->mapToScene(QPointF(nearest[0].toDouble(), nearest[1].toDouble())).toPoint());
    ASSERT_TRUE(testing::pumpUntil([&] { return debug(c).value("hovered").toString() == nearest[2].toString(); }));
    ASSERT_TRUE(testing::pumpUntil([&] { return debug(c).value("drawn").toBool(); }));
    insideAll("hovered");
}

TEST_F(GraphPageTest, OnlyAGraphSelectWithAStringNodeIdReachesTheCallback) {
    GraphController c;
    std::vector<std::string> picked;
    c.onSelectNode = [&](const std::string& id) { picked.push_back(id); };
    c.receive("graphSelect", QVariantMap{{"nodeId", 7}});
    c.receive("graphSelect", QString("a"));
    c.receive("other", QVariantMap{{"nodeId", "a"}});
    c.receive("graphSelect", QVariantMap{{"nodeId", "a"}});
    EXPECT_EQ(picked, std::vector<std::string>{"a"});
    c.removeAllMessageHandlers();
    c.receive("graphSelect", QVariantMap{{"nodeId", "b"}});
    EXPECT_EQ(picked.size(), 1u);
}

TEST_F(GraphPageTest, TheStoreKeepsOneControllerPerPaneUntilItsPaneGoes) {
    GraphStore store;
    GraphController& one = store.controller("p1");
    EXPECT_EQ(&store.controller("p1"), &one);
    store.controller("p2");
    store.closeAll({"nope"});
    EXPECT_EQ(store.size(), 2u);
    store.closeAll({"p1"});
    EXPECT_EQ(store.size(), 1u);
    store.retainOnly({});
    EXPECT_EQ(store.size(), 0u);
}

// The pane over a database made with the server's schema and a notes folder: a node clicked on
// the page opens its details, labels stay text, the connected list selects, the sidebar form has
// no close button.
class MemoryGraphViewTest : public GraphPageTest {
protected:
    void SetUp() override {
        GraphPageTest::SetUp();
        auto root = testing::makeTempDir("graphview");
        db = root / "memory.db";
        ASSERT_EQ(exec(db, serverSchema()), "");
        ASSERT_EQ(exec(db, entry("e1", "knowledge", "<b>Bold</b> <img src=x onerror=\"window.__owned=1\">", "the body",
                                 "'/work/app'") +
                               entry("e2", "decision", "Other project", "", "'/elsewhere'") +
                               "INSERT INTO entities VALUES ('n1','Widget','module','t');"
                               "INSERT INTO mentions VALUES ('e1','n1');"),
                  "");
        notes = root / "notes";
        writeFile(notes / "alpha.md", "# Alpha Note\nabout [[beta]]");
        writeFile(notes / "beta.md", "# Beta Note");
        UserDefaults::standard().setString("Kestrune.memoryNotesFolder", notes.string());
        std::filesystem::create_directories(MemoryServerConfig::defaultURL().parent_path());
        writeFile(MemoryServerConfig::defaultURL(), "{\"port\":1,\"token\":\"graphtesttoken0123456789\",\"dbPath\":\"" + db.string() + "\"}");
    }
    void TearDown() override {
        view.reset();
        component.reset();
        std::filesystem::remove(MemoryServerConfig::defaultURL());
        UserDefaults::standard().remove("Kestrune.memoryNotesFolder");
    }
    QQuickItem* show(GraphController& c, const QString& paneID, QQuickItem* parent = nullptr) {
        engine = std::make_unique<QQmlEngine>();
        component = std::make_unique<QQmlComponent>(engine.get());
        component->setData("import QtQuick\nimport Kestrune\nMemoryGraphView { anchors.fill: parent }", QUrl());
        // Made in its place, as a loader makes it: a hidden place makes it hidden from the start.
        QQuickItem* place = parent ? parent : window->contentItem();
        QObject* object = component->createWithInitialProperties({{"paneID", paneID},
                                                                  {"controller", QVariant::fromValue(&c)},
                                                                  {"workspacePath", "/work/app"},
                                                                  {"closable", !paneID.isEmpty()},
                                                                  {"parent", QVariant::fromValue(place)}});
        EXPECT_TRUE(object) << component->errorString().toStdString();
        view.reset(qobject_cast<QQuickItem*>(object));
        return view.get();
    }
    // Delegates are found through the item tree, not the object tree.
    static QQuickItem* itemNamed(QQuickItem* item, const QString& name) {
        if (item->objectName() == name) return item;
        for (QQuickItem* c : item->childItems())
            if (QQuickItem* hit = itemNamed(c, name)) return hit;
        return nullptr;
    }
    QQuickItem* child(const char* name) { return itemNamed(view.get(), QString::fromUtf8(name)); }
    MemoryGraphViewController* model() { return view->property("model").value<MemoryGraphViewController*>(); }

    std::filesystem::path db, notes;
    std::unique_ptr<QQmlEngine> engine;
    std::unique_ptr<QQmlComponent> component;
    std::unique_ptr<QQuickItem> view;
};

TEST_F(MemoryGraphViewTest, ANodeClickedOnThePageOpensItsDetailsAsPlainText) {
    GraphController c;
    show(c, "p1");
    ASSERT_TRUE(model());
    ASSERT_TRUE(testing::pumpUntil([&] { return !model()->isLoading() && c.didLoadPage(); }, std::chrono::seconds(20)));
    // The workspace's memory, its entity and both notes; the other project's memory is scoped out.
    EXPECT_EQ(model()->nodeCount(), 4);
    ASSERT_TRUE(testing::pumpUntil([&] { return debug(c).value("settled").toBool() && debug(c).value("bridge").toBool(); }));

    QVariantList at = eval(c, "window.graphNodeAt('server:entry:e1')").toList();
    ASSERT_EQ(at.size(), 2);
    QQuickItem* page = c.webView();
    QPointF point = page->mapToScene(QPointF(at[0].toDouble(), at[1].toDouble()));
    QTest::mouseClick(window.get(), Qt::LeftButton, {}, point.toPoint());
    ASSERT_TRUE(testing::pumpUntil([&] { return model()->hasSelection(); })) << "no selection from the page";
    EXPECT_EQ(model()->selectedID(), "server:entry:e1");
    QQuickItem* label = child("GraphDetailLabel");
    ASSERT_TRUE(label);
    EXPECT_EQ(label->property("text").toString(), "<b>Bold</b> <img src=x onerror=\"window.__owned=1\">");
    EXPECT_EQ(label->property("textFormat").toInt(), int(Qt::PlainText));
    EXPECT_EQ(child("GraphDetailBody")->property("text").toString(), "the body");
    EXPECT_EQ(child("GraphDetailProject")->property("text").toString(), "Project: /work/app");
    EXPECT_EQ(eval(c, "document.querySelectorAll('img,b').length + (window.__owned ? 100 : 0)").toInt(), 0);
    EXPECT_EQ(child("GraphConnectedHeading")->property("text").toString(), "Connected (1)");

    EXPECT_TRUE(child("GraphPaneClose")->isVisible());

    // The page is as large as its place in the view, and follows it.
    QQuickItem* host = child("GraphWebView");
    ASSERT_TRUE(host);
    auto pageSize = [&] { return eval(c, "[window.innerWidth, window.innerHeight]").toList(); };
    auto fits = [&] {
        QVariantList s = pageSize();
        return s.size() == 2 && std::abs(s[0].toDouble() - host->width()) <= 1 && std::abs(s[1].toDouble() - host->height()) <= 1;
    };
    EXPECT_TRUE(testing::pumpUntil(fits)) << pageSize()[0].toDouble() << " x " << pageSize()[1].toDouble() << " in "
                                          << host->width() << " x " << host->height();
    view->setWidth(400);
    EXPECT_TRUE(testing::pumpUntil(fits)) << pageSize()[0].toDouble() << " wide in " << host->width();
}

TEST_F(MemoryGraphViewTest, AConnectedRowSelectsItsNodeAndTheNotesFilterReachesThePage) {
    GraphController c;
    show(c, "p1");
    ASSERT_TRUE(testing::pumpUntil([&] { return !model()->isLoading() && c.didLoadPage(); }, std::chrono::seconds(20)));
    model()->selectFromPage("server:entry:e1");
    // A page selection slides the panel open; its rows reach their place when it has opened.
    QQuickItem* panel = child("GraphDetailPanel");
    ASSERT_TRUE(panel);
    ASSERT_TRUE(testing::pumpUntil([&] { return panel->opacity() == 1.0; }));
    QTest::qWait(50);
    // A connected row selects its node and the page focuses it.
    QQuickItem* row = child("GraphConnected_server:entity:n1");
    ASSERT_TRUE(row);
    QPoint onRow = row->mapToScene(QPointF(20, row->height() / 2)).toPoint();
    ASSERT_TRUE(window->contentItem()->contains(onRow));
    QTest::mouseClick(window.get(), Qt::LeftButton, {}, onRow);
    EXPECT_TRUE(testing::pumpUntil([&] { return model()->selectedID() == "server:entity:n1"; }));
    EXPECT_EQ(child("GraphDetailLabel")->property("text").toString(), "Widget");
    EXPECT_TRUE(testing::pumpUntil([&] { return debug(c).value("focused").toString() == "server:entity:n1"; }));

    // "Notes" reaches the page at once.
    QQuickItem* notesFilter = child("GraphFilterNotes");
    QTest::mouseClick(window.get(), Qt::LeftButton, {}, notesFilter->mapToScene(QPointF(10, 10)).toPoint());
    EXPECT_TRUE(testing::pumpUntil([&] { return debug(c).value("filter").toString() == "imported"; }));
}

// Typed into the search field, Return rings the node the text names, and that node is the one
// the details show.
TEST_F(MemoryGraphViewTest, SearchAndReturnSelectTheRingedNode) {
    window->resize(640, 280);  // a short pane: the details take much of its height
    GraphController c;
    show(c, "p1");
    ASSERT_TRUE(testing::pumpUntil([&] { return !model()->isLoading() && c.didLoadPage(); }, std::chrono::seconds(20)));
    ASSERT_TRUE(testing::pumpUntil([&] { return debug(c).value("settled").toBool() && debug(c).value("bridge").toBool(); }));
    QQuickItem* search = child("GraphSearch");
    ASSERT_TRUE(search);
    QTest::mouseClick(window.get(), Qt::LeftButton, {}, search->mapToScene(QPointF(20, search->height() / 2)).toPoint());
    ASSERT_TRUE(testing::pumpUntil([&] { return search->hasActiveFocus(); }));
    for (char ch : std::string("beta note")) QTest::keyClick(window.get(), ch);
    QTest::keyClick(window.get(), Qt::Key_Return);
    ASSERT_TRUE(testing::pumpUntil([&] { return model()->hasSelection(); })) << "Return selected nothing";
    EXPECT_EQ(model()->selectedLabel(), "Beta Note");
    EXPECT_EQ(debug(c).value("focused").toString(), model()->selectedID());
    EXPECT_EQ(child("GraphDetailLabel")->property("text").toString(), "Beta Note");
    EXPECT_EQ(child("GraphDetailSource")->property("text").toString().left(4), "Note");
    // With the details open below, the ringed node is still on the page.
    QQuickItem* panel = child("GraphDetailPanel");
    ASSERT_TRUE(testing::pumpUntil([&] { return panel->opacity() == 1.0 && panel->height() > 0; }));
    auto onPage = [&] {
        QVariantList at = eval(c, "window.graphNodeAt(" + GraphController::jsString(model()->selectedID().toStdString()) + ")").toList();
        QVariantList size = eval(c, "[window.innerWidth, window.innerHeight]").toList();
        return at.size() == 2 && size.size() == 2 && at[0].toDouble() >= 0 && at[1].toDouble() >= 0 &&
               at[0].toDouble() <= size[0].toDouble() && at[1].toDouble() <= size[1].toDouble();
    };
    EXPECT_TRUE(testing::pumpUntil(onPage)) << "the ringed node went off the page";
    // Another search moves ring and details together.
    QTest::mouseClick(window.get(), Qt::LeftButton, {}, search->mapToScene(QPointF(20, search->height() / 2)).toPoint());
    QTest::keyClick(window.get(), Qt::Key_A, Qt::ControlModifier);
    for (char ch : std::string("widget")) QTest::keyClick(window.get(), ch);
    QTest::keyClick(window.get(), Qt::Key_Return);
    ASSERT_TRUE(testing::pumpUntil([&] { return model()->selectedLabel() == "Widget"; }));
    EXPECT_EQ(debug(c).value("focused").toString(), model()->selectedID());
}

TEST_F(MemoryGraphViewTest, AViewMadeHiddenLoadsWhenItIsFirstShown) {
    QQuickItem hidden(window->contentItem());
    hidden.setSize(QSizeF(640, 480));
    hidden.setVisible(false);
    GraphController c;
    show(c, "", &hidden);
    testing::spin(300);
    EXPECT_EQ(model()->loadCount(), 0);
    // What the memory server wrote in the meantime is there when the view shows.
    ASSERT_EQ(exec(db, entry("e3", "knowledge", "Written later", "", "'/work/app'")), "");
    hidden.setVisible(true);
    ASSERT_TRUE(testing::pumpUntil([&] { return model()->loadCount() == 1 && !model()->isLoading(); }));
    EXPECT_EQ(model()->nodeCount(), 5);
    hidden.setVisible(false);
    hidden.setVisible(true);
    testing::spin(100);
    EXPECT_EQ(model()->loadCount(), 1);
}

// A notes folder set in Settings (the preferences model its field writes through) shows in a
// graph already loaded, on the page too, without its refresh button; cleared, the notes go.
TEST_F(MemoryGraphViewTest, ANotesFolderSetInSettingsShowsInTheLoadedGraph) {
    UserDefaults::standard().remove(MemoryNotesFolderStore::key);
    ThemeModel settings(ThemeModel::storedValues(), true);
    GraphController c;
    show(c, "p1");
    ASSERT_TRUE(testing::pumpUntil([&] { return !model()->isLoading() && c.didLoadPage(); }, std::chrono::seconds(20)));
    ASSERT_EQ(model()->nodeCount(), 2);  // the workspace's memory and its entity, no notes
    const int loads = model()->loadCount();
    settings.setMemoryNotesFolder(notes.string());
    EXPECT_TRUE(testing::pumpUntil([&] { return !model()->isLoading() && model()->nodeCount() == 4; })) << model()->nodeCount();
    EXPECT_TRUE(testing::pumpUntil([&] { return debug(c).value("nodes").toInt() == 4; }));
    EXPECT_GT(model()->loadCount(), loads);
    settings.setMemoryNotesFolder("");
    EXPECT_TRUE(testing::pumpUntil([&] { return !model()->isLoading() && model()->nodeCount() == 2; })) << model()->nodeCount();
}

// A note far past the limit (10.9 MB) is not read: the graph shows the other notes, and the
// notice under the header says which file was left out and why, logged once.
TEST_F(MemoryGraphViewTest, AnOversizedNoteIsLeftOutWithALineSayingWhy) {
    writeFile(notes / "huge.md", "# Huge\n" + std::string(10'888'904 - 7, 'x'));
    testing::LogCapture logs;
    GraphController c;
    show(c, "");
    ASSERT_TRUE(testing::pumpUntil([&] { return model()->loadCount() == 1 && !model()->isLoading(); }, std::chrono::seconds(20)));
    for (const auto& n : model()->graph().nodes) EXPECT_NE(n.label, "Huge");
    const std::string line = "huge.md was skipped: it is 10.9 MB, more than the 1.0 MB a note may hold.";
    EXPECT_EQ(model()->notice().toStdString(), line);
    QQuickItem* notice = child("GraphNotice");
    ASSERT_NE(notice, nullptr);
    EXPECT_TRUE(notice->isVisible());
    EXPECT_EQ(notice->property("text").toString().toStdString(), line);
    EXPECT_EQ(logs.matching("MemoryGraph: " + line).size(), 1u);
    model()->reload();
    ASSERT_TRUE(testing::pumpUntil([&] { return model()->loadCount() == 2 && !model()->isLoading(); }, std::chrono::seconds(20)));
    EXPECT_EQ(logs.matching("MemoryGraph: " + line).size(), 1u);
}

TEST_F(MemoryGraphViewTest, TheSidebarFormHasThePlainHeaderAndALockedDatabaseSaysWhy) {
    sqlite3* writer = nullptr;
    ASSERT_EQ(exec(db, "PRAGMA journal_mode=DELETE;"), "");
    ASSERT_EQ(sqlite3_open(db.c_str(), &writer), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(writer, "BEGIN EXCLUSIVE;", nullptr, nullptr, nullptr), SQLITE_OK);
    GraphController c;
    show(c, "");
    EXPECT_TRUE(child("GraphEmbeddedHeader"));
    EXPECT_FALSE(child("GraphPaneHeader"));
    ASSERT_TRUE(testing::pumpUntil([&] { return !model()->isLoading(); }, std::chrono::seconds(20)));
    EXPECT_EQ(model()->nodeCount(), 2);  // the notes still show
    EXPECT_NE(model()->notice().indexOf("locked"), -1) << model()->notice().toStdString();
    EXPECT_TRUE(child("GraphNotice")->isVisible());
    sqlite3_exec(writer, "COMMIT;", nullptr, nullptr, nullptr);
    sqlite3_close(writer);
}

}  // namespace
}  // namespace kestrune
