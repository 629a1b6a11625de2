// The chat's inline Markdown against CommonMark's own examples for code spans, inline links and
// emphasis, written out here; the expected HTML is CommonMark's, inside one paragraph, with what
// an inline-only reader that keeps white space does differently: no block structure, raw HTML
// shown as text, an image as its description, a link's address not percent-encoded and no link
// titles.
#include <gtest/gtest.h>

#include <string>

#include "ChatPanes/ChatInlineMarkdown.h"

namespace kestrune {
namespace {

// One case: Markdown as typed, and the HTML expected after commonMarkForm has put the renderer's
// output into CommonMark's tags.
struct Example {
    const char* markdown;
    const char* html;
};

// The renderer's rich text in CommonMark's tags.
std::string commonMarkForm(std::string html) {
    // Has to match the renderer's code span character for character, including the colour and size
    // that expectRendered passes. If the renderer's style changes, this string must change with it
    // or every code span example fails.
    const std::string code = "<span style=\"font-family: monospace; font-size: 11.0px; color: #0a0b0c;\">";
    const std::string open = "<span style=\"white-space: pre-wrap;\">";
    // Output without the outer wrapper comes back as a marked string that equals no expected
    // value, so the failure message shows the raw HTML.
    if (!html.starts_with(open) || !html.ends_with("</span>")) return "not wrapped: " + html;
    // The 7 is the length of "</span>", the wrapper's closing tag.
    html = html.substr(open.size(), html.size() - open.size() - 7);
    // Continues after the inserted text, so a replacement is never scanned again. Tags typed by
    // the user are not touched either, since they arrive escaped, such as &lt;b&gt;.
    auto replace = [&](const std::string& from, const std::string& to) {
        for (size_t at = 0; (at = html.find(from, at)) != std::string::npos; at += to.size()) html.replace(at, from.size(), to);
    };
    replace(code, "<code>");
    // Works only because the wrapper has been cut off. Its closing tag would otherwise turn into a
    // stray </code> at the end.
    replace("</span>", "</code>");
    replace("<i>", "<em>");
    replace("</i>", "</em>");
    replace("<b>", "<strong>");
    replace("</b>", "</strong>");
    // Hard breaks become plain newlines here, so the expected strings do not tell a hard break
    // from a soft one: "a", two spaces, newline, "b" is expected as "a\nb".
    replace("<br/>", "\n");
    return html;
}

// Renders each example with the fixed colour and size that commonMarkForm looks for.
void expectRendered(const std::vector<Example>& examples) {
    for (const auto& e : examples) {
        auto html = ChatInlineMarkdown::html(e.markdown, "#0a0b0c", 11);
        // Guards the dereference below. A failure leaves this helper, skipping the rest of the
        // list, but the calling test carries on.
        ASSERT_TRUE(html) << e.markdown;
        EXPECT_EQ(commonMarkForm(*html), e.html) << "markdown: " << e.markdown;
    }
}

TEST(ChatInlineMarkdownCommonMark, CodeSpans) {
    // One space comes off each end only when both ends have one and the content is not all spaces:
    // "`  ``  `" keeps one space on each side, "` a`" keeps its only space, and "` `" stays as it
    // is. A newline inside counts as a space, so "bar \nbaz" gets two. Backslashes are literal in
    // code, so "`foo\`bar`" closes at the second backtick. A run closes only on a run of equal
    // length, which is why "```foo``" stays text.
    expectRendered({
        {"`foo`", "<code>foo</code>"},
        {"`` foo ` bar ``", "<code>foo ` bar</code>"},
        {"` `` `", "<code>``</code>"},
        {"`  ``  `", "<code> `` </code>"},
        {"` a`", "<code> a</code>"},
        {"`\u00a0b\u00a0`", "<code>\u00a0b\u00a0</code>"},
        {"` `\n`  `", "<code> </code>\n<code>  </code>"},
        {"``\nfoo\nbar  \nbaz\n``", "<code>foo bar   baz</code>"},
        {"``\nfoo \n``", "<code>foo </code>"},
        {"`foo   bar \nbaz`", "<code>foo   bar  baz</code>"},
        {"`foo\\`bar`", "<code>foo\\</code>bar`"},
        {"``foo`bar``", "<code>foo`bar</code>"},
        {"` foo `` bar `", "<code>foo `` bar</code>"},
        {"*foo`*`", "*foo<code>*</code>"},
        {"[not a `link](/foo`)", "[not a <code>link](/foo</code>)"},
        {"`<a href=\"`\">`", "<code>&lt;a href=&quot;</code>&quot;&gt;`"},
        {"<a href=\"`\">`", "&lt;a href=&quot;`&quot;&gt;`"},
        {"`<http://foo.bar.`baz>`", "<code>&lt;http://foo.bar.</code>baz&gt;`"},
        {"<http://foo.bar.`baz>`", "<a href=\"http://foo.bar.`baz\">http://foo.bar.`baz</a>`"},
        {"```foo``", "```foo``"},
        {"`foo", "`foo"},
        {"`foo``bar``", "`foo<code>bar</code>"},
    });
}

// Covers where an address ends, what counts as a title, and which construct wins when brackets
// overlap with code, autolinks, tags or emphasis.
TEST(ChatInlineMarkdownCommonMark, InlineLinks) {
    // Parentheses in a bare address must balance: "[link](foo(and(bar))" opens three and closes
    // two, so it stays text. A no-break space does not separate address from title, so both land
    // in the href. Links do not nest, so the inner one wins and the outer brackets are text. In
    // "![[[foo](uri1)](uri2)](uri3)" foo becomes a link, the brackets around it cannot, and the
    // image flattens it all to "[foo](uri2)". A raw tag is shown as text but still hides the
    // bracket inside its attribute.
    expectRendered({
        {"[link](/uri \"title\")", "<a href=\"/uri\">link</a>"},
        {"[link](/uri)", "<a href=\"/uri\">link</a>"},
        {"[](./target.md)", "<a href=\"./target.md\"></a>"},
        {"[link]()", "<a href=\"\">link</a>"},
        {"[link](<>)", "<a href=\"\">link</a>"},
        {"[]()", "<a href=\"\"></a>"},
        {"[link](/my uri)", "[link](/my uri)"},
        {"[link](</my uri>)", "<a href=\"/my uri\">link</a>"},
        {"[link](foo\nbar)", "[link](foo\nbar)"},
        {"[link](<foo\nbar>)", "[link](&lt;foo\nbar&gt;)"},
        {"[a](<b)c>)", "<a href=\"b)c\">a</a>"},
        {"[link](<foo\\>)", "[link](&lt;foo&gt;)"},
        {"[a](<b)c\n[a](<b)c>\n[a](<b>c)", "[a](&lt;b)c\n[a](&lt;b)c&gt;\n[a](&lt;b&gt;c)"},
        {"[link](\\(foo\\))", "<a href=\"(foo)\">link</a>"},
        {"[link](foo(and(bar)))", "<a href=\"foo(and(bar))\">link</a>"},
        {"[link](foo(and(bar))", "[link](foo(and(bar))"},
        {"[link](foo\\(and\\(bar\\))", "<a href=\"foo(and(bar)\">link</a>"},
        {"[link](<foo(and(bar)>)", "<a href=\"foo(and(bar)\">link</a>"},
        {"[link](foo\\)\\:)", "<a href=\"foo):\">link</a>"},
        {"[link](#fragment)\n\n[link](https://example.com#fragment)\n\n[link](https://example.com?foo=3#frag)",
         "<a href=\"#fragment\">link</a>\n\n<a href=\"https://example.com#fragment\">link</a>\n\n"
         "<a href=\"https://example.com?foo=3#frag\">link</a>"},
        {"[link](foo\\bar)", "<a href=\"foo\\bar\">link</a>"},
        {"[link](foo%20b&auml;)", "<a href=\"foo%20b\u00e4\">link</a>"},
        {"[link](\"title\")", "<a href=\"&quot;title&quot;\">link</a>"},
        {"[link](/url \"title\")\n[link](/url 'title')\n[link](/url (title))",
         "<a href=\"/url\">link</a>\n<a href=\"/url\">link</a>\n<a href=\"/url\">link</a>"},
        {"[link](/url \"title \\\"&quot;\")", "<a href=\"/url\">link</a>"},
        {"[link](/url\u00a0\"title\")", "<a href=\"/url\u00a0&quot;title&quot;\">link</a>"},
        {"[link](/url \"title \"and\" title\")", "[link](/url &quot;title &quot;and&quot; title&quot;)"},
        {"[link](/url 'title \"and\" title')", "<a href=\"/url\">link</a>"},
        // CommonMark drops a continuation line's indentation before reading links; white space
        // kept as written holds it, and the indented title then is no title.
        {"[link](   /uri\n  \"title\"  )", "[link](   /uri\n  &quot;title&quot;  )"},
        {"[link] (/uri)", "[link] (/uri)"},
        {"[link [foo [bar]]](/uri)", "<a href=\"/uri\">link [foo [bar]]</a>"},
        {"[link] bar](/uri)", "[link] bar](/uri)"},
        {"[link [bar](/uri)", "[link <a href=\"/uri\">bar</a>"},
        {"[link \\[bar](/uri)", "<a href=\"/uri\">link [bar</a>"},
        {"[link *foo **bar** `#`*](/uri)", "<a href=\"/uri\">link <em>foo <strong>bar</strong> <code>#</code></em></a>"},
        {"[![moon](moon.jpg)](/uri)", "<a href=\"/uri\">moon</a>"},
        {"[foo [bar](/uri)](/uri)", "[foo <a href=\"/uri\">bar</a>](/uri)"},
        {"[foo *[bar [baz](/uri)](/uri)*](/uri)", "[foo <em>[bar <a href=\"/uri\">baz</a>](/uri)</em>](/uri)"},
        {"![[[foo](uri1)](uri2)](uri3)", "[foo](uri2)"},
        {"*[foo*](/uri)", "*<a href=\"/uri\">foo*</a>"},
        {"[foo *bar](baz*)", "<a href=\"baz*\">foo *bar</a>"},
        {"*foo [bar* baz]", "<em>foo [bar</em> baz]"},
        {"[foo <bar attr=\"](baz)\">", "[foo &lt;bar attr=&quot;](baz)&quot;&gt;"},
        {"[foo`](/uri)`", "[foo<code>](/uri)</code>"},
        {"[foo<http://example.com/?search=](uri)>",
         "[foo<a href=\"http://example.com/?search=](uri)\">http://example.com/?search=](uri)</a>"},
    });
}

// The emphasis examples the hand-written reader got wrong, and the rules they turn on.
TEST(ChatInlineMarkdownCommonMark, Emphasis) {
    // Delimiters pair from the inside out, two at a time where possible. Five underscores on each
    // side split into 2 + 2 + 1, giving two strongs inside one em. Six stars against nine make
    // three strongs and leave three stars as text. In "*foo**bar*" the inner pair could open or
    // close, and 1 + 2 is a multiple of three, so it may not pair with a single star and stays
    // literal. Underscores inside a word do nothing, in Cyrillic as in Latin, while stars do. A
    // no-break space counts as white space beside a delimiter.
    expectRendered({
        {"*foo bar*", "<em>foo bar</em>"},
        {"a * foo bar*", "a * foo bar*"},
        {"a*\"foo\"*", "a*&quot;foo&quot;*"},
        {"*\u00a0a\u00a0*", "*\u00a0a\u00a0*"},
        {"foo*bar*", "foo<em>bar</em>"},
        {"5*6*78", "5<em>6</em>78"},
        {"_ foo bar_", "_ foo bar_"},
        {"foo_bar_", "foo_bar_"},
        {"\u043f\u0440\u0438\u0441\u0442\u0430\u043d\u044f\u043c_\u0441\u0442\u0440\u0435\u043c\u044f\u0442\u0441\u044f_",
         "\u043f\u0440\u0438\u0441\u0442\u0430\u043d\u044f\u043c_\u0441\u0442\u0440\u0435\u043c\u044f\u0442\u0441\u044f_"},
        {"aa_\"bb\"_cc", "aa_&quot;bb&quot;_cc"},
        {"foo-_(bar)_", "foo-<em>(bar)</em>"},
        {"*(*foo)", "*(*foo)"},
        {"*(*foo*)*", "<em>(<em>foo</em>)</em>"},
        {"_foo_bar_baz_", "<em>foo_bar_baz</em>"},
        {"**foo \"*bar*\" foo**", "<strong>foo &quot;<em>bar</em>&quot; foo</strong>"},
        {"*foo**bar**baz*", "<em>foo<strong>bar</strong>baz</em>"},
        {"*foo**bar*", "<em>foo**bar</em>"},
        {"***foo** bar*", "<em><strong>foo</strong> bar</em>"},
        {"foo***bar***baz", "foo<em><strong>bar</strong></em>baz"},
        {"foo******bar*********baz", "foo<strong><strong><strong>bar</strong></strong></strong>***baz"},
        {"*foo**bar***", "<em>foo<strong>bar</strong></em>"},
        {"**foo*", "*<em>foo</em>"},
        {"*foo**", "<em>foo</em>*"},
        {"***foo***", "<em><strong>foo</strong></em>"},
        {"_____foo_____", "<em><strong><strong>foo</strong></strong></em>"},
        {"*foo _bar* baz_", "<em>foo _bar</em> baz_"},
        {"__foo, __bar__, baz__", "<strong>foo, <strong>bar</strong>, baz</strong>"},
        {"foo *\\**", "foo <em>*</em>"},
        {"*foo [bar](/url)*", "<em>foo <a href=\"/url\">bar</a></em>"},
        {"*foo\nbar*", "<em>foo\nbar</em>"},
        {"*a `*`*", "<em>a <code>*</code></em>"},
        {"**a<http://foo.bar/?q=**>", "**a<a href=\"http://foo.bar/?q=**\">http://foo.bar/?q=**</a>"},
    });
}

// Inline only, white space as written: what would start a block elsewhere is text here, blank
// lines and indentation stay, and entities and nulls read as CommonMark reads them.
TEST(ChatInlineMarkdownCommonMark, NoBlocksAndWhiteSpaceAsWritten) {
    // Lines that look like headings, lists, rules, fences or link definitions must come out as
    // typed, with only inline marks read inside them. "&#0;" becomes the replacement character,
    // and the unknown "&nosuch;" keeps its name with the ampersand escaped. In "*a\n* b*" the
    // second star stands between a newline and a space, so it can neither open nor close, and the
    // emphasis runs on to the last star.
    expectRendered({
        {"# not a heading", "# not a heading"},
        {"- item\n  - *sub*", "- item\n  - <em>sub</em>"},
        {"> quote", "&gt; quote"},
        {"1. one\n2) two", "1. one\n2) two"},
        {"text\n\n\nmore", "text\n\n\nmore"},
        {"text\n===\nand\n---", "text\n===\nand\n---"},
        {"***", "***"},
        {"    indented *em*", "    indented <em>em</em>"},
        {"[foo]: /url\n[foo]", "[foo]: /url\n[foo]"},
        {"~~~\ncode\n~~~", "~~~\ncode\n~~~"},
        {"<div>*x*</div>", "&lt;div&gt;<em>x</em>&lt;/div&gt;"},
        {"a  \nb\\\nc", "a\nb\nc"},
        {"&copy; &#35; &#x41; &#0; &nosuch; &amp;", "\u00a9 # A \ufffd &amp;nosuch; &amp;"},
        {"_\n_a_", "_\n<em>a</em>"},
        {"*a\n* b*", "<em>a\n* b</em>"},
    });
    // A null character reads as the replacement character.
    auto nul = ChatInlineMarkdown::html(std::string_view("a\0b", 3), "#0a0b0c", 11);
    // The input was given an explicit length of 3, because the const char* in Example would end at
    // the null and only "a" would be rendered.
    ASSERT_TRUE(nul);
    EXPECT_EQ(commonMarkForm(*nul), "a\ufffdb");
}

}  // namespace
}  // namespace kestrune
