// The page stack, the rows' markup, selection and the row actions.
#include "tests/menu/menu_fixture.h"
#include "tests/rml/menu_rows.h"

#include <algorithm>

namespace {

using namespace menu_test;

// Opens each page afresh and follows the selection through two downward moves. A label given to
// page_of with a leading # makes an info row, which can be shown but not selected, and a page with
// nothing to select keeps index 0 however often it is moved.
TEST_F(menu_fixture, OpeningSelectsTheFirstSelectableRow) {
    struct Case {
        const char* name;
        menu_page page;
        int selected;       // after opening
        int after_moves;    // after move(+1) twice
    };
    // In the third case the selection starts at 2, goes to 3 and wraps back to 2, passing over
    // both info rows; in the last it simply goes 0, 1, 2.
    const Case cases[] = {
        {"no rows", page_of("P", {}), 0, 0},
        {"all info rows", page_of("P", {"#a", "#b"}), 0, 0},
        {"info rows first", page_of("P", {"#a", "#b", "c", "d"}), 2, 2},
        {"plain rows", page_of("P", {"a", "b", "c"}), 0, 2},
    };
    for (const auto& c : cases) {
        menu->open(c.page, true);
        EXPECT_TRUE(menu->is_open) << c.name;
        EXPECT_EQ(menu->selected, c.selected) << c.name;
        // The emptiness test comes first so that the page without rows is never indexed. Only a
        // selectable row is expected to carry the selected class.
        if (!c.page.items.empty() && !c.page.items[static_cast<size_t>(c.selected)].info) {
            EXPECT_NE(markup("rows").find("selected\" id=\"r" + std::to_string(c.selected) + "\""), std::string::npos) << c.name;
        }
        menu->move(+1);
        menu->move(+1);
        EXPECT_EQ(menu->selected, c.after_moves) << c.name;
        menu->close();
    }
    // The second argument of open picks this title: true gives PAUSED, false gives MENU. The
    // title's markup is still readable after the menu has closed.
    EXPECT_EQ(markup("title"), "PAUSED");
}

// Info rows sit at both ends and in the middle, so a move has to skip them before and after
// wrapping. Up from 1 passes 0 and 4 and lands on 3, the next move passes 2 and lands on 1, and
// the third repeats the first.
TEST_F(menu_fixture, MovesWrapPastInfoRows) {
    menu->open(page_of("P", {"#head", "a", "#mid", "b", "#tail"}), false);
    EXPECT_EQ(markup("title"), "MENU");
    ASSERT_EQ(menu->selected, 1);
    const int expected_up[] = {3, 1, 3};
    for (int want : expected_up) {
        menu->move(-1);
        EXPECT_EQ(menu->selected, want);
    }
    menu->move(+1);
    EXPECT_EQ(menu->selected, 1) << "down from the last selectable row wraps to the first";
}

TEST_F(menu_fixture, ReplaceAndUpdatePage) {
    struct Case {
        const char* name;
        int index;
        int selected;
    };
    // Row 0 of the new page is a heading, so an index out of range and one that names the heading
    // both end at 1, the first selectable row.
    const Case cases[] = {{"minus one", -1, 1}, {"past the end", 9, 1}, {"onto an info row", 0, 1}, {"a valid row", 2, 2}};
    for (const auto& c : cases) {
        menu->open(page_of("Old", {"x"}), true);
        menu->push(page_of("Top", {"a"}));
        menu->replace(page_of("New", {"#head", "b", "c"}), c.index);
        EXPECT_EQ(menu->selected, c.selected) << c.name;
        EXPECT_EQ(menu->pages.size(), 2u) << c.name;
        EXPECT_EQ(menu->pages.back().title, "New") << c.name;
        // One selection is saved for the page underneath; replacing the top page must neither add
        // to that nor drop it.
        EXPECT_EQ(menu->saved_selections.size(), 1u) << c.name;
        menu->close();
    }
    // After closing, nothing to replace or update.
    menu->replace(page_of("New", {"a"}), 0);
    EXPECT_FALSE(menu->update_page(page_of("New", {"a"})));
    EXPECT_TRUE(menu->pages.empty());

    // update_page keeps the row by its label, wherever it moved.
    menu->open(page_of("LAN", {"#Rooms", "Room A", "Room B", "Back"}), true);
    // Selects "Room B", the label that the following updates look for.
    menu->select(2);
    EXPECT_FALSE(menu->update_page(page_of("Other", {"Room B"}))) << "another title";
    EXPECT_EQ(menu->pages.back().title, "LAN");
    // "Room C" is inserted above, so the selected label moves from index 2 to 3 and the selection
    // has to follow it.
    EXPECT_TRUE(menu->update_page(page_of("LAN", {"#Rooms", "Room C", "Room A", "Room B", "Back"})));
    EXPECT_EQ(menu->selected, 3);
    EXPECT_TRUE(menu->update_page(page_of("LAN", {"#Rooms", "Back"})));
    EXPECT_EQ(menu->selected, 1) << "the label is gone: index 0, an info row, so the first selectable";
    menu->capture("Press a key", [](SDL_Event const&) { return false; }, nullptr);
    // The title matches the open page here, so the running capture is what makes the update
    // refuse.
    EXPECT_FALSE(menu->update_page(page_of("LAN", {"Back"}))) << "not while a capture runs";
}

// The crumb names the pages above the bottom one, so "First" is left out and a single page has an
// empty crumb. Each pop restores the selection its page had when the next was pushed: 1 for the
// second page, 2 for the first. Labels, values, errors, help and the footer must all reach the
// markup escaped.
TEST_F(menu_fixture, StackCrumbAndEscaping) {
    menu->open(page_of("First", {"a", "b", "c"}), true);
    EXPECT_EQ(markup("crumb"), "");
    menu->select(2);
    menu->push(page_of("Second & <co>", {"d", "e"}));
    menu->select(1);
    menu->push(page_of("Third", {"f"}));
    EXPECT_EQ(markup("crumb"), "Second &amp; &lt;co&gt;  /  Third");
    menu->pop();
    EXPECT_EQ(menu->selected, 1);
    menu->pop();
    EXPECT_EQ(menu->selected, 2);
    EXPECT_EQ(markup("crumb"), "");
    menu->pop();
    EXPECT_FALSE(menu->is_open) << "popping the last page closes";

    menu_page page;
    page.title = "T";
    page.help = "Page <help>";
    menu_item row;
    row.label = "A&B <C> \"quoted\"";
    // With no help of its own, the row leaves the note to the page's help.
    row.help = "";
    row.value = [] { return std::string("1 < 2"); };
    row.error = [] { return std::string("Taken by <P2> & more"); };
    page.items.push_back(row);
    menu->open(page, true);
    const std::string rows = markup("rows");
    // Angle brackets and ampersands are escaped, but double quotes stay as they are in the label's
    // text.
    EXPECT_NE(rows.find(R"(<span class="label">A&amp;B &lt;C&gt; "quoted"</span>)"), std::string::npos) << rows;
    EXPECT_NE(rows.find(R"(<span class="value">1 &lt; 2</span>)"), std::string::npos) << "no arrows without change";
    EXPECT_NE(rows.find(R"(<div class="row info error"><span class="label">Taken by &lt;P2&gt; &amp; more</span></div>)"),
              std::string::npos)
        << rows;
    EXPECT_EQ(markup("note"), "Page &lt;help&gt;");
    menu->set_footer("Virtua Racing 1.0 · <dev>");
    EXPECT_EQ(markup("ver"), "Virtua Racing 1.0 · &lt;dev&gt;");
}

// Activation prefers a row's own activate callback and falls back to a step of +1 when there is
// only change. The choice therefore stays at 1 when "Both" is activated and reaches 2 only through
// the explicit change.
TEST_F(menu_fixture, RowActions) {
    int choice = 0, runs = 0, cleared = 0;
    menu_page page;
    page.items.push_back(choice_row("Steps", &choice, 3));  // change only
    menu_item both = choice_row("Both", &choice, 3);
    both.activate = [&] { ++runs; };
    both.clear = [&] { ++cleared; };
    page.items.push_back(both);
    menu->open(page, true);
    menu->activate();
    EXPECT_EQ(choice, 1) << "a change-only row steps +1 when activated";
    EXPECT_NE(markup("rows").find("choice 1"), std::string::npos) << "rows rebuilt after the callback";
    menu->select(1);
    menu->activate();
    EXPECT_EQ(runs, 1);
    EXPECT_EQ(choice, 1);
    menu->change(+1);
    EXPECT_EQ(choice, 2);
    menu->clear();
    EXPECT_EQ(cleared, 1);
    menu->select(0);
    menu->clear();
    EXPECT_EQ(cleared, 1) << "no clear callback, nothing";
}

// A click that leaves the value's text unchanged is taken as having hit an end, and the menu then
// steps the other way until the text stops changing or 64 steps are done.
TEST_F(menu_fixture, ClickChangeWrapsAtTheEndsAndStopsAfter64) {
    int choice = 2;
    menu_page page;
    page.items.push_back(choice_row("Choices", &choice, 3));
    menu->open(page, true);
    menu->click_change(+1);
    EXPECT_EQ(choice, 0) << "past the last choice runs back to the first";
    menu->click_change(-1);
    EXPECT_EQ(choice, 2) << "before the first runs on to the last";
    menu->click_change(+1);
    EXPECT_EQ(choice, 0);

    // A value that never stops going down: the run back ends after 64 steps.
    int level = 10, calls = 0;
    menu_item endless;
    endless.label = "Endless";
    endless.value = [&] { return std::to_string(level); };
    endless.change = [&](int delta) {
        ++calls;
        // Upward steps are refused at 10 while downward ones always work, so the text changes on
        // every step back.
        if (delta < 0 || level < 10) level += delta;
    };
    menu->replace({"", "", {endless}}, 0);
    menu->click_change(+1);
    // One refused step up plus 64 steps down makes 65 calls, and leaves the level at -54.
    EXPECT_EQ(calls, 65);
    EXPECT_EQ(level, 10 - 64);

    // A row without a value: one step, then the empty text doesn't move either way.
    int steps = 0;
    menu_item blind;
    blind.change = [&](int) { ++steps; };
    menu->replace({"", "", {blind}}, 0);
    menu->click_change(+1);
    // The text is empty before and after, so the first step looks like an end, and the one step
    // back changes nothing either and stops the run.
    EXPECT_EQ(steps, 2);
}

TEST_F(menu_fixture, BackRowOnTheOnlyPageCloses) {
    menu_page page;
    menu_item back;
    back.label = "Back";
    back.help = "Back to the previous page.";
    // The callback closes the menu from inside activate, which removes the page that holds the
    // callback being run.
    back.activate = [this] { menu->pop(); };
    page.items.push_back(back);
    menu->open(page, true);
    EXPECT_EQ(markup("note"), "Back to the previous page.");
    menu->activate();
    EXPECT_FALSE(menu->is_open);
    EXPECT_TRUE(menu->pages.empty());
}

// Runs each action from within a callback of the top page, so the row that owns the callback can
// be gone before it returns. The menu must keep the running callback alive until then and must not
// touch the old row afterwards.
TEST_F(menu_fixture, CallbacksThatDestroyTheirOwnPage) {
    // Each row holds a large capture, so a use of the destroyed row shows under ASan.
    const std::string ballast(4096, 'x');
    struct Case {
        const char* name;
        std::function<void(game_menu&)> action;
        bool open_after;
    };
    const Case cases[] = {
        {"pop", [](game_menu& m) { m.pop(); }, true},
        {"close", [](game_menu& m) { m.close(); }, false},
        {"replace", [](game_menu& m) { m.replace(page_of("R", {"r"}), 0); }, true},
        {"open anew", [](game_menu& m) { m.open(page_of("O", {"o"}), false); }, true},
        {"push then pop twice", [](game_menu& m) { m.push(page_of("X", {"x"})); m.pop(); m.pop(); }, true},
    };
    for (const auto& c : cases) {
        menu->open(page_of("Bottom", {"b"}), true);
        std::string seen;
        menu_page top;
        top.title = "Top";
        menu_item row;
        row.label = "Row";
        row.value = [ballast] { return ballast.substr(0, 3); };
        // The ballast is captured by value, so reading it after the action reads the callback's
        // own storage rather than the test's local string.
        row.activate = [&, ballast] {
            c.action(*menu);
            seen = ballast.substr(0, 2);  // the callback's own state after its row is gone
        };
        row.change = [&, ballast](int) { c.action(*menu); seen = ballast.substr(0, 1); };
        row.clear = [&, ballast] { c.action(*menu); seen = ballast; };
        top.items.push_back(row);
        for (auto act : {&game_menu::activate, &game_menu::clear}) {
            menu->push(top);
            (menu.get()->*act)();
            EXPECT_FALSE(seen.empty()) << c.name;
            // The close case leaves no page behind, so the bottom page is opened again for the
            // next push to land on.
            if (!menu->is_open) menu->open(page_of("Bottom", {"b"}), true);
        }
        menu->push(top);
        menu->change(+1);
        menu->push(top);
        menu->click_change(+1);
        EXPECT_EQ(menu->is_open, c.open_after) << c.name;
        menu->close();
    }
}

} // namespace

namespace {

using namespace menu_test;

// The stored pictures of the document layer show rows written by a fixture;
// the menu must write the very same markup for the same page.
TEST_F(menu_fixture, RowsMatchThePictureFixture) {
    menu_page page;
    for (const auto& spec : rml_test::tall_page) {
        menu_item row;
        row.label = spec.label;
        // The searches below start with a space, so a match can begin only at the start of a class
        // name that follows another one.
        const std::string classes = spec.classes;
        row.info = classes.find(" info") != std::string::npos;
        row.heading = classes.find(" heading") != std::string::npos;
        row.sub = classes.find(" sub") != std::string::npos;
        row.separated = classes.find(" separated") != std::string::npos;
        // The text is copied into the callback, and a null value or error in the table leaves the
        // callback unset, so the menu writes no markup for it.
        if (spec.value) row.value = [v = std::string(spec.value)] { return v; };
        // The step does nothing; its presence alone makes the menu draw the arrows.
        if (spec.arrows) row.change = [](int) {};
        if (spec.error) row.error = [e = std::string(spec.error)] { return e; };
        page.items.push_back(row);
    }
    menu->open(page, true);
    // The same index goes to menu_rows_markup below, so both sides mark the same row as selected.
    menu->select(25);
    menu->refresh();
    Rml::Element expected(nullptr, "div");
    // The expected markup is passed through an element and read back, so that any rewriting RmlUi
    // does while parsing applies to it too.
    expected.SetInnerRML(rml_test::menu_rows_markup(25));
    EXPECT_EQ(markup("rows"), expected.GetInnerRML());
}

} // namespace
