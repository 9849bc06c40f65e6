#include "tests/support/end_to_end_game.h"

#include "tests/support/romset_builder.h"
#include "tests/support/v60_asm.h"
#include "tests/support/v60_boot_image.h"
#include "tests/support/video_kit.h"

#include <array>
#include <optional>
#include <stdexcept>

namespace test_support {

namespace {

constexpr uint32_t code_at = 0x1000;
constexpr uint32_t data_at = 0x10000;
constexpr uint32_t model_at = 0x200;  // word index in the polygon ROM
constexpr uint32_t boot_word = 0x5017F0;
constexpr uint32_t list_status = 0x680002;

// Palette words: 5-bit red, green, blue from bit 0 up; bit 15 full brightness.
constexpr uint16_t rgb(int r, int g, int b) { return static_cast<uint16_t>(r | g << 5 | b << 10 | 0x8000); }

// A run of halfwords the program copies to `to`.
struct block {
    uint32_t to;
    std::vector<uint16_t> words;
};

std::vector<uint16_t> character_words(const std::array<uint8_t, 64>& pens) {
    std::vector<uint16_t> words(16);
    for (uint32_t w = 0; w < 16; ++w)
        for (uint32_t k = 0; k < 4; ++k) words[w] = static_cast<uint16_t>(words[w] << 4 | (pens[w * 4 + k] & 15));
    return words;
}

// The display list: with `objects` the square and the triangle, always the
// direct polygon. A moving square has its own matrix, shifted by `shift`.
// Texture word 3, palette entry 4096 + 12: the scenery's magenta.
std::vector<uint16_t> texture_words(bool vr) {
    if (vr) return {0xC09, 0xC0A, 0xC0B, 0xC0C};
    return {0xC09, 0xC0A, 0xC0B};
}

// With `race_end` the list also names Virtua Racing's race-end model (the
// polygon ROM doesn't hold it: it is listed, not drawn).
std::vector<uint16_t> list_words(bool objects, std::optional<float> shift = std::nullopt, bool vr = false,
                                 bool race_end = false) {
    display_list l;
    l.texture_data(0x40000, texture_words(vr)).front_view();
    if (objects && shift) l.matrix({1, 0, 0, 0, 1, 0, 0, 0, 1, *shift, 0, 0});
    if (objects)
        l.object(0x40000, model_at, 0).matrix({1, 0, 0, 0, 1, 0, 0, 0, 1, 15, 5, 0}).object(0x40000, model_at + 0x100, 0);
    if (race_end) l.object(0x40000, end_to_end_race_end_model, 0);
    l.direct(0x40002, {-200, -100, 1}, {-150, -100, 1}, {{0x0101, 0x8000, {-150, -50, 1}, 1.0f, {-200, -50, 1}}})
        .end();
    return l.words;
}

uint32_t vr_scenery_word();

std::vector<block> frame_blocks(bool objects, bool show_inputs, std::optional<float> shift = std::nullopt,
                                bool vr = false, bool race_end = false, bool linked = false, bool backdrop = false) {
    std::vector<block> blocks;
    // Characters 0x081 (framed, colour 1) and 0x102 (solid pen 3, colour 2).
    std::array<uint8_t, 64> framed{}, solid{};
    for (int i = 0; i < 64; ++i) {
        framed[i] = (i < 8 || i % 8 == 0) ? 2 : 1;
        solid[i] = 3;
    }
    blocks.push_back({character_ram_base + 0x081 * 32, character_words(framed)});
    blocks.push_back({character_ram_base + 0x102 * 32, character_words(solid)});
    // Plane 0: the band over tile rows 25-26 in the priority half.
    std::vector<uint16_t> plane(64 * 64);
    for (int r = 0; r < 64; ++r)
        for (int c = 0; c < 64; ++c)
            plane[name_index(0, r, c)] = r == 25 || r == 26 ? name_entry(0x102, true) : name_entry(0x081, false);
    if (show_inputs || linked) {
        // The input rows and the peer's count are the game's own drawing:
        // the copy leaves them alone.
        const uint32_t first = name_index(0, linked ? end_to_end_peer_row : end_to_end_input_row, 0);
        blocks.push_back({tile_ram_base, std::vector<uint16_t>(plane.begin(), plane.begin() + first)});
        if (linked && !show_inputs) {
            const uint32_t after = name_index(0, end_to_end_peer_row + 1, 0);
            blocks.push_back({tile_ram_base + 2 * after, std::vector<uint16_t>(plane.begin() + after, plane.end())});
        }
    } else {
        blocks.push_back({tile_ram_base, plane});
    }
    // With the NVRAM's backdrop the game writes pen 1 itself, once a pass.
    if (backdrop)
        blocks.push_back({palette_base + 2 * (16 + 2), {rgb(10, 14, 22)}});
    else
        blocks.push_back({palette_base + 2 * (16 + 1), {rgb(4, 8, 16), rgb(10, 14, 22)}});
    blocks.push_back({palette_base + 2 * (32 + 3), {rgb(31, 31, 0)}});
    // 3D colours: texture words 9, 10 and 11 name palette entries 4096 + 9..11.
    // Bits 10 and 11 set: unlit and steady (bit 11 clear would swap the
    // channels every other frame).
    blocks.push_back({palette_base + 2 * (4096 + 9), {rgb(31, 0, 0), rgb(0, 31, 0), rgb(0, 0, 31)}});

    const std::vector<uint16_t> list = list_words(objects, shift, vr, race_end);
    if (!vr) {
        blocks.push_back({display_list_base, list});
        return blocks;
    }
    blocks.push_back({palette_base + 2 * (4096 + 12), {rgb(31, 0, 31)}});
    // The matrix command's first word is the game's list writer's alone, as
    // in the real game: the copy leaves it out.
    const uint32_t at = vr_scenery_word();
    blocks.push_back({display_list_base, std::vector<uint16_t>(list.begin(), list.begin() + at)});
    blocks.push_back({display_list_base + 2 * (at + 1), std::vector<uint16_t>(list.begin() + at + 1, list.end())});
    return blocks;
}

// The colour tables: component c of any level is c x 8.
block colour_tables() {
    block b{0x910000, std::vector<uint16_t>(3 * 0x2000)};
    for (uint32_t table = 0; table < 3; ++table)
        for (uint32_t c = 0; c < 32; ++c)
            for (uint32_t level = 0; level < 64; ++level) b.words[0x2000 * table + 256 * c + level] = uint16_t(c * 8);
    return b;
}

// Lays out blocks as a table of (count, source, destination) words ended by
// a count of 0, the data after it; returns the table's address.
uint32_t place_table(std::vector<uint8_t>& image, uint32_t& at, const std::vector<block>& blocks) {
    const uint32_t table = at;
    uint32_t data = table + 12 * static_cast<uint32_t>(blocks.size()) + 4;
    auto put32 = [&](uint32_t address, uint32_t v) {
        for (int i = 0; i < 4; ++i) image[address + i] = static_cast<uint8_t>(v >> (8 * i));
    };
    uint32_t entry = table;
    for (const block& b : blocks) {
        put32(entry, static_cast<uint32_t>(b.words.size()));
        put32(entry + 4, data);
        put32(entry + 8, b.to);
        entry += 12;
        for (uint16_t w : b.words) {
            image[data] = static_cast<uint8_t>(w);
            image[data + 1] = static_cast<uint8_t>(w >> 8);
            data += 2;
        }
    }
    put32(entry, 0);
    at = (data + 15) & ~15u;
    return table;
}

// The I/O board's Z80 program: ports 1-3 (the input bytes) made inputs,
// then forever: each input byte into window byte 0-2, and channels 0-2
// through the serial converter (eight reads, MSB first) into window bytes 3-5.
std::vector<uint8_t> input_copier() {
    std::vector<uint8_t> z;
    auto ld_a = [&](uint8_t n) { z.insert(z.end(), {0x3E, n}); };
    auto store = [&](uint16_t a) { z.insert(z.end(), {0x32, uint8_t(a), uint8_t(a >> 8)}); };
    auto load = [&](uint16_t a) { z.insert(z.end(), {0x3A, uint8_t(a), uint8_t(a >> 8)}); };
    auto to_window = [&](uint8_t k) {  // A into window byte k
        store(0x800A);
        ld_a(static_cast<uint8_t>(0x70 | k));
        store(0x8009);
    };
    ld_a(0x0E);
    store(0x8008);
    const uint16_t loop = static_cast<uint16_t>(z.size());
    for (uint8_t k = 0; k < 3; ++k) {
        load(static_cast<uint16_t>(0x8001 + k));
        to_window(k);
    }
    for (uint8_t c = 0; c < 3; ++c) {
        store(static_cast<uint16_t>(0xC000 + c));       // start the conversion
        z.insert(z.end(), {0x06, 8, 0x0E, 0});          // ld b,8; ld c,0
        const auto bit = z.size();
        load(0xC000);
        z.insert(z.end(), {0x1F, 0xCB, 0x11});          // rra; rl c
        z.insert(z.end(), {0x10, static_cast<uint8_t>(bit - (z.size() + 2))});  // djnz bit
        z.push_back(0x79);                               // ld a,c
        to_window(static_cast<uint8_t>(3 + c));
    }
    z.insert(z.end(), {0xC3, uint8_t(loop), uint8_t(loop >> 8)});
    return z;
}

// The V60's drawing of the window bytes, after each pass's copy. Each tile
// is written once: a tile written unlit and then lit could be caught unlit
// by a picture taken in between.
void draw_inputs(v60asm::assembler& a) {
    using namespace v60asm;
    const uint16_t lit = name_entry(0x102, true), unlit = name_entry(0x081, false);
    auto tile = [](int row, int column) { return tile_ram_base + 2 * name_index(0, row, column); };
    for (int byte = 0; byte < 3; ++byte) {
        a.op("mov.w", imm(0), reg(5));
        a.op("mov.b", at(0xC00000 + 2 * byte), reg(5));
        for (int bit = 0; bit < 8; ++bit) {
            const uint32_t at_tile = tile(end_to_end_input_row, end_to_end_input_column(byte * 8 + bit));
            const label released = a.new_label();
            a.op("mov.w", imm_long(unlit), reg(6));
            a.op("mov.w", reg(5), reg(7));
            a.op("and.w", imm_long(1u << bit), reg(7));
            a.branch("bne", released);
            a.op("mov.w", imm_long(lit), reg(6));
            a.bind(released);
            a.op("mov.h", reg(6), at(at_tile));
        }
    }
    for (int channel = 0; channel < 3; ++channel) {
        a.op("mov.w", imm(0), reg(5));
        a.op("mov.b", at(0xC00000 + 2 * (3 + channel)), reg(5));
        for (int k = 0; k < 32; ++k) {
            const uint32_t at_tile = tile(end_to_end_bar_row(channel), end_to_end_bar_column(k));
            const label off = a.new_label();
            a.op("mov.w", imm_long(unlit), reg(6));
            a.op("cmp.w", imm_long(static_cast<uint32_t>(8 * k)), reg(5));
            a.branch("bnh", off);
            a.op("mov.w", imm_long(lit), reg(6));
            a.bind(off);
            a.op("mov.h", reg(6), at(at_tile));
        }
    }
}

// The plane's fill from the NVRAM byte: one palette write a pass, so no
// picture catches a passing colour.
void paint_backdrop(v60asm::assembler& a) {
    using namespace v60asm;
    const auto word_of = [](uint32_t rgb24) {
        const int r = static_cast<int>(rgb24 >> 16 & 0xFF), g = static_cast<int>(rgb24 >> 8 & 0xFF),
                  b = static_cast<int>(rgb24 & 0xFF);
        return rgb((r * 31 + 127) / 255, (g * 31 + 127) / 255, (b * 31 + 127) / 255);
    };
    a.op("mov.w", imm(0), reg(5));
    a.op("mov.b", at(end_to_end_backdrop_byte), reg(5));
    a.op("mov.w", imm_long(rgb(4, 8, 16)), reg(6));
    for (uint32_t k = 0; k < end_to_end_backdrops.size(); ++k) {
        const label other = a.new_label();
        a.op("cmp.w", imm(k), reg(5));
        a.branch("bne", other);
        a.op("mov.w", imm_long(word_of(end_to_end_backdrops[k])), reg(6));
        a.bind(other);
    }
    a.op("mov.h", reg(6), at(palette_base + 2 * (16 + 1)));
}

// The link variant's pass: its count into its block, the peer's count out
// of the peer's block, drawn bit by bit (each tile written once).
constexpr uint32_t link_ram = 0xB00000;

void link_pass(v60asm::assembler& a, int mode) {
    using namespace v60asm;
    a.op("mov.w", at(end_to_end_pass_counter), at(link_ram + 16));
    const uint32_t peer_block = link_ram + 16 + 452 * static_cast<uint32_t>(3 - mode);
    a.op("mov.w", at(peer_block), reg(5));
    a.op("mov.w", reg(5), at(end_to_end_peer_count));
    const uint16_t lit = name_entry(0x102, true), unlit = name_entry(0x081, false);
    for (int bit = 0; bit < end_to_end_peer_bits; ++bit) {
        const uint32_t at_tile = tile_ram_base + 2 * name_index(0, end_to_end_peer_row, end_to_end_peer_column(bit));
        const label clear = a.new_label();
        a.op("mov.w", imm_long(unlit), reg(6));
        a.op("mov.w", reg(5), reg(7));
        a.op("and.w", imm_long(1u << bit), reg(7));
        a.branch("be", clear);
        a.op("mov.w", imm_long(lit), reg(6));
        a.bind(clear);
        a.op("mov.h", reg(6), at(at_tile));
    }
}

// ---- Virtua Racing's part for the extended draw distance ----

constexpr uint32_t vr_cell_table = 0x2A0000;
constexpr uint32_t vr_scenery_model = model_at + 0x200;

// The list word of the view's matrix command (the last command of front_view).
uint32_t vr_scenery_word() {
    display_list l;
    l.texture_data(0x40000, texture_words(true)).front_view();
    return static_cast<uint32_t>(l.words.size()) - 26;
}

// Where the player's car drawing point starts: its absolute call of the
// list writer ends at 0xFEFB46.
uint32_t car_point_address() {
    using namespace v60asm;
    assembler sized(0);
    sized.op("jsr", at(0xFF8500));
    return 0xFEFB46 - sized.here();
}

// The game's three routines at their own addresses: the cell-list
// publisher, the scenery point's call of the list writer, the list writer.
void place_vr_routines(std::vector<uint8_t>& image) {
    using namespace v60asm;
    auto place = [&](const assembler& a) {
        const std::vector<uint8_t> bytes = a.bytes();
        std::copy(bytes.begin(), bytes.end(), image.begin() + a.origin());
    };
    assembler publish(0xFF7DC5);
    publish.op("mov.b", reg(6), at(0x501CC0));
    publish.op("rsr");
    place(publish);
    assembler scenery_point(0xFF846C);
    scenery_point.branch("bsr.h", 0xFF8500u);
    if (scenery_point.here() != 0xFF846F) throw std::logic_error("the scenery point's call must return to 0xFF846F");
    scenery_point.op("rsr");
    place(scenery_point);
    // The player's car drawing point: its call (too far for a relative one)
    // returns to 0xFEFB46.
    assembler car_point(car_point_address());
    car_point.op("jsr", at(0xFF8500));
    car_point.op("rsr");
    place(car_point);
    assembler writer(0xFF8500);
    writer.op("mov.h", reg(7), ind(8));
    writer.op("rsr");
    place(writer);

    // Cell 0x12's scenery: the magenta square; every other cell has none.
    auto put32 = [&](uint32_t address, uint32_t v) {
        for (int i = 0; i < 4; ++i) image[address + i] = static_cast<uint8_t>(v >> (8 * i));
    };
    for (uint32_t cell = 0; cell < 256; ++cell) put32(vr_cell_table + 4 * cell, 0);
    const uint32_t list = vr_cell_table + 0x400;
    put32(vr_cell_table + 4 * 0x12, list);
    put32(list, vr_scenery_model);
    put32(list + 4, 0x40003);
    put32(list + 8, 1);
    put32(list + 12, 0);
}

// Each pass, after the list is copied: publish cell 0x11, then rewrite the
// matrix command's first word from the scenery point.
void call_vr_routines(v60asm::assembler& a) {
    using namespace v60asm;
    a.op("mov.w", imm_long(0x53FF00), reg(31));  // a stack in work RAM
    a.op("mov.w", imm_long(vr_cell_table), at(0x501948));
    a.op("mov.b", imm(0x11), at(0x501CC1));
    a.op("mov.w", imm(0x11), reg(21));
    a.op("mov.w", imm(1), reg(6));
    a.op("jsr", at(0xFF7DC5));
    a.op("mov.w", imm(0x11), reg(22));
    a.op("mov.w", imm(11), reg(7));
    a.op("mov.w", imm_long(display_list_base + 2 * vr_scenery_word()), reg(8));
    a.op("jsr", at(0xFF846C));
}

// One step of the race's states, after the pass's list is in place; r0 is
// left on the table the next pass copies.
void step_vr_race(v60asm::assembler& a, uint32_t race_end_table, uint32_t race_frames) {
    using namespace v60asm;
    constexpr uint32_t state = 0x501138, player = 0x400D00, rival = 0x400F80;
    const label attract = a.new_label(), done = a.new_label();
    const label counted = a.new_label(), racing = a.new_label(), running = a.new_label();
    const uint32_t race_end = end_to_end_race_running + race_frames, race_over = race_end + 3, cycle = race_over + 7;
    a.op("add.w", imm(1), at(end_to_end_race_phase));
    a.op("cmp.w", imm_long(cycle), at(end_to_end_race_phase));
    a.branch("blt", counted);
    a.op("mov.w", imm(0), at(end_to_end_race_phase));
    a.bind(counted);
    a.op("cmp.w", imm_long(race_over), at(end_to_end_race_phase));
    a.branch("bge", attract);
    a.op("cmp.w", imm_long(end_to_end_race_selection), at(end_to_end_race_phase));
    a.branch("blt", attract);
    // The state byte is written once a pass: a frame that ends mid-pass
    // never sees a passing value.
    a.op("cmp.w", imm_long(end_to_end_race_start), at(end_to_end_race_phase));
    a.branch("bge", racing);
    a.op("mov.b", imm_long(16), at(state));
    // Before the race the records are set out: all zero, the cars at rest.
    for (uint32_t car : {player, rival})
        for (uint32_t offset = 0; offset < 0x1C0; offset += 4) a.op("mov.w", imm(0), at(car + offset));
    for (uint32_t k = 2; k < 16; ++k) a.op("mov.w", imm(0), at(player + 0x280 * k));
    a.branch("br", done);
    a.bind(racing);
    // The race: both cars take part, the player's drawn by its writer call.
    a.op("mov.w", imm_long(0x80000000u), at(player));
    a.op("mov.w", imm_long(0x80000000u), at(rival));
    a.op("mov.w", imm_long(player), at(0x501320));
    a.op("mov.w", imm_long(player), reg(19));
    a.op("mov.w", imm(11), reg(7));
    a.op("mov.w", imm_long(display_list_base + 2 * vr_scenery_word()), reg(8));
    a.op("jsr", at(car_point_address()));
    a.op("cmp.w", imm_long(end_to_end_race_running), at(end_to_end_race_phase));
    a.branch("bge", running);
    a.op("mov.b", imm_long(18), at(state));
    a.branch("br", done);
    a.bind(running);
    a.op("mov.b", imm_long(20), at(state));
    // The high halves of x positions and a yaw: the cars move and turn.
    a.op("add.h", imm(1), at(player + 0x20));
    a.op("add.h", imm_long(0x100), at(player + 0x4E));
    a.op("add.h", imm(2), at(rival + 0x20));
    a.op("cmp.w", imm_long(race_end - 1), at(end_to_end_race_phase));
    a.branch("blt", done);
    a.op("mov.w", imm_long(race_end_table), reg(0));
    a.branch("br", done);
    a.bind(attract);
    a.op("mov.b", imm(3), at(state));
    a.op("mov.w", imm(0), at(player));
    a.op("mov.w", imm(0), at(rival));
    a.bind(done);
    // The rest of a machine frame passes with the list complete, as the
    // game's own list is between frames: a pass is about one frame.
    a.op("mov.w", imm_long(end_to_end_race_wait), reg(9));
    const label wait = a.bind_new();
    a.op("sub.w", imm(1), reg(9));
    a.branch("bne", wait);
}

} // namespace

end_to_end_game build_end_to_end_game_with(const end_to_end_options& options) {
    const end_to_end_cut cut = options.cut;
    const bool show_inputs = options.show_inputs;
    const float square_shift = options.square_shift;
    const end_to_end_boot boot = options.boot;
    using namespace v60asm;
    end_to_end_game game;
    std::vector<uint8_t> image = boot_image({}, code_at);
    uint32_t place_at = data_at;
    const uint32_t boot_table = place_table(image, place_at, {colour_tables()});
    const bool moving = square_shift != 0.0f;
    const bool vr = options.vr_scenery || options.vr_race;
    const bool linked = options.link_mode != 0;
    const bool backdrop = options.nvram_backdrop;
    const uint32_t frame_table = place_table(image, place_at,
                                             moving ? frame_blocks(true, show_inputs, 0.0f, vr, false, linked, backdrop)
                                                    : frame_blocks(true, show_inputs, std::nullopt, vr, false, linked, backdrop));
    const uint32_t shifted_table =
        moving ? place_table(image, place_at, frame_blocks(true, show_inputs, square_shift, vr, false, linked, backdrop)) : 0;
    const uint32_t cut_table =
        cut.passes > 0 ? place_table(image, place_at, frame_blocks(false, show_inputs, std::nullopt, vr, false, linked, backdrop))
                       : 0;
    const uint32_t race_end_table =
        options.vr_race ? place_table(image, place_at, frame_blocks(true, show_inputs, std::nullopt, vr, true, linked, backdrop))
                        : 0;

    // r0 walks a table; r1 source, r2 destination, r3 halfwords left.
    assembler a(code_at);
    if (linked) {
        // Enabling the board clears its state: once, before the loop.
        a.op("mov.b", imm_long(static_cast<uint32_t>(options.link_mode)), at(link_ram + 1));
        a.op("mov.b", imm(1), at(link_ram + 4));
        a.op("mov.h", imm(1), at(link_ram + 0x1000));
    }
    a.op("mov.w", imm_long(boot_table), reg(0));
    const label next = a.bind_new();
    const label table_done = a.new_label();
    a.op("mov.w", inc(0), reg(3));
    a.op("cmp.w", imm(0), reg(3));
    a.branch("be", table_done);
    a.op("mov.w", inc(0), reg(1));
    a.op("mov.w", inc(0), reg(2));
    const label copy = a.bind_new();
    a.op("mov.h", inc(1), inc(2));
    a.op("sub.w", imm(1), reg(3));
    a.branch("bne", copy);
    a.branch("br", next);
    a.bind(table_done);
    if (show_inputs) draw_inputs(a);
    if (backdrop) paint_backdrop(a);
    if (options.hold_attract) a.op("mov.b", imm(3), at(0x501138));
    if (vr) call_vr_routines(a);
    if (linked) link_pass(a, options.link_mode);
    a.op("mov.h", imm(0x1F), at(list_status));
    a.op("add.w", imm(1), at(end_to_end_pass_counter));
    if (boot.boot_word_from == 1) {
        a.op("mov.w", imm(1), at(boot_word));
    } else if (boot.boot_word_from > 1) {
        const label early = a.new_label();
        a.op("cmp.w", imm_long(boot.boot_word_from), at(end_to_end_pass_counter));
        a.branch("blt", early);
        a.op("mov.w", imm(1), at(boot_word));
        a.bind(early);
    }
    if (boot.stamp_nvram) {
        a.op("mov.w", at(end_to_end_pass_counter), at(end_to_end_first_stamp));
        a.op("mov.w", at(end_to_end_pass_counter), at(end_to_end_last_stamp));
    }
    if (boot.count_at > 0) {
        const label not_now = a.new_label();
        const label counted_before = a.new_label();
        a.op("cmp.w", imm_long(boot.count_at), at(end_to_end_pass_counter));
        a.branch("bne", not_now);
        a.op("cmp.w", imm(-1), at(end_to_end_boot_count));
        a.branch("bne", counted_before);
        a.op("mov.w", imm(0), at(end_to_end_boot_count));
        a.bind(counted_before);
        a.op("add.w", imm(1), at(end_to_end_boot_count));
        a.bind(not_now);
    }
    a.op("mov.w", imm_long(frame_table), reg(0));
    if (moving) {
        // Flip the place (1 - place) and copy the shifted list at place 1.
        a.op("mov.w", imm(1), reg(4));
        a.op("sub.w", at(end_to_end_square_shifted), reg(4));
        a.op("mov.w", reg(4), at(end_to_end_square_shifted));
        const label home = a.new_label();
        a.op("cmp.w", imm(0), reg(4));
        a.branch("be", home);
        a.op("mov.w", imm_long(shifted_table), reg(0));
        a.bind(home);
    }
    if (cut.passes > 0) {
        // From pass `from` on, `passes` passes copy the list without objects.
        const label counting = a.new_label();
        a.op("cmp.w", imm_long(cut.from), at(end_to_end_pass_counter));
        a.branch("bne", counting);
        a.op("mov.w", imm_long(cut.passes), at(end_to_end_cut_left));
        a.bind(counting);
        a.op("cmp.w", imm(0), at(end_to_end_cut_left));
        a.branch("be", next);
        a.op("sub.w", imm(1), at(end_to_end_cut_left));
        a.op("mov.w", imm_long(cut_table), reg(0));
    }
    if (options.vr_race) step_vr_race(a, race_end_table, options.race_frames);
    a.branch("br", next);
    const std::vector<uint8_t> code = a.bytes();
    std::vector<uint8_t> booted = boot_image(code, code_at);
    std::copy(image.begin() + data_at, image.begin() + place_at, booted.begin() + data_at);
    if (vr) place_vr_routines(booted);
    game.program = std::move(booted);
    if (show_inputs) game.ioboard = input_copier();

    // Object 1: a square facing the eye, 50 units ahead; object 2: a triangle.
    place_words(game.polygons, model_at,
                encode_model({-10, -10, 50}, {10, -10, 50},
                             {{1u | 3u << 8 | 1u << 10, {0, 0, -1}, {-10, 10, 50}, {10, 10, 50}}}));
    place_words(game.polygons, model_at + 0x100,
                encode_model({-8, -6, 40}, {8, -6, 40}, {{2u | 3u << 8 | 1u << 10 | 1u << 12, {0, 0, -1}, {0, 8, 40}, {}}}));
    if (options.vr_scenery)
        place_words(game.polygons, vr_scenery_model,
                    encode_model({-45, 15, 50}, {-30, 15, 50},
                                 {{1u | 3u << 8 | 1u << 10, {0, 0, -1}, {-45, 30, 50}, {-30, 30, 50}}}));
    return game;
}

void end_to_end_game::write_images(const std::string& folder) const {
    write_bytes(folder + "/maincpu.bin", program);
    write_bytes(folder + "/polygons.bin", polygons);
    if (!ioboard.empty()) write_bytes(folder + "/ioboard.bin", ioboard);
    for (const char* name : {"copro_tables", "sndcpu", "pcm1", "pcm2"})
        write_bytes(folder + "/" + name + ".bin", std::vector<uint8_t>(64, 0));
}

const std::vector<end_to_end_point>& end_to_end_points() {
    static const std::vector<end_to_end_point> points = {
        {248, 230, 0xFF0000, "the square"},
        {248, 205, 0xFFFF00, "the tile band in front of the square"},
        {100, 100, 0x214284, "the plane behind (colour 1, pen 1)"},
        {323, 185, 0x00FF00, "the triangle"},
        {70, 280, 0x0000FF, "the direct polygon"},
    };
    return points;
}

} // namespace test_support
