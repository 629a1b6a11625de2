/*
 * Holds the symbol table against its two neighbours: the names written in the application's
 * sources and the glyphs in the installed icon font. The first test scans QML and C++ text with
 * regular expressions, so a misspelt name fails here rather than leaving a blank icon on screen.
 * The others look up each table entry in the font and render a known and an unknown name side by
 * side. Missing names are recorded in state shared by the whole process, which the fixture clears
 * before each test.
 */
#include <gtest/gtest.h>

#include <QFont>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickView>
#include <QRawFont>
#include <QRegularExpression>
#include <QTest>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

#include "AppFixture.h"
#include "DesignSystem/SymbolTable.h"

namespace kestrune {
namespace {

namespace fs = std::filesystem;

// Found relative to the fixtures folder, so the scan needs the source tree at test time and not
// just the built program.
const fs::path kSources = fs::path(KESTRUNE_TEST_FIXTURES) / ".." / ".." / "Sources" / "Kestrune";

// A file that cannot be opened gives an empty string, not an error.
std::string readAll(const fs::path& path) {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Every literal symbol name the application's views and controllers use: `name:` of a Symbol
// item, a `symbol:` / `symbolName:` / `icon:` property in QML, and what a C++ function named
// ...Symbol returns.
std::map<std::string, std::string> usedSymbolNames() {
    // emplace keeps the first file found for a name, so a failure names one of its users, not all
    // of them.
    std::map<std::string, std::string> out;  // name -> where
    // The whole quoted text must look like a symbol name: "stop.fill" matches, "Close pane" does
    // not. The re delimiter is needed because the pattern itself contains a bracket followed by a
    // quote, which would end a plain raw string.
    const QRegularExpression literal(R"re("([a-z][a-z0-9]*(?:\.[a-z0-9]+)*)")re");
    auto collect = [&](const QString& text, const fs::path& file) {
        for (auto m = literal.globalMatch(text); m.hasNext();) out.emplace(m.next().captured(1).toStdString(), file.filename().string());
    };
    const QRegularExpression symbolItem(R"(\bSymbol\s*\{)");
    // Takes the rest of the line, so both names in a conditional such as name: on ? "a" : "b" are
    // collected.
    const QRegularExpression nameLine(R"re(^\s*name\s*:\s*(.*)$)re", QRegularExpression::MultilineOption);
    // The capture includes the quotes, since collect finds only quoted names.
    const QRegularExpression symbolProperty(R"re(\b(?:symbol|symbolName|icon)\s*:\s*("[^"]*"))re");
    // The opening brace at the end limits this to function bodies; calls and plain declarations do
    // not match.
    const QRegularExpression cppSymbolFunction(R"re(\w+Symbol\w*\s*\([^)]*\)\s*(?:const\s*)?\{)re");
    for (const auto& entry : fs::recursive_directory_iterator(kSources)) {
        const auto ext = entry.path().extension();
        if (ext != ".qml" && ext != ".cpp") continue;
        const QString text = QString::fromStdString(readAll(entry.path()));
        if (ext == ".qml") {
            for (auto m = symbolItem.globalMatch(text); m.hasNext();) {
                // The item's own block, up to its matching brace.
                auto match = m.next();
                // Starts on the opening brace itself, so depth goes to 1 at the first step and
                // returns to 0 at its partner. If there is no partner, the block runs to the end
                // of the text.
                qsizetype depth = 0, i = match.capturedEnd() - 1;
                qsizetype end = i;
                for (; end < text.size(); ++end) {
                    if (text[end] == '{') ++depth;
                    if (text[end] == '}' && --depth == 0) break;
                }
                const QString block = text.mid(i, end - i);
                for (auto n = nameLine.globalMatch(block); n.hasNext();) collect(n.next().captured(1), entry.path());
            }
            for (auto m = symbolProperty.globalMatch(text); m.hasNext();) collect(m.next().captured(1), entry.path());
        } else {
            for (auto m = cppSymbolFunction.globalMatch(text); m.hasNext();) {
                auto match = m.next();
                qsizetype depth = 0, end = match.capturedEnd() - 1;
                for (; end < text.size(); ++end) {
                    if (text[end] == '{') ++depth;
                    if (text[end] == '}' && --depth == 0) break;
                }
                // Every matching literal in the body counts, whichever branch returns it.
                collect(text.mid(match.capturedEnd(), end - match.capturedEnd()), entry.path());
            }
        }
    }
    return out;
}

class SymbolTableTest : public ::testing::Test {
protected:
    void SetUp() override {
        testing::app();
        SymbolTable::clearMissingNames();
    }
};

TEST_F(SymbolTableTest, EveryNameTheViewsUseIsInTheTable) {
    auto used = usedSymbolNames();
    // Guards against an empty scan, with which the loop below would pass without checking
    // anything.
    EXPECT_TRUE(used.count("stop.fill") && used.count("rectangle.split.2x1")) << "the scan reaches QML and C++";
    for (const auto& [name, file] : used)
        EXPECT_TRUE(SymbolTable::codePoint(name).has_value()) << "\"" << name << "\" (" << file << ") has no glyph";
}

TEST_F(SymbolTableTest, EveryGlyphIsInTheInstalledIconFont) {
    const QString family = SymbolTable::fontFamily();
    ASSERT_FALSE(family.isEmpty());
    QFont font(family);
    font.setPixelSize(24);
    QRawFont raw = QRawFont::fromFont(font);
    ASSERT_TRUE(raw.isValid());
    // Qt quietly substitutes another font when a family is not installed; comparing the family
    // makes sure the glyphs below are looked up in the icon font.
    ASSERT_EQ(raw.familyName(), family);
    auto names = SymbolTable::names();
    EXPECT_TRUE(std::is_sorted(names.begin(), names.end()));
    // A set drops duplicates, so equal sizes mean that each name is listed once.
    EXPECT_EQ(std::set<std::string>(names.begin(), names.end()).size(), names.size());
    for (const auto& name : names) EXPECT_TRUE(raw.supportsCharacter(*SymbolTable::codePoint(name))) << name;
}

TEST_F(SymbolTableTest, AnUnknownNameDrawsNothingAndIsRecorded) {
    QQuickView view;
    view.setResizeMode(QQuickView::SizeRootObjectToView);
    QQmlComponent component(view.engine());
    component.setData(R"(
        import QtQuick
        import Kestrune
        Rectangle {
            width: 120; height: 40; color: "#202020"
            Row {
                Symbol { objectName: "known"; name: "xmark"; size: 24; color: "white" }
                Symbol { objectName: "unknown"; name: "no.such.symbol"; size: 24; color: "white" }
            }
        })", QUrl());
    auto* root = qobject_cast<QQuickItem*>(component.create());
    ASSERT_NE(root, nullptr) << component.errorString().toStdString();
    view.setContent(QUrl(), &component, root);
    view.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));

    auto* known = root->findChild<QQuickItem*>("known");
    auto* unknown = root->findChild<QQuickItem*>("unknown");
    ASSERT_TRUE(known && unknown);
    EXPECT_EQ(known->property("text").toString(), QString::fromUcs4(U"\uE5CD", 1));
    EXPECT_EQ(known->property("font").value<QFont>().family(), SymbolTable::fontFamily());
    EXPECT_TRUE(unknown->property("text").toString().isEmpty());
    // Exact equality also shows that the known name was not recorded, and the unknown one only
    // once.
    EXPECT_EQ(SymbolTable::missingNames(), std::vector<std::string>{"no.such.symbol"});

    // The known glyph draws pixels; the unknown one none.
    QImage image = view.grabWindow();
    if (const char* dir = std::getenv("KESTRUNE_SCREENSHOTS")) image.save(QString(dir) + "/symbols.png");
    // Counts bright pixels inside an item's rectangle. The background #202020 has grey value 32
    // and white has 255, so the limit of 128 leaves out the background and the faint edges of a
    // glyph.
    auto lit = [&](QQuickItem* item) {
        QRectF r = item->mapRectToScene(QRectF(0, 0, item->width(), item->height()));
        int count = 0;
        for (int y = int(r.top()); y < int(r.bottom()); ++y)
            for (int x = int(r.left()); x < int(r.right()); ++x) count += qGray(image.pixel(x, y)) > 128;
        return count;
    };
    EXPECT_GT(lit(known), 20);
    EXPECT_EQ(lit(unknown), 0);
}

}  // namespace
}  // namespace kestrune
