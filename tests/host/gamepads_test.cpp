// Which gamepad serves which of four players: pinned pads, GUID choices,
// "auto" and "none", the swap of players 1 and 2, unplugged pads and pads
// that won't open. Pads are SDL's virtual gamepads; opens and closes are
// counted through the thin wrapper open_gamepads takes.
#include "host/gamepads.h"

#include "tests/support/virtual_pad.h"

#include <SDL3/SDL.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

using test_support::virtual_pad;
using testing::internal::CaptureStderr;
using testing::internal::GetCapturedStderr;

namespace {

using handles = std::array<SDL_Gamepad*, gamepad_players>;
using ids = std::array<SDL_JoystickID, gamepad_players>;

int opens = 0, closes = 0;
SDL_JoystickID unplug_before_open = 0;  // this pad goes away between listing and opening

SDL_Gamepad* counted_open(SDL_JoystickID id) {
    if (id == unplug_before_open) SDL_DetachVirtualJoystick(id);
    ++opens;
    return SDL_OpenGamepad(id);
}
void counted_close(SDL_Gamepad* pad) {
    ++closes;
    SDL_CloseGamepad(pad);
}
constexpr gamepad_calls counted{counted_open, counted_close};

ids ids_of(const handles& h) {
    ids out{};
    for (int p = 0; p < gamepad_players; ++p) out[p] = h[p] ? SDL_GetGamepadID(h[p]) : 0;
    return out;
}

class Gamepads : public ::testing::Test {
protected:
    static void SetUpTestSuite() { ASSERT_TRUE(SDL_Init(SDL_INIT_GAMEPAD)) << SDL_GetError(); }
    void SetUp() override { opens = closes = 0, unplug_before_open = 0; }
    void TearDown() override { close_all(); }

    // Players 1..count with these choices; the rest aren't there.
    void choose(std::vector<std::string> choices) {
        for (int p = 0; p < gamepad_players; ++p) {
            controls[p].pad = p < int(choices.size()) ? choices[p] : "auto";
            players[p] = p < int(choices.size()) ? &controls[p] : nullptr;
        }
    }
    bool assign(bool swap = false, ids pinned = {}) { return open_gamepads(pads, players, swap, pinned, counted); }
    void close_all() {
        for (SDL_Gamepad*& p : pads)
            if (p) SDL_CloseGamepad(p), p = nullptr;
    }

    std::array<player_controls, gamepad_players> controls;
    std::array<const player_controls*, gamepad_players> players{};
    handles pads{};
};

TEST_F(Gamepads, ChoicesPassesAndSwap) {
    virtual_pad a(1, false), b(2, false), c(3, false);
    ASSERT_NE(c.id, 0u) << SDL_GetError();
    const std::string absent = "030000000000000000000000deadbeef";
    struct Case {
        const char* name;
        std::vector<std::string> choices;
        bool swap;
        ids pinned;
        ids want;
    };
    const Case cases[] = {
        {"four players, three pads", {"auto", "auto", "auto", "auto"}, false, {}, {a.id, b.id, c.id, 0}},
        {"an absent GUID waits for pass 3", {absent, "auto", "auto"}, false, {}, {c.id, a.id, b.id, 0}},
        {"a GUID takes its own pad first", {"auto", gamepad_guid(b.id)}, false, {}, {a.id, b.id, 0, 0}},
        {"a GUID ahead of auto", {"auto", "auto", gamepad_guid(a.id)}, false, {}, {b.id, c.id, a.id, 0}},
        {"none never gets one", {"none", "auto", "none"}, false, {}, {0, a.id, 0, 0}},
        {"none stays without even when pinned", {"none", "auto"}, false, {a.id}, {0, a.id, 0, 0}},
        {"a pinned pad wins over the choices", {gamepad_guid(a.id), "auto"}, false, {0, a.id}, {b.id, a.id, 0, 0}},
        {"swap exchanges players 1 and 2 only", {"auto", "auto", "auto"}, true, {}, {b.id, a.id, c.id, 0}},
        {"no swap with one of them unserved", {"auto", "none", "auto"}, true, {}, {a.id, 0, b.id, 0}},
    };
    for (const Case& k : cases) {
        choose(k.choices);
        EXPECT_TRUE(assign(k.swap, k.pinned)) << k.name;
        EXPECT_EQ(ids_of(pads), k.want) << k.name;
        close_all();
    }
    // Two "auto" players and one pad: player 1 has it.
    virtual_pad lone(4, false);
    a.detach(), b.detach(), c.detach();
    choose({"auto", "auto"});
    EXPECT_TRUE(assign());
    EXPECT_EQ(ids_of(pads), (ids{lone.id, 0, 0, 0}));
}

TEST_F(Gamepads, HandlesAreKeptReusedAndClosed) {
    virtual_pad a(1, false), b(2, false);
    choose({"auto", "auto"});
    ASSERT_TRUE(assign());
    EXPECT_EQ(opens, 2);

    // Nothing changed: no open, no close, false.
    const handles first = pads;
    EXPECT_FALSE(assign());
    EXPECT_EQ(pads, first);
    EXPECT_EQ(opens, 2);
    EXPECT_EQ(closes, 0);

    // Pad a claims player 2: the open handle moves over, nothing reopens.
    EXPECT_TRUE(assign(false, {0, a.id}));
    EXPECT_EQ(pads[1], first[0]) << "the same handle";
    EXPECT_EQ(pads[0], first[1]);
    EXPECT_EQ(opens, 2);
    EXPECT_EQ(closes, 0);

    // Pad a unplugged: its handle is closed and player 2 has none.
    a.detach();
    EXPECT_TRUE(assign(false, {0, 0}));
    EXPECT_EQ(closes, 1);
    EXPECT_EQ(ids_of(pads), (ids{b.id, 0, 0, 0}));
}

TEST_F(Gamepads, APadThatWontOpenIsTriedAgain) {
    virtual_pad gone(1, false), kept(2, false);
    choose({"auto", "auto"});
    unplug_before_open = gone.id;
    CaptureStderr();
    EXPECT_TRUE(assign());
    const std::string log = GetCapturedStderr();
    EXPECT_NE(log.find("Couldn't open gamepad " + std::to_string(gone.id) + ": "), std::string::npos) << log;
    EXPECT_NE(log.find(" (will retry)\n"), std::string::npos) << log;
    EXPECT_EQ(ids_of(pads), (ids{kept.id, 0, 0, 0})) << "player 1 went on to the next free pad";

    // Plugged in again, the next call serves player 2.
    virtual_pad back(1, false);
    EXPECT_TRUE(assign());
    EXPECT_EQ(ids_of(pads), (ids{kept.id, back.id, 0, 0}));
    close_all();

    // A player whose claimed pad won't open waits for it: no other pad
    // this call, though one is free.
    virtual_pad claimed(3, false);
    unplug_before_open = claimed.id;
    CaptureStderr();
    EXPECT_TRUE(assign(false, {claimed.id, 0}));
    GetCapturedStderr();
    EXPECT_EQ(ids_of(pads), (ids{0, kept.id, 0, 0}));
}

} // namespace
