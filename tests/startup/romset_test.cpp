/*
 * Builds zip archives from synthetic ROM members, loads them from a temporary folder and compares
 * the resulting memory regions, flags and messages with what went in. Expected bytes come from the
 * same shared set that filled the archives. A second, tiny definition exercises the placement
 * modes where a region ends. The remaining tests cover incomplete or damaged sets, the ways a
 * member may be found, and the registry of definitions.
 */
#include "startup/romset.h"

#include "game/vr/romset.h"
#include "tests/startup/temp_tree.h"
#include "tests/support/romset_builder.h"

#include <gtest/gtest.h>

#include <algorithm>

using startup_test::temp_tree;
using test_support::synthetic_set;
using test_support::zip_builder;

namespace {

const synthetic_set& vr_set() {
    // Built on first use and then shared as read-only data; a test that needs a changed set fills
    // its own zip_builder from these members.
    static const synthetic_set set = test_support::make_synthetic_set(game::vr::ROMSET);
    return set;
}

// Writes the VR set's two archives, the game's from `game` members.
std::vector<std::string> write_set(const temp_tree& t, const zip_builder& game, bool with_io = true) {
    game.write(t.path("vr.zip"));
    if (!with_io) return {t.path("vr.zip")};
    vr_set().io_zip().write(t.path("model1io.zip"));
    return {t.path("vr.zip"), t.path("model1io.zip")};
}

// The game's zip without the named members.
zip_builder game_zip_without(std::initializer_list<std::string> left_out) {
    zip_builder zip;
    // Members keep the set's order. A left-out name that matches no member is ignored, so a
    // misspelt one would quietly leave the zip complete.
    for (const auto& [name, data] : vr_set().game)
        if (std::find(left_out.begin(), left_out.end(), name) == left_out.end()) zip.add(name, data);
    return zip;
}

TEST(RomsetLoad, CompleteVirtuaRacingSet) {
    temp_tree t;
    const romset::load_result r = romset::load(game::vr::ROMSET, write_set(t, vr_set().game_zip()));
    // A failed load can leave the regions empty, as the Messages cases show, so the test has to
    // stop here before it indexes them.
    ASSERT_TRUE(r.ok) << r.message;
    EXPECT_EQ(r.message, "");
    EXPECT_TRUE(r.tgp_program_found);
    EXPECT_TRUE(r.io_bios_found);
    EXPECT_FALSE(r.io2_bios_found);
    EXPECT_EQ(r.regions.game_id, "vr");
    EXPECT_FALSE(r.regions.playback_machine);

    const auto& img = r.regions.images;
    const auto member = [](const char* name) { return vr_set().member(name); };
    const std::pair<rom_regions::index, std::size_t> sizes[] = {
        {rom_regions::maincpu, 0x2000000}, {rom_regions::copro_tables, 0x40000}, {rom_regions::copro_data, 0x200000},
        {rom_regions::polygons, 0x1000000}, {rom_regions::sndcpu, 0xC0000},     {rom_regions::pcm1, 0x400000},
        {rom_regions::pcm2, 0x400000},      {rom_regions::tgp_program, 0x2000}, {rom_regions::ioboard, 64},
        {rom_regions::ioboard2, 0},         {rom_regions::mpegcpu, 0},          {rom_regions::mpeg, 0}};
    // maincpu is 0x2000000 bytes long although the member at 0xfc0000 has only 64, so a region's
    // size doesn't follow from how far its data reaches.
    for (const auto& [index, size] : sizes) EXPECT_EQ(img[index].size(), size) << rom_regions::names[index];

    // Byte k of every member, by its row's mode, and the fill around them.
    const auto& maincpu = img[rom_regions::maincpu];
    for (std::size_t k = 0; k < 64; ++k) {
        SCOPED_TRACE(k);
        EXPECT_EQ(maincpu[0xfc0000 + k], member("epr-14878a.4")[k]);                      // mode 0
        EXPECT_EQ(maincpu[0x200000 + 2 * k], member("epr-14882.14")[k]);                  // mode 1, even
        EXPECT_EQ(maincpu[0x200001 + 2 * k], member("epr-14883.15")[k]);                  // mode 1, odd
        EXPECT_EQ(img[rom_regions::copro_data][4 * k + 3], member("mpr-14901.42")[k]);    // mode 4
        EXPECT_EQ(img[rom_regions::tgp_program][k], member("315-5573.bin")[k]);
        EXPECT_EQ(img[rom_regions::pcm2][k], member("mpr-14876.4")[k]);
        EXPECT_EQ(img[rom_regions::ioboard][k], member("epr-14869b.25")[k]);
        EXPECT_EQ(img[rom_regions::sndcpu][k ^ 1], member("epr-14870a.7")[k]);            // mode 3
        // Two bytes are placed, then two skipped: k = 5 gives 2 * 4 + 1 = 9, so that byte of
        // mpr-14897.33 lands at 0xc0000b.
        const std::size_t pair = (k / 2) * 4 + (k & 1);                                    // mode 2
        EXPECT_EQ(img[rom_regions::polygons][0xc00002 + pair], member("mpr-14897.33")[k]);
        EXPECT_EQ(img[rom_regions::copro_tables][2 + pair], member("opr14743.bin")[k]);
    }
    // Unwritten places show the region's own fill, 0xFF in maincpu and 0 in polygons. The last
    // byte of mpr-14897.33 (k = 63) lands at 0xc0007f, so 0xc00084 lies past it.
    EXPECT_EQ(maincpu[0], 0xFF);
    EXPECT_EQ(maincpu[0xfc0000 + 64], 0xFF);
    EXPECT_EQ(img[rom_regions::polygons][0xc00004 + 2 * 64], 0);
}

// Each row aims at a region of its own, so one load shows the six results side by side. The load
// still succeeds: a member cut at the region's end is no error.
TEST(RomsetLoad, PlacementModesAtTheRegionEnd) {
    // A set of its own whose small regions show every mode's edge.
    static constexpr romset::file rows[] = {
        {"m0.bin", 0x00000001, 7, 2, romset::mode_bytes, nullptr},         // 6 bytes, cut after 2
        {"m1.bin", 0x00000002, 0, 1, romset::mode_even_bytes, nullptr},    // odd positions, cut after 8
        {"m2.bin", 0x00000003, 2, 2, romset::mode_word_pairs, nullptr},    // odd last byte dropped
        {"m3.bin", 0x00000004, 5, 3, romset::mode_swapped, nullptr},       // last pair would straddle the end
        {"m4.bin", 0x00000005, 6, 1, romset::mode_fourth_bytes, nullptr},
        {"m9.bin", 0x00000006, 8, 0, 9, nullptr},                          // unknown mode: checked, not placed
    };
    romset::definition def{"modes", "modes.zip", "modes", "Modes", {}, rows, std::size(rows), 1, nullptr, false, false};
    // The 0xAA fill marks bytes that placement skipped. The sizes set the cuts: m1 starts at 1
    // with a step of 2, so its byte 7 lands at 15, the last of 16, and byte 8 would need 17.
    def.regions[0] = {16, 0xAA};
    def.regions[2] = {9, 0xAA};
    def.regions[5] = {8, 0xAA};
    def.regions[6] = {10, 0xAA};
    def.regions[7] = {4, 0xAA};
    def.regions[8] = {4, 0xAA};
    // The second argument is the CRC and has to equal the one in the member's row, 1 to 6.
    const std::vector<uint8_t> m[] = {
        test_support::forged_image(6, 1, 0), test_support::forged_image(9, 2, 0), test_support::forged_image(5, 3, 0),
        test_support::forged_image(6, 4, 0), test_support::forged_image(4, 5, 0), test_support::forged_image(4, 6, 0)};
    // A copy without rows of its own yields just the board's common members. The six under test
    // are added by hand because their exact lengths matter.
    romset::definition board_only = def;
    board_only.file_count = 0;
    zip_builder zip = test_support::make_synthetic_set(board_only).game_zip();  // the board's common rows
    for (int i = 0; i < 6; ++i) zip.add(rows[i].name, m[i]);
    temp_tree t;
    zip.write(t.path("modes.zip"));
    const romset::load_result r = romset::load(def, {t.path("modes.zip")});
    ASSERT_TRUE(r.ok) << r.message;

    const uint8_t _ = 0xAA;
    const auto& img = r.regions.images;
    EXPECT_EQ(img[rom_regions::pcm2], (std::vector<uint8_t>{_, _, m[0][0], m[0][1]}));
    EXPECT_EQ(img[rom_regions::maincpu], (std::vector<uint8_t>{_, m[1][0], _, m[1][1], _, m[1][2], _, m[1][3], _,
                                                               m[1][4], _, m[1][5], _, m[1][6], _, m[1][7]}));
    // From offset 2 the pairs go to 2-3 and 6-7; positions 4, 5 and 8 keep the fill.
    EXPECT_EQ(img[rom_regions::copro_data], (std::vector<uint8_t>{_, _, m[2][0], m[2][1], _, _, m[2][2], m[2][3], _}));
    // Pairs are counted from the member's start, not from even region addresses: bytes 0 and 1
    // land at 4 and 3. The third pair would need 7 and 8, so it is dropped whole and 7 keeps the
    // fill.
    EXPECT_EQ(img[rom_regions::sndcpu], (std::vector<uint8_t>{_, _, _, m[3][1], m[3][0], m[3][3], m[3][2], _}));
    // Offset 1 with a step of 4 reaches 1, 5 and 9; the fourth byte would need 13.
    EXPECT_EQ(img[rom_regions::pcm1], (std::vector<uint8_t>{_, m[4][0], _, _, _, m[4][1], _, _, _, m[4][2]}));
    EXPECT_EQ(img[rom_regions::polygons], std::vector<uint8_t>(4, _));
    EXPECT_TRUE(img[rom_regions::copro_tables].empty());
    EXPECT_FALSE(r.tgp_program_found);  // region 9 has no size
    EXPECT_TRUE(img[rom_regions::tgp_program].empty());
}

TEST(RomsetLoad, Messages) {
    // No row used below expects this CRC. Under its true CRC the data counts as a different
    // version; stored with the CRC the row wants, it counts as damaged.
    const std::vector<uint8_t> wrong = test_support::forged_image(64, 0x01020304, 99);
    const synthetic_set& set = vr_set();
    struct Case {
        const char* name;
        zip_builder game;
        bool with_io;
        // Compared whole. At most four names are listed, so six missing members give four and "and
        // 2 more".
        std::string message;
        // True where the game's own regions are filled although the load fails, as with the
        // missing I/O BIOS.
        bool regions_filled;
    } cases[] = {
        {"six missing",
         game_zip_without({"epr-14882.14", "mpr-14880.6", "315-5573.bin", "mpr-14890.26", "mpr-14898.39",
                           "mpr-14901.42"}),
         true,
         "This isn't a complete Virtua Racing set (arcade set \"vr\"). Missing: epr-14882.14, mpr-14880.6, "
         "315-5573.bin, mpr-14890.26 and 2 more.",
         false},
        {"four missing, a different version among them",
         game_zip_without({"opr14742.bin", "epr-14883.15", "mpr-14881.7", "mpr-14889.13"}).add("mpr-14881.7", wrong),
         true,
         "This isn't a complete Virtua Racing set (arcade set \"vr\"). Missing: opr14742.bin, epr-14883.15, "
         "mpr-14881.7 (a different version), mpr-14889.13.",
         false},
        {"damaged member",
         // The first damaged member in row order is named.
         game_zip_without({"mpr-14893.29", "epr-14878a.4"})
             .add_with_crc("mpr-14893.29", wrong, true, 0x1c531ada)
             .add_with_crc("epr-14878a.4", wrong, false, 0x6d69e695),
         true, "The zip's copy of epr-14878a.4 is damaged.", false},
        {"no I/O BIOS archive", set.game_zip(), false,
         "Missing or damaged Model 1 I/O BIOS epr-14869b.25 (model1io.zip).", true},
    };
    for (Case& c : cases) {
        temp_tree t;
        const romset::load_result r = romset::load(game::vr::ROMSET, write_set(t, c.game, c.with_io));
        EXPECT_FALSE(r.ok) << c.name;
        EXPECT_EQ(r.message, c.message) << c.name;
        EXPECT_EQ(r.regions.images[rom_regions::maincpu].size(), c.regions_filled ? 0x2000000u : 0u) << c.name;
    }

    // This fresh folder has no model1io.zip, and vr.zip is plain text, so neither path opens as a
    // zip. The message names the first path in the list.
    temp_tree t;
    t.file("vr.zip", "not a zip at all, only text");
    const romset::load_result r = romset::load(game::vr::ROMSET, {t.path("model1io.zip"), t.path("vr.zip")});
    EXPECT_EQ(r.message, "Couldn't read " + t.path("model1io.zip") + " as a zip file.");
}

TEST(RomsetLoad, MembersFoundByCrcFolderOrAlternateName) {
    zip_builder zip;
    for (const auto& [name, data] : vr_set().game) {
        if (name == "epr-14879a.5")
            zip.add("renamed.bin", data);
        else if (name == "mpr-14876.4")
            zip.add("some/folder/mpr-14876.4", data);
        else if (name == "opr14746.bin")
            zip.add("opr-14746.62", data);
        else
            zip.add(name, data);
    }
    temp_tree t;
    const romset::load_result r = romset::load(game::vr::ROMSET, write_set(t, zip));
    ASSERT_TRUE(r.ok) << r.message;
    // Success alone wouldn't show that the renamed member reached its own row's place, so a byte
    // is read back from there.
    EXPECT_EQ(r.regions.images[rom_regions::maincpu][0xfe0000], vr_set().member("epr-14879a.5")[0]);
    EXPECT_EQ(r.regions.images[rom_regions::pcm2][1], vr_set().member("mpr-14876.4")[1]);
}

TEST(RomsetRegistry, VirtuaRacingAndGameSets) {
    EXPECT_EQ(romset::find("vr"), &game::vr::ROMSET);
    // A name has to match in full; sharing the start "vr" isn't enough.
    EXPECT_EQ(romset::find("vrx"), nullptr);
    const auto all = romset::registered();
    EXPECT_NE(std::find(all.begin(), all.end(), &game::vr::ROMSET), all.end());
    EXPECT_STREQ(romset::io_archive(game::vr::ROMSET), "model1io.zip");

    temp_tree t;
    // One member with this CRC, the one epr-14878a.4 carries in the Messages test, is enough here;
    // the zip needn't be a complete set.
    zip_builder().add("anything.bin", test_support::forged_image(32, 0x6d69e695, 5)).write(t.path("a.zip"));
    vr_set().io_zip().write(t.path("model1io.zip"));
    t.file("text.zip", "plain text");
    EXPECT_TRUE(romset::is_game_set(game::vr::ROMSET, t.path("a.zip")));  // the CRC decides, not the name
    EXPECT_FALSE(romset::is_game_set(game::vr::ROMSET, t.path("model1io.zip")));
    EXPECT_FALSE(romset::is_game_set(game::vr::ROMSET, t.path("text.zip")));
    EXPECT_FALSE(romset::is_game_set(game::vr::ROMSET, t.path("missing.zip")));
}

// The DeathTest suffix makes GoogleTest run this suite ahead of the others. The statement runs in
// a child process, so the twin never enters this process's registry.
TEST(RomsetRegistryDeathTest, SecondSetOfOneName) {
    static const romset::definition twin{"vr", "vr.zip", "vr", "Twin", {}, nullptr, 0, 0, nullptr, false, false};
    EXPECT_DEATH(romset::registration{twin}, "romset \"vr\" registered twice\n");
}

} // namespace
