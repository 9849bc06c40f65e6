// The players' keys and gamepads as the machine's inputs: pulses, View
// combinations, stick and trigger thresholds, the analog channels, the free
// camera, the service-menu driver, and which pad serves which player. Pads
// are SDL's virtual gamepads.
#include "host/player_input.h"

#include "board/model1.h"
#include "game/vr/controls.h"
#include "host/program.h"
#include "tests/support/null_game_host.h"
#include "game/registry.h"
#include "tests/support/virtual_pad.h"
#include "tests/support/vr_machine.h"

#include <SDL3/SDL.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

namespace {

class input_host final : public test_support::null_game_host {
public:
    const ::romset::definition& romset() const override { std::abort(); }
    const control_profile& controls() const override { return *profile; }
    bool can_restart_race() override { return true; }
    const control_profile* profile = &game::vr::CONTROLS;
};

using test_support::virtual_pad;

class PlayerInput : public ::testing::Test {
protected:
    static void SetUpTestSuite() { ASSERT_TRUE(SDL_Init(SDL_INIT_GAMEPAD)) << SDL_GetError(); }

    void SetUp() override {
        machine = test_support::make_vr_machine({.io_board = true});
        players = {default_player_controls(game::vr::CONTROLS, 0, axes()),
                   default_player_controls(game::vr::CONTROLS, 1, axes())};
        pc_play_style = true;
    }

    static std::array<int8_t, 8> axes() { return {0, 5, 4, -1, -1, -1, -1, -1}; }

    // One machine frame's inputs with these keys held.
    control_action frame(std::vector<SDL_Scancode> held, SDL_Gamepad* pad = nullptr, bool replay_open = false) {
        std::fill(std::begin(keys), std::end(keys), false);
        for (SDL_Scancode k : held) keys[k] = true;
        now_ms += 17;
        return apply_player_controls(*machine, {pad, nullptr}, states, players, *host.profile, host, service,
                                     replay_open, {keys, SDL_SCANCODE_COUNT, now_ms});
    }
    // Pressed bits (active high) of input byte i.
    uint8_t pressed(int i) const { return static_cast<uint8_t>(~machine->input_bytes[i]); }

    std::unique_ptr<model1> machine;
    std::array<player_controls, 2> players;
    std::array<pad_input_state, 2> states{};
    service_menu_driver service;
    input_host host;
    bool keys[SDL_SCANCODE_COUNT] = {};
    uint64_t now_ms = 100000;
};

TEST_F(PlayerInput, KeysSetTheirBitsAndTheCameraStaysOutOfAReplay) {
    struct Case {
        const char* name;
        std::vector<SDL_Scancode> held;
        bool replay_open;
        int byte;
        uint8_t bits;
    };
    const Case cases[] = {
        {"X shifts up", {SDL_SCANCODE_X}, false, 1, 0x20},
        {"Z shifts down", {SDL_SCANCODE_Z}, false, 1, 0x10},
        {"player 2's I", {SDL_SCANCODE_I}, false, 2, 0x20},
        {"C cycles the camera", {SDL_SCANCODE_C}, false, 1, 0x40},
        {"C in a replay", {SDL_SCANCODE_C, SDL_SCANCODE_X}, true, 1, 0x20},
        {"V looks back", {SDL_SCANCODE_V}, false, 1, 0x80},
        {"F2 is Test, 9 Service", {SDL_SCANCODE_F2, SDL_SCANCODE_9}, false, 0, 0x0C},
        {"key 5 is Coin 1 in PC style", {SDL_SCANCODE_5}, false, 0, 0x01},
    };
    for (const Case& c : cases) {
        states = {};
        frame(c.held, nullptr, c.replay_open);
        EXPECT_EQ(pressed(c.byte), c.bits) << c.name;
    }
}

// Held coin and start keys reach the game as one 6-frame pulse per press;
// start also stays on while held. PC play style sends no coins from bindings.
TEST_F(PlayerInput, CoinAndStartArePulses) {
    players[0].keys[coin_action] = SDL_SCANCODE_Q;
    for (bool pc : {false, true}) {
        pc_play_style = pc;
        states = {};
        int coins = 0;
        for (int i = 0; i < 20; ++i) {
            frame({SDL_SCANCODE_Q});
            coins += (pressed(0) & 1) != 0;
        }
        EXPECT_EQ(coins, pc ? 0 : 6) << "held for 20 frames, pc " << pc;
        frame({});
        EXPECT_EQ(pressed(0) & 1, 0);
    }
    states = {};
    frame({SDL_SCANCODE_1});
    int starts = 1;
    for (int i = 0; i < 10; ++i) {
        frame({});
        starts += (pressed(0) & 0x10) != 0;
    }
    EXPECT_EQ(starts, 6) << "a tap of 1 is a 6-frame start pulse";
    for (int i = 0; i < 10; ++i) frame({SDL_SCANCODE_1});
    EXPECT_EQ(pressed(0) & 0x10, 0x10) << "start follows the held key";
}

TEST_F(PlayerInput, ViewCombinationsAndTheLongHold) {
    virtual_pad pad;
    ASSERT_NE(pad.pad, nullptr) << SDL_GetError();
    // A tap with the menu on View opens the menu as View is let go.
    pad.button(SDL_GAMEPAD_BUTTON_BACK, true);
    EXPECT_EQ(frame({}, pad.pad), control_action::none);
    pad.button(SDL_GAMEPAD_BUTTON_BACK, false);
    EXPECT_EQ(frame({}, pad.pad), control_action::open_menu);

    // View + LB steps the scale; its release then opens nothing.
    pad.button(SDL_GAMEPAD_BUTTON_BACK, true);
    frame({}, pad.pad);
    pad.button(SDL_GAMEPAD_BUTTON_LEFT_SHOULDER, true);
    EXPECT_EQ(frame({}, pad.pad), control_action::step_render_scale);
    pad.button(SDL_GAMEPAD_BUTTON_LEFT_SHOULDER, false);
    pad.button(SDL_GAMEPAD_BUTTON_BACK, false);
    EXPECT_EQ(frame({}, pad.pad), control_action::none);

    // Held for 1000 ms: one restart per hold.
    pad.button(SDL_GAMEPAD_BUTTON_BACK, true);
    int restarts = 0;
    for (int i = 0; i < 150; ++i) restarts += frame({}, pad.pad) == control_action::restart_race;
    EXPECT_EQ(restarts, 1);
    pad.button(SDL_GAMEPAD_BUTTON_BACK, false);
    EXPECT_EQ(frame({}, pad.pad), control_action::none);

    // The free camera: bytes 1 and 2 released whatever is held, the analog
    // channels at rest.
    pad.button(SDL_GAMEPAD_BUTTON_BACK, true);
    frame({}, pad.pad);
    pad.button(SDL_GAMEPAD_BUTTON_RIGHT_STICK, true);
    EXPECT_EQ(frame({}, pad.pad), control_action::toggle_free_camera);
    EXPECT_TRUE(machine->free_cam);
    pad.button(SDL_GAMEPAD_BUTTON_RIGHT_STICK, false);
    pad.button(SDL_GAMEPAD_BUTTON_BACK, false);
    pad.axis(SDL_GAMEPAD_AXIS_LEFTX, -32768);
    frame({SDL_SCANCODE_X, SDL_SCANCODE_I, SDL_SCANCODE_UP, SDL_SCANCODE_F2}, pad.pad);
    EXPECT_EQ(machine->input_bytes[1], 0xFF);
    EXPECT_EQ(machine->input_bytes[2], 0xFF);
    EXPECT_EQ(pressed(0), 0x04) << "Test still reaches the game";
    for (int i = 0; i < 3; ++i) EXPECT_EQ(machine->analog_bytes[i], game::get_io_profile("vr")->analog_initial[i]) << i;
}

// A profile whose steering actions have bits of their own shows the
// stick's directions; the wheel axis maps across 0-255 (the host's filter
// passes it through).
TEST_F(PlayerInput, StickTriggerAndWheelThresholds) {
    control_profile profile = game::vr::CONTROLS;
    profile.bits[2] = 0x04;
    profile.bits[3] = 0x08;
    host.profile = &profile;
    virtual_pad pad;
    ASSERT_NE(pad.pad, nullptr) << SDL_GetError();
    struct Stick {
        int16_t x;
        uint8_t bits;
    };
    for (const Stick& c : {Stick{-12000, 0}, Stick{-12001, 0x04}, Stick{12000, 0}, Stick{12001, 0x08}}) {
        pad.axis(SDL_GAMEPAD_AXIS_LEFTX, c.x);
        frame({}, pad.pad);
        EXPECT_EQ(pressed(1) & 0x0C, c.bits) << "stick at " << c.x;
    }
    struct Wheel {
        int16_t x;
        uint8_t value;
    };
    for (const Wheel& c : {Wheel{-32768, 0}, Wheel{0, 128}, Wheel{32767, 255}}) {
        pad.axis(SDL_GAMEPAD_AXIS_LEFTX, c.x);
        frame({}, pad.pad);
        EXPECT_EQ(machine->analog_bytes[0], c.value) << "wheel at " << c.x;
    }
    // The trigger as a button: the raw value that reads as 16000 and 16001.
    auto reading = [&](int16_t raw) {
        pad.axis(SDL_GAMEPAD_AXIS_RIGHT_TRIGGER, raw);
        return static_cast<int>(SDL_GetGamepadAxis(pad.pad, SDL_GAMEPAD_AXIS_RIGHT_TRIGGER));
    };
    for (int want : {16000, 16001}) {
        int low = -32768, high = 32767;
        while (low < high) {
            const int mid = low + (high - low) / 2;
            if (reading(static_cast<int16_t>(mid)) < want) low = mid + 1;
            else high = mid;
        }
        if (reading(static_cast<int16_t>(low)) != want) GTEST_SKIP() << "no raw value reads " << want;
        EXPECT_EQ(read_pad_button(pad.pad, right_trigger_button), want > 16000) << want;
    }
    EXPECT_FALSE(read_pad_button(pad.pad, -1));
    EXPECT_FALSE(read_pad_button(nullptr, SDL_GAMEPAD_BUTTON_SOUTH));
}

// The menu's service-menu row: Test for 10 frames once the machine has
// booted; in the test menu Shift Down presses Service; leaving it ends.
TEST_F(PlayerInput, TheServiceDriverOpensAndWorksTheTestMenu) {
    const uint32_t boot = 0x500000 + *machine->profile->boot_word;
    const uint32_t mode = *machine->profile->mode_byte;
    service.pending = true;
    frame({});
    EXPECT_EQ(pressed(0) & 0x04, 0) << "not booted yet";
    machine->work_ram[boot - 0x500000] = 1;
    int tests = 0;
    for (int i = 0; i < 15; ++i) {
        frame({});
        tests += (pressed(0) & 0x04) != 0;
    }
    EXPECT_EQ(tests, 10);
    // The game's test mode, seen for 30 frames soon after Test.
    machine->work_ram[mode - 0x500000] = static_cast<uint8_t>(machine->profile->mode_value);
    for (int i = 0; i < 30; ++i) frame({});
    EXPECT_TRUE(service.active);
    int services = 0;
    for (int i = 0; i < 10; ++i) {
        frame({SDL_SCANCODE_Z});
        services += (pressed(0) & 0x08) != 0;
    }
    EXPECT_EQ(services, 6) << "one Service pulse for one Shift Down press";
    machine->work_ram[mode - 0x500000] = 0;
    frame({});
    EXPECT_TRUE(service.ended);
    EXPECT_FALSE(service.active);
    // A mode byte outside both RAMs reads 0 (the driver never turns active on junk).
    EXPECT_EQ(game_mode_byte(*machine, 0x3FFFFF), 0);
    EXPECT_EQ(game_mode_byte(*machine, 0x5FFFFFF), 0);
}

TEST_F(PlayerInput, PadsGoToPlayersByChoice) {
    virtual_pad first(1), second(2);
    ASSERT_NE(second.pad, nullptr) << SDL_GetError();
    auto ids = [](const std::array<SDL_Gamepad*, 2>& p) {
        return std::array<SDL_JoystickID, 2>{p[0] ? SDL_GetGamepadID(p[0]) : 0, p[1] ? SDL_GetGamepadID(p[1]) : 0};
    };
    struct Case {
        const char* name;
        std::string choice1, choice2;
        bool swap;
        std::array<SDL_JoystickID, 2> want;
    };
    const std::string absent = "030000000000000000000000deadbeef";
    const Case cases[] = {
        {"both auto", "auto", "auto", false, {first.id, second.id}},
        {"swapped", "auto", "auto", true, {second.id, first.id}},
        {"a GUID", "auto", gamepad_guid(first.id), false, {second.id, first.id}},
        {"an absent GUID after auto", absent, "auto", false, {second.id, first.id}},
        {"none", "none", "auto", false, {0, first.id}},
    };
    for (const Case& c : cases) {
        std::array<SDL_Gamepad*, 2> pads{};
        players[0].pad = c.choice1;
        players[1].pad = c.choice2;
        EXPECT_TRUE(refresh_gamepads(pads, players, c.swap)) << c.name;
        EXPECT_EQ(ids(pads), c.want) << c.name;
        EXPECT_FALSE(refresh_gamepads(pads, players, c.swap)) << c.name << ": nothing changed";
        for (SDL_Gamepad* p : pads)
            if (p) SDL_CloseGamepad(p);
    }
}

} // namespace
