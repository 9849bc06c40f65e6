/*
 * Gives a test a game host whose answers are fixed and which keeps no state between calls. Hooks
 * return without effect, queries report nothing to offer, and the few exceptions let a caller
 * carry on: attaching succeeds, the boot counts as finished and steering passes through unchanged.
 * A test derives from it and overrides what it wants to observe.
 */
#pragma once
// A game host that does nothing, for tests that need a host and override only
// the operations they look at. romset() and controls() stay to be defined.
#include "game/vr/game_host.h"

namespace test_support {

// Still abstract until a derived class supplies the two operations left open.
class null_game_host : public game_host {
public:
    // Hands back the raw value, whatever the other arguments say, so a test sees its own steering
    // input.
    uint8_t filter_steering(model1&, int, bool, bool, uint8_t value, uint8_t) override { return value; }
    void load_settings(const std::map<std::string, std::string>&) override {}
    void write_settings(std::FILE*) const override {}
    std::map<std::string, std::string> settings_pairs() const override { return {}; }
    // An empty vector, not a blank image of some size.
    std::vector<uint8_t> default_eeprom(model1&) override { return {}; }
    // True here, unlike most of the other yes or no answers, since false would report a failed
    // attach.
    bool attach(cabinet_context&) override { return true; }
    void before_boot() override {}
    bool code_patched() override { return false; }
    bool on_reset() override { return false; }
    void after_boot() override {}
    bool set_picture_aspect(float) override { return false; }
    bool keep_four_three() override { return false; }
    // An empty string, never null, so the result can be read as text.
    const char* wide_shape_help() override { return ""; }
    bool has_play_style() override { return false; }
    void commit_machine_settings() override {}
    void after_settings_change() override {}
    std::vector<menu_item> display_menu_extra_items() override { return {}; }
    std::vector<menu_item> display_quality_menu_items() override { return {}; }
    std::vector<menu_item> sound_menu_items() override { return {}; }
    std::vector<menu_item> game_menu_items() override { return {}; }
    std::vector<menu_item> player_menu_items() override { return {}; }
    std::vector<menu_item> shared_menu_items() override { return {}; }
    bool sync_shared_settings(model1&) override { return false; }
    std::vector<menu_item> extra_game_items() override { return {}; }
    std::vector<menu_item> extra_control_items() override { return {}; }
    int apply_machine_settings() override { return 0; }
    void on_frame() override {}
    void capture_replay_step() override {}
    // Null stands for no replay support; a test that needs replay has to override this.
    replay_support* replay() override { return nullptr; }
    bool racing() override { return false; }
    bool in_attract_mode() override { return false; }
    bool can_restart_race() override { return false; }
    bool restart_race() override { return false; }
    bool suppress_picture() override { return false; }
    bool joinable_phase() override { return false; }
    const local_multiplayer_profile* local_multiplayer() override { return nullptr; }
    race_phase_info race_phase(model1&) override { return {}; }
    void before_boot_reset() override {}
    // True from the first call, so nothing that waits for the boot to end is held up.
    bool past_boot(model1&) override { return true; }
    bool supports_lan() override { return false; }
    // Overwrites whatever the caller had in it with default values. The leading :: is needed
    // because the method's own name hides the type inside the class.
    void lan_settings(::lan_settings& out) override { out = {}; }
    std::vector<uint8_t> shared_race_settings() override { return {}; }
    bool apply_shared_race_settings(const uint8_t*, std::size_t) override { return false; }
    std::pair<std::size_t, std::size_t> shared_nvram_range() override { return {0, 0}; }
    const char* options_file_name() override { return ""; }
    std::string options_text() override { return {}; }
    void load_options(const std::string&) override {}
    // Constant, so a caller comparing revisions sees no change.
    int options_revision() override { return 0; }
    // Leaves all six values as the caller passed them.
    void append_trace(uint32_t&, uint32_t&, uint32_t&, uint32_t&, uint32_t&, uint32_t&) override {}
};

} // namespace test_support
