// The LAN page: its rows in each state of the LAN library in both wordings,
// the room actions' checks, and the name entry with its saving. The menu's
// own part (markup, the capture, the timed rebuild) runs on a hidden window.
#include "link/lan_page.h"
#include "link/lan_session.h"
#include "menu/game_menu.h"
#include "startup/settings.h"
#include "tests/link/lan_session_fixture.h"
#include "tests/menu/menu_fixture.h"
#include "tests/startup/temp_tree.h"
#include "tests/support/menu_rows.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>

namespace {

using namespace lan_session_test;
using test_support::labels;
using strings = std::vector<std::string>;

// One computer's page parts, its LAN context on the lab's computer `at`.
struct page_parts {
    startup_test::temp_tree data;
    lan_connection lan;
    lan_link_group link;
    app_settings settings;
    race_host game;
    lan_name_entry entry;
    bool start = false, leave = false;
    lan_play_check play;
    // Points at the members above, and the play callback below captures this. A copied or moved
    // page_parts would still work on the old object's parts, so the tests build each one in place.
    lan_page_host host;
    explicit page_parts(int max_players = 4, game_menu* menu = nullptr) {
        settings.lan_name = "OLD NAME";
        host.lan = &lan;
        host.link = &link;
        host.max_players = max_players;
        host.settings = &settings;
        host.game = &game;
        host.data_folder = data.path();
        host.menu = menu;
        host.entry = &entry;
        host.start_requested = &start;
        host.leave_requested = &leave;
        // Reads the play member at each call, so a test may change p.play after construction and
        // before it activates a row.
        host.play = [this] { return play; };
    }
    menu_page page() const { return build_lan_page(host); }
    // Builds the page anew and returns the row with this label. The page is kept in a static so
    // that the reference outlives the call, but that static is shared by all page_parts: the next
    // row() call, even on another object, replaces the page and ends the use of earlier
    // references.
    const menu_item& row(const std::string& label) const {
        static menu_page kept;
        kept = page();
        for (const menu_item& r : kept.items)
            if (r.label == label) return r;
        // Fails the test without stopping it; the empty item gives the caller something to refer
        // to.
        ADD_FAILURE() << "no row " << label;
        static const menu_item none;
        return none;
    }
    // Takes the name from the file on disk, not from the settings in memory, so it shows what was
    // really saved. A missing file or one without a lan_name entry gives an empty string.
    std::string saved_name() const {
        std::ifstream in(data.path("settings.ini"));
        std::stringstream text;
        text << in.rdbuf();
        std::smatch m;
        const std::string s = text.str();
        return std::regex_search(s, m, std::regex("lan_name = ([^\n]*)")) ? m[1].str() : "";
    }
};

SDL_Event text_event(const char* text) {
    SDL_Event e{};
    e.type = SDL_EVENT_TEXT_INPUT;
    // The event keeps only the pointer. The callers pass string literals, which outlive the event.
    e.text.text = text;
    return e;
}

SDL_Event key(SDL_Scancode code) { return menu_test::key_down(code); }

TEST(LanPage, RowsOutsideARoom) {
    lan_lab lab;
    lab.add("ME");
    // The player limit picks the wording: 4 speaks of racers, 2 of players. Both passes share the
    // lab's one context.
    for (int most : {4, 2}) {
        page_parts p(most);
        EXPECT_EQ(labels(p.page()), (strings{"Create room", "Find rooms", "Your name", "Back"}));
        EXPECT_EQ(p.page().help, most == 2 ? "Two computers on the same local network; one player on each."
                                           : "Two to four computers on the same local network; one racer on each.");
        p.lan.context = lab[0];
        lab.on(0, [&] { lan_search(lab[0]); });
        // In the second pass the context still holds the three rooms of the first, so this row is
        // right only if a new search empties the list.
        EXPECT_EQ(labels(p.page()), (strings{"Create room", "Find rooms", "Searching for rooms...", "Stop searching",
                                             "Your name", "Back"}));
        // Rooms as found, listed by id.
        lan_context* ctx = lab[0];
        // Out of order on purpose: the rows must come out as 10, 20, 30, whatever order the rooms
        // were found in.
        const uint32_t ids[] = {30, 10, 20};
        for (int i = 0; i < 3; ++i) {
            ctx->rooms[i] = lan_room{};
            ctx->rooms[i].id = ids[i];
            std::snprintf(ctx->rooms[i].host_name, sizeof ctx->rooms[i].host_name, "ROOM %u", ids[i]);
            ctx->rooms[i].computers = 2;
        }
        ctx->room_count = 3;
        const menu_page page = p.page();
        EXPECT_EQ(labels(page), (strings{"Create room", "Find rooms", "ROOM 10", "ROOM 20", "ROOM 30", "Stop searching",
                                         "Your name", "Back"}));
        // Items 2 to 4 are the rooms, after the two action rows. The value is the room's computers
        // over this page's own limit, so the same room reads 2/4 or 2/2.
        for (int i = 2; i < 5; ++i) EXPECT_EQ(page.items[i].value(), most == 2 ? "2/2" : "2/4");
        p.lan.message = "LAN: NO ANSWER";
        // A message goes above the action rows, as an info row.
        EXPECT_EQ(p.page().items[0].label, "LAN: NO ANSWER");
        EXPECT_TRUE(p.page().items[0].info);
        p.lan.context = nullptr;
    }
}

TEST(LanPage, RowsInARoomAndLinked) {
    lan_room_lab room(4);
    // Cabinet 3's game is busy; cabinet 4 stops talking.
    room.lab.on(2, [&] { lan_set_status(room.lab[2], 0); });
    virtual_link cut;
    cut.drop_percent = 100;
    // Cut in one direction only: cabinet 4 still hears the host, but the host hears nothing from
    // it.
    room.lab.net.set_link(room.lab.hosts[3], room.lab.hosts[0], cut);
    // Long enough for the host to flag cabinet 4, which takes 21 silent ticks, and far below the
    // 181 after which it would be removed from the room. It must stay listed to show its waiting
    // row.
    room.lab.tick(24);
    lan_member m[lan_most_members];
    ASSERT_EQ(lan_members(room.lab[0], m), 4);
    ASSERT_FALSE(m[3].alive);
    for (int most : {4, 2}) {
        page_parts host(most), guest(most);
        host.lan.context = room.lab[0];
        guest.lan.context = room.lab[1];
        const bool two = most == 2;
        // The viewer's own row says (you) in place of a status. Busy comes from the status 0 set
        // above, waiting from a member that is no longer alive.
        EXPECT_EQ(labels(host.page()), (strings{"CAB1 (you)", "CAB2 (ready)", "CAB3 (busy)", "CAB4 (waiting)",
                                                two ? "Start linked game" : "Start linked race", "Leave room", "Back"}));
        // Activating the row only raises the flag behind start_requested, as Leave room does with
        // its own flag below. The room itself isn't started or left, which is why the second pass
        // finds the same four cabinets.
        host.row(two ? "Start linked game" : "Start linked race").activate();
        EXPECT_TRUE(host.start);
        EXPECT_EQ(labels(guest.page())[1], "CAB2 (you)");
        // Third from the end, just above Leave room and Back: a guest gets this line where the
        // host has its start row.
        EXPECT_EQ(labels(guest.page()).end()[-3], "Waiting for host to start");
        guest.row("Leave room").activate();
        EXPECT_TRUE(guest.leave);

        // A cabinet number in the link group switches the page to its linked form: a state line
        // comes first and the start row goes. The line says preparing until exchanged is set.
        host.link.own_cabinet = 1;
        EXPECT_EQ(labels(host.page()), (strings{"Preparing linked cabinets", "CAB1 (you)", "CAB2 (ready)",
                                                "CAB3 (busy)", "CAB4 (waiting)", "Leave room", "Back"}));
        host.link.exchanged = true;
        EXPECT_EQ(host.page().items[0].label, two ? "Linked game" : "Linked race");
        EXPECT_EQ(host.page().items[0].help, "Only the host can pause. Resume counts down 3, 2, 1.");
    }

    lan_lab lab;
    lab.add("J");
    page_parts joiner;
    joiner.lan.context = lab[0];
    lan_room target;
    // The lab isn't ticked after this, so no answer can arrive and the context is still joining
    // when the rows are read.
    lab.on(0, [&] { lan_join(lab[0], lan_room_at(target, lan_make_address(0xC0A80763, 4000))); });
    EXPECT_EQ(labels(joiner.page()), (strings{"Joining room...", "Cancel", "Back"}));
    // Cancel shares the leave flag with Leave room.
    joiner.row("Cancel").activate();
    EXPECT_TRUE(joiner.leave);
}

TEST(LanPage, RoomActionsCheckThePlayFirst) {
    lan_lab lab;  // the contexts opened here are on the virtual LAN
    lab.add("X");
    struct action_case {
        const char* name;
        lan_play_check play;
        bool opened;
    };
    // The default check allows room actions. Each of the others departs from it for one reason, so
    // a refusal can be put down to that reason alone; the monitor case sets both of its flags.
    lan_play_check pc, monitor_on, arcade, racing;
    monitor_on.monitor_setting = true;
    monitor_on.offers_monitor = true;
    arcade.pc_play_style = false;
    racing.joinable = false;
    for (const action_case& c : {action_case{"pc play", pc, true}, action_case{"live monitor on", monitor_on, false},
                                 action_case{"arcade", arcade, false}, action_case{"racing", racing, false}}) {
        for (const char* row : {"Create room", "Find rooms"}) {
            page_parts p;
            p.lan.settings = test_support::lan_block_settings();
            p.play = c.play;
            // Run on the lab's computer 0, so that a context opened by the row gets its sockets on
            // the virtual LAN.
            lab.on(0, [&] { p.row(row).activate(); });
            EXPECT_EQ(p.lan.context != nullptr, c.opened) << c.name << ", " << row;
            if (!p.lan.context) continue;
            // Create room leaves the computer as a member of its own room, Find rooms leaves it
            // searching.
            EXPECT_EQ(lan_role_of(p.lan.context), std::strcmp(row, "Create room") == 0 ? lan_in_room : lan_searching);
            // This context was opened by the row and isn't in the lab's list, so the test closes
            // it itself, on the computer that opened it.
            lab.on(0, [&] { lan_close(p.lan.context); });
        }
    }
}

TEST(LanName, EntryAcceptsOnlyAllowedText) {
    page_parts p;
    // Used only until the next row() call, which replaces the page it refers to.
    const menu_item& name = p.row("Your name");
    EXPECT_EQ(name.value(), "OLD NAME");
    name.activate();
    // False means the entry goes on, true that it has ended with the name taken. The first text
    // typed replaces the whole old name and is put in upper case, so "b" leaves B and the cursor
    // bar, not OLD NAMEB.
    EXPECT_EQ(lan_name_event(p.host, text_event("b")), false);
    EXPECT_EQ(p.row("Your name").value(), "B|");

    // Ten characters fit, an eleventh or "!" is refused whole and Enter waits.
    EXPECT_FALSE(lan_name_event(p.host, text_event("cdefghijk")));
    EXPECT_EQ(p.entry.text, "BCDEFGHIJK");
    for (const char* refused : {"L", "!"}) {
        lan_name_event(p.host, text_event(refused));
        EXPECT_EQ(p.entry.text, "BCDEFGHIJK") << refused;
        EXPECT_EQ(p.row("Your name").error(), lan_name_rules_error) << refused;
        // Enter is refused while the error stands, although the text itself, ten allowed
        // characters, would do as a name.
        EXPECT_FALSE(lan_name_event(p.host, key(SDL_SCANCODE_RETURN))) << refused;
        EXPECT_EQ(p.settings.lan_name, "OLD NAME");
        // Backspace clears the error and also takes the last character, so typing K again brings
        // back the ten characters for the next refused text and for the Enter after the loop.
        lan_name_event(p.host, key(SDL_SCANCODE_BACKSPACE));
        EXPECT_EQ(p.row("Your name").error(), "");
        lan_name_event(p.host, text_event("K"));
    }
    EXPECT_TRUE(lan_name_event(p.host, key(SDL_SCANCODE_RETURN)));
    EXPECT_EQ(p.settings.lan_name, "BCDEFGHIJK");
    EXPECT_EQ(p.saved_name(), "BCDEFGHIJK");
    EXPECT_EQ(p.row("Your name").value(), "BCDEFGHIJK");

    // Spaces at an end are refused on Enter; Backspace right away empties.
    p.row("Your name").activate();
    // The leading space is let in while typing, since more text may follow it; only Enter checks
    // the ends.
    lan_name_event(p.host, text_event(" AB"));
    EXPECT_FALSE(lan_name_event(p.host, key(SDL_SCANCODE_RETURN)));
    EXPECT_EQ(p.entry.error, lan_name_spaces_error);
    // Activating the row again starts the entry afresh, so the first Backspace removes all of the
    // text and not just its last character.
    p.row("Your name").activate();
    lan_name_event(p.host, key(SDL_SCANCODE_BACKSPACE));
    EXPECT_EQ(p.entry.text, "");
    // The keypad's Enter counts like Return, and an empty name gets the same error as one with
    // spaces at an end.
    EXPECT_FALSE(lan_name_event(p.host, key(SDL_SCANCODE_KP_ENTER)));
    EXPECT_EQ(p.entry.error, lan_name_spaces_error);
    cancel_lan_name_entry(p.host);
    EXPECT_EQ(p.row("Your name").value(), "BCDEFGHIJK");
}

TEST(LanName, SavingAndItsEffects) {
    // settings.ini a folder: the old name stays and the entry says why.
    page_parts blocked;
    // A folder of this name can't be opened for writing as a file, which makes the save fail.
    std::filesystem::create_directory(blocked.data.path("settings.ini"));
    blocked.row("Your name").activate();
    lan_name_event(blocked.host, text_event("NEW"));
    EXPECT_FALSE(lan_name_event(blocked.host, key(SDL_SCANCODE_RETURN)));
    EXPECT_EQ(blocked.settings.lan_name, "OLD NAME");
    EXPECT_EQ(blocked.entry.error, lan_name_save_error);
    // The entry stays open after a failed save, so the typed name isn't lost and Enter can be
    // tried again.
    EXPECT_TRUE(blocked.entry.editing);

    // Renaming while searching stops the search; the same name doesn't.
    lan_lab lab;
    lab.add("S");
    page_parts p;
    p.lan.context = lab[0];
    lab.on(0, [&] { lan_search(lab[0]); });
    // The unchanged name has to come first: it must leave the search running, which the real
    // rename then ends.
    for (const char* typed : {"OLD NAME", "RENAMED"}) {
        p.row("Your name").activate();
        lan_name_event(p.host, text_event(typed));
        // Run on the lab's computer because the rename closes the context, and its sockets belong
        // there.
        lab.on(0, [&] { EXPECT_TRUE(lan_name_event(p.host, SDL_Event(key(SDL_SCANCODE_RETURN)))); });
        if (std::strcmp(typed, "OLD NAME") == 0) {
            EXPECT_EQ(lan_role_of(p.lan.context), lan_searching);
        }
    }
    EXPECT_EQ(p.lan.context, nullptr);
    lab.contexts[0] = nullptr;  // closed by the rename
    EXPECT_EQ(labels(p.page()), (strings{"Create room", "Find rooms", "Your name", "Back"}));

    // An empty name is made and saved before a room action.
    for (int most : {4, 2}) {
        page_parts fresh(most);
        fresh.settings.lan_name.clear();
        EXPECT_TRUE(ensure_lan_name(fresh.host));
        // The prefix follows the player limit. With four digits, as in RACER-1234, the name has
        // exactly the ten characters an entry may hold.
        const std::regex form(most == 2 ? "PILOT-([0-9]{1,4})" : "RACER-([0-9]{1,4})");
        EXPECT_TRUE(std::regex_match(fresh.settings.lan_name, form)) << fresh.settings.lan_name;
        EXPECT_EQ(fresh.saved_name(), fresh.settings.lan_name);
    }
    page_parts unsaved;
    unsaved.settings.lan_name.clear();
    std::filesystem::create_directory(unsaved.data.path("settings.ini"));
    EXPECT_FALSE(ensure_lan_name(unsaved.host));
    EXPECT_EQ(unsaved.lan.message, lan_name_save_error);
    // The row tries to make a name again, fails to save it again and must stop before it opens a
    // context.
    unsaved.row("Create room").activate();
    EXPECT_EQ(unsaved.lan.context, nullptr) << "no room without a name";
}

class LanPageMenu : public menu_test::menu_fixture {};

// Names reach the markup cut at their field and escaped; the timed rebuild
// keeps what is being typed.
TEST_F(LanPageMenu, NamesInMarkupAndTheRebuildDuringTyping) {
    lan_lab lab;
    lab.add("S");
    page_parts p(4, menu.get());
    p.lan.context = lab[0];
    lab.on(0, [&] { lan_search(lab[0]); });
    lan_context* ctx = lab[0];
    ctx->rooms[0] = lan_room{};
    ctx->rooms[0].id = 5;
    // Fills the field to its last byte, so code that trusts a terminator would read on into the
    // next field. The page must show ten characters, <B&>123456, with the special ones escaped.
    std::memcpy(ctx->rooms[0].host_name, "<B&>1234567", sizeof ctx->rooms[0].host_name);  // no terminator
    ctx->rooms[0].computers = 3;
    ctx->room_count = 1;
    menu->open(p.page(), true);
    const std::string rows = markup("rows");
    // The closing < belongs to the next tag and proves that the name ends after the 6.
    EXPECT_NE(rows.find("&lt;B&amp;&gt;123456<"), std::string::npos) << rows;
    EXPECT_EQ(rows.find("1234567"), std::string::npos) << rows;

    // The entry through the menu's capture: typed text survives a rebuild.
    menu->select(int(labels(menu->pages.back()).size()) - 2);
    // The row before Back is Your name; activating it starts the entry and hands the menu's events
    // to it.
    menu->activate();
    ASSERT_TRUE(p.entry.editing);
    menu->handle_event(text_event("ab"));
    // The new page is turned away while the entry runs, yet the rows already show the typed text.
    // After Enter the same call succeeds.
    EXPECT_FALSE(menu->update_page(p.page())) << "no rebuild while typing";
    EXPECT_NE(markup("rows").find("AB|"), std::string::npos);
    menu->handle_event(key(SDL_SCANCODE_RETURN));
    EXPECT_EQ(p.settings.lan_name, "AB");
    EXPECT_TRUE(menu->update_page(p.page()));
    p.lan.context = nullptr;
    lab.contexts[0] = nullptr;  // the rename closed the search
}

// With the Live Monitor on, Create room only toasts.
TEST_F(LanPageMenu, LiveMonitorOnToastsOnly) {
    page_parts p(4, menu.get());
    // Both flags are needed for the refusal under test: the setting is on and this play offers the
    // monitor.
    p.play.monitor_setting = true;
    p.play.offers_monitor = true;
    menu->open(p.page(), true);
    menu->activate();  // the first row: Create room
    EXPECT_EQ(p.lan.context, nullptr);
    // The toast needs a menu, which this page_parts has.
    EXPECT_NE(overlay_markup("toast").find("LAN needs PC play, one local player and Live Monitor off."),
              std::string::npos)
        << overlay_markup("toast");
}

} // namespace
