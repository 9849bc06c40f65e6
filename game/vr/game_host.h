#pragma once
// The running game as the front ends (the single-cabinet host, the menus,
// two-cabinet play) see it. A front end makes one with make_game_host,
// attaches it to one cabinet through a cabinet_context and drives the game
// through it; the host calls back only through the context's callbacks.
#include "board/link_board.h"
#include "link/lan/lan_types.h"
#include "menu/menu_item.h"
#include "startup/control_profile.h"

#include <SDL3/SDL_events.h>

#include <cstdint>
#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

class model1;
class replay_session;

namespace race_replay {
struct race_recording;
}

namespace romset {
struct definition;
}

// What a front end hands the game host for one cabinet. It outlives the
// attachment. Calling a callback the front end left empty is a programming
// error (std::bad_function_call).
struct cabinet_context {
    model1* machine = nullptr;
    std::string data_folder;
    std::string assets_folder;
    const bool* pc_play_style = nullptr;  // true: no boot screen, free play

    std::function<void()> settings_changed;
    std::function<void(menu_page)> push_page;
    std::function<menu_item()> back_item;
    std::function<void()> open_service_menu;
    std::function<void(menu_page, int)> replace_page;
    std::function<void(const std::string& prompt, std::function<bool(const SDL_Event&)> on_event,
                       std::function<void()> on_cancel)>
        capture_input;
    std::function<void()> refresh_menu;
    std::function<void()> after_state_restore;

    bool input_replay = false;
    bool replay_allowed = false;
    bool record_replay_events = false;
    int link_role = 0;  // 0 unlinked, 1 master, 2 slave, 3 Live Monitor
    bool solo = false;
};

struct race_phase_info {
    uint32_t phase = 0;
    uint32_t role = 0;
    uint32_t participants = 0;
    uint32_t subphase = 0;
};

struct local_multiplayer_profile {
    uint64_t version = 0;
    const char* game_settings_help = "";
    const char* shared_settings_help = "";
    const char* player_settings_help = "";
    const char* waiting_text = "";
    const char* axes_help = "";
    bool retire_disconnected = false;
    int most_players = 0;
};

// What a front end reads of one cabinet of a local link: its link memory's
// bytes 2 (its position, 0 for a relay) and 3 (the number of racers) and its
// board's exchange count; all zero for an empty slot or a machine without a
// link board.
struct cabinet_link_status {
    uint32_t id = 0;
    uint32_t racers = 0;
    uint64_t exchanges = 0;
};

// Cabinets of one process linked together, as a front end drives them.
// Errors of a linked frame come out of run_frame as exceptions; the front
// end ends the linked race on any of them.
class local_cabinet_link {
public:
    virtual ~local_cabinet_link() = default;
    virtual void run_frame() = 0;
    // Cabinets 0-3 the racers of a group link (0-2: player 1, player 2 and
    // the monitor of a link of two), 4 the Live Monitor of a group.
    virtual cabinet_link_status cabinet_status(unsigned index) = 0;
    // The machine's player left: it races on as its last snapshot shows.
    virtual bool retire_cabinet(model1* machine) = 0;
};

// A game's in-memory race replays: whether one can be shown, the race
// recording the host keeps of the running race, and the steps the front end
// calls around every machine frame.
class replay_support {
public:
    virtual ~replay_support() = default;

    // A recording that holds frames and hasn't failed: a finished one after
    // the race, one still running during it.
    virtual bool replay_available() = 0;
    // The race itself is running (not its start phase).
    virtual bool racing() = 0;
    virtual bool replay_allowed() = 0;
    // Before each machine frame, after game_host::on_frame.
    virtual void capture_frame() = 0;
    // The recording in that state (finished or not) when it holds frames; else null.
    virtual std::shared_ptr<const race_replay::race_recording> recording(bool complete) = 0;
    // Around a replay shown in the middle of a race.
    virtual void suspend_recording() = 0;
    virtual void resume_recording() = 0;
    // Runs the recording's start checkpoint on `machine`; false without one.
    virtual bool restore_start_checkpoint(model1& machine) = 0;
    // The last replay problem, "" when there was none.
    virtual const std::string& last_message() = 0;
    // A stopped replay of this game's recordings on `live`'s ROM images.
    virtual std::unique_ptr<replay_session> make_replay_session(model1& live) = 0;
};

class game_host {
public:
    virtual ~game_host() = default;

    // The game's ROM set; its name is the current game id.
    virtual const ::romset::definition& romset() const = 0;
    // The game's control description, constant for the run.
    virtual const control_profile& controls() const = 0;
    // The new value of analog channel `channel` from the two actions that
    // drive it and the player's analog value and steering curve.
    virtual uint8_t filter_steering(model1& machine, int channel, bool first, bool second, uint8_t value,
                                    uint8_t curve) = 0;
    // Forgets what the steering filter keeps between frames (the wheel
    // centred, no selector repeat): the player's inputs went unread for a
    // while, so a key held before must not carry on from where it was.
    virtual void reset_steering() {}
    // The game's own keys of "settings.ini"; absent keys change nothing.
    virtual void load_settings(const std::map<std::string, std::string>& settings) = 0;
    // Appends the game's own lines to the settings file being written.
    virtual void write_settings(std::FILE* file) const = 0;
    virtual std::map<std::string, std::string> settings_pairs() const = 0;
    // Empty: the machine keeps the EEPROM image it has.
    virtual std::vector<uint8_t> default_eeprom(model1& machine) = 0;
    // False when the game can't run on this machine; the caller decides
    // whether that ends the run (it must not end other cabinets').
    virtual bool attach(cabinet_context& context) = 0;
    virtual void before_boot() = 0;
    virtual bool code_patched() = 0;
    // After every boot or reset; true: the game must boot once more to read
    // the EEPROM settings the host changed.
    virtual bool on_reset() = 0;
    virtual void after_boot() = 0;
    virtual bool set_picture_aspect(float aspect) = 0;
    virtual bool keep_four_three() = 0;
    virtual const char* wide_shape_help() = 0;
    virtual bool has_play_style() = 0;
    virtual void commit_machine_settings() = 0;
    virtual void after_settings_change() = 0;
    virtual std::vector<menu_item> display_menu_extra_items() = 0;
    virtual std::vector<menu_item> display_quality_menu_items() = 0;
    virtual std::vector<menu_item> sound_menu_items() = 0;
    virtual std::vector<menu_item> game_menu_items() = 0;
    virtual std::vector<menu_item> player_menu_items() = 0;
    virtual std::vector<menu_item> shared_menu_items() = 0;
    virtual bool sync_shared_settings(model1& source) = 0;
    virtual std::vector<menu_item> extra_game_items() = 0;
    virtual std::vector<menu_item> extra_control_items() = 0;
    // 0 nothing changed, 1 reset the machine, 2 reset and recompile.
    virtual int apply_machine_settings() = 0;
    // Before each machine frame, with the inputs in the machine's latches.
    virtual void on_frame() = 0;
    // After each machine frame.
    virtual void capture_replay_step() = 0;
    // Null for a game without race replays.
    virtual replay_support* replay() = 0;
    virtual bool racing() = 0;
    virtual bool in_attract_mode() = 0;
    virtual bool can_restart_race() = 0;
    virtual bool restart_race() = 0;
    virtual bool suppress_picture() = 0;
    virtual bool joinable_phase() = 0;
    virtual const local_multiplayer_profile* local_multiplayer() = 0;
    virtual race_phase_info race_phase(model1& machine) = 0;
    virtual void before_boot_reset() = 0;
    virtual bool past_boot(model1& machine) = 0;
    // Links of machines of this process; null for a game without them.
    // Throw std::invalid_argument for a group that can't be linked.
    virtual std::unique_ptr<local_cabinet_link> make_local_link(model1* /*player1*/, model1* /*player2*/,
                                                                model1* /*monitor*/) {
        return nullptr;
    }
    virtual std::unique_ptr<local_cabinet_link> make_group_link(model1* const* /*machines*/, std::size_t /*count*/,
                                                                model1* /*monitor*/) {
        return nullptr;
    }
    virtual bool supports_lan() = 0;
    // The game's LAN configuration (tag, game byte, ports, mode ...).
    virtual void lan_settings(::lan_settings& out) = 0;
    // What a LAN cabinet that dropped out shows the others, made from its
    // last link snapshot; empty when the game has no such policy.
    virtual std::function<link_snapshot(link_snapshot)> lan_retire() { return {}; }
    virtual std::vector<uint8_t> shared_race_settings() = 0;
    virtual bool apply_shared_race_settings(const uint8_t* data, std::size_t size) = 0;
    // (offset, length) of backup RAM copied from the first cabinet.
    virtual std::pair<std::size_t, std::size_t> shared_nvram_range() = 0;
    virtual const char* options_file_name() = 0;
    virtual std::string options_text() = 0;
    virtual void load_options(const std::string& contents) = 0;
    virtual int options_revision() = 0;
    // Six trace columns, zeroed by the caller.
    virtual void append_trace(uint32_t& hp1, uint32_t& hp2, uint32_t& replay, uint32_t& live, uint32_t& r1,
                              uint32_t& r2) = 0;
};

// Makes the Virtua Racing host, the one game host of this program.
std::unique_ptr<game_host> make_game_host();
