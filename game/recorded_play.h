#pragma once
// A stored input recording ("M1INPUT") as a scripted run: the recorded inputs
// frame by frame, and at the recording's last frame the proof that the
// machine reached exactly the recorded run's state, by the RAM hash the
// recorder stored. Star Wars Arcade and Wing War make their recorded
// scenarios from it.
#include "game/game_types.h"

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

struct input_recording;

namespace input_replay {

class recorded_play final : public game::auto_play {
public:
    // `eeprom` is empty or 128 bytes (make_recorded_play refuses any other).
    recorded_play(std::vector<input_frame> frames, uint64_t expected_hash, std::vector<uint8_t> eeprom,
                  std::string label);

    // The recording's EEPROM image into the machine's EEPROM, when it has one.
    void prepare_machine(model1& machine) override;
    // Recorded frame n for 1 <= n <= frames, else a neutral frame.
    input_frame frame_inputs(int frame) override;
    // Hashes the RAM at the last recorded frame only.
    std::string check_frame(int frame, model1& machine) override;
    std::string verdict() override;
    int frame_budget() override;

private:
    std::vector<input_frame> frames_;
    uint64_t expected_hash_ = 0;
    std::vector<uint8_t> eeprom_;
    std::string label_;
    bool matched_ = false;
};

// Reads the recording at `path` (relative to the working folder) for
// `game_id`. On any failure (no file, another game's or a damaged
// recording) prints "<label> recording scenario (run from the repository's
// folder): <reason>" on standard error and returns null.
std::unique_ptr<recorded_play> make_recorded_play(const std::string& path, std::string_view game_id,
                                                  const std::string& label);
// The same from a recording already read; refuses (null, and the same line)
// one without frames or with an EEPROM image neither empty nor 128 bytes.
std::unique_ptr<recorded_play> make_recorded_play(input_recording recording, const std::string& label);

} // namespace input_replay
