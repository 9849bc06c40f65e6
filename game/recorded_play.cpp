/*
 * Replays stored input frames into a machine and proves the run by comparing one RAM hash at the
 * last frame. The factory taking a path reads the file and hands the result to the factory taking
 * a recording, which checks it and moves its contents into the player. The EEPROM image has to go
 * in before the first frame is played, since the hash can match only from the same starting state.
 * check_frame() records success in `matched_`, and verdict() reports from that flag alone.
 */
#include "game/recorded_play.h"

#include "board/machine_inputs.h"
#include "board/model1.h"
#include "game/eeprom_words.h"
#include "host/input_recording.h"

#include <algorithm>
#include <cstdio>
#include <utility>

namespace input_replay {

namespace {

void refuse(const std::string& label, const std::string& reason) {
    std::fprintf(stderr, "%s recording scenario (run from the repository's folder): %s\n", label.c_str(),
                 reason.c_str());
}

} // namespace

recorded_play::recorded_play(std::vector<input_frame> frames, uint64_t expected_hash, std::vector<uint8_t> eeprom,
                             std::string label)
    : frames_(std::move(frames)), expected_hash_(expected_hash), eeprom_(std::move(eeprom)), label_(std::move(label)) {}

void recorded_play::prepare_machine(model1& machine) {
    // An empty image also ends here, which leaves the machine's EEPROM as it was.
    if (eeprom_.size() != game::eeprom_bytes{}.size()) return;
    game::eeprom_bytes image{};
    std::copy(eeprom_.begin(), eeprom_.end(), image.begin());
    game::write_eeprom_bytes(machine, image);
}

input_frame recorded_play::frame_inputs(int frame) {
    // Frames count from 1, so 0 must be caught before the subtraction below. With three frames
    // stored, frame 3 reads index 2 and frame 4 gets the neutral frame, whose -1 analog values
    // leave the channels alone.
    if (frame < 1 || static_cast<std::size_t>(frame) > frames_.size()) return input_frame{};
    return frames_[static_cast<std::size_t>(frame) - 1];
}

std::string recorded_play::check_frame(int frame, model1& machine) {
    if (static_cast<std::size_t>(frame) != frames_.size()) return "";
    if (recording_ram_hash(machine) != expected_hash_)
        return label_ + " recording diverged: RAM hash differs from the recorded run's at its last frame";
    // Reached only when the hashes agree, so a run that stops early or diverges leaves the flag
    // false.
    matched_ = true;
    return "";
}

std::string recorded_play::verdict() {
    return matched_ ? "" : label_ + " recording: the run ended before the recording's last frame";
}

// The budget is also the number of the frame at which check_frame() hashes, so a shorter run can't
// pass the verdict.
int recorded_play::frame_budget() { return static_cast<int>(frames_.size()); }

std::unique_ptr<recorded_play> make_recorded_play(const std::string& path, std::string_view game_id,
                                                  const std::string& label) {
    input_recording recording;
    if (const std::string error = open_input_replay(path, game_id, recording); !error.empty()) {
        refuse(label, error);
        return nullptr;
    }
    return make_recorded_play(std::move(recording), label);
}

std::unique_ptr<recorded_play> make_recorded_play(input_recording recording, const std::string& label) {
    // With no frames, no frame number from 1 up would equal the frame count, and the hash would
    // never be compared.
    if (recording.frames.empty()) {
        refuse(label, "the recording has no frames");
        return nullptr;
    }
    // The image is copied whole into a 128-byte EEPROM: any other size would
    // be cut or leave part of it stale.
    if (!recording.eeprom.empty() && recording.eeprom.size() != game::eeprom_bytes{}.size()) {
        refuse(label, "the recording's EEPROM image has " + std::to_string(recording.eeprom.size()) +
                          " bytes; it must have none or 128");
        return nullptr;
    }
    return std::make_unique<recorded_play>(std::move(recording.frames), recording.ram_hash,
                                           std::move(recording.eeprom), label);
}

} // namespace input_replay
