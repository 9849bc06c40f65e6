#pragma once
// Input scripts (M1_SCRIPT): a small text language that becomes a list of
// machine frames -- input bytes held and pressed, a game's own macros, and
// pokes into the machine's RAM -- plus a frame range that marks a capture
// window. The frames are ORed into the live inputs, one per machine frame.
#include <array>
#include <cstdint>
#include <istream>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

class model1;

struct script_poke {
    uint32_t address = 0;
    uint8_t value = 0;
};

// Frames of the script in runs: `count` machine frames of the same bytes,
// the pokes written before the first of them. A "wait" of millions of
// frames is one run, not millions of records.
struct script_run {
    uint64_t count = 0;
    std::array<uint8_t, 3> ports{};       // ORed into the live input bytes (1 = pressed)
    std::vector<script_poke> nvram_pokes; // battery-backed RAM at the address's low 16 bits
    std::vector<script_poke> ram_pokes;   // work RAM at (address - 0x500000) mod its size
};

inline constexpr uint64_t no_script_mark = std::numeric_limits<uint64_t>::max();
// A script longer than this is cut there with a line: "wait -1" alone
// would otherwise ask for four billion frames.
inline constexpr uint64_t script_frame_cap = 100'000'000;

struct input_script {
    std::vector<script_run> runs;
    uint64_t frames = 0;                     // all runs' frames
    uint64_t cursor = 0;                     // the next frame to consume
    std::size_t run = 0;                     // ... its run
    uint64_t into_run = 0;                   // ... and its place there
    uint64_t record_start = no_script_mark;  // "rec": the capture window [start, stop)
    uint64_t record_stop = no_script_mark;   // "stop"
    std::vector<script_poke> pending_nvram, pending_ram;  // pokes waiting for the next frame
    std::array<uint8_t, 3> held{};

    // The capture window holds the cursor.
    bool recording() const { return cursor >= record_start && cursor < record_stop; }
    // A set stop that the cursor has reached: the capture run ends.
    bool stopped() const { return record_stop != no_script_mark && cursor >= record_stop; }
};

// Appends `count` frames of the held bytes ORed with `extra`; the first takes
// the pending pokes. False when the cap is reached (nothing past it is added).
bool append_script_frames(input_script& script, uint64_t count, const std::array<uint8_t, 3>& extra = {});

// Reads a script's lines; `game_id` names the game whose macros apply.
// Lines that can't be read are skipped with a line on the log.
void read_input_script(std::istream& in, std::string_view game_id, input_script& script);
// The file at `path`: nothing (and no line) when it can't be opened; else
// read_input_script and "script: %zu frames, recording %zu-%zu".
void read_input_script(const std::string& path, std::string_view game_id, input_script& script);

// The frame at the cursor for the machine frame about to run: its pokes go
// into the machine's RAM, its bytes are ORed into `bytes` (active high), and
// the cursor moves on. Nothing once the frames are used up.
void apply_script_frame(input_script& script, model1& machine, uint8_t bytes[3]);
