#pragma once
// Two-cabinet play: up to four player cabinets and a muted spectator (the
// Live Monitor) in one process. Each cabinet is a whole machine with its own
// game host, settings, saves, recompiler state and 3D back end; the session
// record holds them in five slots (players 1 to 4, then the Live Monitor)
// together with what the session loop shares between them.
//
// Everything here runs on the main thread, except a frame the session hands
// to its game thread (`worker`), during which the main thread touches no
// machine. Operations report failures with a "two cabinets: " line on the
// error stream and a false result; only a frame of the local link passes on
// the link's exception (run_session_frame).
#include "board/model1.h"
#include "common/one_job_worker.h"
#include "game/vr/game_host.h"
#include "host/audio_out.h"
#include "host/gpu_composition.h"
#include "host/gpu_start.h"
#include "host/local_display.h"
#include "host/player_input.h"
#include "host/save_writer.h"
#include "host/session_stats.h"
#include "link/lan/lan_types.h"
#include "link/lan_link.h"
#include "link/lan_page.h"
#include "link/lan_session.h"
#include "menu/game_menu.h"
#include "rec/code_map.h"
#include "rec/runtime.h"
#include "startup/settings.h"

#include <SDL3/SDL.h>

#include <array>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <string>
#include <vector>

class replay_session;
struct lan_context;
namespace race_replay {
struct replay_playback;
}

inline constexpr int session_slots = 5;     // players 1 to 4, then the Live Monitor
inline constexpr int live_monitor_slot = 4;
// A standalone or linked boot gives up after this many machine frames.
inline constexpr int session_boot_frames = 900;
// A game options file larger than this is not a save the game wrote.
inline constexpr std::size_t options_file_limit = 1 << 20;

enum class cabinet_layout : int { side_by_side = 1, top_bottom = 2 };

// The cabinet's input bookkeeping between frames: the controller state
// apply_player_controls keeps, and the session's own hold and edge memory.
// A reset leaves it as a new one starts (`cabinet_input_state{}`).
struct cabinet_input_state {
    std::array<pad_input_state, 2> pads{};
    service_menu_driver service{};
    control_action last_action = control_action::none;
    int hold_frames = 0;                // frames the join or menu buttons have been held
    uint8_t replay_camera_held = 0;     // edge memory of the replay camera button
    uint8_t replay_trigger_held = 0;    // ... and of the replay's triggers
    bool view_held = false;
    bool view_hold_consumed = false;
    uint64_t view_hold_start_ms = 0;
    // Frames since the last automatic button press: "long ago" after a reset.
    uint32_t frames_since_press = 0x100000;
    int pending_press = -1;             // the automatic press waiting to start; -1 none
};

// Two SDL textures over the 3D back end's render targets, made for one size
// of them.
struct cabinet_target_textures {
    std::array<SDL_Texture*, 2> textures{};
    int width = 0;
    int height = 0;
    uint64_t generation = 0;
};

// One cabinet of the session: its machine, and what single-cabinet play keeps
// once per process. Owned by one slot of the session or by its retired list;
// destroying it frees its parts in a fixed order (release_cabinet).
class session_cabinet : public model1 {
public:
    explicit session_cabinet(model1::regions&& images);
    ~session_cabinet() override;

    std::unique_ptr<gpu3d_backend> gpu_3d;  // empty: the CPU draws the 3D; the machine borrows it
    gpu_composition composition;
    rec::context recompiler;
    std::unique_ptr<game_host> host;
    std::unique_ptr<replay_session> replay;
    app_settings settings;
    std::unique_ptr<cabinet_context> context;
    std::string save_folder;
    std::string options_path;  // empty: the game keeps no options file
    std::shared_ptr<local_display> display;
    SDL_Texture* picture_texture = nullptr;
    cabinet_target_textures target_textures;
    cabinet_input_state input_state;
    bool settings_changed = false;
    bool gpu_3d_on = false;
    bool gpu_3d_shared = false;
    bool composes = false;
    bool display_composing = false;
    bool gpu_start_crashed = false;
    bool gpu_retry_next_launch = false;
    bool gpu_marker_written = false;
    // Replay and view flags.
    bool replay_open = false;
    bool composed_before_replay = false;  // the live pictures' composition, back when the replay closes
    bool replay_camera_pressed = false;
    bool replay_trigger_pressed = false;
    // While the replay is open: its machine and playback record (else null),
    // the replay frame whose render settings were last copied over, and the
    // replay inputs held when it opened, which act only once released.
    model1* replay_machine = nullptr;
    race_replay::replay_playback* replay_playback = nullptr;
    uint64_t replay_synced_frame = 0;
    bool replay_camera_held = false;
    bool replay_right_trigger_held = false;
    bool replay_left_trigger_held = false;
    int replay_bracket_direction = 0;  // +1 only "]" held, -1 only "[", else 0
    bool view_dirty = false;
    std::string renderer_notice;
    uint64_t gpu_failures_seen = 0;

    // The SDL calls that free the cabinet's textures; a test swaps them to
    // record the order.
    display_release_calls release_calls;
};

// A player's place in the session, whether or not that player plays now.
struct player_slot {
    player_controls controls;
    SDL_Gamepad* gamepad = nullptr;
    int joined_pad = 0;   // the identity of the gamepad bound to the player; 0 none
    int claimed_pad = 0;  // a controller identity kept for the player; 0 none
};

// How many frames run per pass, steered by the queued sound.
struct session_pace {
    double rate = 57.52416014726185;
    double credit = 0.0;
    double smoothed = 3.0;
    double catch_up = 0.0;
    bool queue_unknown = true;
    uint64_t clock_ns = 0;  // the pace clock: the time of the last pacing step
};

// Credit, smoothing and catch-up start again; the pace clock at `now_ns`.
inline void reset_session_pace(session_pace& p, uint64_t now_ns) {
    p.credit = 0;
    p.smoothed = 3;
    p.catch_up = 0;
    p.queue_unknown = true;
    p.clock_ns = now_ns;
}

struct session_state {
    // ---- What the session was started with ----
    model1::regions regions;  // the master copy every cabinet's machine is copied from
    std::string data_folder;
    std::string assets_folder;
    int fullscreen_override = -1;  // -1 keeps the saved setting
    int render_scale_override = 0;  // 0 keeps the saved setting
    int picture_shape_override = -1;  // -1 keeps the saved setting
    bool interpret = false;
    rec::hints hints;  // the code map every cabinet compiles with
    bool pc_play_style = true;
    // Makes each cabinet's game host; the program's own by default.
    std::function<std::unique_ptr<game_host>()> make_host = make_game_host;

    // ---- Cabinets ----
    std::array<std::unique_ptr<session_cabinet>, session_slots> cabinets;
    int player_count = 1;
    std::unique_ptr<local_cabinet_link> local_link;
    std::list<std::unique_ptr<session_cabinet>> retired_cabinets;
    int linked_count = 0;  // the players the local link was built over; 0 without one
    const local_multiplayer_profile* profile = nullptr;

    // ---- Layout ----
    cabinet_layout layout = cabinet_layout::side_by_side;
    bool on_demand = true;

    // ---- Players ----
    std::array<player_slot, 4> players;
    int joining_pad = 0;  // 0: a join from the keyboard; 0x7ffffffe: from the test timeline
    std::array<app_settings, 4> player_settings;  // each player's own file, read at set-up
    bool player_one_claimed = false;
    bool join_button_held = false;  // a join button was down in the previous pass
    // The slot's native code is rebuilt at the next linked reset.
    std::array<bool, session_slots> recompile_requested{};

    // ---- Menu and pause ----
    std::unique_ptr<game_menu> menu;
    bool paused = false;
    bool menu_over_attract = false;
    bool replay_mode = false;
    bool paused_before_replay = false;
    int service_menu_cabinet = -1;  // the slot that asked for its service menu; -1 none

    // ---- Requests, consumed by the loop ----
    bool running = false;
    bool fast_forward = false;
    bool reset_requested = false;
    bool restart_race_requested = false;
    bool screenshot_requested = false;
    bool join_requested = false;
    bool remove_player_requested = false;
    bool monitor_change_requested = false;
    bool play_style_changed = false;
    bool lan_page_requested = false;
    bool lan_start_requested = false;
    bool lan_reset_requested = false;
    bool replay_open_requested = false;
    bool replay_close_requested = false;
    bool replay_watch_requested = false;
    bool reset_needed = false;  // a host asked for a reset to take a new picture shape
    bool fatal = false;         // a menu change failed beyond repair: the session ends with 1

    // ---- Sound ----
    SDL_AudioStream* audio = nullptr;
    bool hidden = false;
    // The watchdog's record of the stream (its `stream` follows `audio`
    // around each check), the mix buffer reused every frame, and the last
    // reading of the sleep-inclusive clock.
    audio_output sound;
    std::vector<int16_t> mix;
    uint64_t wake_clock_ns = 0;

    // ---- Timing ----
    session_pace pace;
    std::array<uint64_t, session_slots> view_deadlines{};
    int traced_redraws = 0;  // redraws still to trace after a display change

    // ---- Game thread ----
    one_job_worker worker;
    bool game_thread = false;
    bool frame_in_flight = false;
    bool in_flight_early = false;
    uint64_t frame_ns = 0;
    uint64_t worker_frames = 0, worker_lan_frames = 0, worker_early_frames = 0;
    uint64_t last_frame_ns = 0;  // when the previous frame started or was posted (frame timings)

    // ---- Saving ----
    std::unique_ptr<save_writer> saves;

    // ---- Counters and switches ----
    int frames = 0;
    int quit_after = -1;
    int shot_at = -1;
    bool frame_timings = false;
    frame_stats stats;
    bool attract_trace = false;
    std::array<int, session_slots> trace_phase{-1, -1, -1, -1, -1};
    std::array<uint32_t, session_slots> trace_camera{};

    // ---- LAN ----
    lan_connection lan;
    lan_link_group lan_link;
    uint32_t lan_fingerprint = 0;
    int lan_max_players = 4;
    std::vector<uint8_t> lan_eeprom_baseline;  // held while not empty
    std::vector<uint8_t> lan_nvram_baseline;
    lan_name_entry lan_entry;        // the LAN page's name entry
    uint64_t lan_page_refresh_ms = 0;  // when the LAN page is next rebuilt
    std::string lan_status_shown;    // the last LAN status text shown
    int lan_members_seen = 0;        // members of the linked game at the last pass
    bool lan_booting = false;        // cabinet 1 boots into a linked game
    uint64_t lan_boot_start_ns = 0;
    uint64_t lan_boot_frames = 0;
    bool lan_waiting = false;        // this pass waits for the other computers
    bool lan_paused_seen = false;    // the host's pause as the last pass saw it
    std::string lan_exchange_error;  // an exchange that failed ends the linked game with it

    session_state() = default;
    session_state(const session_state&) = delete;
    session_state& operator=(const session_state&) = delete;
    ~session_state();

    // Five while a Live Monitor exists, else the player count.
    int view_count() const;
};

// ---- The cabinets ----

// A copy of the session's ROM images for one more machine.
model1::regions copy_rom_set(const model1::regions& images);

// Builds a new cabinet in `slot` (0 to 4), replacing the slot's cabinet, and
// boots it on its own unless it is the session's only player. False after
// one "two cabinets: " line; the half-built cabinet stays in its slot.
bool boot_cabinet(session_state& s, int slot);

// Boots every present cabinet together, linked ones in lockstep; false (one
// "boot incomplete" line per cabinet) when any of them never passed its boot.
bool check_cabinet_boot(session_state& s);

// Before any boot: the machine restarted, its V60 back on its own native
// code, the game's boot word cleared.
void restart_machine(session_state& s, session_cabinet& c);

// Resets every present cabinet's machine, unless the PC play style is in force.
void reset_all_cabinets(session_state& s);

// The cabinet's render scale (`scale` times the antialiasing factor, at
// most 8), edge smoothing, frame blending, background filter and volumes
// (music on cabinet 1 only, nothing on the Live Monitor) from its settings.
void apply_cabinet_render_settings(session_cabinet& cabinet, int slot);

// Puts `next` (usually none) into the slot's owner and frees the old cabinet.
void destroy_cabinet(std::unique_ptr<session_cabinet>& owner, std::unique_ptr<session_cabinet> next = nullptr);

// Frees the cabinet's parts in the order the machine and its borrowers need:
// the replay before the machine it replays, the textures before the back end
// whose targets they wrap, the back end before the machine that borrows it.
// The cabinet's destructor runs it; the machine goes last.
void release_cabinet(session_cabinet& cabinet);

// Moves the record: its strings and callbacks, its flags copied.
cabinet_context move_cabinet_context(cabinet_context&& from);

// Binds the slot's cabinet_context to the session menu.
void attach_cabinet_callbacks(session_state& s, int slot);

// One session frame for the cabinets of this computer: the local link's
// lockstep frame, else cabinet 1's own; the retired cabinets stay silent.
// A linked frame that can't run throws (local_cabinet_link::run_frame): the
// caller ends the linked race.
void run_session_frame(session_state& s);

// ---- Saves ----

// Reads one save of the cabinet in `slot` into `destination`. A missing file
// is normal (an EEPROM then takes the host's default, when it gives one).
bool read_cabinet_saves(session_state& s, session_cabinet& cabinet, int slot, const std::string& name,
                        uint8_t* destination, std::size_t size, bool is_eeprom);

// Writes every cabinet's files now (after the save writer's queue), then the
// settings of the players who aren't playing; false when any write failed.
bool save_cabinet_files(session_state& s);

// Hands every cabinet's NVRAM, EEPROM and options text to the save writer.
void queue_cabinet_saves(session_state& s);
