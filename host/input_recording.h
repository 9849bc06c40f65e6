#pragma once
// Input recordings: a run's inputs from a cold boot, every machine frame's
// three button bytes, eight analog values and cheat bits, with the RAM hash
// after the last frame and the EEPROM image the run started from, stored as
// "M1INPUT" text. The replay runner and the recording made in play are in
// host/input_replay.h.
#include "game/input_frame.h"

#include <cstddef>
#include <cstdint>
#include <istream>
#include <string>
#include <string_view>
#include <vector>

inline constexpr std::size_t input_recording_max_frames = 1'000'000;

struct input_recording {
    std::vector<input_frame> frames;
    uint64_t ram_hash = 0;         // recording_ram_hash after the last frame
    std::vector<uint8_t> eeprom;   // empty or the 128-byte I/O board EEPROM image
};

// Reads an "M1INPUT" text for `game_id`; "" on success, the recording then
// moved into `out`; otherwise the message, and `out` untouched.
std::string read_input_replay(std::istream& in, std::string_view game_id, input_recording& out);
// The file at `path` through read_input_replay.
std::string open_input_replay(const std::string& path, std::string_view game_id, input_recording& out);

// Writes the recording as "M1INPUT" text (version 1, 2 or 3, the least that
// holds it). Everything is checked first and a recording the reader would
// refuse is not written; the text goes to `path` + ".tmp" and is renamed
// over `path`, so a failure keeps the last good file. "" on success.
std::string write_input_recording(const std::string& path, std::string_view game_id, const input_recording& rec);
