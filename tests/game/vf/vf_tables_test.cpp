// The tables that follow the random fighters (Akira slot's heads and
// camera, the strand tables, the code-indexed tables) and the small steps
// around making them: picks, colours, named fighters, ids, Dural's light mode.
#include "game/vf/vf_game.h"
#include "game/vf/vf_gameplay.h"

#include "board/model1.h"
#include "tests/support/vf_select_timeline.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <string>
#include <vector>

namespace {

using test_support::vf_select_timeline;
using test_support::vf_u32;

// Places in the machine's image where stock fighter records begin. The tests reach a record's
// fields by fixed distances: +12 holds the character id, +13 the code that indexes the tables at
// 0xF80A00 and up, +114 the pointer to the head list.
constexpr uint32_t akira_one = 0xFD4F99, akira_two = 0xFD3F6F, dural_one = 0xFD369B;
constexpr uint32_t lau_one = 0xFD2F45, jacky_one = 0xFD30BB, siba_one = 0xFD33AF, jeff_one = 0xFD3C7B,
                   takeru_one = 0xFD3DF9;

// One xorshift step, used to foretell what the game's generator draws from a given random_state.
// From 1 the first shift gives 8193, the second changes nothing and the third gives 270369. Zero
// stays zero, so a seed must not be zero.
uint32_t next_state(uint32_t x) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    return x;
}

// Deriving from the select timeline as well puts its image, state and video game object in plain
// reach of each test, and every test gets a fresh machine.
class VfTablesFixture : public ::testing::Test, public vf_select_timeline {
protected:
    // Copied once the timeline base is built and before SetUp runs, so it keeps the image as it
    // was before the cast or a test writes to it. Expected values are read from here, not from the
    // changing image.
    const std::vector<uint8_t> stock = image;

    void SetUp() override {
        // A fixed seed makes each test's draws repeatable.
        s.random_state = 99;
        s.random_fighter_cast();
    }
    // Copies n bytes starting at an image offset; the whole range must lie inside the vector, as
    // nothing is checked here.
    std::vector<uint8_t> bytes(const std::vector<uint8_t>& from, uint32_t at, uint32_t n) const {
        return {from.begin() + at, from.begin() + at + n};
    }
};

using VfSlotTables = VfTablesFixture;
using VfPicks = VfTablesFixture;

// ---- Akira's slot ----

TEST_F(VfSlotTables, CameraRows) {
    // Builds the 18 bytes of a camera row: three floats, low byte first, then six bytes given as
    // they are (3 * 4 + 6 = 18).
    const auto row = [](float x, float y, float z, std::vector<uint8_t> tail) {
        std::vector<uint8_t> b;
        for (float f : {x, y, z})
            for (int k = 0; k < 4; ++k) b.push_back(uint8_t(std::bit_cast<uint32_t>(f) >> (8 * k)));
        b.insert(b.end(), tail.begin(), tail.end());
        return b;
    };
    const std::vector<uint8_t> stock_camera = bytes(stock, 0xFD278B, 18);
    const std::vector<uint8_t> row3 = row(-0.025f, -0.100f, 0.90f, {0xF8, 0x43, 0x00, 0x7D, 0x03, 0xA4});
    const std::vector<uint8_t> row7 = row(-0.025f, -0.080f, 0.88f, {0x28, 0x3C, 0x00, 0x7D, 0xF0, 0xA6});
    struct Case {
        int row;
        const std::vector<uint8_t>& expect;
        int camera_row;
    };
    // The order matters, since each case starts from the row the one before left. Rows are held to
    // 0 to 7, so 9 gives row 7 and -3 gives row 0, and row 0 puts the stock bytes back. Ending on
    // row 7 sets up the repeat below.
    const Case cases[] = {{9, row7, 7}, {-3, stock_camera, 0}, {3, row3, 3}, {0, stock_camera, 0}, {7, row7, 7}};
    for (const Case& c : cases) {
        s.akira_camera(c.row);
        EXPECT_TRUE(bytes(image, 0xFD278B, 18) == c.expect) << "row " << c.row;
        EXPECT_EQ(s.camera_row, c.camera_row) << "row " << c.row;
    }
    // The same row again writes nothing: a byte changed since stays changed.
    image[0xFD278B + 16] = 0x55;
    s.akira_camera(7);
    EXPECT_EQ(image[0xFD278B + 16], 0x55);
    // Row 1 differs from the row in force, so the bytes are written again and the 0x55 planted
    // above goes.
    s.akira_camera(1);
    EXPECT_EQ(image[0xFD278B + 16], 0x03);
    EXPECT_EQ(bytes(image, 0xFD278B, 4), std::vector<uint8_t>({0x42, 0x60, 0xE5, 0xBC})) << "-0.028 to the nearest float";
}

TEST_F(VfSlotTables, CameraRowOfTheFighterInTheSlot) {
    // Reads the head pointer from the stock copy, because the loop below overwrites the one in the
    // image.
    const auto head_of = [&](uint32_t r) { return vf_u32(stock, r + 114); };
    struct Case {
        const char* name;
        uint32_t head;
        bool made;
        int32_t kind;
        uint32_t value;
        int expect;
    };
    // For a made fighter the head alone picks the row: Jeff's head gives 2 although the value is
    // 5, and a head in a block of its own gives 7. Otherwise kind 3 takes its value as the row,
    // and the head counts for nothing, as the last case shows.
    const Case cases[] = {
        {"secret character 5", head_of(akira_one), false, 3, 5, 5},
        {"Akira's own", head_of(akira_one), false, 0, 0, 0},
        {"made, Takeru's head", head_of(takeru_one), true, 1, 0, 3},
        {"made, Siba's head", head_of(siba_one), true, 1, 0, 1},
        {"made, Jeff's head", head_of(jeff_one), true, 2, 5, 2},
        {"made, Lau's head", head_of(lau_one), true, 1, 0, 0},
        {"made, a head block of its own", 0xF80200, true, 1, 0, 7},
        {"Takeru's head but no made fighter", head_of(takeru_one), false, 1, 0, 0},
    };
    for (const Case& c : cases) {
        put_image_u32(akira_one + 114, c.head);
        // An entry in random_names is what marks a record as made, so the name left by the case
        // before has to go first.
        s.random_names.clear();
        if (c.made) s.random_names[akira_one] = "SOMEONE";
        s.slot_in_force[akira_one] = {c.kind, c.value};
        EXPECT_EQ(s.akira_camera_for(akira_one), c.expect) << c.name;
    }
}

TEST_F(VfSlotTables, DuralInTheSlotGetsAHeadBlock) {
    // Two steps: the record's pointer at +114 leads to the head list, and the word at +60 in that
    // list names the head. The upper half must be 0x00FD for a block to be built, which the end of
    // this test turns round.
    const uint32_t akira_head_name = vf_u32(stock, vf_u32(stock, akira_two + 114) + 60);
    ASSERT_EQ(akira_head_name >> 16, 0x00FDu);
    vf.set_akira_slot(7);
    EXPECT_EQ(s.slot_records[0], dural_one);
    // The block's first word, low byte first, is 0xF80080: it points to the block's own table of
    // 32 words, which starts 0x80 bytes in and repeats the pointer from Dural's record at +22.
    EXPECT_EQ(bytes(image, 0xF80000, 4), std::vector<uint8_t>({0x80, 0x00, 0xF8, 0x00}));
    EXPECT_EQ(vf_u32(image, 0xF8003C), akira_head_name);
    for (uint32_t e = 0; e < 32; ++e) ASSERT_EQ(vf_u32(image, 0xF80080 + 4 * e), vf_u32(stock, dural_one + 22)) << e;
    EXPECT_EQ(vf_u32(image, dural_one + 114), 0xF80000u);
    EXPECT_EQ(vf_u32(image, 0xFD510F + 114), 0u) << "Rekka isn't shown";
    // Random fighters switched off empty the made fighters' block: Dural's head is built again.
    vf.set_random_fighter(true, false, false);
    vf.set_random_fighter(false, false, false);
    EXPECT_EQ(bytes(image, 0xF80000, 4), std::vector<uint8_t>({0x80, 0x00, 0xF8, 0x00}));
    EXPECT_EQ(vf_u32(image, dural_one + 114), 0xF80000u);
    // The table ends at 0xF80080 + 32 * 4 = 0xF80100, so this is the first byte past the block and
    // must stay unwritten.
    EXPECT_EQ(image[0xF80100], 0xFF);
    vf.set_akira_slot(0);
    // Leaving Dural's slot fills the whole block with 0xFF again and clears the record's head
    // pointer, so nothing still points into it.
    EXPECT_TRUE(std::all_of(image.begin() + 0xF80000, image.begin() + 0xF80100, [](uint8_t b) { return b == 0xFF; }));
    EXPECT_EQ(vf_u32(image, dural_one + 114), 0u);
    // Akira's head list naming no head of the game's: no block either.
    put_image_u32(vf_u32(stock, akira_two + 114) + 60, 0x002D0000);
    // The upper half of the name is now 0x002D instead of 0x00FD, so the record keeps its zero
    // pointer.
    vf.set_akira_slot(7);
    EXPECT_EQ(image[0xF80000], 0xFF);
    EXPECT_EQ(vf_u32(image, dural_one + 114), 0u);
}

// The stock camera, the special records without a head and the portrait
// strand table are this machine's: another image (another revision, a
// replay machine) has its own.
TEST_F(VfSlotTables, EachMachineKeepsItsOwnStockCopies) {
    vf_select_timeline other{};
    // The changes come before the other machine first uses its tables, so they are what it takes
    // as its stock. The first machine then goes first: a copy shared between the two would show up
    // as its bytes in the other image.
    other.image[0xFD278B] ^= 0x11;                       // another camera
    other.put_image_u32(0xFD2B33 + 46, 0xFDF7E0);        // entry 9's strands elsewhere
    other.put_image_u32(0xFD510F + 114, 0xFDC000);       // Rekka with a head
    const std::vector<uint8_t> other_camera = bytes(other.image, 0xFD278B, 18);
    s.akira_camera(3);
    vf.set_akira_slot(4);
    s.random_fighter_portrait_strands();
    other.s.akira_camera(3);
    // Going back to row 0 writes the kept stock camera, which has to be this image's altered one.
    other.s.akira_camera(0);
    EXPECT_TRUE(bytes(other.image, 0xFD278B, 18) == other_camera);
    other.s.random_fighter_portrait_strands();  // takes its copy
    // Wiping the pointer after the copy was taken shows that the next call restores it from the
    // copy and does not read the image again.
    other.image[0xFD2B33 + 46] = 0;
    other.s.random_fighter_portrait_strands();
    EXPECT_EQ(vf_u32(other.image, 0xFD2B33 + 46), 0xFDF7E0u);
    other.vf.set_akira_slot(4);
    EXPECT_EQ(vf_u32(other.image, 0xFD510F + 114), 0xFDC000u) << "Rekka's head is left alone where he has one";
    EXPECT_EQ(vf_u32(image, 0xFD510F + 114), 0xF80000u) << "this machine's Rekka has none";
}

// ---- Strand tables ----

TEST_F(VfSlotTables, WithStrandsInPlaceOnlyThePortraitEntriesAreWritten) {
    vf.set_random_fighter(true, false, false);
    ASSERT_TRUE(s.random_names.count(akira_one));
    // An entry is five bytes, a slot and then a four-byte pointer. Entry 9 starts at 9 * 5 = 45,
    // so 45 is its slot and 46 its pointer; entry 8 starts at 40, so 41 is the low byte of its
    // pointer.
    image[0xFD2B33 + 45] = 0x33, image[0xFD2B33 + 41] = 0x44;  // entries 9 and 8
    put_image_u32(0xFD2B33 + 46, 0x12345678);
    s.random_fighter_strands();
    EXPECT_TRUE(bytes(image, 0xFDA917, 71) == bytes(stock, 0xFDA917, 71));
    // The moved table's place stays at 0xFF because the strands have not been moved in this test.
    EXPECT_TRUE(bytes(image, 0xF80800, 80) == std::vector<uint8_t>(80, 0xFF));
    EXPECT_TRUE(bytes(image, 0xFD2B33, 71) == bytes(stock, 0xFD2B33, 71));
    EXPECT_TRUE(s.strand_polys_of.empty());
    // The slot the Akira-slot option chose stands in the entry.
    s.slot_strand_codes = {0x19, 0};
    s.random_fighter_strands();
    // The first code, 0x19, replaces the slot in entry 9. The second is zero, which leaves entry 8
    // with its slot 11.
    EXPECT_EQ(image[0xFD2B33 + 45], 0x19);
    EXPECT_EQ(image[0xFD2B33 + 40], 11);
}

TEST_F(VfSlotTables, MovedStrandsFollowTheHeads) {
    // Only with the strands moved is the fight table written at 0xF80800, where the loops below
    // read it.
    ASSERT_TRUE(vf.set_strands_moved(true));
    s.random_on = 1;
    const uint32_t portrait_blocks = test_support::vf_portrait_strand_blocks;
    using test_support::vf_strand_block;
    // Follows the pointer stored at the given place, takes the word 8 bytes into what it points
    // to, and keeps the low 23 bits as the polygon address.
    const auto polygon_of = [&](uint32_t at) { return vf_u32(image, vf_u32(image, at) + 8) & 0x7FFFFF; };
    struct Case {
        const char* name;
        uint32_t head;
        uint32_t fight;     // the moved table's pointer for slot 22, 0 for no entry
        uint32_t portrait;  // entry 9's pointer, 0 for no strands (slot 25)
    };
    // Fight and portrait strands go by the same block number, the portrait blocks lying 0x20 bytes
    // apart: Jacky's head is number 1, so + 0x20, and Akira's is number 8, so + 0x100. A head
    // block matches no slot's head and gets neither.
    const Case cases[] = {
        {"Lau's head", vf_u32(stock, lau_one + 114), vf_strand_block(0), portrait_blocks},
        {"Jacky's head", vf_u32(stock, jacky_one + 114), vf_strand_block(1), portrait_blocks + 0x20},
        // The first slot wearing Akira's head is the second record's, 11.
        {"Akira's own head", vf_u32(stock, akira_one + 114), vf_strand_block(8), portrait_blocks + 0x20 * 8},
        {"a head block", 0xF80200, 0, 0},
    };
    for (const Case& c : cases) {
        put_image_u32(akira_one + 114, c.head);
        s.random_names[akira_one] = "SOMEONE";
        s.random_fighter_strands();
        uint32_t fight = 0;
        bool ended = false;
        // Walks the five-byte entries up to the 0xFF that ends the table. The bound of 27 entries
        // stops the search if that end is absent, and fight stays 0 when slot 22 has no entry.
        for (uint32_t at = 0xF80800; at < 0xF80800 + 5 * 27; at += 5) {
            if (image[at] == 0xFF) {
                ended = true;
                break;
            }
            if (image[at] == 22) fight = vf_u32(image, at + 1);
        }
        EXPECT_TRUE(ended) << c.name;
        EXPECT_EQ(fight, c.fight) << c.name;
        EXPECT_EQ(image[0xFD2B33 + 45], c.portrait ? 22 : 25) << c.name;
        // Without strands the entry's slot is 25 and its pointer is not looked at; the polygons
        // kept from the case before must be gone too.
        if (!c.portrait) {
            EXPECT_FALSE(s.strand_polys_of.count(akira_one)) << c.name;
            continue;
        }
        EXPECT_EQ(vf_u32(image, 0xFD2B33 + 46), c.portrait) << c.name;
        // The two strand polygons are reached through pointers at +4 and +13 of the portrait
        // block, and are kept in that order.
        EXPECT_EQ(s.strand_polys_of[akira_one], (std::vector<uint32_t>{polygon_of(c.portrait + 4), polygon_of(c.portrait + 13)}))
            << c.name;
    }
    // Jeffry's records wear one head from two slots (8 and 13): each keeps its own strands.
    uint32_t slot8 = 0, slot13 = 0;
    for (uint32_t at = 0xF80800; image[at] != 0xFF; at += 5) {
        if (image[at] == 8) slot8 = vf_u32(image, at + 1);
        if (image[at] == 13) slot13 = vf_u32(image, at + 1);
    }
    EXPECT_EQ(slot8, vf_strand_block(7));
    EXPECT_EQ(slot13, vf_strand_block(7)) << "the first slot wearing the head gives the strands";
}

// ---- Code-indexed tables ----

TEST_F(VfSlotTables, CodeTablesFollowTheCodesAndTheLaterRecordWins) {
    ASSERT_TRUE(vf.set_strands_moved(true));
    ASSERT_EQ(s.codes_patched, 1);
    // Lau and Jacky share a code: Jacky, later in the image, wins.
    s.record_codes[lau_one] = s.record_codes[jacky_one];
    // Writes each record's code into the image at +13 and fills the tables from those codes, so
    // the shared code has to be set before this call.
    s.random_fighter_specials();
    const uint8_t code = image[jacky_one + 13];
    EXPECT_EQ(image[lau_one + 13], code);
    EXPECT_EQ(image[0xF80A00 + code], 1) << "Jacky's character id";
    EXPECT_EQ(image[0xF80B00 + code], 1) << "Jacky's move table is the second with specials";
    EXPECT_EQ(vf_u32(image, 0xF80C00 + 4 * code), vf_u32(stock, 0xFDB820 + 4));
    // This table has a page of 256 bytes for each special slot, indexed by code within the page;
    // 256 * 5 is the sixth page.
    EXPECT_EQ(image[0xF90000 + 256 * 5 + code], 1);
    // A code no record has keeps the defaults.
    std::vector<bool> used(256);
    // Marks each code the cast's records now use, so that the first one left unmarked must show
    // the tables' defaults.
    for (const auto& [r, b] : s.stock_records) used[image[r + 13]] = true;
    const int unused = int(std::find(used.begin(), used.end(), false) - used.begin());
    ASSERT_LT(unused, 256);
    EXPECT_EQ(image[0xF80A00 + unused], 0x0B);
    EXPECT_EQ(image[0xF80B00 + unused], 0);
    EXPECT_EQ(image[0xF90000 + unused], 11);
    // The default pointer is entry 9 of the stock table: 0xFDB844 - 0xFDB820 = 0x24, or 9 * 4.
    EXPECT_EQ(vf_u32(image, 0xF80C00 + 4 * unused), vf_u32(stock, 0xFDB844));
    // A named fighter: its own id and special-slot owners; a new head clears bit 1.
    s.random_names[akira_one] = "SOMEONE";
    s.made_character_id[akira_one] = 4;
    // One owner for each of the six pages, in order: 1 goes to the first page, and 0xFF in the
    // second leaves the default 11.
    s.made_move_ids[akira_one] = {1, 0xFF, 3, 4, 5, 6};
    s.made_character_tables[akira_one] = 0xFE1234;
    s.random_fighter_specials();
    const uint8_t made = image[akira_one + 13];
    EXPECT_EQ(made & 2, 0);
    EXPECT_EQ(image[0xF80A00 + made], 4);
    EXPECT_EQ(image[0xF90000 + made], 1);
    EXPECT_EQ(image[0xF90000 + 256 + made], 11) << "0xFF owns nothing";
    EXPECT_EQ(vf_u32(image, 0xF80C00 + 4 * made), 0xFE1234u);
}

// ---- Colours, named fighters ----

TEST_F(VfPicks, OutfitThemesAndDrawsPerColouring) {
    struct Case {
        uint32_t draw;
        int32_t theme;
    };
    for (const Case& c : {Case{6, 1}, Case{7, 2}, Case{22, 6}, Case{23, 7}, Case{0, 0}, Case{25, 7}}) {
        // Looks for a seed whose second draw leaves the wanted remainder of 26. The first draw
        // after it becomes the outfit value and the second picks the theme, so both can be
        // foretold from x. It starts at 1 because zero would never change.
        uint32_t x = 1;
        while (next_state(next_state(x)) % 26 != c.draw) ++x;
        s.random_state = x;
        // Empty entries are planted here so that the check below can see the colouring remove
        // them.
        s.outfit_histograms[akira_one] = {};
        s.skin_samples[akira_one] = {};
        std::vector<uint8_t> trace;
        s.draw_trace = &trace;
        s.random_fighter_colour(akira_one);
        // The trace is a local vector, so the state must let go of its address before the vector
        // ends.
        s.draw_trace = nullptr;
        EXPECT_EQ(s.outfit_theme[akira_one], c.theme) << c.draw;
        EXPECT_EQ(s.outfit_value[akira_one], float(next_state(x) % 1000) / 1000.0f) << c.draw;
        EXPECT_EQ(trace.size(), 2u) << "no hair shade: two draws";
        EXPECT_FALSE(s.outfit_histograms.count(akira_one) || s.skin_samples.count(akira_one)) << c.draw;
    }
    // An existing hair shade asks for a new one, and it is drawn first, ahead of value and theme.
    // From seed 5 the next state is 1351845, so the shade is 0.845.
    s.hair_shade[akira_one] = 0.5f;
    s.random_state = 5;
    std::vector<uint8_t> trace;
    s.draw_trace = &trace;
    s.random_fighter_colour(akira_one);
    s.draw_trace = nullptr;
    EXPECT_EQ(trace.size(), 3u);
    EXPECT_EQ(s.hair_shade[akira_one], float(next_state(5) % 1000) / 1000.0f);
}

TEST_F(VfPicks, NamedFightersAreTheCataloguesAndAnEmptyCatalogueMakesFromTheSequence) {
    // The catalogue's fighter: made from its seed, matching its name.
    s.random_moves = 1;  // as the catalogue makes them
    s.random_state = 777;
    s.random_fighter_make_named(akira_one);
    const std::string name = s.random_names.at(akira_one);
    ASSERT_TRUE(s.random_names_catalogue.count(name));
    EXPECT_TRUE(s.outfit_value.count(akira_one) && s.outfit_theme.count(akira_one));
    const std::map<std::string, uint32_t>& catalogue = s.random_names_catalogue;
    // One draw picks the place in the catalogue, counted in the map's name order, so a catalogue
    // of another size would pick another name.
    EXPECT_EQ(std::distance(catalogue.begin(), catalogue.find(name)), std::ptrdiff_t(next_state(777) % catalogue.size()));

    // Without Akira's first record in the cast there is no catalogue.
    test_support::vf_image broken = test_support::make_vf_image();
    broken.program[akira_one + 20] = 0;
    // A zero at +20 makes the cast pass over this record, as the assertion after the cast
    // confirms.
    vf_select_timeline other{};
    other.image = broken.program;  // same size: the machine's image is replaced whole
    // Emptied so that a catalogue built along with the machine cannot serve the names here.
    other.s.random_names_catalogue.clear();
    other.s.random_fighter_cast();
    ASSERT_FALSE(other.s.stock_records.count(akira_one));
    // Both ways of making start from this same image and the same seed, 31. Equal records and
    // equal final states then show that the named way fell back to the plain one without an extra
    // draw.
    const std::vector<uint8_t> before = other.image;
    other.s.random_state = 31;
    other.s.random_fighter_make_named(akira_two);
    EXPECT_TRUE(other.s.random_names_catalogue.empty());
    ASSERT_TRUE(other.s.random_names.count(akira_two));
    EXPECT_FALSE(other.s.outfit_value.count(akira_two) || other.s.outfit_theme.count(akira_two)) << "no colours";
    const std::vector<uint8_t> named = other.record(akira_two);
    const uint32_t after = other.s.random_state;
    other.image = before;
    other.s.random_state = 31;
    other.s.random_fighter_make(akira_two);
    EXPECT_TRUE(other.record(akira_two) == named) << "the running sequence's fighter";
    EXPECT_EQ(other.s.random_state, after);
}

// ---- Picks ----

TEST_F(VfPicks, CursorsFollowTheAkiraRecords) {
    struct Case {
        const char* name;
        int32_t kind[2];
        uint8_t flags[2], position[2];
        uint8_t expect_position[2];
        uint32_t expect_picked[2];
        const char* line;
    };
    // Bit 7 of the flags is what counts as held: 0x98 has it, 0x18 does not, and then neither
    // position nor pick changes. Kind 1 moves the cursor from 9 to 0, while kind 0, Akira's own,
    // moves it from 0 to 9 and leaves picked at 0.
    const Case cases[] = {
        {"first alone on the second record", {1, 1}, {0x98, 0}, {9, 0}, {0, 0}, {akira_one, 0},
         "PICK pl0 character 9 -> 0\n"},
        {"second plays Akira's own over the first's fighter", {1, 0}, {0x98, 0x98}, {0, 0}, {0, 9}, {akira_one, 0},
         "PICK pl1 (normal) character 0 -> 9\n"},
        {"the cursor not held: no pick", {1, 1}, {0x18, 0}, {9, 0}, {9, 0}, {0, 0}, ""},
    };
    for (const Case& c : cases) {
        // Switched off first so that no fighter of the case before is carried over. The kinds have
        // to be in place before switching on again, since that is when the slots are filled.
        vf.set_random_fighter(false, false, false);
        s.picked = {0, 0};
        s.slot_kind = {c.kind[0], c.kind[1]};
        for (int p = 0; p < 2; ++p) player(p, c.flags[p], c.position[p]);
        vf.set_random_fighter(true, false, false);
        ::setenv("VF_RANDLOG", "1", 1);
        ::testing::internal::CaptureStderr();
        s.random_fighter_picks();
        const std::string log = ::testing::internal::GetCapturedStderr();
        ::unsetenv("VF_RANDLOG");
        EXPECT_EQ(log, c.line) << c.name;
        for (int p = 0; p < 2; ++p) {
            // Each player's cursor position is a byte in backup RAM, the first at 0x6B5 and the
            // second at 0x1EB5.
            EXPECT_EQ(m->backup_ram[(p ? 0x1EB5 : 0x6B5)], c.expect_position[p]) << c.name << ", player " << p;
            EXPECT_EQ(s.picked[std::size_t(p)], c.expect_picked[p]) << c.name << ", player " << p;
        }
        EXPECT_EQ(s.slot_in_force[akira_one].kind, 1) << c.name << ": the first player's fighter in the first record";
        EXPECT_TRUE(s.random_names.count(akira_one)) << c.name;
    }
}

// ---- Ids ----

TEST_F(VfPicks, IdsInAttractModeAndInPlayAndTheStageByte) {
    vf.set_random_fighter(true, false, true);
    ASSERT_TRUE(s.random_names.count(lau_one));
    const uint8_t stage = stock[0xFD0524];
    EXPECT_EQ(stage, 0x4B);
    // No player is set as playing yet, so the made Lau keeps his own id and the stage byte is left
    // alone.
    s.random_fighter_ids();
    EXPECT_EQ(image[lau_one + 12], stock[lau_one + 12]) << "attract mode: Lau's own";
    EXPECT_EQ(image[0xFD0524], stage);
    player(0, 0x08);
    record_word(1, lau_one);  // the CPU fights with the made Lau
    s.random_fighter_ids();
    EXPECT_EQ(image[lau_one + 12], stock[akira_one + 12]) << "in play: Akira's";
    EXPECT_EQ(image[akira_two + 12], stock[akira_two + 12]);
    EXPECT_EQ(s.saved_stage_byte, stage);
    // The stage byte is itself entry 11 of this four-byte table (0xFD04F8 + 4 * 11 = 0xFD0524).
    // Lau's entry is copied over it, and the saved byte comes back when random fighters are
    // switched off.
    EXPECT_EQ(image[0xFD0524], stock[0xFD04F8 + 4 * stock[lau_one + 12]]) << "Lau's byte";
    vf.set_random_fighter(false, false, false);
    EXPECT_EQ(image[0xFD0524], stage);
}

// ---- Dural's light mode ----

TEST_F(VfPicks, DuralsLightModeIsTheMostUsedOne) {
    std::vector<uint8_t>& polygons = m->rom_regions[model1::regions::polygons];
    // Stores a 32-bit word at a word address, low byte first, as the polygon region is addressed
    // in bytes.
    const auto put_word = [&](uint64_t word, uint32_t v) {
        for (int b = 0; b < 4; ++b) polygons[4 * word + uint64_t(b)] = uint8_t(v >> (8 * b));
    };
    // Two of each part's three polygons use mode 0x83 (bit 22 is the mode's bit 7), one mode 5.
    for (const uint32_t o : {18u, 22u, 26u, 30u, 38u, 42u, 50u, 54u, 58u, 62u, 66u, 70u, 74u}) {
        // The three polygons' words lie ten apart, at +6, +16 and +26. Bits 17 up hold the low
        // part of the mode, so 3 there with bit 22 set reads as 0x03 + 0x80 = 0x83. The less used
        // mode is put last, so taking the last one found would fail.
        const uint32_t a = vf_u32(image, vf_u32(image, dural_one + o) + 8) & 0x7FFFFF;
        put_word(a + 6, 3u << 17 | 1u << 22 | 1);
        put_word(a + 16, 3u << 17 | 1u << 22 | 2);
        put_word(a + 26, 5u << 17 | 3);
    }
    EXPECT_EQ(s.dural_lightmode(), 0x83);
    EXPECT_EQ(s.dural_light_mode, 0x83);
}

TEST_F(VfPicks, WithoutDuralTheLightModeIsNoneForGood) {
    test_support::vf_image broken = test_support::make_vf_image();
    // A zero at +20 keeps Dural out of the cast, so there are no parts to count and the answer is
    // -1.
    broken.program[dural_one + 20] = 0;
    vf_select_timeline other{};
    other.image = broken.program;
    other.s.random_fighter_cast();
    ASSERT_FALSE(other.s.stock_records.count(dural_one));
    EXPECT_EQ(other.s.dural_lightmode(), -1);
    // Dural turning up later is not looked for again.
    other.s.stock_records[dural_one] = s.stock_records.at(dural_one);
    // The -1 is remembered from the first call, so putting the record back changes nothing.
    EXPECT_EQ(other.s.dural_lightmode(), -1);
}

} // namespace
