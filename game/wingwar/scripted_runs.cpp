/*
 * Builds the automatic players for the named scenarios. Two of them share the play class, which
 * holds the controls still, watches the machine frame by frame and gives a verdict at the end; the
 * other two replay recorded input files. In play, check_frame gathers the counts and the
 * checkpoint flag that verdict later reads, and an empty string from either means no complaint.
 */
#include "game/wingwar/scripted_runs.h"

#include "board/model1.h"
#include "board/model1io.h"
#include "game/recorded_play.h"

#include <cstring>

namespace game::wingwar {

namespace {

// The boot checkpoint's frame, and the frames each run needs.
constexpr int boot_checkpoint = 700;
constexpr int boot_budget = 700, attract_budget = 7200;
constexpr int32_t geometry_needed = 100;
// Where the I/O board's program leaves "SEGA" in the shared window once its
// handshake with the main board is done.
constexpr std::size_t handshake_offset = 0x1A;

// Frame numbers are expected to rise and to include 700: the checkpoint is tested on that frame
// alone, and verdict fails if it was never passed.
class play final : public game::auto_play {
public:
    play(bool boot_only, bool checked) : boot_only_(boot_only), checked_(checked) {}

    // Stick centred, throttle at its least; nothing pressed.
    input_frame frame_inputs(int) override {
        input_frame in;
        in.analog[0] = 128;
        in.analog[1] = 128;
        in.analog[2] = 1;
        return in;
    }

    std::string check_frame(int n, model1& m) override {
        if (!checked_) return "";
        last_frame_ = n;
        if (!m.io_board && !m.io_board2) return "Wing War script requires the Advanced I/O board ROM";
        if (!m.tgp_low) return "Wing War script requires the real TGP program";
        if (!m.unhandled_tgp_calls.empty()) return "Wing War script encountered an unhandled TGP call";
        // Frames with at least one 3D object are counted twice over, once in total and once for
        // those after frame 700. The attract run thus can't pass on geometry from the boot alone.
        if (m.drawn_3d_objects >= 1) {
            ++geometry_frames_;
            if (n > boot_checkpoint) ++late_geometry_frames_;
        }
        if (n == boot_checkpoint) {
            if (std::memcmp(m.io_window_ram + handshake_offset, "SEGA", 4) != 0)
                return "Wing War boot did not complete the I/O board handshake";
            if (!m.io_board2 || m.io_board2->cpu.cycles == 0 || m.tgp_cycles_executed() == 0 ||
                geometry_frames_ < geometry_needed)
                return "Wing War boot did not reach sustained geometry submission";
            reached_ = true;
        }
        return "";
    }

    // A checked run passes only if the checkpoint was reached and the last frame seen is at least
    // the budget. Attract also needs 100 geometry frames after the checkpoint.
    std::string verdict() override {
        if (!checked_) return "";
        if (reached_ && last_frame_ >= frame_budget()) {
            if (boot_only_ || late_geometry_frames_ >= geometry_needed) return "";
            return "Wing War attract run did not sustain geometry submission";
        }
        return "Wing War script ended before its boot/attract checkpoint";
    }

    // An unchecked run reports a budget of 0, and its other checks return at once.
    int frame_budget() override { return !checked_ ? 0 : boot_only_ ? boot_budget : attract_budget; }

private:
    bool boot_only_;
    bool checked_;
    bool reached_ = false;
    int32_t last_frame_ = 0;
    int32_t geometry_frames_ = 0;
    int32_t late_geometry_frames_ = 0;
};

} // namespace

// checked matters only for attract and boot; the recorded plays are made without it.
std::unique_ptr<game::auto_play> make_auto_play(const std::string& scenario, unsigned, bool checked) {
    if (scenario.empty() || scenario == "attract") return std::make_unique<play>(false, checked);
    if (scenario == "boot") return std::make_unique<play>(true, checked);
    if (scenario == "complete")
        return input_replay::make_recorded_play("tests/games/wingwar/recordings/manual-complete-game.inputs",
                                                "wingwar", "Wing War");
    if (scenario == "recording")
        return input_replay::make_recorded_play("tests/games/wingwar/recordings/manual-playthrough.inputs", "wingwar",
                                                "Wing War");
    return nullptr;
}

} // namespace game::wingwar
