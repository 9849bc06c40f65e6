/*
 * Expands script macro lines into frames of button bytes, and supplies a self-playing run when the
 * scenario is empty. script_macro reads the arguments, applies the frame cap and appends through
 * mash, brawl or fight; these leave a frame's first byte 0 and put the players in the other two.
 * In brawl and fight both players draw from one generator, so what one player draws shifts the
 * other's presses. play keeps its generator state between calls, so a run repeats only if its
 * frames are asked for in the same order.
 */
#include "game/vf/vf_macros.h"

#include "board/model1.h"

#include <cstdio>
#include <initializer_list>
#include <istream>

namespace game::vf {

namespace {

// fight_move has room for eight steps, so a longer list would write past the array; the longest
// move in the table fills all eight.
constexpr fight_move move_of(int weight, std::initializer_list<fight_step> steps, bool held = false) {
    fight_move m{weight, static_cast<int>(steps.size()), {}, held};
    int i = 0;
    for (const fight_step& s : steps) m.steps[i++] = s;
    return m;
}

// One generator per macro call, so a line always gives the same frames.
struct lcg {
    uint32_t x;
    // Gives 0 to 65535. The low half of x is dropped because the low bits of such a generator
    // repeat quickly: the lowest one merely alternates.
    uint32_t next() {
        x = x * 1103515245u + 12345u;
        return x >> 16;
    }
};

// Sends neighbouring seeds far apart: brawl starts from 1 with seed 0 and from 2654435762 with
// seed 1.
constexpr uint32_t seed_multiplier = 2654435761u;

void mash(int frames, game::macro& out) {
    for (int i = 0; i < frames; ++i) {
        // A fixed cycle of 24 frames in blocks of four: 0x40, 0x02, 0x04, 0x02, 0x04, 0x02.
        const uint8_t p1 = (i & 4) ? 0x02 : ((i >> 2) % 3 == 0 ? 0x40 : 0x04);
        out.frames.push_back({0, p1, 0});
    }
}

void brawl(int frames, uint32_t seed, int players, game::macro& out) {
    lcg random{seed * seed_multiplier + 1};
    // Only two players have a byte in the frame.
    const int driven = players < 0 ? 0 : (players > 2 ? 2 : players);
    int countdown[2] = {0, 0};
    uint8_t held[2] = {0, 0};
    for (int i = 0; i < frames; ++i) {
        std::array<uint8_t, 3> frame{};
        for (int p = 0; p < driven; ++p) {
            // A countdown of n makes a press last n frames, counting the one that set it: the
            // values n down to 2 hold it and 1 ends it. Both countdowns start at 0, so a press is
            // drawn on the first frame.
            const int c = countdown[p]--;
            if (c > 1) {
                frame[1 + p] = held[p];
            } else if (held[p] != 0) {
                // The frame's byte stays 0 here, so two presses are parted by a gap of 1 to 4
                // frames.
                held[p] = 0;
                countdown[p] = static_cast<int>(random.next() & 3) + 1;
            } else {
                const uint32_t k = random.next() % brawl_presses.size();
                held[p] = brawl_presses[k];
                frame[1 + p] = held[p];
                const uint32_t r = random.next();
                // A press lasts 3 to 12 frames. The last entry, recognised by its index, is the
                // empty press: it lasts 1 to 4 frames and, as nothing is held, a new press follows
                // it without a gap.
                countdown[p] = k == brawl_presses.size() - 1 ? static_cast<int>(r & 3) + 1 : static_cast<int>(r % 10) + 3;
            }
        }
        out.frames.push_back(frame);
    }
}

void fight(int frames, uint32_t seed, game::macro& out) {
    lcg random{seed * seed_multiplier + 7};
    int total_weight = 0;
    for (const fight_move& m : fight_moves) total_weight += m.weight;
    struct player {
        int move = -1;
        int step = 0;
        int frames_left = 0;
        uint8_t current = 0;
    } players[2];
    for (int i = 0; i < frames; ++i) {
        std::array<uint8_t, 3> frame{};
        for (int p = 0; p < 2; ++p) {
            player& s = players[p];
            // A step of n frames is set to n and lowered at the end of the same frame, so it
            // covers exactly n frames.
            if (s.frames_left > 0) {
                // Keep the current byte.
            } else if (s.move >= 0 && s.step + 1 < fight_moves[s.move].step_count) {
                const fight_step& step = fight_moves[s.move].steps[++s.step];
                s.current = step.move;
                s.frames_left = step.frames;
            } else if (s.move >= 0) {
                s.move = -1;
                s.current = 0;
                // A finished move is followed by 2 to 8 frames with nothing pressed before the
                // next is drawn.
                s.frames_left = static_cast<int>(random.next() % 7) + 2;
            } else {
                // Weighted choice: u falls through the table until it is below a weight. With u =
                // 9, taking off 5 and then 3 leaves 1, below the third move's 7, so m is 2.
                int u = static_cast<int>(random.next() % static_cast<uint32_t>(total_weight));
                int m = 0;
                while (u >= fight_moves[m].weight) u -= fight_moves[m++].weight;
                s.move = m;
                s.step = 0;
                s.current = fight_moves[m].steps[0].move;
                s.frames_left = fight_moves[m].steps[0].frames;
                // The extra frames go to the first step alone, so held suits moves of one step: 14
                // frames become 14 to 25.
                if (fight_moves[m].held) s.frames_left += static_cast<int>(random.next() % 12);
            }
            --s.frames_left;
            frame[1 + p] = fight_byte(s.current, p);
        }
        out.frames.push_back(frame);
    }
}

// Exactly the cap still passes. So does a negative count, for which the loops add no frames.
bool too_long(const std::string& name, int frames) {
    if (frames <= macro_frame_cap) return false;
    std::fprintf(stderr, "vf script: %s of %d frames skipped (at most %d, an hour)\n", name.c_str(), frames,
                 macro_frame_cap);
    return true;
}

class play final : public game::auto_play {
public:
    explicit play(uint32_t seed) : state(seed) {}

    input_frame frame_inputs(int frame) override {
        input_frame f;
        // The run repeats every 6000 frames: 3000 empty ones, two coins, start 1, then start 2
        // amid the random presses.
        const int c = frame % 6000;
        if ((c >= 3000 && c <= 3005) || (c >= 3060 && c <= 3065)) {
            f.buttons[0] = 0x01;  // coin 1
            return f;
        }
        if (c >= 3120 && c <= 3125) {
            f.buttons[0] = 0x10;  // start 1
            return f;
        }
        if (c >= 3200 && c <= 3205) f.buttons[0] = 0x20;  // start 2
        if (c >= 3130 && frame % 7 == 0) {
            state = state * 1103515245u + 12345u;
            // A random press lasts a single frame. The mask clears bit 3, which is no input, as
            // fight_byte does.
            f.buttons[1] = static_cast<uint8_t>((state >> 16) & 0xF7);
            f.buttons[2] = static_cast<uint8_t>((state >> 8) & 0xF7);
        }
        return f;
    }
    std::string check_frame(int, model1&) override { return {}; }
    std::string verdict() override { return {}; }
    int frame_budget() override { return 0; }

private:
    uint32_t state;
};

} // namespace

// The weights add up to 59, so the third move comes 7 times in 59. Steps of 0x00 release
// everything; without them two equal steps would run together into one long press.
const std::array<fight_move, 17> fight_moves{
    move_of(5, {{0x40, 14}}, true),
    move_of(3, {{0x40, 2}, {0x00, 2}, {0x40, 6}}),
    move_of(7, {{0x01, 3}, {0x00, 4}, {0x01, 3}, {0x00, 4}, {0x01, 3}, {0x00, 4}, {0x02, 3}, {0x00, 10}}),
    move_of(3, {{0x01, 3}, {0x00, 4}, {0x01, 3}, {0x00, 4}, {0x01, 3}, {0x00, 8}}),
    move_of(5, {{0x01, 3}, {0x00, 4}, {0x02, 3}, {0x00, 10}}),
    move_of(5, {{0x41, 3}, {0x00, 6}, {0x42, 3}, {0x00, 10}}),
    move_of(3, {{0x41, 3}, {0x00, 10}}),
    move_of(3, {{0x05, 4}, {0x00, 20}}),
    move_of(3, {{0x40, 6}, {0x05, 4}, {0x00, 20}}),
    move_of(3, {{0x12, 3}, {0x00, 12}}),
    move_of(2, {{0x92, 3}, {0x00, 16}}),
    move_of(2, {{0x60, 3}, {0x00, 10}, {0x02, 3}, {0x00, 24}}),
    move_of(3, {{0x42, 3}, {0x00, 12}}),
    move_of(2, {{0x02, 3}, {0x00, 4}, {0x02, 3}, {0x00, 10}}),
    move_of(5, {{0x04, 18}}, true),
    move_of(3, {{0x14, 14}}, true),
    move_of(2, {{0x80, 10}}, true),
};

// Repeated entries are twice as likely. The 0x00 must stay last, since brawl finds it by position.
const std::array<uint8_t, 21> brawl_presses{0x40, 0x40, 0x80, 0x02, 0x02, 0x04, 0x04, 0x06, 0x03, 0x12, 0x14,
                                            0x24, 0x42, 0x44, 0x82, 0x01, 0x46, 0x20, 0x10, 0x05, 0x00};

uint8_t fight_byte(uint8_t move, int player) {
    // Keeps bits 0, 1, 2, 4 and 5; the direction bits are put back per side. 0x42 stays 0x42 for
    // player 0 and becomes 0x82 for player 1.
    uint8_t b = move & 0x37;
    const bool forward = move & 0x40, back = move & 0x80;
    if (player == 0) {
        b |= (forward ? 0x40 : 0) | (back ? 0x80 : 0);
    } else {
        b |= (forward ? 0x80 : 0) | (back ? 0x40 : 0);
    }
    return b;
}

bool script_macro(const std::string& name, std::istream& arguments, game::macro& out) {
    if (name != "mash" && name != "brawl" && name != "fight") return false;
    int frames = 0;
    // A failed read can leave a limit value in the variable, hence the reset. The stream then
    // stays failed, so the later arguments take their defaults too.
    if (!(arguments >> frames)) frames = 0;
    if (name == "mash") {
        if (!too_long(name, frames)) mash(frames, out);
        return true;
    }
    uint32_t seed = 0;
    if (!(arguments >> seed)) seed = 0;
    if (name == "brawl") {
        int players = 2;
        if (!(arguments >> players)) players = 2;
        // A skipped macro still returns true: the name was known.
        if (!too_long(name, frames)) brawl(frames, seed, players, out);
        return true;
    }
    if (!too_long(name, frames)) fight(frames, seed, out);
    return true;
}

std::unique_ptr<game::auto_play> make_auto_play(const std::string& scenario, unsigned seed, bool) {
    if (!scenario.empty()) return nullptr;
    return std::make_unique<play>(seed);
}

} // namespace game::vf
