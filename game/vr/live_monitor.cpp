/*
 * Car records go from the master to the monitor in two steps that share the gameplay_state.
 * vr_live_monitor_sync checks both machines, copies the master's records from the racer count up
 * to 15 into monitor_racers and sets monitor_racer_count last. vr_live_monitor_read16 then writes
 * one of those copies into the monitor's RAM when the game reads that record's cell word. A count
 * of zero means there is no usable copy, so the sync has to come before the frame's reads.
 * vr_standalone_livery shares no data with these two and overwrites five words of the player's
 * record from a ROM row.
 */
#include "game/vr/live_monitor.h"

#include "board/model1.h"
#include "game/vr/vr_game.h"

#include <cstring>

namespace game::vr {

namespace {

constexpr uint32_t monitor_records = 0x400D00;
constexpr uint32_t monitor_record_size = 0x280;
constexpr uint32_t monitor_copied_from = 0x14;  // a record's copied bytes: 0x14-0x1C5
constexpr uint32_t monitor_cell_word = 0x34;
constexpr uint32_t monitor_agreed_byte = 0x501934;  // both linked machines hold the same value
constexpr uint32_t livery_colour_byte = 0x40DCA2;  // the chosen car colour, 0 none, 1-7
constexpr uint32_t livery_reset_byte = 0x400E23;
constexpr uint32_t livery_rows = 0xFCD195;  // eight 32-byte rows

uint8_t* backup_bytes(model1& m, uint32_t address) { return &m.backup_ram[address - 0x400000]; }

// A link that races: enabled, not failed, in a phase the exchange serves.
bool link_in_play(const model1& m) {
    return m.link && m.link->enable && !m.link->failed && m.link->memory[1] <= 2;
}

} // namespace

void vr_live_monitor_sync(model1& m, gameplay_state& s, model1* master) {
    // Cleared first so that each early return below, even one halfway through the copying, leaves
    // the reads untouched.
    s.monitor_racer_count = 0;
    if (!master || !m.link || m.link->memory[2] != 0) return;
    if (vr_game_state(m) != 20 || vr_game_state(*master) != 20) return;
    if (work_byte(m, monitor_agreed_byte) != work_byte(*master, monitor_agreed_byte)) return;
    if (master->game_id != m.game_id || !master->link) {
        report_once(m, "VR Live Monitor: race source must be the linked master");
        return;
    }
    // A link not (yet) in play isn't an error: the monitor keeps its own cars.
    if (!link_in_play(m) || !link_in_play(*master)) return;
    if (master->link->memory[2] != 1) {
        report_once(m, "VR Live Monitor: race source must be the linked master");
        return;
    }
    const uint32_t racers = master->link->memory[3];
    if (racers < 1 || racers > 4) {
        report_once(m, "VR Live Monitor: invalid racer count %d", static_cast<int>(racers));
        return;
    }
    // Records below the racer count stay the monitor's own: with 2 racers the copying starts at
    // record 2, 0x401200.
    for (uint32_t k = racers; k < 16; ++k) {
        const uint32_t record = monitor_records + k * monitor_record_size;
        if (*backup_bytes(m, record + 4) != *backup_bytes(*master, record + 4)) {
            report_once(m, "VR Live Monitor: master/observer AI identity mismatch at %06x", record);
            return;
        }
        monitor_racer& slot = s.monitor_racers[k];
        slot.first_word = static_cast<int32_t>(backup_word(*master, record));
        std::memcpy(slot.record_bytes.data(), backup_bytes(*master, record + monitor_copied_from), slot.record_bytes.size());
    }
    s.monitor_racer_count = racers;
}

uint16_t vr_live_monitor_read16(model1& m, gameplay_state& s, uint32_t address, uint16_t value) {
    if (s.monitor_racer_count == 0 || vr_game_state(m) != 20) return value;
    const uint32_t record = m.cpu.reg[25];
    const int k = car_index(record);
    // The game keeps the current record's address in register 25; only a read of that record's own
    // cell word starts the copy.
    if (k < 0 || address != record + monitor_cell_word || static_cast<uint32_t>(k) < s.monitor_racer_count) return value;
    const monitor_racer& slot = s.monitor_racers[static_cast<std::size_t>(k)];
    m.write32(record, static_cast<uint32_t>(slot.first_word));
    std::memcpy(backup_bytes(m, record + monitor_copied_from), slot.record_bytes.data(), slot.record_bytes.size());
    // The value passed in was read before the copy was written, so the answer comes from the copy:
    // 0x34 - 0x14 = 32, bytes 32 and 33, low byte first.
    constexpr std::size_t at = monitor_cell_word - monitor_copied_from;
    return static_cast<uint16_t>(slot.record_bytes[at] | slot.record_bytes[at + 1] << 8);
}

void vr_standalone_livery(model1& m, gameplay_state& s) {
    // Handled before the colour tests, so it runs once after the flag is set even with standalone
    // colour off. A byte that already holds something is kept.
    if (s.reset_frame_pending) {
        s.reset_frame_pending = false;
        if (*backup_bytes(m, livery_reset_byte) == 0) *backup_bytes(m, livery_reset_byte) = 15;
    }
    const uint8_t state = vr_game_state(m);
    if (!s.standalone_car_colour || (state != 20 && state != 18)) return;
    if (*backup_bytes(m, link_role_address) != 0) return;
    const uint32_t colour = *backup_bytes(m, livery_colour_byte);
    if (colour == 0) return;
    const uint32_t record = work_word(m, player_record_address);
    if (colour > 7 || car_index(record) < 0) {
        report_once(m, "VR: invalid standalone livery color %u or player record %06x", colour, record);
        return;
    }
    // Colour 0 has returned above, so row 0 is not reached; colour 3 takes the row at 0xFCD195 +
    // 96 = 0xFCD1F5.
    const uint32_t row = livery_rows + 32 * colour;
    // Row word -> record offset, in this order.
    constexpr uint32_t moves[5][2] = {{4, 0x18}, {0, 0xAC}, {8, 0xA2}, {12, 0xA8}, {16, 0xB0}};
    for (const auto& move : moves) m.write32(record + move[1], m.read32(row + move[0]));
}

} // namespace game::vr
