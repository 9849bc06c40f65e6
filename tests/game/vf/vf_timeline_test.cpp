// A whole random-fighter timeline on the synthetic image, a machine frame at
// a time with a fixed seed: attract mode, the select screen, the picks, a
// fight against a made CPU opponent with both fighters' hair strands in
// RAM, and random fighters switched off. The same timeline run twice in
// this process and once in a child gives the same image, RAM and tile hashes
// at every step; the image changes only where the random fighters keep
// their data, and switching off gives back the game's own image.
#include "game/vf/vf_game.h"
#include "game/vf/vf_gameplay.h"

#include "board/model1.h"
#include "tests/support/vf_select_timeline.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {
namespace timeline {

using test_support::vf_select_timeline;

constexpr uint32_t first_akira = 0xFD4F99, cpu_record = 0xFD2F45;  // the CPU fights as LAU's first record
constexpr uint8_t first_akira_slot = 22, cpu_slot = 0;

// Where the image may differ from the game's own (with strands moved) while
// random fighters are on: the character records, the made fighters' blocks
// and code tables, Akira's slot camera, the portrait strand table and the
// per-character byte the picks set.
struct region {
    uint32_t from, to;  // [from, to)
};
constexpr region while_on[] = {
    {0xFD2F45, 0xFD2F45 + 26 * 374}, {0xF80000, 0xFC0000}, {0xFD278B, 0xFD278B + 18},
    {0xFD2B33, 0xFD2B33 + 70},       {0xFD0524, 0xFD0525},
};
// After switching off, with strands moved: the moved strand table and code
// tables the game reads through the moved-strand patches.
constexpr region after_off[] = {{0xF80000, 0xFC0000}};

uint64_t fnv(uint64_t h, const uint8_t* p, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) h = (h ^ p[i]) * 0x100000001b3ull;
    return h;
}

struct step_hashes {
    uint64_t image = 0, ram = 0, tiles = 0, state = 0;
    bool operator==(const step_hashes&) const = default;
};

class run : public vf_select_timeline {
public:
    std::vector<uint8_t> reference;  // the game's image with strands moved
    std::vector<step_hashes> hashes;
    std::vector<std::string> problems;
    // What the fight showed, for the checks of the test.
    int64_t build_start[2] = {-1, -1}, fight_frame = -1;
    std::size_t turned_pieces = 0, strand_roots = 0;
    bool opponent_made = false, pieces_after_off = true;

    run() {
        // The cast first: the moved strands' code tables then give every record its code.
        s.random_fighter_cast();
        vf.set_strands_moved(true);
        reference = image;
    }

    void note(const char* what) {
        step_hashes h;
        h.image = fnv(0x14650fb0739d0383ull, image.data(), image.size());
        h.ram = fnv(0x14650fb0739d0383ull, m->backup_ram.data(), m->backup_ram.size());
        const auto& tiles = m->tile_memory.tile_ram;
        h.tiles = fnv(0x14650fb0739d0383ull, reinterpret_cast<const uint8_t*>(tiles.data()), tiles.size() * 2);
        uint64_t st = 0x14650fb0739d0383ull;
        const auto fold = [&](uint64_t v) { st = (st ^ v) * 0x100000001b3ull; };
        for (const auto& [record, name] : s.random_names) fold(record), fold(fnv(st, reinterpret_cast<const uint8_t*>(name.data()), name.size()));
        for (int p = 0; p < 2; ++p) fold(uint64_t(s.build_start[std::size_t(p)])), fold(s.build_models[std::size_t(p)].size());
        std::vector<std::pair<uint32_t, uint32_t>> pieces;
        for (const auto& [polygon, piece] : s.head_pieces) pieces.emplace_back(polygon, std::bit_cast<uint32_t>(piece.sin));
        std::sort(pieces.begin(), pieces.end());
        for (const auto& [polygon, sin] : pieces) fold(polygon), fold(sin);
        for (const auto& [key, roots] : s.strand_history)
            for (const float f : roots) fold(key), fold(std::bit_cast<uint32_t>(f));
        h.state = st;
        hashes.push_back(h);
        // Where the image differs from the game's own.
        const auto allowed = [&](std::size_t at, const region* begin, const region* end) {
            for (const region* r = begin; r != end; ++r)
                if (at >= r->from && at < r->to) return true;
            return false;
        };
        const bool off = !s.random_on;
        for (std::size_t at = 0; at < image.size(); ++at)
            if (image[at] != reference[at] &&
                !(off ? allowed(at, std::begin(after_off), std::end(after_off))
                      : allowed(at, std::begin(while_on), std::end(while_on)))) {
                char line[96];
                std::snprintf(line, sizeof line, "%s: image byte %06zx changed", what, at);
                problems.push_back(line);
                break;
            }
    }

    // Each fighter's strand task, on the block the moved table gives its slot,
    // with a chain that moves.
    void strand_tasks() {
        const uint8_t slots[2] = {first_akira_slot, cpu_slot};
        for (uint32_t p = 0; p < 2; ++p) {
            m.poke8(0x4006B4 + 0x1800 * p, slots[p]);
            uint32_t block = 0;
            for (uint32_t at = 0xF80800; image[at] != 0xFF && at < 0xF80882; at += 5)
                if (image[at] == slots[p]) {
                    block = test_support::vf_u32(image, at + 1);
                    break;
                }
            const uint32_t t = 0x400000 + 0x3000 + 0x400 * p;
            m.poke32(t, 0xFFC57B);
            m.poke32(t + 4, block);
            m.poke8(t - 48, uint8_t(p));
            for (uint32_t k = 0; k < 3; ++k) {
                m.poke_float(t + 50 + 24 * k, 0.5f * float(p));
                m.poke_float(t + 50 + 24 * k + 4, 2.0f - 0.3f * float(k));
                m.poke32(t + 50 + 24 * k + 16, k == 1 ? 0x3E800000 : 0);
            }
        }
    }

    void play() {
        vf.set_random_fighter(true, true, true);
        // Attract: a demo fight of the first Akira record against the CPU's.
        record_word(0, first_akira), record_word(1, cpu_record);
        frames(30);
        note("attract");
        // The select screen with the first player in, the cursor on Akira's slot.
        select(true);
        player(0, 0x08, 0);
        frames(20);
        note("select screen");
        player(0, 0x98, 0);
        frames(10);
        note("picks");
        // The fight: the pick against a made CPU opponent.
        select(false);
        player(1, 0);
        record_word(0, s.picked[0] ? s.picked[0] : first_akira), record_word(1, cpu_record);
        frames(1);
        fight_frame = int64_t(m->frame_number) - 1;  // the frame end sees the frame before the count steps
        build_start[0] = s.build_start[0], build_start[1] = s.build_start[1];
        // The game starts the fighters' strand tasks on the blocks the moved table gives.
        strand_tasks();
        frames(20);
        for (const auto& [polygon, piece] : s.head_pieces) turned_pieces += piece.player >= 0 && piece.sin != 0.0f;
        strand_roots = s.strand_history.size();
        opponent_made = s.random_names.contains(cpu_record);
        frames(100);
        note("fight");
        vf.set_random_fighter(false, false, false);
        frames(5);
        pieces_after_off = !s.head_pieces.empty();
        note("random fighters off");
        for (const auto& r : test_support::vf_records)
            if (record(r.record) != std::vector<uint8_t>(reference.begin() + r.record, reference.begin() + r.record + 374))
                problems.push_back("a record differs from the game's after switching off");
    }
};

std::string hash_text(const std::vector<step_hashes>& hashes) {
    std::string text;
    char word[80];
    for (const step_hashes& h : hashes) {
        std::snprintf(word, sizeof word, "%016llx %016llx %016llx %016llx\n", static_cast<unsigned long long>(h.image),
                      static_cast<unsigned long long>(h.ram), static_cast<unsigned long long>(h.tiles),
                      static_cast<unsigned long long>(h.state));
        text += word;
    }
    return text;
}

void timeline_in_a_child() {
    run r;
    r.play();
    std::fprintf(stderr, "%s", hash_text(r.hashes).c_str());
    std::exit(0);
}

TEST(VfTimeline, AttractSelectPicksAFightAndOffAgreeInEveryRun) {
    ::setenv("VF_SEED", "7", 1);
    run first, second;
    first.play();
    second.play();
    for (const std::string& p : first.problems) ADD_FAILURE() << p;
    ASSERT_EQ(first.hashes.size(), 5u);
    EXPECT_TRUE(first.hashes == second.hashes) << hash_text(first.hashes) << "then\n" << hash_text(second.hashes);
    EXPECT_NE(first.hashes[3].image, first.hashes[4].image) << "switching off changes the image back";

    // The fight: both fighters build up from its first frame on, the first
    // player's borrowed head is turned, both strand tasks are settled, and
    // the CPU's fighter is a made one.
    EXPECT_EQ(first.build_start[0], first.fight_frame + 8);
    EXPECT_EQ(first.build_start[1], first.build_start[0]);
    EXPECT_GT(first.turned_pieces, 0u);
    EXPECT_EQ(first.strand_roots, 2u);
    EXPECT_TRUE(first.opponent_made);
    EXPECT_FALSE(first.pieces_after_off);

    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(timeline_in_a_child(), ::testing::ExitedWithCode(0), "^" + hash_text(first.hashes) + "$");
    ::unsetenv("VF_SEED");
}

} // namespace timeline
} // namespace
