#pragma once
// The constant descriptions a game module hands to the registry, and the small
// records the registry's factories return.
#include <array>
#include <cstdint>
#include <functional>
#include <iosfwd>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "game/input_frame.h"

class model1;

namespace game {

struct gameplay_callbacks;
struct macro;  // an input-script macro, defined with the input scripts
struct video_profile;

// A game's short name ("vr", "swa", ...): a view over storage that lives as
// long as the program. Two ids are equal when their bytes are.
using id = std::string_view;

struct profile {
    game::id id{};
    std::string_view title{};         // NUL-terminated literal; also used as a C string
    std::string_view romset{};
    std::string_view code_map{};      // path of the recompiler's code map in the assets folder
    std::string_view regions_hint{};  // NUL-terminated literal
    std::optional<uint32_t> boot_word{};  // work-RAM offset of a word that is zero until booted
    std::optional<uint32_t> mode_byte{};  // V60 address of the game-mode byte
    uint32_t mode_value = 0;
    double speed_factor = 8.0;      // the V60 runs 5248 / speed_factor cycles a scanline
    std::optional<uint32_t> spare_address{};
    uint32_t spare_flag_1 = 0;
    uint32_t spare_flag_2 = 0;
};

struct analog_span {
    uint8_t low = 0;
    uint8_t high = 255;
    uint8_t invert = 0;
};

struct io_profile {
    std::array<std::string_view, 24> input_names{};  // bits of input bytes 0-2; empty = unused
    std::array<std::string_view, 8> analog_names{};  // empty = unused channel
    std::array<std::string_view, 8> analog_keys{};
    std::array<uint8_t, 8> analog_initial{};
    std::array<uint8_t, 8> analog_axis{};    // 0-5 gamepad axes, 0xFF none
    std::array<uint8_t, 8> analog_pedal{};
    std::array<analog_span, 8> analog_range{};  // low, high, invert
    std::array<uint8_t, 8> analog_player{};
    bool analog_on_window = false;  // channels exist without a low-level I/O board
};

// The game's high-level TGP: run after each word pushed into the TGP input
// FIFO, and at machine reset. Empty for a game without one.
struct tgp_hle {
    std::function<void()> after_push;
    std::function<void()> reset;
};

// A scripted-run driver. Frames are counted from 1.
class auto_play {
public:
    virtual ~auto_play() = default;
    virtual void prepare_machine(model1&) {}
    virtual input_frame frame_inputs(int frame) = 0;
    virtual input_frame machine_inputs(int frame, model1&);
    // Empty text = the checkpoint passed.
    virtual std::string check_frame(int frame, model1&) = 0;
    virtual std::string verdict() = 0;
    virtual int frame_budget() = 0;  // 0 when the run is not checked
};

using make_tgp_hle_fn = tgp_hle (*)(model1&);
using create_gameplay_fn = gameplay_callbacks (*)(model1&);
using make_auto_play_fn = std::unique_ptr<auto_play> (*)(const std::string& scenario, unsigned seed, bool checked);
using script_macro_fn = bool (*)(const std::string& name, std::istream& arguments, macro& out);

// One registry entry, copied into the registry by value.
struct definition {
    const game::profile* profile = nullptr;
    const game::io_profile* io_profile = nullptr;
    game::video_profile* video = nullptr;
    make_tgp_hle_fn make_tgp_hle = nullptr;
    create_gameplay_fn create_gameplay = nullptr;
    make_auto_play_fn make_auto_play = nullptr;
    script_macro_fn script_macro = nullptr;
};

} // namespace game
