// The random-fighter generator on the synthetic Virtua Fighter image: the
// number source, the Akira record of each player, the cast of character
// records, blended names, making a fighter, its mixed move table and the
// name catalogue. Switches the module reads once per process are tried in a
// child process of their own.
#include "game/vf/vf_game.h"
#include "game/vf/vf_gameplay.h"

#include "board/model1.h"
#include "tests/support/synthetic_machine.h"
#include "tests/support/vf_image.h"
#include "tests/support/vf_select_timeline.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <numeric>
#include <set>
#include <string>
#include <vector>

namespace {

using test_support::synthetic_machine;
using test_support::vf_records;
using test_support::vf_u32;

constexpr uint32_t akira1 = 0xFD4F99, akira2 = 0xFD3F6F, rekka = 0xFD510F, dural = 0xFD369B;

uint32_t xorshift(uint32_t x) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    return x;
}

struct env_guard {
    const char* name;
    env_guard(const char* n, const char* value) : name(n) { ::setenv(n, value, 1); }
    ~env_guard() { ::unsetenv(name); }
};


std::string name_of(uint32_t record) {
    for (const auto& r : vf_records)
        if (r.record == record) return std::string(r.name);
    return "???";
}

class VfRandomFixture : public ::testing::Test {
protected:
    synthetic_machine m = test_support::vf_machine();
    game::vf::gameplay_state& s = *game::vf::state_of(m.machine());
    std::vector<uint8_t>& image = m->rom_regions[model1::regions::maincpu];

    std::vector<uint8_t> record_bytes(uint32_t r) const {
        return {image.begin() + r, image.begin() + r + test_support::vf_record_size};
    }
    // Makes a fighter from `seed`; the step of each draw when asked.
    void make(uint32_t record, uint32_t seed, std::vector<uint8_t>* trace = nullptr) {
        s.random_state = seed;
        s.draw_trace = trace;
        s.random_fighter_make(record);
        s.draw_trace = nullptr;
    }
    std::string logged_make(uint32_t record, uint32_t seed) {
        env_guard rand("VF_RANDLOG", "1"), look("VF_LOOKLOG", "1");
        ::testing::internal::CaptureStderr();
        make(record, seed);
        return ::testing::internal::GetCapturedStderr();
    }
};

// ---- The generator and the Akira record of a player ----

using VfRandom = VfRandomFixture;

TEST_F(VfRandom, GeneratorIsXorshift32FromItsSeed) {
    {
        env_guard seed("VF_SEED", "7");
        s.random_state = 0;
        uint32_t x = 7;
        for (uint32_t bound : {1000u, 3u, 0u, 7u, 0x80000000u}) {
            x = xorshift(x);
            EXPECT_EQ(s.random_next(bound), bound ? x % bound : 0) << bound;
            EXPECT_EQ(s.random_state, x);
        }
    }
    // Unset or 0: the seed comes from the frame and the clock, never the same twice.
    for (const char* value : {static_cast<const char*>(nullptr), "0"}) {
        if (value) ::setenv("VF_SEED", value, 1);
        std::set<uint32_t> states;
        for (int k = 0; k < 3; ++k) {
            s.random_state = 0;
            s.random_next(10);
            EXPECT_NE(s.random_state, 0u);
            EXPECT_NE(s.random_state, xorshift(7));
            states.insert(s.random_state);
        }
        EXPECT_EQ(states.size(), 3u) << (value ? value : "unset");
        ::unsetenv("VF_SEED");
    }
    // Once seeded the state never comes back to 0.
    s.random_state = 1;
    for (int k = 0; k < 1000000; ++k) ASSERT_NE((s.random_next(2), s.random_state), 0u) << k;
}

TEST_F(VfRandom, AkiraRecordOfEachPlayer) {
    struct Case {
        const char* name;
        uint8_t flags[2];
        uint32_t picked[2];
        int32_t kind0;
        bool on;
        uint32_t expect[2];
    };
    const Case cases[] = {
        {"off", {0x08, 0x08}, {0, 0}, 1, false, {0, 0}},
        {"first alone", {0x08, 0}, {0, 0}, 1, true, {akira1, 0}},
        {"second alone", {0, 0x08}, {0, 0}, 1, true, {0, akira1}},
        {"both playing", {0x08, 0x08}, {0, 0}, 1, true, {akira1, akira2}},
        {"first picked the second record", {0x18, 0x08}, {akira2, 0}, 1, true, {akira2, akira1}},
        {"a pick not yet made counts for nothing", {0x08, 0x08}, {akira2, 0}, 1, true, {akira1, akira2}},
        {"kind 0 plays Akira's own", {0x08, 0x08}, {0, 0}, 0, true, {0, akira2}},
    };
    for (const Case& c : cases) {
        s.random_on = c.on;
        s.slot_kind = {c.kind0, 1};
        s.picked = {c.picked[0], c.picked[1]};
        m->write8(0x407483, c.flags[0]);
        m->write8(0x407503, c.flags[1]);
        for (int p = 0; p < 2; ++p) EXPECT_EQ(s.akira_record_of(p), c.expect[p]) << c.name << ", player " << p;
        EXPECT_EQ(s.picked_now(0), bool(c.flags[0] & 0x10)) << c.name;
    }
}

// ---- The cast ----

using VfCast = VfRandomFixture;

TEST_F(VfCast, TakesEachRecordOnceWithItsRunsLeansAndCodes) {
    s.random_fighter_cast();
    ASSERT_EQ(s.cast_records.size(), 26u);
    EXPECT_EQ(s.cast_records[0], akira1);
    EXPECT_EQ(s.cast_records[1], akira2);
    EXPECT_EQ(s.cast_records[2], vf_records[0].record) << "then the select table, each record once";
    EXPECT_EQ(s.head_records.size(), 22u) << "all but DURAL, REKKA, SCORE and AEON";
    EXPECT_EQ(s.move_tables.size(), 15u);
    EXPECT_EQ(s.cast_names.at("PAI"), (std::vector<uint32_t>{0xFD3987, 0xFD40E5}));
    // Every sixteenth slot is free in every table: twelve runs.
    ASSERT_EQ(s.move_slot_runs.size(), 12u);
    EXPECT_EQ(s.move_slot_runs[0], (std::pair<uint32_t, uint32_t>{0, 15}));
    EXPECT_EQ(s.move_slot_runs.back(), (std::pair<uint32_t, uint32_t>{176, 187}));
    // Moves every fighter has are used by PAI (-8) and LAU (0); PAI's own only by PAI.
    EXPECT_TRUE(std::isnan(s.move_leans.at(0xF000 | 20)));
    EXPECT_EQ(s.move_leans.at(7 << 8 | 3), -8.0f);
    EXPECT_EQ(s.move_leans.at(0 << 8 | 3), 0.0f);
    EXPECT_EQ(s.move_leans.at(8 << 8 | 3), -10.0f) << "JEFFRY";
    EXPECT_EQ(s.move_leans.at(0xC000 | 7 << 8 | 2), -8.0f) << "PAI's character table";
    // Codes: the pair's bit 0, its own bits 3 to 7, bits 1 and 2 from byte +13.
    std::set<uint8_t> pairs;
    for (std::size_t j = 0; j < s.cast_records.size(); ++j) {
        const uint32_t r = s.cast_records[j];
        const uint8_t code = s.record_codes.at(r);
        EXPECT_EQ(code & 1, int(j & 1)) << std::hex << r;
        EXPECT_EQ(code & 6, image[r + 13] & 6) << std::hex << r;
        if (j % 2 == 0) EXPECT_TRUE(pairs.insert(uint8_t(code & 0xF8)).second) << "pair " << j / 2;
        else EXPECT_EQ(code & 0xF8, s.record_codes.at(s.cast_records[j - 1]) & 0xF8);
    }
}

TEST_F(VfCast, RunsEndAtSlotsNoTableUses) {
    // A slot only one table uses joins its neighbours into one run; a slot
    // every table leaves empty splits a run.
    const uint32_t pai_table = vf_u32(image, 0xFD3987 + 4);
    image[pai_table + 4 * 15] = 0x42;
    for (uint32_t k = 0; k < 15; ++k) std::fill_n(image.begin() + 0xFC8000 + 0x300 * k + 4 * 40, 4, uint8_t(0));
    s.random_fighter_cast();
    ASSERT_GE(s.move_slot_runs.size(), 3u);
    EXPECT_EQ(s.move_slot_runs[0], (std::pair<uint32_t, uint32_t>{0, 31}));
    EXPECT_EQ(s.move_slot_runs[1], (std::pair<uint32_t, uint32_t>{32, 40}));
    EXPECT_EQ(s.move_slot_runs[2], (std::pair<uint32_t, uint32_t>{41, 47}));
}

TEST_F(VfCast, AShortImageGivesAnEmptyCastForGood) {
    const std::vector<uint8_t> full = image;
    image.resize(0xFD2EF6);
    s.random_fighter_cast();
    image = full;
    s.random_fighter_cast();
    EXPECT_TRUE(s.cast_records.empty());
    EXPECT_TRUE(s.stock_records.empty());
    make(akira1, 5);
    EXPECT_EQ(image, full) << "nothing to make from";
}

void cast_with_logs() {
    synthetic_machine m = test_support::vf_machine();
    ::setenv("VF_CASTLOG", "1", 1);
    ::setenv("VF_PARTLOG", "1", 1);
    game::vf::state_of(m.machine())->random_fighter_cast();
    std::exit(0);
}

TEST_F(VfCast, LogsCastAndRecordLines) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(cast_with_logs(), ::testing::ExitedWithCode(0),
        "CAST fd4f99 AKIRA head fdd8c0 moves fca100\n"
        "CAST fd3f6f AKIRA head fdd8c0 moves fca100\n(.|\n)*"
        "CAST fd369b DURAL head 000000 moves fc8f00(.|\n)*"
        "REC fd4f99 AKIRA   12:3 32:3 1a:3 26:3 1e:3 2a:3 36:3 42:3 3a:3 46:3 3e:3 4a:3\n");
}

// ---- Names ----

struct blend_case {
    std::map<std::string, int> weights;
    const char* syllables;
    const char* halves;
};
const blend_case blend_cases[] = {
    {{}, "???", "???"},
    {{{"REKKA", 3}}, "REKKA", "REKKA"},
    {{{"AKIRA", 5}, {"JACKY", 2}}, "AKIKY", "AKIRCKY"},
    {{{"PAI", 3}, {"LAU", 2}}, "PAILAU", "PAILAU"},
    {{{"PAI", 1}, {"LAU", 1}}, "LAUPAI", "LAUPAI"},
    {{{"WOLF", 2}, {"JEFFRY", 1}}, "WOLFRY", "WOLFRY"},
    {{{"JEFF", 2}, {"JEFFRY", 1}}, "JEFFRY", "JEFRY"},
    {{{"SARAH", 4}, {"AKIRA", 2}, {"KAGE", 1}}, "SAKIGE", "SARKIGE"},
    {{{"TAKERU", 6}, {"JEFFRY", 3}, {"SARAH", 1}}, "TAKEJEFRAH", "TAKFFAH"},
    {{{"TAKERU", 6}, {"WOLF", 3}, {"JEFF", 1}}, "TAKEJEFF", "TAKOLFF"},
};

TEST(VfBlend, SyllableStyle) {
    for (const blend_case& c : blend_cases)
        EXPECT_EQ(game::vf::gameplay_state::blend_name(c.weights), c.syllables) << c.syllables;
}

void blend_halves() {
    ::setenv("VF_SHORT_NAMES", "1", 1);
    int wrong = 0;
    for (const blend_case& c : blend_cases)
        if (const std::string name = game::vf::gameplay_state::blend_name(c.weights); name != c.halves) {
            std::fprintf(stderr, "%s gave %s\n", c.halves, name.c_str());
            ++wrong;
        }
    std::exit(wrong);
}

TEST(VfBlend, HalfStyleWithShortNames) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(blend_halves(), ::testing::ExitedWithCode(0), "");
}

// ---- Making ----

using VfMake = VfRandomFixture;

TEST_F(VfMake, OneGeneratorStateMakesOneFighter) {
    for (uint32_t seed : {7u, 1234u, 99999u}) {
        s.random_moves = seed != 7;
        make(akira1, seed);
        const auto bytes = record_bytes(akira1);
        const std::string name = s.random_names.at(akira1);
        const float shade = s.hair_shade.at(akira1);
        const uint32_t after = s.random_state;
        const std::vector<uint8_t> whole = image;
        make(akira1, seed);
        EXPECT_EQ(record_bytes(akira1), bytes) << seed;
        EXPECT_EQ(s.random_names.at(akira1), name) << seed;
        EXPECT_EQ(s.hair_shade.at(akira1), shade) << seed;
        EXPECT_EQ(s.random_state, after) << seed;
        EXPECT_TRUE(image == whole) << seed;
        EXPECT_GE(shade, 0.0f);
        EXPECT_LT(shade, 1.0f);
        const auto& stock = s.stock_records.at(akira1);
        EXPECT_NE(bytes, std::vector<uint8_t>(stock.begin(), stock.end())) << seed;
    }
}

// Each making step's draws, counted from a trace of the generator, against
// the tally the steps name; a seed is left out when its own values make a
// repeat loop or a search go round again.
TEST_F(VfMake, DrawsPerStepMatchTheTally) {
    s.random_fighter_cast();
    std::vector<std::string> all;
    for (const auto& [name, records] : s.cast_names) all.push_back(name);
    const std::vector<std::string> standard{"AKIRA", "JACKY", "JEFFRY", "KAGE", "LAU", "PAI", "SARAH", "WOLF"};
    int checked = 0, odd_seen = 0;
    for (uint32_t seed = 1; seed <= 400; ++seed) {
        std::vector<uint8_t> trace;
        make(akira1, seed, &trace);
        std::vector<uint32_t> v;
        for (uint32_t x = seed; v.size() < trace.size();) v.push_back(x = xorshift(x));
        std::map<int, std::vector<uint32_t>> by_step;
        for (std::size_t k = 0; k < trace.size(); ++k) by_step[trace[k]].push_back(v[k]);
        const auto& d4 = by_step[4];
        const auto& d5 = by_step[5];
        const auto& d6 = by_step[6];
        const auto& d8 = by_step[8];
        const auto& d10 = by_step[10];
        // Repeats of the donor draws or the group fix-ups: not this seed.
        if (d4.size() < 3) continue;
        std::set<std::string> donors{standard[d4[0] % 8], standard[d4[1] % 8], standard[d4[2] % 8]};
        if (donors.size() < 3 || d5.empty()) continue;
        const bool odd = d5[0] % 3 == 0;
        if (d6.size() < 7) continue;
        std::set<uint32_t> owners;
        for (int g = 0; g < 7; ++g) owners.insert(d6[std::size_t(g)] % 3);
        if (owners.size() < 3) continue;
        if (odd) {
            if (d5.size() < 5) continue;
            const std::string a = d5[1] & 1 ? "SARAH" : "PAI", b = d5[2] & 1 ? "JEFFRY" : "WOLF";
            const std::string third = standard[d5[4] % 8];
            if (third == a || third == b) continue;
        }
        const bool any_head = !odd && !d10.empty() && d10[0] % 5 == 0;
        if (any_head) continue;  // an arbitrary record may be headless: the search may go round
        ++checked;
        odd_seen += odd;
        EXPECT_EQ(d4.size(), 3u) << seed;
        EXPECT_EQ(d5.size(), odd ? 5u : 1u) << seed;
        EXPECT_EQ(d6.size(), 7u) << seed;
        std::size_t at = 0;
        for (int g = 0; g < 7; ++g) {
            ASSERT_LT(at, d8.size()) << seed;
            const bool anyone = (!odd || g > 3 || g == 1) && (d8[at] & 3) == 0;
            at += anyone ? 3 : 2;
        }
        EXPECT_EQ(d8.size(), at) << seed;
        EXPECT_EQ(by_step[9].size(), 2u) << seed;
        // Head: any_head (not for the odd couple), one candidate, the special
        // draw (and its choice), Dural's draw for the odd couple.
        const std::size_t special_at = odd ? 1 : 2;
        ASSERT_GT(d10.size(), special_at) << seed;
        const bool special = d10[special_at] % 12 == 0;
        EXPECT_EQ(d10.size(), (odd ? 1u : 2u) + 1 + special + odd) << seed;
        EXPECT_EQ(by_step[12].size(), 1u) << seed;
        EXPECT_EQ(by_step.count(13), 0u) << "moves are off";
    }
    EXPECT_GT(checked, 100);
    EXPECT_GT(odd_seen, 10);
}

// The record whose stock word at `offset` the made record holds.
std::string word_owner(const game::vf::gameplay_state& s, const std::vector<uint8_t>& image, uint32_t record,
                       uint32_t offset) {
    for (const auto& [r, bytes] : s.stock_records)
        if (vf_u32(std::vector<uint8_t>(bytes.begin(), bytes.end()), offset) == vf_u32(image, record + offset))
            return name_of(r);
    return "?";
}

void make_funny() {
    ::setenv("VF_RANDOM_FUNNY", "1", 1);
    ::setenv("VF_RANDLOG", "1", 1);
    synthetic_machine m = test_support::vf_machine();
    game::vf::gameplay_state& s = *game::vf::state_of(m.machine());
    const auto& image = m->rom_regions[model1::regions::maincpu];
    int wrong = 0;
    for (uint32_t seed = 1; seed <= 200; ++seed) {
        s.random_state = seed;
        s.random_fighter_make(akira1);
        // The torso and both arm groups come from donor[0], one of the pairs;
        // the head from the other pair's fighter, a special head or Dural's.
        const std::string torso = word_owner(s, image, akira1, 18), head = word_owner(s, image, akira1, 114);
        const bool pair = torso == "PAI" || torso == "SARAH" || torso == "WOLF" || torso == "JEFFRY";
        const bool head_pair = head == "PAI" || head == "SARAH" || head == "WOLF" || head == "JEFFRY" ||
                               head == "SIBA" || head == "JEFF" || head == "TAKERU" ||
                               vf_u32(image, akira1 + 114) == 0xF80200;
        if (!pair || !head_pair || word_owner(s, image, akira1, 26) != torso ||
            word_owner(s, image, akira1, 30) != torso)
            ++wrong;
    }
    // Without SARAH in the cast there is no odd couple to make: the makings
    // still draw their donors among the standard fighters.
    ::unsetenv("VF_RANDLOG");
    test_support::vf_image built = test_support::make_vf_image();
    for (const auto& r : vf_records)
        if (r.name == "SARAH") built.program[r.record + 18 + 2] = 0;
    synthetic_machine n = test_support::vf_machine(std::move(built));
    game::vf::gameplay_state& t = *game::vf::state_of(n.machine());
    for (uint32_t seed = 1; seed <= 50; ++seed) {
        t.random_state = seed;
        t.random_fighter_make(akira1);
        wrong += !t.random_names.count(akira1) || t.cast_names.count("SARAH");
    }
    std::exit(wrong ? 1 : 0);
}

TEST_F(VfMake, OddCoupleEveryTimeWhenFunny) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(make_funny(), ::testing::ExitedWithCode(0),
                "MADE fd4f99 (PAI|SARAH|WOLF|JEFFRY)\\+(PAI|SARAH|WOLF|JEFFRY)\\+");
}

TEST_F(VfMake, ADonorWordThatIsNoPartKeepsAkirasPart) {
    // +38 (group 2's second word) is no part pointer in any record but Akira's.
    const std::string plain = logged_make(akira1, 4321);
    const auto plain_bytes = record_bytes(akira1);
    synthetic_machine other = test_support::vf_machine();
    auto& broken = other->rom_regions[model1::regions::maincpu];
    for (const auto& r : vf_records)
        if (r.name != "AKIRA") broken[r.record + 38 + 2] = 0x2E;
    game::vf::gameplay_state& t = *game::vf::state_of(other.machine());
    env_guard rand("VF_RANDLOG", "1");
    ::testing::internal::CaptureStderr();
    t.random_state = 4321;
    t.random_fighter_make(akira1);
    const std::string log = ::testing::internal::GetCapturedStderr();
    const auto& stock = t.stock_records.at(akira1);
    EXPECT_EQ(vf_u32(broken, akira1 + 38), vf_u32(std::vector<uint8_t>(stock.begin(), stock.end()), 38))
        << "Akira's own part";
    EXPECT_EQ(vf_u32(broken, akira1 + 26), vf_u32(plain_bytes, 26)) << "the other word still copied";
    // The group still counts: the same name weights as with every word a part.
    const auto madeof = [](const std::string& text) { return text.substr(text.find("MADEOF")); };
    EXPECT_EQ(madeof(log), madeof(plain));
}

TEST_F(VfMake, ForcedHeads) {
    s.random_fighter_cast();
    // PAI's head list, whatever the head steps chose.
    bool other_head = false;
    for (uint32_t seed = 1; seed <= 20; ++seed) {
        make(akira1, seed);
        other_head |= vf_u32(image, akira1 + 114) != 0xFDCFC0;
        env_guard force("VF_FORCE_HEAD", "fdcfc0");
        make(akira1, seed);
        EXPECT_EQ(vf_u32(image, akira1 + 114), 0xFDCFC0u) << seed;
    }
    EXPECT_TRUE(other_head);
    {
        for (uint32_t seed = 1; seed <= 20; ++seed) {
            make(akira2, seed);
            if (vf_u32(image, akira2 + 114) == 0xF80300) continue;  // Dural's head of its own
            const std::vector<uint8_t> block(image.begin() + 0xF80200, image.begin() + 0xF80400);
            env_guard force("VF_FORCE_HEAD", "dural");
            make(akira2, seed);
            EXPECT_EQ(vf_u32(image, akira2 + 114), 0u) << seed;
            EXPECT_EQ(vf_u32(image, akira2 + 22), vf_u32(image, dural + 22)) << seed;
            EXPECT_TRUE(std::equal(block.begin(), block.end(), image.begin() + 0xF80200)) << seed << ": no portrait block";
        }
    }
}

TEST_F(VfMake, DuralsHeadAndThePortraitBlock) {
    // The first seeds that give REKKA's record and Akira's record Dural's head.
    const std::vector<uint8_t> blocks(image.begin() + 0xF80200, image.begin() + 0xF80400);
    uint32_t seed = 1;
    for (; seed < 5000; ++seed) {
        make(rekka, seed);
        if (vf_u32(image, rekka + 114) == 0) break;
    }
    ASSERT_LT(seed, 5000u);
    EXPECT_EQ(vf_u32(image, rekka + 22), vf_u32(image, dural + 22));
    EXPECT_TRUE(std::equal(blocks.begin(), blocks.end(), image.begin() + 0xF80200)) << "only Akira's records get one";
    for (seed = 1; seed < 5000; ++seed) {
        make(akira2, seed);
        if (vf_u32(image, akira2 + 114) == 0xF80300) break;
    }
    ASSERT_LT(seed, 5000u);
    const uint32_t part = vf_u32(image, dural + 22);
    EXPECT_EQ(vf_u32(image, akira2 + 22), part);
    EXPECT_EQ(vf_u32(image, 0xF80300), 0xF80380u);
    const auto& stock = s.stock_records.at(akira2);
    const uint32_t own_head = vf_u32(std::vector<uint8_t>(stock.begin(), stock.end()), 114);
    EXPECT_EQ(vf_u32(image, 0xF80300 + 60), vf_u32(image, own_head + 60));
    for (uint32_t k = 0; k < 32; ++k) EXPECT_EQ(vf_u32(image, 0xF80380 + 4 * k), part) << k;
    EXPECT_EQ(vf_u32(image, 0xF80304), 0u);
}

TEST_F(VfMake, AHeadDonorWithoutAHeadRecordKeepsAkirasHead) {
    // PAI's records carry no head list: a search among them never ends by itself.
    for (const auto& r : vf_records)
        if (r.name == "PAI") std::fill_n(image.begin() + r.record + 114, 4, uint8_t(0));
    bool kept = false;
    for (uint32_t seed = 1; seed <= 300; ++seed) {
        const std::string log = logged_make(akira1, seed);
        if (log.find("MADE fd4f99 PAI+") != std::string::npos && log.find("head AKIRA") != std::string::npos) {
            kept = true;
            EXPECT_EQ(vf_u32(image, akira1 + 114), vf_u32(image, akira2 + 114)) << seed;
        }
    }
    EXPECT_TRUE(kept);
}

// The look of a made fighter read back from its bytes (every part of the
// synthetic image is its record's own): the share of the strongest name.
TEST_F(VfMake, LookShareAndItsLogLines) {
    s.random_fighter_cast();
    const auto owner = [&](uint32_t offset, uint32_t word) {
        for (const auto& [r, bytes] : s.stock_records)
            if (vf_u32(std::vector<uint8_t>(bytes.begin(), bytes.end()), offset) == word) return name_of(r);
        return std::string("?");
    };
    bool tie_seen = false;
    for (uint32_t seed = 1; seed <= 300 || (!tie_seen && seed <= 30000); ++seed) {
        const std::string log = logged_make(akira1, seed);
        std::map<std::string, float> look;
        const float weights[7] = {3, 2, 1, 1, 1, 1, 1};
        const uint32_t first[7] = {18, 50, 26, 30, 54, 58, 62};
        for (int g = 0; g < 7; ++g) look[owner(first[g], vf_u32(image, akira1 + first[g]))] += weights[g];
        look[owner(120, vf_u32(image, akira1 + 120))] += 1;
        const uint32_t head = vf_u32(image, akira1 + 114);
        const std::string head_name = head == 0xF80200 ? "DURAL" : owner(114, head);
        look[head_name] += 4;
        float sum = 0, largest = 0;
        std::string strongest;
        for (const auto& [n, w] : look) {
            sum += w;
            if (w > largest) largest = w, strongest = n;
        }
        EXPECT_FLOAT_EQ(s.look_share, largest / sum) << seed;
        EXPECT_EQ(bool(s.head_matches_torso), head_name == owner(18, vf_u32(image, akira1 + 18))) << seed;
        char share[16];
        std::snprintf(share, sizeof share, "%.2f", double(largest / sum));
        const std::string name = s.random_names.at(akira1);
        EXPECT_NE(log.find("LOOK " + name + " " + share + " " + strongest + " head " + head_name + " torso "),
                  std::string::npos)
            << seed << ": " << log;
        EXPECT_NE(log.find("MADE fd4f99 "), std::string::npos) << log;
        EXPECT_NE(log.find(" " + name + ", 0 commands empty, head " + head_name + " torso "), std::string::npos) << log;
        EXPECT_NE(log.find("MADEOF fd4f99 "), std::string::npos) << log;
        if (look.count("AKIRA") && look.count("JACKY") && look["AKIRA"] == largest && look["JACKY"] == largest) {
            tie_seen = true;
            EXPECT_EQ(strongest, "AKIRA") << seed;
        }
    }
    EXPECT_TRUE(tie_seen) << "no seed tied AKIRA with JACKY";
}

// ---- Mixed moves ----

class VfMoves : public VfRandomFixture {
protected:
    // Gives every move table the same entries outside `varying_runs` (of the
    // fixture's runs of 15) and, in those, each table's own.
    void vary_only(std::initializer_list<uint32_t> varying_runs) {
        for (uint32_t k = 0; k < 15; ++k)
            for (uint32_t i = 0; i < 187; ++i) {
                const bool own = std::count(varying_runs.begin(), varying_runs.end(), i / 16) > 0;
                const uint32_t value = i % 16 == 15 ? 0 : own ? (0x8000 | k << 8 | i) : (0xE000 | i);
                for (int b = 0; b < 4; ++b) image[0xFC8000 + 0x300 * k + 4 * i + b] = uint8_t(value >> 8 * b);
            }
    }
    // The donors' names from the MADE line.
    static std::vector<std::string> donors_of(const std::string& log) {
        const std::size_t at = log.find("MADE ");
        const std::string d = log.substr(at + 12, log.find(' ', at + 12) - at - 12);
        const std::size_t p1 = d.find('+'), p2 = d.find('+', p1 + 1);
        return {d.substr(0, p1), d.substr(p1 + 1, p2 - p1 - 1), d.substr(p2 + 1)};
    }
    uint32_t made_entry(uint32_t e) { return vf_u32(image, vf_u32(image, akira1 + 4) + 4 * e); }
    // The name whose fixture table holds a varying entry (0x8000 | k << 8 | i).
    std::string table_name(uint32_t entry) {
        for (const auto& r : vf_records)
            if (vf_u32(s.stock_records.count(r.record) ? std::vector<uint8_t>(s.stock_records.at(r.record).begin(),
                                                                               s.stock_records.at(r.record).end())
                                                       : std::vector<uint8_t>(8), 4) == 0xFC8000 + 0x300 * (entry >> 8 & 0x7F))
                return std::string(r.name);
        return "?";
    }
};

TEST_F(VfMoves, VaryingRunsAreDealtRoundTheDonors) {
    vary_only({0, 2, 5, 7, 9});
    s.random_moves = 1;
    s.random_fighter_cast();
    bool s2_seen = false;
    for (uint32_t seed = 1; seed <= 60; ++seed) {
        const std::string log = logged_make(akira1, seed);
        std::vector<uint8_t> trace;
        make(akira1, seed, &trace);
        std::vector<uint32_t> v;
        for (uint32_t x = seed; v.size() < trace.size();) v.push_back(x = xorshift(x));
        std::vector<uint32_t> d13;
        for (std::size_t k = 0; k < trace.size(); ++k)
            if (trace[k] == 13) d13.push_back(v[k]);
        // Runs 1 to 11 but 2, 5, 7, 9 are alike: seven draws of their own,
        // then three for the shuffle of four, then s.
        ASSERT_GT(d13.size(), 11u);
        std::vector<uint32_t> varying{2, 5, 7, 9};
        for (std::size_t n = 4, k = 7; n >= 2; --n, ++k) std::swap(varying[n - 1], varying[d13[k] % n]);
        const uint32_t start = d13[10] % 3;
        const auto donors = donors_of(log);
        for (std::size_t j = 0; j < 4; ++j) {
            const uint32_t run = varying[j], expect = (start + j) % 3;
            const uint32_t entry = made_entry(16 * run + 3);
            EXPECT_EQ(table_name(entry), donors[expect]) << seed << " run " << run;
        }
        if (start == 2) {
            s2_seen = true;
            std::vector<uint32_t> dealt;
            for (std::size_t j = 0; j < 4; ++j) dealt.push_back((start + j) % 3);
            EXPECT_EQ(dealt, (std::vector<uint32_t>{2, 0, 1, 2}));
        }
        // Run 0 is never dealt: its choice starts at donor[0].
        EXPECT_EQ(table_name(made_entry(3)), donors[0]) << seed;
    }
    EXPECT_TRUE(s2_seen);
}

TEST_F(VfMoves, SparseSlotsRewritesAndSpecialBytes) {
    // Seven move tables: records of one name share theirs, so pick seven
    // names' tables and point the others' records at them.
    const std::vector<std::string> seven{"PAI", "LAU", "WOLF", "KAGE", "AKIRA", "SARAH", "JACKY"};
    for (const auto& r : vf_records) {
        const auto it = std::find(seven.begin(), seven.end(), r.name);
        const uint32_t k = it != seven.end() ? uint32_t(it - seven.begin()) : 6;
        for (int b = 0; b < 4; ++b) image[r.record + 4 + b] = uint8_t((0xFC8000 + 0x300 * k) >> 8 * b);
    }
    // Slot 0x94 (a special slot): only LAU and WOLF fill it; slot 0x9E: four tables.
    // Slot 3 of run 0 holds 03 01 in every table.
    for (uint32_t k = 0; k < 7; ++k) {
        auto put = [&](uint32_t e, uint32_t value) {
            for (int b = 0; b < 4; ++b) image[0xFC8000 + 0x300 * k + 4 * e + b] = uint8_t(value >> 8 * b);
        };
        put(0x94, k == 1 || k == 2 ? (0xA000 | k) : 0);
        put(0x9E, k >= 3 ? (0xB000 | k) : 0);
        put(3, 0x0103);
        put(4, 0x0203);
    }
    s.random_moves = 1;
    s.random_fighter_cast();
    ASSERT_EQ(s.move_tables.size(), 7u);
    int sparse_checked = 0, four_checked = 0;
    for (uint32_t seed = 1; seed <= 2000; ++seed) {
        const std::string log = logged_make(akira1, seed);
        const auto donors = donors_of(log);
        EXPECT_EQ(made_entry(3), 0x017Du) << seed;
        EXPECT_EQ(made_entry(4), 0x0203u) << seed;
        const bool donor_has_94 = std::count(donors.begin(), donors.end(), "LAU") ||
                                  std::count(donors.begin(), donors.end(), "WOLF");
        if (!donor_has_94) {
            EXPECT_EQ(made_entry(0x94), 0u) << seed << ": 2 of 7 stays empty";
            ++sparse_checked;
        }
        const bool donor_has_9e = std::any_of(donors.begin(), donors.end(), [](const std::string& d) {
            return d == "KAGE" || d == "AKIRA" || d == "SARAH" || d == "JACKY" || d == "JEFFRY";
        });
        if (!donor_has_9e) {
            // Filled from one of the four tables, its byte the run's donor id.
            EXPECT_EQ(made_entry(0x9E) >> 12, 0xBu) << seed;
            const uint8_t id = s.made_move_ids.at(akira1)[2];
            // The run's donor is the table its other slots came from; its id
            // is that of the first record (in address order) using the table.
            const uint32_t table = 0xFC8000 + 0x300 * (made_entry(0x91) >> 8);
            uint8_t run_id = 0;
            for (const auto& [r, bytes] : s.stock_records)
                if (vf_u32(std::vector<uint8_t>(bytes.begin(), bytes.end()), 4) == table) {
                    run_id = bytes[12];
                    break;
                }
            EXPECT_EQ(id, run_id) << seed;
            ++four_checked;
        }
    }
    EXPECT_GT(sparse_checked, 5);
    EXPECT_GT(four_checked, 5);
}

// The mixed table's draws on the synthetic tables (no empty slot inside a
// run): one per alike run, the shuffle of the nine varying runs, s, the
// three move tables, the three character ids, and one per character-table
// entry some donor fills.
TEST_F(VfMoves, DrawsOfTheMixedTableMatchTheTally) {
    s.random_moves = 1;
    s.random_fighter_cast();
    for (uint32_t seed = 1; seed <= 100; ++seed) {
        const std::string log = logged_make(akira1, seed);
        std::vector<uint8_t> trace;
        make(akira1, seed, &trace);
        std::vector<int> ids;
        for (const auto& d : donors_of(log)) ids.push_back(image[s.cast_names.at(d)[0] + 12]);
        int filled = 0;
        for (int x = 1; x < 50; ++x)
            filled += std::any_of(ids.begin(), ids.end(), [&](int c) { return (x + c) % 4 != 0 && c != 5; });
        EXPECT_EQ(std::count(trace.begin(), trace.end(), 13), 2 + 8 + 1 + 3 + 3 + filled) << seed;
    }
}

TEST_F(VfMoves, CharacterTablesBeyondTheImageAreLeftOut) {
    // Every character's table but 9's lies beyond the image: the made
    // character table stays a copy of 9's.
    for (uint32_t id = 0; id < 12; ++id)
        if (id != 9)
            for (int b = 0; b < 4; ++b) image[0xFDB820 + 4 * id + b] = uint8_t(0xFFFFFF00u >> 8 * b);
    s.random_moves = 1;
    const uint32_t nine = vf_u32(image, 0xFDB820 + 4 * 9);
    for (uint32_t seed = 1; seed <= 30; ++seed) {
        make(akira1, seed);
        const uint32_t e = s.made_character_tables.at(akira1);
        EXPECT_TRUE(std::equal(image.begin() + nine, image.begin() + nine + 350, image.begin() + e)) << seed;
        EXPECT_EQ(s.made_move_ids.at(akira1)[5], 0xFF) << seed;
    }
}

TEST_F(VfMoves, NoEntriesWithMovesOff) {
    s.random_moves = 0;
    const std::vector<uint8_t> block(image.begin() + 0xF81000, image.begin() + 0xFA0000);
    make(akira1, 31);
    const auto& stock = s.stock_records.at(akira1);
    EXPECT_EQ(vf_u32(image, akira1 + 4), vf_u32(std::vector<uint8_t>(stock.begin(), stock.end()), 4));
    EXPECT_FALSE(s.made_character_tables.count(akira1));
    EXPECT_FALSE(s.made_move_owner.count(akira1));
    EXPECT_FALSE(s.made_move_ids.count(akira1));
    EXPECT_TRUE(std::equal(block.begin(), block.end(), image.begin() + 0xF81000));
    s.random_moves = 1;
    make(akira1, 31);
    EXPECT_EQ(vf_u32(image, akira1 + 4), 0xF81000u) << "Akira's first record is the cast's first";
    EXPECT_EQ(s.made_character_tables.at(akira1), 0xF88000u);
}

// Writes of many makings stay inside the made record, its portrait head
// block, its move table and its character table.
TEST_F(VfMoves, WritesStayInsideTheirBlocks) {
    s.random_moves = 1;
    const std::vector<uint8_t> before = image;
    for (const uint32_t record : {akira1, rekka}) {
        for (uint32_t seed = 1; seed <= 500; ++seed) make(record, seed * 7919);
        s.random_fighter_cast();
        const std::size_t i = std::find(s.cast_records.begin(), s.cast_records.end(), record) - s.cast_records.begin();
        const auto allowed = [&](std::size_t at) {
            return (at >= record && at < record + 374) ||
                   (record == akira1 && at >= 0xF80200 && at < 0xF80300) ||
                   (at >= 0xF81000 + 0x300 * i && at < 0xF81000 + 0x300 * i + 748) ||
                   (at >= 0xF88000 + 0x160 * i && at < 0xF88000 + 0x160 * i + 350);
        };
        for (std::size_t at = 0; at < image.size(); ++at) {
            if (image[at] != before[at]) {
                ASSERT_TRUE(allowed(at)) << std::hex << at;
            }
        }
        std::copy(before.begin(), before.end(), image.begin());
    }
}

// ---- The name catalogue ----

TEST(VfCatalogue, BuiltOnceWithTheMachineLeftAsItWas) {
    synthetic_machine m = test_support::vf_machine();
    game::vf::gameplay_state& s = *game::vf::state_of(m.machine());
    game::vf::gameplay vf(m.machine());
    auto& image = m->rom_regions[model1::regions::maincpu];
    s.random_state = 0xABCDEF;
    s.hair_shade[0xFD2F45] = 0.5f;
    const std::vector<uint8_t> before = image;
    const auto& names = vf.random_fighter_names();
    ASSERT_FALSE(names.empty());
    EXPECT_TRUE(image == before);
    EXPECT_EQ(s.random_state, 0xABCDEFu);
    EXPECT_EQ(s.random_moves, 0);
    EXPECT_EQ(s.hair_shade, (std::map<uint32_t, float>{{0xFD2F45, 0.5f}}));
    EXPECT_TRUE(s.random_names.empty() && s.made_move_ids.empty() && s.made_character_tables.empty());
    // Each name's seed is the lowest that makes it, and a seed kept passes the look filter.
    s.random_moves = 1;
    std::map<std::string, uint32_t> first_seed;
    for (uint32_t seed = 1; seed <= 3000; ++seed) {
        s.random_state = seed;
        s.random_fighter_make(0xFD4F99);
        if (!s.head_matches_torso && s.look_share <= 0.6f) first_seed.try_emplace(s.random_names.at(0xFD4F99), seed);
    }
    ASSERT_FALSE(first_seed.empty());
    for (const auto& [name, seed] : first_seed) EXPECT_EQ(names.at(name), seed) << name;
    // Built once: a second call hands back the same map without making anything.
    s.random_state = 5;
    EXPECT_EQ(&vf.random_fighter_names(), &names);
    EXPECT_EQ(s.random_state, 5u);
    // Names are looked up in upper case.
    const std::string some = names.begin()->first;
    std::string lower = some;
    for (char& c : lower) c = char(std::tolower(static_cast<unsigned char>(c)));
    ASSERT_TRUE(vf.set_random_player(1, " " + lower));
    EXPECT_EQ(s.slot_kind[1], 2);
    EXPECT_EQ(s.slot_value[1], names.begin()->second);
    EXPECT_FALSE(vf.set_random_player(1, "NOBODYATALL"));
}

void catalogue_any_look() {
    ::setenv("VF_ANY_LOOK", "1", 1);
    synthetic_machine m = test_support::vf_machine();
    game::vf::gameplay vf(m.machine());
    const std::map<std::string, uint32_t> any = vf.random_fighter_names();
    // Every name's lowest seed, and the lowest the look filter would keep:
    // the catalogue is the first, and the two differ.
    game::vf::gameplay_state& s = *game::vf::state_of(m.machine());
    s.random_moves = 1;
    std::map<std::string, uint32_t> all;
    std::map<std::string, uint32_t> filtered;
    for (uint32_t seed = 1; seed <= 3000; ++seed) {
        s.random_state = seed;
        s.random_fighter_make(akira1);
        all.try_emplace(s.random_names.at(akira1), seed);
        if (!s.head_matches_torso && s.look_share <= 0.6f) filtered.try_emplace(s.random_names.at(akira1), seed);
    }
    int wrong = 0;
    for (const auto& [name, seed] : all) wrong += !any.count(name) || any.at(name) != seed;
    std::fprintf(stderr, "any %zu all %zu filtered %zu\n", any.size(), all.size(), filtered.size());
    std::exit(wrong == 0 && filtered != all ? 0 : 1);
}

TEST(VfCatalogue, AnyLookKeepsEverySeed) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(catalogue_any_look(), ::testing::ExitedWithCode(0), "any [0-9]+ all");
}

} // namespace
