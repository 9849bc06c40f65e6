/*
 * Holds a replay machine's camera as one override, a view from 0 to 5 plus a target car, and
 * builds the tile blocks of the broadcast overlay. The camera operations take the view in force
 * from camera_now, work out a new view or target and pass the pair to set_camera. The gameplay
 * state remembers one game view and one broadcast view, which initialize_replay_camera sets and
 * the toggle swaps between. On the overlay side, replay_caption_tiles joins the caption, the car
 * panel and the standings, which are built from car records and ROM pictures.
 */
#include "game/vr/replay_cameras.h"

#include "board/model1.h"
#include "game/vr/replay_hooks.h"
#include "game/vr/vr_game.h"

#include <algorithm>
#include <cstdio>
#include <optional>

namespace game::vr {

namespace {

constexpr uint32_t view_byte = 0x501D02;
constexpr uint32_t car_count_byte = 0x40D826;
constexpr uint32_t slot_mask_byte = 0x40D833;
// Either bit in the race status makes the car panel show a speed of 0 and count no completed laps.
constexpr uint32_t stopped_bits = 0x20000 | 0x40000;
constexpr uint32_t race_laps_byte = 0x5011A4;
constexpr uint32_t colour_choice_byte = 0x40DCA2;
constexpr uint32_t camera_colour_rows = 0xFCD199;
constexpr uint32_t colour_images = 0xFD49A1;
constexpr uint32_t ordinal_images = 0xFD42B1;
constexpr uint32_t captions = 0xFD5AEC;
// tile_block fills a block with this code when it is given none, which leaves unused digit places
// empty.
constexpr uint16_t blank = 0x8400;

bool valid_car(uint32_t record) { return car_index(record) >= 0; }

// The view and target in force; false (with the message) for a view the
// override can't hold.
bool camera_now(model1& m, int& view, uint32_t& target) {
    // An override wins over the game's own view byte, so successive camera steps build on the last
    // choice.
    if (m.replay_camera_override) {
        view = m.replay_camera_override->view;
        target = m.replay_camera_override->target;
        // The cycle functions index six-entry tables with this view, so anything outside 0-5 has
        // to stop here.
        if (view < 0 || view > 5) {
            std::fprintf(stderr, "VR replay camera: invalid view index %d\n", view);
            return false;
        }
        return true;
    }
    // The mask keeps the game's view within 0-3, and target 0 stands for the player's car.
    view = work_byte(m, view_byte) & 3;
    target = 0;
    return true;
}

gameplay_state* camera_state(model1& m) {
    gameplay_state* s = state_of(m);
    if (!s) std::fprintf(stderr, "VR replay camera: missing gameplay state\n");
    return s;
}

// The in-car view of a rival needs its body drawn with the player's model.
bool in_car_available(model1& m, uint32_t target) {
    // The player's car can be named by 0 or by its record address, and its cockpit needs no
    // switch.
    if (target == 0 || target == peek32(m, player_record_address)) return true;
    const gameplay_state* s = camera_state(m);
    return s && s->player_model_rivals;
}

// The camera operations end in this call, so the cockpit rule holds whether the view or the target
// changed: view 1 on a rival drawn without the player's model becomes view 0. `follow` is set for
// view 1 alone, and sync_render_settings tests it to find a cockpit camera that must be left.
bool set_camera(model1& m, int view, uint32_t target) {
    if (view == 1 && !in_car_available(m, target)) view = 0;
    model1::replay_camera camera;
    camera.view = view;
    camera.follow = view == 1;
    camera.target = target;
    camera.anchor_flag = true;
    return m.set_replay_camera(camera);
}

// ---- Tile blocks ----

game::replay_tiles tile_block(int x, int y, int width, int height, std::vector<uint16_t> codes = {}) {
    // Codes passed in must number width * height and run row by row, the order in which put_digit
    // and the panel index them.
    if (codes.empty()) codes.assign(static_cast<std::size_t>(width * height), blank);
    return {x, y, width, height, std::move(codes)};
}

// The three-row digit d at column `c` of a block (two cells wide).
void put_digit(game::replay_tiles& b, int column, uint32_t d) {
    // A digit owns six consecutive codes, two to a row: digit 3 starts at 0x8472 and draws
    // 0x8472-0x8473, 0x8474-0x8475 and 0x8476-0x8477 from top to bottom.
    const uint16_t first = static_cast<uint16_t>(0x8460 + 6 * d);
    for (int row = 0; row < 3; ++row)
        for (int k = 0; k < 2; ++k)
            b.entries[static_cast<std::size_t>(row * b.width + column + k)] = static_cast<uint16_t>(first + 2 * row + k);
}

game::replay_tiles digit_block(int x, int y, uint32_t d) {
    game::replay_tiles b = tile_block(x, y, 2, 3);
    put_digit(b, 0, d);
    return b;
}

// A tile picture of the program ROM whose pointer is at `pointer`; empty
// (with a message once) when the pointer or the picture is not sound.
std::optional<game::replay_tiles> rom_image(model1& m, uint32_t pointer, int x, int y) {
    // The pointer, the 12-byte header and the cells are checked in that order, since each read
    // supplies the address or size that the next one needs.
    if (!in_rom_window(pointer, 4)) {
        report_once(m, "VR draw distance: invalid scenery ROM address %08x", pointer);
        return std::nullopt;
    }
    const uint32_t a = peek32(m, pointer);
    if (!in_rom_window(a, 12)) {
        report_once(m, "VR draw distance: invalid scenery ROM address %08x", a);
        return std::nullopt;
    }
    // The header is a 16-bit base code, a 16-bit flag for two-byte cells, then the height and the
    // width in 32 bits each.
    const uint16_t base = peek16(m, a);
    const bool wide = peek16(m, a + 2) != 0;
    const uint32_t height = peek32(m, a + 4), width = peek32(m, a + 8);
    // These limits keep a picture to 36 cells, so the product below can't overflow, and they let
    // replay_car_panel_tiles copy any picture into its 12 by 3 band.
    if (height < 1 || height > 3 || width < 1 || width > 12) {
        report_once(m, "VR replay: invalid ROM image %06x (%dx%d)", a, static_cast<int>(width), static_cast<int>(height));
        return std::nullopt;
    }
    const uint32_t cells = width * height;
    if (!in_rom_window(a + 12, cells * (wide ? 2 : 1))) {
        report_once(m, "VR draw distance: invalid scenery ROM address %08x", a + 12);
        return std::nullopt;
    }
    game::replay_tiles b = tile_block(x, y, static_cast<int>(width), static_cast<int>(height));
    for (uint32_t i = 0; i < cells; ++i) {
        // A cell is an offset from the base code, not a finished tile code.
        const uint16_t v = wide ? peek16(m, a + 12 + 2 * i) : peek8(m, a + 12 + i);
        b.entries[i] = static_cast<uint16_t>(base + v);
    }
    return b;
}

// Ranks count from 0 for the leader, so the panel shows rank + 1.
uint32_t rank_of(model1& m, uint32_t car) { return peek8(m, car + 432) & 7; }

// The caption pointer of a place; empty when the place has no caption.
std::optional<uint32_t> caption_pointer(model1& m, uint32_t place) {
    if (place == 0) return peek32(m, captions);
    const uint32_t c = peek8(m, course_address);
    if (c > 2) return std::nullopt;
    const uint32_t t = peek32(m, trackside_table_pointers + 4 * c);
    if (!in_rom_window(t, 1)) {
        report_once(m, "VR draw distance: invalid scenery ROM address %08x", t);
        return std::nullopt;
    }
    const uint32_t n = peek8(m, t);
    // A place is the ROM address of a 16-byte entry, and the entries start one byte after the
    // count at t. The first test keeps the unsigned subtraction from wrapping, and the remainder
    // rejects an address inside an entry.
    if (place <= t || (place - t - 1) % 16 != 0) return std::nullopt;
    const uint32_t k = (place - t - 1) / 16;
    if (k >= n) return std::nullopt;
    // Captions run against the order of the places, with seven pointers to a course. On course 1
    // with six places, index 0 takes pointer 7 + 6 - 0 = 13 and index 5 takes pointer 8.
    const uint32_t at = captions + 4 * (7 * c + n - k);
    if (!in_rom_window(at, 4)) {
        report_once(m, "VR draw distance: invalid scenery ROM address %08x", at);
        return std::nullopt;
    }
    return peek32(m, at);
}

// The 13 caption bytes; empty without a caption.
std::optional<std::string> caption_text(model1& m, uint32_t place) {
    const std::optional<uint32_t> pointer = caption_pointer(m, place);
    // A null pointer counts as having no caption, so it is not reported.
    if (!pointer || *pointer == 0) return std::nullopt;
    if (!in_rom_window(*pointer, 13)) {
        report_once(m, "VR draw distance: invalid scenery ROM address %08x", *pointer);
        return std::nullopt;
    }
    std::string text;
    // The length is fixed and no terminator is looked for; replay_caption_tiles counts on exactly
    // 13 characters.
    for (uint32_t i = 0; i < 13; ++i) text.push_back(static_cast<char>(peek8(m, *pointer + i)));
    return text;
}

bool among_targets(model1& m, uint32_t car) {
    const std::vector<uint32_t> targets = m.replay_camera_targets();
    return std::find(targets.begin(), targets.end(), car) != targets.end();
}

} // namespace

bool initialize_replay_camera(model1& m) {
    gameplay_state* s = camera_state(m);
    if (!s) return false;
    const int view = work_byte(m, view_byte) & 3;
    s->replay_game_view = static_cast<uint32_t>(view);
    // The first toggle from a game view therefore goes to the trackside camera.
    s->replay_broadcast_view = 5;
    return set_camera(m, view, 0);
}

bool cycle_replay_camera(model1& m) {
    // next[v] is the view after v. View 1 leads to 0, which is how sync_render_settings gets out
    // of a rival's cockpit. Where set_camera refuses that cockpit, the step from 2 lands on 0 and
    // the cycle carries on from there.
    static constexpr int next[6] = {3, 0, 1, 4, 5, 2};
    int view = 0;
    uint32_t target = 0;
    if (!camera_now(m, view, target)) return false;
    return set_camera(m, next[view], target);
}

bool cycle_replay_vr_view(model1& m) {
    // Views 0-3 lead only to one another, as do 4 and 5, so crossing over is left to
    // toggle_replay_live_camera.
    static constexpr int next[6] = {3, 0, 1, 2, 5, 4};
    int view = 0;
    uint32_t target = 0;
    if (!camera_now(m, view, target)) return false;
    return set_camera(m, next[view], target);
}

bool toggle_replay_live_camera(model1& m) {
    int view = 0;
    uint32_t target = 0;
    if (!camera_now(m, view, target)) return false;
    gameplay_state* s = camera_state(m);
    if (!s) return false;
    int next = 0;
    // The view being left is stored for its own side before the other side's is recalled. Leaving
    // view 2 with 5 remembered gives 5, and the next toggle gives 2 again, with the target
    // unchanged.
    if (view >= 4) {
        s->replay_broadcast_view = static_cast<uint32_t>(view);
        next = static_cast<int>(s->replay_game_view & 3);
    } else {
        s->replay_game_view = static_cast<uint32_t>(view);
        // Any remembered value other than 4 selects the trackside camera.
        next = s->replay_broadcast_view == 4 ? 4 : 5;
    }
    return set_camera(m, next, target);
}

bool cycle_replay_target(model1& m, int direction) {
    if (direction != 1 && direction != -1) {
        std::fprintf(stderr, "VR replay camera: invalid car selection direction %d\n", direction);
        return false;
    }
    int view = 0;
    uint32_t target = 0;
    if (!camera_now(m, view, target)) return false;
    std::vector<uint32_t> candidates;
    for (uint32_t id : m.replay_camera_targets())
        if (valid_car(id)) candidates.push_back(id);
    const uint32_t player = peek32(m, player_record_address);
    // Target 0 has to become the player's record address here, because the candidates are
    // addresses.
    const uint32_t now = m.replay_camera_override && target != 0 ? target : player;
    // A single candidate can still be chosen when it isn't the car now followed.
    if (candidates.empty() || (candidates.size() == 1 && candidates[0] == now)) {
        std::fprintf(stderr, "VR replay camera: no other captured car is available\n");
        return false;
    }
    const auto at = std::find(candidates.begin(), candidates.end(), now);
    std::size_t pick;
    if (at == candidates.end()) {
        // If the current car is not among the candidates, a forward step starts at the first one
        // and a backward step at the last.
        pick = direction == 1 ? 0 : candidates.size() - 1;
    } else {
        const std::size_t i = static_cast<std::size_t>(at - candidates.begin());
        // Adding size - 1 steps back without going below zero in unsigned arithmetic: with three
        // cars, index 0 gives (0 + 2) % 3 = 2.
        pick = direction == 1 ? (i + 1) % candidates.size() : (i + candidates.size() - 1) % candidates.size();
    }
    const uint32_t chosen = candidates[pick];
    // The player goes back to being 0, the form replay_target_label names as the player car.
    return set_camera(m, view, chosen == player ? 0 : chosen);
}

std::string replay_target_label(model1& m) {
    if (!m.replay_camera_override) return "Recorded car";
    const uint32_t target = m.replay_camera_override->target;
    if (target == 0) return m.replay_view_active ? "Player car" : "Player car unavailable";
    if (!valid_car(target)) return "Selected car unavailable";
    // The number comes from the record's position in memory, counted from 1, and not from the
    // car's rank.
    std::string label = "Car " + std::to_string((target - first_car) / car_stride + 1);
    if (!(m.replay_view_active && among_targets(m, target))) label += " unavailable";
    return label;
}

std::string broadcast_caption(model1& m, uint32_t place) {
    const std::optional<std::string> text = caption_text(m, place);
    if (!text) return "";
    const std::size_t first = text->find_first_not_of(' ');
    // A caption made up of spaces counts as none.
    if (first == std::string::npos) return "";
    return text->substr(first, text->find_last_not_of(' ') - first + 1);
}

std::vector<game::replay_tiles> replay_standings_tiles(model1& m) {
    const uint8_t state = vr_game_state(m);
    const uint32_t c = peek8(m, car_count_byte);
    if ((state != 18 && state != 20) || c < 2 || c > 8) return {};
    struct entry {
        uint32_t rank, slot, colour;
    };
    std::vector<entry> entries;
    const uint32_t mask = peek8(m, slot_mask_byte);
    for (uint32_t k = 0; k < 16; ++k) {
        const uint32_t r = first_car + car_stride * k;
        const uint32_t slot = peek8(m, r + 4), rank = rank_of(m, r), colour = peek8(m, r + 182);
        // The top bit of a record's first word marks it as in use. The slot is tested before it is
        // used as a shift count, and the colour before it indexes the picture pointers.
        if (!(peek32(m, r) & 0x80000000u) || slot >= 8 || !(mask >> slot & 1) || rank >= c || colour > 7) continue;
        entries.push_back({rank, slot, colour});
    }
    // Unless exactly the counted number of cars passed, the whole table is dropped, so a
    // half-updated race never shows gaps.
    if (entries.size() != c) return {};
    // Equal ranks are ordered by slot, which keeps their lines from swapping between calls.
    std::sort(entries.begin(), entries.end(),
              [](const entry& a, const entry& b) { return a.rank != b.rank ? a.rank < b.rank : a.slot < b.slot; });
    std::vector<game::replay_tiles> out;
    // The table grows upward from a fixed bottom. With four cars the heading starts at row 31 and
    // the cars at 34, 37, 40 and 43; with eight the heading starts at row 19 and the last car is
    // still at 43.
    const int top = 43 - 3 * static_cast<int>(c);
    std::vector<uint16_t> heading(16);
    for (uint16_t i = 0; i < 16; ++i) heading[i] = static_cast<uint16_t>(0x8F00 + i);
    out.push_back(tile_block(4, top, 8, 2, heading));
    for (std::size_t j = 0; j < entries.size(); ++j) {
        const int y = 46 - 3 * static_cast<int>(c) + 3 * static_cast<int>(j);
        std::vector<uint16_t> place(6);
        // The place number follows the position in the sorted list, six codes to a number, so the
        // second line starts at 0x86EC.
        for (uint16_t i = 0; i < 6; ++i) place[i] = static_cast<uint16_t>(0x86E6 + 6 * j + i);
        out.push_back(tile_block(1, y, 2, 3, place));
        if (auto image = rom_image(m, colour_images + 4 * entries[j].colour, 4, y)) out.push_back(std::move(*image));
    }
    return out;
}

std::vector<game::replay_tiles> replay_car_panel_tiles(model1& m, uint32_t car) {
    if (!valid_car(car)) return {};
    const bool stopped = (peek32(m, race_status_address) & stopped_bits) != 0;
    // The lap byte is signed, and a negative count is raised to 0 below.
    const int32_t completed = static_cast<int8_t>(peek8(m, car + 112));
    const uint32_t laps = stopped ? 0 : static_cast<uint32_t>(std::max(completed, 0));
    // The lap shown is the one being driven, held at the race length: in a five-lap race, 0
    // completed shows 1, 4 shows 5 and 5 still shows 5.
    const uint32_t lap = laps < peek8(m, race_laps_byte) ? laps + 1 : laps;
    const uint32_t speed = stopped ? 0 : peek16(m, car + 20);
    std::vector<game::replay_tiles> out;
    out.push_back(tile_block(44, 41, 3, 2, {0x81D8, 0x81C2, 0x81E0, 0x81D9, 0x81C3, 0x81E1}));
    game::replay_tiles lap_block = tile_block(52, 40, 4, 3);
    put_digit(lap_block, 2, lap % 10);
    // Leading zeros stay blank here and in the speed: lap 7 fills columns 2-3 only, and speed 87
    // leaves columns 0-1 empty.
    if (lap > 9) put_digit(lap_block, 0, lap / 10 % 10);
    out.push_back(std::move(lap_block));
    out.push_back(tile_block(44, 44, 6, 2,
                        {0x81E6, 0x81E0, 0x81CA, 0x81CA, 0x81C8, 0x8180, 0x81E7, 0x81E1, 0x81CB, 0x81CB, 0x81C9, 0x8181}));
    game::replay_tiles speed_block = tile_block(50, 43, 6, 3);
    put_digit(speed_block, 4, speed % 10);
    if (speed > 9) put_digit(speed_block, 2, speed / 10 % 10);
    if (speed > 99) put_digit(speed_block, 0, speed / 100 % 10);
    out.push_back(std::move(speed_block));
    out.push_back(tile_block(56, 43, 4, 3,
                        {0x8652, 0x8653, 0x8658, 0x8659, 0x8654, 0x8655, 0x865A, 0x865B, 0x8656, 0x8657, 0x865C, 0x865D}));

    const bool player = car == peek32(m, player_record_address);
    const uint32_t slot = peek8(m, car + 4);
    // A rival whose slot is not in the mask gets the lap and speed blocks only.
    if (!player && !(slot < 8 && (peek8(m, slot_mask_byte) >> slot & 1))) return out;
    uint32_t colour = peek8(m, car + 182);
    // With link role 0 the colour choice replaces the player's colour byte, but only if the word
    // at car + 24 matches the row for that choice.
    if (player && peek8(m, link_role_address) == 0) {
        const uint32_t f = peek8(m, colour_choice_byte);
        if (f >= 1 && f <= 7 && peek32(m, car + 24) == peek32(m, camera_colour_rows + 32 * f)) colour = f;
    }
    if (colour > 7) {
        report_once(m, "VR replay car panel: invalid color %u for car %06x", colour, car);
        return out;
    }
    game::replay_tiles band = tile_block(44, 31, 12, 3);
    // The background alternates two codes along a row, so row 1 repeats 0x8402 and 0x8403. The
    // colour picture is laid over it from the left, and cells it doesn't reach keep the
    // background.
    for (int row = 0; row < 3; ++row)
        for (int x = 0; x < 12; ++x)
            band.entries[static_cast<std::size_t>(row * 12 + x)] = static_cast<uint16_t>(blank + 2 * row + (x & 1));
    if (auto image = rom_image(m, colour_images + 4 * colour, 0, 0))
        for (int row = 0; row < image->height; ++row)
            for (int x = 0; x < image->width; ++x)
                band.entries[static_cast<std::size_t>(row * 12 + x)] =
                    image->entries[static_cast<std::size_t>(row * image->width + x)];
    out.push_back(std::move(band));
    out.push_back(tile_block(44, 35, 5, 2, {0x81C6, 0x81C2, 0x81E4, 0x8180, 0x81DC, 0x81C7, 0x81C3, 0x81E5, 0x8181, 0x81DD}));
    out.push_back(tile_block(49, 36, 2, 1, {0x806F, 0x802E}));
    out.push_back(digit_block(54, 34, (colour + 1) % 10));
    const uint32_t count = peek8(m, car_count_byte), rank = rank_of(m, car);
    // The position is shown only with more than one car. Rank 1 gives the digit 2 and the ordinal
    // picture at pointer index 2.
    if (count > 1 && rank < count) {
        out.push_back(tile_block(44, 38, 4, 2, {0x81E4, 0x81C2, 0x81DC, 0x81D6, 0x81E5, 0x81C3, 0x81DD, 0x81D7}));
        out.push_back(digit_block(54, 37, rank + 1));
        if (auto image = rom_image(m, ordinal_images + 4 * (rank + 1), 56, 38)) out.push_back(std::move(*image));
    }
    return out;
}

std::vector<game::replay_tiles> replay_caption_tiles(model1& m) {
    // Built first because each early return below falls back to the standings alone.
    std::vector<game::replay_tiles> standings = replay_standings_tiles(m);
    if (!m.replay_camera_override || m.replay_camera_override->view < 4 || !m.replay_view_active) return standings;
    const model1::replay_camera& camera = *m.replay_camera_override;
    const uint32_t car = camera.target == 0 ? peek32(m, player_record_address) : camera.target;
    // A chosen rival must still be captured, or its panel would describe a car the camera can't
    // show.
    if (camera.target != 0 && !among_targets(m, camera.target)) return standings;
    uint32_t place = 0;
    if (camera.view == 5) {
        const game::replay_camera_rig* rig = m.replay_camera_rig(car);
        if (!rig) return standings;
        // vr_replay_camera_rigs stores the trackside entry's address in slot 5, or 0 when no entry
        // covers the car, which selects the fixed camera's caption.
        place = static_cast<uint32_t>(rig->view_identities[5]);
    }
    const std::optional<std::string> text = caption_text(m, place);
    if (!text) return standings;
    std::vector<game::replay_tiles> out;
    out.push_back(tile_block(7, 9, 4, 1, {0x8046, 0x8052, 0x804F, 0x804D}));  // "FROM"
    game::replay_tiles caption = tile_block(4, 11, 13, 2);
    for (int i = 0; i < 13; ++i) {
        // The cast keeps bytes from 0x80 up positive where char is signed. A character is two
        // tiles, one above the other: 'A' (0x41) gives 0xC1C2 in the first row and 0xC1C3 in the
        // second.
        const auto ch = static_cast<uint8_t>((*text)[static_cast<std::size_t>(i)]);
        caption.entries[static_cast<std::size_t>(i)] = static_cast<uint16_t>(0xC140 + 2 * ch);
        caption.entries[static_cast<std::size_t>(13 + i)] = static_cast<uint16_t>(0xC141 + 2 * ch);
    }
    out.push_back(std::move(caption));
    std::vector<game::replay_tiles> panel = replay_car_panel_tiles(m, car);
    out.insert(out.end(), std::make_move_iterator(panel.begin()), std::make_move_iterator(panel.end()));
    out.insert(out.end(), std::make_move_iterator(standings.begin()), std::make_move_iterator(standings.end()));
    return out;
}

} // namespace game::vr
