// The controller on real pages: addresses, waiting for loads, scripts and their values, the
// outline, clicking and typing by ref, screenshots, and the store's lifetimes.
#include <gtest/gtest.h>

#include <QByteArray>

#include "Browser/BrowserController.h"
#include "Browser/BrowserStore.h"
#include "BrowserTestSupport.h"

namespace kestrune {
namespace {

using testing::await;

// Drives a BrowserController directly on a live web view, without the action layer. Each fixture
// test gets a new controller, puts a page in through a data: URL or the loopback server, acts on
// it, and reads the outcome back with a script. Clicking and typing find elements by the numbers
// that the snapshot script writes into the page, so that script has to run first. The address
// tests call static functions and need no page, and the store test checks only which controllers
// exist.
class BrowserControllerTest : public ::testing::Test {
protected:
    // The application has to exist before the web view. A failed ASSERT here makes the framework
    // skip the test body.
    void SetUp() override {
        testing::browserApp();
        controller = std::make_shared<BrowserController>();
        ASSERT_NE(controller->webView(), nullptr);
    }
    // The ASSERT returns from load() only, so the test itself carries on after a failed load.
    void load(const std::string& html) { ASSERT_EQ(await(controller->navigate("data:text/html," + html)), true); }
    // The fallback text keeps a missing reply apart from the empty string, which is what undefined
    // gives.
    std::string eval(const std::string& script) { return await(controller->eval(script)).value_or("<no reply>"); }

    std::shared_ptr<BrowserController> controller;
};

TEST(BrowserAddressTest, Normalisation) {
    struct Case {
        const char* text;
        const char* url;  // nullptr: no URL
    };
    // Surrounding white space is trimmed and a bare host gets https. "example.com:8443/docs" is
    // the delicate one: read as a plain URL, everything before the colon would pass for a scheme.
    const Case cases[] = {
        {"", nullptr},
        {" \n\t ", nullptr},
        {"example.com:8443/docs", "https://example.com:8443/docs"},
        {"  http://127.0.0.1:9/x \n", "http://127.0.0.1:9/x"},
        {"file:///tmp/page.html", "file:///tmp/page.html"},
        {"about:blank", "about:blank"},
        {"data:text/html,<b>hi</b>", "data:text/html,%3Cb%3Ehi%3C/b%3E"},
    };
    for (const auto& c : cases) {
        auto url = BrowserController::normalizedURL(c.text);
        if (!c.url) {
            EXPECT_FALSE(url) << c.text;
        } else {
            ASSERT_TRUE(url) << c.text;
            EXPECT_EQ(url->toString(QUrl::FullyEncoded).toStdString(), c.url) << c.text;
        }
    }
}

TEST(BrowserAddressTest, SelectorsAndLiteralsSurviveQuotesAndBackslashes) {
    // The ref a"b\c becomes a\"b\\c inside the quoted attribute value, so neither character can
    // end the string early.
    EXPECT_EQ(BrowserController::refSelector("a\"b\\c"), "[data-kestrune-ref=\"a\\\"b\\\\c\"]");
    EXPECT_EQ(BrowserController::jsString("x\"y\n"), "\"x\\\"y\\n\"");
    EXPECT_EQ(BrowserController::jsString("\xff"), "\"\"");  // not UTF-8: the empty literal
}

// Strings arrive bare, numbers, booleans, arrays and objects as JSON text, and undefined as
// nothing. The last case shows that a script may hold several statements: its value is that of the
// final one, 5 * 2.
TEST_F(BrowserControllerTest, ScriptValuesAsText) {
    load("<title>hi</title>");
    struct Case {
        const char* script;
        const char* text;
    } cases[] = {
        {"document.title", "hi"},
        {"'a \"quoted\" string'", "a \"quoted\" string"},
        {"1 < 2", "true"},
        {"40 + 2", "42"},
        {"7 / 2", "3.5"},
        {"({n: 1})", "{\"n\":1}"},
        {"[1, 'two', null]", "[1,\"two\",null]"},
        {"undefined", ""},
        {"var x = 5; x * 2", "10"},
    };
    for (const auto& c : cases) EXPECT_EQ(eval(c.script), c.text) << c.script;
    EXPECT_EQ(eval("throw new Error('boom')").rfind("error: ", 0), 0u);
    EXPECT_NE(eval("throw new Error('boom')").find("boom"), std::string::npos);
    EXPECT_EQ(eval("nope(").rfind("error: ", 0), 0u);  // a syntax error is an error too
}

TEST_F(BrowserControllerTest, OutlineNumbersElementsAndClickAndTypeUseTheRefs) {
    // The label is 50 + 1 + 50 = 101 characters long and the outline keeps 80: the first word, the
    // space and 29 characters of the second.
    std::string longText(50, 'x');
    // Each element takes a different route to its line: the div is listed by its role instead of
    // its tag and has its white space collapsed, and the input, having no text, shows its
    // placeholder.
    load("<button onclick=\"document.title='clicked'\">Go</button><a href='x'>Link</a>"
         "<div role=tab>  Tab\n\n  one </div><input id=f placeholder='Your name'>"
         "<button>" + longText + " " + longText + "</button>");
    std::string outline = eval(BrowserController::snapshotScript());
    EXPECT_EQ(outline,
              "[0] <button button> \"Go\"\n"
              "[1] <a a> \"Link\"\n"
              "[2] <div tab> \"Tab one\"\n"
              "[3] <input input> \"Your name\"\n"
              "[4] <button button> \"" + (longText + " " + longText).substr(0, 80) + "\"");
    // The snapshot leaves its numbers in the page as attributes, which is how a later click or
    // type finds the element.
    EXPECT_EQ(eval("document.querySelector('button').getAttribute('data-kestrune-ref')"), "0");

    EXPECT_EQ(await(controller->click("0")), "ok");
    EXPECT_EQ(eval("document.title"), "clicked");
    EXPECT_EQ(await(controller->click("7")), "not found");
    // Unescaped, this ref would close the attribute selector and start another. Escaped, it simply
    // matches nothing.
    EXPECT_EQ(await(controller->click("x\"] , [y\\")), "not found");

    // The listeners sit on the body, not on the input, so they record only events that bubble.
    eval("window.events = []; var f = document.getElementById('f');"
         "document.body.addEventListener('input', e => events.push('input:' + e.bubbles));"
         "document.body.addEventListener('change', e => events.push('change:' + e.bubbles)); 0");
    const std::string text = "say \"hi\" \\ 'there'\nnext line";
    EXPECT_EQ(await(controller->type("3", text)), "ok");
    EXPECT_EQ(eval("document.getElementById('f').value"), "say \"hi\" \\ 'there'next line");  // an input drops line breaks
    // One input and one change event for the whole text, in that order, not one for each
    // character.
    EXPECT_EQ(eval("events.join(',')"), "input:true,change:true");
    EXPECT_EQ(await(controller->type("9", text)), "not found");
}

TEST_F(BrowserControllerTest, TypedTextArrivesExactlyInATextArea) {
    load("<textarea></textarea>");
    // Run only for its effect: it gives the text area ref 0.
    eval(BrowserController::snapshotScript());
    const std::string text = "quotes \" ' backslash \\ and\nline breaks\n";
    EXPECT_EQ(await(controller->type("0", text)), "ok");
    EXPECT_EQ(eval("document.querySelector('textarea').value"), text);
}

TEST_F(BrowserControllerTest, WaitsForTheLoadItAskedFor) {
    testing::LoopbackHTTP http;
    // No URL: false at once, and an earlier call keeps waiting.
    auto slow = testing::start(controller->navigate(http.url("/slow/one")));
    // The result is an optional, so a timeout would not compare equal to false.
    EXPECT_EQ(await(controller->navigate("   ")), false);
    EXPECT_TRUE(controller->isWaiting());
    EXPECT_FALSE(slow->has_value());

    // An end that names an earlier navigation leaves the wait alone.
    controller->loadEnded();
    EXPECT_TRUE(controller->isWaiting());

    // A newer navigation ends the earlier wait as soon as it starts; its own wait ends with its load.
    auto second = testing::start(controller->navigate(http.url("/page")));
    ASSERT_TRUE(testing::pumpUntil([&] { return slow->has_value(); }, std::chrono::seconds(1)));
    // The replaced call also gives true. In this test only the address without a URL gives false,
    // so true means that the wait is over, not that the page loaded.
    EXPECT_EQ(**slow, true);
    ASSERT_TRUE(testing::pumpUntil([&] { return second->has_value(); }, std::chrono::seconds(20)));
    EXPECT_EQ(eval("document.title"), "/page");
    EXPECT_FALSE(controller->isWaiting());

    // A closed port: the load fails and the wait ends.
    EXPECT_EQ(await(controller->navigate("http://127.0.0.1:1/")), true);

    // The content process ends: the waiting call returns and nothing reloads.
    auto third = testing::start(controller->navigate(http.url("/slow/two")));
    // Calls the handler directly, so no real process has to be killed.
    controller->contentProcessEnded();
    ASSERT_TRUE(testing::pumpUntil([&] { return third->has_value(); }, std::chrono::seconds(1)));
    EXPECT_EQ(**third, true);
    EXPECT_FALSE(controller->isWaiting());
}

// Covers the empty result only; the end-to-end test checks the bytes of a real PNG.
TEST_F(BrowserControllerTest, ScreenshotIsAPNGOrNothing) {
    load("<body style='background:#3060c0'>shot</body>");
    // Not in a window: there is nothing to grab.
    EXPECT_EQ(await(controller->screenshot()), "");
}

TEST(BrowserStoreTest, ControllersLiveWithTheirPanes) {
    testing::browserApp();
    BrowserStore store;
    auto a = store.controller("a");
    // Asking again returns the same controller; only the first request for an id makes one.
    EXPECT_EQ(store.controller("a"), a);
    store.controller("b");
    // An id the store does not hold is ignored.
    store.closeAll({"missing"});
    EXPECT_EQ(store.size(), 2u);
    store.closeAll({"a"});
    // existing() only looks. Asking controller() here would make a new one and hide the result of
    // the close.
    EXPECT_EQ(store.existing("a"), nullptr);
    EXPECT_NE(store.controller("a"), a);  // a new page after closing
    // Drops the "a" made on the line before and keeps "b"; the empty list below then closes
    // everything.
    store.retainOnly({"b"});
    EXPECT_EQ(store.size(), 1u);
    store.retainOnly({});
    EXPECT_EQ(store.size(), 0u);
}

}  // namespace
}  // namespace kestrune
