// Options that change bytes of Virtua Fighter's program image. Each site is
// guarded: it is written only while it holds a form the game's ROM is known to
// carry there (or the form written here before), so another ROM revision is
// left alone. What a site held before is kept in this machine's state.
#include "game/vf/vf_game.h"
#include "game/vf/vf_ram.h"

#include "board/model1.h"

#include <zlib.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cstdlib>
#include <initializer_list>
#include <map>

namespace game::vf {

namespace {

std::vector<uint8_t>& program_of(model1& m) { return m.rom_regions[model1::regions::maincpu]; }

bool holds(const std::vector<uint8_t>& image, uint32_t at, std::initializer_list<uint8_t> form) {
    return in_image(image, at, form.size()) && std::equal(form.begin(), form.end(), image.begin() + at);
}
bool holds(const std::vector<uint8_t>& image, uint32_t at, const std::vector<uint8_t>& form) {
    return in_image(image, at, form.size()) && std::equal(form.begin(), form.end(), image.begin() + at);
}
// Writes `form` where it differs; true when it did.
bool put_form(std::vector<uint8_t>& image, uint32_t at, const std::vector<uint8_t>& form) {
    if (holds(image, at, form)) return false;
    std::copy(form.begin(), form.end(), image.begin() + at);
    return true;
}

uint32_t zlib_crc(const std::vector<uint8_t>& image, uint32_t at, uint32_t length) {
    return static_cast<uint32_t>(::crc32(0, image.data() + at, length));
}

// ---- No time limit ----
constexpr uint32_t clock_site = 0xFE2190;

// ---- Free-play texts ----
constexpr uint32_t long_text = 0x13C01C2, long_text_length = 40, long_text_crc = 0x71D41CDA;
constexpr uint32_t short_text = 0xFD080F, short_text_length = 9, short_text_crc = 0x9DBD988F;

// ---- Ring width ----
constexpr uint32_t ring_sizes = 0xFCC9F6;
constexpr uint64_t ring_guard = 0x00A000B400C800DCull;
// One byte a size, each a width divided by 20, so 75 stands for 1500.
constexpr std::array<uint8_t, 4> ring_stock{75, 70, 65, 60};
constexpr int ring_lowest = 25, ring_highest = 250;

// ---- Akira's select slot ----
struct slot_site {
    uint32_t offset;
    uint32_t length;
};
// The order is shared with the columns of slot_values and with saved_slot_sites. The first two
// sites hold the low 16 bits of record addresses, the last four get new values only when
// image_has_secret_records is set, and set_akira_slot reads sites 0, 1, 6 and 7 back by their
// offsets.
constexpr std::array<slot_site, 10> slot_sites{{{0xFD2EE7, 2},
                                                {0xFD2EBB, 2},
                                                {0xFD2A73, 4},
                                                {0xFD2A93, 2},
                                                {0xFD2AB3, 2},
                                                {0xFD2AD3, 2},
                                                {0xFD2B60, 1},
                                                {0xFD2B5B, 1},
                                                {0xFDA944, 1},
                                                {0xFDA93F, 1}}};
constexpr int64_t keep = -1;  // the site keeps (gets back) its saved bytes
// Characters 1 to 7 (Siba, Jeff, Takeru, Rekka, Score, Aeon, Dural).
constexpr int64_t slot_values[7][10] = {
    {0x33AF, 0x4843, 0x1D1A8F, 0x0B37, 0x14F7, 0xD773, 0x19, 0x19, 0x19, 0x19},
    {0x3C7B, 0x4CA5, keep, 0x09FF, 0x11EB, 0xC95B, 0x19, 0x19, 0x19, 0x19},
    {0x3DF9, 0x4E23, keep, keep, keep, 0xB437, keep, keep, keep, keep},
    {0x510F, 0x510F, keep, keep, keep, keep, 0x19, 0x19, 0x19, 0x19},
    {0x5285, 0x5285, keep, keep, keep, keep, 0x19, 0x19, 0x19, 0x19},
    {0x53FB, 0x53FB, keep, keep, keep, keep, 0x19, 0x19, 0x19, 0x19},
    {0x369B, 0x369B, keep, keep, keep, keep, 0x19, 0x19, 0x19, 0x19},
};
// ---- Secret icon ----
// The icon's 8 x 7 cells: tile slots of its characters.
constexpr std::array<std::array<uint16_t, 7>, 8> icon_map{{
    {0, 1, 2, 3, 4, 5, 6},
    {7, 8, 9, 10, 11, 12, 13},
    {7, 14, 15, 16, 17, 18, 19},
    {7, 20, 21, 22, 23, 24, 25},
    {7, 26, 27, 28, 29, 30, 31},
    {7, 32, 33, 34, 35, 36, 37},
    {7, 38, 39, 40, 41, 42, 37},
    {43, 44, 45, 46, 47, 48, 49},
}};
constexpr int icon_width = 56;

// ---- Moved strands ----
constexpr uint32_t strands_guard = 0xFFC4B6, strands_entry = 0xFFC4B9;
constexpr uint32_t strands_entry_off = 0xFFFDE461, strands_entry_on = 0xFFF8434A;
struct e_site {
    uint32_t offset;
    uint8_t r;
};
// The value r goes into the last byte of the site's off form and into its stub as 0xE0 | r, so
// 0x0B becomes 0xEB. With a wrong r the off form wouldn't be recognised and the site would be left
// alone.
constexpr std::array<e_site, 6> e_sites{{{0xFE9D24, 0x0B},
                                         {0xFE9DA3, 0x02},
                                         {0xFE9E6B, 0x02},
                                         {0xFEA423, 0x02},
                                         {0xFE9255, 0x08},
                                         {0xFE94F3, 0x08}}};
constexpr uint32_t e_stubs = 0xF90800;

} // namespace

bool gameplay_state::set_no_time_limit(bool on) {
    std::vector<uint8_t>& image = program_of(machine);
    // Five fixed bytes must follow the one that is switched, and that one must be 0xD2 or 0xF2.
    // False therefore means either an unknown site or a byte that already had the wanted value.
    if (!in_image(image, clock_site, 6) || image_u32(image, clock_site + 1) != 0x51F0F5F2 ||
        image[clock_site + 5] != 0xFF || (image[clock_site] != 0xD2 && image[clock_site] != 0xF2))
        return false;
    const uint8_t wanted = on ? 0xF2 : 0xD2;
    if (image[clock_site] == wanted) return false;
    image[clock_site] = wanted;
    return true;
}

int gameplay_state::hide_free_play_text() {
    // Entries in program_undo mean the texts were already saved. Saving again would keep blanked
    // bytes as the originals, so a second call does nothing until show_free_play_text has emptied
    // the list.
    if (!program_undo.empty()) return 0;
    std::vector<uint8_t>& image = program_of(machine);
    const auto saved = [&](uint32_t at, uint32_t length) {
        program_undo.push_back({at, std::vector<uint8_t>(image.begin() + at, image.begin() + at + length)});
    };
    const bool has_long = in_image(image, long_text, long_text_length);
    if (has_long) saved(long_text, long_text_length);
    int count = 0;
    if (in_image(image, short_text, short_text_length)) {
        // Both texts are saved before their checksums are looked at, so the undo list can hold
        // bytes that were never changed. The long text is blanked only if the short one also fits
        // in the image.
        saved(short_text, short_text_length);
        if (has_long && zlib_crc(image, long_text, long_text_length) == long_text_crc) {
            std::fill_n(image.begin() + long_text, long_text_length, uint8_t(0));
            image[long_text] = 0x20;
            const uint8_t blank_tail[8] = {0x00, 0x00, 0x00, 0x02, 0x00, 0x00, 0x00, 0x0E};
            std::copy(std::begin(blank_tail), std::end(blank_tail), image.begin() + long_text + 1);
            ++count;
        }
        if (zlib_crc(image, short_text, short_text_length) == short_text_crc) {
            std::fill_n(image.begin() + short_text, short_text_length, uint8_t(0x20));
            ++count;
        }
    }
    return count;
}

void gameplay_state::show_free_play_text() {
    std::vector<uint8_t>& image = program_of(machine);
    for (const undo_entry& e : program_undo)
        if (in_image(image, e.offset, e.bytes.size())) std::copy(e.bytes.begin(), e.bytes.end(), image.begin() + e.offset);
    program_undo.clear();
}

bool gameplay_state::set_ring_width(int width) {
    std::vector<uint8_t>& image = program_of(machine);
    if (!in_image(image, ring_sizes, 12)) return false;
    uint64_t guard = 0;
    // The eight bytes after the four sizes are read with the first as the lowest, so 0xDC must
    // come first in the image. They are never written here, which lets them identify the table
    // whatever sizes it holds.
    for (int b = 7; b >= 0; --b) guard = guard << 8 | image[ring_sizes + 4 + b];
    if (guard != ring_guard) return false;
    for (int b = 0; b < 4; ++b)
        if (image[ring_sizes + b] < ring_lowest || image[ring_sizes + b] > ring_highest) return false;
    if (width == 0) {
        std::copy(ring_stock.begin(), ring_stock.end(), image.begin() + ring_sizes);
        return true;
    }
    // A width whose size the guard would refuse next time can't be undone.
    const int size = width / 20;
    if (size < ring_lowest || size > ring_highest) return false;
    std::fill_n(image.begin() + ring_sizes, 4, uint8_t(size));
    return true;
}

void gameplay_state::set_akira_slot(int character) {
    random_fighter_cast();
    std::vector<uint8_t>& image = program_of(machine);
    if (image.size() < 0xFD2EEB) return;
    // Saved only once per state, since on later calls the sites may hold another character's
    // values.
    if (!slot_sites_saved) {
        image_has_secret_records = image[0xFDA944] == 22 && image[0xFDA93F] == 11;
        for (std::size_t i = 0; i < slot_sites.size(); ++i)
            saved_slot_sites[i].assign(image.begin() + slot_sites[i].offset,
                                       image.begin() + slot_sites[i].offset + slot_sites[i].length);
        if (image_has_secret_records) saved_slot_sites[6] = {22}, saved_slot_sites[7] = {11};
        slot_sites_saved = 1;
    }
    character = std::clamp(character, 0, 7);
    for (std::size_t i = 0; i < slot_sites.size(); ++i) {
        const slot_site& site = slot_sites[i];
        const int64_t value = character ? slot_values[character - 1][i] : keep;
        // A kept site is written too, with its saved bytes, so nothing of the previous character
        // remains. Going from character 1 to 3, sites 2 to 4 and 6 to 9 go back while 0, 1 and 5
        // get new values.
        if (value != keep && (i < 6 || image_has_secret_records))
            put_image_bytes(image, site.offset, uint64_t(value), int(site.length));
        else
            std::copy(saved_slot_sites[i].begin(), saved_slot_sites[i].end(), image.begin() + site.offset);
    }
    slot_strand_codes = {image[0xFD2B60], image[0xFD2B5B]};
    random_fighter_portrait_strands();
    // The record's address is 0xFD0000 with the two site bytes below it, low byte first: character
    // 1 writes 0x33AF, giving 0xFD33AF, and its second record is 0xFD4843. Character 0 gives 0,
    // which means no record.
    const uint32_t first = character ? 0xFD0000 | uint32_t(image[0xFD2EE7] | image[0xFD2EE8] << 8) : 0;
    akira_slot_heads(first);
    slot_records = {first, character ? 0xFD0000 | uint32_t(image[0xFD2EBB] | image[0xFD2EBC] << 8) : 0};
    akira_slot = character;
    if (image_holds_random)
        for (uint32_t record : slot_records)
            if (record && random_names.count(record)) {
                random_akira_record(record, 0, 0);
                random_fighter_strands();
                random_fighter_specials();
            }
    // Both values written here are among those accepted, so later calls can switch in either
    // direction, while an image holding anything else is left alone. The next two sites work the
    // same way.
    if (image.size() >= 0xFD2F24 && image[0xFD2F23] == 5 && (image[0xFD2F1B] == 22 || image[0xFD2F1B] == 5))
        image[0xFD2F1B] = character == 7 ? 5 : 22;
    if (image.size() >= 0xFD2F2D && image[0xFD2F2C] == 5 && (image[0xFD2F24] == 11 || image[0xFD2F24] == 5))
        image[0xFD2F24] = character == 7 ? 5 : 11;
    if (image.size() >= 0xFC7AD0 && image[0xFC7ACD] == 1 && (image[0xFC7ACC] == 0x7D || image[0xFC7ACC] == 3)) {
        bool secret_siba = false;
        // Character 1 in the slot asks for 0x7D, and so does a random choice of number 1. Emptying
        // the slot must therefore not put 3 back while random_on is set and either player has that
        // choice.
        for (int p = 0; p < 2; ++p) secret_siba = secret_siba || (random_on && slot_kind[p] == 3 && slot_value[p] == 1);
        image[0xFC7ACC] = character == 1 || secret_siba ? 0x7D : 3;
    }
    akira_camera(character);
}

bool gameplay_state::set_akira_icon(std::span<const uint32_t> pixels) {
    if (!pixels.empty() && pixels.size() != icon_pixels) return false;
    // With an icon showing, secret_icon_frame runs once with icon_wanted cleared, while the old
    // palette, tiles and characters are still in place.
    if (icon_shown) {
        icon_wanted = 0;
        secret_icon_frame();
    }
    if (pixels.empty()) {
        icon_wanted = 0;
        return true;
    }
    // Colours by first appearance; index 0 is the transparent pen.
    std::map<uint32_t, uint8_t> index_of;
    std::vector<uint32_t> colours;
    std::vector<uint8_t> indexed(pixels.size());
    for (std::size_t k = 0; k < pixels.size(); ++k) {
        const uint32_t rgb = pixels[k] & 0xFFFFFF;
        auto [it, added] = index_of.try_emplace(rgb, uint8_t(colours.size() + 1));
        if (added) {
            // Four bits a pixel leave 15 colours beside pen 0. A sixteenth is refused before the
            // stored palette and tiles are touched.
            if (colours.size() == 15) return false;
            colours.push_back(rgb);
        }
        indexed[k] = it->second;
    }
    icon_palette.assign(16, 0x8000);
    for (std::size_t n = 0; n < colours.size(); ++n) {
        const uint32_t c = colours[n];
        // Each channel keeps its top five bits, and the lowest byte of the pixel ends up highest:
        // 0xFF0000 becomes 0x801F and 0x0000FF becomes 0xFC00.
        icon_palette[n + 1] = uint16_t(0x8000 | ((c & 0xFF) >> 3) << 10 | ((c >> 8 & 0xFF) >> 3) << 5 | (c >> 16 & 0xFF) >> 3);
    }
    icon_tiles.assign(56, 0);
    icon_chars.assign(896, 0);
    for (uint32_t r = 0; r < 8; ++r)
        for (uint32_t c = 0; c < 7; ++c) {
            uint16_t code = uint16_t(0xB080 + icon_map[r][c]);
            // The map uses slot 7 for six cells and slot 37 for two. The repeats get slots of
            // their own, 50 to 54 here and 55 below, so all 56 cells differ and each can show its
            // own pixels.
            if (c == 0 && r >= 2 && r <= 6) code = uint16_t(0xB0B0 | r);
            if (c == 6 && r == 6) code = 0xB0B7;
            icon_tiles[r * 7 + c] = code;
            const uint32_t slot = uint32_t(code - 0xB080);
            for (uint32_t y = 0; y < 8; ++y) {
                uint32_t row = 0;
                // The leftmost pixel ends up in the top four bits. A row makes two words, the high
                // one first, so a tile takes 16 words and slot 55 ends at word 895, the last of
                // icon_chars.
                for (uint32_t x = 0; x < 8; ++x) row = row << 4 | indexed[(8 * r + y) * icon_width + 8 * c + x];
                if (slot * 16 + 2 * y + 1 >= icon_chars.size()) continue;
                icon_chars[slot * 16 + 2 * y] = uint16_t(row >> 16);
                icon_chars[slot * 16 + 2 * y + 1] = uint16_t(row);
            }
        }
    icon_wanted = 1;
    return true;
}

bool gameplay_state::set_strands_moved(bool on) {
    std::vector<uint8_t>& image = program_of(machine);
    if (!holds(image, strands_guard, {0x40, 0x26, 0xF2}) || !in_image(image, strands_entry, 4)) return false;
    const uint32_t entry = image_u32(image, strands_entry);
    // An entry that is neither known value ends the call before anything is changed, the flags
    // included.
    if (entry != strands_entry_off && entry != strands_entry_on) return false;
    bool changed = false;
    const auto want = [&](uint32_t at, const std::vector<uint8_t>& off, const std::vector<uint8_t>& on_form, bool wanted) {
        if (!holds(image, at, off) && !holds(image, at, on_form)) return;
        // put_form must stand before the or: the other way round, a first change would stop the
        // later sites from being written.
        changed = put_form(image, at, wanted ? on_form : off) || changed;
    };

    // A: the site that tells whether the other sites' code can run.
    const std::vector<uint8_t> a_off{0x0D, 0x63, 0x13, 0xB0, 0x0C, 0x44, 0x63, 0xC3, 0xF3, 0x20, 0xB8, 0xFD, 0x00};
    const std::vector<uint8_t> a_on{0x0D, 0x63, 0x13, 0xB0, 0x0D, 0x44, 0x63, 0xC3, 0xF3, 0x00, 0x0C, 0xF8, 0x00};
    // Tested before A is written, and either form counts. D, E and F depend on A: on an image
    // without it codes_patched is false, and they get their off form even with the option on.
    const bool a_in_place = holds(image, 0xFEAB54, a_off) || holds(image, 0xFEAB54, a_on);
    strands_moved = on;
    codes_patched = on && a_in_place;
    random_fighter_strands();
    random_fighter_specials();
    want(0xFEAB54, a_off, a_on, on);

    // B.
    // The two switches are read at each call: an option call, not a frame's work.
    if (!std::getenv("VF_KAGE_SLOT_SHRINK")) want(0xFFC7E6, {0xB8, 0x80, 0x13, 0xB4, 0xE2}, {0xB8, 0x80, 0x19, 0xA0, 0xE2}, on);

    // C: its code goes in first; writing it is no change of the option.
    const std::vector<uint8_t> c_off{0x09, 0x60, 0xCB, 0x6A, 0x48, 0xC6, 0x00};
    // The four bytes after E8 F2 are an offset from the start of the site, lowest byte first:
    // 0xFCE87D + 0xFFFB1E83 wraps to 0xF80700, where c_code is put. Moving that code means
    // changing these bytes too.
    const std::vector<uint8_t> c_on{0xE8, 0xF2, 0x83, 0x1E, 0xFB, 0xFF, 0xCD};
    if (holds(image, 0xFCE87D, c_off) || holds(image, 0xFCE87D, c_on)) {
        const std::vector<uint8_t> c_code{0x2D, 0x4B, 0x60, 0x87, 0x80, 0xF4, 0x19, 0x00, 0x00, 0x00,
                                          0x13, 0x80, 0x64, 0x05, 0x84, 0x20, 0xE9, 0x09, 0x60, 0xC0,
                                          0x6A, 0xE8, 0xF2, 0x32, 0xE2, 0x04, 0x00, 0xCA};
        if (on && in_image(image, 0xF80700, c_code.size())) std::copy(c_code.begin(), c_code.end(), image.begin() + 0xF80700);
        want(0xFCE87D, c_off, c_on, on);
    }

    // D.
    const std::vector<uint8_t> d_off{0x0D, 0x60, 0x89, 0x0D, 0x62, 0x19, 0xB0, 0x0C};
    // The offset 0xFFF92942 leads from 0xFEDDFE to 0xF80740 in the same way, so d_code has to be
    // there before the site is switched.
    const std::vector<uint8_t> d_on{0xE8, 0xF2, 0x42, 0x29, 0xF9, 0xFF, 0xCD, 0xCD};
    if (holds(image, 0xFEDDFE, d_off) || holds(image, 0xFEDDFE, d_on)) {
        const std::vector<uint8_t> d_code{0x0D, 0x60, 0x89, 0x0D, 0x62, 0x19, 0xB0, 0x0D, 0x0D,
                                          0x62, 0xC2, 0xF3, 0x00, 0x0A, 0xF8, 0x00, 0xCA};
        const bool d_wanted = on && codes_patched && in_image(image, 0xF80740, d_code.size());
        if (d_wanted) std::copy(d_code.begin(), d_code.end(), image.begin() + 0xF80740);
        want(0xFEDDFE, d_off, d_on, d_wanted);
    }

    // E: six sites, each with a stub of its own.
    for (uint32_t k = 0; k < e_sites.size(); ++k) {
        const e_site& e = e_sites[k];
        // Stubs start 0x20 apart and take 17 bytes, so they don't overlap; the last one starts at
        // 0xF908A0.
        const uint32_t stub = e_stubs + 0x20 * k;
        if (!in_image(image, e.offset, 8) || !in_image(image, stub, 17)) continue;
        // Unsigned wraparound gives the backward offset: for the first site 0xF90800 - 0xFE9D24 is
        // 0xFFFA6ADC, stored as DC 6A FA FF.
        const uint32_t jump = stub - e.offset;
        const std::vector<uint8_t> e_off{0x09, 0x60, 0x13, 0xB0, 0x0C, 0xB8, 0x20, uint8_t(0xE0 | e.r)};
        const std::vector<uint8_t> e_on{0xE8, 0xF2, uint8_t(jump), uint8_t(jump >> 8), uint8_t(jump >> 16),
                                        uint8_t(jump >> 24), 0xCD, 0xCD};
        if (!holds(image, e.offset, e_off) && !holds(image, e.offset, e_on)) continue;
        const bool e_wanted = on && codes_patched;
        if (e_wanted) {
            // The stubs differ only in the index k and in the byte made from r. Each is written
            // before want points its site at it, so the site never leads to an empty stub.
            const std::vector<uint8_t> code{0x0D, 0x60, 0x13, 0xB0, 0x0D, 0x09, 0x60, 0xC0, 0xF3,
                                            0x00, uint8_t(k), 0xF9, 0x00, 0xB8, 0x20, uint8_t(0xE0 | e.r), 0xCA};
            std::copy(code.begin(), code.end(), image.begin() + stub);
        }
        want(e.offset, e_off, e_on, e_wanted);
    }

    // F.
    const bool stance_vf = std::getenv("VF_STANCE_VF") != nullptr;
    want(0xFF60F0, {0x2D, 0x62, 0x19, 0xB0, 0x04, 0x2D, 0x21, 0xEA, 0x44, 0x60, 0xC1, 0xF1, 0x77, 0xFE, 0xBC},
         {0x0D, 0x61, 0x19, 0xB0, 0x0D, 0x0D, 0x61, 0xC1, 0xF3, 0x00, 0x0B, 0xF8, 0x00, 0x6A, 0x08},
         on && codes_patched && !stance_vf);

    const uint32_t entry_wanted = on ? strands_entry_on : strands_entry_off;
    // The entry is switched last, after the other sites. Only its two known values were accepted
    // at the top, so the off value is a constant and needs no saved copy.
    if (image_u32(image, strands_entry) != entry_wanted) {
        put_image_bytes(image, strands_entry, entry_wanted, 4);
        changed = true;
    }
    return changed;
}

} // namespace game::vf
