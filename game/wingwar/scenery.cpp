/*
 * Follows the game's scenery pass through its program counter and adds the grid records the game
 * skipped. At the two writer addresses scenery_objects only notes the drawn record in the
 * scenery_list for the current display list. At the end address it moves the caller's position
 * back to where the reference record was written, returns the missing records as objects and
 * clears the list for the next pass. lod_result is separate and replaces one word the V60 reads.
 */
#include "game/wingwar/scenery.h"

#include "board/model1.h"
#include "game/wingwar/wingwar_game.h"
#include "game/wingwar/wingwar_internal.h"

#include <cmath>

namespace game::wingwar {

namespace {

constexpr uint32_t lod_pc = 0x2FC8E;
// The value is passed as raw bits because lod_result deals in 32-bit words, not floats.
constexpr uint32_t lod_distance = 0x43800000;  // 256.0f

// The nodes the game draws scenery records from.
constexpr uint32_t node_first = 0x40C106, node_last = 0x40F000;

// The grid's tables, found from R25.
constexpr uint32_t pointers_offset = 0x734C, counts_offset = 0x7350, types_offset = 0x7354;
constexpr int grid_cells = 256;
constexpr uint32_t record_size = 28;
constexpr uint32_t record_type_offset = 16;
constexpr uint32_t type_stride = 16, type_model_offset = 4;
constexpr uint32_t model_object_offset = 2;
constexpr uint32_t object_descriptors = 0x271484, descriptor_size = 16;
// The three words read from this last descriptor end exactly at 0x300000: 0x271484 + 16 * 0x8EB7 =
// 0x2FFFF4, plus 12 bytes.
constexpr uint32_t last_object_index = 0x8EB7;

// Every field has to go back to its start value: a leftover drawn set would hide records in the
// next pass, and a leftover reference would misplace them.
void clear(scenery_list& list) {
    list.seen = false;
    list.extended = false;
    list.saved_valid = false;
    list.saved_word = 0;
    list.reference_record = 0;
    list.drawn.clear();
}

// A record the game draws: kept so that it isn't added again, and the
// pass's first record at the first writer becomes the reference.
void note_drawn_record(model1& m, gameplay_state& s, scenery_list& list, uint32_t pc, uint32_t position) {
    // The draw distance switch is read once per pass, so flipping it midway can't leave a pass
    // with only part of its drawn records noted.
    if (!list.seen) {
        list.seen = true;
        list.extended = s.extended_draw_distance;
    }
    if (!list.extended) return;
    const uint32_t node = m.cpu.reg[21];
    if (!within(node, node_first, node_last)) stop("Wing War draw distance: invalid scenery node %08x\n", node);
    // The lowest node, 0x40C106, has its record pointer at 0x40C100.
    const uint32_t record = m.read32(node - 6);
    if (!within(record, rom_window_first, rom_window_end - record_size))
        stop("Wing War draw distance: invalid scenery ROM address %08x\n", record);
    list.drawn.insert(record);
    // Records from the other writer are noted but never become the reference, so a pass with only
    // those adds nothing.
    if (pc == scenery_pc_first && !list.saved_valid) {
        list.saved_word = position;
        list.reference_record = record;
        list.saved_valid = true;
    }
}

// Every record of the grid the game didn't draw, in cell order then record
// order, placed relative to the reference record.
std::vector<game::render_object> grid_objects(model1& m, const scenery_list& list) {
    // R25 must still hold the base of the game's tables, so this can only run while the V60 stands
    // at the end of the pass.
    const uint32_t tables = m.cpu.reg[25];
    const uint32_t pointers = m.read32(tables + pointers_offset);
    const uint32_t counts = m.read32(tables + counts_offset);
    const uint32_t types = m.read32(tables + types_offset);
    if (!within(pointers, rom_window_first + 0x200, rom_window_end - 0x200))
        stop("Wing War draw distance: invalid scenery ROM address %08x\n", pointers);
    if (!within(counts, rom_window_first + 0x80, rom_window_end - 0x80))
        stop("Wing War draw distance: invalid scenery ROM address %08x\n", counts);
    const uint32_t reference = list.reference_record;
    for (uint32_t k = 0; k < 3; ++k)
        if (!within(reference + 4 * k, rom_window_first, rom_window_end - 1))
            stop("Wing War draw distance: invalid scenery ROM address %08x\n", reference + 4 * k);
    const float x0 = read_float(m, reference), y0 = read_float(m, reference + 4), z0 = read_float(m, reference + 8);

    std::vector<game::render_object> objects;
    for (int cell = 0; cell < grid_cells; ++cell) {
        // Both table pointers aim at the middle of their 256 entries. Cell 0 has its count at
        // counts - 0x80 and its pointer at pointers - 0x200; cell 128 sits at the pointers
        // themselves.
        const uint32_t count = m.read8(counts - 0x80 + uint32_t(cell));
        if (count == 0) continue;
        const uint32_t first = m.read32(pointers - 0x200 + 4 * uint32_t(cell));
        // The limit covers the cell's whole run: with 3 records, the first must leave 84 bytes
        // before the window's end.
        if (!within(first, rom_window_first, rom_window_end - record_size * count))
            stop("Wing War draw distance: invalid scenery ROM address %08x\n", first);
        for (uint32_t j = 0; j < count; ++j) {
            const uint32_t record = first + record_size * j;
            if (list.drawn.contains(record)) continue;
            const uint32_t type = m.read32(record + record_type_offset);
            if (type >= 256) stop("Wing War draw distance: invalid scenery type %08x\n", type);
            // Record to type, type to model, model to object number, object number to descriptor.
            // For type 3 the model pointer is at types + 52.
            const uint32_t model = m.read32(types + type_stride * type + type_model_offset);
            if (!within(model, rom_window_first, rom_window_end - 4))
                stop("Wing War draw distance: invalid scenery ROM address %08x\n", model);
            const uint32_t index = m.read16(model + model_object_offset);
            const uint32_t descriptor = object_descriptors + descriptor_size * index;
            if (index > last_object_index) stop("Wing War draw distance: invalid scenery ROM address %08x\n", descriptor);
            // Only the difference to the reference is stored, since the list position is one where
            // the game's matrix already places the reference record.
            const float dx = read_float(m, record) - x0;
            const float dy = read_float(m, record + 4) - y0;
            const float dz = read_float(m, record + 8) - z0;
            if (!std::isfinite(dx) || !std::isfinite(dy) || !std::isfinite(dz))
                stop("Wing War draw distance: non-finite scenery position %08x\n", record);
            game::render_object& o = objects.emplace_back();
            o.texture = m.read32(descriptor);
            o.polygon = m.read32(descriptor + 4);
            o.size = m.read32(descriptor + 8);
            // The list's object command has no transform flag or scale: an
            // identity rotation with the offset from the reference.
            o.record = record;
            o.matrix = {1, 0, 0, 0, 1, 0, 0, 0, 1, dx, dy, dz};
            o.has_matrix = true;
            // The ROM address is the same in every frame, so it can tell one piece of scenery from
            // another over time.
            o.identity = record;
        }
    }
    return objects;
}

} // namespace

uint32_t lod_result(bool lod, uint32_t pc, uint32_t word) { return pc == lod_pc && !lod ? lod_distance : word; }

// position is changed only when the pass ended with a reference record; in the other cases the
// caller's value stands and the result is empty.
std::vector<game::render_object> scenery_objects(model1& m, gameplay_state& s, uint32_t& position) {
    const uint32_t pc = m.cpu.reg[v60_device::R_PC];
    if (pc != scenery_pc_first && pc != scenery_pc_other && pc != scenery_pc_end) return {};
    const uint32_t cursor = m.cpu.reg[14];
    if (!within(cursor, list_cursor_first, list_cursor_last))
        stop("Wing War draw distance: invalid scenery display-list cursor %08x\n", cursor);
    scenery_list& list = s.scenery_lists[size_t(list_of_cursor(cursor))];
    if (pc != scenery_pc_end) {
        note_drawn_record(m, s, list, pc, position);
        return {};
    }
    // No reference means the switch was off or the first writer drew nothing, so there is no
    // origin to place added scenery from.
    if (!list.saved_valid) {
        clear(list);
        return {};
    }
    // The added scenery goes in where the game's began, so that the game's
    // own nearer scenery is drawn over it.
    position = list.saved_word;
    std::vector<game::render_object> objects;
    if (list.extended) objects = grid_objects(m, list);
    // Clearing comes after grid_objects, which still needs the reference and the drawn set.
    clear(list);
    return objects;
}

} // namespace game::wingwar
