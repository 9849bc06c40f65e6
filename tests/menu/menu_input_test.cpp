// Input events mapped to the row actions, captures, and hover and click
// through the document.
#include "tests/menu/menu_fixture.h"

#include <functional>

namespace {

using namespace menu_test;

// Sends each event to a freshly opened menu and compares the return value, page count, selection
// and counters, then sends them all again to a closed menu. A new key or button mapping needs a
// line in the table.
TEST_F(menu_fixture, EventsMapToRowActions) {
    int choice = 0, runs = 0, cleared = 0;
    const auto build = [&] {
        menu_page page;
        page.title = "P";
        // Only row 0 gets activate and clear, so runs and cleared count actions on the top row
        // alone.
        menu_item row = choice_row("Value", &choice, 100);
        row.activate = [&] { ++runs; };
        row.clear = [&] { ++cleared; };
        // Row 1 is an info row, which leaves 0, 2 and 3 to select: Down from 0 lands on 2 and Up
        // wraps to 3. The three choice rows share one variable.
        page.items = {row, info_row("Info"), choice_row("Second", &choice, 100), choice_row("Third", &choice, 100)};
        return page;
    };
    struct Case {
        const char* name;
        SDL_Event event;
        // What handle_event returns. Keys and buttons without a mapping are still taken while the
        // menu is open; in this table only the window event and the text editing event are passed
        // on.
        bool taken;
        // A wheel event moves one row whatever its size: wheel(-2) goes from 0 to 2, where two
        // steps would have reached 3.
        int selected;  // afterwards
        int choice, runs, cleared;
        int pages;     // afterwards; 0 = closed
    };
    // Every case starts from two pages, the top one with row 0 selected.
    const Case cases[] = {
        {"Return", key_down(SDL_SCANCODE_RETURN), true, 0, 0, 1, 0, 2},
        {"held Return", key_down(SDL_SCANCODE_RETURN, true), true, 0, 0, 0, 0, 2},
        {"Space", key_down(SDL_SCANCODE_SPACE), true, 0, 0, 1, 0, 2},
        {"keypad Enter", key_down(SDL_SCANCODE_KP_ENTER), true, 0, 0, 1, 0, 2},
        {"Right", key_down(SDL_SCANCODE_RIGHT), true, 0, 1, 0, 0, 2},
        {"held Right steps again", key_down(SDL_SCANCODE_RIGHT, true), true, 0, 1, 0, 0, 2},
        {"Left at the first choice", key_down(SDL_SCANCODE_LEFT), true, 0, 0, 0, 0, 2},
        {"Down skips the info row", key_down(SDL_SCANCODE_DOWN), true, 2, 0, 0, 0, 2},
        {"held Up wraps", key_down(SDL_SCANCODE_UP, true), true, 3, 0, 0, 0, 2},
        {"Delete", key_down(SDL_SCANCODE_DELETE), true, 0, 0, 0, 1, 2},
        {"held Delete", key_down(SDL_SCANCODE_DELETE, true), true, 0, 0, 0, 0, 2},
        {"Escape pops", key_down(SDL_SCANCODE_ESCAPE), true, 0, 0, 0, 0, 1},
        {"held Escape does nothing", key_down(SDL_SCANCODE_ESCAPE, true), true, 0, 0, 0, 0, 2},
        {"Backspace pops", key_down(SDL_SCANCODE_BACKSPACE), true, 0, 0, 0, 0, 1},
        {"another key", key_down(SDL_SCANCODE_Q), true, 0, 0, 0, 0, 2},
        {"key up", key_up(SDL_SCANCODE_RETURN), true, 0, 0, 0, 0, 2},
        {"wheel up wraps", wheel(1), true, 3, 0, 0, 0, 2},
        {"wheel down", wheel(-2), true, 2, 0, 0, 0, 2},
        {"wheel sideways", wheel(0), true, 0, 0, 0, 0, 2},
        {"right click pops", mouse_button(SDL_BUTTON_RIGHT, true), true, 0, 0, 0, 0, 1},
        {"middle click", mouse_button(SDL_BUTTON_MIDDLE, true), true, 0, 0, 0, 0, 2},
        {"pad South", pad_button(SDL_GAMEPAD_BUTTON_SOUTH), true, 0, 0, 1, 0, 2},
        {"pad East pops", pad_button(SDL_GAMEPAD_BUTTON_EAST), true, 0, 0, 0, 0, 1},
        {"pad North", pad_button(SDL_GAMEPAD_BUTTON_NORTH), true, 0, 0, 0, 1, 2},
        {"pad Start closes", pad_button(SDL_GAMEPAD_BUTTON_START), true, 0, 0, 0, 0, 0},
        {"pad Back closes", pad_button(SDL_GAMEPAD_BUTTON_BACK), true, 0, 0, 0, 0, 0},
        {"pad D-pad up", pad_button(SDL_GAMEPAD_BUTTON_DPAD_UP), true, 3, 0, 0, 0, 2},
        {"pad D-pad right", pad_button(SDL_GAMEPAD_BUTTON_DPAD_RIGHT), true, 0, 1, 0, 0, 2},
        {"pad West", pad_button(SDL_GAMEPAD_BUTTON_WEST), true, 0, 0, 0, 0, 2},
        {"pad button up", pad_button(SDL_GAMEPAD_BUTTON_SOUTH, false), true, 0, 0, 0, 0, 2},
        {"right trigger axis", pad_axis(SDL_GAMEPAD_AXIS_RIGHT_TRIGGER, 32767), true, 0, 0, 0, 0, 2},
        {"a window event", [] { SDL_Event e{}; e.type = SDL_EVENT_WINDOW_RESIZED; return e; }(), false, 0, 0, 0, 0, 2},
        {"text editing", [] { SDL_Event e{}; e.type = SDL_EVENT_TEXT_EDITING; return e; }(), false, 0, 0, 0, 0, 2},
    };
    for (const auto& c : cases) {
        // The row callbacks refer to these three variables, so a value left by the previous case
        // would leak into this one.
        choice = runs = cleared = 0;
        // The page below makes a pop (one page left) differ from a close (none left).
        menu->open(page_of("Below", {"x"}), true);
        menu->push(build());
        EXPECT_EQ(menu->handle_event(c.event), c.taken) << c.name;
        EXPECT_EQ(static_cast<int>(menu->pages.size()), c.pages) << c.name;
        // After a pop or a close the selection no longer belongs to the page under test, so it
        // isn't compared.
        if (c.pages == 2) {
            EXPECT_EQ(menu->selected, c.selected) << c.name;
        }
        EXPECT_EQ(choice, c.choice) << c.name;
        EXPECT_EQ(runs, c.runs) << c.name;
        EXPECT_EQ(cleared, c.cleared) << c.name;
        menu->close();
    }
    // A closed menu takes nothing.
    for (const auto& c : cases) EXPECT_FALSE(menu->handle_event(c.event)) << "closed: " << c.name;
}

// A stick axis counts as low, middle or high, and the menu acts only when it enters low or high.
// The steps run in order on one menu, each starting from the state the one before it left, so
// moving or removing a step changes what the later ones expect.
TEST_F(menu_fixture, StickActsOnceAtEachEdge) {
    int choice = 5;
    menu_page page;
    // All rows share choice, so the expected value doesn't depend on which row the vertical steps
    // have selected.
    page.items = {choice_row("A", &choice, 100), choice_row("B", &choice, 100), choice_row("C", &choice, 100)};
    menu->open(page, true);
    struct Step {
        SDL_GamepadAxis axis;
        int16_t value;
        // Expected after the step. Going from 20000 straight to -32768 takes choice from 7 to 6
        // without a stop in the middle; on the vertical axis a positive value moves down, from row
        // 0 to row 1.
        int choice, selected;
    };
    const Step steps[] = {
        {SDL_GAMEPAD_AXIS_LEFTX, 16000, 5, 0},    // the threshold itself is the middle
        {SDL_GAMEPAD_AXIS_LEFTX, 16001, 6, 0},    // past it: one step
        {SDL_GAMEPAD_AXIS_LEFTX, 32767, 6, 0},    // held: nothing more
        {SDL_GAMEPAD_AXIS_LEFTX, 0, 6, 0},        // back to the middle
        {SDL_GAMEPAD_AXIS_LEFTX, 20000, 7, 0},    // pushed again
        {SDL_GAMEPAD_AXIS_LEFTX, -32768, 6, 0},   // flipped side
        {SDL_GAMEPAD_AXIS_LEFTY, 30000, 6, 1},
        {SDL_GAMEPAD_AXIS_LEFTY, 31000, 6, 1},
        {SDL_GAMEPAD_AXIS_LEFTY, -30000, 6, 0},
        {SDL_GAMEPAD_AXIS_LEFTY, -16001, 6, 0},
        {SDL_GAMEPAD_AXIS_RIGHTX, 32767, 6, 0},   // other axes: nothing
    };
    for (size_t k = 0; k < std::size(steps); ++k) {
        // An axis event is taken even when it causes no action, as with the held and right stick
        // steps.
        EXPECT_TRUE(menu->handle_event(pad_axis(steps[k].axis, steps[k].value))) << k;
        EXPECT_EQ(choice, steps[k].choice) << "step " << k;
        EXPECT_EQ(menu->selected, steps[k].selected) << "step " << k;
    }
}

// Walks a capture through each way it can end: Escape, a handler that accepts, replacement by
// another capture, a pop and a close. In each case at most one of the two callbacks may end it,
// and no more than once.
TEST_F(menu_fixture, CaptureEndsOnce) {
    struct counts {
        int handled = 0, cancelled = 0;
    };
    // take is what the handler returns: true ends the capture, false keeps it waiting for another
    // event. The callbacks refer to n, so the counts must outlive the capture.
    const auto start = [&](counts& n, bool take) {
        menu->capture("Press a key", [&n, take](SDL_Event const&) { ++n.handled; return take; }, [&n] { ++n.cancelled; });
    };
    menu->open(page_of("Keys", {"Accelerate"}), true);
    // The second page gives the later Escape something to pop while the menu stays open.
    menu->push(page_of("Bind", {"Key"}));

    counts esc;
    start(esc, false);
    EXPECT_NE(markup("note").find("Press a key"), std::string::npos);
    EXPECT_TRUE(menu->handle_event(key_down(SDL_SCANCODE_ESCAPE, true))) << "a held Escape is a repeat: ignored";
    EXPECT_EQ(esc.cancelled, 0);
    EXPECT_TRUE(menu->handle_event(key_down(SDL_SCANCODE_ESCAPE)));
    EXPECT_TRUE(menu->handle_event(key_down(SDL_SCANCODE_ESCAPE)));  // now pops the page instead
    EXPECT_EQ(esc.cancelled, 1);
    // Escape goes to the cancel callback and is not offered to the handler.
    EXPECT_EQ(esc.handled, 0);
    EXPECT_EQ(menu->pages.size(), 1u);

    counts taken;
    start(taken, true);
    // Without a capture East would pop the page, so this also shows that the handler comes before
    // the menu's own mapping.
    EXPECT_TRUE(menu->handle_event(pad_button(SDL_GAMEPAD_BUTTON_EAST))) << "pad buttons go to the handler";
    EXPECT_EQ(taken.handled, 1);
    EXPECT_EQ(taken.cancelled, 0);
    EXPECT_FALSE(menu->capture_handler);
    EXPECT_EQ(menu->pages.size(), 1u) << "East did not pop";

    counts replaced, replacing;
    start(replaced, false);
    // Starting a second capture drops the first silently: neither of its callbacks runs.
    start(replacing, false);
    // The handler returns false here, so the capture is still active for the events that follow.
    EXPECT_TRUE(menu->handle_event(key_down(SDL_SCANCODE_A)));
    EXPECT_TRUE(menu->handle_event(key_down(SDL_SCANCODE_A, true))) << "repeats don't reach a key capture";
    // Nothing a binding is made of reaches the handler, and the menu doesn't act on it.
    for (const SDL_Event& e : {mouse_motion(10, 10), wheel(1), mouse_button(SDL_BUTTON_LEFT, true), key_up(SDL_SCANCODE_A),
                               pad_button(SDL_GAMEPAD_BUTTON_SOUTH, false)})
        EXPECT_TRUE(menu->handle_event(e));
    SDL_Event window_event{};
    window_event.type = SDL_EVENT_WINDOW_MOVED;
    // Window events are passed on even during a capture.
    EXPECT_FALSE(menu->handle_event(window_event));
    // Only the first press of A was counted; the repeat, the mouse, the wheel and the releases
    // were taken without reaching the handler.
    EXPECT_EQ(replacing.handled, 1);
    menu->pop();
    EXPECT_EQ(replacing.cancelled, 1) << "pop cancels";
    EXPECT_EQ(replaced.handled + replaced.cancelled, 0) << "a replaced capture is never called";

    menu->open(page_of("Keys", {"Accelerate"}), true);
    counts closing;
    start(closing, false);
    menu->close();
    // The first close has already ended the capture, so the second must leave the count at 1.
    menu->close();
    EXPECT_EQ(closing.cancelled, 1) << "close cancels, once";
}

TEST_F(menu_fixture, CaptureHidesTheSelectedRowsArrows) {
    int choice = 0;
    menu_page page;
    page.items = {choice_row("A", &choice, 3), choice_row("B", &choice, 3)};
    // There is no cancel callback, since this capture ends through its handler, which accepts the
    // first event it gets.
    page.items[0].activate = [this] { menu->capture("Press", [](SDL_Event const&) { return true; }, nullptr); };
    menu->open(page, true);
    // Counts the back arrows in the rows' markup, one for each choice row that shows its arrows.
    // Searching again from at + 1 steps past the last match; from at it would find the same one
    // forever.
    const auto arrows = [&] {
        std::string rows = markup("rows");
        int n = 0;
        for (size_t at = rows.find("arrow back"); at != std::string::npos; at = rows.find("arrow back", at + 1)) ++n;
        return n;
    };
    EXPECT_EQ(arrows(), 2);
    // Row 0 is selected after open, so this starts its capture and only row 1 keeps its arrows.
    menu->activate();
    EXPECT_EQ(arrows(), 1) << "the rebuild after activate hides the captured row's arrows";
    menu->handle_event(key_down(SDL_SCANCODE_B));
    // Ending the capture must write the rows again, or row 0 would stay without arrows.
    EXPECT_EQ(arrows(), 2);
}

// A text capture differs from a key capture in two ways: repeats reach the handler, so a held
// Backspace can keep deleting, and a held Escape cancels.
TEST_F(menu_fixture, TextCaptureTakesRepeatsAndText) {
    std::string typed;
    int cancelled = 0;
    menu->open(page_of("Name", {"Name"}), true);
    ASSERT_TRUE(menu->capture_text(
        "Type a name",
        [&](SDL_Event const& e) {
            if (e.type == SDL_EVENT_TEXT_INPUT) typed += e.text.text;
            // Each key press leaves a mark, so the string shows the order of text and keys: "ab"
            // and then Backspace gives "ab#".
            if (e.type == SDL_EVENT_KEY_DOWN) typed += '#';
            // Never accepts, so the capture lasts until Escape cancels it.
            return false;
        },
        [&] { ++cancelled; }));
    EXPECT_TRUE(menu->text_capture);
    SDL_Event text{};
    text.type = SDL_EVENT_TEXT_INPUT;
    text.text.text = "ab";
    menu->handle_event(text);
    menu->handle_event(key_down(SDL_SCANCODE_BACKSPACE, true));
    EXPECT_EQ(typed, "ab#");
    menu->handle_event(key_down(SDL_SCANCODE_ESCAPE, true));
    EXPECT_EQ(cancelled, 1) << "in a text capture a held Escape cancels too";
    EXPECT_FALSE(menu->text_capture);
    // Cancelling must also stop SDL's text input on the window, or typing would go on producing
    // text events.
    EXPECT_FALSE(SDL_TextInputActive(window));
}

// Drives the menu with the mouse alone. Choice starts at 1 of 3, so a wrong step in either
// direction would show.
TEST_F(menu_fixture, HoverSelectsAndClicksActOnTheRow) {
    int choice = 1, runs = 0;
    menu_page page;
    page.items = {action_row("Run", &runs), info_row("Info"), choice_row("Pick", &choice, 3)};
    // The error text is drawn as an extra line below its row, and it is not an item of the page.
    page.items[2].error = [] { return std::string("An error row"); };
    menu->open(page, true);
    // The positions read below come from the layout, so the menu has to be rendered first.
    menu->render();
    // Makes a motion event to the middle of an element; dx shifts it sideways to reach one part of
    // a row.
    const auto centre_of = [&](const char* id, float dx = 0) {
        Rml::Element* e = menu_element(menu->backend->menu, id);
        const Rml::Vector2f at = e->GetAbsoluteOffset();
        const Rml::Vector2f size = e->GetBoxSize();
        return mouse_motion(at.x + size.x / 2 + dx, at.y + size.y / 2);
    };
    // The button events carry no position, so a click lands where the last motion event left the
    // pointer. Both press and release are sent.
    const auto click = [&] {
        menu->handle_event(mouse_button(SDL_BUTTON_LEFT, true));
        menu->handle_event(mouse_button(SDL_BUTTON_LEFT, false));
    };
    menu->handle_event(centre_of("r2"));
    EXPECT_EQ(menu->selected, 2) << "hover selects";
    menu->handle_event(centre_of("r1"));
    EXPECT_EQ(menu->selected, 2) << "an info row can't be hovered into selection";
    click();
    // Row 2 is still selected here. A click that acted on the selection instead of the row under
    // the pointer would have changed choice.
    EXPECT_EQ(choice, 1) << "clicking an info row does nothing";

    // The error row after row 2: no id, info class; a click there changes nothing.
    Rml::Element* rows = menu_element(menu->backend->menu, "rows");
    // The error line has no id to look up. Its row is the last item, so the line is the last child
    // of the list.
    Rml::Element* error = rows->GetChild(rows->GetNumChildren() - 1);
    ASSERT_TRUE(error->IsClassSet("error"));
    const Rml::Vector2f at = error->GetAbsoluteOffset();
    menu->handle_event(mouse_motion(at.x + 5, at.y + 5));
    click();
    EXPECT_EQ(choice, 1);

    menu->handle_event(centre_of("r2", -200));  // the label
    click();
    EXPECT_EQ(choice, 2) << "a click on the label steps forward";
    // Depth-first search for the first element with the class "back". It is a std::function
    // because a lambda can't call itself by name.
    const std::function<Rml::Element*(Rml::Element*)> find_back = [&](Rml::Element* e) -> Rml::Element* {
        if (e->IsClassSet("back")) return e;
        for (int k = 0; k < e->GetNumChildren(); ++k)
            if (Rml::Element* found = find_back(e->GetChild(k))) return found;
        return nullptr;
    };
    Rml::Element* back = find_back(menu_element(menu->backend->menu, "r2"));
    ASSERT_NE(back, nullptr);
    const Rml::Vector2f arrow = back->GetAbsoluteOffset();
    // A few pixels inside the arrow's top left corner, so the click hits the arrow and not the
    // label, which would step forward.
    menu->handle_event(mouse_motion(arrow.x + 2, arrow.y + 5));
    click();
    EXPECT_EQ(choice, 1) << "a click on the back arrow steps back";

    menu->handle_event(centre_of("r0"));
    click();
    EXPECT_EQ(runs, 1);
    EXPECT_EQ(menu->selected, 0);
}

} // namespace
