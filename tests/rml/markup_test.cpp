// The markup reader on good and broken input, as the markup it writes back.
#include "lib/rml/element.h"
#include "lib/rml/markup.h"

#include <gtest/gtest.h>

namespace {

// Reads the markup into an element that belongs to no document and writes its content back. The
// result is the reader's own form of the input: closed tags, double-quoted attributes and escaped
// text.
std::string round_trip(std::string_view rml) {
    Rml::Element holder(nullptr, "div");
    holder.SetInnerRML(rml);
    return holder.GetInnerRML();
}

TEST(RmlMarkup, ReadsAndWritesBack) {
    struct Case {
        const char* name;
        std::string in;
        std::string out;
    };
    // Broken input is repaired, never refused. 1114112 is 0x110000, one past the last Unicode code
    // point, so it becomes the replacement character. Broken UTF-8 gives one replacement per bad
    // byte: a cut sequence of two bytes gives two. Of a repeated attribute the first value stays.
    const Case cases[] = {
        {"plain", R"(<div id="a" class="row x">Hi &amp; bye</div>)", R"(<div id="a" class="row x">Hi &amp; bye</div>)"},
        {"references", "&lt;&gt;&quot;&apos;&nbsp;&#65;&#x42;", "&lt;&gt;\"'\xC2\xA0" "AB"},
        {"unknown references stay", "&bogus; & &#xZZ; &#;", "&amp;bogus; &amp; &amp;#xZZ; &amp;#;"},
        {"null and out-of-range numbers", "&#0;&#1114112;&#99999999999;", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
        {"stray less-than", "a < b <3 <", "a &lt; b &lt;3 &lt;"},
        {"unclosed tags close at the end", "<div><span>x", "<div><span>x</span></div>"},
        {"close tag without open tag", "a</span>b", "ab"},
        {"close tag closes the inner ones", "<div><span>x</div>y", "<div><span>x</span></div>y"},
        {"unterminated quote", R"(<div id="a>text)", R"(<div id="a&gt;text"></div>)"},
        {"tag cut short", "<div id=a<span>x</span>", R"(<div id="a"><span>x</span></div>)"},
        {"comments and declarations", "a<!-- c -->b<!DOCTYPE x><?xml?>c<!-- open", "abc"},
        {"broken UTF-8", "\xff\xc3(\xe2\x82 \xed\xa0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD(\xEF\xBF\xBD\xEF\xBF\xBD \xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
        {"overlong UTF-8", "\xc0\xaf", "\xEF\xBF\xBD\xEF\xBF\xBD"},
        {"void elements", "<br>x<link href=y>", "<br></br>x<link href=\"y\"></link>"},
        {"upper case and repeated attributes", "<DIV ID=x id=y CLASS='a'></DIV>", R"(<div id="x" class="a"></div>)"},
        {"attribute without value", "<div hidden></div>", R"(<div hidden=""></div>)"},
        {"style text is raw both ways", "<style>a > b &amp; { }</style>", "<style>a > b &amp; { }</style>"},
    };
    for (const auto& c : cases) EXPECT_EQ(round_trip(c.in), c.out) << c.name;
}

TEST(RmlMarkup, DeepNestingIsFlattenedNotFatal) {
    std::string deep;
    // Far deeper than the reader's limit, and no tag is closed.
    for (int k = 0; k < 20000; ++k) deep += "<div>";
    deep += "x";
    const auto nodes = Rml::parse_markup(deep);
    int depth = 0;
    // Follows the last child down from the first node; a node with an empty tag is text and ends
    // the walk.
    for (const Rml::markup_node* n = nodes.empty() ? nullptr : &nodes[0]; n && !n->tag.empty();
         n = n->children.empty() ? nullptr : &n->children.back())
        ++depth;
    EXPECT_LE(depth, Rml::max_markup_depth + 1);
    // Everything past the limit is still there, as siblings inside the deepest element.
    EXPECT_FALSE(round_trip(deep).empty());
}

TEST(RmlMarkup, EscapesOnlyTheThreeMarkupCharacters) {
    EXPECT_EQ(Rml::escape_markup("a<b>&\"'\xC3\xA9"), "a&lt;b&gt;&amp;\"'\xC3\xA9");
    // Escaped text is read back as text: the tags in it make no elements, and writing it out
    // escapes it once more to the same string.
    EXPECT_EQ(round_trip(Rml::escape_markup("<span>&nbsp;</span>")), "&lt;span&gt;&amp;nbsp;&lt;/span&gt;");
}

} // namespace
