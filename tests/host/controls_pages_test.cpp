// The Controls page, the player pages and the binding pages, walked on a
// menu as a player would (rows activated, captures fed synthesised events
// through game_menu::handle_event), with SDL's virtual gamepads as the
// connected controllers.
#include "host/controls_pages.h"

#include "game/game_types.h"
#include "game/registry.h"
#include "game/vr/controls.h"
#include "host/gamepads.h"
#include "host/player_input.h"
#include "startup/settings.h"
#include "tests/menu/menu_fixture.h"
#include "tests/support/menu_rows.h"
#include "tests/support/virtual_pad.h"

#include <SDL3/SDL.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

using menu_test::key_down;
using menu_test::pad_axis;
using menu_test::pad_button;
using test_support::labels;
using test_support::virtual_pad;
using strings = std::vector<std::string>;

namespace {

// Virtua Racing's actions (by index) and analog channels.
enum { shift_up = 0, shift_down = 1, steer_left = 2, accelerator = 4, camera = 6 };
// These index a player's analog array, while the actions above index keys and pads: the
// accelerator is 1 here and 4 there. Both enums are unscoped and share one namespace, hence the
// longer names for the two channels.
enum { wheel = 0, accelerator_channel = 1, brake_channel = 2 };

// The value is cast to int16_t when the event is made, so it has to stay within SDL's axis range
// of -32768 to 32767.
struct axis_move {
    SDL_GamepadAxis axis;
    int value;
};

// Stands in for the host around the pages. The controls_pages_host points at the fixture's own
// members, so what a page changes can be read straight from settings, changed, pads and swapped.
// Tests go to a page with walk, start a capture with capture, feed events to the menu, and then
// compare both the stored binding and the text that value reads from the row.
class ControlsPages : public menu_test::menu_fixture {
protected:
    // The gamepad subsystem must be running before a test can connect a virtual pad or refresh the
    // open ones.
    static void SetUpTestSuite() { ASSERT_TRUE(SDL_InitSubSystem(SDL_INIT_GAMEPAD)) << SDL_GetError(); }

    // The base fixture goes first because it provides the menu that the page host is given below.
    void SetUp() override {
        menu_test::menu_fixture::SetUp();
        io = game::get_io_profile(game::vr::CONTROLS.game);
        ASSERT_NE(io, nullptr);
        // Player 2 gets bindings even in a one-player game, so tests can check what an edit for
        // player 1 does to them.
        for (int p = 0; p < 2; ++p) settings.players[p] = defaults(p);
        host.settings = &settings;
        host.settings_changed = &changed;
        host.menu = menu.get();
        // The host holds pointers, not copies: a test may change the profile or settings after
        // SetUp, as long as it does so before walk builds the page.
        host.profile = &profile;
        host.io = io;
        host.player_gamepads = &pads;
        host.pads_swapped = &swapped;
        // Works on the fixture's current settings and swapped flag each time, so a page can store
        // a new choice and have the pads reopened to match.
        host.refresh_gamepads = [this] { return refresh_gamepads(pads, settings.players, swapped); };
        host.reset_gamepad_state = [this] { ++state_resets; };
    }
    void TearDown() override {
        // Each filled slot is closed once, so a test that puts one gamepad in both slots has to
        // undo that before it ends.
        for (SDL_Gamepad*& p : pads)
            if (p) SDL_CloseGamepad(p);
        pads = {};
        menu_test::menu_fixture::TearDown();
    }

    // Builds the expected defaults from the profile and the game's eight analog channels. It reads
    // the fixture's io, not host.io, so a test that swaps the latter doesn't alter these.
    player_controls defaults(int player) const {
        std::array<int8_t, 8> axes{};
        for (int c = 0; c < 8; ++c) axes[c] = static_cast<int8_t>(io->analog_axis[c]);
        return default_player_controls(profile, player, axes);
    }

    // Opens the Controls page and activates the rows with these labels, one
    // page after the other.
    void walk(strings path) {
        // Every walk builds a new Controls page, so a test can walk again without stepping back,
        // and changes to the profile show up.
        menu->open(build_controls_page(host), true);
        for (const std::string& label : path) {
            select(label);
            menu->activate();
        }
    }
    // The first row whose label matches exactly is taken. If there is none, the test is marked as
    // failed but goes on with the old selection, so a later activate acts on some other row.
    void select(const std::string& label) {
        const strings rows = labels(menu->pages.back());
        for (size_t i = 0; i < rows.size(); ++i)
            if (rows[i] == label) return menu->select(static_cast<int>(i));
        ADD_FAILURE() << "no row " << label << " on " << menu->pages.back().title;
    }
    // The text is computed when asked for, so it follows the settings without the page being
    // rebuilt. A row that has no value gives an empty string.
    std::string value(const std::string& label) {
        for (const menu_item& row : menu->pages.back().items)
            if (row.label == label) return row.value ? row.value() : "";
        ADD_FAILURE() << "no row " << label;
        return "";
    }
    // Activates the row on the open page: its capture starts.
    void capture(const std::string& label) {
        select(label);
        menu->activate();
        // A failed ASSERT in a helper leaves only the helper; the calling test carries on.
        ASSERT_TRUE(menu->capture_handler) << label;
    }
    // The menu holds a handler only while a capture is waiting, so this tells whether the last
    // event ended it.
    bool capturing() const { return static_cast<bool>(menu->capture_handler); }

    const game::io_profile* io = nullptr;
    // A copy, so a test can add a second player or restrict an action without touching the game's
    // own profile.
    control_profile profile = game::vr::CONTROLS;
    app_settings settings;
    bool changed = false;
    std::array<SDL_Gamepad*, 2> pads{};
    bool swapped = false;
    // Counts the calls, so a test can tell that held input was reset when the pads were reopened.
    int state_resets = 0;
    controls_pages_host host;
};

TEST_F(ControlsPages, VirtuaRacingPages) {
    walk({});
    EXPECT_EQ(menu->pages.back().title, "Controls");
    EXPECT_EQ(labels(menu->pages.back()), (strings{"Player 1", "Back"}));
    walk({"Player 1"});
    EXPECT_EQ(labels(menu->pages.back()),
              (strings{"Pad", "Keyboard", "Pad buttons", "Analog axes", "Reset to defaults", "Back"}));
    walk({"Player 1", "Keyboard"});
    EXPECT_EQ(menu->pages.back().title, "Player 1 keyboard");
    EXPECT_EQ(labels(menu->pages.back()),
              (strings{"Shift Up", "Shift Down", "Steer Left", "Steer Right", "Accelerator", "Brake", "Cycle camera",
                       "Look back", "Start", "Coin", "Menu", "Back"}));
    EXPECT_EQ(value("Accelerator"), "Up");
    EXPECT_EQ(value("Coin"), "-");
    walk({"Player 1", "Pad buttons"});
    // Steering, accelerator and brake are missing here though the keyboard page has them: on a pad
    // they are set on the Analog axes page.
    EXPECT_EQ(labels(menu->pages.back()),
              (strings{"Shift Up", "Shift Down", "Cycle camera", "Look back", "Start", "Coin", "Menu", "Back"}));
    EXPECT_EQ(value("Cycle camera"), "Y");
    EXPECT_EQ(value("Look back"), "-");
    EXPECT_EQ(value("Menu"), "View");
    walk({"Player 1", "Analog axes"});
    EXPECT_EQ(labels(menu->pages.back()), (strings{"Steering curve", "Wheel", "Accelerator", "Brake", "Back"}));
    EXPECT_EQ(value("Wheel"), "Left stick X");
    EXPECT_EQ(value("Accelerator"), "Right trigger");
    EXPECT_EQ(value("Steering curve"), "Standard");
    select("Steering curve");
    // The curve is a yes/no setting, so one step turns the default "Standard" into "Arcade".
    menu->change(+1);
    EXPECT_EQ(value("Steering curve"), "Arcade");
    EXPECT_TRUE(changed);
}

// A game with a second player who lacks one action, and no analog channels.
TEST_F(ControlsPages, TwoPlayersAndPlayerOneOnlyActions) {
    profile.two_players = true;
    profile.player_one_only[camera] = true;
    // An empty profile has no analog channels, which removes the Analog axes row. It is local to
    // the test, so host.io must not be used after the test ends.
    const game::io_profile no_analog{};
    host.io = &no_analog;
    walk({});
    EXPECT_EQ(labels(menu->pages.back()), (strings{"Player 1", "Player 2", "Swap pads", "Back"}));
    walk({"Player 2"});
    EXPECT_EQ(menu->pages.back().title, "Player 2");
    EXPECT_EQ(labels(menu->pages.back()), (strings{"Pad", "Keyboard", "Pad buttons", "Reset to defaults", "Back"}));
    for (const char* page : {"Keyboard", "Pad buttons"}) {
        walk({"Player 2", page});
        const strings rows = labels(menu->pages.back());
        EXPECT_EQ(std::count(rows.begin(), rows.end(), "Cycle camera"), 0) << page;
        // Look back comes right after the hidden action, so finding it shows that one row was left
        // out and the list wasn't cut short.
        EXPECT_EQ(std::count(rows.begin(), rows.end(), "Look back"), 1) << page;
        walk({"Player 1", page});
        // Six driving rows come before the camera on the keyboard page, but only the two shift
        // rows on the pad page. Comparing with a std::string compares the text, not the pointers.
        EXPECT_EQ(labels(menu->pages.back())[page == std::string("Keyboard") ? 6 : 2], "Cycle camera");
    }
}

TEST_F(ControlsPages, KeyCapture) {
    walk({"Player 1", "Keyboard"});
    capture("Accelerator");
    EXPECT_EQ(menu->capture_prompt,
              "Press a key for Accelerator (player 1). Backspace or Delete clears it, Esc keeps it.");
    // The host's own keys are refused: the prompt stays.
    for (SDL_Scancode refused : {SDL_SCANCODE_P, SDL_SCANCODE_5, SDL_SCANCODE_TAB, SDL_SCANCODE_SPACE, SDL_SCANCODE_F4,
                                 SDL_SCANCODE_F5, SDL_SCANCODE_F12}) {
        // A refused key still counts as handled, so it can't reach the menu or the host while the
        // prompt is up.
        EXPECT_TRUE(menu->handle_event(key_down(refused)));
        EXPECT_TRUE(capturing()) << SDL_GetScancodeName(refused);
    }
    // Other events don't end a key capture.
    menu->handle_event(pad_button(SDL_GAMEPAD_BUTTON_SOUTH));
    EXPECT_TRUE(capturing());
    // Checked after all the refused events together: none of them may have touched the binding or
    // marked the settings as changed.
    EXPECT_EQ(settings.players[0].keys[accelerator], SDL_SCANCODE_UP);
    EXPECT_FALSE(changed);

    // Escape keeps the binding.
    menu->handle_event(key_down(SDL_SCANCODE_ESCAPE));
    EXPECT_FALSE(capturing());
    EXPECT_EQ(value("Accelerator"), "Up");
    EXPECT_EQ(menu->pages.back().title, "Player 1 keyboard") << "Escape ended the capture only";

    // Delete and Backspace clear it.
    for (SDL_Scancode clearing : {SDL_SCANCODE_DELETE, SDL_SCANCODE_BACKSPACE}) {
        // Bound again for each pass; otherwise the second key would clear a row that is already
        // empty and prove nothing.
        settings.players[0].keys[accelerator] = SDL_SCANCODE_UP;
        capture("Accelerator");
        menu->handle_event(key_down(clearing));
        EXPECT_FALSE(capturing());
        EXPECT_EQ(value("Accelerator"), "-");
        EXPECT_TRUE(changed);
    }

    // A key player 2 uses (K: their Shift Down), and one player 1 has on
    // another action, leave those bindings.
    capture("Accelerator");
    menu->handle_event(key_down(SDL_SCANCODE_K));
    EXPECT_EQ(settings.players[0].keys[accelerator], SDL_SCANCODE_K);
    // A key serves one action across both players, so taking K empties player 2's Shift Down. For
    // keys, 0 means unbound.
    EXPECT_EQ(settings.players[1].keys[shift_down], 0);
    EXPECT_EQ(value("Accelerator"), "K");
    capture("Brake");
    menu->handle_event(key_down(SDL_SCANCODE_K));
    EXPECT_EQ(settings.players[0].keys[accelerator], 0);
    // Index 5 is Brake, which the enum above doesn't name. K has moved on from Accelerator, so the
    // last capture wins within a player as well.
    EXPECT_EQ(settings.players[0].keys[5], SDL_SCANCODE_K);
    EXPECT_EQ(settings.players[1].keys[steer_left], SDL_SCANCODE_J) << "player 2's other keys stay";
}

TEST_F(ControlsPages, PadButtonCapture) {
    walk({"Player 1", "Pad buttons"});
    capture("Shift Up");
    EXPECT_EQ(menu->capture_prompt, "Press a pad button for Shift Up (player 1). View or Esc keeps it; Delete clears it.");
    // View backs out of an action below Coin.
    menu->handle_event(pad_button(SDL_GAMEPAD_BUTTON_BACK));
    EXPECT_FALSE(capturing());
    EXPECT_EQ(value("Shift Up"), "A");
    EXPECT_FALSE(changed);

    // ... and is the binding on Coin.
    capture("Coin");
    // View isn't offered as a way out here because it can be bound to this action; only Esc keeps
    // the old binding.
    EXPECT_EQ(menu->capture_prompt, "Press a pad button for Coin (player 1). Esc keeps it; Delete clears it.");
    menu->handle_event(pad_button(SDL_GAMEPAD_BUTTON_BACK));
    EXPECT_FALSE(capturing());
    // 4 is SDL's number for the Back button, shown as View.
    EXPECT_EQ(settings.players[0].pads[coin_action], 4);
    EXPECT_EQ(value("Coin"), "View");
    // Unbound is -1 for pad buttons, not 0 as for keys, because 0 is a real button:
    // SDL_GAMEPAD_BUTTON_SOUTH.
    EXPECT_EQ(settings.players[0].pads[menu_action], -1) << "View left Menu on the same page";

    // A trigger counts as a button once pulled past 16000; sticks never.
    capture("Look back");
    for (axis_move m : {axis_move{SDL_GAMEPAD_AXIS_RIGHT_TRIGGER, 16000}, axis_move{SDL_GAMEPAD_AXIS_LEFTX, 32767},
                        axis_move{SDL_GAMEPAD_AXIS_RIGHTY, -32768}}) {
        // A trigger at exactly 16000 isn't enough and 16001 below is; the sticks are at full
        // travel, so no threshold would let them pass.
        menu->handle_event(pad_axis(m.axis, static_cast<int16_t>(m.value)));
        EXPECT_TRUE(capturing()) << m.axis << " at " << m.value;
    }
    menu->handle_event(key_down(SDL_SCANCODE_K));
    EXPECT_TRUE(capturing()) << "keys other than Delete aren't taken";
    menu->handle_event(pad_axis(SDL_GAMEPAD_AXIS_RIGHT_TRIGGER, 16001));
    EXPECT_FALSE(capturing());
    // Index 7 is Look back. 101 lies outside SDL's button numbers, which lets a trigger be stored
    // in the same array as the buttons.
    EXPECT_EQ(settings.players[0].pads[7], 101);
    EXPECT_EQ(value("Look back"), "RT");

    // A button moves within this player's page and stays with the other player.
    capture("Shift Down");
    menu->handle_event(pad_button(SDL_GAMEPAD_BUTTON_SOUTH));
    EXPECT_EQ(settings.players[0].pads[shift_down], SDL_GAMEPAD_BUTTON_SOUTH);
    EXPECT_EQ(value("Shift Up"), "-");
    // Unlike a key, one button may be bound for both players at once: South is also player 2's
    // Shift Up and stays so.
    EXPECT_EQ(settings.players[1].pads[shift_up], SDL_GAMEPAD_BUTTON_SOUTH);

    capture("Shift Down");
    menu->handle_event(key_down(SDL_SCANCODE_DELETE));
    EXPECT_EQ(value("Shift Down"), "-");
}

TEST_F(ControlsPages, AxisCapture) {
    // Puts left stick X on two of player 2's channels, so that taking it for player 1 later would
    // show at once if it reached across players.
    settings.players[1].analog[accelerator_channel] = SDL_GAMEPAD_AXIS_LEFTX;
    walk({"Player 1", "Analog axes"});
    capture("Accelerator");
    EXPECT_EQ(menu->capture_prompt, "Move the desired stick axis or squeeze a trigger. Esc keeps the current binding.");
    for (axis_move m : {axis_move{SDL_GAMEPAD_AXIS_LEFTX, 15999}, axis_move{SDL_GAMEPAD_AXIS_LEFTY, -15999},
                        axis_move{SDL_GAMEPAD_AXIS_LEFT_TRIGGER, 15999},
                        axis_move{SDL_GAMEPAD_AXIS_LEFT_TRIGGER, -32768}}) {
        // All four must be ignored: three are one short of the threshold, and the trigger at
        // -32768 is large only in the wrong direction.
        menu->handle_event(pad_axis(m.axis, static_cast<int16_t>(m.value)));
        EXPECT_TRUE(capturing()) << m.axis << " at " << m.value;
    }
    menu->handle_event(pad_button(SDL_GAMEPAD_BUTTON_SOUTH));
    EXPECT_TRUE(capturing()) << "buttons aren't taken";

    // 16000 is enough here, in either direction for a stick, whereas a trigger used as a button
    // has to go past it.
    const struct {
        SDL_GamepadAxis axis;
        int value;
        const char* text;
    } taken[] = {{SDL_GAMEPAD_AXIS_LEFT_TRIGGER, 16000, "Left trigger"},
                 {SDL_GAMEPAD_AXIS_RIGHTY, -16000, "Right stick Y"},
                 {SDL_GAMEPAD_AXIS_LEFTX, -32768, "Left stick X"}};
    for (const auto& c : taken) {
        // The first entry ends the capture that the ignored events left open; the later ones have
        // to start their own.
        if (!capturing()) capture("Accelerator");
        menu->handle_event(pad_axis(c.axis, static_cast<int16_t>(c.value)));
        EXPECT_FALSE(capturing()) << c.text;
        EXPECT_EQ(value("Accelerator"), c.text);
    }
    // The left trigger left the brake, and left stick X the wheel, of this
    // player; player 2's channels keep theirs.
    EXPECT_EQ(value("Brake"), "-");
    // Trace for the accelerator: the left trigger takes the brake's axis, right stick Y was free,
    // and left stick X takes the wheel's. An axis given up isn't handed back when the accelerator
    // moves on.
    EXPECT_EQ(value("Wheel"), "-");
    EXPECT_EQ(settings.players[1].analog[wheel], SDL_GAMEPAD_AXIS_LEFTX);
    EXPECT_EQ(settings.players[1].analog[accelerator_channel], SDL_GAMEPAD_AXIS_LEFTX);
    EXPECT_EQ(settings.players[1].analog[brake_channel], SDL_GAMEPAD_AXIS_LEFT_TRIGGER);

    capture("Accelerator");
    menu->handle_event(key_down(SDL_SCANCODE_BACKSPACE));
    EXPECT_EQ(value("Accelerator"), "-");
    // As with buttons, unbound is -1, because 0 is left stick X.
    EXPECT_EQ(settings.players[0].analog[accelerator_channel], -1);
}

TEST_F(ControlsPages, PadChoiceWithoutPads) {
    walk({"Player 1"});
    // With no pads there are just two stops, so stepping right alternates between them; the first
    // entry is the state before any step.
    const std::string cycle[] = {"Any pad (none connected)", "None", "Any pad (none connected)", "None"};
    EXPECT_EQ(value("Pad"), cycle[0]);
    for (int i = 1; i < 4; ++i) {
        select("Pad");
        menu->change(+1);
        EXPECT_EQ(value("Pad"), cycle[i]) << i;
    }
    EXPECT_TRUE(changed);
    // The loop ended on "None", so one step left has to bring back the automatic choice.
    menu->change(-1);
    EXPECT_EQ(settings.players[0].pad, "auto");
}

TEST_F(ControlsPages, PadChoiceAmongConnectedPads) {
    virtual_pad first(1, false), second(2, false);
    const std::string g1 = gamepad_guid(first.id), g2 = gamepad_guid(second.id);
    // The different numbers have to give different GUIDs, since a choice is stored by GUID and
    // equal ones would merge into one stop.
    ASSERT_NE(g1, g2);
    settings.players[1].pad = g2;
    ASSERT_TRUE(host.refresh_gamepads());
    walk({"Player 1"});
    EXPECT_EQ(value("Pad"), "Any pad: test pad");
    // auto, the first pad, the second: player 2's choice goes back to auto.
    select("Pad");
    menu->change(+1);
    EXPECT_EQ(settings.players[0].pad, g1);
    EXPECT_EQ(settings.players[1].pad, g2);
    menu->change(+1);
    EXPECT_EQ(settings.players[0].pad, g2);
    // Two players can't both name one pad: the one who chose it last keeps it and the other falls
    // back to automatic.
    EXPECT_EQ(settings.players[1].pad, "auto");
    ASSERT_TRUE(pads[0]);
    // Compared by SDL's instance ID, which tells the two devices apart even though both are called
    // "test pad".
    EXPECT_EQ(SDL_GetGamepadID(pads[0]), second.id) << "the pads were opened again at once";
    EXPECT_GT(state_resets, 0);
    EXPECT_EQ(value("Pad"), "test pad");
    menu->change(+1);
    EXPECT_EQ(value("Pad"), "None");
    menu->change(+1);
    EXPECT_EQ(settings.players[0].pad, "auto");

    // A chosen pad that isn't connected (and no other open for the player):
    // stepping right starts from "auto".
    for (SDL_Gamepad*& p : pads)
        if (p) SDL_CloseGamepad(p), p = nullptr;
    settings.players[0].pad = "05000000ffffffffffff000000000000";
    EXPECT_EQ(value("Pad"), "Chosen pad (not connected)");
    menu->change(+1);
    // The unknown choice has no place in the cycle of auto, first pad, second pad, none. It counts
    // as auto, so the next stop is the first pad.
    EXPECT_EQ(settings.players[0].pad, g1);
}

// Two pads made from one description share a GUID: it is one choice, and
// stepping right gets past it.
TEST_F(ControlsPages, PadsOfOneModelAreOneChoice) {
    virtual_pad first(7, false), twin(7, false);
    const std::string g = gamepad_guid(first.id);
    ASSERT_EQ(g, gamepad_guid(twin.id));
    walk({"Player 1"});
    select("Pad");
    strings seen;
    for (int i = 0; i < 3; ++i) {
        menu->change(+1);
        seen.push_back(settings.players[0].pad);
    }
    // A second g in this list would mean that the twin had been given a stop of its own.
    EXPECT_EQ(seen, (strings{g, "none", "auto"}));
}

TEST_F(ControlsPages, SwapPads) {
    profile.two_players = true;
    virtual_pad only(1, false);
    // With player 2 on "none", the only pad goes to player 1, whose setting is still "auto".
    settings.players[1].pad = "none";
    ASSERT_TRUE(host.refresh_gamepads());
    ASSERT_TRUE(pads[0] && !pads[1]);
    walk({"Swap pads"});
    // Player 1's "auto" is handed over as the GUID of the pad that was open, so player 2 is
    // certain to get that device.
    EXPECT_EQ(settings.players[1].pad, gamepad_guid(only.id));
    EXPECT_EQ(settings.players[0].pad, "none");
    EXPECT_TRUE(changed);
    // Two different choices are exchanged in the settings themselves; the flag is for the case
    // where there is nothing to exchange.
    EXPECT_FALSE(swapped);
    ASSERT_TRUE(!pads[0] && pads[1]) << "the pad went to player 2 at once";
    EXPECT_EQ(value("Player 1"), "None");
    EXPECT_EQ(value("Player 2"), "test pad");

    // One device on both players (or none on either): only which player it
    // serves turns round.
    SDL_Gamepad* held = pads[1];
    // The first pass turns the flag on with one device in both slots, the second turns it off
    // again with both slots empty; hence it must equal one_device after each.
    for (bool one_device : {true, false}) {
        changed = false;
        settings.players[0].pad = settings.players[1].pad = "auto";
        pads = {held, held};
        if (!one_device) pads = {};
        swap_pads(host);
        EXPECT_EQ(settings.players[0].pad, "auto");
        EXPECT_EQ(settings.players[1].pad, "auto");
        EXPECT_FALSE(changed);
        EXPECT_EQ(swapped, one_device) << "toggled once, then back";
        // Back to one slot, so that TearDown closes this gamepad once.
        pads = {held, nullptr};
    }
}

TEST_F(ControlsPages, ResetToDefaults) {
    // Each kind of setting is moved off its default, including the pad choice and the curve, so a
    // field the reset forgets shows up.
    settings.players[0].keys[accelerator] = SDL_SCANCODE_K;
    settings.players[0].pads[shift_up] = -1;
    settings.players[0].analog[wheel] = -1;
    settings.players[0].pad = "none";
    settings.players[0].steering_curve = false;
    settings.players[1].keys[shift_up] = SDL_SCANCODE_X;  // player 1's default Shift Up
    settings.players[1].keys[camera] = SDL_SCANCODE_UP;   // ... and Accelerator
    walk({"Player 1", "Reset to defaults"});
    EXPECT_EQ(settings.players[0].keys, defaults(0).keys);
    EXPECT_EQ(settings.players[0].pads, defaults(0).pads);
    EXPECT_EQ(settings.players[0].analog[wheel], SDL_GAMEPAD_AXIS_LEFTX);
    EXPECT_EQ(settings.players[0].pad, "auto");
    EXPECT_TRUE(settings.players[0].steering_curve);
    // The restored defaults claim their keys as a capture would: X and Up go back to player 1, and
    // player 2's actions on them become unbound.
    EXPECT_EQ(settings.players[1].keys[shift_up], 0);
    EXPECT_EQ(settings.players[1].keys[camera], 0);
    EXPECT_EQ(settings.players[1].keys[steer_left], SDL_SCANCODE_J) << "player 2's other keys stay";
    // K was written into player 1's settings directly, not through a capture, so player 2 never
    // lost it, and the reset must not take it either.
    EXPECT_EQ(settings.players[1].keys[shift_down], SDL_SCANCODE_K);
    EXPECT_TRUE(changed);
}

} // namespace
