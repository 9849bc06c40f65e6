// Virtua Fighter's options through the facade: the guarded program-image
// patches on the synthetic image (every site as the game's ROM has it), the
// fight cheats and the Kage bit in RAM, the random-player choice, the ranking
// names as text, and the module's screens. Each machine keeps its own record
// of what the patches replaced.
#include "game/vf/vf_game.h"
#include "game/vf/vf_gameplay.h"

#include "board/model1.h"
#include "tests/support/synthetic_machine.h"
#include "tests/support/vf_image.h"
#include "tests/support/vf_select_timeline.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <bit>
#include <cstdlib>
#include <initializer_list>
#include <string>
#include <vector>

namespace {

using test_support::synthetic_machine;
using test_support::vf_u32;
using bytes = std::vector<uint8_t>;

using test_support::vf_machine;

// Gives each test a fresh machine with the stock program image, so tests can damage or shorten it
// freely. Options are switched through vf, their effect is read as bytes from image, and their
// bookkeeping from s. Undoing an option has to bring image back to stock byte for byte, which is
// what unchanged checks.
class VfPatches : public ::testing::Test {
protected:
    synthetic_machine m = vf_machine();
    game::vf::gameplay_state& s = *game::vf::state_of(m.machine());
    game::vf::gameplay vf{m.machine()};
    // A reference into the machine, so that a byte changed or a resize made here is what the
    // options see.
    std::vector<uint8_t>& image = m->rom_regions[model1::regions::maincpu];
    // Copied before any option runs; it has to be declared after image.
    const std::vector<uint8_t> stock = image;

    // Returns a copy, which later writes to the image don't alter. The range must lie inside the
    // image, as nothing here checks it.
    bytes at(uint32_t offset, std::size_t n) const { return bytes(image.begin() + offset, image.begin() + offset + n); }
    bool unchanged() const { return image == stock; }

    // One byte of a guard changed at a time: `option` must refuse and change
    // nothing; then an image that ends one byte short of what it needs.
    struct guard {
        const char* name;
        uint32_t offset;
        uint8_t value;
    };
    // The option must be one that would succeed on the image as it stands, or the refusals prove
    // nothing. The image is left shortened, so this has to be the last step of a test.
    template <class Option>
    void expect_guarded(std::initializer_list<guard> guards, std::size_t needed, Option option) {
        for (const guard& g : guards) {
            const uint8_t was = image[g.offset];
            image[g.offset] = g.value;
            // Taken after the guard byte was changed, so that the comparison covers everything
            // except that deliberate change.
            const bytes before = image;
            EXPECT_FALSE(option()) << g.name;
            EXPECT_EQ(image, before) << g.name;
            // Put back before the next guard, so each refusal has one cause only.
            image[g.offset] = was;
        }
        // The last byte the option needs is now missing. For the time limit the size becomes
        // 0xFE2195, which cuts off the byte at that offset.
        image.resize(needed - 1);
        EXPECT_FALSE(option()) << "short image";
    }
};

// ---- The guarded write ----

TEST_F(VfPatches, PatchProgramWritesOnlyOverTheBytesItKnows) {
    // Only 4 bytes long, so the rows with a greater length have to be refused before anything is
    // copied from it.
    const uint8_t patch[4] = {1, 2, 3, 4};
    const auto crc_at = [&](uint32_t offset) { return uint32_t(::crc32(0, image.data() + offset, 4)); };
    // The highest offset where 4 bytes still fit. It is accepted at the end, while last + 1 is
    // refused, which pins the bound from both sides.
    const uint32_t last = uint32_t(image.size() - 4);
    const struct {
        const char* name;
        uint32_t offset;
        std::size_t length;
        uint32_t crc;
    } refused[] = {
        {"one beyond the image", last + 1, 4, 0},
        {"another CRC", 0xFD0000, 4, crc_at(0xFD0000) ^ 1},
        {"an offset that wraps past 2^32", 0xFFFFFFF0u, 0x20, 0},
        {"a length larger than the image", 0, image.size() + 1, 0},
    };
    for (const auto& r : refused) EXPECT_FALSE(s.patch_program(r.offset, r.length, r.crc, patch)) << r.name;
    EXPECT_TRUE(unchanged());
    EXPECT_TRUE(s.patch_program(last, 4, crc_at(last), patch));
    EXPECT_EQ(at(last, 4), (bytes{1, 2, 3, 4}));
}

// ---- No time limit ----

TEST_F(VfPatches, NoTimeLimitOnOffAndItsGuard) {
    // The result tells whether bytes were changed, not whether the option is on: a repeated on or
    // off returns false.
    EXPECT_TRUE(vf.set_no_time_limit(true));
    EXPECT_EQ(image[0xFE2190], 0xF2);
    EXPECT_FALSE(vf.set_no_time_limit(true));
    EXPECT_TRUE(vf.set_no_time_limit(false));
    EXPECT_TRUE(unchanged());
    EXPECT_FALSE(vf.set_no_time_limit(false));
    expect_guarded({{"byte after", 0xFE2195, 0xFE}, {"code before", 0xFE2192, 0x00}, {"the site", 0xFE2190, 0x12}},
                   0xFE2196, [&] { return vf.set_no_time_limit(true); });
}

// ---- Free-play texts ----

TEST_F(VfPatches, FreePlayHiddenTwiceShownAndHiddenAgain) {
    // Returns how many texts this call blanked, so a repeat gives 0.
    EXPECT_EQ(vf.hide_free_play_text(), 2);
    // The long text is blanked with three non-zero bytes, each at the start of a group of four,
    // and zeros elsewhere; the short one below simply becomes nine spaces.
    const bytes blank_long = [] {
        bytes b(40, 0);
        b[0] = 0x20, b[4] = 0x02, b[8] = 0x0E;
        return b;
    }();
    EXPECT_EQ(at(0x13C01C2, 40), blank_long);
    EXPECT_EQ(at(0xFD080F, 9), bytes(9, 0x20));
    EXPECT_EQ(vf.hide_free_play_text(), 0) << "already hidden";
    vf.show_free_play_text();
    EXPECT_TRUE(unchanged());
    // A second round shows that showing the texts emptied the list of saved bytes, so hiding can
    // fill it anew.
    EXPECT_EQ(vf.hide_free_play_text(), 2);
    vf.show_free_play_text();
    vf.show_free_play_text();  // an empty list: nothing
    EXPECT_TRUE(unchanged());
}

TEST_F(VfPatches, FreePlayTextsOfAnotherRevisionStillFillTheList) {
    // One flipped byte in each text is enough for neither to be recognised, so nothing is blanked
    // although both are saved.
    image[0x13C01C2 + 3] ^= 1;
    image[0xFD080F + 3] ^= 1;
    const bytes other = image;
    EXPECT_EQ(vf.hide_free_play_text(), 0);
    EXPECT_EQ(image, other);
    image[0x13C01C2 + 3] ^= 1;  // even once a text would match, the list is full
    EXPECT_EQ(vf.hide_free_play_text(), 0);
    // Writes the saved bytes back, which also undoes the repair just made at 0x13C01C2 + 3. That
    // is why the image equals other again and not a half-repaired one.
    vf.show_free_play_text();
    EXPECT_EQ(image, other) << "the list held the other revision's bytes";
    // One byte short of the nine at 0xFD080F, and well short of the long text.
    image.resize(0xFD0817);
    EXPECT_EQ(vf.hide_free_play_text(), 0) << "short image";
    vf.show_free_play_text();
}

// ---- Ring width ----

TEST_F(VfPatches, RingWidthAndItsGuards) {
    // Each of the four sizes is the width divided by 20: 1000 gives 50. Width 0 is not a size but
    // the undo, which brings back the stock 75, 70, 65 and 60.
    EXPECT_TRUE(vf.set_ring_width(1000));
    EXPECT_EQ(at(0xFCC9F6, 4), bytes(4, 50));
    EXPECT_TRUE(vf.set_ring_width(0));
    EXPECT_EQ(at(0xFCC9F6, 4), (bytes{75, 70, 65, 60}));
    // A size the guard would refuse next time is refused now, so 0 still undoes.
    for (const int width : {300, 499, 5020, -1000}) EXPECT_FALSE(vf.set_ring_width(width)) << width;
    EXPECT_TRUE(vf.set_ring_width(500));
    EXPECT_EQ(image[0xFCC9F6], 25);
    // The division drops the remainder, so 5019 still gives 250 and is the widest accepted.
    EXPECT_TRUE(vf.set_ring_width(5019));
    EXPECT_EQ(image[0xFCC9F9], 250);
    EXPECT_TRUE(vf.set_ring_width(0));
    EXPECT_TRUE(unchanged());

    // The third size and a byte behind the four are tried. Even the undo must refuse them, since
    // it would write over bytes it doesn't recognise.
    expect_guarded({{"a size outside 25-250", 0xFCC9F8, 24}, {"the values after the sizes", 0xFCCA00, 0xA1}}, 0xFCCA02,
                   [&] { return vf.set_ring_width(0); });
}

// ---- Akira's slot ----

struct slot_expectation {
    uint32_t site0, site1;
    int64_t site2;  // -1: the stock bytes
    uint8_t strand;
};

TEST_F(VfPatches, AkiraSlotSitesSelectionBytesAndCamera) {
    // The image gets only the low 16 bits of each record's address, low byte first: 0x33AF here,
    // while slot_records keeps the full 0xFD33AF.
    vf.set_akira_slot(1);
    EXPECT_EQ(image[0xFD2EE7] | image[0xFD2EE8] << 8, 0x33AF);
    EXPECT_EQ(image[0xFD2EBB] | image[0xFD2EBC] << 8, 0x4843);
    EXPECT_EQ(vf_u32(image, 0xFD2A73), 0x001D1A8Fu);
    EXPECT_EQ(image[0xFD2AD3] | image[0xFD2AD4] << 8, 0xD773);
    // All four places take the same strand code, which slot_strand_codes repeats for both records.
    for (uint32_t site : {0xFD2B60u, 0xFD2B5Bu, 0xFDA944u, 0xFDA93Fu}) EXPECT_EQ(image[site], 0x19) << std::hex << site;
    EXPECT_EQ(s.slot_records, (std::array<uint32_t, 2>{0xFD33AF, 0xFD4843}));
    EXPECT_EQ(s.slot_strand_codes, (std::array<uint8_t, 2>{0x19, 0x19}));
    EXPECT_EQ(image[0xFC7ACC], 0x7D) << "Siba's own byte";
    EXPECT_EQ(image[0xFD2F1B], 22);
    // The camera values are stored as 32-bit floats, so they are compared by bit pattern, not by
    // value.
    EXPECT_EQ(vf_u32(image, 0xFD278B), std::bit_cast<uint32_t>(-0.028f));
    EXPECT_EQ(vf_u32(image, 0xFD2797), 0x7D0043F8u);

    // Goes from one row straight to another without 0 in between. What row 1 replaced and row 7
    // doesn't set must return to stock, as the word at 0xFD2A73 does: 0x001D1A8F becomes
    // 0x001D1A80.
    vf.set_akira_slot(9);  // acts as 7: Dural
    EXPECT_EQ(s.akira_slot, 7);
    EXPECT_EQ(image[0xFD2EE7] | image[0xFD2EE8] << 8, 0x369B);
    EXPECT_EQ(vf_u32(image, 0xFD2A73), 0x001D1A80u) << "Dural keeps Akira's bytes there";
    EXPECT_EQ(image[0xFD2F1B], 5);
    EXPECT_EQ(image[0xFD2F24], 5);
    EXPECT_EQ(image[0xFC7ACC], 3);
    EXPECT_EQ(vf_u32(image, 0xFD278B + 8), std::bit_cast<uint32_t>(0.88f));
    EXPECT_EQ(image[0xFD279B] | image[0xFD279C] << 8, 0xA6F0);

    vf.set_akira_slot(-3);  // acts as 0: everything back
    // Holds after two different rows, so what was saved is the stock image and not the first row's
    // bytes.
    EXPECT_TRUE(unchanged());
    EXPECT_EQ(s.slot_records, (std::array<uint32_t, 2>{0, 0}));
    EXPECT_EQ(s.akira_slot, 0);
}

TEST_F(VfPatches, AkiraSlotOnAnImageWithoutTheSecretRecords) {
    // The stock byte here is 22. With another value the four strand places must be left alone,
    // while the rest of the slot is still written.
    image[0xFDA944] = 7;  // not the secret records' slot
    vf.set_akira_slot(2);
    EXPECT_EQ(image[0xFD2EE7] | image[0xFD2EE8] << 8, 0x3C7B);
    EXPECT_EQ(image[0xFD2A93] | image[0xFD2A94] << 8, 0x09FF) << "sites 0-5 are written";
    for (uint32_t site : {0xFD2B60u, 0xFD2B5Bu, 0xFDA944u, 0xFDA93Fu})
        EXPECT_EQ(image[site], stock[site] + (site == 0xFDA944 ? 7 - 22 : 0)) << std::hex << site;
    vf.set_akira_slot(0);
    EXPECT_EQ(image[0xFDA944], 7);
}

TEST_F(VfPatches, TheCameraBlockIsWrittenOncePerRow) {
    vf.set_akira_slot(2);
    image[0xFD278B] ^= 0x55;  // the game's own write in between
    // The whole block, up to and including 0xFD279C, with the changed byte in it.
    const bytes marked = at(0xFD278B, 18);
    vf.set_akira_slot(2);
    EXPECT_EQ(at(0xFD278B, 18), marked) << "the same row again leaves the block";
    vf.set_akira_slot(3);
    EXPECT_EQ(vf_u32(image, 0xFD278B + 8), std::bit_cast<uint32_t>(0.9f));
    EXPECT_EQ(vf_u32(image, 0xFD278B), std::bit_cast<uint32_t>(-0.025f));
    // The undo writes the bytes saved before the first row, so the byte flipped in between doesn't
    // survive it.
    vf.set_akira_slot(0);
    EXPECT_TRUE(unchanged());
}

TEST_F(VfPatches, AkiraSlotNeedsTheImage) {
    // The two bytes at 0xFD2EE7 still fit but later places such as 0xFD2F1B don't. The slot must
    // then be refused as a whole, with its number and records left at 0.
    image.resize(0xFD2EEA);
    vf.set_akira_slot(1);
    EXPECT_EQ(s.akira_slot, 0);
    EXPECT_EQ(s.slot_records, (std::array<uint32_t, 2>{0, 0}));
}

// ---- Moved strands ----

class VfStrands : public VfPatches {
protected:
    // off and on must have the same length, because on_sites reads as many bytes as off has and
    // compares them with both.
    struct site {
        const char* name;
        uint32_t offset;
        bytes off, on;
    };
    std::vector<site> sites() const {
        std::vector<site> all = {
            {"A", 0xFEAB54, {0x0D, 0x63, 0x13, 0xB0, 0x0C, 0x44, 0x63, 0xC3, 0xF3, 0x20, 0xB8, 0xFD, 0x00},
             {0x0D, 0x63, 0x13, 0xB0, 0x0D, 0x44, 0x63, 0xC3, 0xF3, 0x00, 0x0C, 0xF8, 0x00}},
            {"B", 0xFFC7E6, {0xB8, 0x80, 0x13, 0xB4, 0xE2}, {0xB8, 0x80, 0x19, 0xA0, 0xE2}},
            {"C", 0xFCE87D, {0x09, 0x60, 0xCB, 0x6A, 0x48, 0xC6, 0x00}, {0xE8, 0xF2, 0x83, 0x1E, 0xFB, 0xFF, 0xCD}},
            {"D", 0xFEDDFE, {0x0D, 0x60, 0x89, 0x0D, 0x62, 0x19, 0xB0, 0x0C}, {0xE8, 0xF2, 0x42, 0x29, 0xF9, 0xFF, 0xCD, 0xCD}},
            {"F", 0xFF60F0, {0x2D, 0x62, 0x19, 0xB0, 0x04, 0x2D, 0x21, 0xEA, 0x44, 0x60, 0xC1, 0xF1, 0x77, 0xFE, 0xBC},
             {0x0D, 0x61, 0x19, 0xB0, 0x0D, 0x0D, 0x61, 0xC1, 0xF3, 0x00, 0x0B, 0xF8, 0x00, 0x6A, 0x08}},
        };
        const uint32_t e_offsets[6] = {0xFE9D24, 0xFE9DA3, 0xFE9E6B, 0xFEA423, 0xFE9255, 0xFE94F3};
        const uint8_t e_registers[6] = {0x0B, 0x02, 0x02, 0x02, 0x08, 0x08};
        static const char* e_names[6] = {"E0", "E1", "E2", "E3", "E4", "E5"};
        for (uint32_t k = 0; k < 6; ++k) {
            // The distance from the site's own first byte to its block, 0x20 bytes per site from
            // 0xF90800. The blocks lie below the sites, so the unsigned subtraction wraps to a
            // negative distance: for E0, 0xF90800 - 0xFE9D24 is 0xFFFA6ADC, stored as DC 6A FA FF.
            const uint32_t jump = 0xF90800 + 0x20 * k - e_offsets[k];
            // The last off byte differs from site to site, and the on form fills the two bytes
            // behind the distance with 0xCD.
            all.push_back({e_names[k], e_offsets[k], {0x09, 0x60, 0x13, 0xB0, 0x0C, 0xB8, 0x20, uint8_t(0xE0 | e_registers[k])},
                           {0xE8, 0xF2, uint8_t(jump), uint8_t(jump >> 8), uint8_t(jump >> 16), uint8_t(jump >> 24), 0xCD, 0xCD}});
        }
        return all;
    }
    // Which sites show their on form.
    std::string on_sites() const {
        std::string on;
        for (const site& st : sites()) {
            const bytes now = at(st.offset, st.off.size());
            if (now == st.on) on += std::string(st.name) + " ";
            else if (now != st.off) on += std::string(st.name) + "? ";
        }
        return on;
    }
    static constexpr const char* all_on = "A B C D F E0 E1 E2 E3 E4 E5 ";
};

TEST_F(VfStrands, OffOnOffWithTheirCode) {
    EXPECT_TRUE(vf.set_strands_moved(true));
    EXPECT_EQ(on_sites(), all_on);
    EXPECT_EQ(vf_u32(image, 0xFFC4B9), 0xFFF8434Au);
    EXPECT_EQ(s.strands_moved, 1);
    EXPECT_EQ(s.codes_patched, 1);
    // Site C's distance leads here: 0xFCE87D + 0xFFFB1E83 is 0xF80700 in 32 bits. Site D's leads
    // to 0xF80740 in the same way.
    EXPECT_EQ(at(0xF80700, 4), (bytes{0x2D, 0x4B, 0x60, 0x87}));
    EXPECT_EQ(image[0xF80700 + 27], 0xCA);
    EXPECT_EQ(at(0xF80740 + 13, 4), (bytes{0x0A, 0xF8, 0x00, 0xCA}));
    // The block of E4. The 4 in the middle is the site's number, and the B8 20 E8 near the end
    // repeats the site's own last bytes, which the jump has overwritten.
    EXPECT_EQ(at(0xF90800 + 0x20 * 4, 17),
              (bytes{0x0D, 0x60, 0x13, 0xB0, 0x0D, 0x09, 0x60, 0xC0, 0xF3, 0x00, 4, 0xF9, 0x00, 0xB8, 0x20, 0xE8, 0xCA}));
    EXPECT_FALSE(vf.set_strands_moved(true)) << "the second call changes nothing";
    EXPECT_TRUE(vf.set_strands_moved(false));
    EXPECT_EQ(on_sites(), "");
    EXPECT_EQ(vf_u32(image, 0xFFC4B9), 0xFFFDE461u);
    EXPECT_EQ(s.strands_moved, 0);
    EXPECT_FALSE(vf.set_strands_moved(false));
}

TEST_F(VfStrands, TheSwitchesLeaveTheirSites) {
    ::setenv("VF_KAGE_SLOT_SHRINK", "1", 1);
    ::setenv("VF_STANCE_VF", "1", 1);
    // The two variables belong to the whole process, so they are removed right after this call,
    // before later tests could see them.
    const bool changed = vf.set_strands_moved(true);
    ::unsetenv("VF_KAGE_SLOT_SHRINK");
    ::unsetenv("VF_STANCE_VF");
    EXPECT_TRUE(changed);
    // Only B and F are missing; with both variables set, the other sites are patched as usual.
    EXPECT_EQ(on_sites(), "A C D E0 E1 E2 E3 E4 E5 ");
}

TEST_F(VfStrands, SiteANotInPlaceLeavesTheCodeSitesOff) {
    // Stock has 0x44 here, so A now shows neither form and is left as it is. That also holds back
    // D, F and the six E sites, while B and C are switched and the call still returns true.
    image[0xFEAB54 + 5] = 0x99;
    EXPECT_TRUE(vf.set_strands_moved(true));
    EXPECT_EQ(s.codes_patched, 0);
    EXPECT_EQ(on_sites(), "A? B C ") << "only the sites that need no code";
}

TEST_F(VfStrands, TheEntryGuardRefusesWithNothingChanged) {
    // The entry word takes the four bytes from 0xFFC4B9, so an image one byte short of 0xFFC4BD
    // lacks its last one.
    expect_guarded({{"guard bytes", 0xFFC4B7, 0x27}, {"entry word", 0xFFC4BA, 0x00}}, 0xFFC4BD,
                   [&] { return vf.set_strands_moved(true); });
    EXPECT_EQ(s.strands_moved, 0);
    EXPECT_EQ(s.codes_patched, 0);
}

TEST_F(VfStrands, RandomFightersOffClearTheirBlockUnlessStrandsAreMoved) {
    EXPECT_TRUE(vf.set_strands_moved(true));
    // Random fighters off normally clears the block from 0xF80000, where the moved strands also
    // have their code. Clearing it now would leave sites C and D leading into blank bytes.
    vf.set_random_fighter(false, true, true);
    EXPECT_EQ(image[0xF80700], 0x2D) << "the moved strands' code stays";
    EXPECT_TRUE(vf.set_strands_moved(false));
    // Marks the first and the last byte of the block. Both must turn to 0xFF, while 0xFC0000, the
    // next byte after it, keeps its stock value.
    image[0xF80000] = 0x12;
    image[0xFBFFFF] = 0x34;
    // Stands in for a stage byte saved earlier; switching off puts it back at 0xFD0524.
    s.saved_stage_byte = 0x56;
    vf.set_random_fighter(false, false, false);
    EXPECT_EQ(image[0xF80000], 0xFF);
    EXPECT_EQ(image[0xF80700], 0xFF);
    EXPECT_EQ(image[0xFBFFFF], 0xFF);
    EXPECT_EQ(image[0xFC0000], stock[0xFC0000]);
    EXPECT_EQ(image[0xFD0524], 0x56);
}

// ---- Two machines ----

TEST(VfMachines, TwoMachinesKeepTheirOwnPatchRecords) {
    synthetic_machine a = vf_machine(), b = vf_machine();
    auto& image_a = a->rom_regions[model1::regions::maincpu];
    auto& image_b = b->rom_regions[model1::regions::maincpu];
    image_b[0xFD2A73] = 0x44;  // another revision's byte at a slot site
    image_b[0xFD278B] = 0x12;  // and in its camera block
    const bytes stock_a = image_a, stock_b = image_b;
    game::vf::gameplay vf_a(a.machine()), vf_b(b.machine());
    EXPECT_EQ(vf_a.hide_free_play_text(), 2);
    // A full list makes hiding return 0, so the 2 shows that a's saved texts don't count for b.
    EXPECT_EQ(vf_b.hide_free_play_text(), 2) << "b's texts are its own";
    vf_a.set_akira_slot(1);
    vf_b.set_akira_slot(1);
    vf_b.set_akira_slot(0);
    vf_b.show_free_play_text();
    EXPECT_EQ(image_b, stock_b);
    vf_a.set_akira_slot(0);
    vf_a.show_free_play_text();
    EXPECT_EQ(image_a, stock_a);
}

// ---- Fight cheats ----

class VfCheats : public ::testing::Test {
protected:
    // The energies lie 0x52 into each record: p - 0x2E is 0x501F80 + 0x52, and p + 0x17D2 is
    // 0x503780 + 0x52.
    static constexpr uint32_t p = 0x502000;  // records at 0x501F80 and 0x503780
    synthetic_machine m{"vf"};
    game::vf::gameplay_state& s = *game::vf::state_of(m.machine());
    game::vf::gameplay vf{m.machine()};

    void SetUp() override {
        // The cheats find the players through this pointer and take full energy from 0x501186;
        // without them they have nothing to work on.
        m.poke32(0x50130C, p);
        m.poke16(0x501186, 1000);
    }
    // The clock lies at an odd address, so it is written a byte at a time, low byte first.
    void clock(int16_t c) { m.poke8(0x501285, uint8_t(c)), m.poke8(0x501286, uint8_t(uint16_t(c) >> 8)); }
    // Work RAM begins at 0x500000, so the index is the address less that.
    int16_t clock() { return int16_t(m->work_ram[0x1285] | m->work_ram[0x1286] << 8); }
    void energy(int16_t e1, int16_t e2) { m.poke16(p - 0x2E, uint16_t(e1)), m.poke16(p + 0x17D2, uint16_t(e2)); }
    // Read as signed, because energy can fall below zero.
    std::pair<int, int> energy() {
        return {int16_t(m->work_ram[p - 0x2E - 0x500000] | m->work_ram[p - 0x2E - 0x500000 + 1] << 8),
                int16_t(m->work_ram[p + 0x17D2 - 0x500000] | m->work_ram[p + 0x17D2 - 0x500000 + 1] << 8)};
    }
    // The end of a fight is one bit in the first word of player 1's record.
    void ended(bool on) { m.poke32(p - 0x80, on ? 0x08000000 : 0); }
};

TEST_F(VfCheats, TheClockIsHeldUntilTheFightEnds) {
    clock(900);
    vf.fight_cheats(0, false, true);
    EXPECT_EQ(s.clock_held, 1);
    // One tick down, as the game would count; the held clock must go back to 900.
    clock(899);
    vf.fight_cheats(0, false, true);
    EXPECT_EQ(clock(), 900);
    // A held clock still above 854 is brought down to 854 when the fight ends, and the hold is
    // dropped in the same call.
    clock(880);
    ended(true);
    vf.fight_cheats(0, false, true);
    EXPECT_EQ(clock(), 854);
    EXPECT_EQ(s.clock_held, 0);

    ended(false);
    clock(900);
    vf.fight_cheats(0, false, true);
    clock(850);
    ended(true);
    vf.fight_cheats(0, false, true);
    EXPECT_EQ(clock(), 850) << "below 855 the clock is only let go";
    EXPECT_EQ(s.clock_held, 0);

    ended(false);
    // The hold begins only near the start of a fight. At 700 none is taken, so s.clock_held stays
    // 0 and the clock runs on.
    clock(700);
    vf.fight_cheats(0, false, true);
    EXPECT_EQ(clock(), 700) << "not held: a fight whose start wasn't seen";
}

TEST_F(VfCheats, Energy) {
    // players is a bit mask of those kept at full energy: 1 is the first, 3 both. With one_hit the
    // others are cut to 1, but an energy of 0 stays 0, so a beaten fighter isn't revived. A full
    // energy of 0 or 1200 is not taken as plausible and leaves both energies as they were.
    const struct {
        int players;
        bool one_hit;
        uint16_t full;
        int16_t e1, e2;
        int want1, want2;
    } cases[] = {
        {3, false, 1000, 10, 20, 1000, 1000}, {1, true, 1000, 10, 20, 1000, 1},  {1, true, 1000, 10, 1, 1000, 1},
        {0, true, 1000, 10, 0, 1, 0},         {3, true, 0, 10, 20, 10, 20},      {3, true, 1200, 10, 20, 10, 20},
        {0, false, 1000, 10, 20, 10, 20},
    };
    for (const auto& c : cases) {
        m.poke16(0x501186, c.full);
        energy(c.e1, c.e2);
        vf.fight_cheats(c.players, c.one_hit, false);
        EXPECT_EQ(energy(), std::make_pair(c.want1, c.want2))
            << c.players << " " << c.one_hit << " full " << c.full << " energy " << c.e1 << " " << c.e2;
    }
}

// The log is process-wide: a child process of its own.
TEST_F(VfCheats, TheLogSaysTwoLinesAtMost) {
    // This style starts the test program again for the child instead of only forking, so the lines
    // that other tests have already logged don't count there.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            m.poke32(0x50130C, 0);  // no players yet
            clock(900);
            vf.fight_cheats(1, false, false);
            vf.fight_cheats(1, false, false);
            m.poke32(0x50130C, p);
            energy(-5, 300);
            vf.fight_cheats(0, false, false);
            vf.fight_cheats(0, false, false);
            std::exit(0);
        },
        ::testing::ExitedWithCode(0),
        "^cheats: players at 000000 \\(not set yet\\), energy 0 0 of 1000, clock 900\n"
        "cheats: players at 502000, energy -5 300 of 1000, clock 900\n$");
}

TEST_F(VfCheats, KageOffKeepsTheGamesOwnUnmasking) {
    // After on and off, bit 0 follows the bytes at 0x40E007 and 0x40E008, not what it was before:
    // 3 in the first or 1 in the second sets it, while 2 and 0 clear it even if it was set. The
    // 0x40 stands for the other bits, which must survive.
    const struct {
        uint8_t k7, k8, bit_before, want;
    } cases[] = {{3, 0, 0, 1}, {2, 0, 1, 0}, {0, 1, 0, 1}, {0, 0, 1, 0}};
    for (const auto& c : cases) {
        m.poke8(0x40E007, c.k7), m.poke8(0x40E008, c.k8), m.poke8(0x40E009, uint8_t(0x40 | c.bit_before));
        vf.set_kage_unmasked(true);
        vf.set_kage_unmasked(false);
        EXPECT_EQ(m->backup_ram[0xE009], 0x40 | c.want) << int(c.k7) << " " << int(c.k8);
    }
    m.poke8(0x40E009, 0x40);
    vf.set_kage_unmasked(false);  // off to off leaves the bit
    EXPECT_EQ(m->backup_ram[0xE009], 0x40);
}

// ---- Random-player choice ----

TEST(VfOptions, RandomPlayerChoices) {
    synthetic_machine m("vf");
    game::vf::gameplay_state& s = *game::vf::state_of(m.machine());
    game::vf::gameplay vf(m.machine());
    // The rows run in order on one state, and a refused choice keeps what the row before left:
    // "#8" and "#0" still show the 3 of " #3 ". Numbers from 1 to 7 are accepted, with spaces
    // around them or after the sign; the bare "#" is refused.
    const struct {
        std::string_view choice;
        bool accepted;
        int32_t kind;
        uint32_t value;
    } cases[] = {{" #3 ", true, 3, 3}, {"#8", false, 3, 3},  {"#0", false, 3, 3}, {"# 7", true, 3, 7},
                 {"*", true, 1, 0},    {"", true, 0, 0},     {"#", false, 0, 0},  {"akira", false, 0, 0}};
    for (const auto& c : cases) {
        EXPECT_EQ(vf.set_random_player(0, c.choice), c.accepted) << "\"" << c.choice << "\"";
        EXPECT_EQ(s.slot_kind[0], c.kind) << "\"" << c.choice << "\"";
        EXPECT_EQ(s.slot_value[0], c.value) << "\"" << c.choice << "\"";
    }
    // Kind 1 is the starting value, the same that "*" gives, so player 2 is random from the
    // outset.
    EXPECT_EQ(s.slot_kind[1], 1) << "player 2 untouched";
    EXPECT_FALSE(vf.set_random_player(2, "*"));
    EXPECT_FALSE(vf.set_random_player(-1, "*"));
}

TEST(VfOptions, RandomSelectHidden) {
    synthetic_machine m("vf");
    game::vf::gameplay_state& s = *game::vf::state_of(m.machine());
    game::vf::gameplay vf(m.machine());
    // A lone player hides the screen only if that player's own kind is set: with player 2 in,
    // kinds 1 1 hide it and 1 0 don't. With nobody in it takes idle and a kind that is set, and
    // with both in it stays visible.
    const struct {
        bool on, showing, in1, in2;
        int kind1, kind2;
        bool idle, hidden;
    } cases[] = {
        {false, true, true, false, 1, 1, false, false}, {true, false, true, false, 1, 1, false, false},
        {true, true, false, false, 1, 0, true, true},   {true, true, false, false, 1, 0, false, false},
        {true, true, false, false, 0, 0, true, false},  {true, true, true, true, 1, 1, false, false},
        {true, true, false, true, 1, 1, false, true},   {true, true, false, true, 1, 0, false, false},
    };
    for (const auto& c : cases) {
        s.random_on = c.on, s.select_was_showing = c.showing;
        s.slot_kind = {c.kind1, c.kind2};
        // Bit 0x08 in each player's byte says that the player is in; the bytes lie 0x80 apart.
        m.poke8(0x407483, c.in1 ? 0x08 : 0), m.poke8(0x407503, c.in2 ? 0x08 : 0);
        EXPECT_EQ(vf.random_select_hidden(c.idle), c.hidden)
            << c.on << c.showing << " in " << c.in1 << c.in2 << " kinds " << c.kind1 << c.kind2 << " idle " << c.idle;
    }
}

// ---- Ranking names as text ----

class VfRankingText : public ::testing::Test {
protected:
    synthetic_machine m{"vf"};
    game::vf::gameplay_state& s = *game::vf::state_of(m.machine());
    game::vf::gameplay vf{m.machine()};
    void SetUp() override {
        // Eighteen entries of ten bytes, told apart by their first byte: entry 7 is A7 01 02 up to
        // 09. Those bytes are the key by which a line of text finds its entry.
        for (uint32_t i = 0; i < 18; ++i)
            for (uint32_t b = 0; b < 10; ++b) m.poke8(0x40F800 + 10 * i + b, uint8_t(b == 0 ? 0xA0 + i : b));
    }
};

TEST_F(VfRankingText, RoundTrip) {
    s.ranking_names[0] = "SIBA";
    s.ranking_names[7] = "?RKAQ";
    const std::string text = vf.ranking_names();
    // One line per entry that has a name: its ten bytes as 20 hex digits, a space and the name.
    // Entries without one are left out.
    EXPECT_EQ(text, "a0010203040506070809 SIBA\na7010203040506070809 ?RKAQ\n");
    // Emptied first, so that the names checked below can only come from the text.
    s.ranking_names = {};
    vf.set_ranking_names(text);
    EXPECT_EQ(s.ranking_names[0], "SIBA");
    EXPECT_EQ(s.ranking_names[7], "?RKAQ");
    EXPECT_EQ(s.ranking_names_version, 0) << "exact matches";
    EXPECT_EQ(s.ranking_copy_taken, 1);
    // The frame work that follows must neither take the entries for new ones and drop their names
    // nor draw anything, so the count of tile stores may not move.
    const uint64_t before = m->tile_memory.tile_stores;
    s.ranking_frame();
    EXPECT_EQ(s.ranking_names[7], "?RKAQ") << "the frame work keeps them";
    EXPECT_EQ(m->tile_memory.tile_stores, before);
}

TEST_F(VfRankingText, SixByteMatchesMalformedLinesAndLetters) {
    // Of the name only capitals stay, so "Sh-ot Name" becomes "SN". The last line has no line
    // break and must still be read; its name is cut to ten letters.
    vf.set_ranking_names("a10102030405aaaaaaaa Sh-ot Name\n"  // entry 1 by its first 6 bytes; letters kept
                         "a2010203040506070809 \n"            // no name
                         "a30102030405060708 LONG\n"          // short
                         "a4010203040506070g09 BAD\n"         // not hex
                         "a5010203040506070809_UNDERSCORE\n"  // no space at 20
                         "ffffffffffffffffffff NOBODY\n"      // no entry
                         "a6010203040506070809 ABCDEFGHIJKLM");
    EXPECT_EQ(s.ranking_names[1], "SN");
    for (uint32_t i : {2u, 3u, 4u, 5u}) EXPECT_EQ(s.ranking_names[i], "") << i;
    EXPECT_EQ(s.ranking_names[6], "ABCDEFGHIJ");
    // Rises because entry 1 matched by six bytes only; with exact matches it stays 0.
    EXPECT_EQ(s.ranking_names_version, 1);
    EXPECT_EQ(vf.ranking_names_version(), 1u);
}

// ---- Screens and other machines ----

TEST(VfOptions, ScreenNames) {
    synthetic_machine m("vf");
    EXPECT_EQ(game::vf::gameplay(m.machine()).screen_names(), (std::vector<std::string>{"title", "select"}));
}

TEST(VfOptions, AnotherGamesMachineIsLeftAlone) {
    // Given an image as large as Virtua Fighter's, so the refusals below come from the game being
    // another one and not from a short image.
    synthetic_machine m("vr", {.program_size = test_support::vf_image_size});
    game::vf::gameplay vf(m.machine());
    const bytes before = m->rom_regions[model1::regions::maincpu];
    EXPECT_FALSE(vf.set_no_time_limit(true));
    EXPECT_EQ(vf.hide_free_play_text(), 0);
    EXPECT_FALSE(vf.set_ring_width(1000));
    EXPECT_FALSE(vf.set_strands_moved(true));
    // Returns nothing, so only the comparison of the whole image at the end can show that it did
    // nothing.
    vf.set_akira_slot(1);
    EXPECT_FALSE(vf.set_random_player(0, "*"));
    EXPECT_TRUE(vf.screen_names().empty());
    EXPECT_TRUE(vf.ranking_names().empty());
    EXPECT_TRUE(vf.random_fighter_names().empty());
    EXPECT_FALSE(vf.load_screen("select", std::vector<uint32_t>(4, 0), 2, 2));
    EXPECT_EQ(m->rom_regions[model1::regions::maincpu], before);
}

} // namespace
