#pragma once
// Virtua Racing's registration and module state: the profiles the registry
// holds, the state the module's hooks share on a machine, its user switches,
// the game-state queries and the camera-cycle button.
#include "game/game_types.h"
#include "game/gameplay.h"
#include "game/registry.h"
#include "game/video_profile.h"
#include "link/lan/lan_types.h"

#include <array>
#include <bitset>
#include <cstdint>
#include <set>
#include <string>
#include <vector>

class model1;

namespace game::vr {

extern const game::profile PROFILE;
extern const game::io_profile IO_PROFILE;
extern game::video_profile VIDEO;
// Referenced by the game host so that linking the host links the registration.
extern const game::registration REGISTRATION;

// Its LAN configuration: data blocks (the link board's snapshots), rooms of up
// to four computers, discovery at 19794 and probes at 19795.
inline constexpr lan_settings LAN_SETTINGS{
    .tag = {'M', '1', 'V', 'R'}, .game = 3, .base_port = 19794, .input_bytes = 0, .frames_ahead = 0,
    .loss_percent = 0, .mode = 1, .room_port = 0, .most_computers = 4};

// A LAN cabinet that dropped out stays a slave (byte 1 = 2) whose link data
// counts (byte 4 = 1); everything from byte 199 on is cleared.
std::array<uint8_t, 4096> retire_lan_snapshot(std::array<uint8_t, 4096> snapshot);

// The game's state byte in work RAM: 3 and 7 attract mode, 16 course
// selection, 18 race start, 18-20 a race, 20 racing, 30 initials entry.
inline constexpr uint32_t game_state_address = 0x501138;
// Game memory more than one of the module's hooks reads.
inline constexpr uint32_t player_record_address = 0x501320;  // the player's car record
inline constexpr uint32_t budget_address = 0x5011B0;         // the game's polygon budget
inline constexpr uint32_t link_role_address = 0x40DC8C;      // backup RAM: 0 alone, 3 a Live Monitor
uint8_t vr_game_state(model1& machine);
// Bytes and little-endian words of the work RAM at V60 0x500000 and the
// backup RAM at 0x400000, read directly (no bus, no game hooks).
uint8_t work_byte(model1& machine, uint32_t address);
uint32_t work_word(model1& machine, uint32_t address);
uint32_t backup_word(model1& machine, uint32_t address);

// Little-endian reads of the program ROM (as the V60 sees it, bank
// included), the backup RAM and the work RAM; anything else reads as 0.
// Unlike the bus reads these never touch a FIFO or an I/O port, nor call the
// game's read hooks: the hooks read addresses taken from registers and game
// records through them, which must not change the emulation.
uint8_t peek8(model1& machine, uint32_t address);
uint16_t peek16(model1& machine, uint32_t address);
uint32_t peek32(model1& machine, uint32_t address);
float peek_float(model1& machine, uint32_t address);

// The two V60 windows that show the program ROM: 0x000000-0x2FFFFF and
// 0xF80000-0xFFFFFF. True when all `bytes` from `address` lie in one.
bool in_rom_window(uint32_t address, uint32_t bytes);
// The number of 32-bit words of the polygon ROM.
uint32_t polygon_rom_words(const model1& machine);

// The sixteen car records 0x400D00 + k x 0x280; -1 for any other address.
int car_index(uint32_t record);
// Whether the game's own cell bitmap at 0x501AC0 has cell n (0-255) set.
bool game_draws_cell(model1& machine, uint32_t cell);

// An animated prop seen while the game read its cell's visibility word.
struct prop_sighting {
    uint32_t record = 0;     // V60 address of the prop's record
    bool game_shows = false;  // the game's own visibility bit for the prop's cell
};

// A computer car of the linked master, copied for a Live Monitor.
struct monitor_racer {
    int32_t first_word = 0;                // the record's first word
    std::array<uint8_t, 434> record_bytes{};  // the record from offset 0x14 to 0x1C5
};

// Shared by the module's hooks on one machine; copied whole (vectors too)
// into the race start checkpoint.
struct gameplay_state : game::gameplay_state {
    // The four user switches: a quick restart keeps their live values.
    bool extended_draw_distance = true;
    bool lod = false;
    bool player_model_rivals = false;
    bool standalone_car_colour = false;

    bool cells_ready = false;
    // The game's last visible-cell list in its order (at most 25 cells).
    std::array<uint8_t, 25> listed_order{};
    uint8_t listed_count = 0;
    bool reset_frame_pending = false;
    std::array<float, 4> sky_view{};
    std::array<float, 4> previous_sky_view{};
    bool sky_view_valid = false;
    uint32_t replay_game_view = 0;
    uint32_t replay_broadcast_view = 5;

    // The course cells and cars of the extended draw distance.
    std::array<bool, 256> listed_cells{};  // the game's last visible-cell list
    std::bitset<256> visible_cells;        // the 5 x 5 cells around the camera's
    std::array<bool, 16> drawn_cars{};     // cars the game drew itself in this list
    bool drawn_cars_noted = false;
    std::vector<prop_sighting> collected_props;
    std::vector<prop_sighting> pending_props;  // emptied when the draw distance is set

    // The master's computer cars while a Live Monitor holds a copy; a count
    // of 0 means no copy.
    std::array<monitor_racer, 16> monitor_racers{};
    uint32_t monitor_racer_count = 0;

    // The consistency messages already printed: the hooks run for every
    // list word, so each line is printed once a run.
    std::set<std::string> reported;
};

// Prints one "VR ..." line on standard error, once per machine and text.
void report_once(model1& machine, const char* format, ...) __attribute__((format(printf, 2, 3)));

game::gameplay_callbacks create_gameplay(model1& machine);

// The machine's module state; null when it isn't Virtua Racing's.
gameplay_state* state_of(model1& machine);

// These require a Virtua Racing machine. Setting the draw distance drops the
// cells and props gathered under the old one.
void set_extended_draw_distance(model1& machine, bool on);
void set_lod(model1& machine, bool on);
void set_player_model_rivals(model1& machine, bool on);
// False (with a message) when the program image lacks the coloured-model table.
bool enable_standalone_car_color(model1& machine);

bool in_attract_mode(model1& machine);
bool in_course_selection(model1& machine);

// Presses the game's own view buttons so that one press of the player's
// camera button moves to the next view.
struct camera_cycle {
    bool previous = false;
    int frames_left = 0;
    int target = 0;  // 0-3: VR1 (Red) .. VR4 (Green), as the view needs
    void update(model1& machine, bool pressed);
};

} // namespace game::vr
