#pragma once
// Booting a machine: reset, and in PC play style the game's boot run hidden
// and silent until the game says it has booted, so the player never sees the
// boot screen. In arcade play style the boot is left to the visible run.
#include <cstdint>

class model1;
class game_host;
struct scene_change_tracker;

// Hidden boot frames at most: a game that never sets its boot word is
// shown after this many.
inline constexpr int most_boot_frames = 900;

struct boot_record {
    model1& machine;
    game_host& game;
    bool pc_play_style = true;
    const bool* interpreted = nullptr;        // null or true: no recompiler to bind again
    scene_change_tracker* tracker = nullptr;  // null: the loop starts with a fresh one
    uint64_t* hidden_frames = nullptr;        // receives the number of hidden boot frames
};

void boot_machine(const boot_record& r);

// The profile's boot word (when it names one) set to zero in work RAM: it
// reads zero until the game's own start-up code sets it.
void clear_boot_word(model1& m);
