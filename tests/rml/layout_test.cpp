// Style, layout, hit testing and events on small documents in the test font,
// and the shipped documents' ids.
#include "tests/rml/rml_fixture.h"

#include "lib/rml/font.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using rml_test::session;

// Instant makes the scroll happen within the call, so a test can read the new scroll top on the
// next line.
constexpr Rml::ScrollIntoViewOptions nearest{Rml::ScrollAlignment::Nearest, Rml::ScrollAlignment::Nearest,
                                             Rml::ScrollBehavior::Instant};

// Each colour below is set by more than one matching rule, so the expected value shows which rule
// won.
TEST(RmlStyle, CascadeBySpecificityThenOrder) {
    session s(400, 300, false);
    auto* doc = s.context->LoadDocumentFromMemory(R"(
        <style>
            #r1 { color: rgb(0, 0, 255); }
            .row.selected { color: rgb(0, 128, 0); }
            .row { color: red; padding: 1px 2px 3px; }
            .row { color: rgba(1, 2, 3, 4); }
            div > .deep { color: #123; }
            .list .deep { color: #abcdef80; margin-left: 1.5em; font-size: 20px; }
            a:hover, .deep { width: 50%; }
        </style>
        <div class="list"><div id="r1" class="row selected">a</div><div id="r2" class="row">b</div>
        <p><span id="deep" class="deep">c</span></p></div>)");
    // The checks read the computed style fields directly, so the styles have to be worked out
    // first; the document is never shown or drawn here.
    doc->UpdateDocument();
    const auto& r1 = doc->GetElementById("r1")->style;
    EXPECT_EQ(r1.colour, (Rml::Colourb{0, 0, 255, 255})) << "an id beats two classes";
    const auto& r2 = doc->GetElementById("r2")->style;
    EXPECT_EQ(r2.colour, (Rml::Colourb{1, 2, 3, 4})) << "the later of equal rules wins";
    // The three-value shorthand gives top 1, both sides 2 and bottom 3. Sides are indexed top,
    // right, bottom, left, so the left one repeats the right. The later .row rule sets only the
    // colour and leaves this padding standing.
    EXPECT_EQ(r2.padding[0].value, 1);
    EXPECT_EQ(r2.padding[1].value, 2);
    EXPECT_EQ(r2.padding[2].value, 3);
    EXPECT_EQ(r2.padding[3].value, 2);
    const Rml::Element* deep = doc->GetElementById("deep");
    // In the eight-digit form the last pair is the alpha, here 0x80.
    EXPECT_EQ(deep->style.colour, (Rml::Colourb{0xab, 0xcd, 0xef, 0x80})) << "descendant of .list beats child of div";
    // The rule names margin-left before font-size, yet the em has to use the new size: 1.5 * 20px
    // = 30. Index 3 is the left side.
    EXPECT_FLOAT_EQ(deep->style.margin[3].value, 30) << "em of the element's own font size";
    // Only the rule with the selector list sets a width, so a percent here proves that its .deep
    // half was kept.
    EXPECT_EQ(deep->style.width.kind, Rml::length::percent) << "the supported half of a selector list still applies";
}

// Percentages resolve against the context's size and dp against its ratio, and both may change
// after the document is loaded. No Update is called: asking for an offset or a size has to bring
// the layout up to date by itself.
TEST(RmlStyle, DpAndPercentFollowTheContext) {
    session s(1920, 1080, false);  // dp = 1.5
    auto* doc = s.context->LoadDocumentFromMemory(R"(
        <style> #box { position: absolute; left: 10%; top: 20dp; width: 100dp; height: 50%; } </style>
        <div id="box"></div>)");
    Rml::Element* box = doc->GetElementById("box");
    const Rml::Vector2f at = box->GetAbsoluteOffset();
    const Rml::Vector2f size = box->GetBoxSize();
    // 10% of 1920 is 192 and 20dp * 1.5 is 30; the size is 100dp * 1.5 = 150 by 50% of 1080 = 540.
    EXPECT_FLOAT_EQ(at.x, 192);
    EXPECT_FLOAT_EQ(at.y, 30);
    EXPECT_FLOAT_EQ(size.x, 150);
    EXPECT_FLOAT_EQ(size.y, 540);
    // A property set from code wins and takes effect at the next use of a box.
    ASSERT_TRUE(box->SetProperty("left", "25%"));
    // 25% of 1920.
    EXPECT_FLOAT_EQ(box->GetAbsoluteOffset().x, 480);
    // SetProperty returns false for a value it can't read as well as for an unknown name. The
    // refused value leaves the old one in place: the last offset check still finds 25%.
    EXPECT_FALSE(box->SetProperty("left", "wide"));
    EXPECT_FALSE(box->SetProperty("no-such-thing", "1px"));
    // With a ratio of 1 the 100dp width is 100 pixels; the percentages don't depend on the ratio.
    s.context->SetDensityIndependentPixelRatio(1);
    EXPECT_FLOAT_EQ(box->GetBoxSize().x, 100);
    s.context->SetDimensions({960, 540});
    // 25% of 960 is 240, and 50% of 540 is 270 for the height.
    EXPECT_FLOAT_EQ(box->GetAbsoluteOffset().x, 240);
    EXPECT_FLOAT_EQ(box->GetBoxSize().y, 270);
}

// The box has no height or top of its own, so its top follows from the bottom offset and the
// height of its text.
TEST(RmlLayout, NoticeContentTopFromTheBottom) {
    session s(1280, 720, false);
    auto* doc = s.context->LoadDocumentFromMemory(R"(
        <style>
            #notice { position: absolute; left: 0; right: 0; bottom: 22px; padding: 6px 0; border-top-width: 2px;
                      line-height: 30px; text-align: center; }
        </style>
        <div id="notice"><span>Paused</span></div>)");
    Rml::Element* notice = doc->GetElementById("notice");
    // 720 - 22 (bottom) - 30 (one line) - 12 (padding) - 2 (border) is the border-box top.
    EXPECT_FLOAT_EQ(notice->GetAbsoluteOffset(Rml::BoxArea::Border).y, 654);
    // The content starts below the border and the top padding: 654 + 2 + 6 = 662.
    EXPECT_FLOAT_EQ(notice->GetAbsoluteOffset(Rml::BoxArea::Content).y, 662);
    // left and right are both 0, which stretches the box over the whole context width.
    EXPECT_FLOAT_EQ(notice->GetBoxSize().x, 1280);
    // Two lines after the text grows past the width? No: a narrower box wraps.
    notice->SetProperty("right", "1180px");
    // A right offset of 1180 in a context 1280 wide leaves 100 pixels for the text.
    notice->SetInnerRML("<span>Paused and waiting for the other cabinet</span>");
    // The bottom edge is fixed, so every added line lifts the content top by 30. Three lines put
    // it at 662 - 60 = 602, just under the limit of 603; two lines would give 632 and fail.
    EXPECT_LT(notice->GetAbsoluteOffset(Rml::BoxArea::Content).y, 662 - 30 * 2 + 1) << "the text wraps to 3+ lines";
}

// Ten rows of 20 pixels make 200 pixels of content in a view of 100, so the scroll top runs from 0
// to 100.
TEST(RmlLayout, ScrollIntoViewNearest) {
    session s(400, 400, false);
    std::string rows;
    for (int n = 0; n < 10; ++n) rows += "<div class=\"row\" id=\"r" + std::to_string(n) + "\">row</div>";
    auto* doc = s.context->LoadDocumentFromMemory(
        "<style> #list { display: block; margin-top: 50px; max-height: 100px; overflow-y: auto; }"
        " .row { display: block; height: 20px; } </style><div id=\"list\">" + rows + "</div>");
    Rml::Element* list = doc->GetElementById("list");
    struct Case {
        int row;
        float scroll;  // expected scroll top after bringing the row into view
    };
    // Rows below the view align their bottom, rows above their top, rows in view don't move it.
    const Case cases[] = {{7, 60}, {2, 40}, {4, 40}, {6, 40}, {9, 100}, {0, 0}, {4, 0}, {5, 20}};
    // The cases run in order on one list, and each starts from the scroll top the case before
    // left. Row 7 spans 140 to 160, so its bottom aligns at 160 - 100 = 60. Row 2 starts at 40,
    // above that view, so the top moves to 40. Row 6 ends at 140, exactly the view's lower edge,
    // and nothing moves. Reordering the cases changes the expected numbers.
    for (const auto& c : cases) {
        Rml::Element* row = doc->GetElementById("r" + std::to_string(c.row));
        row->ScrollIntoView(nearest);
        EXPECT_FLOAT_EQ(list->GetScrollTop(), c.scroll) << "row " << c.row;
        // The list starts at its 50 pixel margin; a row's place on screen is its place in the
        // content less the scroll. Row 7 at scroll 60 is at 50 + 140 - 60 = 130.
        EXPECT_FLOAT_EQ(row->GetAbsoluteTop(), 50 + 20 * c.row - c.scroll) << "row " << c.row;
    }
    // The scroll height is that of the whole content, 10 * 20, not of the visible part.
    EXPECT_FLOAT_EQ(list->GetScrollHeight(), 200);
    // Fewer rows after a rewrite: the scroll position shrinks to fit.
    list->SetInnerRML("<div class=\"row\" id=\"r0\">only</div>");
    // max-height only caps the list, so one row makes it 20 high. The last case left the scroll
    // top at 20, which no longer fits and must drop to 0.
    EXPECT_FLOAT_EQ(list->GetClientHeight(), 20);
    EXPECT_FLOAT_EQ(list->GetScrollTop(), 0);
}

// Hit testing goes by what can be seen: the topmost visible element under the point, or null if
// there is none.
TEST(RmlLayout, HiddenElementsAreNotHit) {
    session s(400, 300, false);
    auto* doc = s.context->LoadDocumentFromMemory(R"(
        <style>
            div { display: block; height: 40px; }
            #under { position: absolute; top: 0; left: 0; width: 200px; }
            #over { position: absolute; top: 0; left: 0; width: 200px; }
            #gone { display: none; }
        </style>
        <div id="under"></div><div id="over"></div><div id="gone"></div>)");
    // The hit tests need a shown document; after Hide at the end the same point finds nothing.
    doc->Show();
    Rml::Element* over = doc->GetElementById("over");
    // Both boxes cover the same place, and the one later in the document lies on top.
    EXPECT_EQ(s.context->element_at({10, 10}), over);
    over->SetProperty("visibility", "hidden");
    // A hidden box doesn't block the pointer, so the one beneath it is found.
    EXPECT_EQ(s.context->element_at({10, 10}), doc->GetElementById("under"));
    EXPECT_FALSE(over->IsVisible());
    EXPECT_FALSE(doc->GetElementById("gone")->IsVisible());
    // x = 300 is to the right of both boxes, which are 200 wide.
    EXPECT_EQ(s.context->element_at({300, 10}), nullptr) << "the document itself lets the pointer through";
    doc->Hide();
    EXPECT_EQ(s.context->element_at({10, 10}), nullptr);
}

// Notes each event as plain strings, so the record stays readable after the elements it came from
// have been removed.
struct recording_listener : Rml::EventListener {
    struct seen {
        std::string type;
        std::string row;  // id of the nearest "row" from the target up, or empty
    };
    std::vector<seen> events;
    // Registrations now in force: one listener added for two event types counts as 2.
    int attached = 0;
    // Optional extra step of a test, run inside the dispatch; it may change the document.
    std::function<void(Rml::Event&)> also;
    void ProcessEvent(Rml::Event& event) override {
        std::string row;
        // The target is the innermost element, such as a label or an arrow, so the row is looked
        // for from there upwards. Without a row among the ancestors the string stays empty.
        for (Rml::Element* e = event.GetTargetElement(); e; e = e->GetParentNode())
            if (e->IsClassSet("row")) { row = e->GetId(); break; }
        // The event is recorded before the callback runs, as the callback may take the target out
        // of the document.
        events.push_back({event.GetType(), row});
        if (also) also(event);
    }
    void OnAttach(Rml::Element*) override { ++attached; }
    void OnDetach(Rml::Element*) override { --attached; }
};

// Rows are 30 pixels high, so y = 10 falls in r0 and y = 40 in r1. The value column is placed at
// the right edge of its row, which is why the row is position: relative.
const char* rows_document = R"(
    <style>
        #rows { display: block; }
        .row { display: block; position: relative; height: 30px; }
        .value { position: absolute; right: 0; top: 0; }
    </style>
    <div id="rows">
        <div class="row" id="r0"><span class="label">First</span></div>
        <div class="row" id="r1"><span class="label">Second</span><span class="value"><span id="back" class="arrow back">&lt;</span>On</span></div>
    </div>)";

// The listener sits on the document only, so everything it records has bubbled up from an element
// further in.
TEST(RmlEvents, MouseoverAndClickBubbleToTheRow) {
    recording_listener listener;  // outlives the documents it listens to
    session s(400, 300, false);
    auto* doc = s.context->LoadDocumentFromMemory(rows_document);
    doc->Show();
    doc->AddEventListener("mouseover", &listener);
    doc->AddEventListener("click", &listener);
    EXPECT_EQ(listener.attached, 2);

    s.context->ProcessMouseMove(5, 40, 0);  // over the label of r1
    ASSERT_EQ(listener.events.size(), 1u);
    EXPECT_EQ(listener.events[0].type, "mouseover");
    EXPECT_EQ(listener.events[0].row, "r1");
    // The hovered element is the label's span, not the row; only the listener's walk upwards turns
    // it into r1.
    EXPECT_EQ(s.context->GetHoverElement()->GetTagName(), "span");
    s.context->ProcessMouseMove(6, 41, 0);  // same element: no new event
    EXPECT_EQ(listener.events.size(), 1u);

    // The back arrow, at the right edge of the row.
    Rml::Element* arrow = doc->GetElementById("back");
    // The arrow's x depends on the width of the text in the value column, so it is read from the
    // layout rather than written as a number. Two pixels further right is inside the glyph's box.
    const Rml::Vector2f at = arrow->GetAbsoluteOffset();
    s.context->ProcessMouseMove(static_cast<int>(at.x) + 2, 40, 0);
    EXPECT_EQ(s.context->GetHoverElement(), arrow);
    s.context->ProcessMouseButtonDown(0, 0);
    s.context->ProcessMouseButtonUp(0, 0);
    // The three events are the mouseover of the label, the mouseover of the arrow and the click.
    ASSERT_EQ(listener.events.size(), 3u);
    EXPECT_EQ(listener.events[2].type, "click");
    // From the arrow the walk passes the value span and ends at r1.
    EXPECT_EQ(listener.events[2].row, "r1");

    // Down on one row, up on another: no click.
    s.context->ProcessMouseMove(5, 10, 0);
    s.context->ProcessMouseButtonDown(0, 0);
    s.context->ProcessMouseMove(5, 40, 0);
    s.context->ProcessMouseButtonUp(0, 0);
    // The two moves add one mouseover each, also while the button is down, and the release adds
    // nothing: 3 + 2 = 5.
    ASSERT_EQ(listener.events.size(), 5u);
    EXPECT_EQ(listener.events[3].type + listener.events[3].row, "mouseoverr0");
    EXPECT_EQ(listener.events[4].type + listener.events[4].row, "mouseoverr1");
}

// The click handler removes the very element the click was sent to, while the event is still being
// handled.
TEST(RmlEvents, ListenerMayRewriteTheRowsItsEventCameFrom) {
    recording_listener listener;  // outlives the documents it listens to
    session s(400, 300, false);
    auto* doc = s.context->LoadDocumentFromMemory(rows_document);
    doc->Show();
    int rewrites = 0;
    // As a menu does: a click runs the row, which rebuilds every row.
    listener.also = [&](Rml::Event& event) {
        // Mouseover events reach this callback too and must not rebuild the rows.
        if (event.GetType() != "click") return;
        ++rewrites;
        doc->GetElementById("rows")->SetInnerRML(R"(<div class="row" id="r0">New</div><div class="row" id="r1">Rows</div>)");
    };
    doc->AddEventListener("click", &listener);
    doc->AddEventListener("mouseover", &listener);
    s.context->ProcessMouseMove(5, 40, 0);
    s.context->ProcessMouseButtonDown(0, 0);
    s.context->ProcessMouseButtonUp(0, 0);
    s.context->Update();  // frees what the listener removed
    EXPECT_EQ(rewrites, 1);
    EXPECT_EQ(s.context->GetHoverElement(), nullptr) << "the hovered element left with the old rows";
    // The new rows are hit only by a new move. They hold bare text without a span, so the row
    // itself is the hovered element.
    s.context->ProcessMouseMove(5, 41, 0);
    ASSERT_NE(s.context->GetHoverElement(), nullptr);
    EXPECT_EQ(s.context->GetHoverElement()->GetId(), "r1");
    doc->RemoveEventListener("click", &listener);
    // Two registrations less the removed one; the mouseover one stays until the session ends.
    EXPECT_EQ(listener.attached, 1);
}

// Loading and updating a hidden document must not reach the renderer.
TEST(RmlRender, NothingShownMakesNoRendererCall) {
    // Declared before the session and so destroyed after it: the layer may still call the counter
    // while the session shuts down.
    rml_test::counting_render counter;
    session s(320, 200, false);
    // Takes the place of the SDL renderer that the session's constructor set.
    Rml::SetRenderInterface(&counter);
    auto* doc = s.context->LoadDocumentFromMemory("<style>div { display: block; background-color: white; }</style><div>x</div>");
    s.context->Update();
    s.context->Render();
    EXPECT_EQ(counter.calls, 0);
    doc->Show();
    // No Update comes between Show and this Render, so Render alone has to bring the shown
    // document to the renderer.
    s.context->Render();
    EXPECT_GT(counter.calls, 0);
    // The session's destructor removes the same context again, so removing one that is already
    // gone has to work.
    Rml::RemoveContext("test");
    Rml::SetRenderInterface(nullptr);  // releases the atlas textures on the counter
}

// The surface starts out red; where nothing is drawn the red must survive the pass, and under the
// half-transparent box it must show through.
TEST(RmlRender, OverlayPassBlendsPremultipliedWithoutClearing) {
    session s(64, 48, false);
    s.fill(200, 0, 0);
    auto* doc = s.context->LoadDocumentFromMemory(
        "<style>#box { position: absolute; left: 10px; top: 10px; width: 20px; height: 20px;"
        " background-color: rgba(0, 0, 255, 128); }</style><div id=\"box\"></div>");
    doc->Show();
    s.draw();
    const auto p = s.picture();
    const auto pixel = [&](int x, int y) {
        // The picture has four bytes per pixel and no gaps between rows. The alpha byte is left
        // out of the comparison.
        const uint8_t* b = &p.bytes[static_cast<size_t>(y * p.width + x) * 4];
        return std::vector<int>{b[0], b[1], b[2]};
    };
    EXPECT_EQ(pixel(2, 2), (std::vector<int>{200, 0, 0})) << "outside the box the picture stays";
    // The box covers 10 to 30 both ways, so (20, 20) is well inside and (2, 2) outside.
    const auto inside = pixel(20, 20);
    // 0.5 blue over red: (200 * (1 - 128/255), 0, 128).
    EXPECT_NEAR(inside[0], 100, 2);
    // Neither colour has any green, so this channel is exact; the other two allow 2 for rounding.
    EXPECT_EQ(inside[1], 0);
    EXPECT_NEAR(inside[2], 128, 2);
}

// The session loads three faces: medium and semibold upright, and a bold italic.
TEST(RmlFonts, FacesByWeightAndStyleAndBrokenText) {
    session s(320, 200, true);
    const int medium = Rml::find_font("Barlow Condensed", 500, false, 20);
    // The name in lower case gives the same face that the usual spelling gives for weight 700
    // below.
    const int semibold = Rml::find_font("barlow condensed", 600, false, 20);
    const int bold_italic = Rml::find_font("Barlow Condensed", 700, true, 20);
    EXPECT_NE(medium, semibold);
    EXPECT_NE(semibold, bold_italic);
    // There is no 400 face; the nearest upright one, 500, is taken.
    EXPECT_EQ(Rml::find_font("Barlow Condensed", 400, false, 20), medium);
    EXPECT_EQ(Rml::find_font("Barlow Condensed", 700, false, 20), semibold) << "upright before the nearer weight";
    EXPECT_EQ(Rml::find_font("Barlow Condensed", 400, true, 20), bold_italic) << "the only italic face";
    EXPECT_EQ(Rml::find_font("No Such Family", 500, false, 20), medium) << "an unknown family takes the faces there are";
    // The size is part of what a font number stands for: the same face at 30 gets another number
    // than at 20.
    EXPECT_NE(Rml::find_font("Barlow Condensed", 500, false, 30), medium);
    // Broken UTF-8 and characters the faces lack draw as the replacement.
    const float replacement = Rml::measure_text(medium, "\xEF\xBF\xBD");
    // Without this check the comparisons below would also hold if every width were 0.
    EXPECT_GT(replacement, 0);
    // The byte 0xff never occurs in valid UTF-8, whereas the next string is valid text that the
    // faces have no glyph for.
    EXPECT_FLOAT_EQ(Rml::measure_text(medium, "\xff"), replacement);
    EXPECT_FLOAT_EQ(Rml::measure_text(medium, "\xe4\xb8\xad"), replacement);
    // A no-break space is as wide as a plain space and isn't drawn as the replacement.
    EXPECT_FLOAT_EQ(Rml::measure_text(medium, "\xC2\xA0"), Rml::measure_text(medium, " "));
}

TEST(RmlDocuments, ShippedDocumentsHoldEveryId) {
    session s(1280, 720, true);
    Rml::ElementDocument* menu = s.context->LoadDocument(rml_test::assets + "/ui/menu.rml");
    Rml::ElementDocument* overlay = s.context->LoadDocument(rml_test::assets + "/ui/overlay.rml");
    ASSERT_NE(menu, nullptr);
    ASSERT_NE(overlay, nullptr);
    // A document can load without its sheet, so the sheet is checked on its own.
    EXPECT_FALSE(menu->sheets().empty()) << "the menu's style sheet is linked";
    EXPECT_FALSE(overlay->sheets().empty());
    for (const char* id : {"title", "crumb", "rows", "note", "ver", "panel"}) EXPECT_NE(menu->GetElementById(id), nullptr) << id;
    for (const char* id : {"fps", "toast", "notice"}) EXPECT_NE(overlay->GetElementById(id), nullptr) << id;
    // A file that can't be read gives null, not an empty document.
    EXPECT_EQ(s.context->LoadDocument(rml_test::assets + "/ui/no-such.rml"), nullptr);
}

} // namespace
